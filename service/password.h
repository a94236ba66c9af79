#ifndef TOLVA_SERVICE_PASSWORD_H_
#define TOLVA_SERVICE_PASSWORD_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tolva {

// The stored database password: IDEA in CBC mode under a key made by SHA-1 from a pass
// phrase, written as hexadecimal text. The stored text is a 32-byte header (the check value:
// the CBC encryption of the key buffer) followed by the ciphertext, which has exactly as many
// bytes as the password: a final partial block of r bytes is the plaintext XOR the first r
// bytes of the encryption of the chain value.
//
// Key buffer: 32 bytes of 0xFF, bytes 0-19 replaced by SHA-1(phrase). IDEA key: bytes 0-15.
// IV: IDEA-encryption of eight 0xFF bytes. All functions are thread-safe.

// The pass phrase every stored password was made with, unless the configuration names
// another ("PASSWORD_PHRASE").
inline constexpr std::string_view kDefaultPasswordPhrase = "Quill rides past dark elm";

// Raised when the crypto library cannot provide IDEA or SHA-1 (for example in FIPS mode).
class PasswordError : public Error {
 public:
  using Error::Error;
};

// The password held in `hex`. The 32-byte header is skipped unread; an empty or short text
// gives the empty password. Nothing is reported for a damaged text or a wrong phrase: the
// result is then garbled and the database refuses the login.
std::string DecryptText(std::string_view hex, std::string_view phrase);

// The stored form of `password`: header and ciphertext as upper-case hexadecimal text.
// DecryptText(EncryptText(p, phrase), phrase) == p.
std::string EncryptText(std::string_view password, std::string_view phrase);

// With encode false: the text's characters taken two at a time (the last alone when their
// count is odd), each piece read by HexToInt into one byte. The loop runs at least once, so
// an empty text gives one 0x00 byte; a piece that is no hexadecimal number gives 0x00.
// With encode true: every byte as two upper-case hexadecimal digits.
std::string HexText(std::string_view text, bool encode);

// The text as a hexadecimal number, with "$" put in front unless the text already holds
// one: leading blanks, an optional sign, "$", then one or more hexadecimal digits up to the
// end, at most 32 bits (wrapping into the negative). Anything else gives 0.
std::int32_t HexToInt(std::string_view text);

}  // namespace tolva

#endif  // TOLVA_SERVICE_PASSWORD_H_
