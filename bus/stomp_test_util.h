#ifndef TOLVA_BUS_STOMP_TEST_UTIL_H_
#define TOLVA_BUS_STOMP_TEST_UTIL_H_

// Test helpers shared by the protocol and socket tests (header-only, test code only).

#include <algorithm>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bus/stomp_parser.h"

namespace tolva::stomp::testing {

inline std::span<const std::byte> Bytes(std::string_view text) {
  return {reinterpret_cast<const std::byte*>(text.data()), text.size()};
}

// A skipped frame as a value that outlives the sink's call.
struct Skipped {
  std::string command;
  FrameError reason;
  std::size_t headers, header_bytes, body_bytes;
  bool operator==(const Skipped&) const = default;
};

// Collects everything a parser reports.
struct CollectingSink : FrameSink {
  std::vector<Frame> frames;
  std::vector<Skipped> skipped;
  std::vector<FrameError> errors;
  void OnFrame(Frame& frame) override { frames.push_back(frame); }
  void OnFrameSkipped(const SkippedFrame& s) override {
    skipped.push_back(
        {std::string(s.command), s.reason, s.headers, s.header_bytes, s.body_bytes});
  }
  void OnFrameError(FrameError error) override { errors.push_back(error); }
};

// Feeds `wire` in the pieces given by `cuts` the way a socket reader does: the unconsumed
// tail is kept and fed again with the next piece. Returns the bytes left unconsumed; with
// `most_kept`, also the most bytes kept at any time.
inline std::string FeedInPieces(FrameParser& parser, std::string_view wire,
                                const std::vector<std::size_t>& cuts,
                                std::size_t* most_kept = nullptr) {
  std::string pending;
  std::size_t from = 0;
  auto push = [&](std::size_t to) {
    pending.append(wire.substr(from, to - from));
    from = to;
    pending.erase(0, parser.feed(Bytes(pending)));
    if (most_kept != nullptr) *most_kept = std::max(*most_kept, pending.size());
  };
  for (std::size_t cut : cuts) push(cut);
  push(wire.size());
  return pending;
}

}  // namespace tolva::stomp::testing

#endif  // TOLVA_BUS_STOMP_TEST_UTIL_H_
