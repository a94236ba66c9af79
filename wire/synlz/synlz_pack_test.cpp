/*
 * Pins the envelope's bytes and behaviour from the outside. It checks the checksum against known
 * values, compares one packed text with a hand-built envelope, and round-trips text shaped like
 * the payload. It also checks that every malformed envelope leaves data as it was and result
 * empty. The helpers build envelopes whose stream checksum is correct, so each bad case reaches
 * the stage it is meant to trip.
 */
#include "wire/synlz/synlz_pack.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace tolva {
namespace {

// Writes v as four little-endian bytes, the order the packed output is compared against.
std::string U32(std::uint32_t v) {
  std::string out(4, '\0');
  for (int k = 0; k < 4; ++k) out[k] = static_cast<char>(v >> 8 * k);
  return out;
}

// An envelope around any stream, with a correct stream checksum.
std::string Envelope(std::uint32_t plain_sum, const std::string& stream) {
  // The stream checksum is computed here, so a case fails at a later check than the stream
  // checksum.
  return U32(plain_sum) + U32(SynLZChecksum(stream)) + stream;
}

TEST(SynLZChecksum, Examples) {
  EXPECT_EQ(SynLZChecksum(""), 0u);
  // Worked: no full word, so rest = 0x636261 becomes s1, and s2 = s1; s2 << 16 wraps to
  // 0x62610000, and XOR with s1 gives 0x62026261.
  EXPECT_EQ(SynLZChecksum("abc"), 0x62026261u);
  EXPECT_EQ(SynLZChecksum("abcdefgh"), 0x3F27C8C6u);
}

TEST(SynLZPackText, PacksIntoChecksummedEnvelope) {
  std::string data = "abcabcabcabcabcabcabc";
  std::string result;
  SynLZPackText(data, true, result);
  EXPECT_EQ(result, "synlz");
  const std::string stream("\x15\x00\x08\x00\x00\x00\x61\x62\x63\x7F\x45\x63", 12);
  EXPECT_EQ(data, Envelope(SynLZChecksum("abcabcabcabcabcabcabc"), stream));

  SynLZPackText(data, false, result);
  EXPECT_EQ(result, "synlz");
  EXPECT_EQ(data, "abcabcabcabcabcabcabc");
}

TEST(SynLZPackText, EmptyTextStaysEmptyBothWays) {
  for (bool compress : {true, false}) {
    std::string data;
    // Starts non-empty so the test shows result is overwritten, not left as it was.
    std::string result = "stale";
    SynLZPackText(data, compress, result);
    EXPECT_EQ(data, "");
    EXPECT_EQ(result, "synlz");
  }
}

TEST(SynLZPackText, RoundTripsComponentText) {
  std::string text = "object TClientDataSet\r\n  Active = True\r\n  Data = {\r\n";
  for (int i = 0; i < 200; ++i) text += "    9619E0BD000000000300000001000000" + std::to_string(i) + "\r\n";
  text += "    Origin = '\xBB\xC3\xD0\xCA\xA7\xA4\xEC'\r\nend\r\n";
  std::string data = text;
  std::string result;
  SynLZPackText(data, true, result);
  // The repeated hex rows give long matches, so the packed form falls well below half.
  EXPECT_LT(data.size(), text.size() / 2);
  SynLZPackText(data, false, result);
  EXPECT_EQ(result, "synlz");
  EXPECT_EQ(data, text);
}

// Every failure leaves the packed bytes as they were and an empty result.
void ExpectUnpackFails(const std::string& packed, const std::string& why) {
  std::string data = packed;
  std::string result = "stale";
  SynLZPackText(data, false, result);
  EXPECT_EQ(result, "") << why;
  EXPECT_EQ(data, packed) << why;
}

TEST(SynLZPackText, UnpackRejectsBadEnvelopes) {
  const std::string stream("\x15\x00\x08\x00\x00\x00\x61\x62\x63\x7F\x45\x63", 12);
  const std::uint32_t plain_sum = SynLZChecksum("abcabcabcabcabcabcabc");
  ExpectUnpackFails("x", "1 byte");
  // Exactly the two checksums with no stream is refused by the size test alone.
  ExpectUnpackFails(std::string(8, '\0'), "8 bytes, checksums only");
  // A one-byte stream cannot hold a length head, so no stored length is read.
  ExpectUnpackFails(Envelope(plain_sum, std::string(1, '\x00')), "stream shorter than its head");
  ExpectUnpackFails(Envelope(plain_sum + 1, stream), "plain checksum");
  std::string empty_slot = stream;
  empty_slot[10] = '\x46';  // slot 0x467: nothing hashed there
  ExpectUnpackFails(Envelope(plain_sum, empty_slot), "empty slot");
  // A head of all 0xFF bytes claims 2^31 - 1 bytes from an 8-byte stream, far above eight times
  // the expansion limit, so it is refused before any allocation.
  ExpectUnpackFails(Envelope(0, std::string("\xFF\xFF\xFF\xFF\x00\x00\x00\x00", 8)),
                    "forged length of 2 GiB");

  std::string packed = "    FieldName = 'hn'\r\n    Size = 9\r\n  end\r\n";
  std::string result;
  SynLZPackText(packed, true, result);
  // A flip in bytes 0 to 3 fails only at the plain checksum after decoding; a flip in any later
  // byte fails at the stream checksum.
  for (std::size_t at = 0; at < packed.size(); ++at) {
    std::string bad = packed;
    bad[at] = static_cast<char>(bad[at] ^ 0x01);
    ExpectUnpackFails(bad, "byte " + std::to_string(at) + " changed");
  }
}

TEST(SynLZPackText, ZeroStoredLengthUnpacksToEmpty) {
  // Nothing to decompress, so the plain checksum is not looked at.
  std::string data = Envelope(0x12345678, std::string("\x00\x00", 2));
  std::string result;
  SynLZPackText(data, false, result);
  EXPECT_EQ(result, "synlz");
  EXPECT_EQ(data, "");
}

}  // namespace
}  // namespace tolva
