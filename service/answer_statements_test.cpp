/*
 * Checks the answer table without a database: the exact length of each base statement, the guid
 * and placeholder columns each must carry, and the absence of a WHERE. It also checks the tail and
 * row condition text for sample rows, and that the start-up check names distinct rows.
 */
#include "service/answer_statements.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace tolva {
namespace {

// Characters of each base statement, row 1 to 20: a copy that loses one blank differs.
constexpr std::size_t kLengths[kAnswerTableCount] = {700, 848, 1823, 1593, 650, 587, 548,
                                                     416, 1123, 526, 497, 450, 156, 1035,
                                                     320, 605, 514, 224, 223, 1100};

// Any edit to a statement, even one blank, changes its length and fails here, so kLengths must
// change together with the text.
TEST(AnswerStatements, BaseStatementsHaveTheirExactLengths) {
  for (std::size_t i = 0; i < kAnswerTableCount; ++i) {
    EXPECT_EQ(kAnswerTables[i].base_statement.size(), kLengths[i]) << "row " << i + 1;
  }
}

TEST(AnswerStatements, EveryStatementCarriesTheGuidAndThePlaceholders) {
  for (const AnswerTable& t : kAnswerTables) {
    const std::string_view s = t.base_statement;
    // The guid may be named outright or come in through an o.* or p.* projection, which does not
    // spell the column name.
    EXPECT_TRUE(s.find("qyx_guid") != s.npos || s.find("o.*") != s.npos ||
                s.find("p.*") != s.npos)
        << t.table_name;
    EXPECT_NE(s.find("\"xxxxxxxxxxxxx xxxxxxxx xxxxxxxxxxxxxxxxxxxxx\" as quarl_hospital_name"),
              s.npos)
        << t.table_name;
    // The base holds no " where " because StatementTail begins with one; a second WHERE would not
    // parse.
    EXPECT_EQ(s.find(" where "), s.npos) << t.table_name;
  }
}

TEST(AnswerStatements, TailsAndRowConditions) {
  struct Case {
    int row;
    std::string value;
    std::string tail;
    std::string condition;
  };
  // Rows 1 and 2 differ in spacing around "=", and row 4 adds ipt_type=4 after a double blank. An
  // embedded double quote comes out as \^^ inside the literal, so the hospital number cannot close
  // it.
  const Case cases[] = {
      {1, "000000025", " where p.hn = \"000000025\"", "hn = \"000000025\""},
      {2, "000000025", " where o.hn = \"000000025\"", "hn=\"000000025\""},
      // A hospital number cannot end its literal.
      {1, "1\" or \"1\"=\"1", " where p.hn = \"1\\^^ or \\^^1\\^^=\\^^1\"",
       "hn = \"1\\^^ or \\^^1\\^^=\\^^1\""},
      {3, "'a1','a2'", " where o.an in ('a1','a2')", "an in ('a1','a2')"},
      {4, "'a1'", " where  o.ipt_type=4 and o.an in ('a1')", "ipt_type=4 and an in ('a1')"},
      {5, "1,2", " where o.person_id in (1,2)", "person_id in (1,2)"},
      {6, "-999", " where o.person_wbc_service_id in (-999)", "person_wbc_service_id in (-999)"},
      {7, "3", " where o.person_epi_vaccine_id in (3)", "person_epi_vaccine_id in (3)"},
      {8, "1", " where o.person_id in (1)", "person_id in (1)"},
      {9, "\"v1\",\"v2\"", " where o.vn in (\"v1\",\"v2\")", "vn in (\"v1\",\"v2\")"},
      {20, "\"v1\"", " where o.vn in (\"v1\")", "vn in (\"v1\")"},
      {18, "7", " where o.lab_order_number in (7)", "lab_order_number in (7)"},
      {19, "7", " where o.lab_order_number in (7)", "lab_order_number in (7)"},
  };
  for (const Case& c : cases) {
    const AnswerTable& t = kAnswerTables[c.row - 1];
    EXPECT_EQ(StatementTail(t, c.value), c.tail) << "row " << c.row;
    EXPECT_EQ(RowCondition(t, c.value), c.condition) << "row " << c.row;
  }
}

TEST(AnswerStatements, StartupCheckNamesThirteenDistinctRows) {
  const std::set<int> rows(kStartupCheckRows.begin(), kStartupCheckRows.end());
  EXPECT_EQ(rows.size(), kStartupCheckRows.size());
  // None of rows 2, 5, 8, 13, 16, 17 and 20 is checked at start-up. Thirteen distinct rows plus
  // these seven make all twenty.
  EXPECT_EQ(rows.count(2) + rows.count(5) + rows.count(8) + rows.count(13) + rows.count(16) +
                rows.count(17) + rows.count(20),
            0u);
}

}  // namespace
}  // namespace tolva
