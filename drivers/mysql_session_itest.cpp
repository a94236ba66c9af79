// The record session against the real MariaDB when its connection fails: sessions dropped
// between statements or while one runs, statements left unanswered, a database that
// refuses connections. Faults come from another session (KILL, LOCK TABLES) and from a TCP
// proxy between the session and the database.

#include "drivers/mysql_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "drivers/session_testing.h"
#include "drivers/tcp_link_proxy.h"
#include "drivers/test_database.h"

namespace tolva {
namespace {

using namespace std::chrono_literals;
using testing::Clock;
using testing::SecondsSince;
using testing::Session;
using testing::SessionExists;
using testing::TcpLinkProxy;
using testing::TestDatabaseSettings;
using testing::WaitsForALock;

TEST(MySqlSession, ASessionDroppedBetweenStatementsIsReplacedAndTheReadAnswered) {
  TcpLinkProxy proxy("127.0.0.1", 0, TestDatabaseSettings().port);
  ASSERT_TRUE(proxy.listening());
  MySqlConnection other(TestDatabaseSettings());
  const struct {
    const char* how;
    std::function<void(Session&, const std::string& id)> drop;
  } cases[] = {
      {"KILL from another session", [&](Session&, const std::string& id) {
         other.Execute("KILL " + id);
         std::this_thread::sleep_for(200ms);
       }},
      {"the server's idle limit", [](Session& s, const std::string&) {
         s->Execute("set session wait_timeout = 1");
         std::this_thread::sleep_for(2500ms);
       }},
      {"the network path reset", [&](Session&, const std::string&) {
         proxy.Cut();
         std::this_thread::sleep_for(200ms);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    Session session(0, &proxy);
    const std::string id = session.Id();
    ASSERT_FALSE(id.empty());
    c.drop(session, id);
    std::optional<std::string> answer;
    EXPECT_NO_THROW(answer = session->QueryValue("select concat('answered by ', connection_id())"));
    EXPECT_NE(answer, "answered by " + id);
    EXPECT_EQ(answer.value_or("").rfind("answered by ", 0), 0u);
  }
}

TEST(MySqlSession, AReadLostWhileItRunsRunsOnceMoreACommandDoesNot) {
  TcpLinkProxy proxy("127.0.0.1", 0, TestDatabaseSettings().port);
  ASSERT_TRUE(proxy.listening());
  Session session(0, &proxy);
  const std::string id = session.Id();
  const auto cut_soon = [&] {
    return std::jthread([&] {
      std::this_thread::sleep_for(300ms);
      proxy.Cut();
    });
  };
  {
    auto cutter = cut_soon();
    const auto answer = session->QueryValue("select concat(sleep(1), connection_id())");
    ASSERT_TRUE(answer);
    EXPECT_NE(*answer, "0" + id);  // the second run's session answered
  }
  // The command may have been applied before the link broke: it is not sent again.
  const int links = proxy.accepted();
  {
    auto cutter = cut_soon();
    EXPECT_THROW(session->Execute("do sleep(1)"), DatabaseError);
  }
  EXPECT_EQ(proxy.accepted(), links);
  EXPECT_FALSE(session->connected());
}

TEST(MySqlSession, AnUnansweredStatementTimesOutAndItsServerSessionEnds) {
  MySqlConnection locker(TestDatabaseSettings());
  Session session(1);
  const std::string id = session.Id();
  locker.Execute("LOCK TABLES xray_report WRITE");
  const Clock::time_point start = Clock::now();
  try {
    session->QueryPacket("select o.* from xray_report o where o.vn in ('x')");
    ADD_FAILURE() << "answered while the table was locked";
  } catch (const DatabaseTimeout& e) {
    EXPECT_STREQ(e.what(), "database did not answer within 1 s: xray_report");
  }
  const double waited = SecondsSince(start);
  EXPECT_GE(waited, 0.9);
  EXPECT_LT(waited, 4.0);
  EXPECT_FALSE(session->connected());
  // The server's side ended too: nothing of it waits behind the lock any longer.
  EXPECT_FALSE(SessionExists(locker, id));
  locker.Execute("UNLOCK TABLES");
  EXPECT_NE(session.Id(), id);
}

TEST(MySqlSession, ASilentNetworkPathTimesOutAndTheNextStatementRunsOnANewLink) {
  TcpLinkProxy proxy("127.0.0.1", 0, TestDatabaseSettings().port);
  ASSERT_TRUE(proxy.listening());
  Session session(1, &proxy);
  const std::string id = session.Id();
  proxy.Silence();
  const Clock::time_point start = Clock::now();
  EXPECT_THROW(session->QueryValue("select count(*) from patient"), DatabaseTimeout);
  EXPECT_LT(SecondsSince(start), 4.0);
  MySqlConnection observer(TestDatabaseSettings());
  EXPECT_FALSE(SessionExists(observer, id));  // told to end over a link of its own
  EXPECT_NE(session.Id(), id);
}

TEST(MySqlSession, RowsThatKeepComingAreNotCutByTheTimeLimit) {
  Session session(1);
  // Each row fills the server's send buffer, so it leaves as soon as it is made: the rows
  // arrive every 0.4 s for 2 s in all.
  const Clock::time_point start = Clock::now();
  PacketArray packet = session->QueryPacket(
      "select seq, repeat('x', 40000) as pad, sleep(0.4) as s from seq_1_to_5");
  EXPECT_GE(SecondsSince(start), 1.9);
  EXPECT_GT(packet.size(), 5u * 40000);
}

TEST(MySqlSession, AReadWhoseSessionIsLostWhileItWaitsRunsOnceMoreOnANewSession) {
  TcpLinkProxy proxy("127.0.0.1", 0, TestDatabaseSettings().port);
  ASSERT_TRUE(proxy.listening());
  MySqlConnection other(TestDatabaseSettings());
  const struct {
    const char* how;
    std::function<void(const std::string& id)> drop;
  } cases[] = {
      {"KILL from another session", [&](const std::string& id) { other.Execute("KILL " + id); }},
      {"the network path closed", [&](const std::string&) { proxy.Cut(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    // The default limit: far longer than the lock is held.
    Session session(60, &proxy);
    const std::string id = session.Id();
    MySqlConnection locker(TestDatabaseSettings());
    locker.Execute("LOCK TABLES xray_report WRITE");
    std::jthread fault([&] {
      if (WaitsForALock(other, id)) c.drop(id);
      std::this_thread::sleep_for(1s);
      locker.Execute("UNLOCK TABLES");
    });
    const Clock::time_point start = Clock::now();
    EXPECT_NO_THROW(session->QueryPacket("select o.* from xray_report o where o.vn in ('x')"));
    EXPECT_GE(SecondsSince(start), 0.9);  // the second run waited for the lock in its turn
    fault.join();
    EXPECT_NE(session.Id(), id);
  }
}

TEST(MySqlSession, AStatementTheDatabaseWorksOnIsNeverCutByTheTimeLimit) {
  Session session(1);
  const struct {
    const char* how;
    std::function<void()> run;
  } cases[] = {
      {"a query", [&] { EXPECT_EQ(session->QueryValue("select sleep(2.2)"), "0"); }},
      {"a streamed query", [&] {
         // Counting through rows that each take time, as a cold count of a big table does.
         const PacketArray packet = session->QueryPacket(
             "select count(*) as c from seq_1_to_440 where sleep(0.005) = 0");
         EXPECT_FALSE(packet.empty());
       }},
      {"a command", [&] { session->Execute("do sleep(2.2)"); }},
      {"a prepared statement", [&] {
         const DbValue seconds[] = {std::string("2.2")};
         session->Prepare("do sleep(?)")->Execute(seconds);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    const std::string id = session.Id();
    const Clock::time_point start = Clock::now();
    EXPECT_NO_THROW(c.run());
    EXPECT_GE(SecondsSince(start), 2.0);
    EXPECT_EQ(session.Id(), id);  // the same session: nothing was cut
  }
}

TEST(MySqlSession, ARefusingDatabaseFailsAtOnceAndIsUsedAgainOnceBack) {
  TcpLinkProxy proxy("127.0.0.1", 0, TestDatabaseSettings().port);
  ASSERT_TRUE(proxy.listening());
  Session session(1, &proxy);
  const std::string id = session.Id();
  proxy.SetRefusing(true);
  proxy.Cut();
  std::this_thread::sleep_for(200ms);
  const Clock::time_point start = Clock::now();
  try {
    session->QueryValue("select 1");
    ADD_FAILURE() << "answered while the database refused connections";
  } catch (const DatabaseTimeout&) {
    ADD_FAILURE() << "a refused connection is no time-out";
  } catch (const DatabaseError&) {
  }
  EXPECT_LT(SecondsSince(start), 1.0);
  proxy.SetRefusing(false);
  EXPECT_EQ(session->QueryValue("select 'back'"), "back");
}

}  // namespace
}  // namespace tolva
