/*
 * Unit tests of the query helpers on a MemoryDbSession, which answers each statement from a result
 * registered for a fragment of its text. It records the commands and queries it receives and the
 * transactions it commits. The tests check what reaches the session (the quote rule, the dialect
 * rewrite, the insert of a missing setting) as well as what the helpers return.
 */
#include "service/query_helpers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/testing/memory_db_session.h"
#include "wire/dataset/client_dataset.h"

namespace tolva {
namespace {

using testing::MemoryDbSession;
using testing::MemoryResult;

TEST(VariantText, ConvertsEveryKind) {
  EXPECT_EQ(VariantText(Variant()), "");
  // The value needs more than 32 bits, so it shows that the integer case keeps 64-bit values.
  EXPECT_EQ(VariantText(Variant::Integer(-12345678901)), "-12345678901");
  EXPECT_EQ(VariantText(Variant::Boolean(true)), "True");
  EXPECT_EQ(VariantText(Variant::Float(1.5)), "1.5");
  EXPECT_EQ(VariantText(Variant::Text("\xBB\xC3")), "\xBB\xC3");
  // 45292 days after 30 December 1899 is 2024-01-01. The .5 fraction is 43,200,000 ms, which
  // prints as 12:00:00 with no milliseconds because ms % 1000 is 0. At .0, ms is 0 and only the
  // date is printed.
  EXPECT_EQ(VariantText(Variant::DateTime(45292.5)), "2024-01-01 12:00:00");
  EXPECT_EQ(VariantText(Variant::DateTime(45292.0)), "2024-01-01");
}

TEST(GetSqlSubQueryData, ListsTheFirstColumnInOrderBareOrQuoted) {
  using Values = std::vector<std::optional<std::string>>;
  struct Case {
    bool integer;
    Values values;
    std::string list;
  };
  const Case cases[] = {
      {true, {"3", "17", std::nullopt}, "3,17,-1"},
      {true, {}, "-999"},
      {false, {"I10", "J45"}, "'I10','J45'"},
      // A stored quote or backslash cannot end the literal it goes into.
      {false, {"a'b", "c\\d"}, "'a\\'b','c\\\\d'"},
      {false, {}, "\"\""},
  };
  for (const Case& c : cases) {
    MemoryDbSession session;
    MemoryResult result{{{"v", c.integer}}, {}, {}};
    for (const auto& v : c.values) result.rows.push_back({v});
    session.Answer("from t", result);
    EXPECT_EQ(GetSqlSubQueryData(session, "select v from t"), c.list) << c.list;
  }
}

TEST(GetSqlData, FirstValueOrNullAndTheStatementAsRewrittenForTheSessionsDialect) {
  MemoryDbSession mysql;
  mysql.Answer("from patient", testing::TextColumn("hn", {"000123", "000456"}));
  mysql.Answer("from nobody", testing::TextColumn("hn", {}));
  EXPECT_EQ(GetSqlData(mysql, "select hn from patient where cid = \"1\""), Variant::Text("000123"));
  EXPECT_TRUE(GetSqlData(mysql, "select hn from nobody").IsNull());
  // The quote rule ran before the session saw the statement.
  EXPECT_EQ(mysql.queries.front(), "select hn from patient where cid = '1'");

  // Another protocol gets its own dialect from the session, not from the caller.
  MemoryDbSession mssql("mssql");
  mssql.Answer("patient", testing::TextColumn("hn", {"1"}));
  (void)GetSqlData(mssql, "select hn from patient limit 1");
  // The mssql session turns limit 1 into top 1 and leaves the space that stood before limit.
  EXPECT_EQ(mssql.queries.front(), "select top 1 hn from patient ");
}

TEST(GetSqlData, ACommandRunsAndThenRaisesInvalidDataPacket) {
  MemoryDbSession session;
  try {
    (void)GetSqlData(session, " \r\nUpDaTe t set a = \"x\"");
    ADD_FAILURE() << "no exception";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(std::string(e.what()), kInvalidDataPacket);
  }
  // The command reaches the session with its double-quoted literal already turned into single
  // quotes, and no query is made.
  EXPECT_EQ(session.commands, std::vector<std::string>{" \r\nUpDaTe t set a = 'x'"});
  EXPECT_TRUE(session.queries.empty());
}

TEST(GetSysVar, ReadsAValueOrCreatesTheMissingNameInOneCommittedTransaction) {
  MemoryDbSession present;
  present.Answer("count(*)", testing::Count(1));
  present.Answer("select sys_value", testing::TextColumn("sys_value", {"9"}));
  EXPECT_EQ(GetSysVar(present, "hn_digit"), "9");
  EXPECT_TRUE(present.commands.empty());

  MemoryDbSession missing;
  missing.Answer("count(*)", testing::Count(0));
  // The empty sys_var result carries its table name, so Insert and Post yield a delta. ApplyDelta
  // turns that delta into one parameterised INSERT that stores the name unescaped.
  MemoryResult row{{{"sys_name", false}, {"sys_value", false}}, {}, "sys_var"};
  missing.Answer("select * from sys_var", row);
  EXPECT_EQ(GetSysVar(missing, "a'b"), "");
  EXPECT_EQ(missing.commands,
            std::vector<std::string>{"INSERT INTO `sys_var` (`sys_name`) VALUES (?) <- a'b"});
  EXPECT_EQ(missing.transactions_committed, 1);
  EXPECT_EQ(missing.queries.back(), "select * from sys_var where sys_name='a\\'b'");
}

TEST(GetSqlData, DatabaseFailuresPassUnchangedAndLeaveTheLockFree) {
  MemoryDbSession session;
  EXPECT_THROW((void)GetSqlData(session, "select x from no_such_table"), DatabaseError);
  // try_lock succeeds only if the failing statement released the session's lock.
  EXPECT_TRUE(session.lock().try_lock());
  session.lock().unlock();
}

}  // namespace
}  // namespace tolva
