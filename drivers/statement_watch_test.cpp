#include "drivers/statement_watch.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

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
  ServerSessionState Look(unsigned long thread_id) override {
    EXPECT_EQ(thread_id, kSession);
    ++db_.looks;
    return db_.state;
  }
  void End(unsigned long thread_id) override {
    EXPECT_EQ(thread_id, kSession);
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
  // Whether the watch shut the session's socket down: it can no longer send.
  bool shut() const { return ::send(session, "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0; }
};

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
    watch.Attach(link.session, kSession);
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
    EXPECT_EQ(db.ends > 0, c.ended);
  }
}

TEST(StatementWatch, WatchesEachStatementFromItsOwnStartAndNothingBetweenThem) {
  Database db;
  db.state = ServerSessionState::kIdle;
  Link link;
  StatementWatch watch(kLimit, [&db] { return std::make_unique<FakeProbe>(db); });
  watch.Attach(link.session, kSession);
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
