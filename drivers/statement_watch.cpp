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

// An idle session's answer may have been lost on the way and be resent by a kernel: it is
// given as long as three resends take under the kernel's back-off (1 + 2 + 4 times the
// link's current retransmission time-out; 1.4 s on a local link).
inline constexpr int kResendSpans = 7;

}  // namespace

std::string SecondsText(milliseconds d) {
  const long long tenths = d.count() / 100;
  char text[32];
  if (tenths % 10 == 0) {
    std::snprintf(text, sizeof text, "%lld", tenths / 10);
  } else {
    std::snprintf(text, sizeof text, "%lld.%lld", tenths / 10, tenths % 10);
  }
  return text;
}

StatementWatch::StatementWatch(milliseconds limit, SessionProbeFactory probes,
                               std::shared_ptr<LinkKernel> kernel)
    : limit_(limit), probes_(std::move(probes)), kernel_(std::move(kernel)) {}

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
  horizon_ = socket_ ? kernel_->Guard(socket_.get(), limit_) : milliseconds(0);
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
  horizon_ = milliseconds(0);
}

void StatementWatch::Begin() {
  MutexLock lock(mutex_);
  since_ = Clock::now();
  if (!socket_) return;
  const std::optional<LinkState> link = Link();
  ended_at_begin_ = link && link->ended != LinkState::Ended::kNo;
  armed_ = true;
  ++statement_;
  timed_out_ = false;
  // A thread already waiting for a deadline wakes by itself and then sees the newer
  // statement; waking it for each of a request's many short statements would cost more.
  if (parked_) changed_.notify_one();
}

bool StatementWatch::End() {
  MutexLock lock(mutex_);
  armed_ = false;
  return std::exchange(timed_out_, false);
}

milliseconds StatementWatch::Waited() {
  MutexLock lock(mutex_);
  return std::chrono::duration_cast<milliseconds>(Clock::now() - since_);
}

milliseconds StatementWatch::Horizon() {
  MutexLock lock(mutex_);
  // The first look comes one limit after the statement began, and may wait out a horizon.
  return limit_ + std::max({horizon_, limit_, milliseconds(kLeastHorizon)});
}

std::string StatementWatch::KernelEnd(bool& before) {
  MutexLock lock(mutex_);
  before = ended_at_begin_;
  const std::optional<LinkState> link = Link();
  if (!link) return {};
  const std::string waited = SecondsText(link->waited);
  switch (link->ended) {
    case LinkState::Ended::kNo:
      return {};
    case LinkState::Ended::kProbesUnanswered:
      return "nothing has come from the database's host for " + waited +
             " s, though the kernel kept probing it: the path to the database is dead";
    case LinkState::Ended::kDataUnacknowledged:
      return "nothing has come from the database's host for " + waited +
             " s, though the kernel kept resending what it had sent: the path to the "
             "database is dead";
    case LinkState::Ended::kWindowShut:
      return "the database has taken nothing of the statement for " + waited +
             " s, though its host answers: the database does not read";
  }
  return {};
}

std::optional<LinkState> StatementWatch::Link() {
  if (!socket_) return std::nullopt;
  return kernel_->Read(socket_.get());
}

StatementWatch::Answer StatementWatch::AnswerSoFar() {
  const std::optional<LinkState> link = Link();
  return Answer{progress_.load(std::memory_order_relaxed), link ? link->bytes_crossed : 0};
}

bool StatementWatch::StillWaiting(const Target& target) {
  if (stop_ || !armed_ || statement_ != target.statement || timed_out_ ||
      AnswerSoFar() != target.answer) {
    return false;
  }
  // Bytes come in but are not read yet: the session's own thread is busy with them.
  int unread = 0;
  return ::ioctl(socket_.get(), FIONREAD, &unread) != 0 || unread == 0;
}

void StatementWatch::Run() {
  mutex_.lock();
  std::uint64_t watched = 0;  // the statement the times below are for
  Answer seen;                // of its answer, at the last look
  Clock::time_point wake;     // when the database is next asked about it
  while (!stop_) {
    // A statement that has its verdict only waits for its thread to learn it.
    if (!armed_ || timed_out_) {
      parked_ = true;
      changed_.wait(mutex_, [this]() REQUIRES(mutex_) { return (armed_ && !timed_out_) || stop_; });
      parked_ = false;
      continue;
    }
    if (statement_ != watched) {
      watched = statement_;
      seen = AnswerSoFar();
      wake = since_ + limit_;
    }
    if (changed_.wait_until(mutex_, wake, [this]() REQUIRES(mutex_) { return stop_; })) break;
    if (!armed_ || statement_ != watched || timed_out_) continue;
    const Answer answer = AnswerSoFar();
    if (answer != seen) {
      // The answer is arriving. The database may rest already, its last bytes on their way
      // over a slow path, so asking it would only mislead.
      seen = answer;
      wake = Clock::now() + limit_;
      continue;
    }
    // The round trip may have changed since the connect: the horizon follows it.
    if (horizon_ > milliseconds(0)) horizon_ = kernel_->Guard(socket_.get(), limit_);
    const Target target{session_, statement_, answer};
    // A local socket has no kernel horizon; its look is given as long as a TCP link's least.
    const milliseconds horizon = std::max({horizon_, limit_, milliseconds(kLeastHorizon)});
    mutex_.unlock();
    std::unique_ptr<SessionProbe> probe = probes_(horizon);
    const std::string why = Inspect(target, *probe);
    mutex_.lock();
    wake = Clock::now() + limit_;
    if (why.empty() || !StillWaiting(target)) continue;
    timed_out_ = true;
    ::shutdown(socket_.get(), SHUT_RDWR);
    const std::string line = "Database session " + std::to_string(target.session.id) + " after " +
                             SecondsText(std::chrono::duration_cast<milliseconds>(
                                 Clock::now() - since_)) +
                             " s without an answer: " + why;
    // The statement is released; what is left is to say why, and to free what its session
    // holds on the server (locks, a connection slot).
    mutex_.unlock();
    log::Warning(line);
    probe->End(target.session);
    mutex_.lock();
  }
  mutex_.unlock();
}

std::string StatementWatch::Inspect(const Target& target, SessionProbe& probe) {
  switch (probe.Look(target.session)) {
    case ServerSessionState::kWorking:
    case ServerSessionState::kUnknown:
      return {};
    case ServerSessionState::kUnreachable:
      return "the database does not answer";
    case ServerSessionState::kIdle:
      break;
  }
  // The database is done with the statement, or never had it: the kernel may still be
  // resending it, or the answer.
  milliseconds grace;
  {
    MutexLock lock(mutex_);
    const std::optional<LinkState> link = Link();
    if (link && link->sending) return {};
    grace = kResendSpans * (link ? link->resend_after : LinkState{}.resend_after);
    changed_.wait_for(mutex_, grace, [this]() REQUIRES(mutex_) { return stop_; });
    if (!StillWaiting(target)) return {};
  }
  if (probe.Look(target.session) != ServerSessionState::kIdle) return {};
  return "the database is idle on it, and nothing of its answer came in the " +
         SecondsText(grace) +
         " s after: the statement or its answer was lost on the way; ending the session";
}

}  // namespace tolva
