#ifndef TOLVA_WIRE_PACKET_VALUE_CODEC_H_
#define TOLVA_WIRE_PACKET_VALUE_CODEC_H_

// One ValueCodec per kind of value: it writes a value from its in-memory form into a packet
// and measures or copies it back out. Every binary codec is a byte copy, with or without a
// length prefix, so a codec is a small value type dispatched by a switch rather than a class
// hierarchy; the kinds keep their traditional names.
//
// In-memory forms: a fixed-width value is its bytes as the caller keeps them (copied
// unchanged); a length-prefixed value is its bytes without the prefix plus a separate
// length; an array value is a host-order u32 count followed by the items.
//
// Codecs hold no state between values and are safe to share between threads.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "wire/packet/packet_format.h"
#include "wire/packet/packet_result.h"

namespace tolva {

enum class CodecKind : std::uint8_t {
  FLDCFixed,  // n raw bytes (n may be 0: ADT and array columns)
  FLDCVar8,   // 1-byte length, then the bytes
  FLDCVar16,  // u16 length, then the bytes
  FLDCVar32,  // u32 length, then the bytes (none when bit 31 is set)
  FLDCInt8,
  FLDCInt16,
  FLDCInt32,
  FLDCInt64,
  FLDCFloat,         // IEEE double
  FLDCFloatIEEE,     // 80-bit extended
  FLDCBcd,           // always 18 bytes
  FLDCSQLTIMESTAMP,  // 16 bytes
  FLDCRepeat,        // u32 count, then count fixed-width items
};

// Where a measured value lies in the packet and what a reader hands its caller.
struct ValueExtent {
  std::uint32_t length = 0;       // the length the codec reports (see ValueCodec::Measure)
  std::uint32_t data_offset = 0;  // bytes in front of the copied part (the prefix)
  std::uint32_t copy_size = 0;    // bytes copied to the caller's buffer
  std::size_t wire_size = 0;      // bytes the value takes in the packet
};

struct ValueCodec {
  CodecKind kind = CodecKind::FLDCFixed;
  // Only selects a name in other renderings: signed and unsigned integers copy alike.
  bool is_signed = false;
  // Fixed-width kinds: the bytes of one value. Prefixed kinds: the prefix width (1, 2, 4).
  // FLDCRepeat: 4, the width of its count.
  std::uint32_t size = 0;
  // FLDCRepeat only: the kind and width of one item.
  CodecKind element_kind = CodecKind::FLDCFixed;
  std::uint32_t element_size = 0;

  bool IsPrefixed() const {
    return kind == CodecKind::FLDCVar8 || kind == CodecKind::FLDCVar16 ||
           kind == CodecKind::FLDCVar32;
  }
  // Neither prefixed nor an array: every value takes exactly `size` bytes.
  bool IsFixedWidth() const { return !IsPrefixed() && kind != CodecKind::FLDCRepeat; }

  // The bytes WriteValue puts into the packet for `length` and `value`: the fixed width; the
  // prefix plus `length` (only the prefix when a 4-byte prefix has bit 31 set); 4 plus the
  // count × item width for an array (the count is read from `value`).
  std::size_t WireSize(std::uint32_t length, const void* value) const;

  // Writes one value at `dst` and answers the position behind it. `length` is the value's
  // byte count for prefixed kinds and is not used by fixed-width kinds or by FLDCRepeat,
  // whose count comes from the value. The caller guarantees WireSize() bytes of room and
  // that the value holds as many bytes as are copied.
  std::uint8_t* WriteValue(std::uint8_t* dst, const void* value, std::uint32_t length) const;

  // Measures the value at `src`, of which `available` bytes lie inside the packet. Answers
  // false, touching nothing, when the value (or its prefix or count) runs past them.
  //   fixed width: length = copy_size = wire_size = size;
  //   prefixed:    length = the prefix as stored (bit 31 kept for FLDCVar32); the bytes
  //                follow the prefix, none when bit 31 is set;
  //   FLDCRepeat:  length = copy_size = wire_size = 4 + count × item width (the count and
  //                the items, copied as the in-memory array form).
  bool Measure(const std::uint8_t* src, std::size_t available, ValueExtent& extent) const;

  // Copies a measured value into `dst` (which holds at least extent.copy_size bytes).
  static void Copy(const std::uint8_t* src, const ValueExtent& extent, void* dst) {
    if (extent.copy_size != 0) std::memcpy(dst, src + extent.data_offset, extent.copy_size);
  }
};

// Makes the codec for one value of type word `type` (packet_format.h), or answers
// kInvalidFieldType when no codec fits: Varying together with ArrayValue; an integer,
// boolean, date or time class whose size is not 1, 2, 4 or 8; a float whose size is not 8
// or 10; a date-time whose size is not 8; an SQL timestamp whose size is not 16; a prefix
// width other than 1, 2 or 4. ArrayValue wraps the codec chosen for the class in FLDCRepeat.
PacketResult CreateValueCodec(std::uint32_t type, ValueCodec& codec);

// The per-value operations are inline: they run once per field.

namespace codec_internal {
inline std::uint32_t LoadU32(const void* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
}  // namespace codec_internal

inline std::size_t ValueCodec::WireSize(std::uint32_t length, const void* value) const {
  switch (kind) {
    case CodecKind::FLDCVar8:
    case CodecKind::FLDCVar16:
      return size + std::size_t{length};
    case CodecKind::FLDCVar32:
      return (length & kValueNotIncluded) ? 4 : 4 + std::size_t{length};
    case CodecKind::FLDCRepeat:
      return 4 + std::size_t{codec_internal::LoadU32(value)} * element_size;
    default:
      return size;
  }
}

inline std::uint8_t* ValueCodec::WriteValue(std::uint8_t* dst, const void* value,
                                            std::uint32_t length) const {
  // The prefix and the count are written explicitly little-endian; the values themselves
  // are the caller's bytes.
  switch (kind) {
    case CodecKind::FLDCVar8:
      *dst++ = static_cast<std::uint8_t>(length);
      break;
    case CodecKind::FLDCVar16:
      *dst++ = static_cast<std::uint8_t>(length);
      *dst++ = static_cast<std::uint8_t>(length >> 8);
      break;
    case CodecKind::FLDCVar32:
      std::memcpy(dst, &length, 4);
      dst += 4;
      if (length & kValueNotIncluded) return dst;
      break;
    case CodecKind::FLDCRepeat: {
      std::size_t n = 4 + std::size_t{codec_internal::LoadU32(value)} * element_size;
      std::memcpy(dst, value, n);
      return dst + n;
    }
    default:
      if (size != 0) std::memcpy(dst, value, size);
      return dst + size;
  }
  if (length != 0) std::memcpy(dst, value, length);
  return dst + length;
}

inline bool ValueCodec::Measure(const std::uint8_t* src, std::size_t available,
                                ValueExtent& extent) const {
  std::uint32_t prefix = 0;
  switch (kind) {
    case CodecKind::FLDCVar8:
      if (available < 1) return false;
      prefix = src[0];
      break;
    case CodecKind::FLDCVar16:
      if (available < 2) return false;
      prefix = static_cast<std::uint32_t>(src[0] | (src[1] << 8));
      break;
    case CodecKind::FLDCVar32:
      if (available < 4) return false;
      prefix = codec_internal::LoadU32(src);
      break;
    case CodecKind::FLDCRepeat: {
      if (available < 4) return false;
      // 64-bit arithmetic: a hostile count times the item width must not wrap around.
      std::uint64_t n = 4 + std::uint64_t{codec_internal::LoadU32(src)} * element_size;
      if (n > available || n > UINT32_MAX) return false;
      extent = {static_cast<std::uint32_t>(n), 0, static_cast<std::uint32_t>(n), n};
      return true;
    }
    default:
      if (available < size) return false;
      extent = {size, 0, size, size};
      return true;
  }
  std::uint32_t bytes = (kind == CodecKind::FLDCVar32 && (prefix & kValueNotIncluded)) ? 0 : prefix;
  if (std::uint64_t{size} + bytes > available) return false;
  extent = {prefix, size, bytes, std::size_t{size} + bytes};
  return true;
}

}  // namespace tolva

#endif  // TOLVA_WIRE_PACKET_VALUE_CODEC_H_
