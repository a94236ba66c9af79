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

// The kernel's side of a TCP link, as a function of how long the statement has run: by
// default a link on which nothing crosses, whose segments the kernel would resend after
// 20 ms (so that an idle session's grace is short).
class FakeKernel final : public LinkKernel {
 public:
  using Clock = std::chrono::steady_clock;
  explicit FakeKernel(std::function<std::uint64_t(Clock::duration)> bytes = [](auto) { return 0; })
      : bytes_(std::move(bytes)) {}
  void Start() { start_ = Clock::now(); }
  std::chrono::milliseconds Guard(int, std::chrono::milliseconds) override { return 10s; }
  std::optional<LinkState> Read(int) override {
    LinkState state;
    state.bytes_crossed = bytes_(Clock::now() - start_.load());
    state.resend_after = 20ms;
    return state;
  }

 private:
  const std::function<std::uint64_t(Clock::duration)> bytes_;
  std::atomic<Clock::time_point> start_{Clock::now()};
};

StatementWatch NewWatch(Database& db, std::shared_ptr<LinkKernel> kernel) {
  return StatementWatch(
      kLimit, [&db](std::chrono::milliseconds) { return std::make_unique<FakeProbe>(db); },
      std::move(kernel));
}

struct Case {
  const char* name;
  ServerSessionState state;
  std::chrono::milliseconds statement;  // how long the statement waits at most
  bool rows;                            // a row arrives every half limit meanwhile
  bool unread;                          // bytes wait unread on the socket meanwhile
  bool timed_out;
  bool asked;  // the database was asked about the session
  bool ended;  // and the session given up
};

TEST(StatementWatch, CutsAStatementShortOnlyWhenTheDatabaseIsNotWorkingOnIt) {
  using S = ServerSessionState;
  const Case cases[] = {
      {"answered within the limit", S::kIdle, kLimit / 2, false, false, false, false, false},
      {"rows keep coming", S::kIdle, kLimit * 4, true, false, false, false, false},
      {"the database works on it", S::kWorking, kLimit * 4, false, false, false, true, false},
      {"the database cannot tell", S::kUnknown, kLimit * 20, false, false, false, true, false},
      {"idle: statement or answer lost", S::kIdle, kLimit * 20, false, false, true, true, true},
      {"idle, but an answer waits unread", S::kIdle, kLimit * 4, false, true, false, true,
       false},
      {"the database does not answer", S::kUnreachable, kLimit * 20, false, false, true, true,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Database db;
    db.state = c.state;
    Link link;
    StatementWatch watch = NewWatch(db, std::make_shared<FakeKernel>());
    watch.Attach(link.session, ServerSession{kSession, "lock", {}});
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
    EXPECT_EQ(watch.End(), c.timed_out);
    EXPECT_EQ(link.shut(), c.timed_out);
    EXPECT_EQ(db.looks > 0, c.asked);
    EXPECT_EQ(ToldToEndWithin(db, c.ended ? 2000ms : kLimit), c.ended);
  }
}

// The answer's bytes, which the kernel counts, tell an answer arriving from a lost one
// before any of its rows is whole.
TEST(StatementWatch, NeverCutsAnAnswerWhoseBytesKeepComing) {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  const struct {
    const char* name;
    std::function<std::uint64_t(FakeKernel::Clock::duration)> bytes;
    bool asked;
  } cases[] = {
      {"from the start, the database resting",
       [](auto d) { return static_cast<std::uint64_t>(duration_cast<milliseconds>(d).count()); },
       false},
      {"only after the database was found idle (resent over a lossy path)",
       [](auto d) {
         const auto late = duration_cast<milliseconds>(d) - kLimit - 50ms;
         return late > 0ms ? static_cast<std::uint64_t>(late.count() / 40) : 0;
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Database db;
    db.state = ServerSessionState::kIdle;
    Link link;
    auto kernel = std::make_shared<FakeKernel>(c.bytes);
    StatementWatch watch = NewWatch(db, kernel);
    watch.Attach(link.session, ServerSession{kSession, "lock", {}});
    kernel->Start();
    watch.Begin();
    const auto end = std::chrono::steady_clock::now() + kLimit * 15;
    while (std::chrono::steady_clock::now() < end && !link.shut()) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_FALSE(watch.End());
    EXPECT_FALSE(link.shut());
    EXPECT_EQ(db.looks > 0, c.asked);
    EXPECT_EQ(db.ends, 0);
  }
}

// A verdict ends a statement once. The statement's thread may take a moment to learn it (at
// idle priority it waits for a processor; a streamed result hands on the rows it has read
// first), and meanwhile the database is as idle as it was: the log says why once, and the
// database is told once to end the session.
TEST(StatementWatch, GivesAStatementOneVerdict) {
  Database db;
  db.state = ServerSessionState::kIdle;
  Link link;
  testing::LogCapture log;
  StatementWatch watch = NewWatch(db, std::make_shared<FakeKernel>());
  watch.Attach(link.session, ServerSession{kSession, "lock", {}});
  watch.Begin();
  for (int i = 0; i < 300 && !link.shut(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(link.shut());
  std::this_thread::sleep_for(kLimit * 5);  // the statement's thread is slow to learn it
  EXPECT_TRUE(watch.End());
  EXPECT_TRUE(ToldToEndWithin(db, 2000ms));
  EXPECT_EQ(log.Lines().size(), 1u) << ::testing::PrintToString(log.Lines());
  EXPECT_EQ(db.ends, 1);
}

TEST(StatementWatch, WatchesEachStatementFromItsOwnStartAndNothingBetweenThem) {
  Database db;
  db.state = ServerSessionState::kIdle;
  Link link;
  StatementWatch watch = NewWatch(db, std::make_shared<FakeKernel>());
  watch.Attach(link.session, ServerSession{kSession, "lock", {}});
  // Many short statements, together far longer than the limit.
  for (int i = 0; i < 40; ++i) {
    watch.Begin();
    std::this_thread::sleep_for(kLimit / 10);
    EXPECT_FALSE(watch.End());
  }
  std::this_thread::sleep_for(kLimit * 3);  // idle between statements: nothing to watch
  EXPECT_EQ(db.looks, 0);
  // A session detached before it closes is no longer touched.
  watch.Begin();
  watch.Detach();
  std::this_thread::sleep_for(kLimit * 3);
  EXPECT_FALSE(watch.End());
  EXPECT_FALSE(link.shut());
}

}  // namespace
}  // namespace tolva
