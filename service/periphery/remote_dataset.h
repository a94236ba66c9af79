#ifndef TOLVA_SERVICE_PERIPHERY_REMOTE_DATASET_H_
#define TOLVA_SERVICE_PERIPHERY_REMOTE_DATASET_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "service/periphery/remote_call_client.h"

namespace tolva {

// A client dataset's data packet, or nothing for a dataset without data.
using RemotePacket = std::optional<std::string>;

// The conversions between a client dataset's data packet and its component text, done by the
// dataset layer. Both throw (a tolva::Error) on what they cannot convert.
struct DataSetTextCodec {
  // Loads the component text into a new client dataset and returns its data packet.
  std::function<RemotePacket(std::string_view text)> text_to_packet;
  // Gives a new client dataset the packet as its data and returns its component text.
  std::function<std::string(const RemotePacket& packet)> packet_to_text;
};

struct RemoteDataSetOptions {
  std::string hospital_code;  // sent as "hcode" with every call
  int retry_limit = 3;        // failed attempts allowed before an operation gives up
  // Waits between attempts; tests replace it to run without sleeping.
  std::function<void(std::chrono::milliseconds)> sleep;
  // The local time as "dd hh:nn:ss" for the status row; tests replace it.
  std::function<std::string()> now_text;
};

// The operations the script functions run against the remote data server: they wait until the
// server is ready, fetch a dataset by a statement or hand it a delta to apply, retry failed
// attempts up to the retry limit and show their progress near the bottom of the screen:
// row h - 3 names the operation, row h - 4 shows its progress, row h - 5 the statement that
// failed last and the status row h - 1 each failure, where h is the WindowHeight of the
// process's console (Console()).
// Every operation blocks the calling thread until it ends and throws RemoteCallError with
// "Too many error : operation abort" when its attempts are used up. The client and the
// codec's functions must outlive this object; it keeps nothing between operations. Each
// screen update is one screen transaction; the console is not held across a remote call.
class RemoteDataSetClient {
 public:
  RemoteDataSetClient(const RemoteFunctionClient& module, DataSetTextCodec codec,
                      RemoteDataSetOptions options);

  // "GetServerReady" until one attempt gets through (0 means ready), waiting 2 s after each
  // failed attempt. Throws after retry_limit + 1 failures.
  std::int64_t WaitServerReady();

  // The data packet of the dataset the server gives for the statement. Polls the server's
  // readiness about once a second first, for as long as it answers other than 0. A statement
  // that is no SELECT is still sent, but its answer and failure are ignored and the result is
  // empty. The "DW Get" row is overwritten with "DW :" on success and the cursor put back.
  RemotePacket GetRemoteDataSet(std::string_view sql);

  // Sends the statement and the delta packet as "UpdateCDS" and returns the server's number.
  // Polls the server's readiness with growing waits (2 s, 3 s, ... 16 s) first.
  std::int64_t UpdateRemoteDataSet(std::string_view sql, const RemotePacket& delta);

 private:
  void ShowOperation(std::string_view label, std::string_view sql, int h);
  void ShowFailedStatement(std::string_view sql, int h);
  // Polls WaitServerReady until it returns 0; `growing` selects the waits of an update.
  void AwaitReady(bool growing);
  void ReportFailure(std::string_view tag, int errors, std::string_view message);

  const RemoteFunctionClient& module_;
  DataSetTextCodec codec_;
  RemoteDataSetOptions options_;
};

// The error handler of the data module's dataset provider: the update error's message, a
// carriage return and the statement of the provider's dataset, on the status row.
void DataSetProvider1UpdateError(std::string_view message, std::string_view sql);

// The local time now as "dd hh:nn:ss" (day of the month, 24-hour time).
std::string DayTimeText();

}  // namespace tolva

#endif  // TOLVA_SERVICE_PERIPHERY_REMOTE_DATASET_H_
