// The SynLZ compressor. Its output is part of the wire format: the decoder rebuilds the
// hash table from the bytes it has produced, so which positions enter the table, when a
// candidate is refused and how far a match extends must stay exactly as they are here.
//
// Speed comes from the loop's critical path: most items of component text are matches of
// 3 to 7 bytes, so each step waits on one table probe, one compare and the next probe. The
// table therefore keeps the first 8 bytes of each candidate, so that a short match is
// measured without touching the candidate's place in the input, and the next position's
// bytes come from a 16-byte window in registers rather than a load that waits on p.
#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>

#include "wire/synlz/synlz.h"
#include "wire/synlz/internal/synlz_format.h"

namespace tolva {
namespace {

using namespace synlz;

// A match starts no later than 11 bytes before the end, so the last byte of the input is
// never part of one and the word-wide loads below stay inside the input. The margin is fixed
// by the format: it decides where matches may appear.
inline constexpr std::size_t kMatchEndMargin = 11;

// A candidate this close is refused: the decoder hashes literals three bytes late, so the
// two positions before the current one are not yet in its table.
inline constexpr std::size_t kMinDistance = 3;

// The three hashed bytes of a little-endian word.
inline constexpr std::uint64_t kValueMask = 0x00FFFFFF;

// The table's word of candidate bytes, and the window of input bytes at p held in registers.
inline constexpr std::size_t kWordSize = sizeof(std::uint64_t);
inline constexpr unsigned kWordBits = 8 * kWordSize;

// Below this length every limit (position + kMinDistance) fits in 16 bits with one value
// to spare for an empty slot, which halves the table that each call must clear.
inline constexpr std::size_t kShortInputLimit = 0xFFFF;

std::uint8_t* WriteLengthHead(std::uint8_t* out, std::size_t n) {
  if (n < kShortHeadLimit) {
    EncodeFixed16(out, static_cast<std::uint16_t>(n));
    return out + kShortHeadSize;
  }
  EncodeFixed16(out, static_cast<std::uint16_t>((n & (kShortHeadLimit - 1)) | kLongHeadFlag));
  EncodeFixed16(out + 2, static_cast<std::uint16_t>(n >> 15));
  return out + kLongHeadSize;
}

// The eight bytes at src + i as a little-endian word (byte i is bits 8i..8i+7 on every host,
// so the lowest set bit of two words' XOR counts their equal leading bytes), zero-filled
// past src + n (n >= 8). Only the last steps of a call reach past the input; the bytes they
// fill in are never compared (see the loop).
inline std::uint64_t LoadLE64Within(const std::uint8_t* src, std::size_t i, std::size_t n) {
  if (i + kWordSize <= n) [[likely]] return DecodeFixed64(src + i);
  if (i >= n) return 0;
  return DecodeFixed64(src + n - kWordSize) >> (8 * (i + kWordSize - n));
}

// The number of equal bytes at a and b, at most limit. Compares a word at a time; every byte
// read lies below a + limit and b + limit.
inline std::size_t CountEqual(const std::uint8_t* a, const std::uint8_t* b, std::size_t limit) {
  std::size_t k = 0;
  while (k + kWordSize <= limit) {
    if (const std::uint64_t diff = DecodeFixed64(a + k) ^ DecodeFixed64(b + k); diff != 0) {
      return k + static_cast<unsigned>(std::countr_zero(diff)) / 8;
    }
    k += kWordSize;
  }
  while (k < limit && a[k] == b[k]) ++k;
  return k;
}

// Appends items and starts a new control word after every 32nd, also when no item follows.
class GroupWriter {
 public:
  explicit GroupWriter(std::uint8_t* out) : control_(out), out_(out + kControlWordSize) {}

  void Literal(std::uint8_t byte) {
    *out_++ = byte;
    Next();
  }

  void Match(std::uint32_t slot, std::size_t length) {
    bits_ |= bit_;
    const auto token = static_cast<std::uint16_t>(slot << 4);
    if (length <= kMaxShortMatch) {
      EncodeFixed16(out_, static_cast<std::uint16_t>(token | (length - kShortLengthBias)));
      out_ += kShortTokenSize;
    } else {
      EncodeFixed16(out_, token);
      out_[2] = static_cast<std::uint8_t>(length - kLongLengthBias);
      out_ += kLongTokenSize;
    }
    Next();
  }

  // A literal, or a match of length 3 to 17, as one two-byte store with no branch on which.
  // A literal's second byte lies where the next item goes, so it must not be the last item.
  void LiteralOrShortMatch(bool match, std::uint32_t slot, std::size_t length,
                           std::uint8_t byte) {
    assert(!match || (length >= kMinMatch && length <= kMaxShortMatch));
    const auto token = static_cast<std::uint16_t>(slot << 4 | (length - kShortLengthBias));
    const std::uint16_t item = match ? token : byte;
    EncodeFixed16(out_, item);
    out_ += match ? kShortTokenSize : 1;
    bits_ |= match ? bit_ : 0;
    Next();
  }

  // Stores the open control word and returns the end of the output.
  std::uint8_t* Finish() {
    EncodeFixed32(control_, bits_);
    return out_;
  }

 private:
  void Next() {
    bit_ <<= 1;
    if (bit_ == 0) [[unlikely]] {
      EncodeFixed32(control_, bits_);
      control_ = out_;
      out_ += kControlWordSize;
      bits_ = 0;
      bit_ = 1;
    }
  }

  std::uint8_t* control_;
  std::uint8_t* out_;
  std::uint32_t bits_ = 0;
  std::uint32_t bit_ = 1;
};

// Limit is the width of a slot's limit: std::uint16_t when n < kShortInputLimit.
template <typename Limit>
std::uint8_t* CompressItems(const std::uint8_t* src, std::size_t n, std::uint8_t* out) {
  GroupWriter writer(out);
  // For each slot: the candidate's position + kMinDistance (the first p that may use it, so
  // one compare covers both an empty slot and one too close), and the 8 bytes found there.
  // Only the limits need clearing: a slot's bytes are read only once its limit has been set.
  static constexpr Limit kEmpty = static_cast<Limit>(~Limit{0});
  Limit limit[kSlotCount];
  std::fill(std::begin(limit), std::end(limit), kEmpty);
  std::uint64_t head[kSlotCount];

  std::size_t p = 0;
  if (n >= kMatchEndMargin) {
    const std::size_t last_match_start = n - kMatchEndMargin;
    // w0 holds the 8 bytes at p, w1 the 8 after them. At every p up to last_match_start all
    // bytes of w0 lie inside the input; w1 may run past the end only once p is within 16
    // bytes of it, and its bytes reach w0 only after steps that end the loop.
    std::uint64_t w0 = DecodeFixed64(src);
    std::uint64_t w1 = LoadLE64Within(src, kWordSize, n);
    std::uint32_t slot = SlotOf(static_cast<std::uint32_t>(w0));
    while (p <= last_match_start) {
      // Probe and replace the slot of the three bytes at p.
      const std::size_t lim = limit[slot];
      limit[slot] = static_cast<Limit>(p + kMinDistance);
      std::uint64_t candidate = ~w0;  // equal in no byte: a refused candidate is a literal
      if (p >= lim) candidate = head[slot];
      head[slot] = w0;
      const std::uint64_t diff = candidate ^ w0;

      // A match of 8 bytes or more: extend it in the input, from the ninth byte, leaving the
      // last input byte out, up to the longest length a token holds.
      if (diff == 0) [[unlikely]] {
        const std::size_t o = lim - kMinDistance;
        const std::size_t max_length = std::min(n - p - 1, kMaxMatch);
        const std::size_t length =
            kWordSize + CountEqual(src + o + kWordSize, src + p + kWordSize,
                                   max_length - kWordSize);
        assert(length >= kWordSize && length <= kMaxMatch && p + length < n);
        writer.Match(slot, length);
        // Positions inside the match stay out of the table; the decoder skips them too.
        p += length;
        if (p > last_match_start) break;
        w0 = DecodeFixed64(src + p);
        w1 = LoadLE64Within(src, p + kWordSize, n);
        slot = SlotOf(static_cast<std::uint32_t>(w0));
        continue;
      }

      // A literal, or a match of 3 to 7 bytes measured from the candidate's stored bytes. A
      // match at p <= n - 11 may run to at least 10 bytes, so no limit cuts such a one short.
      const bool match = (diff & kValueMask) == 0;
      const std::size_t step = match ? static_cast<unsigned>(std::countr_zero(diff)) / 8 : 1;
      writer.LiteralOrShortMatch(match, slot, step, static_cast<std::uint8_t>(w0));

      // Slide the window by step (1 to 7 bytes) and hash the next position from registers.
      const unsigned shift = static_cast<unsigned>(step) * 8;
      w0 = (w0 >> shift) | (w1 << (kWordBits - shift));
      slot = SlotOf(static_cast<std::uint32_t>(w0));
      p += step;
      w1 = LoadLE64Within(src, p + kWordSize, n);
    }
  }
  // The tail is literals only and needs no table work.
  for (; p < n; ++p) writer.Literal(src[p]);
  return writer.Finish();
}

std::size_t CompressValidated(const std::uint8_t* src, std::size_t n, std::uint8_t* dst) {
  std::uint8_t* const head_end = WriteLengthHead(dst, n);
  if (n == 0) return static_cast<std::size_t>(head_end - dst);
  std::uint8_t* const end = n < kShortInputLimit
                                ? CompressItems<std::uint16_t>(src, n, head_end)
                                : CompressItems<std::uint32_t>(src, n, head_end);
  return static_cast<std::size_t>(end - dst);
}

}  // namespace

std::size_t SynLZCompress(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst) {
  if (src.size() > kSynLZMaxPlainLength || dst.size() < SynLZCompressBound(src.size())) return 0;
  const std::size_t written = CompressValidated(src.data(), src.size(), dst.data());
  assert(written <= SynLZCompressBound(src.size()));
  return written;
}

}  // namespace tolva
