/*
 * Checks ConfigSection against a table of INI snippets. Each row names the key to look up and the
 * value expected, or nullopt when the key must be absent. Further checks read paths that give no
 * file text.
 */
#include "service/config_file.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tolva {
namespace {

TEST(ConfigSection, ReadsKeysAsTheProfileReaderDoes) {
  // A 5000-byte value shows that nothing cuts a long line short.
  const std::string long_value(5000, 'A');
  struct Case {
    const char* name;
    std::string text;
    const char* key;
    std::optional<std::string> want;
  };
  // In "section written twice" the first SECURITY block holds only X, so DB_NAME comes from the
  // second block; "unclosed section name" still matches because the name runs to the line end.
  const Case cases[] = {
      {"plain", "[SECURITY]\nDB_NAME=hos\n", "DB_NAME", "hos"},
      {"no line limit", "[SECURITY]\nPASSWORD=" + long_value + "\n", "PASSWORD", long_value},
      {"last line without end", "[SECURITY]\nDB_NAME=hos", "DB_NAME", "hos"},
      {"CRLF line ends", "[SECURITY]\r\nDB_NAME=hos\r\n", "DB_NAME", "hos"},
      {"byte order mark", "\xEF\xBB\xBF[SECURITY]\nDB_NAME=hos\n", "DB_NAME", "hos"},
      {"blanks and tabs around", " [ SECURITY ] \n\t DB_NAME \t= \thos x \n", "DB_NAME", "hos x"},
      {"double quotes removed", "[SECURITY]\nDB_NAME=\" hos \"\n", "DB_NAME", " hos "},
      {"single quotes removed", "[SECURITY]\nDB_NAME='hos'\n", "DB_NAME", "hos"},
      {"unmatched quotes kept", "[SECURITY]\nDB_NAME=\"hos'\n", "DB_NAME", "\"hos'"},
      {"one quote alone kept", "[SECURITY]\nDB_NAME=\"\n", "DB_NAME", "\""},
      {"semicolon inside a value", "[SECURITY]\nDB_NAME=a ; b # c\n", "DB_NAME", "a ; b # c"},
      {"comment line", "[SECURITY]\n;DB_NAME=hos\n", "DB_NAME", std::nullopt},
      {"present and empty", "[SECURITY]\nDB_NAME=\n", "DB_NAME", ""},
      {"second = belongs to the value", "[SECURITY]\nDB_NAME=a=b\n", "DB_NAME", "a=b"},
      {"names in other case", "[security]\ndb_name=hos\n", "DB_NAME", "hos"},
      {"first occurrence counts", "[SECURITY]\nDB_NAME=a\nDB_NAME=b\n", "DB_NAME", "a"},
      {"section written twice", "[SECURITY]\nX=1\n[OTHER]\nDB_NAME=o\n[SECURITY]\nDB_NAME=s\n",
       "DB_NAME", "s"},
      {"other section only", "[OTHER]\nDB_NAME=o\n", "DB_NAME", std::nullopt},
      {"before any section", "DB_NAME=o\n[SECURITY]\n", "DB_NAME", std::nullopt},
      {"unclosed section name", "[SECURITY\nDB_NAME=hos\n", "DB_NAME", "hos"},
      {"line without =", "[SECURITY]\nDB_NAME\n", "DB_NAME", std::nullopt},
      {"empty key", "[SECURITY]\n=hos\n", "", std::nullopt},
      {"empty text", "", "DB_NAME", std::nullopt},
  };
  for (const Case& c : cases) {
    // Every case parses for section SECURITY; the case name in the failure message tells which row
    // failed.
    EXPECT_EQ(ConfigSection::Parse(c.text, "SECURITY").Value(c.key), c.want) << c.name;
  }
}

TEST(ConfigSection, MissingFileHasNoKeys) {
  EXPECT_EQ(ConfigSection::ReadFile("/nonexistent/QYX-WIN32.INI", "SECURITY").Value("DB_NAME"),
            std::nullopt);
  // A directory instead of a file must also give no keys.
  EXPECT_EQ(ConfigSection::ReadFile("/", "SECURITY").Value("DB_NAME"), std::nullopt);
}

}  // namespace
}  // namespace tolva
