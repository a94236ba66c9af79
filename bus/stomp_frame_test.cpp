/*
 * Checks the header escaping and frame writing that the parser's counterpart relies on.
 * EscapeHeader and UnescapeHeader must round-trip colon, LF, CR and backslash, and unescaping must
 * reject any other escape. AppendFrame must write CONNECT headers raw and escape the headers of
 * other frames, and it must leave its output untouched when it refuses a frame.
 */
#include "bus/stomp_frame.h"

#include <gtest/gtest.h>

#include <string>

namespace tolva::stomp {
namespace {

using namespace std::string_literals;

TEST(StompHeaderEscape, RoundTripsTheFourEscapedOctets) {
  struct Case {
    std::string plain;
    std::string escaped;
  };
  const Case cases[] = {
      {"", ""},
      {"plain-topic", "plain-topic"},
      {"a:b", "a\\cb"},
      {"line\nbreak\r", "line\\nbreak\\r"},
      {"back\\slash", "back\\\\slash"},
      {"\\c", "\\\\c"},  // an escaped backslash followed by c is not a colon
      {"\xA1\xB2", "\xA1\xB2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EscapeHeader(c.plain), c.escaped);
    std::string back;
    ASSERT_TRUE(UnescapeHeader(c.escaped, back)) << c.escaped;
    EXPECT_EQ(back, c.plain);
  }
  std::string out;
  // Each of these fails: an undefined escape, a trailing lone backslash, an uppercase C, and an
  // escaped NUL.
  for (const char* bad : {"\\t", "end\\", "\\C", "\\0"}) {
    EXPECT_FALSE(UnescapeHeader(bad, out)) << bad;
  }
}

TEST(StompAppendFrame, WritesConnectRawAndOtherFramesEscaped) {
  std::string out;
  const HeaderField connect[] = {{"login", "pel"}, {"passcode", "a:b"}, {"host", "/"}};
  ASSERT_EQ(AppendFrame("CONNECT", connect, "", out), FrameError::kOk);
  // The colon in the passcode stays raw, and no content-length is added here, unlike the empty
  // SEND below.
  EXPECT_EQ(out, "CONNECT\nlogin:pel\npasscode:a:b\nhost:/\n\n\0"s);

  out.clear();
  const HeaderField send[] = {{"destination", "/topic/x:y\nz"}, {"content-type", "text/plain"}};
  // The s suffix keeps the inner NUL, so the body is 3 bytes and content-length:3 follows the
  // given headers.
  ASSERT_EQ(AppendFrame("SEND", send, "a\0b"s, out), FrameError::kOk);
  EXPECT_EQ(out,
            "SEND\ndestination:/topic/x\\cy\\nz\ncontent-type:text/plain\ncontent-length:3\n\n"
            "a\0b\0"s);

  out.clear();
  ASSERT_EQ(AppendFrame("SEND", {}, "", out), FrameError::kOk);
  EXPECT_EQ(out, "SEND\ncontent-length:0\n\n\0"s);
}

TEST(StompAppendFrame, RefusesWhatCannotBeCarried) {
  struct Case {
    const char* command;
    std::string name;
    std::string value;
    std::string body;
    FrameError error;
  };
  const Case cases[] = {
      {"SEND", "destination", "/topic/a\0b"s, "", FrameError::kNulInHeader},
      {"SEND", "dest\0"s, "x", "", FrameError::kNulInHeader},
      {"CONNECT", "login", "pel\nX:1", "", FrameError::kLineBreakInHeader},
      {"CONNECT", "passcode", "pel\r", "", FrameError::kLineBreakInHeader},
      {"CONNECT", "lo:gin", "pel", "", FrameError::kBadHeaderLine},
      {"SUBSCRIBE", "id", "1", "body", FrameError::kBodyNotAllowed},
  };
  for (const auto& c : cases) {
    // Starting non-empty shows that a refused frame appends nothing at all.
    std::string out = "kept";
    const HeaderField header[] = {{c.name, c.value}};
    EXPECT_EQ(AppendFrame(c.command, header, c.body, out), c.error) << c.name << c.value;
    EXPECT_EQ(out, "kept");
  }
}

}  // namespace
}  // namespace tolva::stomp
