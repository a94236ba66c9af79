// The SynLZ compressor. Its output is part of the wire format: the decoder rebuilds the
// hash table from the bytes it has produced, so which positions enter the table, when a
// candidate is refused and how far a match extends must stay exactly as they are here.
#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>

#include "wire/synlz.h"
#include "wire/synlz_format.h"

namespace tolva {
namespace {

using namespace synlz;

// A match starts no later than 11 bytes before the end, so the last byte of the input is
// never part of one and the word-wide loads below stay inside the input. The margin is fixed
// by the format: it decides where matches may appear.
inline constexpr std::size_t kMatchEndMargin = 11;

// The extension counter t runs from 1 (the three hashed bytes) and the match is t + 2 long.
inline constexpr std::size_t kMaxExtension = kMaxMatch - kShortLengthBias;  // 271

// A candidate this close is refused: the decoder hashes literals three bytes late, so the
// two positions before the current one are not yet in its table.
inline constexpr std::size_t kMinDistance = 3;

// The three hashed bytes of a little-endian word, and the mark of an empty slot of the
// value table, which no three bytes can match.
inline constexpr std::uint32_t kValueMask = 0x00FFFFFF;
inline constexpr std::uint32_t kNoValue = 0xFFFFFFFF;

std::uint8_t* WriteLengthHead(std::uint8_t* out, std::size_t n) {
  if (n < kShortHeadLimit) {
    StoreLE16(out, static_cast<std::uint16_t>(n));
    return out + kShortHeadSize;
  }
  StoreLE16(out, static_cast<std::uint16_t>((n & (kShortHeadLimit - 1)) | kLongHeadFlag));
  StoreLE16(out + 2, static_cast<std::uint16_t>(n >> 15));
  return out + kLongHeadSize;
}

// The number of equal bytes at a and b, at most limit. Compares a word at a time; every byte
// read lies below a + limit and b + limit.
inline std::size_t CountEqual(const std::uint8_t* a, const std::uint8_t* b, std::size_t limit) {
  std::size_t k = 0;
  while (k + sizeof(std::uint64_t) <= limit) {
    std::uint64_t x, y;
    std::memcpy(&x, a + k, sizeof x);
    std::memcpy(&y, b + k, sizeof y);
    if (const std::uint64_t diff = x ^ y; diff != 0) {
      if constexpr (std::endian::native == std::endian::little) {
        return k + static_cast<std::size_t>(std::countr_zero(diff)) / 8;
      } else {
        return k + static_cast<std::size_t>(std::countl_zero(diff)) / 8;
      }
    }
    k += sizeof(std::uint64_t);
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
      StoreLE16(out_, static_cast<std::uint16_t>(token | (length - kShortLengthBias)));
      out_ += kShortTokenSize;
    } else {
      StoreLE16(out_, token);
      out_[2] = static_cast<std::uint8_t>(length - kLongLengthBias);
      out_ += kLongTokenSize;
    }
    Next();
  }

  // Stores the open control word and returns the end of the output.
  std::uint8_t* Finish() {
    StoreLE32(control_, bits_);
    return out_;
  }

 private:
  void Next() {
    bit_ <<= 1;
    if (bit_ == 0) [[unlikely]] {
      StoreLE32(control_, bits_);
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

std::size_t CompressValidated(const std::uint8_t* src, std::size_t n, std::uint8_t* dst) {
  std::uint8_t* const head_end = WriteLengthHead(dst, n);
  if (n == 0) return static_cast<std::size_t>(head_end - dst);

  GroupWriter writer(head_end);
  // For each slot: the three bytes of the last position that hashed to it, and that
  // position. Only the values need clearing: a position is read only after its slot's value
  // has matched, which an empty slot's never does.
  std::array<std::uint32_t, kSlotCount> values;
  values.fill(kNoValue);
  std::uint32_t positions[kSlotCount];

  std::size_t p = 0;
  if (n >= kMatchEndMargin) {
    const std::size_t last_match_start = n - kMatchEndMargin;
    while (p <= last_match_start) {
      // Hash the three bytes at p. The slot takes bits 0..23 of the word only, so it can be
      // computed before the fourth byte is masked off, one step sooner.
      const std::uint32_t word = LoadLE32(src + p);
      const std::uint32_t slot = SlotOf(word);
      const std::uint32_t v = word & kValueMask;
      assert(slot == SlotOf(v));
      const bool hit = values[slot] == v && p - positions[slot] >= kMinDistance;
      const std::size_t o = hit ? positions[slot] : 0;
      values[slot] = v;
      positions[slot] = static_cast<std::uint32_t>(p);
      if (!hit) {
        writer.Literal(src[p]);
        ++p;
        continue;
      }

      // Match: the three hashed bytes are equal; extend from the fourth, leaving at least the
      // last input byte out, up to the longest length a token can hold.
      const std::size_t tmax = std::min(n - p - kMinMatch, kMaxExtension);
      const std::size_t t = 1 + CountEqual(src + o + kMinMatch, src + p + kMinMatch, tmax - 1);
      const std::size_t length = t + kShortLengthBias;
      assert(length >= kMinMatch && length <= kMaxMatch && p + length < n);
      writer.Match(slot, length);
      // Positions inside the match stay out of the table; the decoder skips them too.
      p += length;
    }
  }
  // The tail is literals only and needs no table work.
  for (; p < n; ++p) writer.Literal(src[p]);
  return static_cast<std::size_t>(writer.Finish() - dst);
}

}  // namespace

std::size_t SynLZCompress(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst) {
  if (src.size() > kSynLZMaxPlainLength || dst.size() < SynLZCompressBound(src.size())) return 0;
  const std::size_t written = CompressValidated(src.data(), src.size(), dst.data());
  assert(written <= SynLZCompressBound(src.size()));
  return written;
}

}  // namespace tolva
