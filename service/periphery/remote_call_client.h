#ifndef TOLVA_SERVICE_PERIPHERY_REMOTE_CALL_CLIENT_H_
#define TOLVA_SERVICE_PERIPHERY_REMOTE_CALL_CLIENT_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "service/periphery/remote_call_codec.h"

namespace tolva {

// Where and how the remote data server is reached.
struct RemoteClientSettings {
  std::string server_addr = "127.0.0.1";  // host name or address ("DW_URL")
  std::string server_port = "80";         // as configured ("DW_Port")
  std::string module_path = "/CDS";
  // How often a call whose connection failed or broke is sent again before it is given up.
  int auto_repost = 3;
  // A connection that carries no byte for this long is dropped (the call then fails).
  std::chrono::seconds idle_timeout{1200};
};

// What became of one call.
struct RemoteCallOutcome {
  enum class Kind : std::uint8_t {
    kAnswered,    // the server answered; `value` holds the answer
    kAborted,     // no answer: the server could not be reached or the connection broke,
                  // also after every repost
    kBadAnswer,   // a response came that is no function answer (HTTP status other than
                  // 200, or a body that does not decode); `detail` says which
    kWaitFailed,  // the call could not be made at all (the HTTP library would not start)
  };
  Kind kind = Kind::kAborted;
  RemoteValue value;
  std::string detail;  // for the diagnostic log
};

// The HTTP client of the remote-function protocol (remote_call_codec.h): posts one call to
// http://server_addr:server_port/module_path and waits for its answer, with no time limit
// beyond the idle timeout. Every call opens its own connection, so calls from several threads
// run side by side; the object itself is only read by calls. No proxy is used.
class RemoteFunctionClient {
 public:
  // Told the number of bytes that just went over the wire (headers included), on the thread
  // that makes the call, while it runs. Must not throw.
  using DataEvent = std::function<void(std::size_t bytes)>;

  explicit RemoteFunctionClient(RemoteClientSettings settings);
  RemoteFunctionClient(const RemoteFunctionClient&) = delete;
  RemoteFunctionClient& operator=(const RemoteFunctionClient&) = delete;

  // Install the received-data and sent-data events. Not thread-safe: call before the first
  // call. Either may be empty.
  void SetDataEvents(DataEvent data_in, DataEvent data_out);

  // Posts the call and blocks until it is answered or given up; never throws for anything the
  // network or the server does.
  RemoteCallOutcome Call(const RemoteCall& call) const;

  const RemoteClientSettings& settings() const { return settings_; }

 private:
  RemoteClientSettings settings_;
  DataEvent data_in_;
  DataEvent data_out_;
};

}  // namespace tolva

#endif  // TOLVA_SERVICE_PERIPHERY_REMOTE_CALL_CLIENT_H_
