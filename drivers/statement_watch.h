#ifndef TOLVA_DRIVERS_STATEMENT_WATCH_H_
#define TOLVA_DRIVERS_STATEMENT_WATCH_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "base/unique_fd.h"
#include "drivers/tcp_link_state.h"

namespace tolva {

// How a database server names one of its sessions: enough to find that session again from
// another session, on that server and on no other. A forwarder in front of several servers
// (a load balancer, a DNS name with several addresses) may take another session to another
// server, where the same number belongs to somebody else.
struct ServerSession {
  unsigned long id = 0;  // its number (CONNECTION_ID(), the processlist's Id)
  std::string host;      // the client's address as the server sees it (the processlist's Host)
  std::string server;    // the server: its host name and port, as it names them itself
};

// What the database says of one of its sessions when asked from another one.
enum class ServerSessionState {
  kWorking,      // running a statement, or waiting for a lock (which the session's own
                 // lock limits bound)
  kIdle,         // waiting for the client's next statement: none is under way on the server
  kGone,         // not there: ended by a KILL, a restart or the server's own limits
  kUnknown,      // cannot tell: no connection slot was free, another server answered, or
                 // the session is not named well enough to be found
  kUnreachable,  // the database did not answer at all
};

// Asks the database about a session from a session of its own, opened on first use and
// closed with the probe. Used by one thread at a time.
class SessionProbe {
 public:
  virtual ~SessionProbe() = default;
  // Only a session of the same server with both `session`'s number and host is `session`;
  // a look that reached another server says kUnknown.
  virtual ServerSessionState Look(const ServerSession& session) = 0;
  // Asks the database to end `session` (KILL CONNECTION), when the last Look found it there
  // (kWorking or kIdle); nothing otherwise. Best effort.
  virtual void End(const ServerSession& session) = 0;
};

using SessionProbeFactory = std::function<std::unique_ptr<SessionProbe>()>;

// What a watch did to the statement it watched.
enum class WatchFinding {
  kNone,      // nothing: the statement ended by itself
  kTimedOut,  // the database left it unanswered, or the path to it died: the socket was
              // shut down
  kLost,      // its session was gone on the server: the socket was shut down
};

// Watches the statements of one database session from a thread of its own, and cuts one
// short only when the database is not working on it, or cannot be reached.
//
// The client library's own read limit cannot tell a statement the database works on for a
// long time (a cold count of a big table) from one whose answer will never come (a network
// path gone silent), and a read it cuts cannot go on. So no limit is set there. Instead,
// while a statement is under way the watch looks, after each `limit` without a sign of its
// answer (a result row, or, on TCP, a byte of it or of the statement on its way), first at
// what the kernel knows of the link, then at what the database says:
//   - the link has been silent for about the limit, though the kernel probes it every third
//     of it and any live host answers those probes, and one more probe, sent then, goes
//     unanswered for a short grace: the path is dead, whatever the database says or refuses
//     to say. The statement times out, and the database is told to end the session over a
//     path of its own where it can be;
//   - the database, asked from a session of its own about this one (found by its number and
//     host on its own server, ServerSession), says it works on a statement, or waits for a
//     lock: the statement is left alone, and the database asked again after another limit
//     (lock waits end by the session's own lock limits, with an error of their own). So
//     when it cannot tell (no connection slot free, another server behind a forwarder);
//   - idle, so the statement or its answer was lost on the way: after a short grace for an
//     answer still on its way, the statement times out and the session is ended (KILL);
//   - gone: the session was lost, though its end never reached this side;
//   - no answer from the database at all: the statement timed out.
// A statement timed out or lost has its socket shut down, so that the library's blocking
// read returns at once; End() then says why, and the log too, once.
//
// Begin/Progress/End are called by the session's thread, which runs one statement at a
// time; the watch's thread starts with the first session watched. Thread-safe otherwise.
class StatementWatch {
 public:
  StatementWatch(std::chrono::milliseconds limit, SessionProbeFactory probes,
                 std::shared_ptr<LinkKernel> kernel = TcpLinkKernel());
  ~StatementWatch();
  StatementWatch(const StatementWatch&) = delete;
  StatementWatch& operator=(const StatementWatch&) = delete;

  std::chrono::milliseconds limit() const { return limit_; }

  // A new session: `socket` (duplicated here, so that a library that closes its own
  // descriptor cannot hand the number to another file under the watch) is server session
  // `session`; its link is probed from here on. Detach lets go of it before the session
  // closes; it ends any watch.
  // Name names the attached session afresh, once the server has said how it names it.
  void Attach(int socket, ServerSession session) EXCLUDES(mutex_);
  void Name(ServerSession session) EXCLUDES(mutex_);
  void Detach() EXCLUDES(mutex_);

  // A statement is under way on the attached session; End says what the watch did to it.
  // Ending what was not begun answers kNone.
  void Begin() EXCLUDES(mutex_);
  WatchFinding End() EXCLUDES(mutex_);
  // A row of its result arrived: the database is answering.
  void Progress() { progress_.fetch_add(1, std::memory_order_relaxed); }

 private:
  // What has come of a statement's answer so far.
  struct Answer {
    std::uint64_t rows = 0;
    std::uint64_t bytes = 0;
    bool operator==(const Answer&) const = default;
  };
  struct Target {
    ServerSession session;
    std::uint64_t statement;
    Answer answer;
  };
  struct Verdict {
    WatchFinding finding = WatchFinding::kNone;
    std::string why;          // for the log, once the verdict holds
    bool end_session = false;  // and then the database is told to end the session
  };

  void Run() EXCLUDES(mutex_);
  // Asks the database about `target`; an idle session is given the grace first.
  Verdict Inspect(const Target& target, SessionProbe& probe) EXCLUDES(mutex_);
  // Applies `verdict` when `target` still waits as it did, and returns its log line; returns
  // "" when the verdict came too late.
  std::string Apply(const Target& target, const Verdict& verdict) REQUIRES(mutex_);
  // Whether `target` still waits with nothing come since the look, nothing waiting unread
  // on its socket either.
  bool StillWaiting(const Target& target) REQUIRES(mutex_);
  Answer AnswerSoFar() REQUIRES(mutex_);
  // The answer so far, with `link` the link's state as just read.
  Answer AnswerSoFar(const std::optional<LinkState>& link) REQUIRES(mutex_);
  std::optional<LinkState> Link() REQUIRES(mutex_);

  const std::chrono::milliseconds limit_;
  const std::chrono::milliseconds grace_;
  // How often the kernel probes a silent link, and how long a link may be silent before it
  // counts as dead: long enough that a live host's answer to a probe always comes first.
  const std::chrono::seconds probe_every_;
  const std::chrono::milliseconds dead_after_;
  const SessionProbeFactory probes_;
  const std::shared_ptr<LinkKernel> kernel_;
  std::atomic<std::uint64_t> progress_{0};

  Mutex mutex_;
  std::condition_variable_any changed_;
  UniqueFd socket_ GUARDED_BY(mutex_);
  ServerSession session_ GUARDED_BY(mutex_);
  bool probed_ GUARDED_BY(mutex_) = false;  // the kernel probes the link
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
