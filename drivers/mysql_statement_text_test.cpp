/*
 * Checks the statement-text readers against tables of SQL strings and their expected results,
 * reporting each failure with its SQL. The default-order cases go through Order against one fixed
 * three-column result: two columns come from ovst under alias o, and x has no table. The
 * single-table cases use the same columns plus one mixed set. The table-name and lock cases need
 * no columns. Within each table the cases are grouped by theme: letter case and backquotes, quoted
 * texts and parentheses, which ORDER BY counts, and items that name no result column.
 */
#include "drivers/mysql_statement_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolva {
namespace {

// Name and original name are the same. `table` is the alias as the result reports it and
// `org_table` the real table, which is why "order by o.vn" resolves and "order by ovst.vn" does
// not.
MySqlColumn Col(std::string name, std::string table, std::string org_table) {
  MySqlColumn c;
  c.org_name = c.name = std::move(name);
  c.table = std::move(table);
  c.org_table = std::move(org_table);
  return c;
}

// The column x has no table, so it resolves only by bare name or by position. For example, "order
// by x" gives "x+ " but "order by o.x" gives nothing.
const std::vector<MySqlColumn> kColumns = {Col("vn", "o", "ovst"), Col("vstdate", "o", "ovst"),
                                           Col("x", "", "")};
// The fields run parallel to kColumns by index, and resolved items are reported by these names.
// Position 2 picks f[1], so "order by 2 asc, 1" gives "vstdate+ vn+ ".
std::vector<ProviderField> Fields() {
  std::vector<ProviderField> f(3);
  f[0].name = "vn";
  f[1].name = "vstdate";
  f[2].name = "x";
  return f;
}

// Flattens the resolved order into "name+ " or "name- " per item, trailing blank included. One
// string compare then checks the names, their directions and their count; for example "order by
// vstdate desc, vn" gives "vstdate- vn+ ".
std::string Order(const std::string& sql) {
  std::string out;
  for (const auto& o : ResolveDefaultOrder(sql, kColumns, Fields())) {
    out += o.name + (o.descending ? "-" : "+") + " ";
  }
  return out;
}

TEST(StatementText, DefaultOrderFromTheLastTopLevelOrderBy) {
  struct Case {
    const char* sql;
    const char* order;
  };
  // One item that is not a result column empties the whole order: "order by vn, (select 1)" gives
  // "" even though vn alone resolves. Positions count from 1, so 0, 4 and 99999999999 give nothing
  // while 01 gives vn. An unclosed backquote runs to the end of the text, and an unclosed quote
  // hides everything after it.
  const Case cases[] = {
      {"select * from ovst o", ""},
      {"select * from ovst o order by vstdate desc, vn", "vstdate- vn+ "},
      {"select * from ovst o ORDER  BY o.vstdate DESC limit 5", "vstdate- "},
      {"select * from ovst o order by 2 asc, 1", "vstdate+ vn+ "},
      {"select * from ovst o order by `vn`", "vn+ "},
      {"select * from ovst o where vn in (select vn from t order by a) ", ""},
      {"select * from ovst o where a = 'order by vn'", ""},
      {"select * from ovst o order by vstdate + 1", ""},  // an expression: no order
      {"select * from ovst o order by hn", ""},           // not a result column
      {"select * from ovst o order by 4", ""},
      {"select * from ovst o order by p.vn", ""},         // another alias
      // Letter case, backquotes and blanks.
      {"SELECT * FROM ovst o ORDER BY O.VSTDATE, `o`.`vn` desc", "vstdate+ vn- "},
      {"select * from ovst o order by `VN` DESC", "vn- "},
      {"select * from ovst o `order` by vn", "vn+ "},
      {"select `order by x` from ovst o order by vn", "vn+ "},
      {"select *\nfrom ovst o\torder\r\nby vn", "vn+ "},
      {"select * from ovst o order by vn`,`vstdate", ""},  // one word
      {"select * from ovst o order by vn `,` vstdate", "vn+ vstdate+ "},
      {"select * from ovst o order by ``", ""},
      {"select * from ovst o order by `vn", "vn+ "},  // the backquote runs to the end
      {"select * from ovst o order by \xca\xc1", ""},
      {"select * from ovst o order by vn\x01", ""},
      // Quoted texts, escapes and parentheses, closed or not.
      {"select * from ovst o where a = \"it\\\"s\" order by 2", "vstdate+ "},
      {"select * from ovst o where a = 'x''y' order by vn", "vn+ "},
      {"select * from ovst o where a = 'x' 'order by vn'", ""},
      {"select * from ovst o where a = \"x\\", ""},
      {"select * from ovst o order by vn where a='x", "vn+ "},
      {"select * from ovst o where vn in (\"1\",\"2\")) order by vn", "vn+ "},
      {"select * from ovst o) order by vn", "vn+ "},
      {"select * from ovst o order by vn, (select 1)", ""},
      {"select * from ovst o order by vn, (x", ""},
      // Which ORDER BY, and where its list ends.
      {"select * from ovst o order by vn union select * from t order by vstdate", "vstdate+ "},
      {"select * from ovst o order by vstdate union select * from t", "vstdate+ "},
      {"select * from ovst o order by vn order by vstdate", "vstdate+ "},
      {"select * from ovst o order order by by vn", ""},
      {"select * from ovst o order by vn desc limit 1 ;", "vn- "},
      {"select * from ovst o order by vn desc for update", "vn- "},
      {"select * from ovst o order by vn procedure analyse()", "vn+ "},
      {"select * from ovst o order by vn into @a", "vn+ "},
      {"select * from ovst o order by vn lock in share mode", "vn+ "},
      {"order by vn", "vn+ "},
      {"", ""},
      // Items that are not a result column.
      {"select * from ovst o order by", ""},
      {"select * from ovst o order by vn,", ""},
      {"select * from ovst o order by vn asc desc", ""},
      {"select * from ovst o order by 01", "vn+ "},
      {"select * from ovst o order by +1", ""},
      {"select * from ovst o order by 0", ""},
      {"select * from ovst o order by 99999999999", ""},
      {"select * from ovst o order by x", "x+ "},
      {"select * from ovst o order by o.x", ""},
      {"select * from ovst o order by ovst.vn", ""},  // the alias, not the table
      {"select * from ovst o order by o.vn.x", ""},
      {"select * from ovst o order by .vn", "vn+ "},
      {"select * from ovst o order by vn.", ""},
  };
  // Streaming the SQL after the check names the failing statement in the report.
  for (const Case& c : cases) EXPECT_EQ(Order(c.sql), c.order) << c.sql;
}

TEST(StatementText, SingleTableOnlyWithoutJoinsOrSecondTables) {
  struct Case {
    const char* sql;
    const char* table;
  };
  // A join of any spelling, a comma between tables, a derived table or a top-level union gives
  // empty. A union inside parentheses or quotes does not count. Every non-empty expectation is
  // ovst, the org_table of kColumns.
  const Case cases[] = {
      {"select * from ovst where vn in (\"1\")", "ovst"},
      {"select \"x\" as x, o.* from ovst o where o.vn in (select vn from t)", "ovst"},
      {"select * from ovst o left outer join vn_stat v on v.vn = o.vn", ""},
      {"select o.vn from ovst o, vn_stat v where v.vn = o.vn", ""},
      {"select * from (select * from ovst) o", ""},
      {"select vn from ovst union select vn from ovst", ""},
      {"select 1", ""},
      {"SELECT * FROM `ovst` WHERE vn = 1", "ovst"},
      {"select * `from` ovst", "ovst"},
      {"select * from `ovst o, t`", "ovst"},
      {"select 'from' , x from ovst", "ovst"},
      {"select * from ovst o where x in (select a from b union select c from d)", "ovst"},
      {"select * from ovst o where a = 'union'", "ovst"},
      {"select * from ovst o where a='unterminated", "ovst"},
      {"select * from ovst o for update", "ovst"},
      {"select * from ovst lock in share mode", "ovst"},
      {"select * from ovst o;", "ovst"},
      {"select * from ovst o)", "ovst"},
      {"select * from ovst straight_join t", ""},
      {"select * from ovst o JOIN t", ""},
      {"select * from ovst o natural join t", ""},
      {"select * from ovst, t", ""},
      {"select * from ovst o ( ", ""},
      {"select * from ovst `union`", ""},
      {"select * from ovst o order by vn union", ""},
      {"select vn union select vn from ovst", ""},
      {"select * from", ""},
      {"select * fromovst", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(SingleTableOf(c.sql, kColumns), c.table) << c.sql;
  // Here the FROM names one table, yet the result columns come from two tables, and that alone
  // makes the answer empty.
  const std::vector<MySqlColumn> mixed = {Col("vn", "o", "ovst"), Col("pdx", "v", "vn_stat")};
  EXPECT_EQ(SingleTableOf("select * from ovst", mixed), "");
}

TEST(StatementText, TableNameForMessagesIsTheFirstOneNamed) {
  struct Case {
    const char* sql;
    const char* table;
  };
  // The first table named is kept as written, even in a join, and a database-qualified name keeps
  // its qualifier. A subquery in the select list is skipped. Backquotes around "lab head" are
  // removed but its blank stays. A derived table, a missing name or no FROM gives empty.
  const Case cases[] = {
      {"select o.*, \"xxxxx\" as h from xray_report o left outer join ovst v on v.vn = o.vn",
       "xray_report"},
      {"select (select max(x) from other) as m from `lab head` l", "lab head"},
      {"select 'from x' as t from ovst", "ovst"},
      {"UPDATE ovst SET qyx_guid = ? WHERE vn <=> ?", "ovst"},
      {"INSERT INTO sys_var (sys_name) VALUES (?)", "sys_var"},
      {"DELETE FROM pelmo.sys_var WHERE sys_name <=> ?", "pelmo.sys_var"},
      {"select * from (select 1) d", ""},
      {"select count(*) from", ""},
      {"select now()", ""},
      {"SET TRANSACTION ISOLATION LEVEL REPEATABLE READ; BEGIN", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(StatementTableName(c.sql), c.table) << c.sql;
}

TEST(TableLockChangeOf, LockAndUnlockOfTablesOnly) {
  const struct {
    const char* sql;
    TableLockChange change;
  } cases[] = {
      {"LOCK TABLES serial WRITE", TableLockChange::kLock},
      {"  lock table serial read", TableLockChange::kLock},
      {"UNLOCK TABLES", TableLockChange::kUnlock},
      {"unlock\ntables", TableLockChange::kUnlock},
      {"select * from serial lock in share mode", TableLockChange::kNone},
      {"select 'LOCK TABLES x WRITE'", TableLockChange::kNone},
      {"LOCK", TableLockChange::kNone},
      {"DO RELEASE_LOCK('tables')", TableLockChange::kNone},
      {"", TableLockChange::kNone},
  };
  for (const auto& c : cases) EXPECT_EQ(TableLockChangeOf(c.sql), c.change) << c.sql;
}

}  // namespace
}  // namespace tolva
