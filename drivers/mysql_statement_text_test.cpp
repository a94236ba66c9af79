#include "drivers/mysql_statement_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolva {
namespace {

MySqlColumn Col(std::string name, std::string table, std::string org_table) {
  MySqlColumn c;
  c.org_name = c.name = std::move(name);
  c.table = std::move(table);
  c.org_table = std::move(org_table);
  return c;
}

const std::vector<MySqlColumn> kColumns = {Col("vn", "o", "ovst"), Col("vstdate", "o", "ovst"),
                                           Col("x", "", "")};
std::vector<ProviderField> Fields() {
  std::vector<ProviderField> f(3);
  f[0].name = "vn";
  f[1].name = "vstdate";
  f[2].name = "x";
  return f;
}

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
  };
  for (const Case& c : cases) EXPECT_EQ(Order(c.sql), c.order) << c.sql;
}

TEST(StatementText, SingleTableOnlyWithoutJoinsOrSecondTables) {
  struct Case {
    const char* sql;
    const char* table;
  };
  const Case cases[] = {
      {"select * from ovst where vn in (\"1\")", "ovst"},
      {"select \"x\" as x, o.* from ovst o where o.vn in (select vn from t)", "ovst"},
      {"select * from ovst o left outer join vn_stat v on v.vn = o.vn", ""},
      {"select o.vn from ovst o, vn_stat v where v.vn = o.vn", ""},
      {"select * from (select * from ovst) o", ""},
      {"select vn from ovst union select vn from ovst", ""},
      {"select 1", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(SingleTableOf(c.sql, kColumns), c.table) << c.sql;
  const std::vector<MySqlColumn> mixed = {Col("vn", "o", "ovst"), Col("pdx", "v", "vn_stat")};
  EXPECT_EQ(SingleTableOf("select * from ovst", mixed), "");
}

}  // namespace
}  // namespace tolva
