#ifndef TOLVA_BUS_BUS_THREAD_H_
#define TOLVA_BUS_BUS_THREAD_H_

#include <chrono>
#include <concepts>
#include <memory>
#include <thread>
#include <type_traits>
#include <utility>

#include "bus/client_thread.h"

namespace tolva::bus {

// A bus thread object together with the thread that runs its body: the object is made
// suspended, Start() runs its body on a std::jthread, and the handle's end terminates the
// body and joins the thread before the object goes. The object's own classes therefore
// need no destructor that stops anything. Movable (the object stays where it is); an empty
// handle (default-made or moved from) holds nothing.
//
//   BusThread<TTolvaPelmoRabbitMQMonitorThread> listener(url, topic, handler, settings);
//   listener->SetLogin(user, password);
//   listener.Start();
//   listener->AddMessage(text);            // the object's own operations, through ->
//   listener.Terminate();
//   bool stopped = listener.WaitFor(std::chrono::seconds(5));
//
// Start, Terminate and WaitFor are for the owner's thread; what the object offers other
// threads (AddMessage, ...) stays as thread-safe as the object says.
template <typename Body>
class BusThread {
  static_assert(std::is_base_of_v<PelmoRabbitMQClientBaseThread, Body>);

 public:
  BusThread() = default;
  // Makes the object, suspended, from the arguments of its constructor.
  template <typename... Args>
  requires std::constructible_from<Body, Args...>
  explicit BusThread(Args&&... args) : body_(std::make_unique<Body>(std::forward<Args>(args)...)) {}

  BusThread(BusThread&&) noexcept = default;
  BusThread& operator=(BusThread&& other) noexcept {
    if (this != &other) {
      Reset();
      body_ = std::move(other.body_);
      thread_ = std::move(other.thread_);
    }
    return *this;
  }
  // The jthread member then joins, before the object goes.
  ~BusThread() { Terminate(); }

  // Runs the object's body on a new thread. Call once, on a handle that holds an object.
  void Start() {
    thread_ = std::jthread([body = body_.get()] { body->Run(); });
  }

  // Asks the body to end (see PelmoRabbitMQClientBaseThread::Terminate).
  void Terminate() {
    if (body_) body_->Terminate();
  }

  // Waits up to `timeout` for the body to end (its connection closed, so the receiving
  // thread and any delivery under way have ended too) and joins its thread. Returns true
  // when it has, or when it was never started.
  [[nodiscard]] bool WaitFor(std::chrono::milliseconds timeout) {
    if (!thread_.joinable()) return true;
    if (!body_->WaitForEnd(timeout)) return false;
    thread_.join();
    return true;
  }

  explicit operator bool() const { return body_ != nullptr; }
  Body* operator->() const { return body_.get(); }
  Body& operator*() const { return *body_; }

 private:
  // Terminates and joins the body, then frees the object.
  void Reset() {
    Terminate();
    if (thread_.joinable()) thread_.join();
    body_.reset();
  }

  std::unique_ptr<Body> body_;
  std::jthread thread_;  // declared after the object: it joins before the object goes
};

}  // namespace tolva::bus

#endif  // TOLVA_BUS_BUS_THREAD_H_
