// The SynLZ decompressor. Streams arrive from peers, so the loop checks every read against
// the end of the stream and every write against the stored length; a stream that breaks the
// format stops with its own status and never touches memory outside the two buffers.
#include <array>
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
    slots_[SlotOf(v)] = static_cast<std::uint32_t>(q + 1);
  }

  // The position a slot holds (+ 1), or kNoPosition.
  std::uint32_t At(std::uint32_t slot) const { return slots_[slot]; }

 private:
  std::array<std::uint32_t, kSlotCount> slots_;
};

// Copies length bytes from out - distance to out, front to back, so a source that overlaps
// the destination repeats the bytes just written (a distance of 1 repeats one byte).
inline void CopyMatch(std::uint8_t* out, std::size_t distance, std::size_t length) {
  const std::uint8_t* from = out - distance;
  if (distance >= length) {
    std::memcpy(out, from, length);
  } else if (distance >= sizeof(std::uint64_t)) {
    // Each word read lies entirely before the word being written.
    std::size_t k = 0;
    for (; k + sizeof(std::uint64_t) <= length; k += sizeof(std::uint64_t)) {
      std::memcpy(out + k, from + k, sizeof(std::uint64_t));
    }
    for (; k < length; ++k) out[k] = from[k];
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
    std::uint32_t control = LoadLE32(in);
    in += kControlWordSize;

    for (int item = 0; item < kItemsPerGroup; ++item, control >>= 1) {
      if (in == in_end) return len == n ? SynLZStatus::kOk : SynLZStatus::kShortOutput;

      if ((control & 1) == 0) {
        // Literal.
        if (len == n) [[unlikely]] return SynLZStatus::kOverrun;
        dst[len++] = *in++;
        if (next_hashed + kHashLag <= len) table.Enter(dst, next_hashed++);
        continue;
      }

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
      const std::uint32_t source = table.At(token >> 4);
      if (source == kNoPosition) [[unlikely]] return SynLZStatus::kEmptySlot;
      if (n - len < length) [[unlikely]] return SynLZStatus::kOverrun;
      // Every filled slot holds a position already written, so the distance is at least 1.
      const std::size_t distance = len - (source - 1);
      assert(distance >= 1 && distance <= len);
      CopyMatch(dst + len, distance, length);

      // Catch the table up to the start of the match (all those bytes are now known), then
      // skip the positions inside it as the compressor did.
      for (; next_hashed <= len; ++next_hashed) table.Enter(dst, next_hashed);
      len += length;
      next_hashed = len;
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
