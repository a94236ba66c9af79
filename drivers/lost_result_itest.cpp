// A stored result whose answer is lost while it arrives, against the real MariaDB: the
// session ended by KILL from another session, or the path to the database dying (a kernel
// drop of the session's port pair), part-way through a 2,000-row answer. The statement fails
// as a lost session or a time-out, never as an answer without rows, and a lost read is run
// once more only where a lost session allows it.

#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "drivers/link_faults_testing.h"
#include "drivers/mysql_connection.h"
#include "drivers/session_testing.h"
#include "drivers/test_database.h"

namespace tolva {
namespace {

using namespace std::chrono_literals;
using testing::Clock;
using testing::LocalPort;
using testing::PacketDrop;
using testing::SecondsSince;
using testing::Session;
using testing::TestDatabaseSettings;

// 2,000 rows of 1 KB that take some 4 s to come: the server sends them as they are made, so
// a fault 1 s in lands in the middle of the answer. The rows come from no table, so that a
// session holding table locks may read them too (two halves, as the server stops a recursion
// at 1,000 steps by default); the first column names the session.
inline constexpr char kSlowAnswer[] =
    "with recursive n(seq) as (select 1 union all select seq + 1 from n where seq < 1000) "
    "select connection_id() as id, n.seq, h.half, repeat('x', 1000) as pad, sleep(0.002) as s "
    "from n, (select 0 as half union all select 1) h";
inline constexpr std::uint64_t kSlowAnswerRows = 2000;
inline constexpr auto kFaultAfter = 1s;
// How long a dead path may take to be judged, with room to spare.
inline constexpr auto kLongestEnd = 60s;

enum class Loss { kNone, kKill, kDeadPath };

// Runs `statement` on `session` and loses its answer kFaultAfter in, as `loss` says; answers
// what the statement raised (nullptr when it ended normally).
std::exception_ptr RunAndLose(Session& session, Loss loss, const std::function<void()>& statement) {
  const std::string id = session.Id();
  const int socket = session.Socket();
  auto run = std::async(std::launch::async, [&] {
    try {
      statement();
    } catch (...) {
      return std::current_exception();
    }
    return std::exception_ptr();
  });
  std::this_thread::sleep_for(kFaultAfter);
  std::optional<PacketDrop> drop;
  if (loss == Loss::kKill) {
    MySqlConnection(TestDatabaseSettings()).Execute("KILL " + id);
  } else if (loss == Loss::kDeadPath) {
    drop.emplace(LocalPort(socket), TestDatabaseSettings().port);
    EXPECT_TRUE(drop->active());
  }
  if (run.wait_for(kLongestEnd) != std::future_status::ready) {
    ADD_FAILURE() << "the statement did not end";
    ::shutdown(socket, SHUT_RDWR);  // lets the test go on
  }
  return run.get();
}

TEST(LostResult, AStoredResultLostWhileItArrivesFailsTheStatement) {
  const struct {
    const char* how;
    Loss loss;
    unsigned limit_s;
    bool execute;  // Execute instead of Query
  } cases[] = {
      {"KILL, Query", Loss::kKill, 10, false},
      {"KILL, Execute of a SELECT", Loss::kKill, 10, true},
      {"dead path, Query", Loss::kDeadPath, 2, false},
      {"dead path, Execute of a SELECT", Loss::kDeadPath, 2, true},
      {"nothing lost, Query past a 1 s limit", Loss::kNone, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    if (c.loss == Loss::kDeadPath && !PacketDrop(1, 2).active()) {
      std::cout << "[ skipped ] " << c.how << ": no kernel drops here (needs root and iptables)\n";
      continue;
    }
    Session session(c.limit_s);
    const std::string id = session.Id();
    ASSERT_FALSE(id.empty());
    MySqlConnection& connection = session.connection();
    std::uint64_t rows = 0;
    const Clock::time_point start = Clock::now();
    const std::exception_ptr raised = RunAndLose(session, c.loss, [&] {
      if (c.execute) {
        (void)connection.Execute(kSlowAnswer);
      } else {
        rows = connection.Query(kSlowAnswer).row_count();
      }
    });
    const double took = SecondsSince(start);
    std::string outcome = "ended normally with " + std::to_string(rows) + " rows";
    try {
      if (raised) std::rethrow_exception(raised);
      EXPECT_EQ(c.loss, Loss::kNone) << outcome;
    } catch (const DatabaseTimeout& e) {
      outcome = std::string("DatabaseTimeout \"") + e.what() + "\"";
      EXPECT_EQ(c.loss, Loss::kDeadPath) << outcome;
    } catch (const DatabaseError& e) {
      outcome = "DatabaseError " + std::to_string(e.code()) + " \"" + e.what() + "\"";
      EXPECT_EQ(c.loss, Loss::kKill) << outcome;
      EXPECT_TRUE(IsLostConnectionError(e.code())) << outcome;
    }
    std::cout << "[ figure ] " << c.how << ": " << outcome << " after " << took << " s\n";
    if (c.loss == Loss::kNone) {
      EXPECT_EQ(rows, kSlowAnswerRows);
      EXPECT_EQ(session.Id(), id);  // nothing was cut
    } else {
      EXPECT_FALSE(connection.connected());
      EXPECT_NE(session.Id(), id);  // the next statement runs on a new session
    }
  }
}

// A read whose session is lost is run once more on a new session; a command may have been
// applied, and a new session would hold none of the locked session's table locks: neither
// is run again.
TEST(LostResult, OnlyAReadOutsideTableLocksRunsOnceMoreWhenItsResultIsLost) {
  const struct {
    const char* what;
    bool command;
    bool locked;
  } cases[] = {
      {"a read", false, false},
      {"a command", true, false},
      {"a read under LOCK TABLES", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Session session(10);
    const std::string id = session.Id();
    ASSERT_FALSE(id.empty());
    if (c.locked) session->Execute("LOCK TABLES opdconfig READ");
    std::optional<std::string> answer;
    const std::exception_ptr raised = RunAndLose(session, Loss::kKill, [&] {
      if (c.command) {
        (void)session->Execute(kSlowAnswer);
      } else {
        answer = session->QueryValue(kSlowAnswer);
      }
    });
    if (!c.command && !c.locked) {
      EXPECT_FALSE(raised);
      EXPECT_NE(answer.value_or(id), id) << "no answer, or not from a new session";
      continue;
    }
    if (!raised) {
      ADD_FAILURE() << "ended normally, answer " << answer.value_or("(none)");
      continue;
    }
    try {
      std::rethrow_exception(raised);
    } catch (const DatabaseError& e) {
      EXPECT_TRUE(IsLostConnectionError(e.code())) << e.code() << " " << e.what();
    }
    EXPECT_FALSE(session->connected());
  }
}

}  // namespace
}  // namespace tolva
