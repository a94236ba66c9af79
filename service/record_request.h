#ifndef TOLVA_SERVICE_RECORD_REQUEST_H_
#define TOLVA_SERVICE_RECORD_REQUEST_H_

#include <string>
#include <string_view>

#include "bus/answer_item.h"
#include "bus/received_text.h"
#include "service/request_texts.h"
#include "service/service_context.h"
#include "service/table_response.h"

namespace tolva {

// Console rows of the request echo. Each row holds kEchoWidth characters from column 0 and
// shows only its latest text, cut there; control bytes of a peer's text show as '?', as in
// the log, so a peer can neither move the cursor nor make rows of its own.
inline constexpr int kEchoRow = 12;      // the first 80 characters of every received text
inline constexpr int kRequestRow = 13;   // "... CID Request : cid From requester"
inline constexpr int kResponseRow = 14;  // "... CID Response : cid to requester"
inline constexpr std::size_t kEchoWidth = 80;  // the classic console's width

// The record-request handler of the channel topic: every text a bus thread receives comes
// here. "EMR-REQUEST-CID:cid:requester" collects the patient's record and answers it (START
// and any ERROR on the channel; one "EMR-RESPONSE-CID-CDS:" text per table and the closing
// "EMR-RESPONSE-CID-DONE:" text on the requester's private topic); "PING" is answered with
// "PONG:" and the table counts; anything else is only logged and echoed.
//
// A citizen ID that fails its check digit, and a patient without a hospital number, get no
// answer; an unknown citizen ID gets "EMR-RESPONSE-CID-NODATA:". A failure while the tables
// are collected answers ERROR and still sends the tables built before it, then the closing
// text. When texts of the answer cannot be delivered, ERROR on the channel says how many
// and why (its table field names the first table lost) and the console's response row
// shows "CID Response failed". A failure before the patient is found gets no answer either:
// it is logged at error level ("request of <cid> from <requester> not answered: ...") and
// the response row shows "CID Response failed". A failure of the ping counts leaves as an
// exception, which the bus thread logs.
//
// `received` is in the process's code page, and tells how much of it is exactly what the
// peer sent (bus::ReceivedText): converting the received bytes puts '?' for characters the
// code page cannot hold and for bytes that are not UTF-8. A requester name with such a '?'
// names no topic the server knows (the converted name is another listener's): the request is
// logged at error level as not answered, and nothing at all is published for it. Only the
// requester field counts: characters outside the code page in a later field do not matter.
// The overload with a plain text takes it as exactly what the peer sent.
//
// Thread-safe: handlings may overlap (one per delivering connection). Each keeps its
// request values to itself; statements are serialised by DBLock one at a time; `context`
// is only read.
void WexmorEvent(const ServiceContext& context, const bus::ReceivedText& received);
void WexmorEvent(const ServiceContext& context, const std::string& text);

// What the requester hears when texts of its answer cannot be delivered: "EMR-RESPONSE-CID-
// ERROR:" on the channel (its table field names the table of the first item lost, empty for
// the closing text; its message says how many of how many and why), and "CID Response
// failed" on the console's response row in light red. Takes request.answer_tables; the
// handler it returns keeps copies of what it needs and may run on any thread.
bus::UndeliveredHandler UndeliveredAnswerReport(const ServiceContext& context,
                                                RequestValues& request);

// The counts of patient, ovst and opitemrece, in that order, with the context's thousands
// separator. Raises when a statement fails.
TableCounts ReadTableCounts(const ServiceContext& context);

}  // namespace tolva

#endif  // TOLVA_SERVICE_RECORD_REQUEST_H_
