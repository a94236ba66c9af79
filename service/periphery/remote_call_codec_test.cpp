/*
 * Checks the plain-text codec and the zlib body layer: the exact texts encoders write, round trips
 * of every value kind through answers and calls, the status each malformed text yields, and which
 * bodies InflateBody accepts.
 */
#include "service/periphery/remote_call_codec.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace tolva {
namespace {

using S = RemoteCodecStatus;

TEST(RemoteCallCodec, CallAndAnswerTextsLineByLine) {
  RemoteCall call{"GetCDS",
                  {{"hcode", RemoteValue::String("10669")},
                   {"sql", RemoteValue::String("select 1")},
                   {"version", RemoteValue::Integer(1)}}};
  // Each length counts the bytes after its colon: 6 for "GetCDS", 5 for "hcode" and "10669", 8 for
  // "select 1", 7 for "version"; parameters keep the order they were set in.
  EXPECT_EQ(EncodeRemoteCall(call),
            "TOLVA-CALL 1\nF6:GetCDS\nP5:hcode=S5:10669\nP3:sql=S8:select 1\nP7:version=I1\n");
  EXPECT_EQ(EncodeRemoteAnswer(RemoteValue::Integer(0)), "TOLVA-ANSWER 1\nI0\n");
}

TEST(RemoteCallCodec, ValuesRoundTripThroughCallsAndAnswers) {
  // Covers both int64 ends, the negative one needing a magnitude of 2^63, and a string holding LF,
  // ':', '=' and NUL, which survive because lengths, not separators, bound strings.
  const RemoteValue values[] = {
      RemoteValue::Null(),
      RemoteValue::Integer(0),
      RemoteValue::Integer(-1),
      RemoteValue::Integer(std::numeric_limits<std::int64_t>::max()),
      RemoteValue::Integer(std::numeric_limits<std::int64_t>::min()),
      RemoteValue::String(""),
      RemoteValue::String(std::string("a\nb:c=\0\xA1\xFF", 9)),  // separators, NUL, TIS-620
      RemoteValue::Exception("Table 'hos.x' doesn't exist"),
  };
  RemoteCall call{"UpdateCDS", {}};
  for (const auto& v : values) {
    // Starting from a non-null integer shows that decoding overwrites every field, including the
    // integer for string and exception values.
    RemoteValue back = RemoteValue::Integer(99);
    ASSERT_EQ(DecodeRemoteAnswer(EncodeRemoteAnswer(v), &back), S::kOk);
    EXPECT_EQ(back, v) << EncodeRemoteAnswer(v);
    call.params.emplace_back("p" + std::to_string(call.params.size()), v);
  }
  RemoteCall decoded;
  ASSERT_EQ(DecodeRemoteCall(EncodeRemoteCall(call), &decoded), S::kOk);
  EXPECT_EQ(decoded, call);
  // An empty function name with no parameters decodes to a default RemoteCall, and the parameters
  // left by the previous decode are cleared.
  ASSERT_EQ(DecodeRemoteCall("TOLVA-CALL 1\nF0:\n", &decoded), S::kOk);
  EXPECT_EQ(decoded, RemoteCall{});
}

TEST(RemoteCallCodec, MalformedAnswersAreRefused) {
  // 2^63 is one past the positive limit, 2^63+1 one past the negative, and a 20-digit run hits the
  // 19-digit cap; an empty length is a bad number, while a valid huge length that runs past the
  // end is truncated.
  struct Case {
    std::string text;
    S status;
  } cases[] = {
      {"", S::kBadHeader},
      {"TOLVA-ANSWER 2\nI0\n", S::kBadHeader},
      {"TOLVA-ANSWER 1\n", S::kTruncated},
      {"TOLVA-ANSWER 1\nI0", S::kTruncated},
      {"TOLVA-ANSWER 1\nI", S::kTruncated},
      {"TOLVA-ANSWER 1\nI-\n", S::kBadNumber},
      {"TOLVA-ANSWER 1\nI-0\n", S::kBadNumber},
      {"TOLVA-ANSWER 1\nI+1\n", S::kBadNumber},
      {"TOLVA-ANSWER 1\nI01\n", S::kBadNumber},
      {"TOLVA-ANSWER 1\nI9223372036854775808\n", S::kBadNumber},
      {"TOLVA-ANSWER 1\nI-9223372036854775809\n", S::kBadNumber},
      {"TOLVA-ANSWER 1\nI12345678901234567890\n", S::kBadNumber},
      {"TOLVA-ANSWER 1\nS5:abc\n", S::kTruncated},  // length past the end
      {"TOLVA-ANSWER 1\nS18446744073709551615:x\n", S::kBadNumber},
      {"TOLVA-ANSWER 1\nS9223372036854775807:x\n", S::kTruncated},
      {"TOLVA-ANSWER 1\nS3abc\n", S::kBadItem},
      {"TOLVA-ANSWER 1\nS:abc\n", S::kBadNumber},
      {"TOLVA-ANSWER 1\nX\n", S::kBadValueType},
      {"TOLVA-ANSWER 1\nN\nN\n", S::kTrailingBytes},
      {"TOLVA-ANSWER 1\nNx", S::kBadItem},
  };
  for (const auto& c : cases) {
    RemoteValue v;
    EXPECT_EQ(DecodeRemoteAnswer(c.text, &v), c.status) << c.text;
  }
  RemoteCall call;
  EXPECT_EQ(DecodeRemoteCall("TOLVA-ANSWER 1\nN\n", &call), S::kBadHeader);
  // After the function line only 'P' starts an item; a last parameter without its LF is truncated,
  // and a missing '=' is a bad item.
  EXPECT_EQ(DecodeRemoteCall("TOLVA-CALL 1\nF1:x\nQ", &call), S::kBadItem);
  EXPECT_EQ(DecodeRemoteCall("TOLVA-CALL 1\nF1:x\nP1:a=I1", &call), S::kTruncated);
  EXPECT_EQ(DecodeRemoteCall("TOLVA-CALL 1\nF1:x\nP1:aI1\n", &call), S::kBadItem);
}

TEST(RemoteCallCodec, BodiesInflateOnlyWhenWholeAndWithinTheLimit) {
  std::string plain = EncodeRemoteAnswer(RemoteValue::String(std::string(300000, 'A')));
  std::string body = DeflateBody(plain);
  EXPECT_LT(body.size(), plain.size() / 100);  // level 9 squeezes a run to almost nothing
  std::string out = "stale";
  ASSERT_EQ(InflateBody(body, &out), S::kOk);
  EXPECT_EQ(out, plain);
  // A limit equal to the plain size passes because the one-byte probe finds the stream already
  // ended.
  ASSERT_EQ(InflateBody(body, &out, plain.size()), S::kOk);  // exactly at the limit
  EXPECT_EQ(out, plain);

  // One byte short fails and clears the output; a cut body, an extra trailing byte, raw text and
  // empty input all count as bad compression.
  EXPECT_EQ(InflateBody(body, &out, plain.size() - 1), S::kTooLarge);
  EXPECT_EQ(out, "");
  EXPECT_EQ(InflateBody(body.substr(0, body.size() - 1), &out), S::kBadCompression);
  EXPECT_EQ(InflateBody(body + "x", &out), S::kBadCompression);
  EXPECT_EQ(InflateBody(plain, &out), S::kBadCompression);  // not compressed at all
  EXPECT_EQ(InflateBody("", &out), S::kBadCompression);
  ASSERT_EQ(InflateBody(DeflateBody(""), &out), S::kOk);
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace tolva
