#include "bus/stomp_parser.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

namespace tolva::stomp {
namespace {

// The header that gives a body's size, as it starts a line on the wire. None of its bytes
// is ever escaped, so the wire form is the header's name.
inline constexpr std::string_view kLengthHeader = "content-length:";

// A line without its end-of-line: LF, or CR LF (STOMP 1.2 "Augmented BNF").
std::string_view StripCr(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// value = value * 10 + the digit; false when that does not fit in size_t.
bool AppendDigit(std::size_t& value, char digit) {
  const auto d = static_cast<std::size_t>(digit - '0');
  if (value > (std::numeric_limits<std::size_t>::max() - d) / 10) return false;
  value = value * 10 + d;
  return true;
}

// A content-length value: decimal digits only, no sign, no blanks, fitting in size_t.
bool ParseLength(std::string_view text, std::size_t& out) {
  if (text.empty()) return false;
  std::size_t value = 0;
  for (char c : text) {
    if (!IsDigit(c) || !AppendDigit(value, c)) return false;
  }
  out = value;
  return true;
}

// RabbitMQ writes a content-length of its own only for a body that is not empty, so one on
// the last header line of an empty MESSAGE body is a peer's, forwarded from an AMQP header
// table. Such a body is its NUL and the LF the broker writes after every frame: whether
// `body_area` starts so.
enum class EmptyBody { kNo, kYes, kMore };
EmptyBody EmptyBodyAhead(std::string_view command, std::string_view body_area) {
  static constexpr std::string_view kEmpty("\0\n", 2);
  if (command != "MESSAGE") return EmptyBody::kNo;
  const std::size_t n = std::min(kEmpty.size(), body_area.size());
  if (body_area.substr(0, n) != kEmpty.substr(0, n)) return EmptyBody::kNo;
  return n == kEmpty.size() ? EmptyBody::kYes : EmptyBody::kMore;
}

}  // namespace

FrameParser::FrameParser(FrameSink& sink, FrameLimits limits) : sink_(sink), limits_(limits) {}

std::size_t FrameParser::feed(std::span<const std::byte> data) {
  if (failed()) return 0;
  std::span<const char> chars(reinterpret_cast<const char*>(data.data()), data.size());
  std::size_t pos = 0;
  std::size_t start = 0;  // where the frame in hand began in this call (0: in an earlier one)
  for (;;) {
    if (skipping()) {
      switch (Skip(chars, pos)) {
        case Step::kSkip:
          break;  // gone by whole; on to the frames after it
        case Step::kFailed:
          return start;
        case Step::kFrame:
        case Step::kNeedMore:
          return pos;  // every byte fed is the skipped frame's
      }
    }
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
    start = pos;
    switch (ParseOne(chars, pos)) {
      case Step::kFrame:
        sink_.OnFrame(frame_);
        break;
      case Step::kSkip:
        break;  // skipped from `pos` on, by the next pass
      case Step::kNeedMore:
      case Step::kFailed:
        return start;
    }
  }
}

FrameParser::Step FrameParser::Fail(FrameError error) {
  error_ = error;
  skip_ = Skipping{};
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
    if (rest.size() <= limits_.max_header_bytes + 3) return Step::kNeedMore;
    // Past it the frame is skipped, unless its command line alone is that long: no frame has
    // one, so the bytes are no frame at all.
    const std::size_t eol = rest.substr(0, limits_.max_header_bytes + 1).find('\n');
    if (eol == std::string_view::npos) return Fail(FrameError::kHeaderTooLarge);
    frame_.command.assign(StripCr(rest.substr(0, eol)));
    return StartSkip(FrameError::kHeaderTooLarge, SkipPhase::kHead);
  }

  // Command line, then header lines.
  std::string_view head = rest.substr(0, head_end);
  std::size_t eol = head.find('\n');
  frame_.command.assign(StripCr(head.substr(0, eol)));
  frame_.headers.clear();
  frame_.body.clear();
  const bool raw = frame_.command == "CONNECTED" || frame_.command == "CONNECT";
  // A header of no name is not STOMP, yet RabbitMQ forwards it as a peer wrote it: it costs its
  // frame alone. The rest of the header section is read as usual first, since a line after
  // it may still show a stream that no broker writes.
  bool nameless = false;
  while (eol != std::string_view::npos) {
    head.remove_prefix(eol + 1);
    eol = head.find('\n');
    std::string_view line = StripCr(head.substr(0, eol));
    if (frame_.headers.size() == limits_.max_headers) {
      return StartSkip(FrameError::kTooManyHeaders, SkipPhase::kHead);
    }
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return Fail(FrameError::kBadHeaderLine);
    nameless = nameless || colon == 0;
    auto& [name, value] = frame_.headers.emplace_back();
    if (raw) {
      name.assign(line.substr(0, colon));
      value.assign(line.substr(colon + 1));
    } else if (!UnescapeHeader(line.substr(0, colon), name) ||
               !UnescapeHeader(line.substr(colon + 1), value)) {
      return Fail(FrameError::kBadEscape);
    }
  }
  if (raw && frame_.command == "CONNECTED") {
    const std::string* session = frame_.Find("session");
    session_ = session != nullptr ? *session : std::string();
  }
  // The body's size is the content-length that ends the header section, where RabbitMQ
  // writes its own. One before it is a peer's: of a header table published over AMQP the
  // broker forwards every content-length but the first, ahead of its own.
  const std::string* length_text =
      !frame_.headers.empty() && frame_.headers.back().first == "content-length"
          ? &frame_.headers.back().second
          : nullptr;

  // Body: content-length bytes and a NUL, or everything up to the first NUL.
  std::string_view body_area = rest.substr(body_start);
  std::size_t body_size = 0;
  auto skip_body = [&](FrameError reason, SkipPhase phase) {
    pos += body_start;
    return StartSkip(reason, phase, body_start, body_size);
  };
  if (length_text != nullptr) {
    if (!ParseLength(*length_text, body_size)) {
      // No broker writes such a content-length: a peer's, last because the body is empty.
      switch (EmptyBodyAhead(frame_.command, body_area)) {
        case EmptyBody::kMore:
          return Step::kNeedMore;
        case EmptyBody::kYes:
          length_text = nullptr;
          break;
        case EmptyBody::kNo:
          return Fail(FrameError::kBadContentLength);
      }
    } else if (!body_area.empty() && body_area[0] == '\0' && body_size > 0 && !nameless &&
               body_size <= limits_.max_body_bytes && frame_.command == "MESSAGE") [[unlikely]] {
      // A frame being skipped is judged as it is consumed (kBodyStart).
      switch (JudgeHeldNulBody(body_area.substr(1), body_size - 1)) {
        case NulBody::kMore:
          return Step::kNeedMore;
        case NulBody::kEmpty:
          length_text = nullptr;
          break;
        case NulBody::kSized:
          break;
      }
    }
  }
  if (length_text != nullptr) {
    if (body_size > limits_.max_body_bytes) {
      return skip_body(FrameError::kBodyTooLarge, SkipPhase::kBodyStart);
    }
    if (nameless) return skip_body(FrameError::kNamelessHeader, SkipPhase::kBodyStart);
    if (body_area.size() < body_size + 1) return Step::kNeedMore;
    if (body_area[body_size] != '\0') return Fail(FrameError::kMissingNul);
  } else {
    if (nameless) return skip_body(FrameError::kNamelessHeader, SkipPhase::kBodyToNul);
    std::size_t scan = std::min(body_area.size(), limits_.max_body_bytes + 1);
    const void* nul = std::memchr(body_area.data(), '\0', scan);
    if (nul == nullptr) {
      if (body_area.size() <= limits_.max_body_bytes) return Step::kNeedMore;
      return skip_body(FrameError::kBodyTooLarge, SkipPhase::kBodyToNul);
    }
    body_size = static_cast<std::size_t>(static_cast<const char*>(nul) - body_area.data());
  }
  frame_.body.assign(body_area.substr(0, body_size));
  pos += body_start + body_size + 1;
  return Step::kFrame;
}

FrameParser::Step FrameParser::StartSkip(FrameError reason, SkipPhase phase,
                                         std::size_t header_bytes, std::size_t body_left) {
  skip_ = Skipping{};
  skip_.phase = phase;
  skip_.reason = reason;
  skip_.header_bytes = header_bytes;
  skip_.body_left = body_left;
  // A skip from the body on comes after a header section parsed whole.
  if (phase != SkipPhase::kHead) skip_.headers = frame_.headers.size();
  return Step::kSkip;
}

FrameParser::Step FrameParser::Skip(std::span<const char> data, std::size_t& pos) {
  for (;;) {
    const std::size_t available = data.size() - pos;
    switch (skip_.phase) {
      case SkipPhase::kHead:
        if (Step step = SkipHead(data, pos); step != Step::kSkip) return step;
        break;
      case SkipPhase::kBodyStart:
        // As in ParseOne: a content-length that is no number may be a peer's.
        if (skip_.length_bad) {
          switch (EmptyBodyAhead(frame_.command, std::string_view(&data[pos], available))) {
            case EmptyBody::kMore:
              return Step::kNeedMore;  // the bytes looked at stay with the caller
            case EmptyBody::kYes:
              ++pos;
              return EndSkip();
            case EmptyBody::kNo:
              return Fail(FrameError::kBadContentLength);
          }
        }
        if (frame_.command == "MESSAGE" && skip_.body_left > 0) {
          if (available == 0) return Step::kNeedMore;
          if (data[pos] == '\0') {
            ++pos;
            --skip_.body_left;
            skip_.body_bytes = 1;
            skip_.phase = SkipPhase::kNulBody;
            break;
          }
        }
        skip_.phase = SkipPhase::kCountedBody;
        break;
      case SkipPhase::kNulBody:
        if (Step step = JudgeSkippedNulBody(data, pos); step != Step::kSkip) return step;
        break;
      case SkipPhase::kCountedBody: {
        const std::size_t take = std::min(skip_.body_left, available);
        pos += take;
        skip_.body_left -= take;
        skip_.body_bytes += take;
        if (skip_.body_left > 0) return Step::kNeedMore;
        skip_.phase = SkipPhase::kNul;
        break;
      }
      case SkipPhase::kNul:
        if (available == 0) return Step::kNeedMore;
        if (data[pos] != '\0') return Fail(FrameError::kMissingNul);
        ++pos;
        return EndSkip();
      case SkipPhase::kBodyToNul: {
        const void* nul = std::memchr(data.data() + pos, '\0', available);
        if (nul == nullptr) {
          pos += available;
          skip_.body_bytes += available;
          return Step::kNeedMore;
        }
        const auto size = static_cast<std::size_t>(static_cast<const char*>(nul) - &data[pos]);
        pos += size + 1;
        skip_.body_bytes += size;
        return EndSkip();
      }
      case SkipPhase::kNone:
        return Step::kSkip;
    }
  }
}

FrameParser::Step FrameParser::SkipHead(std::span<const char> data, std::size_t& pos) {
  Skipping& s = skip_;
  while (pos < data.size()) {
    if (s.line == LineState::kOther) {
      // Nothing more of this line matters: on to its end.
      const char* from = data.data() + pos;
      const std::size_t available = data.size() - pos;
      const void* lf = std::memchr(from, '\n', available);
      const std::size_t n =
          lf != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lf) - from) : available;
      if (n > 0) s.cr = from[n - 1] == '\r';
      s.line_bytes += n;
      s.header_bytes += n;
      pos += n;
      if (lf == nullptr) return Step::kNeedMore;
    }
    const char c = data[pos++];
    ++s.header_bytes;
    if (c == '\n') {
      // An empty line (LF, or CR LF) after the command line ends the header section.
      if (s.lines > 0 && (s.line_bytes == 0 || (s.line_bytes == 1 && s.cr))) {
        // Only a content-length on the last header line gives the body's size, unless the
        // body is empty (ParseOne).
        s.headers = s.lines - 1;
        s.phase = s.last_is_length ? SkipPhase::kBodyStart : SkipPhase::kBodyToNul;
        s.body_left = s.length;
        return Step::kSkip;
      }
      if (s.lines > 0) {
        s.last_is_length = s.length_line;
        s.length_bad = s.length_line && (s.length_bad || s.length_digits == 0);
      }
      ++s.lines;
      s.line_bytes = 0;
      s.cr = false;
      s.line = LineState::kName;
      s.name_matched = 0;
      s.length_line = false;
      continue;
    }
    ++s.line_bytes;
    if (s.line == LineState::kName) {
      if (c == kLengthHeader[s.name_matched]) {
        if (++s.name_matched == kLengthHeader.size()) {
          s.line = LineState::kLength;
          s.length_line = true;
          s.length = 0;
          s.length_digits = 0;
          s.length_bad = false;
        }
      } else {
        s.line = LineState::kOther;
      }
      s.cr = c == '\r';
    } else {
      // A content-length value: digits, and a CR only as the line's last byte. A bad one
      // fails the stream only if it is the last header line.
      if (s.cr || !(IsDigit(c) || c == '\r') || (c != '\r' && !AppendDigit(s.length, c))) {
        s.length_bad = true;
        s.line = LineState::kOther;
        s.cr = c == '\r';
        continue;
      }
      if (c == '\r') {
        s.cr = true;
      } else {
        ++s.length_digits;
      }
    }
  }
  return Step::kNeedMore;
}

FrameParser::NulBody FrameParser::JudgeHeldNulBody(std::string_view after, std::size_t left) {
  if (after.empty()) return NulBody::kMore;
  // The broker ends every frame with NUL and LF.
  if (after[0] != '\n') return NulBody::kSized;
  // A body the broker sized ends with a NUL there.
  const bool end_seen = after.size() > left;
  if (end_seen && after[left] != '\0') return NulBody::kEmpty;
  for (std::size_t at = 0;;) {
    // Heart-beats, or body bytes that say nothing either way.
    while (at < after.size() && at < left && after[at] == '\n') ++at;
    if (at == left) return end_seen ? NulBody::kSized : NulBody::kMore;  // LFs up to that NUL
    if (at == after.size()) return NulBody::kMore;
    const Behind behind = FrameBehind(after.substr(at, left + 1 - at));
    switch (behind.what) {
      case Behind::What::kBrokers:
        return NulBody::kEmpty;
      case Behind::What::kKnownReceipt:
        // Read as a frame either way. One that ends at that NUL leaves the same stream
        // behind it whichever the body was.
        at += behind.size;
        if (at > left) return NulBody::kEmpty;
        break;
      case Behind::What::kOther:
      case Behind::What::kMore:
        return end_seen ? NulBody::kSized : NulBody::kMore;
    }
  }
}

FrameParser::Step FrameParser::JudgeSkippedNulBody(std::span<const char> data, std::size_t& pos) {
  Skipping& s = skip_;
  for (;;) {
    std::string_view after(data.data() + pos, data.size() - pos);
    if (after.empty()) return Step::kNeedMore;
    if (!s.lf_seen && after[0] != '\n') break;  // the broker's LF missing: sized
    // LFs are no content either way, and go as they come.
    std::size_t lfs = 0;
    while (lfs < after.size() && lfs < s.body_left && after[lfs] == '\n') ++lfs;
    pos += lfs;
    s.body_left -= lfs;
    s.body_bytes += lfs;
    s.lf_seen = s.lf_seen || lfs > 0;
    after.remove_prefix(lfs);
    if (after.empty()) return Step::kNeedMore;
    if (s.body_left == 0) {
      if (after[0] == '\0') break;  // the NUL that ends a body of LFs
      s.body_bytes = 0;             // its NUL ended the frame; the LFs were heart-beats
      return EndSkip();
    }
    // The bytes looked at stay with the caller until they are judged.
    const Behind behind = FrameBehind(after);
    switch (behind.what) {
      case Behind::What::kBrokers:
        s.body_bytes = 0;
        return EndSkip();
      case Behind::What::kKnownReceipt: {
        // Read as a frame either way, and handed on now, while the frame around it is judged.
        Frame receipt;
        receipt.command = "RECEIPT";
        receipt.headers.emplace_back("receipt-id", behind.receipt_id);
        sink_.OnFrame(receipt);
        pos += behind.size;
        s.body_bytes += behind.size;
        if (behind.size > s.body_left) {  // it ended at the NUL a sized body ends with
          s.body_bytes = 0;
          return EndSkip();
        }
        s.body_left -= behind.size;
        continue;
      }
      case Behind::What::kOther:
        // Where no sized body ends at a NUL either, this is no stream the broker writes.
        if (after.size() > s.body_left && after[s.body_left] != '\0') {
          return Fail(FrameError::kMissingNul);
        }
        break;
      case Behind::What::kMore:
        return Step::kNeedMore;
    }
    break;
  }
  s.phase = SkipPhase::kCountedBody;
  return Step::kSkip;
}

FrameParser::Behind FrameParser::FrameBehind(std::string_view ahead) {
  // RabbitMQ writes subscription, destination and message-id first, before any header of the
  // publisher's, and message-id holds the connection's session; a RECEIPT is its receipt-id
  // alone. A bound on what is looked at keeps a peer's body from holding the judgement up.
  using What = Behind::What;
  static constexpr std::string_view kMessage = "MESSAGE\n";
  static constexpr std::string_view kReceipt = "RECEIPT\n";
  static constexpr std::string_view kMessageId = "message-id:";
  static constexpr std::string_view kReceiptId = "receipt-id:";
  static constexpr std::size_t kMessageIdLine = 3;
  const bool message = ahead.starts_with(kMessage);
  if (!message && !ahead.starts_with(kReceipt)) {
    const bool prefix = ahead.size() < kMessage.size() &&
                        (kMessage.starts_with(ahead) || kReceipt.starts_with(ahead));
    return {prefix ? What::kMore : What::kOther};
  }
  std::string_view rest = ahead.substr(kMessage.size());
  for (std::size_t line = 1; line <= (message ? kMessageIdLine : 1); ++line) {
    const std::size_t lf = rest.find('\n');
    if (lf == std::string_view::npos) {
      const bool bounded =
          ahead.size() > limits_.max_header_bytes || rest.find('\0') != std::string_view::npos;
      return {bounded ? What::kOther : What::kMore};
    }
    const std::string_view text = rest.substr(0, lf);
    rest.remove_prefix(lf + 1);
    if (text.find('\0') != std::string_view::npos || text.empty()) return {What::kOther};
    if (message) {
      if (!text.starts_with(kMessageId)) continue;
      // "T_" + subscription + "@@" + session + "@@" + delivery number.
      const std::string_view value = text.substr(kMessageId.size());
      const bool ours =
          !session_.empty() && value.find("@@" + session_ + "@@") != std::string_view::npos;
      return {ours ? What::kBrokers : What::kOther};
    }
    if (!text.starts_with(kReceiptId)) return {What::kOther};
    const std::string_view id = text.substr(kReceiptId.size());
    switch (sink_.ReceiptOwed(id)) {
      case OwedReceipt::kSecret:
        return {What::kBrokers};
      case OwedReceipt::kNone:
        return {What::kOther};
      case OwedReceipt::kKnown:
        break;
    }
    // The rest of the frame as the broker writes it: the blank line and the NUL.
    static constexpr std::string_view kEnd("\n\0", 2);
    const std::size_t n = std::min(rest.size(), kEnd.size());
    if (rest.substr(0, n) != kEnd.substr(0, n)) return {What::kOther};
    if (n < kEnd.size()) return {What::kMore};
    return {What::kKnownReceipt, ahead.size() - rest.size() + kEnd.size(), id};
  }
  return {What::kOther};
}

FrameParser::Step FrameParser::EndSkip() {
  const SkippedFrame skipped{frame_.command, skip_.reason, skip_.headers, skip_.header_bytes,
                             skip_.body_bytes};
  skip_ = Skipping{};
  sink_.OnFrameSkipped(skipped);
  return Step::kSkip;
}

}  // namespace tolva::stomp
