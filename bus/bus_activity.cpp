#include "bus/bus_activity.h"

#include <condition_variable>
#include <set>
#include <utility>

#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "bus/client_thread.h"

namespace tolva::bus {
namespace {

struct Activity {
  Mutex mutex;
  std::condition_variable_any idle;
  // Alive, may be terminated.
  std::set<PelmoRabbitMQClientBaseThread*> send_threads GUARDED_BY(mutex);
  int running_send_threads GUARDED_BY(mutex) = 0;  // counts a thread until its object is gone
  int handler_calls GUARDED_BY(mutex) = 0;
  std::function<void()> on_idle;  // set before the bus starts, read-only afterwards
};

Activity& State() {
  // Never destroyed: detached send threads may still end while static objects go away.
  static Activity* activity = new Activity;
  return *activity;
}

}  // namespace

void TerminateSendThreads() {
  Activity& a = State();
  MutexLock lock(a.mutex);
  // Holding the lock keeps every listed object alive (RemoveSendThread waits for it).
  for (PelmoRabbitMQClientBaseThread* t : a.send_threads) t->Terminate();
}

bool WaitForBusActivity(std::chrono::milliseconds timeout) {
  Activity& a = State();
  MutexLock lock(a.mutex);
  return a.idle.wait_for(a.mutex, timeout, [&a]() REQUIRES(a.mutex) {
    return a.running_send_threads == 0 && a.handler_calls == 0;
  });
}

int RunningSendThreads() {
  Activity& a = State();
  MutexLock lock(a.mutex);
  return a.running_send_threads;
}

void SetIdleHandler(std::function<void()> handler) { State().on_idle = std::move(handler); }

namespace internal {

bool TryAddSendThread(PelmoRabbitMQClientBaseThread* thread, int max_running) {
  Activity& a = State();
  MutexLock lock(a.mutex);
  if (a.running_send_threads >= max_running) return false;
  a.send_threads.insert(thread);
  ++a.running_send_threads;
  return true;
}

void RemoveSendThread(PelmoRabbitMQClientBaseThread* thread) {
  Activity& a = State();
  MutexLock lock(a.mutex);
  a.send_threads.erase(thread);
}

void EndSendThread() {
  Activity& a = State();
  bool idle = false;
  {
    MutexLock lock(a.mutex);
    --a.running_send_threads;
    idle = a.running_send_threads == 0 && a.handler_calls == 0;
  }
  a.idle.notify_all();
  if (idle && a.on_idle) a.on_idle();
}

HandlerCall::HandlerCall() {
  Activity& a = State();
  MutexLock lock(a.mutex);
  ++a.handler_calls;
}

HandlerCall::~HandlerCall() {
  Activity& a = State();
  bool idle = false;
  {
    MutexLock lock(a.mutex);
    --a.handler_calls;
    idle = a.running_send_threads == 0 && a.handler_calls == 0;
  }
  a.idle.notify_all();
  if (idle && a.on_idle) a.on_idle();
}

}  // namespace internal
}  // namespace tolva::bus
