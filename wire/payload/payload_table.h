#ifndef TOLVA_WIRE_PAYLOAD_PAYLOAD_TABLE_H_
#define TOLVA_WIRE_PAYLOAD_PAYLOAD_TABLE_H_

// The table an answer payload carries, printed for people and test scripts (the
// tolva-decode program): the answer text taken apart, and a loaded client dataset written
// as JSON or CSV with its column names and types and its rows.
//
// Texts in the dataset are 8-bit Thai (TIS-620); both forms print them as UTF-8. A NULL
// value stays distinct from empty text: JSON null against "", and in CSV an empty unquoted
// field against "" (text values are always quoted there).
//
// All functions are thread-safe for distinct datasets.

#include <string>
#include <string_view>

#include "base/error.h"

namespace tolva {

class TClientDataSet;

inline constexpr std::string_view kAnswerTablePrefix = "EMR-RESPONSE-CID-CDS:";

// An answer text taken apart; for a bare payload only `payload` is set.
struct PayloadMessage {
  bool has_header = false;
  std::string cid;
  std::string table;
  std::string_view payload;  // a view into the text given
};

// "EMR-RESPONSE-CID-CDS:" + cid + ":" + table + ":" + payload, or a bare payload (no ':').
// Blanks and line breaks around the text are skipped. Raises tolva::Error "Malformed
// EMR-RESPONSE-CID-CDS text" when the answer text lacks a field, and "Not an
// EMR-RESPONSE-CID-CDS text or payload" for any other text with a ':'.
PayloadMessage SplitPayloadMessage(std::string_view text);

// The dataset's fields and rows as one JSON object:
//   {"cid":"…","table":"…",            (only when `message` has a header)
//    "columns":[{"name":"hn","type":"ftString"},…],
//    "rows":[["000123",5,null],…]}
// Integers, floats and decimals are JSON numbers (a float without a finite value is its
// text), booleans true/false, binary values (bytes, blobs, graphics) upper-case hex text,
// everything else (text, memos, dates and times, GUIDs) text. Ends with a line break.
std::string TableToJson(TClientDataSet& dataset, const PayloadMessage& message);

// The same as CSV: a line of column names, a line of types, then one line per row; fields
// separated by ",", lines ending in "\n". Text is quoted with "" for each quote inside.
std::string TableToCsv(TClientDataSet& dataset);

}  // namespace tolva

#endif  // TOLVA_WIRE_PAYLOAD_PAYLOAD_TABLE_H_
