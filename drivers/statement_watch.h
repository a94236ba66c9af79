#ifndef TOLVA_DRIVERS_STATEMENT_WATCH_H_
#define TOLVA_DRIVERS_STATEMENT_WATCH_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "base/unique_fd.h"

namespace tolva {

// What the database says of one of its sessions when asked from another one.
enum class ServerSessionState {
  kWorking,      // running a statement, or waiting for a lock (which the session's own
                 // lock limits bound)
  kIdle,         // waiting for the client's next statement: none is under way on the server
  kGone,         // not there: ended by a KILL, a restart or the server's own limits
  kUnknown,      // the database answered but did not say (say, no connection slot was free)
  kUnreachable,  // the database did not answer at all
};

// Asks the database about a session from a session of its own, opened on first use and
// closed with the probe. Used by one thread at a time.
class SessionProbe {
 public:
  virtual ~SessionProbe() = default;
  virtual ServerSessionState Look(unsigned long thread_id) = 0;
  // Asks the database to end session `thread_id` (KILL CONNECTION). Best effort.
  virtual void End(unsigned long thread_id) = 0;
};

using SessionProbeFactory = std::function<std::unique_ptr<SessionProbe>()>;

// What a watch did to the statement it watched.
enum class WatchFinding {
  kNone,      // nothing: the statement ended by itself
  kTimedOut,  // the database left it unanswered: the socket was shut down
  kLost,      // its session was gone on the server: the socket was shut down
};

// Watches the statements of one database session from a thread of its own, and cuts one
// short only when the database is not working on it.
//
// The client library's own read limit cannot tell a statement the database works on for a
// long time (a cold count of a big table) from one whose answer will never come (a network
// path gone silent), and a read it cuts cannot go on. So no limit is set there. Instead,
// when a statement has gone `limit` without a result row (Progress), the watch asks the
// database, from a session of its own, what the statement's session is doing:
//   - working on a statement, or waiting for a lock: the statement is left alone, and the
//     database asked again after another `limit` (lock waits end by the session's own
//     lock limits, with an error of their own);
//   - idle, so the statement or its answer was lost on the way: after a short grace for an
//     answer still on its way, the session is ended (KILL) and the statement timed out;
//   - gone: the session was lost, though its end never reached this side;
//   - no answer from the database at all: the statement timed out.
// A statement timed out or lost has its socket shut down, so that the library's blocking
// read returns at once; End() then says why.
//
// Begin/Progress/End are called by the session's thread, which runs one statement at a
// time; the watch's thread starts with the first session watched. Thread-safe otherwise.
class StatementWatch {
 public:
  StatementWatch(std::chrono::milliseconds limit, SessionProbeFactory probes);
  ~StatementWatch();
  StatementWatch(const StatementWatch&) = delete;
  StatementWatch& operator=(const StatementWatch&) = delete;

  std::chrono::milliseconds limit() const { return limit_; }

  // A new session: `socket` (duplicated here, so that a library that closes its own
  // descriptor cannot hand the number to another file under the watch) is server session
  // `thread_id`. Detach lets go of it before the session closes; it ends any watch.
  void Attach(int socket, unsigned long thread_id) EXCLUDES(mutex_);
  void Detach() EXCLUDES(mutex_);

  // A statement is under way on the attached session; End says what the watch did to it.
  // Ending what was not begun answers kNone.
  void Begin() EXCLUDES(mutex_);
  WatchFinding End() EXCLUDES(mutex_);
  // A row of its result arrived: the database is answering.
  void Progress() { progress_.fetch_add(1, std::memory_order_relaxed); }

 private:
  struct Target {
    unsigned long thread_id;
    std::uint64_t statement;
    std::uint64_t progress;
  };

  void Run() EXCLUDES(mutex_);
  // Asks the database about `target` and, for an idle session, ends it.
  WatchFinding Inspect(const Target& target) EXCLUDES(mutex_);
  // Whether `target` still waits with nothing come since the look, nothing waiting unread
  // on its socket either.
  bool StillWaiting(const Target& target) EXCLUDES(mutex_);
  bool StillWaitingLocked(const Target& target) REQUIRES(mutex_);

  const std::chrono::milliseconds limit_;
  const std::chrono::milliseconds grace_;
  const SessionProbeFactory probes_;
  std::atomic<std::uint64_t> progress_{0};

  Mutex mutex_;
  std::condition_variable_any changed_;
  UniqueFd socket_ GUARDED_BY(mutex_);
  unsigned long thread_id_ GUARDED_BY(mutex_) = 0;
  bool armed_ GUARDED_BY(mutex_) = false;
  std::uint64_t statement_ GUARDED_BY(mutex_) = 0;  // counts Begin calls
  std::chrono::steady_clock::time_point since_ GUARDED_BY(mutex_);
  WatchFinding finding_ GUARDED_BY(mutex_) = WatchFinding::kNone;
  bool parked_ GUARDED_BY(mutex_) = false;  // the thread waits for a Begin, untimed
  bool stop_ GUARDED_BY(mutex_) = false;
  std::thread thread_;  // started by the first Attach
};

}  // namespace tolva

#endif  // TOLVA_DRIVERS_STATEMENT_WATCH_H_
