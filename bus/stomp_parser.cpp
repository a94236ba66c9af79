#include "bus/stomp_parser.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

namespace tolva::stomp {
namespace {

// A line without its end-of-line: LF, or CR LF (STOMP 1.2 "Augmented BNF").
std::string_view StripCr(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Parses a content-length value: decimal digits only, no sign, no blanks. The value saturates
// at SIZE_MAX rather than overflow, so a refused length can still be reported.
bool ParseLength(std::string_view text, std::size_t limit, std::size_t& out, FrameError& error) {
  if (text.empty()) {
    error = FrameError::kBadContentLength;
    return false;
  }
  constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
  std::size_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') {
      error = FrameError::kBadContentLength;
      return false;
    }
    const auto digit = static_cast<std::size_t>(c - '0');
    value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
  }
  out = value;
  if (value > limit) {
    error = FrameError::kBodyTooLarge;
    return false;
  }
  return true;
}

}  // namespace

FrameParser::FrameParser(FrameSink& sink, FrameLimits limits) : sink_(sink), limits_(limits) {}

std::size_t FrameParser::feed(std::span<const std::byte> data) {
  if (failed()) return 0;
  std::span<const char> chars(reinterpret_cast<const char*>(data.data()), data.size());
  std::size_t pos = 0;
  for (;;) {
    // Heart-beats: bare end-of-lines between frames. A CR at the very end may start one.
    while (pos < chars.size()) {
      if (chars[pos] == '\n') {
        ++pos;
      } else if (chars[pos] == '\r' && pos + 1 < chars.size() && chars[pos + 1] == '\n') {
        pos += 2;
      } else {
        break;
      }
    }
    if (pos == chars.size()) return pos;
    std::size_t start = pos;
    switch (ParseOne(chars, pos)) {
      case Step::kFrame:
        sink_.OnFrame(frame_);
        break;
      case Step::kNeedMore:
      case Step::kFailed:
        return start;
    }
  }
}

FrameParser::Step FrameParser::Fail(FrameError error) {
  error_ = error;
  sink_.OnFrameError(error);
  return Step::kFailed;
}

FrameParser::Step FrameParser::ParseOne(std::span<const char> data, std::size_t& pos) {
  std::string_view rest(data.data() + pos, data.size() - pos);

  // The header section ends at the first empty line: LF LF or LF CR LF.
  std::size_t head_end = std::string_view::npos;  // index of the LF that ends the last line
  std::size_t body_start = 0;
  for (std::size_t lf = rest.find('\n'); lf != std::string_view::npos;
       lf = rest.find('\n', lf + 1)) {
    if (lf > limits_.max_header_bytes) break;
    if (lf + 1 < rest.size() && rest[lf + 1] == '\n') {
      head_end = lf;
      body_start = lf + 2;
      break;
    }
    if (lf + 2 < rest.size() && rest[lf + 1] == '\r' && rest[lf + 2] == '\n') {
      head_end = lf;
      body_start = lf + 3;
      break;
    }
  }
  if (head_end == std::string_view::npos) {
    // Without its end in sight, a header section may still grow up to the bound.
    return rest.size() > limits_.max_header_bytes + 3 ? Fail(FrameError::kHeaderTooLarge)
                                                      : Step::kNeedMore;
  }
  if (head_end > limits_.max_header_bytes) return Fail(FrameError::kHeaderTooLarge);

  // Command line, then header lines.
  std::string_view head = rest.substr(0, head_end);
  std::size_t eol = head.find('\n');
  frame_.command.assign(StripCr(head.substr(0, eol)));
  frame_.headers.clear();
  frame_.body.clear();
  const bool raw = frame_.command == "CONNECTED" || frame_.command == "CONNECT";
  while (eol != std::string_view::npos) {
    head.remove_prefix(eol + 1);
    eol = head.find('\n');
    std::string_view line = StripCr(head.substr(0, eol));
    if (frame_.headers.size() == limits_.max_headers) return Fail(FrameError::kTooManyHeaders);
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return Fail(FrameError::kBadHeaderLine);
    auto& [name, value] = frame_.headers.emplace_back();
    if (raw) {
      name.assign(line.substr(0, colon));
      value.assign(line.substr(colon + 1));
    } else if (!UnescapeHeader(line.substr(0, colon), name) ||
               !UnescapeHeader(line.substr(colon + 1), value)) {
      return Fail(FrameError::kBadEscape);
    }
  }
  const std::string* length_text = frame_.Find("content-length");

  // Body: content-length bytes and a NUL, or everything up to the first NUL.
  std::string_view body_area = rest.substr(body_start);
  std::size_t body_size = 0;
  if (length_text != nullptr) {
    FrameError error = FrameError::kOk;
    if (!ParseLength(*length_text, limits_.max_body_bytes, body_size, error)) {
      if (error == FrameError::kBodyTooLarge) refused_body_bytes_ = body_size;
      return Fail(error);
    }
    if (body_area.size() < body_size + 1) return Step::kNeedMore;
    if (body_area[body_size] != '\0') return Fail(FrameError::kMissingNul);
  } else {
    std::size_t scan = std::min(body_area.size(), limits_.max_body_bytes + 1);
    const void* nul = std::memchr(body_area.data(), '\0', scan);
    if (nul == nullptr) {
      return body_area.size() > limits_.max_body_bytes ? Fail(FrameError::kBodyTooLarge)
                                                       : Step::kNeedMore;
    }
    body_size = static_cast<std::size_t>(static_cast<const char*>(nul) - body_area.data());
  }
  frame_.body.assign(body_area.substr(0, body_size));
  pos += body_start + body_size + 1;
  return Step::kFrame;
}

}  // namespace tolva::stomp
