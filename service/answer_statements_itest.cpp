/*
 * Runs every answered table's statements against the sample test database, each rewritten for the
 * "mysql-4.1" dialect before it runs. One test appends kNoRowsTail and checks only the result's
 * column metadata. The other builds a sample value for each AnswerValue kind, appends
 * StatementTail, and compares its row count with RowCondition run on the bare table.
 */
#include "service/answer_statements.h"

#include <gtest/gtest.h>

#include <string>

#include "drivers/mysql_connection.h"
#include "drivers/test_database.h"
#include "service/sql_dialect.h"
#include "service/sql_literal.h"

namespace tolva {
namespace {

MySqlResult RunSql(MySqlConnection& c, const std::string& sql) {
  return c.Query(TranslateSqlDialect(sql, "mysql-4.1"));
}

// The first column of a query as an in-list: text values quoted, numbers bare.
std::string InList(MySqlConnection& c, const std::string& sql, bool text) {
  MySqlResult r = RunSql(c, sql);
  std::string list;
  while (r.Next()) {
    if (!list.empty()) list += ",";
    const std::string v(r.Value(0).value_or(""));
    list += text ? QuoteSqlLiteral(v) : v;
  }
  // An empty result still yields a one-element list: a quoted empty string for text, or -999 for
  // numbers. This matters because "in ()" is not valid SQL.
  return list.empty() ? (text ? "\"\"" : "-999") : list;
}

// A value for each kind that selects rows of the sample database.
std::string SampleValue(MySqlConnection& c, const AnswerTable& t) {
  switch (t.value) {
    case AnswerValue::kHospitalNumber:
      return "000000025";
    case AnswerValue::kAdmissionList:
      return InList(c, "select an from ipt where hn in (\"000000025\", \"000000008\")", true);
    case AnswerValue::kPersonList:
      return InList(c, "select person_id from person where cid in "
                       "(\"3100000000071\", \"3100000000080\")", false);
    case AnswerValue::kWbcServiceList:
      return InList(c, "select person_wbc_service_id from person_wbc_service", false);
    case AnswerValue::kEpiVaccineList:
      return InList(c, "select person_epi_vaccine_id from person_epi_vaccine", false);
    case AnswerValue::kVisitBatch:
      // Draws up to ten distinct visit numbers from the row's own table, matching kVisitBatchSize.
      return InList(c, "select distinct vn from " + std::string(t.table_name) + " limit 10", true);
    case AnswerValue::kLabOrderList:
      return InList(c, "select lab_order_number from lab_head limit 10", false);
  }
  return {};
}

void ExpectPlaceholders(const MySqlResult& r, const AnswerTable& t, std::size_t row) {
  const auto& cols = r.columns();
  ASSERT_GT(cols.size(), 3u);
  EXPECT_EQ(cols[0].name, "quarl_hospcode");
  EXPECT_EQ(cols[1].name, "quarl_hospital_name");
  EXPECT_EQ(cols[1].length, 44u);
  // Row 1 carries no cid column, so only later rows must have a 13-character cid in third place.
  if (row != 1) {
    EXPECT_EQ(cols[2].name, "cid");
    EXPECT_EQ(cols[2].length, 13u);
  }
  // Row 8 is exempt from the 5-character length check on the first column.
  if (row != 8) {
    EXPECT_EQ(cols[0].length, 5u);
  }
  bool guid = false;
  // Only a qyx_guid whose originating table is the row's bare table counts; one that comes from a
  // joined table does not.
  for (const auto& col : cols) guid = guid || (col.name == "qyx_guid" && col.org_table == t.table_name);
  EXPECT_TRUE(guid) << t.table_name;
}

TEST(AnswerStatements, EveryStatementRunsWithNoRowsTail) {
  MySqlConnection c(testing::TestDatabaseSettings());
  for (std::size_t i = 0; i < kAnswerTableCount; ++i) {
    const AnswerTable& t = kAnswerTables[i];
    SCOPED_TRACE("row " + std::to_string(i + 1));
    MySqlResult r = RunSql(c, std::string(t.base_statement) + std::string(kNoRowsTail));
    // The " where 1<0" tail selects nothing, so only the column metadata is tested; a missing
    // table or column makes the query fail.
    EXPECT_EQ(r.row_count(), 0u);
    ExpectPlaceholders(r, t, i + 1);
  }
}

TEST(AnswerStatements, EveryStatementWithItsTailAnswersSampleRows) {
  MySqlConnection c(testing::TestDatabaseSettings());
  for (std::size_t i = 0; i < kAnswerTableCount; ++i) {
    const AnswerTable& t = kAnswerTables[i];
    SCOPED_TRACE("row " + std::to_string(i + 1));
    const std::string value = SampleValue(c, t);
    MySqlResult r = RunSql(c, std::string(t.base_statement) + StatementTail(t, value));
    EXPECT_GT(r.row_count(), 0u);
    ExpectPlaceholders(r, t, i + 1);
    // The row condition selects the same rows from the bare table.
    MySqlResult bare = RunSql(c, "select * from " + std::string(t.table_name) + " where " +
                                  RowCondition(t, value));
    // Equal counts show that the joins of the base statement neither drop nor repeat rows of the
    // bare table for the same value.
    EXPECT_EQ(bare.row_count(), r.row_count());
  }
}

}  // namespace
}  // namespace tolva
