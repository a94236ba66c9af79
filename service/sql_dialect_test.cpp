#include "service/sql_dialect.h"

#include <gtest/gtest.h>

#include <string>

namespace tolva {
namespace {

struct Case {
  const char* type;
  const char* sql;
  const char* runs;
};

const char kConcat[] =
    "select concat(pname,fname,lname) as name from patient where hn=123 limit 10";
const char kOrdered[] = "select * from ovst where vn=5 order by vstdate desc limit 5";
const char kTrim[] = "select rtrim(name), substring(cid,1,4) from patient";

const Case kCases[] = {
    // One statement of each kind, per database type.
    {"mysql-4.1", kConcat, kConcat},
    {"postgresql-7.4", kConcat,
     "select cast((pname||fname||lname) as varchar(250)) as name from patient where hn=123 limit "
     "10"},
    {"sqlite-3", kConcat,
     "select cast((pname||fname||lname) as varchar(250)) as name from patient where hn=123 limit "
     "10"},
    {"mssql", kConcat,
     "select top 10 cast((pname+fname+lname) as varchar(250)) as name from patient where hn=123 "},
    {"ado", kConcat,
     "select top 10 cast((pname+fname+lname) as varchar(250)) as name from patient where hn=123 "},
    {"oracle-9i", kConcat,
     "select cast((pname||fname||lname) as varchar(250)) as name from patient where hn=123  AND "
     "ROWNUM<=  10 "},
    {"firebird-1.5", kConcat,
     "select first 10 cast((pname||fname||lname) as varchar(250)) as name from patient where "
     "hn=123 "},
    {"interbase-6", kConcat,
     "select first 10 cast((pname||fname||lname) as varchar(250)) as name from patient where "
     "hn=123 "},
    {"oracle-9i", kOrdered,
     "select * from ovst where vn=5  AND ROWNUM<=  5 order by vstdate desc "},
    {"mssql", kOrdered, "select top 5 * from ovst where vn=5 order by vstdate desc "},
    {"sqlite-3", kTrim, "select (name), substr(cid,1,4) from patient"},
    {"oracle-9i", kTrim, "select rtrim(name), substr(cid,1,4) from patient"},
    {"firebird-1.5", kTrim, "select (name), substring(cid,1,4) from patient"},
    // The quote rule, under every type.
    {"mysql-4.1", "select \"a^^b\"", "select 'a\"b'"},
    {"oracle-9i", "select \"a^^b\"", "select 'a\"b'"},
    {"mssql", "select \"a^^b\"", "select 'a\"b'"},
    {"unknown", "select x from t where a=\"v\"", "select x from t where a='v'"},
    // Letter case of the type and of the limit keyword matters.
    {"MSSQL", kConcat, kConcat},
    {"mssql", "select a from t LIMIT 3", "select a from t LIMIT 3"},
    {"firebird-1.5", "select a from t LIMIT 3", "select a from t LIMIT 3"},
    // Oracle: no WHERE gets WHERE; a WHERE anywhere (also in a subquery) counts.
    {"oracle-9i", "select a from t limit 3", "select a from t  WHERE ROWNUM<=  3 "},
    {"oracle-9i", "select a from t where b in (select c from u where d=1) limit 3",
     "select a from t where b in (select c from u where d=1)  AND ROWNUM<=  3 "},
    // Oracle: an ORDER BY that only the blank-reduced head shows stays where it is.
    {"oracle-9i", "select a from t order  by a limit 3",
     "select a from t order  by a  WHERE ROWNUM<=  3 "},
    // concat without select is left alone; two identical calls go in one step.
    {"postgresql-7.4", "update t set a=concat(b,c)", "update t set a=concat(b,c)"},
    {"postgresql-7.4", "select concat(a,b), concat(a,b) from t",
     "select cast((a||b) as varchar(250)), cast((a||b) as varchar(250)) from t"},
    // A call holding parentheses is cut at its first ")": the text that runs is not valid SQL.
    {"postgresql-7.4", "select concat(concat(a,b),c) from t",
     "select cast((cast((a||b) as varchar(250)) as varchar(250)),c) from t"},
    // A concat with no ")" after it cannot be rewritten: it is left, and the call returns.
    {"postgresql-7.4", "select concat(a,b) from t where x = \"concat\"",
     "select cast((a||b) as varchar(250)) from t where x = 'concat'"},
    {"mssql", "select aconcat from t", "select aconcat from t"},
};

TEST(TranslateSqlDialect, RewritesPerDatabaseType) {
  for (const Case& c : kCases) {
    EXPECT_EQ(TranslateSqlDialect(c.sql, c.type), c.runs) << c.type << ": " << c.sql;
  }
}

TEST(TranslateSqlDialect, KeepsThaiBytes) {
  const std::string thai = "select \"\xCA\xC1\xAA\xD2\xC2\" as n limit 1";
  EXPECT_EQ(TranslateSqlDialect(thai, "oracle-9i"),
            "select '\xCA\xC1\xAA\xD2\xC2' as n  WHERE ROWNUM<=  1 ");
}

TEST(ReplaceText, ReplacesLeftToRightWithoutRescanning) {
  EXPECT_EQ(ReplaceText("aaa", "aa", "a"), "aa");
  EXPECT_EQ(ReplaceText("abcabc", "b", "xbx"), "axbxcaxbxc");
  EXPECT_EQ(ReplaceText("Abc", "a", "z"), "Abc");
  EXPECT_EQ(ReplaceText("abc", "", "z"), "abc");
  EXPECT_EQ(ReplaceText("", "a", "z"), "");
}

TEST(ApplyQuoteRule, TurnsDoubleQuotesThenCarets) {
  EXPECT_EQ(ApplyQuoteRule("\"a^^b\""), "'a\"b'");
  // A second pass turns the produced double quote into a single quote as well.
  EXPECT_EQ(ApplyQuoteRule(ApplyQuoteRule("\"a^^b\"")), "'a'b'");
}

}  // namespace
}  // namespace tolva
