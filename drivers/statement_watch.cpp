#include "drivers/statement_watch.h"

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <system_error>
#include <utility>

#include "base/log.h"

namespace tolva {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// How long an idle session's answer is given to arrive after the look: long enough for one
// that left the server just before it, on any network a database is reached over.
inline constexpr milliseconds kMaxGrace{500};
// The kernel probes in whole seconds: a third of the limit, at least one, gives a live host
// two chances to be heard before its link counts as dead.
inline constexpr seconds kMinProbeInterval{1};
// The shortest sleep between two looks at a link that may be dying.
inline constexpr milliseconds kMinLinkLook{50};

std::string Seconds(milliseconds d) {
  char text[32];
  const auto ms = d.count();
  if (ms % 1000 == 0) {
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(ms / 1000));
  } else {
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(ms) / 1000);
  }
  return text;
}

seconds ProbeInterval(milliseconds limit) {
  return std::max(kMinProbeInterval, std::chrono::duration_cast<seconds>(limit / 3));
}

}  // namespace

StatementWatch::StatementWatch(milliseconds limit, SessionProbeFactory probes,
                               std::shared_ptr<LinkKernel> kernel)
    : limit_(limit),
      grace_(std::min(limit, kMaxGrace)),
      probe_every_(ProbeInterval(limit)),
      dead_after_(std::max<milliseconds>(limit, 2 * probe_every_)),
      probes_(std::move(probes)),
      kernel_(std::move(kernel)) {}

StatementWatch::~StatementWatch() {
  {
    MutexLock lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void StatementWatch::Attach(int socket, ServerSession session) {
  MutexLock lock(mutex_);
  socket_.reset(::dup(socket));  // -1 on failure: statements then go unwatched
  session_ = std::move(session);
  probed_ = socket_ && kernel_->ProbeEvery(socket_.get(), probe_every_);
  armed_ = false;
  if (thread_.joinable()) return;
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error& e) {
    // Statements then go unwatched, as without a time limit; the session itself is sound.
    socket_.reset();
    log::Warning(std::string("Database statements go unwatched: ") + e.what());
  }
}

void StatementWatch::Name(ServerSession session) {
  MutexLock lock(mutex_);
  if (socket_) session_ = std::move(session);
}

void StatementWatch::Detach() {
  MutexLock lock(mutex_);
  armed_ = false;
  socket_.reset();
  session_ = ServerSession{};
  probed_ = false;
}

void StatementWatch::Begin() {
  MutexLock lock(mutex_);
  if (!socket_) return;
  armed_ = true;
  ++statement_;
  since_ = Clock::now();
  finding_ = WatchFinding::kNone;
  // A thread already waiting for a deadline wakes by itself and then sees the newer
  // statement; waking it for each of a request's many short statements would cost more.
  if (parked_) changed_.notify_one();
}

WatchFinding StatementWatch::End() {
  MutexLock lock(mutex_);
  armed_ = false;
  return std::exchange(finding_, WatchFinding::kNone);
}

std::optional<LinkState> StatementWatch::Link() {
  if (!socket_) return std::nullopt;
  return kernel_->Read(socket_.get());
}

StatementWatch::Answer StatementWatch::AnswerSoFar() { return AnswerSoFar(Link()); }

StatementWatch::Answer StatementWatch::AnswerSoFar(const std::optional<LinkState>& link) {
  return Answer{progress_.load(std::memory_order_relaxed), link ? link->bytes_crossed : 0};
}

bool StatementWatch::StillWaiting(const Target& target) {
  if (stop_ || !armed_ || statement_ != target.statement || finding_ != WatchFinding::kNone ||
      AnswerSoFar() != target.answer) {
    return false;
  }
  // Bytes come in but are not read yet: the session's own thread is busy with them.
  int unread = 0;
  return ::ioctl(socket_.get(), FIONREAD, &unread) != 0 || unread == 0;
}

std::string StatementWatch::Apply(const Target& target, const Verdict& verdict) {
  if (verdict.finding == WatchFinding::kNone || !StillWaiting(target)) return {};
  finding_ = verdict.finding;
  ::shutdown(socket_.get(), SHUT_RDWR);
  const auto waited = std::chrono::duration_cast<milliseconds>(Clock::now() - since_);
  return "Database session " + std::to_string(target.session.id) + " after " + Seconds(waited) +
         " s without an answer: " + verdict.why;
}

void StatementWatch::Run() {
  mutex_.lock();
  std::uint64_t watched = 0;  // the statement the times below are for
  Answer seen;                // of its answer, at the last look
  Clock::time_point ask_at;   // when the database is next asked about it
  Clock::time_point wake;
  // Whether, and when, the kernel was asked for one more probe, the link silent for
  // dead_after_.
  bool poked = false;
  Clock::time_point poked_at;
  while (!stop_) {
    // A statement that has its verdict only waits for its thread to learn it.
    if (!armed_ || finding_ != WatchFinding::kNone) {
      parked_ = true;
      changed_.wait(mutex_, [this]() REQUIRES(mutex_) {
        return (armed_ && finding_ == WatchFinding::kNone) || stop_;
      });
      parked_ = false;
      continue;
    }
    if (statement_ != watched) {
      watched = statement_;
      seen = AnswerSoFar();
      ask_at = wake = since_ + limit_;
      poked = false;
    }
    if (changed_.wait_until(mutex_, wake, [this]() REQUIRES(mutex_) { return stop_; })) break;
    if (!armed_ || statement_ != watched || finding_ != WatchFinding::kNone) continue;
    std::optional<LinkState> link = Link();
    const Answer answer = AnswerSoFar(link);
    if (answer != seen) {
      // The answer is arriving. The database may rest already, its last bytes on their way
      // over a slow path, so asking it would only mislead.
      seen = answer;
      ask_at = wake = Clock::now() + limit_;
      poked = false;
      continue;
    }
    const Target target{session_, statement_, answer};
    if (!probed_) link.reset();  // its silence says nothing without the kernel's probes
    if (!link || link->silent < dead_after_) poked = false;  // heard from since
    std::string verdict_line;
    std::unique_ptr<SessionProbe> probe;
    bool end_session = false;
    if (link && link->silent >= dead_after_) {
      if (!poked) {
        // The kernel's own probe may be due only now, its answer still to come: a path that
        // came back after a silence shorter than the limit would otherwise count as dead.
        // One more probe, and the grace for its answer, decide.
        kernel_->ProbeNow(socket_.get());
        poked = true;
        poked_at = Clock::now();
        wake = poked_at + grace_;
        continue;
      }
      if (Clock::now() < poked_at + grace_) {
        wake = poked_at + grace_;
        continue;
      }
      // No live host stays silent this long under the kernel's probes: nothing the database
      // could say would change the verdict, and a database reached over the same path could
      // not say it anyway.
      const Verdict dead{WatchFinding::kTimedOut,
                         "nothing has come from the database's host for " +
                             Seconds(link->silent) +
                             " s, not even an answer to the kernel's probes: the path to the "
                             "database is dead",
                         true};
      verdict_line = Apply(target, dead);
      end_session = !verdict_line.empty();
    } else if (Clock::now() >= ask_at) {
      mutex_.unlock();
      probe = probes_();
      const Verdict verdict = Inspect(target, *probe);
      mutex_.lock();
      verdict_line = Apply(target, verdict);
      end_session = !verdict_line.empty() && verdict.end_session;
      ask_at = Clock::now() + limit_;
    }
    wake = ask_at;
    if (link) {
      wake = std::min(wake, Clock::now() + std::max(kMinLinkLook, dead_after_ - link->silent));
    }
    if (verdict_line.empty()) continue;
    // The statement is released; what is left is to say why, and to free what its session
    // holds on the server (locks, a connection slot), where the session can be found.
    mutex_.unlock();
    log::Warning(verdict_line);
    if (end_session) {
      if (!probe) {
        probe = probes_();
        const ServerSessionState state = probe->Look(target.session);
        end_session = state == ServerSessionState::kWorking || state == ServerSessionState::kIdle;
      }
      if (end_session) probe->End(target.session);
    }
    mutex_.lock();
  }
  mutex_.unlock();
}

StatementWatch::Verdict StatementWatch::Inspect(const Target& target, SessionProbe& probe) {
  switch (probe.Look(target.session)) {
    case ServerSessionState::kWorking:
    case ServerSessionState::kUnknown:
      return {};
    case ServerSessionState::kGone:
      return {WatchFinding::kLost, "the database no longer has it; its end never came"};
    case ServerSessionState::kUnreachable:
      return {WatchFinding::kTimedOut, "the database does not answer"};
    case ServerSessionState::kIdle:
      break;
  }
  // The database is done with the statement, or never had it. Its answer may have left just
  // before the look, so it is given a moment to arrive.
  {
    MutexLock lock(mutex_);
    changed_.wait_for(mutex_, grace_, [this]() REQUIRES(mutex_) { return stop_; });
  }
  return {WatchFinding::kTimedOut,
          "the database is idle on it, so the statement or its answer was lost on the way; "
          "ending the session",
          true};
}

}  // namespace tolva
