// The serial-number statements on the in-memory session: what runs under the table lock, and
// that the lock is released on every way out. (Against MariaDB: serial_number_itest.cpp.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/periphery/serial_number.h"
#include "service/testing/memory_db_session.h"

namespace tolva {
namespace {

using testing::MemoryDbSession;
using testing::TextColumn;

inline constexpr char kLock[] = "LOCK TABLES serial WRITE";
inline constexpr char kUnlock[] = "UNLOCK TABLES";

// A session whose lock-time reads answer `found` (rows of the name) and `value` (the new
// serial number, as the database hands it back).
void Prepare(MemoryDbSession& s, const std::string& found, const std::string& value) {
  s.Answer("@tolva_serial_found", TextColumn("found", {found}));
  s.Answer("@tolva_serial_no", TextColumn("serial_no", {value}));
}

TEST(GetSerialNumber, RunsItsStatementsUnderTheTableLockWithTheNameBound) {
  const std::string name = "a'b\"c\\:d; drop table serial";
  struct Case {
    const char* what;
    std::string found;
    std::vector<std::string> commands;
  };
  const std::string bound = " <- " + name;
  const Case cases[] = {
      {"a new name is created at 0 first", "0",
       {kLock, "SELECT COUNT(*) INTO @tolva_serial_found FROM serial WHERE name = ?" + bound,
        "INSERT INTO serial (name, serial_no) VALUES (?, 0)" + bound,
        "UPDATE serial SET serial_no = serial_no + 1 WHERE name = ?" + bound,
        "SET @tolva_serial_no = NULL",
        "SELECT serial_no INTO @tolva_serial_no FROM serial WHERE name = ? LIMIT 1" + bound,
        kUnlock}},
      {"a known name is only counted on", "1",
       {kLock, "SELECT COUNT(*) INTO @tolva_serial_found FROM serial WHERE name = ?" + bound,
        "UPDATE serial SET serial_no = serial_no + 1 WHERE name = ?" + bound,
        "SET @tolva_serial_no = NULL",
        "SELECT serial_no INTO @tolva_serial_no FROM serial WHERE name = ? LIMIT 1" + bound,
        kUnlock}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryDbSession s;
    Prepare(s, c.found, "1201");
    EXPECT_EQ(GetSerialNumber(s, name), 1201);
    EXPECT_EQ(s.commands, c.commands);
    // The values come back through the session variables.
    EXPECT_EQ(s.queries, (std::vector<std::string>{"SELECT @tolva_serial_found",
                                                   "SELECT @tolva_serial_no"}));
  }
}

// Nothing is handed out on a failure, and the table is unlocked all the same; an unlock
// that fails drops the session, whose end releases the lock.
TEST(GetSerialNumber, EveryWayOutReleasesTheTableLock) {
  struct Case {
    const char* what;
    std::string refused;  // a fragment of the statement that fails; "" for none
    std::string value;
    std::string error;  // "" for a DatabaseError
    int disconnects = 0;
  };
  const Case cases[] = {
      {"the counter at its limit", "UPDATE serial", "1", ""},
      {"the creation", "INSERT INTO serial", "1", ""},
      {"the read of the new value", "SELECT @tolva_serial_no", "1", ""},
      {"no value", "", "", "'' is not a valid integer value"},
      {"not a number", "", "12a", "'12a' is not a valid integer value"},
      {"past 32 bits", "", "2147483648", "'2147483648' is not a valid integer value"},
      {"the unlock itself", kUnlock, "1", "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryDbSession s;
    Prepare(s, "0", c.value);
    if (!c.refused.empty()) s.Refuse(c.refused);
    try {
      (void)GetSerialNumber(s, "vn");
      if (c.disconnects == 0) ADD_FAILURE() << "no failure";
    } catch (const DatabaseError&) {
      EXPECT_EQ(c.error, "");
    } catch (const Error& e) {
      EXPECT_EQ(e.what(), c.error);
    }
    ASSERT_FALSE(s.commands.empty());
    EXPECT_EQ(s.commands.front(), kLock);
    EXPECT_EQ(s.commands.back(), kUnlock);
    EXPECT_EQ(s.disconnects, c.disconnects);
  }
}

}  // namespace
}  // namespace tolva
