/*
 * Writes STOMP frames and handles their header escaping. AppendFrame first checks every header and
 * the body. Then it appends the command line, the headers (raw for CONNECT, CONNECTED and STOMP,
 * escaped otherwise), a content-length for SEND, MESSAGE and ERROR, a blank line, the body and a
 * NUL. UnescapeHeader reverses EscapeHeader, and to_string names each FrameError.
 */
#include "bus/stomp_frame.h"

#include <charconv>

namespace tolva::stomp {
namespace {

// CONNECT and CONNECTED keep STOMP 1.0's unescaped headers (1.2, "Value Encoding").
bool IsUnescapedCommand(std::string_view command) {
  // STOMP is the STOMP 1.2 synonym for CONNECT, so its headers are written raw as well.
  return command == "CONNECT" || command == "CONNECTED" || command == "STOMP";
}

// Only these get a content-length from AppendFrame, and any other command with a non-empty body is
// refused.
bool MayHaveBody(std::string_view command) {
  return command == "SEND" || command == "MESSAGE" || command == "ERROR";
}

}  // namespace

std::string_view to_string(FrameError error) {
  switch (error) {
    case FrameError::kOk:
      return "ok";
    case FrameError::kHeaderTooLarge:
      return "frame header too large";
    case FrameError::kTooManyHeaders:
      return "too many frame headers";
    case FrameError::kBodyTooLarge:
      return "frame body too large";
    case FrameError::kBadHeaderLine:
      return "malformed frame header line";
    case FrameError::kBadEscape:
      return "undefined escape in frame header";
    case FrameError::kBadContentLength:
      return "malformed content-length";
    case FrameError::kMissingNul:
      return "frame body not terminated by NUL";
    case FrameError::kNulInHeader:
      return "NUL in frame header";
    case FrameError::kLineBreakInHeader:
      return "line break in unescaped frame header";
    case FrameError::kBodyNotAllowed:
      return "frame may not carry a body";
    case FrameError::kNamelessHeader:
      return "frame header with no name";
  }
  return "unknown frame error";
}

const std::string* Frame::Find(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return &value;
  }
  return nullptr;
}

std::string EscapeHeader(std::string_view text) {
  std::string out;
  // Sized for text with nothing to escape; each escaped character adds one byte, e.g. a:b becomes
  // a\cb, four bytes.
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case ':':
        out += "\\c";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

bool UnescapeHeader(std::string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    // A trailing lone backslash has nothing after it to decode, so the text is refused.
    if (++i == text.size()) return false;
    switch (text[i]) {
      case '\\':
        out.push_back('\\');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'c':
        out.push_back(':');
        break;
      // Any other escape, such as \t, is undefined in STOMP 1.2.
      default:
        return false;
    }
  }
  return true;
}

FrameError AppendFrame(std::string_view command, std::span<const HeaderField> headers,
                       std::string_view body, std::string& out) {
  const bool raw = IsUnescapedCommand(command);
  const bool with_length = MayHaveBody(command);
  if (!body.empty() && !with_length) return FrameError::kBodyNotAllowed;
  for (const HeaderField& h : headers) {
    // All checks run before the first append, so on any error `out` keeps its earlier contents.
    for (std::string_view part : {h.name, h.value}) {
      if (part.find('\0') != std::string_view::npos) return FrameError::kNulInHeader;
      // Raw headers have no escape for CR or LF, which would end the header line early.
      if (raw && part.find_first_of("\r\n") != std::string_view::npos) {
        return FrameError::kLineBreakInHeader;
      }
    }
    // Unescaped, a colon in a CONNECT header name would move the name/value split.
    if (raw && h.name.find(':') != std::string_view::npos) return FrameError::kBadHeaderLine;
  }

  out.append(command);
  out.push_back('\n');
  for (const HeaderField& h : headers) {
    if (raw) {
      out.append(h.name);
      out.push_back(':');
      out.append(h.value);
    } else {
      out.append(EscapeHeader(h.name));
      out.push_back(':');
      out.append(EscapeHeader(h.value));
    }
    out.push_back('\n');
  }
  // An empty body still gets one, e.g. a bodiless SEND is written with content-length:0.
  if (with_length) {
    // A size_t of 64 bits or fewer has at most 20 decimal digits, so 24 bytes are enough for
    // to_chars.
    char digits[24];
    char* end = std::to_chars(digits, digits + sizeof digits, body.size()).ptr;
    out.append("content-length:");
    out.append(digits, end);
    out.push_back('\n');
  }
  out.push_back('\n');
  out.append(body);
  out.push_back('\0');
  return FrameError::kOk;
}

}  // namespace tolva::stomp
