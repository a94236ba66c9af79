#include "drivers/statement_watch.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "base/test_log_capture.h"

namespace tolva {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kLimit{100};
constexpr unsigned long kSession = 42;

// What the database answers about the watched session, and what it was asked.
struct Database {
  std::atomic<ServerSessionState> state{ServerSessionState::kWorking};
  std::atomic<int> looks{0};
  std::atomic<int> ends{0};
};

class FakeProbe final : public SessionProbe {
 public:
  explicit FakeProbe(Database& db) : db_(db) {}
  ServerSessionState Look(const ServerSession& session) override {
    EXPECT_EQ(session.id, kSession);
    ++db_.looks;
    return db_.state;
  }
  void End(const ServerSession& session) override {
    EXPECT_EQ(session.id, kSession);
    ++db_.ends;
  }

 private:
  Database& db_;
};

// The session's socket (one end of a pair) and the database's end of it.
struct Link {
  int session = -1;
  int database = -1;
  Link() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    session = fds[0];
    database = fds[1];
  }
  ~Link() {
    ::close(session);
    ::close(database);
  }
  // Whether the watch shut the session's socket down, both ways. (Asked without sending:
  // bytes sent on each look would fill the socket's buffer over a long statement.)
  bool shut() const {
    pollfd p{session, 0, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP) != 0;
  }
};

// Whether the database is told to end the session within `bound`. The watch tells it from its
// own thread after it has released the statement, so that a database out of reach never holds
// the statement up: the word may come a moment after the statement's thread has its verdict.
bool ToldToEndWithin(const Database& db, std::chrono::milliseconds bound) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (db.ends == 0 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(10ms);
  }
  return db.ends > 0;
}

struct Case {
  const char* name;
  ServerSessionState state;
  std::chrono::milliseconds statement;  // how long the statement waits at most
  bool rows;                            // a row arrives every half limit meanwhile
  bool unread;                          // bytes wait unread on the socket meanwhile
  WatchFinding finding;
  bool asked;  // the database was asked about the session
  bool ended;  // and told to end it
};

TEST(StatementWatch, CutsAStatementShortOnlyWhenTheDatabaseIsNotWorkingOnIt) {
  using S = ServerSessionState;
  using F = WatchFinding;
  const Case cases[] = {
      {"answered within the limit", S::kIdle, kLimit / 2, false, false, F::kNone, false, false},
      {"rows keep coming", S::kIdle, kLimit * 4, true, false, F::kNone, false, false},
      {"the database works on it", S::kWorking, kLimit * 4, false, false, F::kNone, true, false},
      {"the database does not say", S::kUnknown, kLimit * 4, false, false, F::kNone, true, false},
      {"idle: statement or answer lost", S::kIdle, kLimit * 20, false, false, F::kTimedOut, true,
       true},
      {"idle, but an answer waits unread", S::kIdle, kLimit * 4, false, true, F::kNone, true,
       false},
      {"gone, its end never came", S::kGone, kLimit * 20, false, false, F::kLost, true, false},
      {"the database does not answer", S::kUnreachable, kLimit * 20, false, false, F::kTimedOut,
       true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Database db;
    db.state = c.state;
    Link link;
    StatementWatch watch(kLimit, [&db] { return std::make_unique<FakeProbe>(db); });
    watch.Attach(link.session, ServerSession{kSession, {}, {}});
    if (c.unread) {
      ASSERT_EQ(::send(link.database, "a", 1, 0), 1);
    }

    // The session's thread, blocked in the library's read until the statement ends or the
    // watch shuts the socket down.
    watch.Begin();
    const auto end = std::chrono::steady_clock::now() + c.statement;
    while (std::chrono::steady_clock::now() < end && !link.shut()) {
      if (c.rows) {
        std::this_thread::sleep_for(kLimit / 2);
        watch.Progress();
      } else {
        pollfd p{link.session, POLLRDHUP, 0};
        (void)::poll(&p, 1, 10);
      }
    }
    EXPECT_EQ(watch.End(), c.finding);
    EXPECT_EQ(link.shut(), c.finding != F::kNone);
    EXPECT_EQ(db.looks > 0, c.asked);
    EXPECT_EQ(ToldToEndWithin(db, c.ended ? 2000ms : kLimit), c.ended);
  }
}

// The kernel's side of a TCP link, as a function of how long the statement has run.
class FakeKernel final : public LinkKernel {
 public:
  using Clock = std::chrono::steady_clock;
  explicit FakeKernel(std::function<LinkState(Clock::duration)> state) : state_(std::move(state)) {}
  void Start() { start_ = Clock::now(); }
  bool ProbeEvery(int, std::chrono::seconds) override { return true; }
  void ProbeNow(int) override {}
  std::optional<LinkState> Read(int) override { return state_(Clock::now() - start_.load()); }

 private:
  const std::function<LinkState(Clock::duration)> state_;
  std::atomic<Clock::time_point> start_{Clock::now()};
};

// With a 100 ms limit the kernel probes every second (its least), so a link counts as dead
// after 2 s of silence.
TEST(StatementWatch, TellsAnAnswerArrivingAndALiveHostFromADeadPathByTheKernel) {
  using S = ServerSessionState;
  using F = WatchFinding;
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  const auto since_start = [](auto d) { return LinkState{0, duration_cast<milliseconds>(d)}; };
  const struct {
    const char* name;
    ServerSessionState state;
    std::function<LinkState(FakeKernel::Clock::duration)> link;
    WatchFinding finding;
    bool asked;
    bool ended;
  } cases[] = {
      {"answer bytes keep coming, the database rests", S::kIdle,
       [](auto d) { return LinkState{static_cast<std::uint64_t>(d.count() / 1'000'000), 0ms}; },
       F::kNone, false, false},
      {"a live host answers the probes, the database does not say", S::kUnknown,
       [](auto d) { return LinkState{0, duration_cast<milliseconds>(d) % 900}; }, F::kNone, true,
       false},
      {"the path dies, the database does not say", S::kUnknown, since_start, F::kTimedOut, true,
       false},
      {"the path dies, the database blocked writing to it", S::kWorking, since_start,
       F::kTimedOut, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Database db;
    db.state = c.state;
    Link link;
    auto kernel = std::make_shared<FakeKernel>(c.link);
    StatementWatch watch(kLimit, [&db] { return std::make_unique<FakeProbe>(db); }, kernel);
    watch.Attach(link.session, ServerSession{kSession, {}, {}});
    kernel->Start();
    watch.Begin();
    const auto end = std::chrono::steady_clock::now() + 3s;
    while (std::chrono::steady_clock::now() < end && !link.shut()) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(watch.End(), c.finding);
    EXPECT_EQ(link.shut(), c.finding != F::kNone);
    EXPECT_EQ(db.looks > 0, c.asked);
    EXPECT_EQ(ToldToEndWithin(db, c.ended ? 2000ms : kLimit), c.ended);
  }
}

// A verdict ends a statement once. The statement's thread may take a moment to learn it (at
// idle priority it waits for a processor; a streamed result hands on the rows it has read
// first), and meanwhile the link is as dead, or the database as idle, as it was: the log says
// why once, and the database is told once to end the session.
TEST(StatementWatch, GivesAStatementOneVerdict) {
  const struct {
    const char* name;
    std::shared_ptr<LinkKernel> kernel;
  } cases[] = {
      {"the path is dead", std::make_shared<FakeKernel>([](auto) { return LinkState{0, 10s}; })},
      {"the database is idle on it", TcpLinkKernel()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Database db;
    db.state = ServerSessionState::kIdle;
    Link link;
    testing::LogCapture log;
    StatementWatch watch(kLimit, [&db] { return std::make_unique<FakeProbe>(db); }, c.kernel);
    watch.Attach(link.session, ServerSession{kSession, {}, {}});
    watch.Begin();
    for (int i = 0; i < 300 && !link.shut(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(link.shut());
    std::this_thread::sleep_for(kLimit * 5);  // the statement's thread is slow to learn it
    EXPECT_EQ(watch.End(), WatchFinding::kTimedOut);
    EXPECT_TRUE(ToldToEndWithin(db, 2000ms));
    EXPECT_EQ(log.Lines().size(), 1u) << ::testing::PrintToString(log.Lines());
    EXPECT_EQ(db.ends, 1);
  }
}

TEST(StatementWatch, WatchesEachStatementFromItsOwnStartAndNothingBetweenThem) {
  Database db;
  db.state = ServerSessionState::kIdle;
  Link link;
  StatementWatch watch(kLimit, [&db] { return std::make_unique<FakeProbe>(db); });
  watch.Attach(link.session, ServerSession{kSession, {}, {}});
  // Many short statements, together far longer than the limit.
  for (int i = 0; i < 40; ++i) {
    watch.Begin();
    std::this_thread::sleep_for(kLimit / 10);
    EXPECT_EQ(watch.End(), WatchFinding::kNone);
  }
  std::this_thread::sleep_for(kLimit * 3);  // idle between statements: nothing to watch
  EXPECT_EQ(db.looks, 0);
  // A session detached before it closes is no longer touched.
  watch.Begin();
  watch.Detach();
  std::this_thread::sleep_for(kLimit * 3);
  EXPECT_EQ(watch.End(), WatchFinding::kNone);
  EXPECT_FALSE(link.shut());
}

}  // namespace
}  // namespace tolva
