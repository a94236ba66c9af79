#ifndef TOLVA_WIRE_SYNLZ_INTERNAL_SYNLZ_FORMAT_H_
#define TOLVA_WIRE_SYNLZ_INTERNAL_SYNLZ_FORMAT_H_

// Internal: the constants and little helpers that the SynLZ compressor and decompressor
// share. Not for callers outside wire/synlz/; use wire/synlz/synlz.h.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/coding.h"

namespace tolva::synlz {

// Length head: one u16 below this length, two u16 from it on.
inline constexpr std::size_t kShortHeadLimit = std::size_t{1} << 15;
inline constexpr std::uint16_t kLongHeadFlag = 0x8000;
inline constexpr std::size_t kShortHeadSize = 2;
inline constexpr std::size_t kLongHeadSize = 2 + 2;

// A group is one u32 control word and up to one item per bit.
inline constexpr std::size_t kControlWordSize = 4;
inline constexpr int kItemsPerGroup = 32;

// Hash slots: 12 bits of the token, so 4096 of them.
inline constexpr int kSlotBits = 12;
inline constexpr std::size_t kSlotCount = std::size_t{1} << kSlotBits;
inline constexpr std::uint32_t kSlotMask = kSlotCount - 1;

// Match lengths. A match always covers the three hashed bytes. The 4-bit length field holds
// length - 2, and 0 in it means that a byte with length - 18 follows.
inline constexpr std::size_t kMinMatch = 3;
inline constexpr std::size_t kShortLengthBias = 2;
inline constexpr std::uint16_t kShortLengthMask = 0x000F;
inline constexpr std::size_t kMaxShortMatch = kShortLengthMask + kShortLengthBias;  // 17
inline constexpr std::size_t kLongLengthBias = kMaxShortMatch + 1;                 // 18
inline constexpr std::size_t kMaxMatch = kLongLengthBias + 0xFF;                   // 273
inline constexpr std::size_t kShortTokenSize = 2;
inline constexpr std::size_t kLongTokenSize = 2 + 1;

// The densest item is a long match: 273 bytes out of a 3-byte token. A stored length above
// 91 times the bytes after the head is therefore impossible, which lets the decoder refuse
// it before anyone allocates the output.
inline constexpr std::size_t kMaxExpansion = kMaxMatch / kLongTokenSize;  // 91
static_assert(kMaxMatch % kLongTokenSize == 0);

// The hash of the 24-bit value v = b0 + 256*b1 + 65536*b2 of three bytes.
constexpr std::uint32_t SlotOf(std::uint32_t v) { return (v ^ (v >> kSlotBits)) & kSlotMask; }

}  // namespace tolva::synlz

#endif  // TOLVA_WIRE_SYNLZ_INTERNAL_SYNLZ_FORMAT_H_
