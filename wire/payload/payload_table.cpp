/*
 * Splits an answer text into its parts and prints a loaded client dataset as JSON or CSV.
 * SplitPayloadMessage trims the text and, when it starts with the answer prefix, cuts out cid,
 * table and a view of the payload. TableToJson and TableToCsv list the fields as columns, then
 * walk the dataset's cursor for the rows. Each non-NULL value goes through AppendValue, which
 * picks number, boolean, hex or text form from the field type and passes text to the format's own
 * quoting function. When the dataset is active, both writers leave its cursor at Eof.
 */
#include "wire/payload/payload_table.h"

#include <cstdio>

#include "wire/dataset/client_dataset.h"
#include "wire/component/code_page.h"
#include "wire/component/component_binary_to_text.h"
#include "wire/packet/field_type.h"

namespace tolva {
namespace {

enum class ValueForm : std::uint8_t { kNumber, kBoolean, kBinary, kText };

// Any type not listed here falls to the default and is printed as converted text. That covers
// strings, memos, dates and GUIDs.
ValueForm FormOf(TFieldType type) {
  switch (type) {
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftWord:
    case TFieldType::ftAutoInc:
    case TFieldType::ftLargeint:
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
    case TFieldType::ftBCD:
    case TFieldType::ftFMTBcd: return ValueForm::kNumber;
    case TFieldType::ftBoolean: return ValueForm::kBoolean;
    case TFieldType::ftBytes:
    case TFieldType::ftVarBytes:
    case TFieldType::ftBlob:
    case TFieldType::ftGraphic:
    case TFieldType::ftParadoxOle:
    case TFieldType::ftDBaseOle:
    case TFieldType::ftTypedBinary:
    case TFieldType::ftOraBlob: return ValueForm::kBinary;
    default: return ValueForm::kText;
  }
}

// A float that is not finite prints as "inf" or "nan", which JSON has no number for.
bool IsJsonNumber(std::string_view s) {
  // The first character must be a digit or '-', which rejects "inf" and "nan". "-inf" passes this
  // check but fails on 'i' in the loop. "1.5" and "-0.25" pass.
  if (s.empty() || !(s[0] == '-' || (s[0] >= '0' && s[0] <= '9'))) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E')) {
      return false;
    }
  }
  return true;
}

std::string HexText(std::string_view bytes) {
  // The buffer holds two hex characters per byte for BytesToHex to fill in place; the tests expect
  // 0x01 0xFF to come out as "01FF".
  std::string hex(2 * bytes.size(), '\0');
  BytesToHex(bytes, hex.data());
  return hex;
}

void AppendJsonString(std::string& out, std::string_view utf8) {
  out += '"';
  for (char c : utf8) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char esc[8];
          std::snprintf(esc, sizeof esc, "\\u%04x", static_cast<unsigned>(c));
          out += esc;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

void AppendCsvString(std::string& out, std::string_view utf8) {
  out += '"';
  for (char c : utf8) {
    // A quote is doubled, so a"b is written as "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// One value in the form its field type asks for; `quote` writes a text form.
template <typename Quote>
void AppendValue(std::string& out, const TField& field, Quote quote) {
  const std::string raw = field.AsString();
  switch (FormOf(field.DataType())) {
    case ValueForm::kNumber:
      // Number text that is not JSON-shaped, such as a non-finite float, is written quoted as its
      // raw text.
      if (IsJsonNumber(raw)) {
        out += raw;
      } else {
        quote(out, raw);
      }
      return;
    // This compares against the exact string "True". Booleans stay unquoted in CSV as well as
    // JSON.
    case ValueForm::kBoolean: out += raw == "True" ? "true" : "false"; return;
    case ValueForm::kBinary: quote(out, HexText(raw)); return;
    case ValueForm::kText: quote(out, AnsiToUtf8(raw)); return;
  }
}

}  // namespace

// Every byte at or below a space, tabs and CR/LF included, is trimmed from both ends, so "
// QUJD\n" yields the payload "QUJD".
PayloadMessage SplitPayloadMessage(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  PayloadMessage m;
  // Without the prefix, any colon marks some other answer, such as "PONG:x" or a NODATA answer,
  // and is refused. Other text is a bare payload, and has_header stays false.
  if (text.substr(0, kAnswerTablePrefix.size()) != kAnswerTablePrefix) {
    if (text.find(':') != std::string_view::npos) {
      throw Error("Not an EMR-RESPONSE-CID-CDS text or payload");
    }
    // payload views the caller's text, so that text must outlive the returned message.
    m.payload = text;
    return m;
  }
  text.remove_prefix(kAnswerTablePrefix.size());
  const std::size_t cid_end = text.find(':');
  // The second search is skipped when there is no first colon, since npos + 1 wraps to 0 and would
  // search from the start.
  const std::size_t table_end =
      cid_end == std::string_view::npos ? cid_end : text.find(':', cid_end + 1);
  // Both colons are required, so "...:123" and "...:123:OVST" throw. Any colon after the second
  // stays inside the payload.
  if (table_end == std::string_view::npos) throw Error("Malformed EMR-RESPONSE-CID-CDS text");
  m.has_header = true;
  m.cid = text.substr(0, cid_end);
  m.table = text.substr(cid_end + 1, table_end - cid_end - 1);
  m.payload = text.substr(table_end + 1);
  return m;
}

std::string TableToJson(TClientDataSet& dataset, const PayloadMessage& message) {
  std::string out = "{";
  if (message.has_header) {
    out += "\"cid\":";
    AppendJsonString(out, AnsiToUtf8(message.cid));
    out += ",\"table\":";
    AppendJsonString(out, AnsiToUtf8(message.table));
    out += ",\n ";
  }
  out += "\"columns\":[";
  for (std::size_t i = 0; i < dataset.FieldCount(); ++i) {
    const TField& f = dataset.Fields(i);
    out += i == 0 ? "{\"name\":" : ",{\"name\":";
    AppendJsonString(out, AnsiToUtf8(f.FieldName()));
    out += ",\"type\":";
    AppendJsonString(out, FieldTypeName(f.DataType()));
    out += '}';
  }
  out += "],\n \"rows\":[";
  bool first_row = true;
  // An inactive dataset gives an empty rows array. An active one is walked from First, and each
  // row starts on a new line indented two spaces.
  if (dataset.Active()) {
    for (dataset.First(); !dataset.Eof(); dataset.Next()) {
      out += first_row ? "\n  [" : ",\n  [";
      first_row = false;
      for (std::size_t i = 0; i < dataset.FieldCount(); ++i) {
        if (i != 0) out += ',';
        const TField& f = dataset.Fields(i);
        if (f.IsNull()) {
          out += "null";
        } else {
          AppendValue(out, f, AppendJsonString);
        }
      }
      out += ']';
    }
  }
  out += "]}\n";
  return out;
}

std::string TableToCsv(TClientDataSet& dataset) {
  std::string out;
  for (std::size_t i = 0; i < dataset.FieldCount(); ++i) {
    if (i != 0) out += ',';
    AppendCsvString(out, AnsiToUtf8(dataset.Fields(i).FieldName()));
  }
  out += '\n';
  for (std::size_t i = 0; i < dataset.FieldCount(); ++i) {
    if (i != 0) out += ',';
    out += FieldTypeName(dataset.Fields(i).DataType());
  }
  out += '\n';
  if (!dataset.Active()) return out;
  for (dataset.First(); !dataset.Eof(); dataset.Next()) {
    for (std::size_t i = 0; i < dataset.FieldCount(); ++i) {
      if (i != 0) out += ',';
      const TField& f = dataset.Fields(i);
      // A NULL writes nothing between the commas, while empty text writes "", which keeps the two
      // apart.
      if (!f.IsNull()) AppendValue(out, f, AppendCsvString);
    }
    out += '\n';
  }
  return out;
}

}  // namespace tolva
