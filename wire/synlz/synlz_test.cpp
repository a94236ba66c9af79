// The compressor's bytes are what peers decode, so these tests pin exact streams and compare
// the word-at-a-time compressor with a plain byte-by-byte rendering of the algorithm.
#include "wire/synlz/synlz.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "wire/synlz/synlz_testing.h"

namespace tolva {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Compress(const Bytes& plain) {
  Bytes stream(SynLZCompressBound(plain.size()));
  const std::size_t written = SynLZCompress(plain, stream);
  EXPECT_GT(written, 0u);
  stream.resize(written);
  return stream;
}

// Decompresses into a buffer of exactly the stored length, so that the sanitizers see any
// write past it.
Bytes Decompress(const Bytes& stream, SynLZStatus expected = SynLZStatus::kOk) {
  Bytes plain(SynLZStoredLength(stream).value_or(0));
  EXPECT_EQ(SynLZDecompress(stream, plain), expected) << to_string(expected);
  return plain;
}

// The compressor written out one byte at a time, as plainly as possible: every position up
// to n - 11 is hashed, a candidate needs the same three bytes and a distance of 3 or more,
// and a match extends while t < min(n - p - 3, 271).
Bytes ReferenceCompress(const Bytes& d) {
  const std::size_t n = d.size();
  Bytes out;
  out.reserve(n + n / 8 + 16);  // the worst case: every byte a literal, a control word per 32
  auto put16 = [&](std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  if (n < 32768) {
    put16(static_cast<std::uint32_t>(n));
  } else {
    put16((n & 0x7FFF) | 0x8000);
    put16(static_cast<std::uint32_t>(n >> 15));
  }
  if (n == 0) return out;
  std::size_t control_at = out.size();
  out.resize(out.size() + 4);
  std::uint32_t control = 0;
  int bit = 0;
  auto end_item = [&] {
    if (bit < 31) {
      ++bit;
      return;
    }
    for (int k = 0; k < 4; ++k) out[control_at + k] = static_cast<std::uint8_t>(control >> 8 * k);
    control_at = out.size();
    out.resize(out.size() + 4);
    control = 0;
    bit = 0;
  };
  std::vector<long> position(4096, -1);
  std::vector<std::uint32_t> value(4096);
  std::size_t p = 0;
  while (static_cast<long>(p) <= static_cast<long>(n) - 11) {
    const std::uint32_t v = d[p] | d[p + 1] << 8 | d[p + 2] << 16;
    const std::uint32_t h = (v ^ (v >> 12)) & 0xFFF;
    const long o = position[h];
    const std::uint32_t c = value[h];
    position[h] = static_cast<long>(p);
    value[h] = v;
    if (o < 0 || c != v || static_cast<long>(p) - o <= 2) {
      out.push_back(d[p++]);
    } else {
      control |= 1u << bit;
      const std::size_t tmax = std::min<std::size_t>(n - p - 3, 271);
      std::size_t t = 1;
      while (d[o + 2 + t] == d[p + 2 + t] && t < tmax) ++t;
      if (t <= 15) {
        put16(h << 4 | static_cast<std::uint32_t>(t));
      } else {
        put16(h << 4);
        out.push_back(static_cast<std::uint8_t>(t - 16));
      }
      p += t + 2;
    }
    end_item();
  }
  while (p < n) {
    out.push_back(d[p++]);
    end_item();
  }
  for (int k = 0; k < 4; ++k) out[control_at + k] = static_cast<std::uint8_t>(control >> 8 * k);
  return out;
}

Bytes Repeat(std::string_view unit, std::size_t n) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(unit[i % unit.size()]);
  return out;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

const Bytes kNoMatches = {0, 0, 0, 0};  // a control word with no match bits

struct Fixture {
  const char* name;
  Bytes plain;
  Bytes stream;
};

TEST(SynLZCompress, WritesExactStreams) {
  Bytes distinct32(32);
  for (std::size_t i = 0; i < distinct32.size(); ++i) distinct32[i] = static_cast<std::uint8_t>(i);
  const Bytes eleven = Repeat("abc", 11);
  const Fixture fixtures[] = {
      {"empty", {}, {0x00, 0x00}},
      // Head 21; bit 3 marks the match; slot 0x457 holds "abc" at 0; length 17 = 15 + 2.
      {"abc x7", Repeat("abc", 21),
       {0x15, 0x00, 0x08, 0x00, 0x00, 0x00, 0x61, 0x62, 0x63, 0x7F, 0x45, 0x63}},
      // Eleven bytes or fewer leave no position where a match may start.
      {"11 bytes", eleven, Concat({{0x0B, 0x00}, kNoMatches, eleven})},
      // The first input long enough for a match: extension stops at n - p - 3.
      {"14 bytes", Repeat("abc", 14),
       {0x0E, 0x00, 0x08, 0x00, 0x00, 0x00, 0x61, 0x62, 0x63, 0x78, 0x45, 0x62}},
      // The 32nd item is followed by a fresh control word even though nothing follows it.
      {"32 literals", distinct32, Concat({{0x20, 0x00}, kNoMatches, distinct32, kNoMatches})},
      // A 273-byte match (length byte 255), then a 23-byte one from the same slot.
      {"abc x100", Repeat("abc", 300),
       {0x2C, 0x01, 0x18, 0x00, 0x00, 0x00, 0x61, 0x62, 0x63, 0x70, 0x45, 0xFF, 0x70, 0x45,
        0x05, 0x63}},
  };
  for (const Fixture& f : fixtures) {
    EXPECT_EQ(Compress(f.plain), f.stream) << f.name;
    EXPECT_EQ(Decompress(f.stream), f.plain) << f.name;
  }
}

TEST(SynLZCompress, RunOfOneByteStaysLiterals) {
  // Each candidate is one position back, too close to use.
  const Bytes run(100, 'x');
  const Bytes stream = Compress(run);
  ASSERT_EQ(stream.size(), 2 + 100 + 4 * 4u);  // 100 items need four control words
  EXPECT_EQ(std::count(stream.begin(), stream.end(), 'x'), 100);
  EXPECT_EQ(Decompress(stream), run);
}

TEST(SynLZCompress, LengthHeads) {
  struct Case {
    std::size_t n;
    Bytes head;
  };
  const Case cases[] = {
      {1, {0x01, 0x00}},
      {32767, {0xFF, 0x7F}},
      {32768, {0x00, 0x80, 0x01, 0x00}},
      {100000, {0xA0, 0x86, 0x03, 0x00}},  // 100000 = 3 * 32768 + 0x06A0
  };
  for (const Case& c : cases) {
    const Bytes plain = Repeat("head", c.n);
    const Bytes stream = Compress(plain);
    EXPECT_TRUE(std::equal(c.head.begin(), c.head.end(), stream.begin())) << c.n;
    EXPECT_EQ(SynLZStoredLength(stream), c.n);
    EXPECT_EQ(Decompress(stream), plain) << c.n;
  }
  // The largest length the head can hold, and heads cut short.
  EXPECT_EQ(SynLZStoredLength(Bytes{0xFF, 0xFF, 0xFF, 0xFF}), kSynLZMaxPlainLength);
  EXPECT_EQ(SynLZStoredLength(Bytes{0x01}), std::nullopt);
  EXPECT_EQ(SynLZStoredLength(Bytes{0x00, 0x80, 0x01}), std::nullopt);
}

TEST(SynLZCompress, RefusesShortOutputBuffer) {
  const Bytes plain = Repeat("abc", 64);
  Bytes dst(SynLZCompressBound(plain.size()) - 1, 0xEE);
  EXPECT_EQ(SynLZCompress(plain, dst), 0u);
  EXPECT_EQ(std::count(dst.begin(), dst.end(), 0xEE), static_cast<long>(dst.size()));
}

TEST(SynLZRoundTrip, MatchesReferenceAndRestoresInput) {
  std::mt19937 rng(20240607);
  auto random = [&](std::size_t n) {
    Bytes out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>(rng());
    return out;
  };
  auto periodic = [&](std::size_t n) {  // periods 3 to 300 exercise every match length
    std::string unit(3 + rng() % 298, '\0');
    for (auto& c : unit) c = static_cast<char>('a' + rng() % 4);
    return Repeat(unit, n);
  };
  auto text = [&](std::size_t n) { return SynLZTestText(n, rng); };
  const std::size_t sizes[] = {1, 2, 3, 10, 11, 12, 13, 14, 31, 32, 33, 300, 4096,
                               32767, 32768, 65543, 4u << 20};
  for (std::size_t n : sizes) {
    for (const Bytes& plain : {random(n), periodic(n), text(n)}) {
      const Bytes stream = Compress(plain);
      EXPECT_LE(stream.size(), SynLZCompressBound(n));
      // The reference is slow; a few hundred KiB of it is plenty.
      if (n <= 65543) {
        EXPECT_EQ(stream, ReferenceCompress(plain)) << n;
      }
      EXPECT_EQ(Decompress(stream), plain) << n;
    }
  }
}

// The compressor measures short matches from stored candidate bytes, slides a 16-byte window
// that runs past the end of the input near the tail, and narrows its table below 65535
// bytes; every length near those edges, on inputs dense with matches of every length,
// must give the reference's bytes.
TEST(SynLZRoundTrip, MatchesReferenceAtEveryShortLength) {
  std::mt19937 rng(77);
  auto noisy_periodic = [&](std::size_t n) {  // repeats broken by the odd random byte
    std::string unit(3 + rng() % 20, '\0');
    for (auto& c : unit) c = static_cast<char>('a' + rng() % 3);
    Bytes out = Repeat(unit, n);
    for (auto& b : out) {
      if (rng() % 16 == 0) b = static_cast<std::uint8_t>('a' + rng() % 3);
    }
    return out;
  };
  auto few_letters = [&](std::size_t n) {
    Bytes out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>('a' + rng() % 2);
    return out;
  };
  std::vector<std::size_t> sizes;
  for (std::size_t n = 0; n <= 300; ++n) sizes.push_back(n);
  for (std::size_t n : {65534u, 65535u, 65536u, 70000u}) sizes.push_back(n);
  for (std::size_t n : sizes) {
    for (const Bytes& plain : {noisy_periodic(n), few_letters(n)}) {
      const Bytes stream = Compress(plain);
      ASSERT_EQ(stream, ReferenceCompress(plain)) << n;
      ASSERT_EQ(Decompress(stream), plain) << n;
    }
  }
}

}  // namespace
}  // namespace tolva
