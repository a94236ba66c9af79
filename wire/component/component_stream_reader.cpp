/*
 * Decodes the component stream from a borrowed byte range by moving one position forward through
 * it. Every read goes through PeekByte or ReadBytes, which check the bytes left and throw
 * EReadError before moving the position. Typed reads first take a kind byte and then branch on it,
 * converting between integer widths, float kinds and string encodings. ReadCount32 checks each u32
 * length against the input left before any caller sizes a buffer by it. SkipValue steps over a
 * value of any kind, recursing into lists and collections up to a depth bound, so a caller can
 * pass over properties it does not handle.
 */
#include "wire/component/component_stream_reader.h"

#include <bit>

#include "base/coding.h"
#include "wire/component/code_page.h"

namespace tolva {
namespace {

// [[noreturn]] lets the switches below end their default cases in these calls with no return after
// them. kStreamReadError means the input ran out; kInvalidPropertyValue means a byte was present
// but was the wrong kind.
[[noreturn]] void ThrowReadError() { throw EReadError(kStreamReadError); }
[[noreturn]] void ThrowInvalidValue() { throw EReadError(kInvalidPropertyValue); }

}  // namespace

void ComponentStreamReader::ReadSignature() {
  // ReadBytes throws first when fewer bytes remain than the signature's size. So a cut-off "TPF"
  // gives "Stream read error", not "Invalid stream format".
  if (ReadBytes(kComponentSignature.size()) != kComponentSignature) {
    throw EReadError(kInvalidStreamFormat);
  }
}

// A class name's length byte is below 0xF0 for every real class, which is what lets the
// prefix be optional: a byte of 0xF0 or above can only be a prefix.
ComponentObjectHeader ComponentStreamReader::ReadObjectHeader() {
  ComponentObjectHeader header;
  // PeekByte does not consume the byte. When there is no prefix, the byte stays in place and is
  // read next as the class name's length.
  if (PeekByte() >= kObjectPrefixMark) {
    // Only the low four bits carry flags; a prefix byte of 0xF3 gives flags 3.
    header.flags = ReadByte() & 0x0F;
    if (header.flags & kObjectChildPosition) {
      ValueKind kind = ReadValueKind();
      if (kind != ValueKind::ValueInt8 && kind != ValueKind::ValueInt16 &&
          kind != ValueKind::ValueInt32) {
        ThrowInvalidValue();
      }
      // The position is a plain integer value, but never a 64-bit one.
      header.child_position = ReadIntegerData(kind);
    }
  }
  // Both names are views into the input, so they stay valid only while the caller's bytes do.
  header.class_name = ReadShortString();
  header.object_name = ReadShortString();
  return header;
}

void ComponentStreamReader::ReadEndMarker() {
  if (ReadByte() != 0) ThrowInvalidValue();
}

// The length byte is read before ReadBytes runs. A length of 0 gives an empty view, which is how a
// set's end is recognised.
std::string_view ComponentStreamReader::ReadShortString() { return ReadBytes(ReadByte()); }

std::int64_t ComponentStreamReader::ReadInteger() { return ReadIntegerData(ReadValueKind()); }

// Each case casts the unsigned fixed-width value to its signed type before widening, which
// sign-extends it. For example, the Int8 byte 0x80 becomes -128, not 128. Any other kind,
// including non-integer kinds, throws.
std::int64_t ComponentStreamReader::ReadIntegerData(ValueKind kind) {
  switch (kind) {
    case ValueKind::ValueInt8:
      return static_cast<std::int8_t>(ReadByte());
    case ValueKind::ValueInt16:
      return static_cast<std::int16_t>(ReadFixed16());
    case ValueKind::ValueInt32:
      return static_cast<std::int32_t>(ReadFixed32());
    case ValueKind::ValueInt64:
      return static_cast<std::int64_t>(ReadFixed64());
    default:
      ThrowInvalidValue();
  }
}

bool ComponentStreamReader::ReadBoolean() {
  switch (ReadValueKind()) {
    case ValueKind::ValueFalse:
      return false;
    case ValueKind::ValueTrue:
      return true;
    default:
      ThrowInvalidValue();
  }
}

// The four word kinds map to string literals, so the returned views point to static storage rather
// than into the input.
std::string_view ComponentStreamReader::ReadIdent() {
  switch (ReadValueKind()) {
    case ValueKind::ValueIdent:
      return ReadShortString();
    case ValueKind::ValueFalse:
      return "False";
    case ValueKind::ValueTrue:
      return "True";
    case ValueKind::ValueNull:
      return "Null";
    case ValueKind::ValueNil:
      return "nil";
    default:
      ThrowInvalidValue();
  }
}

// ValueDate has the same 8-byte layout as ValueDouble. A ValueSingle is widened to double exactly.
double ComponentStreamReader::ReadFloat() {
  switch (ReadValueKind()) {
    case ValueKind::ValueExtended:
      return ExtendedToDouble(ReadExtendedBytes());
    case ValueKind::ValueDouble:
    case ValueKind::ValueDate:
      return std::bit_cast<double>(ReadFixed64());
    case ValueKind::ValueSingle:
      return std::bit_cast<float>(ReadFixed32());
    default:
      ThrowInvalidValue();
  }
}

std::int64_t ComponentStreamReader::ReadCurrency() {
  ExpectKind(ValueKind::ValueCurrency);
  // The eight bytes are taken as two's complement, so -5 written by the writer reads back as -5.
  return static_cast<std::int64_t>(ReadFixed64());
}

std::string_view ComponentStreamReader::ReadBinary() {
  ExpectKind(ValueKind::ValueBinary);
  // The count has already been checked against the bytes left, and the result is a view into the
  // input with nothing allocated.
  return ReadBytes(ReadCount32(1));
}

// Text may arrive in any of the four string kinds, because the text reader picks the
// smallest faithful form; callers want one form whichever was chosen.
std::string ComponentStreamReader::ReadString() {
  switch (ReadValueKind()) {
    case ValueKind::ValueString:
      return std::string(ReadShortString());
    case ValueKind::ValueLongString:
      return std::string(ReadBytes(ReadCount32(1)));
    case ValueKind::ValueWideString:
      return Utf16ToAnsi(ReadWideStringData());
    case ValueKind::ValueUtf8String:
      return Utf8ToAnsi(ReadBytes(ReadCount32(1)));
    default:
      ThrowInvalidValue();
  }
}

std::u16string ComponentStreamReader::ReadWideString() {
  switch (ReadValueKind()) {
    case ValueKind::ValueString:
      return AnsiToUtf16(ReadShortString());
    case ValueKind::ValueLongString:
      return AnsiToUtf16(ReadBytes(ReadCount32(1)));
    case ValueKind::ValueWideString:
      return ReadWideStringData();
    case ValueKind::ValueUtf8String:
      return Utf8ToUtf16(ReadBytes(ReadCount32(1)));
    default:
      ThrowInvalidValue();
  }
}

// A unit size of 2 ensures count is at most half the bytes left. Widening to size_t before
// doubling keeps the product from wrapping in 32 bits.
std::u16string ComponentStreamReader::ReadWideStringData() {
  std::uint32_t count = ReadCount32(2);
  std::string_view bytes = ReadBytes(2 * std::size_t{count});
  std::u16string units(count, u'\0');
  for (std::size_t i = 0; i < count; ++i) {
    // Units are little-endian: the bytes 0x01, 0x0E give U+0E01.
    units[i] = static_cast<char16_t>(static_cast<std::uint8_t>(bytes[2 * i]) |
                                     (static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8));
  }
  return units;
}

// The index is optional and told apart from the item's list kind by its own kind byte.
std::optional<std::int64_t> ComponentStreamReader::ReadCollectionItemBegin() {
  std::optional<std::int64_t> index;
  // Peeking leaves the ValueList byte in place when there is no index. A 64-bit index kind is not
  // accepted, so ExpectKind then refuses it.
  ValueKind kind = PeekValueKind();
  if (kind == ValueKind::ValueInt8 || kind == ValueKind::ValueInt16 ||
      kind == ValueKind::ValueInt32) {
    index = ReadInteger();
  }
  ExpectKind(ValueKind::ValueList);
  return index;
}

std::uint8_t ComponentStreamReader::PeekByte() const {
  // This check makes even AtEndMarker throw on empty or fully read input.
  if (pos_ >= data_.size()) [[unlikely]]
    ThrowReadError();
  return static_cast<std::uint8_t>(data_[pos_]);
}

std::uint8_t ComponentStreamReader::ReadByte() {
  std::uint8_t b = PeekByte();
  ++pos_;
  return b;
}

// The bounds check is in ReadBytes, so each width fails cleanly when too few bytes remain.
std::uint16_t ComponentStreamReader::ReadFixed16() { return DecodeFixed16(ReadBytes(2).data()); }
std::uint32_t ComponentStreamReader::ReadFixed32() { return DecodeFixed32(ReadBytes(4).data()); }
std::uint64_t ComponentStreamReader::ReadFixed64() { return DecodeFixed64(ReadBytes(8).data()); }

// The ten bytes are handed over raw; ExtendedToDouble decides how to narrow them.
ExtendedBytes ComponentStreamReader::ReadExtendedBytes() {
  std::string_view b = ReadBytes(kExtendedSize);
  ExtendedBytes out;
  for (std::size_t i = 0; i < kExtendedSize; ++i) out[i] = static_cast<std::uint8_t>(b[i]);
  return out;
}

std::string_view ComponentStreamReader::ReadBytes(std::size_t count) {
  // Comparing count with remaining(), rather than adding it to pos_, keeps a huge count from
  // wrapping past the check.
  if (count > remaining()) [[unlikely]]
    ThrowReadError();
  std::string_view bytes = data_.substr(pos_, count);
  pos_ += count;
  return bytes;
}

// A count that promises more bytes than the input holds is refused here, before any caller
// sizes a buffer by it: peers' streams must not be able to request gigabytes.
std::uint32_t ComponentStreamReader::ReadCount32(std::size_t unit_size) {
  std::uint32_t count = ReadFixed32();
  // Dividing the bytes left rather than multiplying the count avoids overflow. A count of
  // 0xFFFFFFFF with one byte left fails here.
  if (count > remaining() / unit_size) [[unlikely]]
    ThrowReadError();
  return count;
}

// Lists and collections recurse, so their depth is bounded like the converters' own.
void ComponentStreamReader::SkipValue(int depth) {
  // The public overload starts at depth 0, and each list or collection item adds one.
  if (depth > kMaxComponentNesting) throw EReadError(kNestingTooDeep);
  // Any byte value is cast here. A kind that matches no case falls out of the switch to the throw
  // below.
  const auto kind = static_cast<ValueKind>(ReadByte());
  switch (kind) {
    case ValueKind::ValueNull:
    case ValueKind::ValueFalse:
    case ValueKind::ValueTrue:
    case ValueKind::ValueNil: return;
    case ValueKind::ValueInt8:
    case ValueKind::ValueInt16:
    case ValueKind::ValueInt32:
    // The integer is decoded only so that its bytes are checked and consumed; its value is
    // discarded.
    case ValueKind::ValueInt64: ReadIntegerData(kind); return;
    case ValueKind::ValueExtended: ReadBytes(kExtendedSize); return;
    case ValueKind::ValueSingle: ReadBytes(4); return;
    case ValueKind::ValueCurrency:
    case ValueKind::ValueDate:
    case ValueKind::ValueDouble: ReadBytes(8); return;
    case ValueKind::ValueString:
    case ValueKind::ValueIdent: ReadShortString(); return;
    case ValueKind::ValueBinary:
    case ValueKind::ValueLongString:
    case ValueKind::ValueUtf8String: ReadBytes(ReadCount32(1)); return;
    case ValueKind::ValueWideString: ReadBytes(2 * std::size_t{ReadCount32(2)}); return;
    case ValueKind::ValueSet:
      // A set's elements are short strings, and the empty one ends the set.
      while (!ReadShortString().empty()) {
      }
      return;
    case ValueKind::ValueList:
      while (!AtEndMarker()) SkipValue(depth + 1);
      ReadEndMarker();
      return;
    case ValueKind::ValueCollection:
      // Each item has an optional index, its ValueList kind, and name/value pairs up to its own 0.
      // The outer 0 then closes the collection.
      while (!AtEndMarker()) {
        ReadCollectionItemBegin();
        while (!AtEndMarker()) {
          ReadPropertyName();
          SkipValue(depth + 1);
        }
        ReadEndMarker();
      }
      ReadEndMarker();
      return;
  }
  // Only kinds that no case names get here, because every case returns.
  ThrowInvalidValue();
}

void ComponentStreamReader::ExpectKind(ValueKind kind) {
  // The kind byte is consumed even when it does not match, so the position has already moved when
  // this throws.
  if (ReadValueKind() != kind) ThrowInvalidValue();
}

}  // namespace tolva
