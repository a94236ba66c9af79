/*
 * Checks against a live test database that a value placed with QuoteSqlLiteral comes back
 * unchanged and never ends its literal. Each test wraps a value in a statement and runs it through
 * TranslateSqlDialect with "mysql-4.1", which applies the quote rule alone. It then reads the
 * single result with One. The values cover quotes, carets, backslashes, an embedded NUL, TIS-620
 * bytes and text shaped like statement fragments.
 */
#include "service/sql_literal.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "drivers/mysql_connection.h"
#include "drivers/test_database.h"
#include "service/sql_dialect.h"

namespace tolva {
namespace {

// The first column of the first row, or nullopt when there is no row or the value reads as absent.
std::optional<std::string> One(MySqlConnection& c, const std::string& sql) {
  MySqlResult r = c.Query(sql);
  EXPECT_EQ(r.columns().size(), 1u) << sql;
  if (!r.Next()) return std::nullopt;
  const auto v = r.Value(0);
  return v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
}

const std::string kValues[] = {
    "",
    "3100000000250",
    "it's",
    "say \"hi\"",
    "a^^b",
    "^",
    "^\"^",
    "\\",
    "ends with \\",
    "\\^^",
    "\\\"",
    std::string("nul\0inside", 10),
    "\"",
    "'",
    "\xCA\xC1\xAA\xD2\xC2 \xE3\xA8\xB4\xD5",  // TIS-620 text
    "1\" or \"1\"=\"1",
    "x'; drop table patient; --",
    "line\r\nbreak\x1a",
    "%_",
};

TEST(QuoteSqlLiteral, ValuesRoundTripThroughTheQuoteRule) {
  MySqlConnection c(testing::TestDatabaseSettings());
  for (const std::string& v : kValues) {
    const std::string sql = "select " + QuoteSqlLiteral(v) + " as v";
    EXPECT_EQ(One(c, TranslateSqlDialect(sql, "mysql-4.1")), v) << sql;
  }
}

TEST(QuoteSqlLiteral, NoValueEndsItsLiteralEvenAfterTwoPasses) {
  // Delta statements pass the quote rule twice: a double quote then reads as a single
  // quote, but the literal still holds the whole value and nothing else.
  MySqlConnection c(testing::TestDatabaseSettings());
  for (const std::string& v : kValues) {
    const std::string sql = "select " + QuoteSqlLiteral(v) + " as v";
    // ApplyQuoteRule here plus the pass inside TranslateSqlDialect make two passes, after which
    // each double quote of the value reads as a single quote.
    const std::string twice = TranslateSqlDialect(ApplyQuoteRule(sql), "mysql-4.1");
    EXPECT_EQ(One(c, twice), ReplaceText(v, "\"", "'")) << twice;
  }
}

TEST(QuoteSqlLiteral, ValueInAConditionMatchesOnlyItself) {
  MySqlConnection c(testing::TestDatabaseSettings());
  const auto count = [&](const std::string& hn) {
    return One(c, TranslateSqlDialect(
                      "select count(*) as cc from patient where hn = " + QuoteSqlLiteral(hn),
                      "mysql-4.1"));
  };
  EXPECT_EQ(count("000000025"), "1");
  // These would match rows if they could close the literal; a count of 0 shows each stayed a
  // single hn value.
  EXPECT_EQ(count("1\" or \"1\"=\"1"), "0");
  EXPECT_EQ(count("' or '1'='1"), "0");
  EXPECT_EQ(count("\\' or 1=1 -- "), "0");
  // Inside a like pattern, the body alone.
  const std::string like = "select count(*) as cc from opdscreen where cc like \"%" +
                           EscapeSqlLiteral("\" or \"1\"=\"1") + "%\"";
  EXPECT_EQ(One(c, TranslateSqlDialect(like, "mysql-4.1")), "0");
}

}  // namespace
}  // namespace tolva
