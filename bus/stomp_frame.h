#ifndef TOLVA_BUS_STOMP_FRAME_H_
#define TOLVA_BUS_STOMP_FRAME_H_

// STOMP 1.2 frames as values, their header escaping and their serialisation. Bytes in,
// bytes out: nothing here touches a socket, a thread or a clock.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolva::stomp {

// Every way a frame can fail to be read or written. Values are stable (they appear in logs).
enum class FrameError : std::uint16_t {
  kOk = 0,
  // The first three and kNamelessHeader skip a frame (FrameSink::OnFrameSkipped), except
  // that a command line alone above FrameLimits::max_header_bytes is an error.
  kHeaderTooLarge = 1,     // command and headers above FrameLimits::max_header_bytes
  kTooManyHeaders = 2,     // more than FrameLimits::max_headers header lines
  kBodyTooLarge = 3,       // body (or content-length) above FrameLimits::max_body_bytes
  kBadHeaderLine = 4,      // a header line without ':'; writing: ':' in a CONNECT name
  kBadEscape = 5,          // '\' followed by anything but r, n, c or '\' (fatal in 1.2)
  kBadContentLength = 6,   // content-length that is not a plain decimal number within size_t
  kMissingNul = 7,         // the content-length bytes are not followed by NUL
  kNulInHeader = 8,        // writing: a header holds NUL, which no escape can carry
  kLineBreakInHeader = 9,  // writing: CR or LF in a CONNECT header, which is never escaped
  kBodyNotAllowed = 10,    // writing: a body on a frame other than SEND, MESSAGE or ERROR
  kNamelessHeader = 11,    // a header line that starts with its ':'
};

// A short English name of the error, e.g. "frame body too large".
std::string_view to_string(FrameError error);

// One frame with its headers decoded (unescaped), in the order they arrived.
struct Frame {
  std::string command;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // Returns the value of the first header called `name` (a repeated header's first value
  // wins in STOMP 1.2), or nullptr. The pointer lives as long as the frame is unchanged.
  const std::string* Find(std::string_view name) const;
};

// One header to write; the views must outlive the AppendFrame call.
struct HeaderField {
  std::string_view name;
  std::string_view value;
};

// Escapes a header name or value of a frame other than CONNECT/CONNECTED: '\' -> "\\",
// CR -> "\r", LF -> "\n", ':' -> "\c". NUL passes unchanged (AppendFrame refuses it).
std::string EscapeHeader(std::string_view text);

// Reverses EscapeHeader into `out`. Returns false (and leaves `out` unspecified) when the
// text holds an undefined escape or ends with a lone '\'.
[[nodiscard]] bool UnescapeHeader(std::string_view text, std::string& out);

// Appends the wire form of one frame to `out`: command, headers, a blank line, the body and
// NUL. Frames that may carry a body (SEND, MESSAGE, ERROR) get a trailing content-length
// header, so a body may hold any byte. Headers are escaped except in CONNECT and CONNECTED
// frames, which STOMP 1.2 leaves unescaped. On any error nothing is appended.
[[nodiscard]] FrameError AppendFrame(std::string_view command, std::span<const HeaderField> headers,
                                     std::string_view body, std::string& out);

}  // namespace tolva::stomp

#endif  // TOLVA_BUS_STOMP_FRAME_H_
