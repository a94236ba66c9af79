#include "wire/payload/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tolva {
namespace {

struct Vector {
  std::string plain;
  std::string encoded;
};

// RFC 4648 section 10, plus bytes above 127 (TIS-620 text) and a NUL.
const Vector kVectors[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
    {std::string("\xA1\xB2\x00\xFF", 4), "obIA/w=="},
    {"\xFB\xFF", "+/8="},
};

TEST(Base64, EncodesAndDecodesRfcVectors) {
  for (const auto& v : kVectors) {
    EXPECT_EQ(Base64EncodeText(v.plain), v.encoded) << v.encoded;
    EXPECT_EQ(Base64DecodeText(v.encoded), v.plain) << v.encoded;
  }
}

TEST(Base64, AppendingKeepsWhatTheTextHeld) {
  for (const auto& v : kVectors) {
    std::string out = "head:";
    Base64EncodeText(v.plain, out);
    EXPECT_EQ(out, "head:" + v.encoded);
  }
}

TEST(Base64, MalformedTextDecodesToEmpty) {
  const char* bad[] = {
      "Zg=",       // length not a multiple of 4
      "Zm9",       //
      "Zm9v\n",    // line break
      "Zm-v",      // outside the alphabet
      "Z===",      // three padding characters
      "Zg==Zm9v",  // padding before the end
      "Z=g=",      // padding inside the last group
      " ",         // the missing-field marker of a colon text
  };
  // Unused low bits of a padded group are ignored, as most decoders do.
  EXPECT_EQ(Base64DecodeText("Zh=="), "f");
  for (const char* text : bad) EXPECT_EQ(Base64DecodeText(text), "") << text;
}

TEST(Base64, RoundTripsEveryByteValueAtEveryTailLength) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  for (std::size_t n = 0; n <= all.size(); n += 85) {
    for (std::size_t tail = 0; tail < 3; ++tail) {
      std::string s = all.substr(0, std::min(all.size(), n + tail));
      EXPECT_EQ(Base64DecodeText(Base64EncodeText(s)), s);
    }
  }
}

// Every head length modulo 3 against every payload length modulo 3, at sizes below one slice
// of the inner encoding, at its edges (3 * 4096 bytes) and across several slices.
TEST(Base64, EncodingTwiceMatchesEncodingTheEncodedText) {
  std::string bytes;
  for (std::size_t i = 0; i < 3 * 4096 * 3 + 2; ++i) bytes.push_back(static_cast<char>(i * 7919 >> 3));
  const std::size_t sizes[] = {0, 1, 2, 3, 4, 5, 12287, 12288, 12289, 12290, 24576, bytes.size()};
  for (const std::string head : {"", "E", "EM", "EMR-RESPONSE-CID-CDS:1:T:"}) {
    for (std::size_t n : sizes) {
      const std::string_view part = std::string_view(bytes).substr(0, n);
      std::string out = "topic:";
      Base64EncodeTwice(head, part, out);
      EXPECT_EQ(out, "topic:" + Base64EncodeText(head + Base64EncodeText(part)))
          << "head " << head.size() << ", bytes " << n;
    }
  }
}

}  // namespace
}  // namespace tolva
