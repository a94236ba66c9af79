/*
 * Integration tests that run MySqlConnection against a live test database, each building its own
 * connections from TestDatabaseSettings(). Most checks read a single value through One(), which
 * runs a query and takes the first column of its first row. AsAdministrator changes server-wide
 * settings that the test account may not change, and the test that uses it restores the old value
 * before it asserts anything. The tests cover the session's setup, result metadata, which errors
 * keep or drop the session, how a session is marked, and binding values to prepared statements.
 */
#include "drivers/mysql_connection.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "drivers/mysql_statement.h"
#include "drivers/session_identity.h"
#include "drivers/test_database.h"

namespace tolva {
namespace {

using testing::TestDatabaseSettings;

// Gives nullopt both for an empty result and for SQL NULL, so a test using it cannot tell the two
// apart.
std::optional<std::string> One(MySqlConnection& c, const std::string& sql) {
  MySqlResult r = c.Query(sql);
  if (!r.Next()) return std::nullopt;
  const auto v = r.Value(0);
  return v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
}

// Runs `sql` as the database server's administrator: the test account may not change
// server-wide settings.
bool AsAdministrator(const std::string& sql) {
  // The SQL is written to the script's standard input; pclose then returns the script's exit
  // status, and only 0 counts as success.
  FILE* admin = ::popen((std::string(TOLVA_SOURCE_DIR) + "/scripts/mariadb.sh sql").c_str(), "w");
  if (admin == nullptr) return false;
  std::fputs(sql.c_str(), admin);
  return ::pclose(admin) == 0;
}

TEST(MySqlConnection, SessionIsTis620RepeatableReadWithBackslashEscapes) {
  MySqlConnection c(TestDatabaseSettings());
  // No statement has run yet, so no session is open: the first Query below opens it.
  EXPECT_FALSE(c.connected());
  EXPECT_EQ(One(c, "select @@character_set_client"), "tis620");
  EXPECT_EQ(One(c, "select @@character_set_results"), "tis620");
  EXPECT_EQ(One(c, "select @@tx_isolation"), "REPEATABLE-READ");
  EXPECT_EQ(One(c, "select @@autocommit"), "1");
  // The C++ literal sends 'a\'b'; with backslash escapes on, the server reads \' as a quote and
  // returns a'b.
  EXPECT_EQ(One(c, "select 'a\\'b'"), "a'b");
  // Thai text comes back as the same TIS-620 bytes.
  EXPECT_EQ(One(c, "select hospitalname from opdconfig"),
            "\xE2\xC3\xA7\xBE\xC2\xD2\xBA\xD2\xC5\xB7\xB4\xCA\xCD\xBA\xE0\xA4\xC5\xB4\xEC");
}

TEST(MySqlConnection, NoBackslashEscapesModeIsTurnedOffOnConnect) {
  MySqlConnection admin(TestDatabaseSettings());
  // The global mode is read before the change, so it can be put back afterwards.
  const auto saved = One(admin, "select @@GLOBAL.sql_mode");
  ASSERT_TRUE(
      AsAdministrator("SET GLOBAL sql_mode = CONCAT(@@GLOBAL.sql_mode, ',NO_BACKSLASH_ESCAPES')"));
  // This connection is made after the global change, so its session starts with
  // NO_BACKSLASH_ESCAPES and the connect has to remove it.
  MySqlConnection c(TestDatabaseSettings());
  const auto mode = One(c, "select @@SESSION.sql_mode");
  const auto quoted = One(c, "select 'a\\'b'");
  // The global mode is restored before any ASSERT or EXPECT, so a failing check cannot leave the
  // server in the changed mode.
  ASSERT_TRUE(AsAdministrator("SET GLOBAL sql_mode = '" + saved.value_or("") + "'"));
  ASSERT_TRUE(mode);
  EXPECT_EQ(mode->find("NO_BACKSLASH_ESCAPES"), std::string::npos);
  // Only NO_BACKSLASH_ESCAPES is gone: the rest of the mode, such as STRICT_TRANS_TABLES, is still
  // there.
  EXPECT_NE(mode->find("STRICT_TRANS_TABLES"), std::string::npos);
  EXPECT_EQ(quoted, "a'b");
}

TEST(MySqlConnection, ResultCarriesColumnMetadataAndNulls) {
  MySqlConnection c(TestDatabaseSettings());
  MySqlResult r = c.Query(
      "select o.vn, o.vstdate, o.oqueue, s.bw, i.unitprice, \"xxxxx\" as quarl_hospcode, "
      "o.an, s.cc from ovst o join opdscreen s on s.vn = o.vn "
      "join opitemrece i on i.vn = o.vn where o.hn = '000000025' limit 1");
  const auto& cols = r.columns();
  ASSERT_EQ(cols.size(), 8u);
  EXPECT_EQ(cols[0].name, "vn");
  EXPECT_EQ(cols[0].table, "o");
  EXPECT_EQ(cols[0].org_table, "ovst");
  EXPECT_EQ(cols[0].org_name, "vn");
  EXPECT_EQ(cols[0].type, MySqlType::kVarString);
  EXPECT_EQ(cols[0].length, 13u);  // one byte per character in tis620
  EXPECT_TRUE(cols[0].primary_key());
  EXPECT_EQ(cols[1].type, MySqlType::kDate);
  EXPECT_EQ(cols[2].type, MySqlType::kLong);
  EXPECT_FALSE(cols[2].primary_key());
  EXPECT_EQ(cols[3].type, MySqlType::kDouble);
  EXPECT_EQ(cols[4].type, MySqlType::kNewDecimal);
  EXPECT_EQ(cols[4].decimals, 2u);
  EXPECT_EQ(cols[5].name, "quarl_hospcode");
  EXPECT_EQ(cols[5].org_table, "");
  EXPECT_EQ(cols[5].length, 5u);
  EXPECT_EQ(cols[7].type, MySqlType::kBlob);  // TEXT comes as a blob type with a text charset
  EXPECT_NE(cols[7].charset, kMySqlBinaryCharset);
  ASSERT_TRUE(r.Next());
  EXPECT_EQ(r.Value(0)->size(), 12u);
  EXPECT_EQ(r.Value(5), "xxxxx");
  EXPECT_FALSE(r.Value(6).has_value());  // ovst.an is NULL for outpatient visits
  EXPECT_FALSE(r.Next());
  // The result is held whole, so Rewind lets it be read again from the first row after Next has
  // returned false.
  r.Rewind();
  EXPECT_TRUE(r.Next());
}

TEST(MySqlConnection, StatementErrorKeepsTheSession) {
  MySqlConnection c(TestDatabaseSettings());
  const auto id = One(c, "select connection_id()");
  try {
    c.Query("select nothing from no_such_table");
    FAIL() << "no error";
  } catch (const DatabaseError& e) {
    // The server's code for the missing table is reported as it stands.
    EXPECT_EQ(e.code(), 1146u);
  }
  // The same connection_id shows that the failed statement neither dropped the session nor
  // reconnected.
  EXPECT_EQ(One(c, "select connection_id()"), id);
}

TEST(MySqlConnection, OnlyOneStatementPerText) {
  MySqlConnection c(TestDatabaseSettings());
  EXPECT_THROW(c.Query("select 1; select 2"), DatabaseError);
  // StartTransaction sends its isolation statement and BEGIN together, so that one text may hold
  // two statements.
  c.StartTransaction();  // the transaction start needs two; they are allowed only there
  c.Rollback();
  EXPECT_THROW(c.Execute("set @a = 1; set @b = 2"), DatabaseError);
}

TEST(MySqlConnection, ReconnectsAfterTheSessionIsKilled) {
  MySqlConnection c(TestDatabaseSettings());
  MySqlConnection killer(TestDatabaseSettings());
  const auto id = One(c, "select connection_id()");
  ASSERT_TRUE(id);
  // The KILL is sent from a second session, because a session cannot run statements once it has
  // been killed.
  killer.Execute("KILL " + *id);
  // Only the first statement after the kill fails. It also drops the session, which is why
  // connected() is false next.
  EXPECT_THROW(One(c, "select 1"), DatabaseError);  // this statement finds the session gone
  EXPECT_FALSE(c.connected());
  const auto again = One(c, "select connection_id()");  // the next one connects afresh
  ASSERT_TRUE(again);
  EXPECT_NE(*again, *id);
}

TEST(MySqlConnection, WrongPasswordIsAnError) {
  MySqlSettings s = TestDatabaseSettings();
  s.password += "-wrong";
  MySqlConnection c(s);
  try {
    c.Connect();
    FAIL() << "connected";
  } catch (const DatabaseError& e) {
    EXPECT_EQ(e.code(), 1045u);
  }
  EXPECT_FALSE(c.connected());
}

TEST(MySqlConnection, TransactionStartMarksTheSession) {
  // A name holding quotes, a backslash or Thai bytes still sets the variable exactly.
  for (const std::string name : {"server.exe", "it's \"odd\" \\ name", "\xE0\xA4\xC5\xB4\xEC"}) {
    MySqlSettings s = TestDatabaseSettings();
    s.app_name = name;
    MySqlConnection c(s);
    // identify_on_connect is false, so the variables are set only when a transaction starts.
    EXPECT_EQ(One(c, "select @APP_NAME"), std::nullopt);  // not before a transaction
    c.StartTransaction();
    EXPECT_TRUE(c.in_transaction());
    EXPECT_EQ(One(c, "select @@in_transaction"), "1");
    EXPECT_EQ(One(c, "select @APP_NAME"), name);
    EXPECT_EQ(One(c, "select @APP_COMPUTER"), GetLocalComputerName());
    // A second start while a transaction is open raises DatabaseError.
    EXPECT_THROW(c.StartTransaction(), DatabaseError);
    c.Commit();
    EXPECT_EQ(One(c, "select @@in_transaction"), "0");
  }
}

TEST(MySqlConnection, SerialConnectionMarksTheSessionOnConnect) {
  MySqlSettings s = TestDatabaseSettings();
  s.identify_on_connect = true;
  s.client_codepage = "tis620";
  s.app_name = "serial.exe";
  MySqlConnection c(s);
  EXPECT_EQ(One(c, "select @APP_NAME"), "serial.exe");
  EXPECT_EQ(One(c, "select @APP_COMPUTER"), GetLocalComputerName());
  // The protocol keeps its default "mysql-4.1" and a code page is set, so SET NAMES tis620 ran
  // before the session was marked.
  EXPECT_EQ(One(c, "select @@character_set_connection"), "tis620");

  // A code page that carries a second statement makes Connect raise DatabaseError.
  s.client_codepage = "tis620; drop table x";
  MySqlConnection bad(s);
  EXPECT_THROW(bad.Connect(), DatabaseError);
}

TEST(MySqlConnection, PreparedStatementBindsValuesAsData) {
  MySqlConnection c(TestDatabaseSettings());
  c.Execute("create temporary table t (k int primary key, a varchar(40) null, b blob null)");
  auto insert = c.Prepare("insert into t (k, a, b) values (?, ?, ?)");
  ASSERT_EQ(insert->param_count(), 3u);
  // Quotes, a statement separator, a comment marker and a backslash, bound as a parameter, have to
  // come back unchanged and not be read as SQL.
  const std::string tricky = std::string("x'); drop table t; --\\\"\0\xCA", 22);
  // The rows cover a two-byte blob holding a NUL, SQL NULL (nullopt), and empty strings, which
  // must stay distinct from NULL.
  const std::vector<std::vector<std::optional<std::string>>> rows = {
      {"1", tricky, std::string("\0\xFF", 2)},
      {"2", std::nullopt, std::nullopt},
      {"3", "", ""},
  };
  for (const auto& row : rows) EXPECT_EQ(insert->Execute(row), 1u);
  MySqlResult r = c.Query("select a, b from t order by k");
  for (const auto& row : rows) {
    ASSERT_TRUE(r.Next());
    EXPECT_EQ(r.Value(0), row[1]);
    EXPECT_EQ(r.Value(1), row[2]);
  }
  // Only one value is given for three placeholders.
  const std::vector<std::optional<std::string>> too_few = {"4"};
  EXPECT_THROW(insert->Execute(too_few), DatabaseError);
  // Key 1 was inserted above, so the primary key rejects this row.
  const std::vector<std::optional<std::string>> duplicate = {"1", "a", "b"};
  EXPECT_THROW(insert->Execute(duplicate), DatabaseError);
}

}  // namespace
}  // namespace tolva
