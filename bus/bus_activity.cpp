#include "bus/bus_activity.h"

#include <functional>

#include "bus/client_thread.h"

namespace tolva::bus {

void BusActivity::TerminateSendThreads() {
  MutexLock lock(mutex_);
  // Holding the lock keeps every listed object alive (RemoveSendThread waits for it).
  for (PelmoRabbitMQClientBaseThread* t : send_threads_) t->Terminate();
}

bool BusActivity::WaitForBusActivity(std::chrono::milliseconds timeout) {
  MutexLock lock(mutex_);
  return idle_.wait_for(mutex_, timeout, [this]() REQUIRES(mutex_) { return Idle(); });
}

int BusActivity::RunningSendThreads() {
  MutexLock lock(mutex_);
  return running_send_threads_;
}

bool BusActivity::TryAddSendThread(PelmoRabbitMQClientBaseThread* thread, int max_running) {
  MutexLock lock(mutex_);
  if (running_send_threads_ >= max_running) return false;
  send_threads_.insert(thread);
  ++running_send_threads_;
  return true;
}

void BusActivity::RemoveSendThread(PelmoRabbitMQClientBaseThread* thread) {
  MutexLock lock(mutex_);
  send_threads_.erase(thread);
}

void BusActivity::EndSendThread() {
  bool idle = false;
  {
    MutexLock lock(mutex_);
    --running_send_threads_;
    idle = Idle();
  }
  idle_.notify_all();
  if (idle && on_idle_) on_idle_();
}

BusActivity::HandlerCall::HandlerCall(BusActivity* activity) : activity_(activity) {
  if (activity_ == nullptr) return;
  MutexLock lock(activity_->mutex_);
  ++activity_->handler_calls_;
}

BusActivity::HandlerCall::~HandlerCall() {
  if (activity_ == nullptr) return;
  std::function<void()> on_idle;
  {
    // Notified under the lock: the owner may free the record as soon as its wait sees idle,
    // so what runs on idle is taken out before the lock is left.
    MutexLock lock(activity_->mutex_);
    --activity_->handler_calls_;
    if (activity_->Idle()) {
      on_idle = activity_->on_idle_;
    }
    activity_->idle_.notify_all();
  }
  if (on_idle) on_idle();
}

}  // namespace tolva::bus
