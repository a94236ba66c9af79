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
using testing::Skipped;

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

// Small bounds, so that short frames pass them.
constexpr FrameLimits kSmall{.max_header_bytes = 64, .max_headers = 3, .max_body_bytes = 16};
// What a caller keeps unconsumed under kSmall: below both bounds, the longest blank line
// (LF CR LF) and the NUL.
constexpr std::size_t kSmallMostKept = 64 + 16 + 3;

TEST(StompFrameParser, RefusesMalformedFrames) {
  const std::string good = "MESSAGE\n\nok\0"s;
  const std::string many = "MESSAGE\na:1\nb:2\nc:3\nd:4\n";  // past kSmall's header count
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
      {"length past 64 bits", "MESSAGE\ncontent-length:99999999999999999999999\n\n"s,
       FrameError::kBadContentLength},
      {"header line without colon", "MESSAGE\nnocolon\n\n\0"s, FrameError::kBadHeaderLine},
      {"empty header name", "MESSAGE\n:v\n\n\0"s, FrameError::kBadHeaderLine},
      {"undefined escape", "MESSAGE\nd:a\\tb\n\n\0"s, FrameError::kBadEscape},
      {"command line past the header bound", std::string(80, 'C'), FrameError::kHeaderTooLarge},
      // A frame being skipped still has to end where it says.
      {"skipped, length with a letter", many + "content-length:1x\n\nx\0"s,
       FrameError::kBadContentLength},
      {"skipped, CR inside the length", many + "content-length:1\r2\n\nx\0"s,
       FrameError::kBadContentLength},
      {"skipped, empty length", many + "content-length:\r\n\r\n\0"s,
       FrameError::kBadContentLength},
      {"skipped, length past 64 bits", many + "content-length:99999999999999999999999\n\n"s,
       FrameError::kBadContentLength},
      {"skipped, no NUL after the counted body",
       "MESSAGE\ncontent-length:20\n\n" + std::string(21, 'x') + "\0"s, FrameError::kMissingNul},
  };
  for (const auto& c : cases) {
    CollectingSink sink;
    FrameParser parser(sink, kSmall);
    std::string wire = good + c.wire + good;
    EXPECT_EQ(parser.feed(Bytes(wire)), good.size()) << c.what;
    EXPECT_EQ(sink.frames.size(), 1u) << c.what;
    EXPECT_TRUE(sink.skipped.empty()) << c.what;
    ASSERT_EQ(sink.errors.size(), 1u) << c.what;
    EXPECT_EQ(sink.errors[0], c.error) << c.what;
    // Failed for good: nothing more is consumed or reported.
    EXPECT_EQ(parser.feed(Bytes(good)), 0u);
    EXPECT_EQ(sink.errors.size(), 1u);
  }
}

TEST(StompFrameParser, FramesAtTheBoundsPass) {
  CollectingSink sink;
  FrameParser parser(sink, kSmall);
  const std::string wire = "MESSAGE\na:1\nb:2\ncontent-length:16\n\n" + std::string(16, 'b') +
                           "\0"s + "ERROR\n\n" + std::string(16, 'e') + "\0"s;
  EXPECT_EQ(parser.feed(Bytes(wire)), wire.size());
  EXPECT_EQ(sink.frames.size(), 2u);
  EXPECT_TRUE(sink.errors.empty());
}

// A frame past a bound goes by whole, to the end its content-length (else its NUL) gives,
// wherever the stream is cut; the frames around it are reported as usual.
TEST(StompFrameParser, SkipsAFramePastABoundWhateverTheSplit) {
  const std::string first = "MESSAGE\ndestination:/topic/a\n\nfirst\0"s;
  const std::string last = "\nMESSAGE\ncontent-length:4\n\nlast\0"s;
  const std::string v70(70, 'v');
  struct Case {
    const char* what;
    std::string head;  // command line, header lines and the blank line
    std::string body;  // the NUL follows
    FrameError reason;
    std::size_t headers;
  };
  const Case cases[] = {
      {"too many headers, content-length last", "MESSAGE\na:1\nb:2\nc:3\nd:4\ncontent-length:5\n\n",
       "x\0\n\0y"s, FrameError::kTooManyHeaders, 5},
      {"one header past the byte bound, content-length after it",
       "MESSAGE\nx-large:" + v70 + "\ncontent-length:3\n\n", "a\0c"s, FrameError::kHeaderTooLarge,
       2},
      {"lines ended by CR LF", "MESSAGE\r\nx:" + v70 + "\r\ncontent-length:2\r\n\r\n", "\0\0"s,
       FrameError::kHeaderTooLarge, 2},
      {"no content-length: the body runs to the NUL",
       "MESSAGE\nx-content-length:3\nx:" + v70 + "\n\n", "body", FrameError::kHeaderTooLarge, 2},
      {"the first content-length wins",
       "MESSAGE\na:1\nb:2\nc:3\ncontent-length:3\ncontent-length:1\n\n", "abc",
       FrameError::kTooManyHeaders, 5},
      {"counted body past the bound", "MESSAGE\ncontent-length:20\n\n", "012345678\0\n\n12345678"s,
       FrameError::kBodyTooLarge, 1},
      {"body past the bound, to its NUL", "MESSAGE\n\n", std::string(20, 'x'),
       FrameError::kBodyTooLarge, 0},
      {"any command", "ERROR\nmessage:" + v70 + "\n\n", "", FrameError::kHeaderTooLarge, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string wire = first + c.head + c.body + "\0"s + last;
    const Skipped expected{c.head.substr(0, c.head.find_first_of("\r\n")), c.reason, c.headers,
                           c.head.size(), c.body.size()};
    std::vector<std::vector<std::size_t>> splits = {{}};
    for (std::size_t cut = 1; cut < wire.size(); ++cut) splits.push_back({cut});
    splits.emplace_back();
    for (std::size_t i = 1; i < wire.size(); ++i) splits.back().push_back(i);
    for (const auto& cuts : splits) {
      CollectingSink sink;
      FrameParser parser(sink, kSmall);
      EXPECT_EQ(FeedInPieces(parser, wire, cuts), "") << "cuts: " << cuts.size();
      ASSERT_EQ(sink.frames.size(), 2u) << "cuts: " << cuts.size();
      EXPECT_EQ(sink.frames[0].body, "first");
      EXPECT_EQ(sink.frames[1].body, "last");
      EXPECT_EQ(sink.skipped, std::vector<Skipped>{expected}) << "cuts: " << cuts.size();
      EXPECT_TRUE(sink.errors.empty());
      EXPECT_FALSE(parser.skipping());
    }
  }
}

// The caller holds no more of a skipped frame than of any other: its bytes are consumed as
// they come, however large the frame.
TEST(StompFrameParser, ASkippedFrameIsConsumedAsItArrives) {
  const std::string huge(10000, 'v');
  const std::string frames[] = {
      "MESSAGE\nx:" + huge + "\ncontent-length:10000\n\n" + huge + "\0"s,
      "MESSAGE\n\n" + huge + "\0"s,
  };
  for (const std::string& frame : frames) {
    const std::string wire = frame + "MESSAGE\n\nafter\0"s;
    std::vector<std::size_t> cuts;
    for (std::size_t at = 100; at < wire.size(); at += 100) cuts.push_back(at);
    CollectingSink sink;
    FrameParser parser(sink, kSmall);
    std::size_t most_kept = 0;
    EXPECT_EQ(FeedInPieces(parser, wire, cuts, &most_kept), "");
    EXPECT_LE(most_kept, kSmallMostKept);
    EXPECT_EQ(sink.skipped.size(), 1u);
    ASSERT_EQ(sink.frames.size(), 1u);
    EXPECT_EQ(sink.frames[0].body, "after");
  }
  // Fed before its end, a frame already known to be skipped is consumed whole.
  CollectingSink sink;
  FrameParser parser(sink, kSmall);
  const std::string part = "MESSAGE\ncontent-length:100\n\n" + std::string(50, 'b');
  EXPECT_EQ(parser.feed(Bytes(part)), part.size());
  EXPECT_TRUE(parser.skipping());
  EXPECT_TRUE(sink.skipped.empty());
}

}  // namespace
}  // namespace tolva::stomp
