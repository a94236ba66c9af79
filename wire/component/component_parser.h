#ifndef TOLVA_WIRE_COMPONENT_COMPONENT_PARSER_H_
#define TOLVA_WIRE_COMPONENT_COMPONENT_PARSER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "wire/component/component_number.h"

#include "base/error.h"

namespace tolva {

// Raised for component text that does not parse; the message ends in " on line %d".
class EParserError : public Error {
 public:
  explicit EParserError(const std::string& message) : Error(message) {}
};

// Kinds of token. A token that is none of these is a single character and its kind is the
// character's code ('=', '(', '<', '{', ',', ':', '+', ...); such codes are always above 32,
// since blanks and control characters are skipped between tokens.
enum class TokenKind : std::uint8_t {
  EndOfText = 0,
  SymbolToken = 1,      // an ASCII letter or "_", then letters, digits and "_"
  StringToken = 2,      // quoted runs and #-codes, every code below 128
  IntegerToken = 3,     // "$" and hex digits, or "-" or a digit and digits
  FloatToken = 4,       // an integer continued by "+-.0-9Ee", and/or a suffix C D S c d s
  WideStringToken = 5,  // a string token with a #-code above 127
};

constexpr TokenKind CharToken(char c) {
  return static_cast<TokenKind>(static_cast<unsigned char>(c));
}

// The tokenizer of component text. It scans the text as if through a 4096-byte window that
// only ever holds complete lines: a line, together with whatever is still unscanned before it
// in the window, must fit into 4096 bytes, or the parser fails with "Line too long". That
// keeps texts portable to peers that parse through such a buffer. A 0 byte where a token
// would start ends the text.
//
// The parser keeps a view of `text`, which must outlive it, and reads nothing outside it.
// Every failure raises EParserError with the message and " on line %d" (the line number of
// the scan position, counting from 1). Not thread-safe; use one parser per conversion.
class TParser {
 public:
  // Reads the first token.
  explicit TParser(std::string_view text);

  TParser(const TParser&) = delete;
  TParser& operator=(const TParser&) = delete;

  // Reads the next token and gives its kind.
  TokenKind AdvanceToken();
  [[nodiscard]] TokenKind token() const { return token_; }
  // The suffix letter of a float token, or 0.
  [[nodiscard]] char float_suffix() const { return float_suffix_; }
  [[nodiscard]] int line() const { return line_; }

  // Fail unless the current token has the kind: "Identifier expected", "String expected",
  // "Number expected", or "''%s'' expected" with the character.
  void ExpectToken(TokenKind kind) const;
  // Fail with "%s expected" unless the current token is the symbol `word` (in any case).
  void ExpectSymbol(std::string_view word) const;
  [[nodiscard]] bool TokenIsSymbol(std::string_view word) const;

  // An 8-bit string token's decoded text; any other token's characters as they stand.
  // The view lasts until the next AdvanceToken.
  [[nodiscard]] std::string_view TokenText() const;
  // A string or wide string token as UTF-16 (8-bit text through the system code page).
  [[nodiscard]] std::u16string TokenWideText() const;
  // The integer token as a signed 64-bit value; "$" hex takes up to 64 bits as they stand.
  // Fails with "'%s' is not a valid integer value".
  [[nodiscard]] std::int64_t TokenAsInteger() const;
  // The float token without its suffix, "." being the decimal separator whatever the
  // locale. Fails with "'%s' is not a valid floating point value".
  [[nodiscard]] double TokenAsFloat() const;
  // The same read into the nearest extended value (ParseExtended), so a float without suffix
  // keeps the extended range and precision.
  [[nodiscard]] ExtendedBytes TokenAsExtended() const;
  // Extends the current symbol over each following "." and symbol (Form1.Button1) and
  // gives the whole; a "." without a symbol directly behind it fails with
  // "Identifier expected".
  std::string_view TokenDottedIdent();

  // The current token is "{": appends the bytes of the hex pairs up to "}" to `out` (blanks
  // and line breaks may stand between pairs) and reads the "}" token. Fails with
  // "Invalid binary value" at anything but a pair of hex digits, blanks or "}".
  void ReadHexBlock(std::string& out);

  // Raises EParserError with `message` and the current line number.
  [[noreturn]] void Error(std::string_view message) const;

 private:
  char At(std::size_t pos) const { return pos < source_end_ ? text_[pos] : '\0'; }
  void Refill();
  void SkipBlanks();
  void ScanString();
  void ScanNumber();

  std::string_view text_;
  std::size_t pos_ = 0;         // next character to scan
  std::size_t source_end_ = 0;  // end of the complete lines in the window
  std::size_t token_start_ = 0;
  std::size_t token_end_ = 0;  // for a float, before its suffix
  int line_ = 1;
  TokenKind token_ = TokenKind::EndOfText;
  char float_suffix_ = 0;
  std::string string_;   // decoded 8-bit string token
  std::u16string wide_;  // decoded wide string token
};

}  // namespace tolva

#endif  // TOLVA_WIRE_COMPONENT_COMPONENT_PARSER_H_
