/*
 * Encodes values by appending to a caller-owned string: each value writes its kind byte, then its
 * data. Integers use the narrowest kind that holds them, and fixed-width fields go through
 * PutFixed16/32/64. CheckCount32 refuses a length over the u32 range before that value's kind byte
 * is written, and short strings are cut to kMaxShortString. The writer holds nothing but the
 * output reference, so the order of headers, properties and end markers is up to the caller.
 */
#include "wire/component/component_stream_writer.h"

#include <algorithm>
#include <bit>
#include <limits>

#include "base/coding.h"
#include "wire/component/component_number.h"

namespace tolva {

void ComponentStreamWriter::WriteSignature() { out_.append(kComponentSignature); }

void ComponentStreamWriter::WriteObjectHeader(std::string_view class_name,
                                              std::string_view object_name, std::uint8_t flags,
                                              std::int64_t child_position) {
  // When flags are 0, no prefix is written. The reader tells this case apart because the class
  // name's length byte is below the prefix mark.
  if (flags != 0) {
    out_.push_back(static_cast<char>(kObjectPrefixMark | flags));
    if (flags & kObjectChildPosition) WriteInteger(child_position);
  }
  WriteShortString(class_name);
  WriteShortString(object_name);
}

// The length is one byte; longer names are cut rather than refused, as text with an
// over-long identifier is cut too.
void ComponentStreamWriter::WriteShortString(std::string_view bytes) {
  // substr accepts a count beyond the size, so short input is unchanged and a 300-byte name
  // becomes 255 bytes.
  bytes = bytes.substr(0, kMaxShortString);
  out_.push_back(static_cast<char>(bytes.size()));
  out_.append(bytes);
}

void ComponentStreamWriter::WriteIdent(std::string_view ident) {
  WriteValueKind(ValueKind::ValueIdent);
  WriteShortString(ident);
}

// The smallest kind keeps streams short and is what every reader of the format expects:
// the 64-bit kind only appears for values that need it.
void ComponentStreamWriter::WriteInteger(std::int64_t value) {
  // The ranges are tried narrowest first: -128 is Int8, 300 is Int16, -32769 is Int32, and
  // 0x100000000 is Int64.
  if (value >= std::numeric_limits<std::int8_t>::min() &&
      value <= std::numeric_limits<std::int8_t>::max()) {
    WriteValueKind(ValueKind::ValueInt8);
    // The cast keeps the low byte, so -128 is written as 0x80.
    out_.push_back(static_cast<char>(value));
  } else if (value >= std::numeric_limits<std::int16_t>::min() &&
             value <= std::numeric_limits<std::int16_t>::max()) {
    WriteValueKind(ValueKind::ValueInt16);
    PutFixed16(static_cast<std::uint16_t>(value));
  } else if (value >= std::numeric_limits<std::int32_t>::min() &&
             value <= std::numeric_limits<std::int32_t>::max()) {
    WriteValueKind(ValueKind::ValueInt32);
    PutFixed32(static_cast<std::uint32_t>(value));
  } else {
    WriteValueKind(ValueKind::ValueInt64);
    PutFixed64(static_cast<std::uint64_t>(value));
  }
}

// Values are carried as doubles; every double has an exact extended form.
void ComponentStreamWriter::WriteExtended(double value) { WriteExtended(DoubleToExtended(value)); }

void ComponentStreamWriter::WriteExtended(const ExtendedBytes& bytes) {
  WriteValueKind(ValueKind::ValueExtended);
  // The ten bytes are copied as given, with no checking or conversion.
  out_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

void ComponentStreamWriter::WriteDouble(double value) {
  WriteValueKind(ValueKind::ValueDouble);
  // bit_cast keeps the IEEE bits, so -2.0 ends in the high byte 0xC0.
  PutFixed64(std::bit_cast<std::uint64_t>(value));
}

void ComponentStreamWriter::WriteSingle(float value) {
  WriteValueKind(ValueKind::ValueSingle);
  PutFixed32(std::bit_cast<std::uint32_t>(value));
}

void ComponentStreamWriter::WriteDate(double days) {
  WriteValueKind(ValueKind::ValueDate);
  PutFixed64(std::bit_cast<std::uint64_t>(days));
}

void ComponentStreamWriter::WriteCurrency(std::int64_t scaled) {
  WriteValueKind(ValueKind::ValueCurrency);
  PutFixed64(static_cast<std::uint64_t>(scaled));
}

void ComponentStreamWriter::WriteString(std::string_view bytes) {
  // Exactly 255 bytes still fits a short string; 256 switches to the long kind.
  if (bytes.size() <= kMaxShortString) {
    WriteValueKind(ValueKind::ValueString);
    WriteShortString(bytes);
    return;
  }
  // The check comes before the kind byte, so an oversized string adds no bytes to out_.
  CheckCount32(bytes.size());
  WriteValueKind(ValueKind::ValueLongString);
  PutFixed32(static_cast<std::uint32_t>(bytes.size()));
  out_.append(bytes);
}

void ComponentStreamWriter::WriteUtf8String(std::string_view utf8) {
  CheckCount32(utf8.size());
  WriteValueKind(ValueKind::ValueUtf8String);
  PutFixed32(static_cast<std::uint32_t>(utf8.size()));
  out_.append(utf8);
}

// Units are written little-endian one by one, independent of the host's byte order.
void ComponentStreamWriter::WriteWideString(std::u16string_view units) {
  CheckCount32(units.size());
  WriteValueKind(ValueKind::ValueWideString);
  PutFixed32(static_cast<std::uint32_t>(units.size()));
  std::size_t at = out_.size();
  // The output is grown once, and then the unit bytes are filled in place through at.
  out_.resize(at + 2 * units.size());
  for (char16_t u : units) {
    // The low byte comes first: U+0E01 is written as 0x01, 0x0E.
    out_[at++] = static_cast<char>(u & 0xFF);
    out_[at++] = static_cast<char>(u >> 8);
  }
}

void ComponentStreamWriter::WriteBinary(std::string_view bytes) {
  CheckCount32(bytes.size());
  BeginBinary(static_cast<std::uint32_t>(bytes.size()));
  out_.append(bytes);
}

void ComponentStreamWriter::BeginBinary(std::uint32_t count) {
  WriteValueKind(ValueKind::ValueBinary);
  PutFixed32(count);
}

void ComponentStreamWriter::BeginCollectionItem(std::int64_t index) {
  // The index goes through WriteInteger and precedes the list kind, so an index of 3 becomes an
  // Int8 kind byte and one data byte.
  WriteInteger(index);
  BeginCollectionItem();
}

void ComponentStreamWriter::PutFixed16(std::uint16_t v) {
  // Each width is encoded into a small stack buffer and then appended whole.
  char b[2];
  EncodeFixed16(b, v);
  out_.append(b, sizeof b);
}

void ComponentStreamWriter::PutFixed32(std::uint32_t v) {
  char b[4];
  EncodeFixed32(b, v);
  out_.append(b, sizeof b);
}

void ComponentStreamWriter::PutFixed64(std::uint64_t v) {
  char b[8];
  EncodeFixed64(b, v);
  out_.append(b, sizeof b);
}

// Checked before anything of the value is written, so a refused value leaves no partial
// bytes behind.
void ComponentStreamWriter::CheckCount32(std::size_t count) {
  if (count > std::numeric_limits<std::uint32_t>::max()) throw Error("Stream write error");
}

}  // namespace tolva
