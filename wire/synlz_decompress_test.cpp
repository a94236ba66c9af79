// Streams from peers are untrusted: every way of breaking the format must end in a status,
// never in a read or write outside the buffers (the sanitizer builds check the latter).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "wire/synlz.h"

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

}  // namespace
}  // namespace tolva
