#include "bus/stomp_parser.h"

#include <gtest/gtest.h>

#include <algorithm>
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
    "MESSAGE\ndestination:/topic/t\ncontent-length:1\ncontent-length:9\n\nnine\nnine\0"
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
  EXPECT_EQ(frames[2].body, "nine\nnine");  // the one on the last header line counts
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
      // Skipped, and not empty (no frame of the broker's behind it) nor sized (no NUL where
      // it would end).
      {"skipped, a body that starts with its NUL and LF, then neither",
       many + "content-length:4\n\n\0\nJUNK\0"s, FrameError::kMissingNul},
      {"length with a letter", "MESSAGE\ncontent-length:2a\n\nab\0"s,
       FrameError::kBadContentLength},
      {"negative length", "MESSAGE\ncontent-length:-1\n\n\0"s, FrameError::kBadContentLength},
      {"empty length", "MESSAGE\ncontent-length:\n\n\0"s, FrameError::kBadContentLength},
      {"length past 64 bits", "MESSAGE\ncontent-length:99999999999999999999999\n\n"s,
       FrameError::kBadContentLength},
      {"header line without colon", "MESSAGE\nnocolon\n\n\0"s, FrameError::kBadHeaderLine},
      {"undefined escape", "MESSAGE\nd:a\\tb\n\n\0"s, FrameError::kBadEscape},
      // A header of no name does not make the rest of its frame any less binding.
      {"no name, then a line without colon", "MESSAGE\n:v\nnocolon\n\n\0"s,
       FrameError::kBadHeaderLine},
      {"no name, then an undefined escape", "MESSAGE\n:v\nd:\\t\n\n\0"s, FrameError::kBadEscape},
      {"no name, undefined escape in its value", "MESSAGE\n:\\t\n\n\0"s, FrameError::kBadEscape},
      {"no name, length with a letter", "MESSAGE\n:v\ncontent-length:2a\n\nab\0"s,
       FrameError::kBadContentLength},
      {"no name, no NUL after the counted body", "MESSAGE\n:v\ncontent-length:2\n\nabc\0"s,
       FrameError::kMissingNul},
      {"command line past the header bound", std::string(80, 'C'), FrameError::kHeaderTooLarge},
      // A frame being skipped still has to end where it says.
      {"skipped, length with a letter", many + "content-length:1x\n\nx\0"s,
       FrameError::kBadContentLength},
      {"skipped, CR inside the length", many + "content-length:1\r2\n\nx\0"s,
       FrameError::kBadContentLength},
      {"skipped, empty length", many + "content-length:\r\n\r\n\0"s, FrameError::kBadContentLength},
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

// Every way to cut `wire`: not at all, in two at each offset, and at every byte.
std::vector<std::vector<std::size_t>> EverySplit(std::string_view wire) {
  std::vector<std::vector<std::size_t>> splits = {{}};
  for (std::size_t cut = 1; cut < wire.size(); ++cut) splits.push_back({cut});
  splits.emplace_back();
  for (std::size_t i = 1; i < wire.size(); ++i) splits.back().push_back(i);
  return splits;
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
      {"the content-length on the last header line counts",
       "MESSAGE\na:1\nb:2\nc:3\ncontent-length:1\ncontent-length:3\n\n", "abc",
       FrameError::kTooManyHeaders, 5},
      {"a content-length before the last header line is a peer's",
       "MESSAGE\na:1\nb:2\nc:3\ncontent-length:x9\nd:4\n\n", "abc", FrameError::kTooManyHeaders,
       5},
      {"counted body past the bound", "MESSAGE\ncontent-length:20\n\n", "012345678\0\n\n12345678"s,
       FrameError::kBodyTooLarge, 1},
      {"body past the bound, to its NUL", "MESSAGE\n\n", std::string(20, 'x'),
       FrameError::kBodyTooLarge, 0},
      {"any command", "ERROR\nmessage:" + v70 + "\n\n", "", FrameError::kHeaderTooLarge, 1},
      // A bound passed is what is reported of a frame that also has a header of no name.
      {"a header of no name among too many", "MESSAGE\n:v\na:1\nb:2\nc:3\ncontent-length:1\n\n",
       "x", FrameError::kTooManyHeaders, 5},
      {"a header of no name, counted body past the bound", "MESSAGE\n:v\ncontent-length:17\n\n",
       std::string(17, 'x'), FrameError::kBodyTooLarge, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string wire = first + c.head + c.body + "\0"s + last;
    const Skipped expected{c.head.substr(0, c.head.find_first_of("\r\n")), c.reason, c.headers,
                           c.head.size(), c.body.size()};
    for (const auto& cuts : EverySplit(wire)) {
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

// What RabbitMQ forwards of a peer's malformed header lines, as it writes the MESSAGE: it
// escapes ':', '\\', CR and LF in every name and value it writes (a peer's second colon
// comes as "\\c"), keeps the first of repeated headers, and passes other bytes, NUL
// included, as they are. Only a header of no name is then no STOMP: its frame is skipped,
// whatever its content-length says of the body; the others are read.
TEST(StompFrameParser, ReadsOrSkipsWhatRabbitMQForwardsWhateverTheSplit) {
  const std::string before =
      "MESSAGE\nsubscription:1\ndestination:/topic/t\nmessage-id:T_1@@session-x@@1\n"
      "redelivered:false\nreceipt:r1\n";
  const std::string first = "MESSAGE\ndestination:/topic/t\ncontent-length:5\n\nfirst\0"s;
  const std::string last = "\nMESSAGE\ndestination:/topic/t\n\nlast\0"s;
  struct Case {
    const char* what;
    std::string lines;      // the peer's header lines as RabbitMQ forwards them
    std::string body = {};  // "PING:x" unless given (the NUL follows)
    std::string name = {};  // read: one of the peer's headers, unescaped; "": skipped
    std::string value = {};
    bool counted = true;  // RabbitMQ always writes content-length; a parser may meet none
  };
  const Case cases[] = {
      {.what = "no name", .lines = ":v\n"},
      {.what = "no name, no value", .lines = ":\n"},
      {.what = "no name, escapes in the value", .lines = ":\\c\\n\n"},
      {.what = "no name among headers published over AMQP",
       .lines = ":v\na\\cb\\nc\\re:x\\cy\\nz\nn:5\n"},
      {.what = "no name, a counted body that holds NULs", .lines = ":v\n", .body = "\0PING\0"s},
      {.what = "no name, no content-length: the body runs to its NUL",
       .lines = ":v\n",
       .counted = false},
      {.what = "an empty value", .lines = "k:\n", .name = "k", .value = ""},
      {.what = "escapes in a name",
       .lines = "a\\cb\\n\\r\\\\:v\n",
       .name = "a:b\n\r\\",
       .value = "v"},
      {.what = "a second colon, escaped", .lines = "k:a\\cb\n", .name = "k", .value = "a:b"},
      {.what = "NUL in a name and a value",
       .lines = "a\0b:c\0d\n"s,
       .name = "a\0b"s,
       .value = "c\0d"s},
      {.what = "blanks and a tab for names", .lines = " k :v\n\t:t\n", .name = "\t", .value = "t"},
      {.what = "bytes outside ASCII",
       .lines = "k\xff:\xfe\x80\n",
       .name = "k\xff",
       .value = "\xfe\x80"},
      {.what = "a content-length of another spelling",
       .lines = "Content-Length:abc\ncontent\\clength:x\n",
       .name = "content:length",
       .value = "x"},
      {.what = "the broker's header repeated",
       .lines = "subscription:9\n",
       .name = "subscription",
       .value = "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string body = c.body.empty() ? "PING:x" : c.body;
    const std::string head =
        before + c.lines +
        (c.counted
             ? "content-type:text/plain\ncontent-length:" + std::to_string(body.size()) + "\n\n"
             : "content-type:text/plain\n\n");
    const std::string wire = first + head + body + "\0"s + last;
    const bool skipped = c.name.empty();
    const std::size_t headers = std::count(head.begin(), head.end(), '\n') - 2;
    const std::vector<Skipped> expected_skipped = {
        {"MESSAGE", FrameError::kNamelessHeader, headers, head.size(), body.size()}};
    for (const auto& cuts : EverySplit(wire)) {
      CollectingSink sink;
      FrameParser parser(sink);
      EXPECT_EQ(FeedInPieces(parser, wire, cuts), "") << "cuts: " << cuts.size();
      EXPECT_TRUE(sink.errors.empty());
      ASSERT_EQ(sink.frames.size(), skipped ? 2u : 3u) << "cuts: " << cuts.size();
      EXPECT_EQ(sink.frames.front().body, "first");
      EXPECT_EQ(sink.frames.back().body, "last");
      if (skipped) {
        EXPECT_EQ(sink.skipped, expected_skipped) << "cuts: " << cuts.size();
      } else {
        EXPECT_TRUE(sink.skipped.empty());
        const Frame& read = sink.frames[1];
        EXPECT_EQ(read.body, body);
        EXPECT_EQ(read.headers.size(), headers);
        ASSERT_NE(read.Find(c.name), nullptr);
        EXPECT_EQ(*read.Find(c.name), c.value);
      }
    }
  }
}

// A peer that publishes over AMQP sets any header table, content-length included, and
// RabbitMQ drops only the first content-length of it: a second one comes ahead of the one
// the broker writes last, the body's true size. That text may be lost, but no more: the
// frames after it are read as they are, and the stream goes on.
TEST(StompFrameParser, AContentLengthAheadOfTheBrokersCostsItsFrameAloneWhateverTheSplit) {
  const std::string first = "MESSAGE\ndestination:/topic/t\ncontent-length:5\n\nfirst\0"s;
  const std::string last = "\nMESSAGE\ndestination:/topic/t\ncontent-length:4\n\nlast\0"s;
  const std::string body = "PING:x";
  const std::string peers[] = {
      "x",                                              // no number
      "3",                                              // short of the body
      std::to_string(body.size() + 20),                 // into the next frame
      std::to_string(body.size() + last.size()),        // to the next frame's NUL
  };
  for (const std::string& peer : peers) {
    SCOPED_TRACE("the peer's content-length: " + peer);
    const std::string wire =
        first + "MESSAGE\nsubscription:1\ndestination:/topic/t\nmessage-id:T_1@@s@@1\n"
                "redelivered:false\ncontent-length:" + peer + "\ncontent-type:text/plain\n"
                "content-length:" + std::to_string(body.size()) + "\n\n" + body + "\0"s + last;
    for (const auto& cuts : EverySplit(wire)) {
      CollectingSink sink;
      FrameParser parser(sink);
      FeedInPieces(parser, wire, cuts);
      std::vector<std::string> bodies;
      for (const Frame& frame : sink.frames) bodies.push_back(frame.body);
      const bool kept = sink.errors.empty() && bodies.size() >= 2 && bodies.front() == "first" &&
                        bodies.back() == "last";
      if (!kept) {
        ADD_FAILURE() << "cuts: " << cuts.size() << "; " << sink.errors.size()
                      << " errors; bodies: " << ::testing::PrintToString(bodies);
        break;  // one split tells it
      }
    }
  }
}

// Knows the receipts its connection is owed, and which of them other subscribers know.
struct OwedReceiptsSink : CollectingSink {
  std::vector<std::string> owed;
  std::vector<std::string> known;
  OwedReceipt ReceiptOwed(std::string_view id) override {
    if (std::find(known.begin(), known.end(), id) != known.end()) return OwedReceipt::kKnown;
    if (std::find(owed.begin(), owed.end(), id) != owed.end()) return OwedReceipt::kSecret;
    return OwedReceipt::kNone;
  }
};

// RabbitMQ writes a content-length of its own only for a body that is not empty. An AMQP
// text with an empty body and a header table holding content-length twice reaches a
// subscriber with the peer's second one on the last header line, whatever it says (these
// bytes are what RabbitMQ 3.10.8 wrote). The frames behind it are read as they come, never
// swallowed, however far the peer's content-length reaches: the body is empty where what
// follows its NUL and LF is not what a body the broker sized ends with, or is a frame no peer
// can write (a MESSAGE that names this connection's session, a RECEIPT this connection is
// owed). A body the broker sized is read whole, whatever its first bytes, so no peer's body
// can pass for frames. The same holds for a frame skipped past a bound or for a header of no
// name: it costs that text alone.
TEST(StompFrameParser, AnEmptyBodyWithAPeersContentLengthLastCostsItsFrameAloneWhateverTheSplit) {
  const std::string first =
      "CONNECTED\nserver:RabbitMQ/3.10.8\nsession:session-a\nheart-beat:1000,0\nversion:1.2\n\n"
      "\0\nMESSAGE\ndestination:/topic/t\ncontent-length:5\n\nfirst\0\n"s;
  const std::string last =
      "MESSAGE\nsubscription:1\ndestination:/topic/x\nmessage-id:T_1@@session-a@@2\n"
      "redelivered:false\ncontent-length:9\n\nPING:last\0\n"s;
  const std::string receipt = "RECEIPT\nreceipt-id:7-5eed\n\n\0\n"s;
  const std::string head =
      "MESSAGE\nsubscription:1\ndestination:/topic/x\nmessage-id:T_1@@session-a@@1\n"
      "redelivered:false\ncontent-length:";
  const auto sized = [&](const std::string& body) {
    return head + std::to_string(body.size()) + "\n\n" + body + "\0\n"s;
  };
  const std::string no_id = "\0\nMESSAGE\ndestination:/topic/x\n\nPING:forged"s;
  const std::string other_session =
      "\0\nMESSAGE\nsubscription:1\ndestination:/topic/x\nmessage-id:T_1@@session-b@@2\n\n"
      "PING:forged"s;
  const std::string not_owed = "\0\nRECEIPT\nreceipt-id:9-5eed\n\n"s;
  // A receipt still owed whose text other subscribers have had: a RECEIPT for it may be a
  // peer's, and says nothing, but names a text the broker has taken.
  const std::string known = "RECEIPT\nreceipt-id:8-5eed\n\n\0\n"s;
  const std::string known_then_forged =
      "\0\n"s + known + "MESSAGE\ndestination:/topic/x\n\nPING:forged";
  struct Case {
    std::string what;
    std::string frames;               // the frame judged, and what follows it before `last`
    std::vector<std::string> bodies;  // of every frame read after CONNECTED
    // The same when the frame is skipped, if not `bodies` without the frame judged: a
    // RECEIPT others know is read as it comes (it names a text the broker has taken).
    std::vector<std::string> skipped_bodies = {};
  };
  const std::vector<Case> cases = {
      {"no NUL where the length ends", head + "7\n\n\0\n"s, {"first", "", "PING:last"}},
      {"then a heart-beat", head + "3\n\n\0\n\n"s, {"first", "", "PING:last"}},
      {"no number", head + "x\n\n\0\n"s, {"first", "", "PING:last"}},
      {"a sign", head + "-1\n\n\0\n"s, {"first", "", "PING:last"}},
      {"one byte", head + "1\n\n\0\n"s, {"first", "", "PING:last"}},
      {"past every byte that came", head + "100000000\n\n\0\n"s, {"first", "", "PING:last"}},
      {"to the NUL of the next text",
       head + std::to_string(2 + last.size() - 2) + "\n\n\0\n"s,
       {"first", "", "PING:last"}},
      {"heart-beats, then a receipt owed",
       head + "2000\n\n\0\n\n\n"s + receipt,
       {"first", "", "", "PING:last"}},
      {"the broker's own, a body that starts with NUL",
       sized("\0\n\0x"s),
       {"first", "\0\n\0x"s, "PING:last"}},
      {"the broker's own, LFs to its end", sized("\0\n\n\n"s), {"first", "\0\n\n\n"s, "PING:last"}},
      {"the broker's own, a frame in it with no message-id",
       sized(no_id),
       {"first", no_id, "PING:last"}},
      {"the broker's own, a frame in it of another connection's session",
       sized(other_session),
       {"first", other_session, "PING:last"}},
      {"the broker's own, a receipt in it that is not owed",
       sized(not_owed),
       {"first", not_owed, "PING:last"}},
      {"a receipt others know, then the next text",
       head + "2000\n\n\0\n"s + known,
       {"first", "", "", "PING:last"}},
      {"a receipt others know that ends where the length does",
       head + std::to_string(1 + known.size() - 1) + "\n\n\0\n"s + known,
       {"first", "", "", "PING:last"}},
      {"the broker's own, a receipt others know in it, then a frame",
       sized(known_then_forged),
       {"first", known_then_forged, "PING:last"},
       {"first", "", "PING:last"}},
  };
  constexpr FrameLimits kFiveHeaders{.max_headers = 5};
  enum Variant { kHeld, kPastTheBound, kNameless };
  for (const Case& c : cases) {
    for (const Variant variant : {kHeld, kPastTheBound, kNameless}) {
      SCOPED_TRACE(c.what + (variant == kPastTheBound ? ", past the header bound"
                             : variant == kNameless   ? ", with a header of no name"
                                                      : ""));
      // One header more puts the frame past the bound, one of no name is no STOMP: either way
      // it is skipped whole, and no more.
      const std::string extra = variant == kPastTheBound ? "a:1\n"
                                : variant == kNameless   ? ":v\n"
                                                         : "";
      const std::string frames = "MESSAGE\n" + extra + c.frames.substr(8);
      std::vector<std::string> expected = c.bodies;
      if (variant != kHeld) expected.erase(expected.begin() + 1);
      if (variant != kHeld && !c.skipped_bodies.empty()) expected = c.skipped_bodies;
      const std::string wire = first + frames + last;
      for (const auto& cuts : EverySplit(wire)) {
        OwedReceiptsSink sink;
        sink.owed = {"7-5eed", "8-5eed"};
        sink.known = {"8-5eed"};
        FrameParser parser(sink, kFiveHeaders);
        const std::string left = FeedInPieces(parser, wire, cuts);
        std::vector<std::string> bodies;
        for (std::size_t i = 1; i < sink.frames.size(); ++i) bodies.push_back(sink.frames[i].body);
        if (!sink.errors.empty() || sink.skipped.size() != (variant != kHeld ? 1u : 0u) ||
            !left.empty() || bodies != expected) {
          ADD_FAILURE() << "cuts: " << cuts.size() << "; " << sink.errors.size()
                        << " errors; " << sink.skipped.size() << " skipped; left " << left.size()
                        << "; bodies: " << ::testing::PrintToString(bodies);
          break;  // one split tells it
        }
      }
    }
  }
  // Nothing past the frame judged has come: the body may still be the broker's, and the
  // frame waits, its bytes with the caller. LFs do not settle it; the broker's next text does.
  const std::string wire = first + head + "100000000\n\n\0\n\n\n"s;
  OwedReceiptsSink sink;
  FrameParser parser(sink);
  std::string left = wire.substr(parser.feed(Bytes(wire)));
  EXPECT_EQ(sink.frames.size(), 2u);
  EXPECT_FALSE(left.empty());
  left += last;
  EXPECT_EQ(parser.feed(Bytes(left)), left.size());
  ASSERT_EQ(sink.frames.size(), 4u);
  EXPECT_EQ(sink.frames[2].body, "");
  EXPECT_EQ(sink.frames[3].body, "PING:last");
  EXPECT_TRUE(sink.errors.empty());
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
