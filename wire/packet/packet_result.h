#ifndef TOLVA_WIRE_PACKET_PACKET_RESULT_H_
#define TOLVA_WIRE_PACKET_PACKET_RESULT_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tolva {

// Every operation of the packet engine answers one of these 16-bit codes and raises
// nothing; the first non-zero code ends the operation and is handed up unchanged. The
// numbers are the engine's traditional message numbers and travel in error texts, so they
// never change.
enum class [[nodiscard]] PacketResult : std::uint16_t {
  kOk = 0,
  kFieldTablesFailed = 0x2103,   // no text: field tables could not be built, or a first
                                 // row begun inside a nested level
  kEndOfTable = 0x2202,          // end of columns, parameters or rows
  kObjectNotFound = 0x2208,      // no text for an error code
  kOutOfMemory = 0x2501,
  kFieldIsBlank = 0x260C,        // a null field was read (not an error for the caller)
  kInvalidParameter = 0x2702,
  kInvalidFieldType = 0x2710,    // 10000: a type word no value codec fits
  kInvalidBlobHandle = 0x272E,
  kNullFieldName = 0x2736,
  kNotApplicable = 0x2A04,
  kNoMetadata = 0x4003,
  kNotPartial = 0x4004,
  kPacketMismatch = 0x4005,
  kXmlDelayedFetch = 0x4011,
};

// The message text of a code: "Invalid parameter." for kInvalidParameter, and so on; the
// empty text for kOk, for kFieldTablesFailed and for numbers outside the table. Thread-safe.
std::string_view PacketResultText(PacketResult code);

// Copies the text of `code` into `text` (at most 126 characters and a zero, never more than
// `capacity` bytes in all). Answers kOk, also when `text` is null or `capacity` is 0 (then
// nothing is copied); answers kObjectNotFound and leaves the empty text when the code has no
// text. The writer's and the reader's GetPacketErrorText both answer this.
PacketResult GetPacketErrorText(PacketResult code, char* text, std::size_t capacity);

}  // namespace tolva

#endif  // TOLVA_WIRE_PACKET_PACKET_RESULT_H_
