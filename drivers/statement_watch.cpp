#include "drivers/statement_watch.h"

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <system_error>
#include <utility>

#include "base/log.h"

namespace tolva {
namespace {

using Clock = std::chrono::steady_clock;

// How long an idle session's answer is given to arrive after the look: long enough for one
// that left the server just before it, on any network a database is reached over.
inline constexpr std::chrono::milliseconds kMaxGrace{500};

std::string Seconds(std::chrono::milliseconds d) {
  const auto ms = d.count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) : std::to_string(ms / 1000.0);
}

}  // namespace

StatementWatch::StatementWatch(std::chrono::milliseconds limit, SessionProbeFactory probes)
    : limit_(limit), grace_(std::min(limit, kMaxGrace)), probes_(std::move(probes)) {}

StatementWatch::~StatementWatch() {
  {
    MutexLock lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void StatementWatch::Attach(int socket, unsigned long thread_id) {
  MutexLock lock(mutex_);
  socket_.reset(::dup(socket));  // -1 on failure: statements then go unwatched
  thread_id_ = thread_id;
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

void StatementWatch::Detach() {
  MutexLock lock(mutex_);
  armed_ = false;
  socket_.reset();
  thread_id_ = 0;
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

bool StatementWatch::StillWaitingLocked(const Target& target) {
  if (!armed_ || statement_ != target.statement ||
      progress_.load(std::memory_order_relaxed) != target.progress) {
    return false;
  }
  // Bytes come in but are not read yet: the session's own thread is busy with them.
  int unread = 0;
  return ::ioctl(socket_.get(), FIONREAD, &unread) != 0 || unread == 0;
}

bool StatementWatch::StillWaiting(const Target& target) {
  MutexLock lock(mutex_);
  return !stop_ && StillWaitingLocked(target);
}

void StatementWatch::Run() {
  mutex_.lock();
  std::uint64_t looked_at = 0;  // the statement `deadline` is for
  std::uint64_t progress_seen = 0;
  Clock::time_point deadline;
  while (!stop_) {
    if (!armed_) {
      parked_ = true;
      changed_.wait(mutex_, [this]() REQUIRES(mutex_) { return armed_ || stop_; });
      parked_ = false;
      continue;
    }
    if (statement_ != looked_at) {
      looked_at = statement_;
      progress_seen = progress_.load(std::memory_order_relaxed);
      deadline = since_ + limit_;
    }
    if (changed_.wait_until(mutex_, deadline, [this]() REQUIRES(mutex_) { return stop_; })) break;
    if (!armed_ || statement_ != looked_at) continue;
    const std::uint64_t progress = progress_.load(std::memory_order_relaxed);
    if (progress != progress_seen) {
      progress_seen = progress;
      deadline = Clock::now() + limit_;
      continue;
    }
    const Target target{thread_id_, statement_, progress};
    mutex_.unlock();
    const WatchFinding finding = Inspect(target);
    mutex_.lock();
    if (finding != WatchFinding::kNone && StillWaitingLocked(target)) {
      finding_ = finding;
      ::shutdown(socket_.get(), SHUT_RDWR);
    }
    deadline = Clock::now() + limit_;
  }
  mutex_.unlock();
}

WatchFinding StatementWatch::Inspect(const Target& target) {
  const std::string session = "Database session " + std::to_string(target.thread_id);
  const std::string waited = " after " + Seconds(limit_) + " s without an answer";
  std::unique_ptr<SessionProbe> probe = probes_();
  switch (probe->Look(target.thread_id)) {
    case ServerSessionState::kWorking:
    case ServerSessionState::kUnknown:
      return WatchFinding::kNone;
    case ServerSessionState::kGone:
      log::Warning(session + waited + ": the database no longer has it; its end never came");
      return WatchFinding::kLost;
    case ServerSessionState::kUnreachable:
      log::Warning(session + waited + ": the database does not answer");
      return WatchFinding::kTimedOut;
    case ServerSessionState::kIdle:
      break;
  }
  // The database is done with the statement, or never had it. Its answer may have left just
  // before the look, so it is given a moment to arrive.
  {
    MutexLock lock(mutex_);
    changed_.wait_for(mutex_, grace_, [this]() REQUIRES(mutex_) { return stop_; });
  }
  if (!StillWaiting(target)) return WatchFinding::kNone;
  log::Warning(session + waited + ": the database is idle on it, so the statement or its " +
               "answer was lost on the way; ending the session");
  probe->End(target.thread_id);
  return WatchFinding::kTimedOut;
}

}  // namespace tolva
