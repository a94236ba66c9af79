/*
 * Runs ApplyDelta against a private MySQL database. Each test loads rows into a TClientDataSet
 * with OpenSqlDataSet, edits them, writes the Delta back and checks the table through direct
 * queries. The tables nokey, which has no key, and vals, keyed by id, are created once per suite
 * and shared by its tests. The ovst rows are expected to exist already.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "bus/message_fields.h"
#include "drivers/mysql_connection.h"
#include "drivers/mysql_session.h"
#include "service/apply_delta.h"
#include "service/data_packet.h"
#include "service/private_database_testing.h"
#include "service/query_helpers.h"
#include "wire/dataset/client_dataset.h"

namespace tolva {
namespace {

class ApplyDeltaTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    db_ = std::make_unique<testing::PrivateDatabase>("keld_delta_");
    MySqlConnection c(db_->Settings());
    c.Execute("CREATE TABLE nokey (a varchar(10) NULL, b varchar(10) NULL)");
    c.Execute("INSERT INTO nokey VALUES ('1', 'x'), ('2', 'y')");
    c.Execute("CREATE TABLE vals (id int PRIMARY KEY, s varchar(50) NULL, m text NULL)");
  }
  static void TearDownTestSuite() { db_.reset(); }

  void SetUp() override {
    c_ = std::make_unique<MySqlConnection>(db_->Settings());
    s_ = std::make_unique<MySqlSession>(*c_, DBLock());
    const std::string missing = testing::ClientDataSetMissing(*s_);
    // A non-empty message from ClientDataSetMissing skips the test instead of failing it.
    if (!missing.empty()) GTEST_SKIP() << missing;
  }

  std::int64_t Count(const std::string& sql) {
    return GetSqlData(*s_, "select count(*) " + sql).AsInteger();
  }
  // The first value of a query exactly as the server sends it.
  std::optional<std::string> Raw(const std::string& sql) {
    MySqlResult r = c_->Query(sql);
    // std::nullopt stands for either no row or a NULL value, so a NULL column stays distinct from
    // an empty string.
    if (!r.Next() || !r.Value(0)) return std::nullopt;
    return std::string(*r.Value(0));
  }

  static std::unique_ptr<testing::PrivateDatabase> db_;
  std::unique_ptr<MySqlConnection> c_;
  std::unique_ptr<MySqlSession> s_;
};

std::unique_ptr<testing::PrivateDatabase> ApplyDeltaTest::db_;

// The write-back finds each row by its values as loaded. The second patient's visits lack
// more GUIDs than the room its load leaves beside the rows: keeping the prior versions moves
// the records while they are being modified.
TEST_F(ApplyDeltaTest, RowsWithoutGuidGetOneAndNothingElseChanges) {
  for (const std::string hn : {"000000025", "000000120"}) {
    SCOPED_TRACE(hn);
    const std::string select = "select * from ovst where hn = \"" + hn + "\"";
    // A visit lacks a guid when qyx_guid is NULL or empty.
    const std::string empty = "(qyx_guid is null or qyx_guid = '')";
    const std::int64_t missing = Count("from ovst where hn = '" + hn + "' and " + empty);
    const std::int64_t missing_elsewhere = Count("from ovst where hn <> '" + hn + "' and " + empty);
    ASSERT_GT(missing, 0);
    // The checksum over vn, hn, vstdate and vsttime must come back identical, which shows the
    // write-back touched only qyx_guid.
    const std::string checksum =
        "select sum(crc32(concat_ws('|', vn, hn, vstdate, vsttime))) from ovst where hn = '" +
        hn + "'";
    const std::string before = *Raw(checksum);

    TClientDataSet g;
    OpenSqlDataSet(g, *s_, select);
    for (g.First(); !g.Eof(); g.Next()) {
      // Only rows without a guid are edited, so the change count equals the missing count asserted
      // below.
      if (!g.FieldByName("qyx_guid").AsString().empty()) continue;
      g.Edit();
      g.FieldByName("qyx_guid").SetAsString(NewGuidText());
      g.Post();
    }
    ASSERT_EQ(g.ChangeCount(), missing);
    EXPECT_EQ(ApplyDelta(*s_, g.Delta(), select), 0);

    EXPECT_EQ(Count("from ovst where hn = '" + hn + "' and " + empty), 0);
    // Every guid written is expected to be 38 characters long.
    EXPECT_EQ(Count("from ovst where hn = '" + hn + "' and length(qyx_guid) <> 38"), 0);
    // Other patients' rows without a guid stay as they were, so the write-back matched only the
    // loaded rows.
    EXPECT_EQ(Count("from ovst where hn <> '" + hn + "' and " + empty), missing_elsewhere);
    EXPECT_EQ(*Raw(checksum), before);
  }
}

TEST_F(ApplyDeltaTest, SecondPassFindsRowsByAllFieldsAndWritesEachRowOnce) {
  const std::string select = "select * from nokey";
  TClientDataSet d;
  OpenSqlDataSet(d, *s_, select);
  d.First();
  d.Edit();
  d.FieldByName("b").SetAsString("z");  // no key: the first pass cannot find it
  d.Post();
  d.Insert();
  d.FieldByName("a").SetAsString("3");
  d.FieldByName("b").SetAsString("w");
  d.Post();
  // The update fails the key pass, so the second pass finds the row by the old values of a and b.
  // The insert, already written in the first pass, is not repeated, which leaves three rows.
  EXPECT_EQ(ApplyDelta(*s_, d.Delta(), select), 0);
  EXPECT_EQ(Count("from nokey"), 3);
  EXPECT_EQ(Count("from nokey where a = '1' and b = 'z'"), 1);
  EXPECT_EQ(Count("from nokey where a = '3' and b = 'w'"), 1);

  // A row gone behind the dataset's back fails in both passes and is reported, not raised.
  OpenSqlDataSet(d, *s_, select);
  d.First();
  d.Edit();
  d.FieldByName("b").SetAsString("gone");
  d.Post();
  c_->Execute("DELETE FROM nokey WHERE a = '1'");
  EXPECT_EQ(ApplyDelta(*s_, d.Delta(), select), 1);
}

TEST_F(ApplyDeltaTest, ValuesAreStoredExactly) {
  const std::string text = "a'b\"c\\d^^e%_";
  // The explicit length 9 keeps the embedded NUL. The memo also holds quotes, a backslash, CR LF,
  // 0x1a and two high bytes.
  const std::string memo = std::string("x\0y'\"\\\r\n\x1a", 9) + "\xBB\xC3";
  const std::string select = "select * from vals where id = 1";
  TClientDataSet d;
  OpenSqlDataSet(d, *s_, select);
  d.Insert();
  d.FieldByName("id").SetAsString("1");
  d.FieldByName("s").SetAsString(text);
  d.FieldByName("m").SetAsString(memo);
  d.Post();
  ASSERT_EQ(ApplyDelta(*s_, d.Delta(), select), 0);
  // Both values come back byte for byte because ApplyDelta binds them instead of pasting them into
  // the SQL text.
  EXPECT_EQ(Raw("select s from vals where id = 1"), text);
  EXPECT_EQ(Raw("select m from vals where id = 1"), memo);

  // An update finds the row by its key and sets a value to null.
  OpenSqlDataSet(d, *s_, select);
  d.First();
  d.Edit();
  d.FieldByName("s").Clear();
  d.Post();
  ASSERT_EQ(ApplyDelta(*s_, d.Delta(), select), 0);
  EXPECT_EQ(Raw("select s from vals where id = 1"), std::nullopt);
  // m was not edited, so it stays out of the SET list and keeps its value.
  EXPECT_EQ(Raw("select m from vals where id = 1"), memo);
}

TEST_F(ApplyDeltaTest, RefusesStatementsOfMoreThanOneTable) {
  TClientDataSet d;
  OpenSqlDataSet(d, *s_, "select * from vals");
  d.Insert();
  d.FieldByName("id").SetAsString("7");
  d.Post();
  const Variant delta = d.Delta();
  for (const char* sql :
       {"select * from vals, nokey", "select * from vals join nokey",
        "select * from (select * from vals) v", "select * from vals union select 1, 2, 3"}) {
    // Each statement reads more than one table, a derived table or a union, so ApplyDelta raises
    // Error before writing anything.
    EXPECT_THROW((void)ApplyDelta(*s_, delta, sql), Error) << sql;
  }
  // The refused attempts wrote nothing: id 7 is absent.
  EXPECT_EQ(Count("from vals where id = 7"), 0);
  EXPECT_EQ(ApplyDelta(*s_, Variant(), "select * from vals"), 0);
}

}  // namespace
}  // namespace tolva
