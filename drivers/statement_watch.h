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

// A database session, as this side can find it again from another session: on its own
// server and on no other, whatever forwarder, host name, port or local socket lies between.
struct ServerSession {
  unsigned long id = 0;  // its number (CONNECTION_ID(), the processlist's Id)
  // A user lock the session took at the connect, its name drawn at random so that no other
  // session anywhere holds one of that name: where IS_USED_LOCK(lock) answers `id`, the
  // question reached the session's own server and the session is there. Empty when the
  // server would not give it one: it then cannot be found.
  std::string lock;
  // This side's end of the session's link: where the server lists it as the session's Host,
  // nothing stands between (no forwarder, no address translation).
  LinkEnd end;
};

// What the database says of one of its sessions when asked from another one.
enum class ServerSessionState {
  kWorking,      // positively there, running a statement or waiting for a lock (which the
                 // session's own lock limits bound)
  kIdle,         // positively there, waiting for the client's next statement, and reached
                 // through something that can lose a statement while it keeps the link
                 // alive (a forwarder, address translation, a local socket)
  kUnknown,      // cannot tell: another server answered, the session is not there or not
                 // named, no connection slot was free, the look's own link was refused,
                 // ended or lost; or idle on a direct link, where TCP delivers the answer or
                 // the kernel ends the link
  kUnreachable,  // the database did not answer at all on a link its host answers on (or a
                 // local socket)
};

// Asks the database about a session from a session of its own, opened on first use and
// closed with the probe. Used by one thread at a time.
class SessionProbe {
 public:
  virtual ~SessionProbe() = default;
  virtual ServerSessionState Look(const ServerSession& session) = 0;
  // Gives up `session`, whose statement timed out: the database is told to end it (KILL
  // CONNECTION) where the last Look positively found it; where it did not, or the KILL
  // failed, the session may outlive this side's link, and is left to be ended later.
  virtual void End(const ServerSession& session) = 0;
};

// A probe whose own connect and reads wait `horizon` at most.
using SessionProbeFactory =
    std::function<std::unique_ptr<SessionProbe>(std::chrono::milliseconds horizon)>;

// "2" for 2.04 s, "2.7" for 2.79 s: whole tenths, cut down, and whole seconds bare.
std::string SecondsText(std::chrono::milliseconds d);

// Watches the statements of one database session from a thread of its own, and cuts one
// short only when the database positively says it is not working on it, or does not answer.
//
// The client library's own read limit cannot tell a statement the database works on for a
// long time (a cold count of a big table) from one whose answer will never come, and a read
// it cuts cannot go on. So no limit is set there. There are two judges instead, one for
// each question:
//   - whether the path to the database is alive: the kernel alone. The session's TCP link
//     is guarded (LinkKernel::Guard), so that the kernel ends it by itself once nothing has
//     come from the database's host for the horizon though it kept asking; the read then
//     fails, and KernelEnd() says why;
//   - what the database does with the session: the database alone, asked from a session of
//     its own after each `limit` without a sign of the answer (a result row, or a byte
//     either way), and heard only where the look positively reached the session's own
//     server (ServerSession). Working, or unknown: the statement is left alone, and the
//     database asked again after another limit. Idle while the statement's own bytes are
//     still unsent or unacknowledged: unknown. Otherwise idle: the answer may still be on
//     its way, being resent over a lossy path; after the time the kernel takes to resend a
//     segment three times at its current time-out, with nothing come meanwhile and the
//     session still idle, the statement times out and the session is ended. The database
//     not answering at all within the horizon, on a link its host answers on: the
//     statement times out.
// A statement timed out has its socket shut down, so that the library's blocking read
// returns at once; End() then says so, and the log says why, once.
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
  // descriptor cannot hand the number to another file under the watch, and so that the
  // link's end can still be read) is server session `session`, its link guarded from here
  // on. Name names it afresh; Detach lets go of it, and ends any watch.
  void Attach(int socket, ServerSession session) EXCLUDES(mutex_);
  void Name(ServerSession session) EXCLUDES(mutex_);
  void Detach() EXCLUDES(mutex_);

  // A statement is under way on the attached session; End says whether the watch timed it
  // out. Ending what was not begun answers false.
  void Begin() EXCLUDES(mutex_);
  bool End() EXCLUDES(mutex_);
  // How long a statement may stall on a dead path or a frozen database before the watch
  // ends it: the limit, and then the kernel's horizon on the attached link (at least the
  // limit and 10 s), which a look at the database waits at most.
  std::chrono::milliseconds Horizon() EXCLUDES(mutex_);
  // A row of its result arrived: the database is answering.
  void Progress() { progress_.fetch_add(1, std::memory_order_relaxed); }
  // How long the last statement begun has waited so far.
  std::chrono::milliseconds Waited() EXCLUDES(mutex_);
  // Why the kernel ended the attached session's link itself, for the log: the path to the
  // database is dead, or the database does not read. Empty when it did not. Asked where a
  // read or write found the connection lost. `before` tells whether the link was ended
  // already when the last statement began.
  std::string KernelEnd(bool& before) EXCLUDES(mutex_);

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

  void Run() EXCLUDES(mutex_);
  // Asks the database about `target`; an idle session is given a grace and asked again.
  // Returns why the statement times out, or "" to wait on.
  std::string Inspect(const Target& target, SessionProbe& probe) EXCLUDES(mutex_);
  // Whether `target` still waits with nothing come since the look, nothing waiting unread
  // on its socket either.
  bool StillWaiting(const Target& target) REQUIRES(mutex_);
  Answer AnswerSoFar() REQUIRES(mutex_);
  std::optional<LinkState> Link() REQUIRES(mutex_);

  const std::chrono::milliseconds limit_;
  const SessionProbeFactory probes_;
  const std::shared_ptr<LinkKernel> kernel_;
  std::atomic<std::uint64_t> progress_{0};

  Mutex mutex_;
  std::condition_variable_any changed_;
  UniqueFd socket_ GUARDED_BY(mutex_);
  ServerSession session_ GUARDED_BY(mutex_);
  std::chrono::milliseconds horizon_ GUARDED_BY(mutex_){0};  // 0: the kernel does not guard
  bool armed_ GUARDED_BY(mutex_) = false;
  std::uint64_t statement_ GUARDED_BY(mutex_) = 0;  // counts Begin calls
  std::chrono::steady_clock::time_point since_ GUARDED_BY(mutex_);
  bool ended_at_begin_ GUARDED_BY(mutex_) = false;  // the link, when the statement began
  bool timed_out_ GUARDED_BY(mutex_) = false;
  bool parked_ GUARDED_BY(mutex_) = false;  // the thread waits for a Begin, untimed
  bool stop_ GUARDED_BY(mutex_) = false;
  std::thread thread_;  // started by the first Attach
};

}  // namespace tolva

#endif  // TOLVA_DRIVERS_STATEMENT_WATCH_H_
