#ifndef TOLVA_WIRE_COMPONENT_COMPONENT_STREAM_H_
#define TOLVA_WIRE_COMPONENT_COMPONENT_STREAM_H_

// The vocabulary of the binary component stream: the value kinds, the object prefix flags
// and the error type of its readers. The stream itself is written by ComponentStreamWriter
// and read by ComponentStreamReader; component text is its human-readable twin.
//
// Stream grammar (multi-byte numbers little-endian):
//   stream    = "TPF0" object
//   object    = [prefix] class-name object-name property* 0x00 object* 0x00
//   prefix    = (0xF0 | flags) [integer-value when flags has kObjectChildPosition]
//   property  = name value          (names and class names are short strings)
//   short     = u8 length, bytes
//   value     = kind byte, then the data of that kind (see ValueKind)

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tolva {

// The kind byte in front of every value. Peers rely on each code.
enum class ValueKind : std::uint8_t {
  ValueNull = 0,         // no data
  ValueList = 1,         // values, then a 0 byte
  ValueInt8 = 2,         // 1 byte, signed
  ValueInt16 = 3,        // 2 bytes, signed
  ValueInt32 = 4,        // 4 bytes, signed
  ValueExtended = 5,     // 10-byte x87 extended float
  ValueString = 6,       // u8 length, 8-bit bytes
  ValueIdent = 7,        // short string
  ValueFalse = 8,        // no data
  ValueTrue = 9,         // no data
  ValueBinary = 10,      // u32 count, bytes
  ValueSet = 11,         // element names as short strings, then an empty short string
  ValueLongString = 12,  // u32 length, 8-bit bytes
  ValueNil = 13,         // no data
  ValueCollection = 14,  // items, then a 0 byte; item = [integer value] ValueList properties 0
  ValueSingle = 15,      // 4-byte float
  ValueCurrency = 16,    // 8-byte signed integer: the amount times 10000
  ValueDate = 17,        // 8-byte double, days
  ValueWideString = 18,  // u32 count of UTF-16 code units, the units
  ValueInt64 = 19,       // 8 bytes, signed
  ValueUtf8String = 20,  // u32 byte count, UTF-8 bytes
  ValueDouble = 21,      // 8-byte double
};

inline constexpr std::uint8_t kLastValueKind = static_cast<std::uint8_t>(ValueKind::ValueDouble);

inline constexpr std::string_view kComponentSignature = "TPF0";

// Object prefix: one byte kObjectPrefixMark | flags, present when the byte where an object
// begins is kObjectPrefixMark or above (a class name's length byte never is: names of that
// length do not occur).
inline constexpr std::uint8_t kObjectPrefixMark = 0xF0;
inline constexpr std::uint8_t kObjectInherited = 1;
inline constexpr std::uint8_t kObjectChildPosition = 2;
inline constexpr std::uint8_t kObjectInline = 4;

// A short string holds at most this many bytes (its length is one byte).
inline constexpr std::size_t kMaxShortString = 255;

// Objects, lists and collections nest at most this deep in both the binary stream and the
// text. Real component trees stay far below it; the limit keeps hostile input from
// exhausting the stack of the recursive converters.
inline constexpr int kMaxComponentNesting = 256;

// Messages of the binary side, as peers and callers see them.
inline constexpr std::string_view kStreamReadError = "Stream read error";
inline constexpr std::string_view kInvalidStreamFormat = "Invalid stream format";
inline constexpr std::string_view kInvalidPropertyValue = "Invalid property value";
inline constexpr std::string_view kNestingTooDeep = "Nesting too deep";

// Raised by ComponentStreamReader and ComponentBinaryToText for a malformed or truncated
// binary component stream.
class EReadError : public Error {
 public:
  explicit EReadError(std::string_view message) : Error(std::string(message)) {}
};

}  // namespace tolva

#endif  // TOLVA_WIRE_COMPONENT_COMPONENT_STREAM_H_
