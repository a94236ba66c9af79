#ifndef TOLVA_SERVICE_SERVICE_CONTEXT_H_
#define TOLVA_SERVICE_SERVICE_CONTEXT_H_

// What the record-request service works with once it has started: the hospital database's
// session, the hospital facts, the risk filters, the channel, and the two ways an answer
// leaves (the channel queue and a send thread per request).
//
// The service reaches the database only through the query helpers (service/query_helpers.h,
// service/data_packet.h, service/apply_delta.h) on `database`, the data module's record
// session: each runs one statement under the session's lock and may be called from any
// thread.
//
// A ServiceContext is filled on the main thread by StartServer before the listener starts
// and only read afterwards, so the handler's threads share it without a lock.

#include <string>
#include <vector>

#include <memory>

#include "bus/answer_item.h"
#include "bus/answer_stream.h"
#include "wire/packet/packet_array.h"
#include "wire/dataset/variant.h"

namespace tolva {

class DbSession;

// The hospital facts, loaded once at start, and the program's own file name.
struct ServiceFacts {
  std::string HospitalCode;
  std::string HospitalName;
  std::string ComputerName;
  std::string AppVersion;
  std::string ProgramFileName;  // without its folder
};

// The four filters that decide which visits are withheld (read once at start).
struct RiskFilters {
  std::string RiskDiagCodes;                  // in-list of diagnosis codes (type 1)
  std::string RiskItemCodes;                  // in-list of item codes (type 2)
  std::vector<std::string> RiskScreenFilter;  // OR-condition lines over opdscreen cc (type 3)
  std::string RiskLabItems;                   // comma list of lab item integers (type 4)
};

// Where the handler's texts go.
class AnswerSink {
 public:
  virtual ~AnswerSink() = default;
  // Queues a status text for the channel topic. Thread-safe.
  virtual void AddMessage(std::string text) = 0;
  // Opens one request's answer once its first item exists: a new send thread publishes each
  // item as it is added (bus/answer_stream.h). Items that cannot be delivered are reported
  // to the stream's Finish handler once, after Finish; when no send thread may start, every
  // item is dropped as it is added and the report comes from Finish itself. Thread-safe.
  virtual std::unique_ptr<bus::AnswerStream> OpenAnswer() = 0;
};

struct ServiceContext {
  DbSession* database = nullptr;  // not owned; outlives every handling
  ServiceFacts facts;
  RiskFilters risk;
  std::string channel;              // FChannel
  std::string thousands_separator;  // of the locale, read once on the main thread
  AnswerSink* sink = nullptr;  // not owned; outlives every handling
};

}  // namespace tolva

#endif  // TOLVA_SERVICE_SERVICE_CONTEXT_H_
