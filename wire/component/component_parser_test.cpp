/*
 * Tests TParser, the tokenizer of component text: token kinds and their text, string decoding into
 * 8-bit or wide form, integer and float conversion, dotted identifiers, error messages with their
 * line numbers, hex blocks split over lines, the 4096-byte window and a 0 byte that ends the text.
 * Each test builds a parser over a literal, whose constructor already reads the first token, then
 * drives AdvanceToken or one conversion and compares kinds, values or the EParserError message.
 */
#include "wire/component/component_parser.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tolva {
namespace {

// A token as seen from outside; the defaulted equality lets whole token vectors be compared with
// EXPECT_EQ.
struct Token {
  TokenKind kind;
  std::string text;
  bool operator==(const Token&) const = default;
};

// Prints the kind as its code, so a symbol shows as "1:Form1" and '=' as "61:=".
std::ostream& operator<<(std::ostream& os, const Token& t) {
  return os << static_cast<int>(t.kind) << ":" << t.text;
}

// The constructor has already read the first token, so the loop tests before advancing; the text
// is copied because TokenText's view lasts only until the next AdvanceToken.
std::vector<Token> Tokens(std::string_view text) {
  std::vector<Token> tokens;
  TParser p(text);
  for (; p.token() != TokenKind::EndOfText; p.AdvanceToken()) {
    tokens.push_back({p.token(), std::string(p.TokenText())});
  }
  return tokens;
}

TEST(TParser, TokenKinds) {
  using K = TokenKind;
  // The trailing CR LF is skipped as blanks, so nothing follows "+"; a lone "." is a character
  // token, since only TokenDottedIdent joins dots to symbols.
  EXPECT_EQ(Tokens("Form1 _x9 = ( ) [ ] < > { } , . : +\r\n"),
            (std::vector<Token>{{K::SymbolToken, "Form1"},
                                {K::SymbolToken, "_x9"},
                                {CharToken('='), "="},
                                {CharToken('('), "("},
                                {CharToken(')'), ")"},
                                {CharToken('['), "["},
                                {CharToken(']'), "]"},
                                {CharToken('<'), "<"},
                                {CharToken('>'), ">"},
                                {CharToken('{'), "{"},
                                {CharToken('}'), "}"},
                                {CharToken(','), ","},
                                {CharToken('.'), "."},
                                {CharToken(':'), ":"},
                                {CharToken('+'), "+"}}));
  // "1..2" stays one float because ScanNumber takes the whole run of float characters, while
  // "12abc" splits, as 'a' is neither a float character nor a suffix; "12345000c" keeps its suffix
  // in TokenText, which ends at the scan position.
  EXPECT_EQ(Tokens("$1F -12 7 1.5 -2.5E-3 12345000c 2d 3S 1..2 12abc"),
            (std::vector<Token>{{K::IntegerToken, "$1F"},
                                {K::IntegerToken, "-12"},
                                {K::IntegerToken, "7"},
                                {K::FloatToken, "1.5"},
                                {K::FloatToken, "-2.5E-3"},
                                {K::FloatToken, "12345000c"},
                                {K::FloatToken, "2d"},
                                {K::FloatToken, "3S"},
                                {K::FloatToken, "1..2"},
                                {K::IntegerToken, "12"},
                                {K::SymbolToken, "abc"}}));
}

// "#" with no digits decodes as code 0; a code above 127 makes the whole token wide, and then the
// quoted byte 0xA1 becomes U+00A1 unchanged instead of going through the code page.
TEST(TParser, Strings) {
  const struct {
    std::string text;
    TokenKind kind;
    std::string ansi;     // TokenText of an 8-bit string
    std::u16string wide;  // TokenWideText
  } cases[] = {
      {"'a'#39'b'", TokenKind::StringToken, "a'b", u"a'b"},
      {"'it''s'", TokenKind::StringToken, "it's", u"it's"},
      {"''", TokenKind::StringToken, "", u""},
      {"#13#10", TokenKind::StringToken, "\r\n", u"\r\n"},
      {"#", TokenKind::StringToken, std::string(1, '\0'), std::u16string(1, u'\0')},
      {"#3585", TokenKind::WideStringToken, "", u"\u0E01"},
      // 8-bit text is in the system code page; a wide token widens quoted bytes as they are.
      {"'\xA1'", TokenKind::StringToken, "\xA1", u"\u0E01"},
      {"'\xA1'#3585", TokenKind::WideStringToken, "", u"\u00A1\u0E01"},
  };
  for (const auto& c : cases) {
    // The " x" proves the string token ends exactly at its last piece; `text` must outlive `p`,
    // which keeps a view of it.
    std::string text = c.text + " x";  // the parser keeps a view of it
    TParser p(text);
    EXPECT_EQ(p.token(), c.kind) << c.text;
    // Only 8-bit tokens are checked here, since for a wide token TokenText gives the raw
    // characters.
    if (c.kind == TokenKind::StringToken) {
      EXPECT_EQ(p.TokenText(), c.ansi) << c.text;
    }
    EXPECT_EQ(p.TokenWideText(), c.wide) << c.text;
    EXPECT_EQ(p.AdvanceToken(), TokenKind::SymbolToken) << c.text;
  }
}

TEST(TParser, Numbers) {
  const struct {
    const char* text;
    std::int64_t value;
  } integers[] = {
      {"0", 0},
      {"-128", -128},
      {"$FF", 255},
      {"$ffffffffffffffff", -1},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
  };
  // "$ffffffffffffffff" is read as 64 unsigned bits and cast, giving -1.
  for (const auto& c : integers) EXPECT_EQ(TParser(c.text).TokenAsInteger(), c.value) << c.text;
  EXPECT_EQ(TParser("1.5").TokenAsFloat(), 1.5);
  // token_end_ stops before the "d", so only "-2.5E-1" is converted.
  EXPECT_EQ(TParser("-2.5E-1d").TokenAsFloat(), -0.25);
  EXPECT_EQ(TParser("12345000c").TokenAsFloat(), 12345000.0);
  EXPECT_EQ(TParser("12345000c").float_suffix(), 'c');
}

TEST(TParser, DottedIdentifiers) {
  // TokenDottedIdent extends the symbol read by the constructor; the next token then starts after
  // "Font".
  TParser p("Form1.Button1.Font x");
  EXPECT_EQ(p.TokenDottedIdent(), "Form1.Button1.Font");
  EXPECT_EQ(p.AdvanceToken(), TokenKind::SymbolToken);
}

TEST(TParser, Errors) {
  const struct {
    std::string text;
    std::function<void(TParser&)> act;
    const char* message;
  } cases[] = {
      {"'abc", nullptr, "Invalid string constant on line 1"},
      {"\n\n'ab\ncd'", nullptr, "Invalid string constant on line 3"},
      {"#65536", nullptr, "Invalid string constant on line 1"},
      {"$", [](TParser& p) { (void)p.TokenAsInteger(); },
       "'$' is not a valid integer value on line 1"},
      {"-", [](TParser& p) { (void)p.TokenAsInteger(); },
       "'-' is not a valid integer value on line 1"},
      {"99999999999999999999", [](TParser& p) { (void)p.TokenAsInteger(); },
       "'99999999999999999999' is not a valid integer value on line 1"},
      {"1e5e5", [](TParser& p) { (void)p.TokenAsFloat(); },
       "'1e5e5' is not a valid floating point value on line 1"},
      {"1e400s", [](TParser& p) { (void)p.TokenAsFloat(); },
       "'1e400' is not a valid floating point value on line 1"},
      {"a.1", [](TParser& p) { (void)p.TokenDottedIdent(); }, "Identifier expected on line 1"},
      {"5", [](TParser& p) { p.ExpectToken(TokenKind::SymbolToken); },
       "Identifier expected on line 1"},
      {"5", [](TParser& p) { p.ExpectToken(TokenKind::WideStringToken); },
       "String expected on line 1"},
      {"x", [](TParser& p) { p.ExpectToken(TokenKind::FloatToken); }, "Number expected on line 1"},
      {"\nx", [](TParser& p) { p.ExpectToken(CharToken('=')); }, "''='' expected on line 2"},
      {"x", [](TParser& p) { p.ExpectSymbol("OBJECT"); }, "OBJECT expected on line 1"},
      {"{ 0A G0 }",
       [](TParser& p) {
         std::string s;
         p.ReadHexBlock(s);
       },
       "Invalid binary value on line 1"},
      {"{ 0A1 }",
       [](TParser& p) {
         std::string s;
         p.ReadHexBlock(s);
       },
       "Invalid binary value on line 1"},
      {"{ 0A",
       [](TParser& p) {
         std::string s;
         p.ReadHexBlock(s);
       },
       "Invalid binary value on line 1"},
  };
  for (const auto& c : cases) {
    try {
      TParser p(c.text);
      // A null action means the constructor's first token must already fail.
      if (c.act) c.act(p);
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const EParserError& e) {
      EXPECT_STREQ(e.what(), c.message) << c.text;
    }
  }
}

// Hex digits are read in either case; the line is 3 after the two line feeds, and ReadHexBlock
// ends by reading "}".
TEST(TParser, HexBlockAcrossLines) {
  std::string one, split;
  TParser a("{0A1b2C3d}");
  a.ReadHexBlock(one);
  TParser b("{\r\n    0A1b\r\n    2C 3d}");
  b.ReadHexBlock(split);
  EXPECT_EQ(one, "\x0A\x1B\x2C\x3D");
  EXPECT_EQ(split, one);
  EXPECT_EQ(b.token(), CharToken('}'));
  EXPECT_EQ(b.line(), 3);
}

// Text is scanned through a 4096-byte window of complete lines.
TEST(TParser, LineTooLong) {
  // Windows are set up by Refill whenever SkipBlanks reaches the end of the current one.
  auto scan = [](const std::string& text) {
    TParser p(text);
    while (p.token() != TokenKind::EndOfText) p.AdvanceToken();
  };
  // With "a\r\n" in front, the second window starts at the first x, so 4094 x plus CR LF fill
  // exactly 4096 bytes, whereas one x more pushes the line feed to the 4097th byte.
  const struct {
    std::string text;
    const char* error;  // nullptr: scans to the end
  } cases[] = {
      {std::string(4095, 'x'), nullptr},                      // last line, the window not full
      {std::string(4096, 'x'), "Line too long on line 1"},    // fills the window, no line end
      {std::string(4095, 'x') + "\n", nullptr},               // 4096 with its line end
      {"a\r\n" + std::string(4094, 'x') + "\r\nb", nullptr},  // 4096 with CR LF
      {"a\r\n" + std::string(4095, 'x') + "\r\nb", "Line too long on line 2"},
      {"a\r\n" + std::string(5000, 'x'), "Line too long on line 2"},
  };
  for (const auto& c : cases) {
    if (c.error == nullptr) {
      EXPECT_NO_THROW(scan(c.text)) << c.text.size();
      continue;
    }
    try {
      scan(c.text);
      ADD_FAILURE() << "no error for " << c.text.size();
    } catch (const EParserError& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}

TEST(TParser, ZeroByteEndsTheText) {
  // The 0 byte stays unconsumed, so every further AdvanceToken gives EndOfText again.
  TParser p(std::string_view("a\0b", 3));
  EXPECT_EQ(p.TokenText(), "a");
  EXPECT_EQ(p.AdvanceToken(), TokenKind::EndOfText);
  EXPECT_EQ(p.AdvanceToken(), TokenKind::EndOfText);
}

}  // namespace
}  // namespace tolva
