// The SynLZ decompressor. Streams arrive from peers, so the loop checks every read against
// the end of the stream and every write against the stored length; a stream that breaks the
// format stops with its own status and never touches memory outside the two buffers.
#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstring>

#include "wire/synlz.h"
#include "wire/synlz_format.h"

namespace tolva {
namespace {

using namespace synlz;

// Marks a slot no position has filled; the table stores position + 1.
inline constexpr std::uint32_t kNoPosition = 0;

// A literal's position can enter the table only once its three bytes are out, so hashing
// trails the end of the output by this much in a run of literals.
inline constexpr std::size_t kHashLag = 3;

struct Head {
  std::size_t length;
  std::size_t size;
};

std::optional<Head> ReadLengthHead(std::span<const std::uint8_t> stream) {
  if (stream.size() < kShortHeadSize) return std::nullopt;
  const std::uint16_t first = LoadLE16(stream.data());
  if ((first & kLongHeadFlag) == 0) return Head{first, kShortHeadSize};
  if (stream.size() < kLongHeadSize) return std::nullopt;
  const std::size_t high = LoadLE16(stream.data() + 2);
  return Head{(first & ~kLongHeadFlag) | (high << 15), kLongHeadSize};
}

class SlotTable {
 public:
  SlotTable() { slots_.fill(kNoPosition); }

  // Enters position q of out, whose three bytes must already be written.
  void Enter(const std::uint8_t* out, std::size_t q) {
    const std::uint32_t v = out[q] | (out[q + 1] << 8) | (out[q + 2] << 16);
    Set(SlotOf(v), q);
  }

  // Enters position q into a slot known to be its hash.
  void Set(std::uint32_t slot, std::size_t q) { slots_[slot] = static_cast<std::uint32_t>(q + 1); }

  // The position a slot holds (+ 1), or kNoPosition.
  std::uint32_t At(std::uint32_t slot) const { return slots_[slot]; }

 private:
  std::array<std::uint32_t, kSlotCount> slots_;
};

// Copies a match of length bytes from out - distance to out, as if byte by byte from front to
// back, so a source that overlaps the destination repeats the bytes just written. room is
// the space left in the output (at least length): where it allows, whole 16-byte chunks are
// copied, and the bytes written past the match are overwritten by the items that follow.
inline void CopyMatch(std::uint8_t* out, std::size_t distance, std::size_t length,
                      std::size_t room) {
  constexpr std::size_t kChunk = 16;
  const std::uint8_t* from = out - distance;
  if (distance >= kChunk && room >= length + kChunk - 1) [[likely]] {
    // Each chunk read lies entirely before the chunk being written.
    for (std::size_t k = 0; k < length; k += kChunk) std::memcpy(out + k, from + k, kChunk);
  } else if (distance >= length) {
    std::memcpy(out, from, length);
  } else {
    for (std::size_t k = 0; k < length; ++k) out[k] = from[k];
  }
}

SynLZStatus DecompressValidated(const std::uint8_t* in, const std::uint8_t* const in_end,
                                std::uint8_t* const dst, const std::size_t n) {
  SlotTable table;
  std::size_t len = 0;          // bytes written so far
  std::size_t next_hashed = 0;  // the next output position to enter into the table
  for (;;) {
    // Control word. A stream may end right after one (its item count was a multiple of 32).
    if (in == in_end) break;
    if (static_cast<std::size_t>(in_end - in) < kControlWordSize) [[unlikely]] {
      return SynLZStatus::kTruncatedItem;
    }
    // A stop bit above the 32 item bits marks the end of the group as the bits shift out.
    std::uint64_t control = LoadLE32(in) | (std::uint64_t{1} << kItemsPerGroup);
    in += kControlWordSize;

    for (;;) {
      if (in == in_end) return len == n ? SynLZStatus::kOk : SynLZStatus::kShortOutput;

      // Literals: the zero bits below the next match bit, taken as one run (as far as the
      // input goes) so that a run costs one branch rather than one per byte.
      if (const int zeros = std::countr_zero(control); zeros > 0) {
        const std::size_t run =
            std::min(static_cast<std::size_t>(zeros), static_cast<std::size_t>(in_end - in));
        if (n - len < run) [[unlikely]] return SynLZStatus::kOverrun;
        if (static_cast<std::size_t>(in_end - in) >= kItemsPerGroup && n - len >= kItemsPerGroup) {
          std::memcpy(dst + len, in, kItemsPerGroup);  // fixed size: one or two vector moves
        } else {
          std::memcpy(dst + len, in, run);
        }
        in += run;
        len += run;
        control >>= run;
        // A literal's position enters the table once its three bytes are out.
        for (; next_hashed + kHashLag <= len; ++next_hashed) table.Enter(dst, next_hashed);
        continue;  // the next bit is a match, the stop bit, or the input has ended
      }
      if (control == 1) break;  // only the stop bit is left

      // Match: token, then the length byte of a long one.
      if (static_cast<std::size_t>(in_end - in) < kShortTokenSize) [[unlikely]] {
        return SynLZStatus::kTruncatedItem;
      }
      const std::uint16_t token = LoadLE16(in);
      in += kShortTokenSize;
      std::size_t length = (token & kShortLengthMask) + kShortLengthBias;
      if (length == kShortLengthBias) {
        if (in == in_end) [[unlikely]] return SynLZStatus::kTruncatedItem;
        length = *in++ + kLongLengthBias;
      }
      // The source is read from the table before this match's own positions enter it.
      const std::uint32_t slot = token >> 4;
      const std::uint32_t source = table.At(slot);
      if (source == kNoPosition) [[unlikely]] return SynLZStatus::kEmptySlot;
      if (n - len < length) [[unlikely]] return SynLZStatus::kOverrun;
      // Every filled slot holds a position already written, so the distance is at least 1.
      const std::size_t distance = len - (source - 1);
      assert(distance >= 1 && distance <= len);
      CopyMatch(dst + len, distance, length, n - len);

      // Catch the table up to the start of the match (all those bytes are now known). The
      // start itself repeats the three bytes at the source, which hashed to this very slot,
      // so it needs no hashing; the positions inside the match are skipped as the
      // compressor skipped them.
      for (; next_hashed < len; ++next_hashed) table.Enter(dst, next_hashed);
      table.Set(slot, len);
      len += length;
      next_hashed = len;
      control >>= 1;
    }
  }
  return len == n ? SynLZStatus::kOk : SynLZStatus::kShortOutput;
}

}  // namespace

std::optional<std::size_t> SynLZStoredLength(std::span<const std::uint8_t> stream) {
  const std::optional<Head> head = ReadLengthHead(stream);
  if (!head) return std::nullopt;
  return head->length;
}

SynLZStatus SynLZDecompress(std::span<const std::uint8_t> stream, std::span<std::uint8_t> dst) {
  const std::optional<Head> head = ReadLengthHead(stream);
  if (!head) return SynLZStatus::kTruncatedHead;
  const std::size_t n = head->length;
  if (n == 0) return SynLZStatus::kOk;
  const std::size_t body = stream.size() - head->size;
  if (n > body * kMaxExpansion) return SynLZStatus::kImpossibleLength;
  if (dst.size() < n) return SynLZStatus::kDstTooSmall;
  return DecompressValidated(stream.data() + head->size, stream.data() + stream.size(),
                             dst.data(), n);
}

std::string_view to_string(SynLZStatus status) {
  switch (status) {
    case SynLZStatus::kOk:
      return "ok";
    case SynLZStatus::kTruncatedHead:
      return "stream too short for its length head";
    case SynLZStatus::kImpossibleLength:
      return "stored length larger than the stream can produce";
    case SynLZStatus::kDstTooSmall:
      return "output buffer shorter than the stored length";
    case SynLZStatus::kTruncatedItem:
      return "stream ends inside an item";
    case SynLZStatus::kEmptySlot:
      return "match names an empty hash slot";
    case SynLZStatus::kOverrun:
      return "stream produces more than its stored length";
    case SynLZStatus::kShortOutput:
      return "stream ends before its stored length";
  }
  return "unknown SynLZ status";
}

}  // namespace tolva
