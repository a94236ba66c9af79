#ifndef TOLVA_BUS_STOMP_PARSER_H_
#define TOLVA_BUS_STOMP_PARSER_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "bus/stomp_frame.h"

namespace tolva::stomp {

// Bounds on what a peer may make the parser hold. A frame past a bound is not held but
// skipped: RabbitMQ forwards whatever headers and body any peer publishes, so such a frame
// says nothing about the stream, whose next frame starts where its content-length (or else
// its NUL) ends it. The defaults fit the broker's own frames with a wide margin: RabbitMQ's
// MESSAGE headers are a few hundred bytes, and its default largest message is 128 MiB, so
// every message the broker takes, a whole answer table included, also fits here.
struct FrameLimits {
  std::size_t max_header_bytes = 64 * 1024;        // command line and header lines together
  std::size_t max_headers = 256;                   // header lines per frame
  std::size_t max_body_bytes = 128 * 1024 * 1024;  // body bytes (and content-length)
};

// A frame skipped whole: past a bound of FrameLimits, or with a header of no name.
struct SkippedFrame {
  std::string_view command;  // valid during the sink's call only
  // kHeaderTooLarge, kTooManyHeaders, kBodyTooLarge or kNamelessHeader: the first found.
  FrameError reason;
  std::size_t headers = 0;       // header lines
  std::size_t header_bytes = 0;  // command line, header lines and the blank line after them
  std::size_t body_bytes = 0;    // body, without its NUL
};

// What a receipt id is to the connection, for the judgement of a body that may be empty
// (see FrameParser).
enum class OwedReceipt {
  kNone,    // no receipt the broker owes, nor one other subscribers know
  kSecret,  // owed, and known to the broker alone: only the broker can name it
  // Its text has reached other subscribers, who saw the id with it: a RECEIPT naming it may be
  // a peer's, so the broker's own may still come after one has been read, owed or not.
  kKnown,
};

// Receives what the parser finds. Called on the thread that calls FrameParser::feed.
class FrameSink {
 public:
  virtual ~FrameSink() = default;
  // One complete frame; the sink may move from it.
  virtual void OnFrame(Frame& frame) = 0;
  // A frame past a bound, or with a header of no name, has gone by whole; the frames after
  // it are reported as usual.
  virtual void OnFrameSkipped(const SkippedFrame& skipped) = 0;
  // The stream is malformed; no further frame will be reported.
  virtual void OnFrameError(FrameError error) = 0;
  // What `receipt_id` names (see FrameParser). None is owed by default.
  virtual OwedReceipt ReceiptOwed(std::string_view /*receipt_id*/) { return OwedReceipt::kNone; }
};

// Splits a STOMP 1.2 byte stream into frames. It keeps no bytes of its own: feed() consumes
// whole frames and the end-of-line heart-beats between them and returns how many bytes it
// consumed; the caller keeps the rest (a partial frame) and feeds it again, followed by more
// bytes. Headers are unescaped except in CONNECTED frames; the first of repeated headers
// wins. A content-length on the last header line gives the body's size, else the body runs
// to the first NUL: RabbitMQ writes its own content-length last, and forwards a peer's
// others (of a header table published over AMQP) ahead of it.
//
// For an empty body RabbitMQ writes no content-length, so a peer's may be last: a MESSAGE
// whose body starts with a NUL is either empty, its content-length a peer's, or one the
// broker sized that happens to start with a 0 byte, its other bytes a peer's. RabbitMQ ends
// every frame with NUL and LF and sends LFs alone as heart-beats. So the body is taken as
// empty where its NUL and LF are followed by what a body the broker sized cannot hold before
// it ends: a frame no peer can write, that is a MESSAGE whose message-id (among its first
// three header lines, no NUL before its end) holds the session of the connection's CONNECTED
// frame, or a RECEIPT naming a receipt the sink calls kSecret (FrameSink::ReceiptOwed). LFs,
// and RECEIPTs naming a receipt the sink calls kKnown, may come first: those a peer may have
// written name texts the broker has taken, so they are read as frames either way, and say
// nothing. Anything else before where a sized body's NUL would stand makes the body the
// broker's, read whole as any body (and a content-length that is no number where the body
// does not start with NUL and LF is no broker's at all). Where a sized body would not end at
// a NUL, it is no body the broker sized: empty, unless it is being skipped (past a bound, or
// for a header of no name, its bytes going as they come) and the frame behind is no frame of
// the broker's, which is no stream the broker writes. A body held whole is judged without
// waiting for the bytes a peer's content-length asks for, unless nothing but LFs, known
// RECEIPTs and a frame that is not the broker's came.
//
// What the caller keeps stays within the bounds: less than max_header_bytes +
// max_body_bytes + 4 bytes (the longest blank line and the NUL). A frame found past a
// bound is skipped as its bytes come, feed() consuming them at once, and reported when its
// end has gone by; while skipping, the parser keeps only the few facts that find the end
// (where the header lines stand, and the content-length of the last header line, which may
// come after many headers).
//
// A header line that starts with its ':' (a header of no name) is not STOMP, but RabbitMQ
// forwards it from any peer as it was written, and no other malformed header line: such a
// frame is skipped too, from its body on, once its header section has been read whole.
//
// The stream is malformed, and the parser failed for good, when a command line runs past
// max_header_bytes, a header line has no ':' or holds an undefined escape, a
// content-length on the last header line is not a decimal number that fits in size_t, or a
// counted body is not followed by NUL, unless the body is an empty one as above: RabbitMQ
// writes none of these. feed() then reports the error once through the sink, returns the
// bytes consumed before the bad frame (0 when it is one being skipped since an earlier
// call), and consumes nothing later. Of a frame skipped past a header bound only the
// content-lengths are looked at.
// Not thread-safe; the sink must outlive the parser.
class FrameParser {
 public:
  explicit FrameParser(FrameSink& sink, FrameLimits limits = {});

  FrameParser(const FrameParser&) = delete;
  FrameParser& operator=(const FrameParser&) = delete;

  std::size_t feed(std::span<const std::byte> data);

  bool failed() const { return error_ != FrameError::kOk; }
  FrameError error() const { return error_; }
  // A frame is being skipped: every byte fed is consumed until its end.
  bool skipping() const { return skip_.phase != SkipPhase::kNone; }

 private:
  enum class Step { kFrame, kSkip, kNeedMore, kFailed };
  enum class SkipPhase : std::uint8_t {
    kNone,
    kHead,         // in the command and header lines
    kBodyStart,    // at the body, the last header line a content-length
    kNulBody,      // past the NUL that starts a MESSAGE body: empty, or sized by the broker?
    kCountedBody,  // in a body of content-length bytes
    kNul,          // at the NUL after a counted body
    kBodyToNul,    // in a body that runs to the first NUL
  };
  // What a MESSAGE body that starts with its NUL turns out to be.
  enum class NulBody { kEmpty, kSized, kMore };
  // A frame where one may stand behind such a body, as its judgement sees it.
  struct Behind {
    enum class What {
      kBrokers,       // only the broker can write it
      kKnownReceipt,  // a RECEIPT the sink calls kKnown, `size` bytes with its NUL
      kOther,         // no frame the broker writes there
      kMore,          // no verdict yet
    } what;
    std::size_t size = 0;
    std::string_view receipt_id = {};  // kKnownReceipt
  };
  // Where a header line of a skipped frame stands.
  enum class LineState : std::uint8_t { kName, kLength, kOther };

  Step ParseOne(std::span<const char> data, std::size_t& pos);
  Step Fail(FrameError error);
  // Starts skipping the frame whose command frame_ holds: from its first byte (kHead), or
  // from its body, after `header_bytes` of a header section parsed whole.
  Step StartSkip(FrameError reason, SkipPhase phase, std::size_t header_bytes = 0,
                 std::size_t body_left = 0);
  // Consumes bytes of the frame being skipped. Returns kSkip once its end has gone by (and
  // the sink heard of it), kNeedMore when the data ran out first, kFailed when the stream
  // is malformed.
  Step Skip(std::span<const char> data, std::size_t& pos);
  // The header section of a skipped frame; kSkip once its blank line has gone by.
  Step SkipHead(std::span<const char> data, std::size_t& pos);
  Step EndSkip();
  // Of a MESSAGE body held whole whose first byte is NUL, with `after` the bytes behind that
  // NUL and `left` the bytes a body of the content-length has after it: whether it is empty
  // (see the class comment). Looks at no byte past where a sized body would end.
  NulBody JudgeHeldNulBody(std::string_view after, std::size_t left);
  // The same for a frame being skipped, its bytes consumed as they come (kNulBody); returns
  // as Skip does.
  Step JudgeSkippedNulBody(std::span<const char> data, std::size_t& pos);
  // What `ahead`, the bytes where a frame would start, begin. A frame's first lines longer
  // than max_header_bytes are no frame of the broker's.
  Behind FrameBehind(std::string_view ahead);

  FrameSink& sink_;
  const FrameLimits limits_;
  FrameError error_ = FrameError::kOk;
  Frame frame_;  // reused, so that steady traffic does not reallocate its buffers
  // The session header of the CONNECTED frame: it is in the message-id of every MESSAGE the
  // broker delivers on this connection, and no peer sees it.
  std::string session_;

  // The frame being skipped. frame_.command holds its command.
  struct Skipping {
    SkipPhase phase = SkipPhase::kNone;
    FrameError reason = FrameError::kOk;
    std::size_t lines = 0;         // lines ended so far, the command line included
    std::size_t headers = 0;       // header lines, once the header section has ended
    std::size_t header_bytes = 0;  // so far
    std::size_t body_bytes = 0;    // so far
    // The current line.
    std::size_t line_bytes = 0;  // so far, CR included
    bool cr = false;             // its last byte so far was CR
    LineState line = LineState::kOther;
    std::size_t name_matched = 0;   // bytes of "content-length:" matched (kName)
    bool length_line = false;       // the line is a content-length
    std::size_t length_digits = 0;  // digits of its value so far
    // The content-length of the last header line ended, when that was one.
    bool last_is_length = false;
    bool length_bad = false;  // its value is no decimal number within size_t
    std::size_t length = 0;
    std::size_t body_left = 0;  // kNulBody, kCountedBody
    bool lf_seen = false;       // kNulBody: an LF came right behind the NUL
  } skip_;
};

}  // namespace tolva::stomp

#endif  // TOLVA_BUS_STOMP_PARSER_H_
