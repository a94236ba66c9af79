#include "wire/component/component_parser.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

#include "base/ascii.h"
#include "wire/component/code_page.h"

namespace tolva {
namespace {

// The window through which peers scan text; see the class comment.
inline constexpr std::size_t kParseBufferSize = 4096;
// A #-code is one UTF-16 unit; larger codes cannot be represented and are refused.
inline constexpr std::uint32_t kMaxCharCode = 0xFFFF;
inline constexpr std::uint8_t kNotHex = 0xFF;
inline constexpr std::size_t kHexChunk = 256;  // bytes converted per step of a hex block

constexpr std::array<std::uint8_t, 256> MakeHexValues() {
  std::array<std::uint8_t, 256> values{};
  for (auto& v : values) v = kNotHex;
  for (int c = '0'; c <= '9'; ++c) values[c] = static_cast<std::uint8_t>(c - '0');
  for (int c = 'A'; c <= 'F'; ++c) values[c] = static_cast<std::uint8_t>(c - 'A' + 10);
  for (int c = 'a'; c <= 'f'; ++c) values[c] = static_cast<std::uint8_t>(c - 'a' + 10);
  return values;
}
constexpr std::array<std::uint8_t, 256> kHexValues = MakeHexValues();

std::uint8_t HexValue(char c) { return kHexValues[static_cast<unsigned char>(c)]; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsSymbolChar(char c) { return IsLetter(c) || IsDigit(c); }
bool IsFloatChar(char c) {
  return IsDigit(c) || c == '+' || c == '-' || c == '.' || c == 'E' || c == 'e';
}
bool IsFloatSuffix(char c) {
  return c == 'C' || c == 'D' || c == 'S' || c == 'c' || c == 'd' || c == 's';
}


// Converts pairs of hex digits until one is missing; gives the number of bytes made.
std::size_t HexToBytes(const char* text, std::size_t available, char* out) {
  std::size_t n = 0;
  while (2 * n + 1 < available) {
    std::uint8_t hi = HexValue(text[2 * n]);
    std::uint8_t lo = HexValue(text[2 * n + 1]);
    if (hi == kNotHex || lo == kNotHex) break;
    out[n++] = static_cast<char>(hi << 4 | lo);
  }
  return n;
}

}  // namespace

TParser::TParser(std::string_view text) : text_(text) { AdvanceToken(); }

void TParser::Error(std::string_view message) const {
  std::string text(message);
  text += " on line ";
  text += std::to_string(line_);
  throw EParserError(text);
}

// The window restarts at the scan position. When the text still fills all of it, only the
// complete lines are exposed, so a token never straddles two windows.
void TParser::Refill() {
  if (text_.size() - pos_ >= kParseBufferSize) {
    const void* lf = memrchr(text_.data() + pos_, '\n', kParseBufferSize);
    if (lf == nullptr) Error("Line too long");
    source_end_ = static_cast<std::size_t>(static_cast<const char*>(lf) - text_.data()) + 1;
  } else {
    source_end_ = text_.size();
  }
}

// Every character up to the blank counts as a blank, so CR, tabs and stray control bytes
// vanish between tokens; only line feeds are counted, which makes CR LF and LF texts report
// the same line numbers.
void TParser::SkipBlanks() {
  for (;;) {
    char c = At(pos_);
    if (c == '\0') {
      Refill();
      if (At(pos_) == '\0') return;  // the end of the text, or a 0 byte in it
      continue;
    }
    if (c == '\n') {
      ++line_;
    } else if (static_cast<unsigned char>(c) > ' ') {
      return;
    }
    ++pos_;
  }
}

TokenKind TParser::AdvanceToken() {
  SkipBlanks();
  token_start_ = pos_;
  float_suffix_ = 0;
  char c = At(pos_);
  // The first character decides the token kind.
  if (c == '#' || c == '\'') {
    ScanString();
  } else if (c == '$') {
    ++pos_;
    while (HexValue(At(pos_)) != kNotHex) ++pos_;
    token_ = TokenKind::IntegerToken;
  } else if (c == '-' || IsDigit(c)) {
    ScanNumber();
  } else if (IsLetter(c)) {
    while (IsSymbolChar(At(++pos_))) {
    }
    token_ = TokenKind::SymbolToken;
  } else if (c == '\0') {
    token_ = TokenKind::EndOfText;
  } else {
    ++pos_;
    token_ = CharToken(c);
  }
  if (token_ != TokenKind::FloatToken) token_end_ = pos_;
  return token_;
}

// A number is taken greedily: digits, then any run of float characters, then a suffix.
// Whether the run is a valid float is left to TokenAsFloat, so "1..2" is one bad token
// rather than two good ones.
void TParser::ScanNumber() {
  ++pos_;
  while (IsDigit(At(pos_))) ++pos_;
  token_ = TokenKind::IntegerToken;
  while (IsFloatChar(At(pos_))) {
    ++pos_;
    token_ = TokenKind::FloatToken;
  }
  token_end_ = pos_;
  if (IsFloatSuffix(At(pos_))) {
    float_suffix_ = At(pos_++);
    token_ = TokenKind::FloatToken;
  }
}

// Two passes, as the form of the result (8-bit or wide) is only known once every #-code has
// been seen: the first checks the pieces and finds the widest code, the second decodes.
void TParser::ScanString() {
  bool wide = false;
  std::size_t p = pos_;
  for (;;) {
    char c = At(p);
    if (c == '#') {
      std::uint32_t code = 0;
      while (IsDigit(At(++p))) {
        code = code * 10 + static_cast<std::uint32_t>(At(p) - '0');
        if (code > kMaxCharCode) Error("Invalid string constant");
      }
      if (code > 127) wide = true;
    } else if (c == '\'') {
      for (;;) {
        c = At(++p);
        if (c == '\0' || c == '\r' || c == '\n') Error("Invalid string constant");
        if (c == '\'') {
          if (At(p + 1) != '\'') break;
          ++p;
        }
      }
      ++p;
    } else {
      break;
    }
  }

  string_.clear();
  wide_.clear();
  while (pos_ < p) {
    if (At(pos_) == '#') {
      std::uint32_t code = 0;
      while (IsDigit(At(++pos_))) code = code * 10 + static_cast<std::uint32_t>(At(pos_) - '0');
      if (wide) {
        wide_.push_back(static_cast<char16_t>(code));
      } else {
        string_.push_back(static_cast<char>(code));
      }
      continue;
    }
    // A quoted run; a doubled quote stands for one. Wide text widens each byte as it is.
    for (++pos_;; ++pos_) {
      char c = At(pos_);
      if (c == '\'') {
        if (At(pos_ + 1) != '\'') break;
        ++pos_;
      }
      if (wide) {
        wide_.push_back(static_cast<unsigned char>(c));
      } else {
        string_.push_back(c);
      }
    }
    ++pos_;
  }
  token_ = wide ? TokenKind::WideStringToken : TokenKind::StringToken;
}

void TParser::ExpectToken(TokenKind kind) const {
  if (token_ == kind) return;
  switch (kind) {
    case TokenKind::SymbolToken:
      Error("Identifier expected");
    case TokenKind::StringToken:
    case TokenKind::WideStringToken:
      Error("String expected");
    case TokenKind::IntegerToken:
    case TokenKind::FloatToken:
      Error("Number expected");
    default:
      Error("''" + std::string(1, static_cast<char>(kind)) + "'' expected");
  }
}

void TParser::ExpectSymbol(std::string_view word) const {
  if (!TokenIsSymbol(word)) Error(std::string(word) + " expected");
}

bool TParser::TokenIsSymbol(std::string_view word) const {
  return token_ == TokenKind::SymbolToken && EqualsIgnoringAsciiCase(TokenText(), word);
}

std::string_view TParser::TokenText() const {
  if (token_ == TokenKind::StringToken) return string_;
  return text_.substr(token_start_, pos_ - token_start_);
}

std::u16string TParser::TokenWideText() const {
  return token_ == TokenKind::WideStringToken ? wide_ : AnsiToUtf16(string_);
}

std::int64_t TParser::TokenAsInteger() const {
  std::string_view t = text_.substr(token_start_, token_end_ - token_start_);
  std::int64_t value = 0;
  bool ok;
  if (!t.empty() && t[0] == '$') {
    // Hex is a bit pattern: $FFFFFFFFFFFFFFFF is -1.
    std::uint64_t bits = 0;
    auto res = std::from_chars(t.data() + 1, t.data() + t.size(), bits, 16);
    ok = t.size() > 1 && res.ec == std::errc() && res.ptr == t.data() + t.size();
    value = static_cast<std::int64_t>(bits);
  } else {
    auto res = std::from_chars(t.data(), t.data() + t.size(), value);
    ok = res.ec == std::errc() && res.ptr == t.data() + t.size();
  }
  if (!ok) Error("'" + std::string(t) + "' is not a valid integer value");
  return value;
}

double TParser::TokenAsFloat() const {
  // from_chars never consults the locale, so "." is the separator on every thread.
  std::string_view t = text_.substr(token_start_, token_end_ - token_start_);
  double value = 0;
  auto res = std::from_chars(t.data(), t.data() + t.size(), value);
  if (t.empty() || res.ec != std::errc() || res.ptr != t.data() + t.size()) {
    Error("'" + std::string(t) + "' is not a valid floating point value");
  }
  return value;
}

ExtendedBytes TParser::TokenAsExtended() const {
  std::string_view t = text_.substr(token_start_, token_end_ - token_start_);
  ExtendedBytes value{};
  if (!ParseExtended(t, value)) Error("'" + std::string(t) + "' is not a valid floating point value");
  return value;
}

// Unlike property names, a dotted value is one token: no blanks may stand around its dots.
std::string_view TParser::TokenDottedIdent() {
  while (At(pos_) == '.') {
    if (!IsLetter(At(pos_ + 1))) Error("Identifier expected");
    pos_ += 2;
    while (IsSymbolChar(At(pos_))) ++pos_;
  }
  token_end_ = pos_;
  return TokenText();
}

// Converting in steps of at most 256 bytes through a stack buffer keeps the output's
// growth to one append per step.
void TParser::ReadHexBlock(std::string& out) {
  SkipBlanks();
  char bytes[kHexChunk];
  while (At(pos_) != '}') {
    // Pairs never cross a line end, so they stay inside the window's complete lines.
    std::size_t available = std::min(source_end_ - pos_, 2 * kHexChunk);
    std::size_t n = HexToBytes(text_.data() + pos_, available, bytes);
    if (n == 0) Error("Invalid binary value");
    out.append(bytes, n);
    pos_ += 2 * n;
    SkipBlanks();
  }
  AdvanceToken();
}

}  // namespace tolva
