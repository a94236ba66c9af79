#include "drivers/mysql_result.h"

#include <gtest/gtest.h>

#include <string>

#include "drivers/mysql_connection.h"
#include "drivers/test_database.h"

namespace tolva {
namespace {

using testing::TestDatabaseSettings;

// Enough rows that the server is still sending when the client stops or fails.
inline constexpr char kManyRows[] =
    "select seq, repeat('x', 1000) as pad from seq_1_to_20000 order by seq";

std::string SessionId(MySqlConnection& c) {
  MySqlResult r = c.Query("select connection_id()");
  return r.Next() ? std::string(r.Value(0).value_or("")) : std::string();
}

TEST(StreamQuery, ReadsEveryRowAndNullsLikeAStoredResult) {
  MySqlConnection c(TestDatabaseSettings());
  MySqlResult r = StreamQuery(c, "select seq, if(seq mod 2 = 0, null, seq * 10) as v "
                                 "from seq_1_to_5 order by seq");
  ASSERT_EQ(r.columns().size(), 2u);
  EXPECT_EQ(r.columns()[1].name, "v");
  std::string seen;
  while (r.Next()) seen += std::string(*r.Value(0)) + "=" + std::string(r.Value(1).value_or("-")) + " ";
  EXPECT_EQ(seen, "1=10 2=- 3=30 4=- 5=50 ");
  EXPECT_EQ(r.row_count(), 5u);
  EXPECT_FALSE(r.Next());  // stays at the end
  EXPECT_NO_THROW(c.Execute("do 1"));

  MySqlResult none = StreamQuery(c, "do 1");  // a statement without a result
  EXPECT_TRUE(none.columns().empty());
  EXPECT_FALSE(none.Next());
}

TEST(StreamQuery, ResultLeftEarlyFreesTheSession) {
  MySqlConnection c(TestDatabaseSettings());
  {
    MySqlResult r = StreamQuery(c, kManyRows);
    ASSERT_TRUE(r.Next());
    EXPECT_EQ(r.Value(0), "1");
  }
  EXPECT_NO_THROW(c.Execute("do 1"));  // the rest was read and dropped, not left pending
}

// The server fails after it has sent rows: the cursor must not just end as if all were read.
TEST(StreamQuery, ServerErrorAfterTheFirstRowsIsRaised) {
  MySqlConnection c(TestDatabaseSettings());
  MySqlResult r = StreamQuery(
      c, "select s.seq, (select t.seq from seq_1_to_2 t where s.seq > 15000 and t.seq <= "
         "s.seq) as bad, repeat('x', 200) as pad from seq_1_to_20000 s");
  std::size_t rows = 0;
  try {
    while (r.Next()) ++rows;
    FAIL() << "ended without error after " << rows << " rows";
  } catch (const DatabaseError& e) {
    EXPECT_EQ(e.code(), 1242u);  // subquery returns more than 1 row
  }
  EXPECT_GT(rows, 0u);
  EXPECT_FALSE(r.Next());
  EXPECT_NO_THROW(c.Execute("do 1"));
}

TEST(StreamQuery, SessionKilledWhileStreamingIsRaisedAndReconnects) {
  MySqlConnection c(TestDatabaseSettings());
  MySqlConnection killer(TestDatabaseSettings());
  const std::string id = SessionId(c);
  MySqlResult r = StreamQuery(c, kManyRows);
  ASSERT_TRUE(r.Next());
  killer.Execute("KILL " + id);
  EXPECT_THROW(
      while (r.Next()) {}, DatabaseError);
  EXPECT_FALSE(c.connected());
  EXPECT_NE(SessionId(c), id);
}

}  // namespace
}  // namespace tolva
