#include "bus/stomp_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bus/stomp_test_util.h"

namespace tolva::stomp {
namespace {

using namespace std::string_literals;
using testing::Bytes;
using testing::CollectingSink;
using testing::FeedInPieces;

// Heart-beats (LF and CR LF) around frames of every shape the broker sends.
const std::string kStream =
    "\n"
    "CONNECTED\r\nversion:1.2\r\nheart-beat:1000,0\r\nserver:RabbitMQ/"
    "3.10.8\r\nsession:a\\c\r\n\r\n"
    "\0"
    "\r\n\n"
    "MESSAGE\ndestination:/topic/a\\cb\nsubscription:1\ncontent-type:text/plain\n"
    "content-length:4\n\nx\0y\n\0"
    "\n"
    "MESSAGE\ndestination:/topic/t\ncontent-length:9\ncontent-length:1\n\nnine\nnine\0"
    "MESSAGE\ndestination:/topic/t\n\nno length\0"
    "RECEIPT\nreceipt-id:77\n\n\0"
    "\n"s;

void ExpectStreamFrames(const std::vector<Frame>& frames) {
  ASSERT_EQ(frames.size(), 5u);
  EXPECT_EQ(frames[0].command, "CONNECTED");
  EXPECT_EQ(*frames[0].Find("heart-beat"), "1000,0");
  EXPECT_EQ(*frames[0].Find("session"), "a\\c");  // CONNECTED headers are not unescaped
  EXPECT_EQ(frames[1].command, "MESSAGE");
  EXPECT_EQ(*frames[1].Find("destination"), "/topic/a:b");
  EXPECT_EQ(frames[1].body, "x\0y\n"s);
  EXPECT_EQ(frames[2].body, "nine\nnine");  // the first content-length wins
  EXPECT_EQ(frames[3].body, "no length");
  EXPECT_EQ(frames[4].command, "RECEIPT");
  EXPECT_EQ(frames[4].Find("content-length"), nullptr);
}

TEST(StompFrameParser, SameFramesWhateverTheSplit) {
  {
    CollectingSink sink;
    FrameParser parser(sink);
    EXPECT_EQ(parser.feed(Bytes(kStream)), kStream.size());
    ExpectStreamFrames(sink.frames);
  }
  for (std::size_t cut = 0; cut <= kStream.size(); ++cut) {
    CollectingSink sink;
    FrameParser parser(sink);
    EXPECT_EQ(FeedInPieces(parser, kStream, {cut}), "") << "cut at " << cut;
    ExpectStreamFrames(sink.frames);
    EXPECT_TRUE(sink.errors.empty());
  }
  std::vector<std::size_t> every_byte;
  for (std::size_t i = 1; i < kStream.size(); ++i) every_byte.push_back(i);
  CollectingSink sink;
  FrameParser parser(sink);
  EXPECT_EQ(FeedInPieces(parser, kStream, every_byte), "");
  ExpectStreamFrames(sink.frames);
}

TEST(StompFrameParser, PartialFrameStaysWithTheCaller) {
  CollectingSink sink;
  FrameParser parser(sink);
  const std::string first = "MESSAGE\n\nA\0"s;
  const std::string partial = "MESSAGE\ncontent-length:10\n\n01234";
  EXPECT_EQ(parser.feed(Bytes(first + partial)), first.size());
  EXPECT_EQ(sink.frames.size(), 1u);
  EXPECT_FALSE(parser.failed());
}

TEST(StompFrameParser, RefusesMalformedAndOversizedFrames) {
  const FrameLimits small{.max_header_bytes = 64, .max_headers = 3, .max_body_bytes = 16};
  const std::string good = "MESSAGE\n\nok\0"s;
  struct Case {
    const char* what;
    std::string wire;
    FrameError error;
  };
  const Case cases[] = {
      {"no NUL after the counted body", "MESSAGE\ncontent-length:2\n\nabc\0"s,
       FrameError::kMissingNul},
      {"length with a letter", "MESSAGE\ncontent-length:2a\n\nab\0"s,
       FrameError::kBadContentLength},
      {"negative length", "MESSAGE\ncontent-length:-1\n\n\0"s, FrameError::kBadContentLength},
      {"empty length", "MESSAGE\ncontent-length:\n\n\0"s, FrameError::kBadContentLength},
      {"huge length", "MESSAGE\ncontent-length:99999999999999999999999\n\n"s,
       FrameError::kBodyTooLarge},
      {"length above the bound", "MESSAGE\ncontent-length:17\n\n"s, FrameError::kBodyTooLarge},
      {"body above the bound, no NUL yet", "MESSAGE\n\n" + std::string(17, 'x'),
       FrameError::kBodyTooLarge},
      {"header line without colon", "MESSAGE\nnocolon\n\n\0"s, FrameError::kBadHeaderLine},
      {"empty header name", "MESSAGE\n:v\n\n\0"s, FrameError::kBadHeaderLine},
      {"undefined escape", "MESSAGE\nd:a\\tb\n\n\0"s, FrameError::kBadEscape},
      {"too many headers", "MESSAGE\na:1\nb:2\nc:3\nd:4\n\n\0"s, FrameError::kTooManyHeaders},
      {"header section without end", "MESSAGE\n" + std::string(80, 'h'),
       FrameError::kHeaderTooLarge},
      {"header section too long", "MESSAGE\nh:" + std::string(70, 'v') + "\n\n\0"s,
       FrameError::kHeaderTooLarge},
  };
  for (const auto& c : cases) {
    CollectingSink sink;
    FrameParser parser(sink, small);
    std::string wire = good + c.wire + good;
    EXPECT_EQ(parser.feed(Bytes(wire)), good.size()) << c.what;
    EXPECT_EQ(sink.frames.size(), 1u) << c.what;
    ASSERT_EQ(sink.errors.size(), 1u) << c.what;
    EXPECT_EQ(sink.errors[0], c.error) << c.what;
    // Failed for good: nothing more is consumed or reported.
    EXPECT_EQ(parser.feed(Bytes(good)), 0u);
    EXPECT_EQ(sink.errors.size(), 1u);
  }
}

TEST(StompFrameParser, FramesAtTheBoundsPass) {
  const FrameLimits small{.max_header_bytes = 64, .max_headers = 3, .max_body_bytes = 16};
  CollectingSink sink;
  FrameParser parser(sink, small);
  const std::string wire = "MESSAGE\na:1\nb:2\ncontent-length:16\n\n" + std::string(16, 'b') +
                           "\0"s + "ERROR\n\n" + std::string(16, 'e') + "\0"s;
  EXPECT_EQ(parser.feed(Bytes(wire)), wire.size());
  EXPECT_EQ(sink.frames.size(), 2u);
  EXPECT_TRUE(sink.errors.empty());
}

TEST(StompFrameParser, ARefusedBodyKeepsTheSizeItDeclared) {
  const FrameLimits small{.max_header_bytes = 64, .max_headers = 3, .max_body_bytes = 16};
  struct Case {
    std::string wire;
    std::size_t declared;
  };
  const Case cases[] = {
      {"MESSAGE\ncontent-length:17\n\n"s, 17},
      {"MESSAGE\ncontent-length:99999999999999999999999\n\n"s, SIZE_MAX},  // saturated
      {"MESSAGE\n\n" + std::string(17, 'x'), 0},  // no length declared
  };
  for (const auto& c : cases) {
    CollectingSink sink;
    FrameParser parser(sink, small);
    parser.feed(Bytes(c.wire));
    EXPECT_EQ(parser.error(), FrameError::kBodyTooLarge) << c.wire;
    EXPECT_EQ(parser.refused_body_bytes(), c.declared) << c.wire;
  }
}

}  // namespace
}  // namespace tolva::stomp
