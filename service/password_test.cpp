#include "service/password.h"

#include <gcrypt.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <limits>
#include <string>

namespace tolva {
namespace {

using Block = std::array<unsigned char, 8>;

std::string ToHexLower(std::string_view bytes) {
  std::string out;
  char two[3];
  for (const char c : bytes) {
    std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(c));
    out += two;
  }
  return out;
}

std::string Upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

// The stored form computed another way: libgcrypt's own CBC mode for the whole blocks and
// the ECB primitive for IV and the partial block. Lower-case digits.
std::string ReferenceStored(std::string_view plain, std::string_view phrase) {
  if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P) == 0) gcry_check_version(nullptr);
  std::array<unsigned char, 32> key_buffer;
  key_buffer.fill(0xFF);
  gcry_md_hash_buffer(GCRY_MD_SHA1, key_buffer.data(), phrase.data(), phrase.size());

  gcry_cipher_hd_t ecb, cbc;
  EXPECT_EQ(gcry_cipher_open(&ecb, GCRY_CIPHER_IDEA, GCRY_CIPHER_MODE_ECB, 0), 0u);
  EXPECT_EQ(gcry_cipher_open(&cbc, GCRY_CIPHER_IDEA, GCRY_CIPHER_MODE_CBC, 0), 0u);
  // The published IDEA test vector pins the key and block byte order.
  const unsigned char kat_key[16] = {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8};
  const Block kat_plain = {0, 0, 0, 1, 0, 2, 0, 3};
  Block kat;
  gcry_cipher_setkey(ecb, kat_key, 16);
  gcry_cipher_encrypt(ecb, kat.data(), 8, kat_plain.data(), 8);
  EXPECT_EQ(kat, (Block{0x11, 0xFB, 0xED, 0x2B, 0x01, 0x98, 0x6D, 0xE5}));

  gcry_cipher_setkey(ecb, key_buffer.data(), 16);
  gcry_cipher_setkey(cbc, key_buffer.data(), 16);
  Block iv, ones;
  ones.fill(0xFF);
  gcry_cipher_encrypt(ecb, iv.data(), 8, ones.data(), 8);

  std::string header(32, '\0');
  gcry_cipher_setiv(cbc, iv.data(), 8);
  gcry_cipher_encrypt(cbc, header.data(), 32, key_buffer.data(), 32);

  const std::size_t whole = plain.size() / 8 * 8;
  std::string body(plain.substr(0, whole));
  gcry_cipher_setiv(cbc, iv.data(), 8);
  if (whole > 0) gcry_cipher_encrypt(cbc, body.data(), whole, nullptr, 0);
  Block last = iv, pad;
  if (whole > 0) std::copy_n(body.end() - 8, 8, last.begin());
  gcry_cipher_encrypt(ecb, pad.data(), 8, last.data(), 8);
  for (std::size_t i = whole; i < plain.size(); ++i)
    body += static_cast<char>(plain[i] ^ pad[i - whole]);

  gcry_cipher_close(ecb);
  gcry_cipher_close(cbc);
  return ToHexLower(header + body);
}

std::string Pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + 7) % 256);
  return s;
}

TEST(StoredPassword, DecryptsIndependentlyMadeTexts) {
  // Empty (header only), a partial block against IV, one block, a block and a tail, exactly
  // one chunk (an empty chunk ends the loop), and two chunks.
  const std::size_t sizes[] = {0, 5, 8, 13, 8192, 8193};
  for (const std::size_t n : sizes) {
    const std::string plain = n == 5 ? std::string("s3cr\xE9") : Pattern(n);
    const std::string stored = ReferenceStored(plain, kDefaultPasswordPhrase);
    ASSERT_EQ(stored.size(), 64 + 2 * n);
    EXPECT_EQ(DecryptText(stored, kDefaultPasswordPhrase), plain) << n;
    EXPECT_EQ(DecryptText(Upper(stored), kDefaultPasswordPhrase), plain) << n;
    EXPECT_EQ(EncryptText(plain, kDefaultPasswordPhrase), Upper(stored)) << n;
  }
}

TEST(StoredPassword, ShortDamagedAndForeignTexts) {
  EXPECT_EQ(DecryptText("", kDefaultPasswordPhrase), "");
  EXPECT_EQ(DecryptText(std::string(64, 'A'), kDefaultPasswordPhrase), "");
  EXPECT_EQ(DecryptText("0123", kDefaultPasswordPhrase), "");

  const std::string stored = EncryptText("hospital", kDefaultPasswordPhrase);
  // Each call starts again from the phrase.
  EXPECT_EQ(DecryptText(stored, kDefaultPasswordPhrase), "hospital");
  EXPECT_EQ(DecryptText(stored, kDefaultPasswordPhrase), "hospital");
  // The header is never read: a damaged one changes nothing.
  EXPECT_EQ(DecryptText(std::string(64, '0') + stored.substr(64), kDefaultPasswordPhrase),
            "hospital");
  // Another phrase, or a shortened text, gives a result of the remaining length, garbled.
  const std::string foreign = DecryptText(stored, "Another phrase entirely");
  EXPECT_EQ(foreign.size(), 8u);
  EXPECT_NE(foreign, "hospital");
  EXPECT_EQ(DecryptText(stored.substr(0, stored.size() - 3), kDefaultPasswordPhrase).size(), 7u);
}

TEST(StoredPassword, HexToIntReadsLikeAPascalHexLiteral) {
  struct Case {
    const char* text;
    std::int32_t value;
  };
  const Case cases[] = {
      {"", 0},
      {"0", 0},
      {"F", 15},
      {"ff", 255},
      {"Ff", 255},
      {"$F", 15},
      {"F$", 0},
      {"$", 0},
      {"$$", 0},
      {"G1", 0},
      {" 5", 0},
      {"5 ", 0},
      {"-5", 0},
      {"x5", 0},
      {"0x", 0},
      {"-$5", -5},
      {" $1F", 31},
      {"+$a", 10},
      {"000000001F", 31},
      {"7FFFFFFF", std::numeric_limits<std::int32_t>::max()},
      {"FFFFFFFF", -1},
      {"100000000", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(HexToInt(c.text), c.value) << '"' << c.text << '"';
}

TEST(StoredPassword, HexTextDecodesPairsAndALoneLastDigit) {
  struct Case {
    const char* text;
    std::string bytes;
  };
  const Case cases[] = {
      {"", std::string(1, '\0')},  // the loop runs once
      {"4a", "J"},
      {"4A4b", "JK"},
      {"414", "A\x04"},
      {"zz41", std::string("\0A", 2)},
      {"$4", "\x04"},
  };
  for (const auto& c : cases) EXPECT_EQ(HexText(c.text, false), c.bytes) << c.text;
  EXPECT_EQ(HexText(std::string("\x00\xFFJ", 3), true), "00FF4A");
}

}  // namespace
}  // namespace tolva
