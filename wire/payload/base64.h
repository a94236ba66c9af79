#ifndef TOLVA_WIRE_PAYLOAD_BASE64_H_
#define TOLVA_WIRE_PAYLOAD_BASE64_H_

#include <string>
#include <string_view>

namespace tolva {

// RFC 4648 Base64 with the standard alphabet ("+" and "/"), "=" padding and no line breaks:
// 4 characters for every 3 bytes, the last group padded. An empty input gives "".
std::string Base64EncodeText(std::string_view bytes);

// As above, appending to `out`: a text that carries the encoding after a head of its own
// needs no second copy of it.
void Base64EncodeText(std::string_view bytes, std::string& out);

// Appends the Base64 of `head` followed by the Base64 of `bytes`, as
// Base64EncodeText(head + Base64EncodeText(bytes)) would, without making the inner encoding
// whole: a text that carries a Base64 payload and travels Base64-encoded itself needs
// neither copy beside the result.
void Base64EncodeTwice(std::string_view head, std::string_view bytes, std::string& out);

// The reverse of Base64EncodeText. Peers' texts are untrusted, so anything that is not a
// well-formed encoding decodes to the empty result: a length that is not a multiple of 4,
// a character outside the alphabet, or padding anywhere but in the last one or two places.
std::string Base64DecodeText(std::string_view text);

}  // namespace tolva

#endif  // TOLVA_WIRE_PAYLOAD_BASE64_H_
