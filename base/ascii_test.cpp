#include "base/ascii.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tolva {
namespace {

// "\xA1\xD2" is TIS-620 Thai; 0xC1..0xDA would be letters in Latin-1 and must not change case.
TEST(Ascii, CaseChangesOnlyAsciiLetters) {
  EXPECT_EQ(AsciiStrToLower("SELECT Hn_1 \xA1\xD2\xC1\xDA"), "select hn_1 \xA1\xD2\xC1\xDA");
  EXPECT_EQ(AsciiStrToUpper("select Hn_1 @[`{ \xE1\xFA"), "SELECT HN_1 @[`{ \xE1\xFA");
  EXPECT_TRUE(EqualsIgnoringAsciiCase("Pelmo_GetDataSet", "pelmo_getdataset"));
  EXPECT_FALSE(EqualsIgnoringAsciiCase("[", "{"));  // 0x20 apart like a letter pair
  EXPECT_FALSE(EqualsIgnoringAsciiCase("\xC1", "\xE1"));
  EXPECT_FALSE(EqualsIgnoringAsciiCase("ab", "abc"));
}

TEST(Ascii, TrimsOnlyTheNamedBytesAtBothEnds) {
  struct Case {
    std::string_view text;
    std::string_view any;       // TrimAny(text, " \t")
    std::string_view controls;  // TrimControlsAndSpaces(text)
  };
  const Case cases[] = {
      {"", "", ""},
      {" \t ", "", ""},
      {" a b\t", "a b", "a b"},
      {"\r\na\r\n", "\r\na\r\n", "a"},
      {std::string_view("\0x\x1F", 3), std::string_view("\0x\x1F", 3), "x"},
      {"\xA0x\xA0", "\xA0x\xA0", "\xA0x\xA0"},  // high bytes are text, never blanks
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TrimAny(c.text, " \t"), c.any) << c.text;
    EXPECT_EQ(TrimControlsAndSpaces(c.text), c.controls) << c.text;
  }
}

}  // namespace
}  // namespace tolva
