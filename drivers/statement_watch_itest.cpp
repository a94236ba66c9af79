// The statement time limit against the real MariaDB where the network between the server
// and its database misleads a look at the database alone: an answer that arrives slowly
// while the database already rests, a path that dies while the database refuses the server
// a second session or works on, a slow path that loses packets, a forwarder that takes
// turns between two database servers that name themselves alike, and a lock wait that the
// database itself ends.

#include "drivers/statement_watch.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <optional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "base/test_log_capture.h"
#include "base/unique_fd.h"
#include "drivers/link_faults_testing.h"
#include "drivers/lossy_path_testing.h"
#include "drivers/session_testing.h"
#include "service/db_session.h"

namespace tolva {
namespace {

using namespace std::chrono_literals;
using testing::Clock;
using testing::LimitedAccount;
using testing::LocalPort;
using testing::LossyPath;
using testing::PacketDrop;
using testing::SecondsSince;
using testing::Session;
using testing::SessionExists;
using testing::SpareDatabaseServer;
using testing::TcpLinkProxy;
using testing::TestDatabaseSettings;

TEST(StatementWatchLink, AnAnswerStillArrivingIsNeverCut) {
  // One row of 1.5 MB at 300 KB/s: some 5 s of bytes under a 1 s limit, while the database,
  // its answer handed to the path at once, rests.
  constexpr unsigned kLimitS = 1;
  constexpr std::size_t kRowBytes = 1'500'000;
  TcpLinkProxy proxy("127.0.0.1", 0, TestDatabaseSettings().port);
  ASSERT_TRUE(proxy.listening());
  Session session(kLimitS, &proxy);
  const std::string id = session.Id();
  const std::string sql = "select repeat('x', " + std::to_string(kRowBytes) + ") as big";
  const struct {
    const char* how;
    std::function<std::size_t()> run;
  } cases[] = {
      {"a streamed result", [&] { return session->QueryPacket(sql).size(); }},
      {"a stored result", [&] { return session->QueryValue(sql).value_or("").size(); }},
  };
  proxy.SetDownRate(300'000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    const Clock::time_point start = Clock::now();
    std::size_t got = 0;
    EXPECT_NO_THROW(got = c.run());
    const double took = SecondsSince(start);
    EXPECT_GE(got, kRowBytes);
    EXPECT_GT(took, 3.0 * kLimitS);  // the bytes really came slower than the limit
    std::cout << "[ figure ] " << c.how << " of " << kRowBytes << " bytes at 300 KB/s under a "
              << kLimitS << " s limit: " << took << " s\n";
  }
  proxy.SetDownRate(0);
  EXPECT_EQ(session.Id(), id);  // nothing was cut
}

// The mirror of an answer still arriving: the database shows the session idle ("Sleep")
// until the last byte of a statement has come, over a slow path seconds after the first. A
// peer's record of a few megabytes, written with a prepared statement, goes that way.
TEST(StatementWatchLink, AStatementStillOnItsWayToTheDatabaseIsNeverCut) {
  constexpr unsigned kLimitS = 1;
  const std::string value(1'500'000, 'x');
  TcpLinkProxy proxy("127.0.0.1", 0, TestDatabaseSettings().port);
  ASSERT_TRUE(proxy.listening());
  Session session(kLimitS, &proxy);
  const std::string id = session.Id();
  const struct {
    const char* how;
    std::function<void()> run;
  } cases[] = {
      {"a statement's text",
       [&] {
         EXPECT_EQ(session->QueryValue("select length('" + value + "')"),
                   std::to_string(value.size()));
       }},
      {"a prepared statement's value",
       [&] {
         const DbValue values[] = {value};
         session->Prepare("select length(?)")->Execute(values);
       }},
  };
  proxy.SetUpRate(300'000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    const Clock::time_point start = Clock::now();
    EXPECT_NO_THROW(c.run());
    EXPECT_GT(SecondsSince(start), 3.0 * kLimitS);  // the bytes really went slower than the limit
  }
  proxy.SetUpRate(0);
  EXPECT_EQ(session.Id(), id);  // nothing was cut
}

// The path between a session and the database dies without a word: the kernel drops its
// packets both ways. Whatever the database says of the session, or when it refuses to say,
// the kernel ends the link once its host has been silent for the kernel's horizon (10 s on
// a local link), and the statement times out then; the log says why. The server's side of
// the session, which may never hear of it, is ended at the next connect.
TEST(StatementWatchLink, ADeadPathEndsTheStatementOnceTheKernelGivesItUp) {
  constexpr unsigned kLimitS = 2;
  constexpr double kHorizonS = 10;
  if (!PacketDrop(1, 2).active()) GTEST_SKIP() << "no kernel drops here (needs root and iptables)";
  const struct {
    const char* how;
    bool watch_refused;  // the account's connections are all taken meanwhile
    std::string sql;
    // When the path dies: before the statement, or once the database is under way.
    bool dies_during;
    // The server's side still has the session when the path is back: it waits for the
    // statement, or works on, never hearing of the link's end. (Blocked writing, it hears
    // of it as soon as its next resend gets through.)
    bool left_behind;
  } cases[] = {
      {"before the statement, the watch refused a session", true, "select count(*) from patient",
       false, true},
      {"while the database works, the watch refused a session", true, "select sleep(30)", true,
       true},
      {"in the middle of a result (the database blocked writing)", false,
       "select seq, repeat('x', 60000) as pad, sleep(0.02) as s from seq_1_to_1000", true, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    // An account with room for the record session and one more, which `blocker` takes.
    LimitedAccount full("tolva_watch_" + std::to_string(::getpid()) + "_" + std::to_string(++n), 2);
    ASSERT_TRUE(full.ok());
    testing::LogCapture log;
    Session session(kLimitS, nullptr, full.Settings());
    const std::string id = session.Id();
    ASSERT_FALSE(id.empty());
    MySqlConnection blocker(full.Settings());
    if (c.watch_refused) blocker.Connect();
    const std::uint16_t port = LocalPort(session.Socket());
    std::optional<PacketDrop> drop;
    if (!c.dies_during) drop.emplace(port, TestDatabaseSettings().port);
    const Clock::time_point start = Clock::now();
    auto run = std::async(std::launch::async, [&] { (void)session->QueryPacket(c.sql); });
    if (c.dies_during) {
      std::this_thread::sleep_for(500ms);
      drop.emplace(port, TestDatabaseSettings().port);
    }
    ASSERT_TRUE(drop->active());
    const bool ended = run.wait_for(60s) == std::future_status::ready;
    const double took = SecondsSince(start);
    if (!ended) {
      ADD_FAILURE() << "no end within 60 s";
      drop.reset();
      ::shutdown(session.Socket(), SHUT_RDWR);  // lets the test go on
    }
    EXPECT_THROW(run.get(), DatabaseTimeout);
    EXPECT_GE(took, kHorizonS - 0.5);
    EXPECT_LT(took, kHorizonS + 2.5);
    EXPECT_TRUE(log.Has("the path to the database is dead")) << ::testing::PrintToString(log.Lines());
    std::cout << "[ figure ] dead path " << c.how << ": ended after " << took << " s under a "
              << kLimitS << " s limit\n";
    drop.reset();
    blocker.Disconnect();
    // The next statement connects again (the old session holds the account's other
    // connection), and ends what the old session left behind.
    EXPECT_NE(session.Id(), id);
    MySqlConnection observer(TestDatabaseSettings());
    EXPECT_FALSE(SessionExists(observer, id));
    if (c.left_behind) {
      EXPECT_TRUE(log.Has("Database session " + id + ", given up while the database could not "
                          "be reached, was still there: ended it"))
          << ::testing::PrintToString(log.Lines());
    }
  }
}

// The path dies while the session is idle between statements: the kernel ends the link once
// its probes have gone unanswered for its horizon. The next statement finds it ended, runs on
// a new session, and ends the old one, which its server never heard of. In a transaction,
// which a new session would not have, the statement fails as the session lost, with the
// kernel's reason: it never waited for an answer.
TEST(StatementWatchLink, AnIdleLinkTheKernelEndsIsReplacedAndItsServerSessionEnded) {
  if (!PacketDrop(1, 2).active()) GTEST_SKIP() << "no kernel drops here (needs root and iptables)";
  for (const bool in_transaction : {false, true}) {
    SCOPED_TRACE(in_transaction ? "in a transaction" : "between transactions");
    testing::LogCapture log;
    Session session(2);
    const std::string id = session.Id();
    if (in_transaction) session->StartTransaction();
    {
      const PacketDrop drop(LocalPort(session.Socket()), TestDatabaseSettings().port);
      ASSERT_TRUE(drop.active());
      std::this_thread::sleep_for(11s);  // the kernel's horizon on a local link, and a second
    }
    if (in_transaction) {
      try {
        (void)session->QueryValue("select 1");
        ADD_FAILURE() << "no error";
      } catch (const DatabaseTimeout& e) {
        ADD_FAILURE() << "taken for a time-out: " << e.what();
      } catch (const DatabaseError& e) {
        EXPECT_TRUE(IsLostConnectionError(e.code())) << e.code();
        EXPECT_NE(std::string(e.what()).find("the path to the database is dead"),
                  std::string::npos) << e.what();
      }
      session->Rollback();
    }
    EXPECT_NE(session.Id(), id);
    MySqlConnection observer(TestDatabaseSettings());
    EXPECT_FALSE(SessionExists(observer, id));
    EXPECT_FALSE(log.Has("without an answer")) << ::testing::PrintToString(log.Lines());
    EXPECT_TRUE(log.Has("Database session " + id +
                        (in_transaction ? " was ended by the kernel before its statement"
                                        : " was ended while idle by the kernel")))
        << ::testing::PrintToString(log.Lines());
    EXPECT_TRUE(log.Has("Database session " + id + ", given up while the database could not "
                        "be reached, was still there: ended it"))
        << ::testing::PrintToString(log.Lines());
  }
}

// The keep-alive probes the kernel has sent on `socket`'s link that are still unanswered.
int UnansweredProbes(int socket) {
  tcp_info info{};
  socklen_t size = sizeof info;
  return ::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 ? info.tcpi_probes : -1;
}

// A path that loses a packet now and then, or goes silent for less than the limit, is no
// dead path: the kernel's next probe is answered, and the database's answer comes. In each
// case the path goes silent once the statement is under way, and comes back as soon as the
// kernel has sent `lost` probes into the silence, well before the limit.
TEST(StatementWatchLink, APathSilentForLessThanTheLimitIsNotTakenForDead) {
  if (!PacketDrop(1, 2).active()) GTEST_SKIP() << "no kernel drops here (needs root and iptables)";
  const struct {
    unsigned limit_s;
    int lost;
  } cases[] = {{1, 1}, {2, 1}, {3, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.limit_s) + " s limit, " + std::to_string(c.lost) + " lost");
    Session session(c.limit_s);
    const std::string id = session.Id();
    const int socket = session.Socket();
    const Clock::time_point start = Clock::now();
    auto run = std::async(std::launch::async, [&] { return session->QueryValue("select sleep(4)"); });
    std::this_thread::sleep_for(500ms);
    Clock::time_point silent_since;
    {
      const PacketDrop drop(LocalPort(socket), TestDatabaseSettings().port);
      EXPECT_TRUE(drop.active());
      silent_since = Clock::now();
      while (UnansweredProbes(socket) < c.lost && SecondsSince(start) < 10) {
        std::this_thread::sleep_for(10ms);
      }
    }
    const double silent = SecondsSince(silent_since);
    EXPECT_LT(silent, c.limit_s);
    std::optional<std::string> value;
    EXPECT_NO_THROW(value = run.get()) << "the path was silent for " << silent << " s";
    EXPECT_EQ(value, "0");
    EXPECT_EQ(session.Id(), id);  // nothing was cut
  }
}

// A live path (the host answers, every other segment crosses) on which one segment is lost
// four times in a row, as a path that loses a fifth of its packets does once in some 600
// statements: the statement itself, which the database shows idle until it comes, or its
// answer, sent while the database already rests. The kernel sends it once more after the
// drop ends, and the statement is answered then.
TEST(StatementWatchLink, ASegmentLostFourTimesOnALivePathIsNotCut) {
  if (!PacketDrop(1, 2).active()) GTEST_SKIP() << "no kernel drops here (needs root and iptables)";
  const std::string mark = "tolva_lost_" + std::to_string(::getpid());
  const std::string port = std::to_string(TestDatabaseSettings().port);
  const struct {
    const char* how;
    std::string sql;
    std::string rule;  // drops the segments that carry `mark`, that way
    std::chrono::milliseconds lost_for;  // the first four tries on loopback, not the fifth
  } cases[] = {
      {"the statement", "select '" + mark + "', sleep(1)", "--dport " + port, 2000ms},
      {"its answer", "select concat('" + mark.substr(0, 6) + "', '" + mark.substr(6) +
                         "'), sleep(1.5)",
       "--sport " + port, 3200ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    testing::LogCapture log;
    Session session(1);
    const std::string id = session.Id();
    const std::string rule = " INPUT -i lo -p tcp " + c.rule + " -m string --algo bm --string " +
                             mark + " -j DROP";
    ASSERT_TRUE(testing::Shell("iptables -w -I" + rule));
    auto run = std::async(std::launch::async, [&] { return session->QueryValue(c.sql); });
    std::this_thread::sleep_for(c.lost_for);
    testing::Shell("iptables -w -D" + rule);
    EXPECT_NO_THROW((void)run.get());
    EXPECT_EQ(session.Id(), id);  // nothing was cut
    EXPECT_FALSE(log.Has("without an answer")) << ::testing::PrintToString(log.Lines());
  }
}

// A forwarder that takes turns between two database servers, connection by connection,
// servers that name themselves alike (the same host name, the same port on two addresses,
// as cloned machines behind a virtual address do). The watch's look at a statement lands on
// the other server every second time, where another program's session has the same number
// as the statement's and rests.
TEST(StatementWatchLink, BehindAForwarderOnlyTheSessionsOwnServerIsHeard) {
  const std::uint16_t port = SpareDatabaseServer::FreePort();
  SpareDatabaseServer a("127.0.0.2", port);
  SpareDatabaseServer b("127.0.0.3", port);
  if (!a.ok() || !b.ok()) GTEST_SKIP() << "no servers of the test's own on 127.0.0.2 and .3";
  const auto next_id = [](const SpareDatabaseServer& server) {
    MySqlConnection c(server.Settings());
    MySqlResult r = c.Query("select connection_id()");
    return r.Next() ? std::stoul(std::string(*r.Value(0))) : 0;
  };
  // Both servers hand out the same number next.
  for (unsigned long ia = next_id(a), ib = next_id(b); ia != ib;) {
    if (ia < ib) ia = next_id(a);
    else ib = next_id(b);
  }
  TcpLinkProxy forwarder("127.0.0.1", 0, std::vector<std::string>{"127.0.0.2", "127.0.0.3"}, port);
  ASSERT_TRUE(forwarder.listening());
  testing::LogCapture log;
  Session session(1, &forwarder, a.Settings());  // its session is on a
  const std::string id = session.Id();
  MySqlConnection other(b.Settings());  // another program's, on b
  MySqlResult r = other.Query("select connection_id(), @@hostname, @@port");
  ASSERT_TRUE(r.Next());
  ASSERT_EQ(std::string(*r.Value(0)), id);
  MySqlResult own = session->connection().Query("select @@hostname, @@port");
  ASSERT_TRUE(own.Next());
  ASSERT_EQ(own.Value(0), r.Value(1));  // alike
  ASSERT_EQ(own.Value(1), r.Value(2));

  // Healthy statements the database works on for 3.5 s, far past the limit: one that
  // rests, and a count through rows that each take time, as the start's count does.
  const struct {
    const char* how;
    std::function<void()> run;
  } cases[] = {
      {"a long sleep", [&] { EXPECT_EQ(session->QueryValue("select sleep(3.5)"), "0"); }},
      {"a long count", [&] {
         EXPECT_EQ(session->QueryValue(
                       "select count(*) from mysql.seq_1_to_500 where sleep(0.007) = 0"),
                   "500");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    const Clock::time_point start = Clock::now();
    EXPECT_NO_THROW(c.run());
    EXPECT_GE(SecondsSince(start), 3.4);
    EXPECT_EQ(session.Id(), id);
  }
  // Nothing of the other program's session was ended.
  EXPECT_NO_THROW(other.Query("select 'still here'"));
  EXPECT_TRUE(other.connected());
  EXPECT_FALSE(log.Has("without an answer")) << ::testing::PrintToString(log.Lines());
}

// A forwarder that takes turns between the session's server and one that is down: every
// second look reaches no server at all, which says nothing of the session, whose server
// works on.
TEST(StatementWatchLink, BehindAForwarderALookThatReachesNoServerCutsNothing) {
  SpareDatabaseServer a;
  ASSERT_TRUE(a.ok());
  const std::uint16_t down = SpareDatabaseServer::FreePort();  // nothing listens there
  TcpLinkProxy forwarder("127.0.0.1", 0, std::vector<std::uint16_t>{a.port(), down});
  ASSERT_TRUE(forwarder.listening());
  testing::LogCapture log;
  Session session(1, &forwarder, a.Settings());  // its session is on a
  const std::string id = session.Id();
  ASSERT_FALSE(id.empty());
  std::optional<std::string> value;
  EXPECT_NO_THROW(value = session->QueryValue("select sleep(3.5)"));
  EXPECT_EQ(value, "0");
  EXPECT_EQ(session.Id(), id);
  EXPECT_FALSE(log.Has("without an answer")) << ::testing::PrintToString(log.Lines());
}

// A live path that is slow and loses packets both ways: a healthy statement is never cut,
// whatever the limit, while the kernel resends and backs off, the database rests with its
// answer on the way, and the watch's own look crosses the same path. Many sessions at once
// make enough tries in a bounded time, on a server of the test's own, so that they take no
// other test's connections.
TEST(StatementWatchLink, AHealthyStatementOnASlowLossyPathIsNeverCut) {
  constexpr int kSessions = 24;
  SpareDatabaseServer server;
  ASSERT_TRUE(server.ok());
  LossyPath path(server.port(), 150ms, 50ms, 0.10);
  if (!path.active()) GTEST_SKIP() << "no lossy path here (needs root, iptables and NFQUEUE)";
  testing::LogCapture log;
  std::atomic<int> cut{0};
  std::atomic<int> answered{0};
  std::vector<std::thread> runs;
  for (int i = 0; i < kSessions; ++i) {
    runs.emplace_back([&, limit = 1u + i % 3] {
      MySqlSettings settings = server.Settings();
      settings.connect_timeout_s = 60;  // a connect is no statement: it may take its time
      Session session(limit, nullptr, settings);
      try {
        // A connect the path loses (a reset in the handshake) is no statement cut: it is
        // tried again. The statements of the connect's own set-up are watched as any other.
        std::string id;
        for (int tries = 0; id.empty() && tries < 5; ++tries) {
          try {
            id = session.Id();
          } catch (const DatabaseTimeout&) {
            throw;
          } catch (const DatabaseError&) {
          }
        }
        if (session->QueryValue("select sleep(5)") == "0" && session.Id() == id) ++answered;
      } catch (const DatabaseTimeout& e) {
        ++cut;
        ADD_FAILURE() << "cut under a " << limit << " s limit: " << e.what();
      } catch (const DatabaseError& e) {
        ADD_FAILURE() << "under a " << limit << " s limit: " << e.what();
      }
    });
  }
  for (std::thread& t : runs) t.join();
  EXPECT_EQ(cut, 0);
  EXPECT_EQ(answered, kSessions);
  EXPECT_FALSE(log.Has("without an answer")) << ::testing::PrintToString(log.Lines());
  std::cout << "[ figure ] " << kSessions << " statements of 5 s over a 150 +- 50 ms path losing "
            << path.dropped() << " of " << path.dropped() + path.passed()
            << " packets, limits 1 to 3 s: " << cut << " cut\n";
}

// A database that stops answering while its host stays up (a frozen server): the kernel
// sees a live host, and the database says nothing. A statement under way times out once the
// watch's own question has waited the kernel's horizon; a statement the database takes none
// of, its window shut, once the kernel has waited as long to send it.
TEST(StatementWatchLink, AFrozenDatabaseTimesOutWithinTheLimitAndTheHorizon) {
  constexpr unsigned kLimitS = 2;
  constexpr double kHorizonS = 10;
  SpareDatabaseServer server;
  ASSERT_TRUE(server.ok());
  const std::string big(8'000'000, 'x');  // far more than both kernels' buffers hold
  const struct {
    const char* how;
    std::string sql;
    bool frozen_first;  // or once the statement is under way
    const char* why;
    bool queue_full = false;  // other clients fill its queue of connections not yet taken
  } cases[] = {
      {"while it works", "select sleep(4)", false, "the database does not answer"},
      {"before a big statement goes to it", "select length('" + big + "')", true,
       "the database has taken nothing of the statement"},
      {"with its connection queue full", "select sleep(4)", false, "the database does not answer",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    testing::LogCapture log;
    Session session(kLimitS, nullptr, server.Settings());
    ASSERT_FALSE(session.Id().empty());
    if (c.frozen_first) server.Freeze(true);
    const Clock::time_point start = Clock::now();
    auto run = std::async(std::launch::async, [&] { (void)session->QueryValue(c.sql); });
    std::this_thread::sleep_for(300ms);
    server.Freeze(true);
    std::vector<UniqueFd> waiting;  // connects the frozen server never takes
    for (int i = 0; c.queue_full && i < 1000; ++i) {
      waiting.emplace_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(server.port());
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      (void)::connect(waiting.back().get(), reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    const bool ended = run.wait_for(60s) == std::future_status::ready;
    const double took = SecondsSince(start);
    // A stop waits this long past its own bound for a stalled statement.
    const double stall_s = std::chrono::duration<double>(session->StallHorizon()).count();
    waiting.clear();
    server.Freeze(false);
    ASSERT_TRUE(ended);
    EXPECT_THROW(run.get(), DatabaseTimeout);
    EXPECT_LT(took, kLimitS + kHorizonS + 2.5);
    EXPECT_LT(took, stall_s + 1);
    EXPECT_TRUE(log.Has(c.why)) << ::testing::PrintToString(log.Lines());
    std::cout << "[ figure ] frozen database " << c.how << ": ended after " << took
              << " s under a " << kLimitS << " s limit\n";
    EXPECT_EQ(session->QueryValue("select 'back'"), "back");
  }
}

TEST(StatementWatchLink, ALockTimeOutIsLoggedAsTheLockWaitItWas) {
  testing::LogCapture log;
  MySqlConnection locker(TestDatabaseSettings());
  locker.Execute("LOCK TABLES xray_report WRITE");
  for (int i = 0; i < 3; ++i) {
    Session session(1);
    (void)session.Id();
    EXPECT_THROW(session->QueryPacket("select o.* from xray_report o where o.vn in ('x')"),
                 DatabaseTimeout);
    std::this_thread::sleep_for(600ms);  // for the watch to say what it found
  }
  locker.Execute("UNLOCK TABLES");
  EXPECT_FALSE(log.Has("without an answer")) << ::testing::PrintToString(log.Lines());
  EXPECT_TRUE(log.Has("waited 1 s for a lock")) << ::testing::PrintToString(log.Lines());
}

}  // namespace
}  // namespace tolva
