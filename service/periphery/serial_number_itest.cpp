#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <optional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "drivers/mysql_connection.h"
#include "drivers/mysql_session.h"
#include "service/private_database_testing.h"
#include "service/periphery/serial_number.h"

namespace tolva {
namespace {

// GetSerialNumber on a session over `c`; it takes no lock of its own.
std::int32_t NextSerial(MySqlConnection& c, std::string_view name) {
  std::mutex unused;
  MySqlSession session(c, unused);
  return GetSerialNumber(session, name);
}

// A serial-number session whose database session is ended by KILL CONNECTION just before
// its `kill_before`-th statement after "LOCK TABLES serial WRITE" (1: the first statement
// under the lock), as a DBA or a restart would; then `meanwhile` runs, as another caller
// taking a number of the same name on a session of its own.
class KilledUnderTheLock final : public DbSession {
 public:
  KilledUnderTheLock(MySqlSession& inner, MySqlConnection& killer, int kill_before,
                     std::function<void()> meanwhile)
      : inner_(inner), killer_(killer), kill_before_(kill_before), meanwhile_(std::move(meanwhile)) {}

  std::string_view dialect() const override { return inner_.dialect(); }
  std::mutex& lock() override { return inner_.lock(); }
  PacketArray QueryPacket(std::string_view sql) override {
    Step(sql);
    return inner_.QueryPacket(sql);
  }
  std::optional<std::string> QueryValue(std::string_view sql) override {
    Step(sql);
    return inner_.QueryValue(sql);
  }
  DbTableShape QueryTableShape(std::string_view sql) override {
    Step(sql);
    return inner_.QueryTableShape(sql);
  }
  std::uint64_t Execute(std::string_view sql) override {
    Step(sql);
    const std::uint64_t rows = inner_.Execute(sql);
    if (sql.starts_with("LOCK TABLES")) locked_ = true;
    return rows;
  }
  std::unique_ptr<DbStatement> Prepare(std::string_view sql) override {
    Step(sql);
    return inner_.Prepare(sql);
  }
  void StartTransaction() override { inner_.StartTransaction(); }
  void Commit() override { inner_.Commit(); }
  void Rollback() override { inner_.Rollback(); }
  bool connected() const override { return inner_.connected(); }
  void Disconnect() override { inner_.Disconnect(); }

  bool killed() const { return killed_; }

 private:
  void Step(std::string_view) {
    if (!locked_ || killed_ || ++statements_ != kill_before_) return;
    MySqlResult id = inner_.connection().Query("select connection_id()");
    ASSERT_TRUE(id.Next());
    const std::string victim(*id.Value(0));
    killer_.Execute("KILL CONNECTION " + victim);
    // Gone for good before anything else happens, as after a restart.
    for (int i = 0; i < 100; ++i) {
      MySqlResult r = killer_.Query(
          "select count(*) from information_schema.processlist where id = " + victim);
      if (r.Next() && r.Value(0) == "0") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    killed_ = true;
    meanwhile_();
  }

  MySqlSession& inner_;
  MySqlConnection& killer_;
  const int kill_before_;
  std::function<void()> meanwhile_;
  bool locked_ = false;
  bool killed_ = false;
  int statements_ = 0;
};

class SerialNumber : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { db_ = std::make_unique<testing::PrivateDatabase>("keld_serial_"); }
  static void TearDownTestSuite() { db_.reset(); }

  MySqlSettings Serial() const {
    MySqlSettings s = db_->Settings();
    s.identify_on_connect = true;
    return s;
  }
  std::string Value(MySqlConnection& c, const std::string& sql) {
    MySqlResult r = c.Query(sql);
    return r.Next() && r.Value(0) ? std::string(*r.Value(0)) : std::string("(none)");
  }

  static std::unique_ptr<testing::PrivateDatabase> db_;
};

std::unique_ptr<testing::PrivateDatabase> SerialNumber::db_;

TEST_F(SerialNumber, NewNamesStartAtOneAndCount) {
  MySqlConnection c(Serial());
  for (const std::string name : {"ipd_bill", "a'b\"c\\:d"}) {
    EXPECT_EQ(NextSerial(c, name), 1) << name;
    EXPECT_EQ(NextSerial(c, name), 2) << name;
  }
  EXPECT_EQ(Value(c, "select serial_no from serial where name = 'a\\'b\"c\\\\:d'"), "2");
  EXPECT_EQ(Value(c, "select count(*) from serial where name like 'a\\'b%'"), "1");
  EXPECT_EQ(NextSerial(c, "vn"), 1201);
}

TEST_F(SerialNumber, ConcurrentSessionsNeverShareAValue) {
  constexpr int kPerThread = 40;
  std::vector<std::int32_t> got[2];
  std::vector<std::thread> threads;
  for (auto& out : got) {
    threads.emplace_back([this, &out] {
      MySqlConnection c(Serial());
      for (int i = 0; i < kPerThread; ++i) out.push_back(NextSerial(c, "race"));
    });
  }
  for (auto& t : threads) t.join();
  std::vector<std::int32_t> all = got[0];
  all.insert(all.end(), got[1].begin(), got[1].end());
  std::sort(all.begin(), all.end());
  ASSERT_EQ(all.size(), 2u * kPerThread);
  for (int i = 0; i < 2 * kPerThread; ++i) EXPECT_EQ(all[static_cast<std::size_t>(i)], i + 1);
  MySqlConnection c(Serial());
  EXPECT_EQ(Value(c, "select count(*) from serial where name = 'race'"), "1");
}

TEST_F(SerialNumber, AFailureUnderTheLockReleasesIt) {
  MySqlConnection c(Serial());
  c.Execute("INSERT INTO serial VALUES ('full', 2147483647)");
  EXPECT_THROW((void)NextSerial(c, "full"), DatabaseError);
  // With the lock still held the session could read no other table, and another session
  // could not write serial.
  EXPECT_EQ(Value(c, "select count(*) from sys_var where sys_name = 'hn_digit'"), "1");
  MySqlConnection other(Serial());
  other.Execute("SET SESSION lock_wait_timeout = 2");
  EXPECT_EQ(other.Execute("UPDATE serial SET serial_no = 5 WHERE name = 'full'"), 1u);
  EXPECT_EQ(NextSerial(c, "full"), 6);
}

TEST_F(SerialNumber, ASessionLostUnderTheLockHandsOutNoNumberAnotherSessionGot) {
  // Statements under the lock for a new name: the existence test and its read, the insert,
  // the increment, clearing the value, its fetch and read, and UNLOCK TABLES.
  constexpr int kStatementsUnderTheLock = 8;
  for (int k = 1; k <= kStatementsUnderTheLock; ++k) {
    SCOPED_TRACE("session ended before statement " + std::to_string(k) + " under the lock");
    const std::string name = "lost" + std::to_string(k);
    MySqlConnection victim(Serial());
    MySqlConnection killer(Serial());
    MySqlConnection other(Serial());
    std::optional<std::int32_t> others;
    std::mutex unused;
    MySqlSession inner(victim, unused);
    KilledUnderTheLock session(inner, killer, k, [&] { others = NextSerial(other, name); });
    std::optional<std::int32_t> got;
    try {
      got = GetSerialNumber(session, name);
    } catch (const DatabaseError& e) {
      SCOPED_TRACE(e.what());
    }
    ASSERT_TRUE(session.killed());
    ASSERT_TRUE(others.has_value());
    if (got) {
      EXPECT_NE(*got, *others) << "two callers got one number";
    }
    // One row for the name; a number may go unused, but none is handed out twice.
    EXPECT_EQ(Value(killer, "select count(*) from serial where name = '" + name + "'"), "1");
    EXPECT_GE(std::stoi(Value(killer, "select serial_no from serial where name = '" + name + "'")),
              std::max(got.value_or(0), *others));
    std::cout << "[ figure ] lost before statement " << k << ": "
              << (got ? "got " + std::to_string(*got) : std::string("failed")) << ", other got "
              << *others << "\n";
  }
}

}  // namespace
}  // namespace tolva
