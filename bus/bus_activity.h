#ifndef TOLVA_BUS_BUS_ACTIVITY_H_
#define TOLVA_BUS_BUS_ACTIVITY_H_

#include <chrono>
#include <functional>

namespace tolva::bus {

class PelmoRabbitMQClientBaseThread;

// Process-wide record of the bus work that nobody holds a handle to: send threads started
// with TTolvaPelmoRabbitMQQuarlSendThread::Launch, and handler calls in progress on any
// receiving thread. The main program's shutdown uses it: stop and wait for the listener,
// then TerminateSendThreads() (optional) and WaitForBusActivity(bound).
// All functions are thread-safe.

// Asks every running launched send thread to end: a connect wait ends at once, no further
// answer item is published, and what is left is logged as dropped at error level.
void TerminateSendThreads();

// Waits until no launched send thread runs and no handler call is in progress, or until
// `timeout` passed. Returns true when all was idle in time.
[[nodiscard]] bool WaitForBusActivity(std::chrono::milliseconds timeout);

// Launched send threads that run now (their objects not yet freed).
int RunningSendThreads();

// Sets what runs each time the bus work drops to none (the last send thread or handler call
// ended): on the thread that ended it, outside every lock of this record. The host uses it
// to hand a finished answer's freed memory back; set it before the bus starts. An empty
// function (the default) runs nothing.
void SetIdleHandler(std::function<void()> handler);

namespace internal {

// Book-keeping for the thread classes. TryAddSendThread lists the thread unless
// `max_running` launched send threads already run (then it returns false).
[[nodiscard]] bool TryAddSendThread(PelmoRabbitMQClientBaseThread* thread, int max_running);
void RemoveSendThread(PelmoRabbitMQClientBaseThread* thread);  // before the object goes
void EndSendThread();                                          // after it went

// Counts one handler call for as long as it lives.
class HandlerCall {
 public:
  HandlerCall();
  ~HandlerCall();
  HandlerCall(const HandlerCall&) = delete;
  HandlerCall& operator=(const HandlerCall&) = delete;
};

}  // namespace internal
}  // namespace tolva::bus

#endif  // TOLVA_BUS_BUS_ACTIVITY_H_
