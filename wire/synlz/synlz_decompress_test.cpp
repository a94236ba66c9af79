// Streams from peers are untrusted: every way of breaking the format must end in a status,
// never in a read or write outside the buffers (the sanitizer builds check the latter).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "wire/synlz/synlz.h"
#include "wire/synlz/internal/synlz_slot_table.h"
#include "wire/synlz/synlz_testing.h"

namespace tolva {
namespace {

using Bytes = std::vector<std::uint8_t>;

// "abcabcabcabcabcabcabc": three literals, a 17-byte match through slot 0x457, a literal.
const Bytes kExample = {0x15, 0x00, 0x08, 0x00, 0x00, 0x00, 0x61, 0x62, 0x63, 0x7F, 0x45, 0x63};
const std::string kExamplePlain = "abcabcabcabcabcabcabc";

SynLZStatus DecompressExact(const Bytes& stream) {
  Bytes dst(SynLZStoredLength(stream).value_or(0));
  return SynLZDecompress(stream, dst);
}

TEST(SynLZDecompress, RejectsMalformedStreams) {
  struct Case {
    const char* name;
    Bytes stream;
    SynLZStatus status;
  };
  const Case cases[] = {
      {"no head", {}, SynLZStatus::kTruncatedHead},
      {"half a head", {0x05}, SynLZStatus::kTruncatedHead},
      {"long head cut", {0x00, 0x80, 0x01}, SynLZStatus::kTruncatedHead},
      {"length without items", {0x05, 0x00}, SynLZStatus::kImpossibleLength},
      {"length beyond 91x", {0x00, 0x80, 0x01, 0x00, 0, 0, 0, 0}, SynLZStatus::kImpossibleLength},
      {"control word cut", {0x01, 0x00, 0x00, 0x00}, SynLZStatus::kTruncatedItem},
      {"token cut", {0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x70}, SynLZStatus::kTruncatedItem},
      {"length byte missing",
       {0x20, 0x00, 0x01, 0x00, 0x00, 0x00, 0x70, 0x45},
       SynLZStatus::kTruncatedItem},
      {"slot never filled", {0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x73, 0x45},
       SynLZStatus::kEmptySlot},
      {"slot filled later only",  // "abc" enters slot 0x457 only once its third byte is out
       {0x06, 0x00, 0x04, 0x00, 0x00, 0x00, 0x61, 0x62, 0x73, 0x45},
       SynLZStatus::kEmptySlot},
      {"literal past length", {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x61, 0x62},
       SynLZStatus::kOverrun},
      {"match past length",
       {0x13, 0x00, 0x08, 0x00, 0x00, 0x00, 0x61, 0x62, 0x63, 0x7F, 0x45, 0x63},
       SynLZStatus::kOverrun},
      {"ends early", {0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x61, 0x62}, SynLZStatus::kShortOutput},
      {"ends after control word", {0x02, 0x00, 0x00, 0x00, 0x00, 0x00},
       SynLZStatus::kShortOutput},
  };
  for (const Case& c : cases) EXPECT_EQ(DecompressExact(c.stream), c.status) << c.name;
}

// The decoder keeps its slot table from call to call: what one stream entered must look
// empty to the next, also once the table has run out of bases and started over.
TEST(SynLZDecompress, SlotsFilledByAnEarlierStreamStayEmpty) {
  ASSERT_EQ(DecompressExact(kExample), SynLZStatus::kOk);  // position 3 last in slot 0x457
  // "wxyz", then a match through slot 0x457, which "wxy" and "xyz" do not fill.
  const Bytes names_0x457 = {0x09, 0x00, 0x10, 0x00, 0x00, 0x00, 'w', 'x', 'y', 'z', 0x73, 0x45};
  EXPECT_EQ(SynLZReferenceDecompress(names_0x457, 9).status, SynLZStatus::kEmptySlot);
  EXPECT_EQ(DecompressExact(names_0x457), SynLZStatus::kEmptySlot);
}

TEST(SynLZSlotTable, EntriesOfEarlierCallsLookEmpty) {
  synlz::SlotTable table;
  std::uint32_t base = table.BeginCall(100);
  table.Set(base, 7, 99);
  table.Set(base, 9, 5);
  EXPECT_EQ(table.Get(base, 7), 99u);
  EXPECT_EQ(table.Get(base, 9), 5u);
  EXPECT_GE(table.Get(base, 8), 100u);

  base = table.BeginCall(10);
  EXPECT_GE(table.Get(base, 7), 10u);
  EXPECT_GE(table.Get(base, 9), 10u);
  table.Set(base, 7, 0);
  EXPECT_EQ(table.Get(base, 7), 0u);

  // Calls of the longest plain length use up the bases; the call that finds too few left
  // starts over from a cleared table, where the small entries of the first call would
  // otherwise read as positions again.
  std::uint32_t previous = base;
  for (;;) {
    base = table.BeginCall(kSynLZMaxPlainLength);
    if (base <= previous) break;
    previous = base;
  }
  EXPECT_EQ(base, 1u);
  for (std::uint32_t slot : {7u, 8u, 9u}) {
    EXPECT_GE(table.Get(base, slot), kSynLZMaxPlainLength) << slot;
  }
}

TEST(SynLZDecompress, AcceptsWhatTheFormatAllows) {
  // A four-byte head may hold a short length; a zero length ignores what follows.
  const Bytes long_head = {0x05, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 'h', 'e', 'l', 'l', 'o'};
  Bytes out(5);
  ASSERT_EQ(SynLZDecompress(long_head, out), SynLZStatus::kOk);
  EXPECT_EQ(std::string(out.begin(), out.end()), "hello");
  EXPECT_EQ(SynLZDecompress(Bytes{0x00, 0x00, 0xAA, 0xBB}, {}), SynLZStatus::kOk);
}

TEST(SynLZDecompress, WritesOnlyTheStoredLength) {
  Bytes dst(40, 0xEE);
  ASSERT_EQ(SynLZDecompress(kExample, dst), SynLZStatus::kOk);
  EXPECT_EQ(std::string(dst.begin(), dst.begin() + 21), kExamplePlain);
  EXPECT_EQ(std::count(dst.begin() + 21, dst.end(), 0xEE), 19);

  Bytes small(20);
  EXPECT_EQ(SynLZDecompress(kExample, small), SynLZStatus::kDstTooSmall);
}

TEST(SynLZDecompress, SurvivesEveryTruncationAndByteFlip) {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "    FieldName = 'hn'\r\n    Size = " + std::to_string(i) + "\r\n";
  const Bytes plain(text.begin(), text.end());
  Bytes stream(SynLZCompressBound(plain.size()));
  stream.resize(SynLZCompress(plain, stream));

  // A prefix fails unless all it lacks is the empty control word the stream may end with.
  for (std::size_t cut = 0; cut < stream.size(); ++cut) {
    const Bytes prefix(stream.begin(), stream.begin() + cut);
    if (DecompressExact(prefix) == SynLZStatus::kOk) {
      EXPECT_GE(cut, stream.size() - 4) << cut;
    }
  }
  // Flipped bytes may still decode (a literal changes), but never out of bounds.
  for (std::size_t at = 0; at < stream.size(); ++at) {
    for (std::uint8_t mask : {0x01, 0x10, 0xFF}) {
      Bytes bad = stream;
      bad[at] ^= mask;
      (void)DecompressExact(bad);
    }
  }
}

Bytes Compress(const Bytes& plain) {
  Bytes stream(SynLZCompressBound(plain.size()));
  stream.resize(SynLZCompress(plain, stream));
  return stream;
}

// Decodes into a buffer of exactly dst_size bytes, so that the sanitizers see a write past
// it. A damaged head may claim gigabytes; a length above 91 times the stream is refused
// before dst is looked at, so no larger buffer is made.
testing::AssertionResult SameAsPlainDecoder(const Bytes& stream, std::size_t dst_size) {
  dst_size = std::min(dst_size, stream.size() * 91);
  const SynLZReferenceResult want = SynLZReferenceDecompress(stream, dst_size);
  Bytes dst(dst_size);
  const SynLZStatus got = SynLZDecompress(stream, dst);
  if (got != want.status) {
    return testing::AssertionFailure() << to_string(got) << " instead of "
                                       << to_string(want.status);
  }
  if (got == SynLZStatus::kOk && !std::equal(want.plain.begin(), want.plain.end(), dst.begin())) {
    return testing::AssertionFailure() << "other plain bytes";
  }
  return testing::AssertionSuccess();
}

// The fast decoder against the plain one, on streams close to real ones: compressed texts
// dense in matches of every length and distance, with bytes changed, cut or repeated and the
// stored length moved, so that every refusal also happens deep inside a long stream and near
// its end, where the decoder's fast and careful paths meet.
TEST(SynLZDecompress, AgreesWithPlainDecoderOnDamagedStreams) {
  std::mt19937 rng(1605);
  auto few_letters = [&](std::size_t n) {  // short distances and long, overlapping matches
    Bytes out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>('a' + rng() % (rng() % 8 == 0 ? 2 : 5));
    return out;
  };
  auto set_length = [](Bytes& s, std::size_t n) {
    const std::size_t old_head = (s.size() >= 2 && (s[1] & 0x80)) ? 4 : 2;
    Bytes head = {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8)};
    if (n >= 0x8000) {
      head = {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>((n >> 8) | 0x80),
              static_cast<std::uint8_t>(n >> 15), static_cast<std::uint8_t>(n >> 23)};
    }
    s.erase(s.begin(), s.begin() + std::min(old_head, s.size()));
    s.insert(s.begin(), head.begin(), head.end());
  };
  auto damage = [&](Bytes& s) {
    const std::size_t at = rng() % s.size();
    switch (rng() % 6) {
      case 0:
        s[at] ^= static_cast<std::uint8_t>(1 << rng() % 8);
        break;
      case 1:
        s[at] = static_cast<std::uint8_t>(rng());
        break;
      case 2:
        s.resize(at);
        break;
      case 3: {  // near the end, where the careful path takes over
        s.resize(s.size() - std::min<std::size_t>(s.size(), rng() % 40));
        break;
      }
      case 4: {
        const std::size_t from = rng() % s.size();
        const std::size_t count = std::min<std::size_t>(s.size() - from, 1 + rng() % 12);
        const Bytes slice(s.begin() + from, s.begin() + from + count);
        s.insert(s.begin() + at, slice.begin(), slice.end());
        break;
      }
      case 5: {
        const std::size_t n = SynLZStoredLength(s).value_or(0);
        const std::size_t moved = 1 + rng() % 300;
        set_length(s, rng() % 2 ? n + moved : n - std::min(n, moved));
        break;
      }
    }
  };
  struct Source {
    std::size_t size;
    int rounds;
  };
  for (const Source source : {Source{40, 400}, Source{300, 400}, Source{1500, 400},
                              Source{5000, 200}, Source{70000, 20}}) {
    for (const Bytes& plain : {SynLZTestText(source.size, rng), few_letters(source.size)}) {
      const Bytes stream = Compress(plain);
      ASSERT_TRUE(SameAsPlainDecoder(stream, plain.size())) << source.size;
      for (int round = 0; round < source.rounds; ++round) {
        Bytes bad = stream;
        for (int k = 1 + rng() % 3; k > 0 && !bad.empty(); --k) damage(bad);
        const std::size_t n = SynLZStoredLength(bad).value_or(0);
        ASSERT_TRUE(SameAsPlainDecoder(bad, n)) << source.size << " round " << round;
        if (n > 0 && round % 4 == 0) {
          ASSERT_TRUE(SameAsPlainDecoder(bad, n - 1));
        }
      }
    }
  }
}

}  // namespace
}  // namespace tolva
