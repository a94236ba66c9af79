// The server from end to end when its database link fails, as it does for a hospital that
// leaves the server running for weeks: its session dropped between requests, a statement
// stalled behind another session's lock or a silent network path, a database that refuses
// connections, and a stop while a statement stalls. The server reaches the database through
// a TCP proxy on 127.0.0.2:3306 (loopback too), so only its host name is configured.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "drivers/tcp_link_proxy.h"
#include "tests/keld_harness.h"

namespace tolva::testing {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kStatementTimeoutS = 3;
constexpr auto kAnswerWait = 60s;
const std::string kProxyHost = "127.0.0.2";
const std::string kChannel = "dbf-" + std::to_string(::getpid());
const std::string kCid = "3100000000250";  // 25 answerable visits: three batches

long MillisecondsSince(Clock::time_point start) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

class KeldDatabaseFaults : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    proxy_ = new TcpLinkProxy(kProxyHost, 3306, TestDatabaseSettings().port);
    if (!proxy_->listening()) return;
    site_ = new KeldSite("keld_dbf_", kChannel, kProxyHost,
                         "DB_STATEMENT_TIMEOUT=" + std::to_string(kStatementTimeoutS) + "\n");
  }
  static void TearDownTestSuite() {
    delete site_;
    delete proxy_;
    site_ = nullptr;
    proxy_ = nullptr;
  }
  void SetUp() override {
    if (!proxy_->listening()) GTEST_SKIP() << "cannot listen on " << kProxyHost << ":3306";
    ASSERT_EQ(site_->failure(), "");
  }

  static PrivateDatabase& db() { return site_->db(); }
  static Peer& peer() { return site_->peer(); }

  // The ids of the database sessions on the copy but the test's own: the server's, and any
  // the test opened besides.
  static std::vector<std::string> ServerSessions() {
    return db().Column(
        "select id from information_schema.processlist where db = '" + db().name() +
        "' and id <> connection_id()");
  }
  // Whether all of `ids` have left the server's sessions within a few seconds (a killed
  // session takes a moment to go).
  static bool SessionsEnd(const std::vector<std::string>& ids) {
    for (int i = 0; i < 60; ++i) {
      const std::vector<std::string> now = ServerSessions();
      if (std::none_of(ids.begin(), ids.end(), [&](const std::string& id) {
            return std::count(now.begin(), now.end(), id) > 0;
          })) {
        return true;
      }
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  // Waits until one of the server's sessions waits for a lock; answers the waiting ones.
  static std::vector<std::string> SessionsWaitingForLock() {
    for (int i = 0; i < 100; ++i) {
      const std::vector<std::string> waiting = db().Column(
          "select id from information_schema.processlist where db = '" + db().name() +
          "' and state like 'Waiting for%lock'");
      if (!waiting.empty()) return waiting;
      std::this_thread::sleep_for(50ms);
    }
    return {};
  }
  // A ping answered, so the server has a database session open.
  static void Ping() {
    const std::size_t pongs = site_->Channel("PONG:").size();
    peer().Send(site_->channel_topic(), "PING");
    ASSERT_TRUE(peer().WaitFor(
        [&](const auto& r) { return CountTexts(r, site_->channel_topic(), "PONG:") > pongs; },
        20s));
  }
  // A request answered in full: START with 25 visits, every table of three batches, DONE,
  // no ERROR. `meanwhile` runs once the request is sent. Returns how long it took.
  static long AnsweredInFull(const std::function<void()>& meanwhile = {}) {
    const std::size_t errors = site_->Channel("EMR-RESPONSE-CID-ERROR:").size();
    const Clock::time_point start = Clock::now();
    const std::string requester = site_->Request(kCid);
    if (meanwhile) meanwhile();
    EXPECT_TRUE(site_->WaitForAnswer(requester, kCid, kAnswerWait));
    const long took = MillisecondsSince(start);
    EXPECT_EQ(site_->Tables(requester), ExpectedTables(3));
    EXPECT_EQ(site_->Channel("EMR-RESPONSE-CID-ERROR:").size(), errors);
    return took;
  }
  // While a request stalls on an answer table that `locker` has locked, a PING is sent,
  // then `during_stall` runs. The request ends with ERROR (naming the stall) and DONE after
  // the tables before it, within the time limit; its database session is ended; the PING is
  // answered once the request has ended; after the lock ends, a request is answered in full.
  static void StalledRequestEndsWithinItsLimit(
      const std::string& how, const std::function<void(MySqlConnection& locker)>& during_stall) {
    MySqlConnection locker(db().Settings());
    locker.Execute("LOCK TABLES xray_report WRITE");
    const std::string requester = site_->Request(kCid);
    const std::vector<std::string> stalled_sessions = SessionsWaitingForLock();
    ASSERT_FALSE(stalled_sessions.empty());
    const Clock::time_point stalled = Clock::now();
    const std::size_t pongs = site_->Channel("PONG:").size();
    peer().Send(site_->channel_topic(), "PING");
    during_stall(locker);

    const std::string error_head = "EMR-RESPONSE-CID-ERROR:" + kCid + ":";
    const std::size_t errors_before = site_->Channel(error_head).size();
    ASSERT_TRUE(peer().WaitFor(
        [&](const auto& r) {
          return CountTexts(r, site_->channel_topic(), error_head) > errors_before &&
                 CountTexts(r, PrivateTopicOf(requester), "EMR-RESPONSE-CID-DONE:") > 0;
        },
        std::chrono::seconds(kStatementTimeoutS + 10)));
    const long to_answer = MillisecondsSince(stalled);
    ASSERT_TRUE(peer().WaitFor(
        [&](const auto& r) { return CountTexts(r, site_->channel_topic(), "PONG:") > pongs; },
        10s));
    const long to_pong = MillisecondsSince(stalled);
    EXPECT_LT(to_answer, (kStatementTimeoutS + 5) * 1000);
    EXPECT_LT(to_pong, (kStatementTimeoutS + 6) * 1000);
    // The tables before xray_report, the first batch's last, were answered.
    std::vector<std::string> built = ExpectedTables(1);
    built.pop_back();
    EXPECT_EQ(site_->Tables(requester), built);
    // The text says how long the statement waited: the limit for a lock wait the database
    // ended, longer for an answer lost on the way.
    const std::vector<std::string> errors = site_->Channel(error_head);
    ASSERT_EQ(errors.size(), errors_before + 1);
    const std::string text = errors.back();
    const std::string head = error_head + "10999:lab_order:database did not answer within ";
    const std::string tail = " s: xray_report";
    ASSERT_TRUE(text.starts_with(head) && text.ends_with(tail)) << text;
    const double waited = std::stod(text.substr(head.size(), text.size() - head.size() - tail.size()));
    EXPECT_GE(waited, kStatementTimeoutS) << text;
    EXPECT_LT(waited, kStatementTimeoutS + 5) << text;
    if (how == "lock") {
      EXPECT_EQ(text, head + std::to_string(kStatementTimeoutS) + tail);
    }
    // The session that stalled has ended: nothing of it holds locks or waits for one.
    EXPECT_TRUE(SessionsEnd(stalled_sessions));
    std::cout << "[ figure ] " << how << ": stall to ERROR and DONE " << to_answer
              << " ms, stall to PONG (ping sent at the stall) " << to_pong << " ms\n";
    locker.Execute("UNLOCK TABLES");
    AnsweredInFull();
  }

  static TcpLinkProxy* proxy_;
  static KeldSite* site_;
};

TcpLinkProxy* KeldDatabaseFaults::proxy_ = nullptr;
KeldSite* KeldDatabaseFaults::site_ = nullptr;

TEST_F(KeldDatabaseFaults, ADroppedSessionIsOpenedAgainAndTheNextRequestAnsweredInFull) {
  const struct {
    const char* how;
    std::function<void()> drop;
  } cases[] = {
      {"KILL of the server's sessions", [] {
         for (const std::string& id : ServerSessions()) db().connection().Execute("KILL " + id);
       }},
      {"the network path cut", [] { proxy_->Cut(); }},
  };
  AnsweredInFull();  // the first answer writes the GUIDs, which the figures should not count
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    Ping();
    ASSERT_FALSE(ServerSessions().empty());
    c.drop();
    std::this_thread::sleep_for(300ms);
    const long took = AnsweredInFull();
    std::cout << "[ figure ] " << c.how << ": request to DONE " << took << " ms\n";
  }
  EXPECT_NE(site_->Log().find("was closed by the server while idle"), std::string::npos);
}

TEST_F(KeldDatabaseFaults, AStatementStalledByALockEndsTheRequestWithinItsTimeLimit) {
  StalledRequestEndsWithinItsLimit("lock", [](MySqlConnection&) {});
}

TEST_F(KeldDatabaseFaults, AStatementOnASilentLinkEndsTheRequestWithinItsTimeLimit) {
  // The lock holds the request in its statement; then the link goes silent and the lock
  // ends, so the answer the database sends never arrives.
  StalledRequestEndsWithinItsLimit("silent link", [](MySqlConnection& locker) {
    proxy_->Silence();
    locker.Execute("UNLOCK TABLES");
  });
}

TEST_F(KeldDatabaseFaults, ARequestWhoseSessionIsKilledWhileItWaitsForALockIsAnsweredInFull) {
  // The lock is held for less than the time limit, but the session waiting for it is ended
  // by a DBA: the read runs again on a new session and waits for the lock in its turn.
  MySqlConnection locker(db().Settings());
  locker.Execute("LOCK TABLES xray_report WRITE");
  const long took = AnsweredInFull([&] {
    const std::vector<std::string> stalled = SessionsWaitingForLock();
    ASSERT_FALSE(stalled.empty());
    for (const std::string& id : stalled) db().connection().Execute("KILL CONNECTION " + id);
    std::this_thread::sleep_for(1s);
    locker.Execute("UNLOCK TABLES");
  });
  EXPECT_NE(site_->Log().find("Database session lost"), std::string::npos);
  std::cout << "[ figure ] KILL of a session waiting for a lock: request to DONE " << took
            << " ms\n";
}

TEST_F(KeldDatabaseFaults, ARefusingDatabaseFailsARequestPromptlyAndTheNextIsAnsweredOnceBack) {
  Ping();
  proxy_->SetRefusing(true);
  proxy_->Cut();
  std::this_thread::sleep_for(300ms);
  const std::size_t starts = site_->Channel("EMR-RESPONSE-CID-START:").size();
  const Clock::time_point sent = Clock::now();
  const std::string requester = site_->Request(kCid);
  const std::string line =
      "error: TPelmoDM:WexmorEvent: request of " + kCid + " from " + requester + " not answered: ";
  bool logged = false;
  while (!logged && MillisecondsSince(sent) < 20000) {
    std::this_thread::sleep_for(50ms);
    logged = site_->Log().find(line) != std::string::npos;
  }
  ASSERT_TRUE(logged) << site_->Log();
  const long to_log = MillisecondsSince(sent);
  EXPECT_LT(to_log, 5000);
  EXPECT_EQ(site_->Channel("EMR-RESPONSE-CID-START:").size(), starts);
  proxy_->SetRefusing(false);
  const long took = AnsweredInFull();
  std::cout << "[ figure ] refusing database: request to its log line " << to_log
            << " ms; once back, request to DONE " << took << " ms\n";
}

TEST_F(KeldDatabaseFaults, AStopWhileAStatementStallsEndsWithinItsTimeLimitAndAnswersError) {
  MySqlConnection locker(db().Settings());
  locker.Execute("LOCK TABLES xray_report WRITE");
  const std::size_t errors = site_->Channel("EMR-RESPONSE-CID-ERROR:").size();
  const std::string requester = site_->Request(kCid);
  ASSERT_FALSE(SessionsWaitingForLock().empty());
  const Clock::time_point stop = Clock::now();
  EXPECT_EQ(site_->server().Stop(), 0);
  const long took = MillisecondsSince(stop);
  EXPECT_LT(took, (kStatementTimeoutS + 15) * 1000);
  EXPECT_TRUE(peer().WaitFor(
      [&](const auto& r) {
        return CountTexts(r, site_->channel_topic(), "EMR-RESPONSE-CID-ERROR:" + kCid + ":") >
                   errors &&
               CountTexts(r, PrivateTopicOf(requester), "EMR-RESPONSE-CID-DONE:") > 0;
      },
      5s));
  std::cout << "[ figure ] stop while a statement stalls: Enter to exit " << took << " ms\n";
  locker.Execute("UNLOCK TABLES");
}


// A hospital whose opitemrece is so big that counting it takes longer than the statement
// time limit: here a view that takes 5 ms a row, 783 rows, under a limit of 1 s.
class KeldSlowDatabase : public ::testing::Test {
 protected:
  static constexpr int kLimitS = 1;
  static void SetUpTestSuite() {
    started_ = Clock::now();
    site_ = new KeldSite("keld_slow_", "slow-" + std::to_string(::getpid()), "",
                         "DB_STATEMENT_TIMEOUT=" + std::to_string(kLimitS) + "\n",
                         [](PrivateDatabase& db) {
                           db.connection().Execute("rename table opitemrece to opitemrece_rows");
                           db.connection().Execute(
                               "create view opitemrece as select * from opitemrece_rows "
                               "where sleep(0.005) = 0");
                         });
    start_ms_ = MillisecondsSince(started_);
  }
  static void TearDownTestSuite() {
    delete site_;
    site_ = nullptr;
  }

  static KeldSite* site_;
  static Clock::time_point started_;
  static long start_ms_;
};

KeldSite* KeldSlowDatabase::site_ = nullptr;
Clock::time_point KeldSlowDatabase::started_;
long KeldSlowDatabase::start_ms_ = 0;

TEST_F(KeldSlowDatabase, ACountLongerThanTheTimeLimitStartsTheServerAndAnswersThePing) {
  ASSERT_EQ(site_->failure(), "");
  const std::size_t pongs = site_->Channel("PONG:").size();
  const Clock::time_point sent = Clock::now();
  site_->peer().Send(site_->channel_topic(), "PING");
  ASSERT_TRUE(site_->peer().WaitFor(
      [&](const auto& r) { return CountTexts(r, site_->channel_topic(), "PONG:") > pongs; }, 60s));
  const long to_pong = MillisecondsSince(sent);
  const std::vector<std::string> all = site_->Channel("PONG:");
  EXPECT_NE(all.back().find(":OPITEMRECE=783"), std::string::npos) << all.back();
  EXPECT_GT(to_pong, 2 * kLimitS * 1000);  // the count really outlasted the limit
  std::cout << "[ figure ] a " << to_pong / 1000.0 << " s count under a " << kLimitS
            << " s limit: start to both start texts " << start_ms_ << " ms, PING to PONG "
            << to_pong << " ms\n";
}

// A hospital whose X-ray films are big, reached over a slow path: the database's bytes come
// at 400 KB/s, so each film takes some 2.5 s to arrive, under a time limit of 1 s, while the
// database, its answer handed to the path at once, rests.
TEST(KeldSlowPath, AnAnswerStillArrivingIsAnsweredInFull) {
  constexpr int kLimitS = 1;
  const std::string host = "127.0.0.3";
  TcpLinkProxy proxy(host, 3306, TestDatabaseSettings().port);
  if (!proxy.listening()) GTEST_SKIP() << "cannot listen on " << host << ":3306";
  KeldSite site("keld_slowpath_", "slowpath-" + std::to_string(::getpid()), host,
                "DB_STATEMENT_TIMEOUT=" + std::to_string(kLimitS) + "\n", [](PrivateDatabase& db) {
                  db.connection().Execute(
                      "update xray_report set film_image = repeat('x', 1000000) where hn = "
                      "(select hn from patient where cid = '" + kCid + "')");
                });
  ASSERT_EQ(site.failure(), "");
  proxy.SetDownRate(400'000);
  const Clock::time_point start = Clock::now();
  const std::string requester = site.Request(kCid);
  ASSERT_TRUE(site.WaitForAnswer(requester, kCid, kAnswerWait));
  const long took = MillisecondsSince(start);
  EXPECT_EQ(site.Tables(requester), ExpectedTables(3));
  EXPECT_EQ(site.Channel("EMR-RESPONSE-CID-ERROR:"), std::vector<std::string>{});
  EXPECT_GT(took, 3 * 2000);  // three films, each longer on its way than the limit
  std::cout << "[ figure ] three 1 MB X-ray films at 400 KB/s under a " << kLimitS
            << " s limit: request to DONE " << took << " ms\n";
}

}  // namespace
}  // namespace tolva::testing
