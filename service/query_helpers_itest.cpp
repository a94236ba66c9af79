/*
 * Integration tests of the query helpers against a real MySQL database held by one PrivateDatabase
 * for the whole suite, since GetSysVar inserts sys_var rows. SetUpTestSuite creates and fills the
 * lists table once. SetUp gives each test its own connection and session and skips the test when
 * ClientDataSetMissing names something missing. The tests compare the helpers' answers with what
 * the same rows give through plain statements.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "drivers/mysql_connection.h"
#include "drivers/mysql_session.h"
#include "service/data_packet.h"
#include "service/private_database_testing.h"
#include "service/query_helpers.h"
#include "service/sql_literal.h"
#include "wire/dataset/client_dataset.h"

namespace tolva {
namespace {

// One private database for the whole program: the helpers write sys_var rows.
class QueryHelpers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    db_ = std::make_unique<testing::PrivateDatabase>("keld_qh_");
    MySqlConnection c(db_->Settings());
    c.Execute(
        "CREATE TABLE lists (k int PRIMARY KEY, i int NULL, s smallint NULL, "
        "b bigint NULL, t varchar(20) NULL)");
    // Row 3 holds null in every numeric column, which gives the -1 and '' entries below. Its text,
    // once MySQL has read the doubled quote and the escaped backslash, holds a single quote, a
    // double quote, a backslash and ^^.
    c.Execute(
        "INSERT INTO lists VALUES (1, 3, 5, 5, 'I10'), (2, 17, 6, 6, 'J45'), "
        "(3, NULL, NULL, NULL, 'a''b\"c\\\\d^^e')");
  }
  static void TearDownTestSuite() { db_.reset(); }

  void SetUp() override {
    c_ = std::make_unique<MySqlConnection>(db_->Settings());
    s_ = std::make_unique<MySqlSession>(*c_, DBLock());
    const std::string missing = testing::ClientDataSetMissing(*s_);
    if (!missing.empty()) GTEST_SKIP() << missing;
  }

  static std::unique_ptr<testing::PrivateDatabase> db_;
  std::unique_ptr<MySqlConnection> c_;
  std::unique_ptr<MySqlSession> s_;
};

std::unique_ptr<testing::PrivateDatabase> QueryHelpers::db_;

TEST_F(QueryHelpers, GetSqlDataGivesTheFirstValueOfItsOwnKindOrNull) {
  EXPECT_EQ(GetSqlData(*s_, "select count(*) as cc from lists"), Variant::Integer(3));
  EXPECT_EQ(GetSqlData(*s_, "select t, k from lists where k = 2"), Variant::Text("J45"));
  EXPECT_TRUE(GetSqlData(*s_, "select t from lists where k = 99").IsNull());
  EXPECT_TRUE(GetSqlData(*s_, "select i from lists where k = 3").IsNull());
  EXPECT_EQ(GetSqlData(*s_, "select hospitalcode from opdconfig"), Variant::Text("10999"));
}

// The update runs before the missing packet raises, so the row is changed. The direct UPDATE
// afterwards puts 'I10' back, because SubQueryListsByColumnType expects it in row 1.
TEST_F(QueryHelpers, ACommandRunsAndThenFailsAsNoPacket) {
  try {
    (void)GetSqlData(*s_, "  UpDaTe lists set t = \"changed\" where k = 1");
    FAIL() << "a command has no first value";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(std::string(e.what()), kInvalidDataPacket);
  }
  EXPECT_EQ(GetSqlData(*s_, "select t from lists where k = 1"), Variant::Text("changed"));
  c_->Execute("UPDATE lists SET t = 'I10' WHERE k = 1");
  // A failing statement leaves the lock free for the next one.
  EXPECT_THROW((void)GetSqlData(*s_, "select nothing from nowhere"), DatabaseError);
  EXPECT_EQ(GetSqlData(*s_, "select k from lists where k = 1"), Variant::Integer(1));
}

// The bigint column is neither ftSmallint nor ftInteger, so it is quoted like text. Its null row
// gives '' (the empty literal), not -1, and its empty result gives "", not -999.
TEST_F(QueryHelpers, SubQueryListsByColumnType) {
  struct Case {
    const char* sql;
    const char* list;
  } cases[] = {
      {"select i from lists order by k", "3,17,-1"},
      {"select s from lists order by k", "5,6,-1"},
      {"select i from lists where 1<0", "-999"},
      // 64-bit integers are quoted like text.
      {"select b from lists order by k", "'5','6',''"},
      {"select b from lists where 1<0", "\"\""},
      {"select t from lists where k < 3 order by k", "'I10','J45'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetSqlSubQueryData(*s_, c.sql), c.list) << c.sql;
  }
}

TEST_F(QueryHelpers, SubQueryTextsCannotEndTheirLiteral) {
  // The stored text holds ', ", \ and ^^; the list must select exactly the stored rows.
  const std::string list = GetSqlSubQueryData(*s_, "select t from lists order by k");
  // Feeding the list back into an IN condition proves that every escaped literal matches its
  // stored text: all 3 rows count.
  EXPECT_EQ(GetSqlData(*s_, "select count(*) from lists where t in (" + list + ")"),
            Variant::Integer(3));
  const std::string none = GetSqlSubQueryData(*s_, "select t from lists where 1<0");
  // The "" answer becomes '' under the quote rule, and no stored t is empty, so the count is 0.
  EXPECT_EQ(GetSqlData(*s_, "select count(*) from lists where t in (" + none + ")"),
            Variant::Integer(0));
}

TEST_F(QueryHelpers, GetSysVarReadsAndCreatesMissingNames) {
  EXPECT_EQ(GetSysVar(*s_, "hn_digit"), "9");
  // A name with quotes and a backslash is looked up and stored as it is.
  const std::string name = "new'\"\\name";
  EXPECT_EQ(GetSysVar(*s_, name), "");
  const std::string where = " from sys_var where sys_name=" + QuoteSqlLiteral(name);
  EXPECT_EQ(GetSqlData(*s_, "select count(*)" + where), Variant::Integer(1));
  EXPECT_TRUE(GetSqlData(*s_, "select sys_value" + where).IsNull());
  // The row now exists with a null sys_value, so this call takes the count > 0 branch, reads the
  // null as empty text and inserts nothing: the count stays 1.
  EXPECT_EQ(GetSysVar(*s_, name), "");
  EXPECT_EQ(GetSqlData(*s_, "select count(*)" + where), Variant::Integer(1));
}

}  // namespace
}  // namespace tolva
