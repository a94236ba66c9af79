#ifndef TOLVA_SERVICE_PERIPHERY_REMOTE_CALL_CODEC_H_
#define TOLVA_SERVICE_PERIPHERY_REMOTE_CALL_CODEC_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolva {

// The remote-function protocol spoken between this server and the remote data server.
//
// A call is one HTTP POST to the module path ("/CDS"); its answer is the response body. Both
// bodies are a zlib stream (RFC 1950, deflate at level 9) of the plain texts below; the POST
// carries "Content-Type: application/x-tolva-remote-call" and "Content-Encoding: deflate",
// the answer has status 200. Texts are bytes: names and strings travel unchanged (statements
// and component texts are TIS-620), and every byte string carries its length, so nothing is
// ever escaped.
//
//   call   = "TOLVA-CALL 1" LF "F" bytes LF *( "P" bytes "=" value LF )
//   answer = "TOLVA-ANSWER 1" LF value LF
//   value  = "N"                       ; null
//          / "I" ["-"] 1*19DIGIT       ; 64-bit signed integer
//          / "S" bytes                 ; string
//          / "E" bytes                 ; the server's exception text
//   bytes  = length ":" *OCTET         ; length = decimal count of the octets that follow
//
// Example, GetServerReady for hospital 10669 before compression:
//   "TOLVA-CALL 1\nF14:GetServerReady\nP5:hcode=S5:10669\n"
// and its answer "TOLVA-ANSWER 1\nI0\n".
//
// Decoding is strict: numbers without leading zeros or "+", nothing after the last LF, and
// no length beyond the end of the input. Every decoder here is safe on any input.

// One typed value of a call parameter or an answer.
struct RemoteValue {
  enum class Kind : std::uint8_t { kNull, kInteger, kString, kException };

  Kind kind = Kind::kNull;
  std::int64_t integer = 0;  // kInteger
  std::string text;          // kString, kException

  static RemoteValue Null() { return {}; }
  static RemoteValue Integer(std::int64_t v) { return {Kind::kInteger, v, {}}; }
  static RemoteValue String(std::string v) { return {Kind::kString, 0, std::move(v)}; }
  static RemoteValue Exception(std::string v) { return {Kind::kException, 0, std::move(v)}; }

  bool operator==(const RemoteValue&) const = default;
};

// A function call: its name and its named parameters in the order they were set.
struct RemoteCall {
  std::string function;
  std::vector<std::pair<std::string, RemoteValue>> params;

  bool operator==(const RemoteCall&) const = default;
};

enum class RemoteCodecStatus : std::uint16_t {
  kOk = 0,
  kBadHeader = 1,       // the first line is not the expected one
  kTruncated = 2,       // the text ends inside an item
  kBadNumber = 3,       // an integer or a length is malformed or out of range
  kBadValueType = 4,    // a value starts with an unknown type letter
  kBadItem = 5,         // a line does not start with the expected item letter or separator
  kTrailingBytes = 6,   // something follows the last item
  kBadCompression = 7,  // the body is not a complete zlib stream
  kTooLarge = 8,        // the body inflates beyond the allowed size
};

// "ok", "bad header", ...: a short English text for logs and error messages.
std::string_view to_string(RemoteCodecStatus status);

// Largest body (before or after inflation) a peer may send: a dataset's component text
// holds its packet as hex, so this leaves room for packets of well over 100 MiB.
inline constexpr std::size_t kMaxRemoteBodyBytes = std::size_t{256} << 20;

// The plain texts of a call and an answer.
std::string EncodeRemoteCall(const RemoteCall& call);
std::string EncodeRemoteAnswer(const RemoteValue& value);

// Decode a plain text into *call / *value. On failure the output is left unspecified.
[[nodiscard]] RemoteCodecStatus DecodeRemoteCall(std::string_view text, RemoteCall* call);
[[nodiscard]] RemoteCodecStatus DecodeRemoteAnswer(std::string_view text, RemoteValue* value);

// A body: the zlib stream of a plain text at maximum compression.
std::string DeflateBody(std::string_view plain);

// The plain text of a body into *plain, which never grows beyond max_plain bytes:
// kBadCompression for anything but exactly one complete zlib stream, kTooLarge past the limit.
[[nodiscard]] RemoteCodecStatus InflateBody(std::string_view body, std::string* plain,
                                            std::size_t max_plain = kMaxRemoteBodyBytes);

}  // namespace tolva

#endif  // TOLVA_SERVICE_PERIPHERY_REMOTE_CALL_CODEC_H_
