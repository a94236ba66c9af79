#ifndef TOLVA_SERVICE_TABLE_RESPONSE_H_
#define TOLVA_SERVICE_TABLE_RESPONSE_H_

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "service/service_context.h"

namespace tolva {

// The values of one record request that the table responses read and write. Owned by one
// call of the handler; never shared between handlings.
struct RequestValues {
  std::string cid;        // field 2 of the request, as received
  std::string requester;  // field 3 (" " when missing): names the private topic
  AnswerSink* sink = nullptr;  // where the answer goes; not owned
  // The request's answer, opened on `sink` with its first item; null while it has none.
  std::unique_ptr<bus::AnswerStream> answer;
  // The table name of each answer item so far (kept by the handler, which knows its tables).
  std::vector<std::string> answer_tables;
  // The table of the most recent response whose statement ran and loaded; "" before any.
  std::string current_table;

  // Hands on the next answer item (topic + ":" + Base64 of the text), in table order: it is
  // on its way to the broker at once. Items come one at a time, from any one thread.
  void AddAnswer(std::string item) {
    if (!answer) answer = sink->OpenAnswer();
    answer->Add(std::move(item));
  }
};

// "tolva-pelmo-sarn-private-" + requester: where a request's tables and closing text go.
std::string PrivateTopic(std::string_view requester);

// "EMR-RESPONSE-CID-CDS:" + cid + ":" + answer name upper-cased (a-z only) + ":" + payload.
std::string CdsText(std::string_view cid, std::string_view answer_name, std::string_view payload);

// CdsText without the payload: the head a payload is appended to.
std::string CdsHead(std::string_view cid, std::string_view answer_name);

// Answers one table of a request and adds exactly one answer item (request.AddAnswer):
//   - runs `statement` into a client dataset and sets request.current_table = table_name;
//   - when any row lacks a "qyx_guid" value, gives every row of
//     "select * from " + table_name + " where " + row_condition that lacks one a new GUID,
//     writes them to the database (ApplyDelta) and runs `statement` again;
//   - stamps every row with the request's cid, the hospital code and name (for
//     person_vaccine_elsewhere: the name of the hospital whose code the row holds);
//   - packs the dataset's component text into the payload and appends the
//     "EMR-RESPONSE-CID-CDS:" text as an item for the requester's private topic.
// `row_condition` is trusted statement text (built from quoted literals and in-lists).
// Raises whatever a statement, the dataset or the packing raises; then nothing is appended
// (GUIDs already written stay). Thread-safe for distinct requests: each statement takes
// DBLock for its own duration only.
void BuildTableResponse(const ServiceContext& context, RequestValues& request,
                        std::string_view statement, std::string_view answer_name,
                        std::string_view table_name, std::string_view row_condition);

}  // namespace tolva

#endif  // TOLVA_SERVICE_TABLE_RESPONSE_H_
