#include <gtest/gtest.h>

#include <algorithm>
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

}  // namespace
}  // namespace tolva
