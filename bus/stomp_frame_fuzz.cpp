// The frame parser never reads or writes out of bounds, and where a byte stream is cut
// makes no difference: fed whole or in two pieces, it yields the same frames, skipped
// frames and error. Until an error it never leaves its caller more to keep than the bounds
// allow, however large a frame it skips.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "bus/stomp_parser.h"
#include "bus/stomp_test_util.h"

namespace {

using tolva::stomp::FrameLimits;
using tolva::stomp::FrameParser;
using tolva::stomp::testing::CollectingSink;

// Receipts owed: an id that begins with "s" is known to the broker alone, one that begins
// with "k" to other subscribers too.
struct FuzzSink : CollectingSink {
  tolva::stomp::OwedReceipt ReceiptOwed(std::string_view id) override {
    using tolva::stomp::OwedReceipt;
    if (id.starts_with("s")) return OwedReceipt::kSecret;
    return id.starts_with("k") ? OwedReceipt::kKnown : OwedReceipt::kNone;
  }
};

// Small bounds, so that the fuzzer reaches them with short inputs.
constexpr FrameLimits kLimits{.max_header_bytes = 256, .max_headers = 8, .max_body_bytes = 512};
// The most a caller keeps unconsumed: both bounds, the longest blank line and the NUL.
constexpr std::size_t kMostKept = kLimits.max_header_bytes + kLimits.max_body_bytes + 3;

bool Same(const CollectingSink& a, const CollectingSink& b) {
  if (a.errors != b.errors || a.skipped != b.skipped || a.frames.size() != b.frames.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.frames.size(); ++i) {
    const auto& x = a.frames[i];
    const auto& y = b.frames[i];
    if (x.command != y.command || x.headers != y.headers || x.body != y.body) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view wire(reinterpret_cast<const char*>(data), size);

  FuzzSink whole;
  FrameParser a(whole, kLimits);
  std::size_t consumed = a.feed(tolva::stomp::testing::Bytes(wire));
  if (consumed > size) std::abort();

  FuzzSink split;
  FrameParser b(split, kLimits);
  std::size_t cut = size == 0 ? 0 : data[0] % size;
  std::size_t most_kept = 0;
  tolva::stomp::testing::FeedInPieces(b, wire, {cut}, &most_kept);
  if (!Same(whole, split)) std::abort();
  // After an error the caller keeps the bad frame; until then, never more than the bounds.
  if (!b.failed() && most_kept > kMostKept) std::abort();
  return 0;
}
