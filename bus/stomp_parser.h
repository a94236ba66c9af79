#ifndef TOLVA_BUS_STOMP_PARSER_H_
#define TOLVA_BUS_STOMP_PARSER_H_

#include <cstddef>
#include <span>

#include "bus/stomp_frame.h"

namespace tolva::stomp {

// Bounds on what a peer may make the parser hold. A frame past any bound is refused with
// an error, since its sender is broken or hostile and STOMP offers no way to skip a frame.
// The defaults fit the broker's frames with a wide margin: RabbitMQ's MESSAGE headers are a
// few hundred bytes, and its default largest message is 128 MiB, so every message the broker
// takes, a whole answer table included, also fits here.
struct FrameLimits {
  std::size_t max_header_bytes = 64 * 1024;        // command line and header lines together
  std::size_t max_headers = 256;                   // header lines per frame
  std::size_t max_body_bytes = 128 * 1024 * 1024;  // body bytes (and content-length)
};

// Receives what the parser finds. Called on the thread that calls FrameParser::feed.
class FrameSink {
 public:
  virtual ~FrameSink() = default;
  // One complete frame; the sink may move from it.
  virtual void OnFrame(Frame& frame) = 0;
  // The stream is malformed; no further frame will be reported.
  virtual void OnFrameError(FrameError error) = 0;
};

// Splits a STOMP 1.2 byte stream into frames. It keeps no bytes of its own: feed() consumes
// whole frames and the end-of-line heart-beats between them and returns how many bytes it
// consumed; the caller keeps the rest (a partial frame) and feeds it again, followed by more
// bytes. Headers are unescaped except in CONNECTED frames; the first of repeated headers
// wins; a content-length header gives the body's size, else the body runs to the first NUL.
//
// After the first error the parser is failed for good: feed() reports the error once through
// the sink, returns the bytes consumed before the bad frame, and consumes nothing later.
// Not thread-safe; the sink must outlive the parser.
class FrameParser {
 public:
  explicit FrameParser(FrameSink& sink, FrameLimits limits = {});

  FrameParser(const FrameParser&) = delete;
  FrameParser& operator=(const FrameParser&) = delete;

  std::size_t feed(std::span<const std::byte> data);

  bool failed() const { return error_ != FrameError::kOk; }
  FrameError error() const { return error_; }

  // After kBodyTooLarge: the body size the refused frame declared in its content-length
  // (saturated at SIZE_MAX), or 0 when it had none and simply ran past the bound.
  std::size_t refused_body_bytes() const { return refused_body_bytes_; }

 private:
  enum class Step { kFrame, kNeedMore, kFailed };
  Step ParseOne(std::span<const char> data, std::size_t& pos);
  Step Fail(FrameError error);

  FrameSink& sink_;
  const FrameLimits limits_;
  FrameError error_ = FrameError::kOk;
  std::size_t refused_body_bytes_ = 0;
  Frame frame_;  // reused, so that steady traffic does not reallocate its buffers
};

}  // namespace tolva::stomp

#endif  // TOLVA_BUS_STOMP_PARSER_H_
