#include "wire/component/code_page.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tolva {
namespace {

// "ก" (U+0E01) is A1 in TIS-620, "฿" (U+0E3F) is DF, "๛" (U+0E5B) is FB; 80 is the euro sign
// in code page 874 only.
TEST(CodePage, ThaiBytesMapBothWays) {
  const std::string ansi = "a\xA1\xDF\xFB\x80";
  const std::string utf8 = "a\xE0\xB8\x81\xE0\xB8\xBF\xE0\xB9\x9B\xE2\x82\xAC";
  EXPECT_EQ(AnsiToUtf8(ansi), utf8);
  EXPECT_EQ(Utf8ToAnsi(utf8), ansi);
  EXPECT_EQ(AnsiToUtf16(ansi), u"a\u0E01\u0E3F\u0E5B\u20AC");
  EXPECT_EQ(Utf16ToAnsi(u"a\u0E01\u0E3F\u0E5B\u20AC"), ansi);
  EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(utf8)), utf8);
}

TEST(CodePage, UnmappableAndMalformedInputBecomesReplacement) {
  EXPECT_EQ(AnsiToUtf8("\xDB"), "?");           // unassigned in code page 874
  EXPECT_EQ(Utf8ToAnsi("\xC3\xA9x"), "?x");      // U+00E9 has no Thai form
  EXPECT_EQ(Utf8ToAnsi("\xE0\xB8"), "??");       // truncated sequence
  EXPECT_EQ(Utf8ToAnsi("\xC0\xAF"), "??");       // overlong form
  EXPECT_EQ(Utf16ToAnsi(u"\xD800x"), "?x");      // unpaired surrogate
  EXPECT_EQ(Utf16ToUtf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
}

// Bytes F5 to FF lead no sequence: each is one replacement, and so is every continuation
// byte left behind, never a character pieced together from them.
TEST(CodePage, BytesThatLeadNoSequenceAreReplacedOneByOne) {
  const struct {
    const char* utf8;
    std::u16string utf16;
  } cases[] = {
      {"\xFF", u"\uFFFD"},
      {"\xFE\xAE\xB3", u"\uFFFD\uFFFD\uFFFD"},
      {"\xF5\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\xF8\x88\x80\x80\x80x", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFDx"},
      {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},  // the last valid lead byte still works
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16) << c.utf8;
  EXPECT_EQ(Utf8ToAnsi("\xFE\xAE\xB3"), "???");
}

// Whether a converted text is the text itself, and up to where: a '?' the conversion put in
// is told apart from one that was sent. The converted bytes are those of Utf8ToAnsi either
// way.
TEST(CodePage, Utf8ToAnsiTellsWhetherTheResultIsExact) {
  const struct {
    const char* utf8;
    const char* ansi;
    std::size_t exact_length;  // the characters before the first '?' put in
  } cases[] = {
      {"peer-7", "peer-7", 6},
      {"\xE0\xB8\x81\xE0\xB8\x82", "\xA1\xA2", 2},  // Thai
      {"?", "?", 1},
      {"", "", 0},
      {"\xE2\x82\xAC", "\x80", 1},  // the euro sign of code page 874
      {"\xC3\xA9", "?", 0},           // U+00E9
      {"\xE4\xB8\xAD\xE6\x96\x87", "??", 0},  // Chinese
      {"?\xFF", "??", 1},                         // not UTF-8
      {"\xBB\xD5\xC3\xD4\xC1", "?????", 0},      // raw TIS-620 bytes
      {"x:?:\xF0\x9F\x98\x80:\xC3\xA9", "x:?:?:?", 4},  // an emoji, then U+00E9
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    const std::string ansi = c.ansi;
    bool exact = ansi.size() != c.exact_length;
    std::size_t exact_length = 99;
    EXPECT_EQ(Utf8ToAnsi(c.utf8, exact), ansi);
    EXPECT_EQ(Utf8ToAnsi(c.utf8, exact_length), ansi);
    EXPECT_EQ(Utf8ToAnsi(c.utf8), ansi);
    EXPECT_EQ(exact, ansi.size() == c.exact_length);
    EXPECT_EQ(exact_length, c.exact_length);
  }
}

// Only TIS-620 itself passes, whatever code set the text comes in: code page 874's own
// characters, such as U+00A0 and U+2019, are refused like any other.
TEST(CodePage, CharsetToTis620TakesExactFormsOnly) {
  const struct {
    const char* charset;
    std::string text;
    std::optional<std::string> tis620;
  } cases[] = {
      {"UTF-8", ".", "."},
      {"UTF-8", "\xE0\xB8\x81,", "\xA1,"},         // U+0E01
      {"UTF-8", "", ""},
      {"UTF-8", "\xE2\x80\xAF", std::nullopt},      // narrow no-break space
      {"UTF-8", "\xC2\xA0", std::nullopt},           // no-break space: 874 only
      {"UTF-8", "\xE2\x80\x99", std::nullopt},      // right single quote: 874 only
      {"UTF-8", "\xE0\xB8", std::nullopt},           // truncated
      {"ISO-8859-1", "'", "'"},
      {"ISO-8859-1", "\xA0", std::nullopt},
      {"TIS-620", "\xA1", "\xA1"},
      {"NO-SUCH-CODE-SET", ".", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CharsetToTis620(c.text, c.charset), c.tis620) << c.charset << " " << c.text;
  }
}

}  // namespace
}  // namespace tolva
