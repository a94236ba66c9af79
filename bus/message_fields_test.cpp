#include "bus/message_fields.h"

#include <gtest/gtest.h>

#include <string>

namespace tolva {
namespace {

TEST(ExtractColonField, Table) {
  struct Case {
    const char* text;
    int n;
    const char* field;
  };
  const Case cases[] = {
      {"PING", 1, "PING"},
      {"EMR-REQUEST-CID:C:R", 3, "R"},
      {"EMR-REQUEST-CID:C:R", 2, "C"},
      {"EMR-REQUEST-CID:C", 3, " "},  // too few colons
      {"A:B:", 3, ""},                // existing empty field at the end
      {"A::B", 2, ""},                // existing empty field inside
      {":A:B", 1, "A"},               // one leading colon is dropped
      {":A:B", 2, "B"},
      {":A:B", 3, " "},  // the leading colon counted, yet there are only two fields
      {"::A", 1, ""},    // only one leading colon is dropped
      {"A", 1, " "},     // n is not less than the length
      {"AB", 1, "AB"},
      {"", 1, " "},
      {"1:2:3:4:5:6:7:8:9:10:11", 10, "10"},
      {"1:2:3:4:5:6:7:8:9:10:11", 11, " "},  // above ten fields
      {"1:2:3:4:5:6:7:8:9:10:11:12:13", 10, "10"},
      {"A:B", 0, " "},
      {"A:B", -1, " "},
      {"topic:", 2, ""},  // an answer item that ends right after its colon
      {"topic", 2, " "},  // an answer item without a colon
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExtractColonField(c.text, c.n), c.field) << '"' << c.text << "\" n=" << c.n;
    EXPECT_EQ(FindColonField(c.text, c.n).value_or(kMissingField), c.field) << c.text;
  }
  // Only FindColonField tells a field of one blank from one the text does not have.
  EXPECT_EQ(FindColonField("A: ", 2), " ");
  EXPECT_EQ(FindColonField("A:", 3), std::nullopt);
}

TEST(CheckCitizenId, Table) {
  struct Case {
    const char* text;
    bool valid;
  };
  const Case cases[] = {
      {"1234567890121", true},      // sum 352, remainder 0: check 11, character "1"
      {"1234567890122", false},     // any other last digit fails
      {"1234567890120", false},     //
      {"1234567890180", true},      // sum 364, remainder 1: check 10, character "0"
      {"1234567890181", false},     //
      {"1-2345-67890-12-1", true},  // dashes anywhere are ignored
      {"-1234567890121-", true},    //
      {"1234567890121  ", true},    // trailing blanks pass
      {" 1234567890121", false},    // a leading blank fails
      {"123456 7890121", false},    // a blank among the digits fails
      {"123456789012 1", false},    // a blank as the 13th character fails
      {"123456789012", false},      // 12 digits
      {"12345678901210", false},    // 14 digits
      {"12345678901A1", false},     // a letter among the first twelve
      {"123456789012A", false},     // a letter as check character
      {"", false},
      {"             ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(CheckCitizenId(c.text), c.valid) << '"' << c.text << '"';
}

TEST(NewGuidText, RegistryFormVersion4AndFresh) {
  std::string a = NewGuidText();
  std::string b = NewGuidText();
  EXPECT_NE(a, b);
  for (const std::string& g : {a, b}) {
    ASSERT_EQ(g.size(), 38u) << g;
    EXPECT_EQ(g.front(), '{');
    EXPECT_EQ(g.back(), '}');
    for (std::size_t i = 1; i < 37; ++i) {
      if (i == 9 || i == 14 || i == 19 || i == 24) {
        EXPECT_EQ(g[i], '-') << g;
      } else {
        EXPECT_TRUE((g[i] >= '0' && g[i] <= '9') || (g[i] >= 'A' && g[i] <= 'F')) << g;
      }
    }
    EXPECT_EQ(g[15], '4') << g;                                          // version 4
    EXPECT_NE(std::string("89AB").find(g[20]), std::string::npos) << g;  // RFC 4122 variant
  }
}

}  // namespace
}  // namespace tolva
