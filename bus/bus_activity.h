#ifndef TOLVA_BUS_BUS_ACTIVITY_H_
#define TOLVA_BUS_BUS_ACTIVITY_H_

#include <chrono>
#include <condition_variable>
#include <functional>
#include <set>

#include "base/mutex.h"
#include "base/thread_annotations.h"

namespace tolva::bus {

class PelmoRabbitMQClientBaseThread;

// The record of the bus work that nobody holds a handle to: send threads started with
// TTolvaPelmoRabbitMQQuarlSendThread::Launch, and handler calls in progress on a listener's
// receiving thread. Whoever starts that work owns one (the service's start does) and hands
// it to the send threads and the listener; its shutdown then stops and waits for the
// listener, calls TerminateSendThreads() (optional) and WaitForBusActivity(bound).
//
// A launched send thread shares the object until its own object is freed, so a send thread
// that outlives the shutdown's bound never touches a record that went away. A listener only
// points at it: the owner keeps the record until the listener's body has been joined.
// All functions are thread-safe. Not copyable.
class BusActivity {
 public:
  // `on_idle` runs each time the work drops to none (the last send thread or handler call
  // ended), on the thread that ended it, outside the record's lock. The host hands a finished
  // answer's freed memory back with it. An empty function (the default) runs nothing.
  explicit BusActivity(std::function<void()> on_idle = {}) : on_idle_(std::move(on_idle)) {}
  BusActivity(const BusActivity&) = delete;
  BusActivity& operator=(const BusActivity&) = delete;

  // Asks every running send thread launched with this record to end: a connect wait ends at
  // once, no further answer item is published, and what is left is logged as dropped at
  // error level.
  void TerminateSendThreads() EXCLUDES(mutex_);

  // Waits until no send thread launched with this record runs and no handler call counted
  // here is in progress, or until `timeout` passed. Returns true when all was idle in time.
  [[nodiscard]] bool WaitForBusActivity(std::chrono::milliseconds timeout) EXCLUDES(mutex_);

  // Send threads launched with this record that run now (their objects not yet freed).
  int RunningSendThreads() EXCLUDES(mutex_);

  // Book-keeping for the thread classes. TryAddSendThread lists the thread unless
  // `max_running` send threads of this record already run (then it returns false).
  [[nodiscard]] bool TryAddSendThread(PelmoRabbitMQClientBaseThread* thread, int max_running)
      EXCLUDES(mutex_);
  void RemoveSendThread(PelmoRabbitMQClientBaseThread* thread)  // before the object goes
      EXCLUDES(mutex_);
  void EndSendThread() EXCLUDES(mutex_);  // after it went

  // Counts one handler call in `activity` (none when it is null) for as long as it lives.
  class HandlerCall {
   public:
    explicit HandlerCall(BusActivity* activity);
    ~HandlerCall();
    HandlerCall(const HandlerCall&) = delete;
    HandlerCall& operator=(const HandlerCall&) = delete;

   private:
    BusActivity* const activity_;
  };

 private:
  // No send thread runs and no handler call is in progress.
  bool Idle() const REQUIRES(mutex_) { return running_send_threads_ == 0 && handler_calls_ == 0; }

  Mutex mutex_;
  std::condition_variable_any idle_;
  // Alive, may be terminated.
  std::set<PelmoRabbitMQClientBaseThread*> send_threads_ GUARDED_BY(mutex_);
  int running_send_threads_ GUARDED_BY(mutex_) = 0;  // counts a thread until its object is gone
  int handler_calls_ GUARDED_BY(mutex_) = 0;
  const std::function<void()> on_idle_;
};

}  // namespace tolva::bus

#endif  // TOLVA_BUS_BUS_ACTIVITY_H_
