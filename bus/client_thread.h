#ifndef TOLVA_BUS_CLIENT_THREAD_H_
#define TOLVA_BUS_CLIENT_THREAD_H_

#include <chrono>
#include <condition_variable>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "bus/bus_settings.h"
#include "bus/io/stomp_connection.h"

namespace tolva::bus {

class BusActivity;

// What every bus thread object has: its own broker connection, the broker login, the
// connect routine, and what its body shares with other threads: a request to end, the
// mark that it has ended, and a wake-up for its pauses. Never instantiated on its own.
//
// The object owns no thread. BusThread<T> (bus/bus_thread.h) runs the body of the T it
// holds and joins it before the T goes; StartOwned hands the object to a detached thread
// that frees it when the body ends. Either way no body outlives its object, and no class
// has to stop a running body from its own destructor.
//
// Lifecycle: constructed suspended; SetLogin() and the queues are filled; the body runs
// Execute() once started. Terminate() asks the body to end and cuts its waits short.
// Terminate and Terminated are thread-safe; the connection members belong to the body's
// thread alone.
class PelmoRabbitMQClientBaseThread {
 public:
  virtual ~PelmoRabbitMQClientBaseThread() = default;

  PelmoRabbitMQClientBaseThread(const PelmoRabbitMQClientBaseThread&) = delete;
  PelmoRabbitMQClientBaseThread& operator=(const PelmoRabbitMQClientBaseThread&) = delete;

  // Sets FUserName and FPassword; call before the start. Empty values mean the fallback
  // account of the settings.
  void SetLogin(std::string user_name, std::string password);

  // Asks the body to end at its next step; a pause or connect wait in progress ends at once.
  // A step already under way finishes first: at most about 6 s for a connect (TCP and the
  // broker's answer to CONNECT), 1 s for a heart-beat read, 10 s for a publish to a broker
  // that takes no bytes. Asked before the start, the body ends at its first step.
  void Terminate();
  bool Terminated() const;

  // The class name that begins the thread's log lines.
  virtual std::string_view ClassName() const = 0;

 protected:
  explicit PelmoRabbitMQClientBaseThread(BusSettings settings);

  // The thread body. Exceptions that leave it are logged (message alone, error level).
  virtual void Execute() = 0;
  // A MESSAGE frame received on the current connection; runs on its receiving thread.
  virtual void OnMessage(const stomp::Frame& message) = 0;

  // Runs the body on a detached thread that owns `self` and frees it when the body ends;
  // the object is listed with `activity` meanwhile, and the thread shares `activity` until
  // then. Returns false, and starts nothing, when `max_running` threads of `activity`
  // already run; `self` then stays with the caller.
  [[nodiscard]] static bool StartOwned(std::unique_ptr<PelmoRabbitMQClientBaseThread>& self,
                                       int max_running, std::shared_ptr<BusActivity> activity);

  // Configures FConnectionFactory from the URL and the login; logs the library line.
  // Throws tolva::Error ("Invalid broker URI: ...") for a URL that cannot be used.
  void SetUpConnection(const std::string& broker_url);

  // Replaces FBrokerConnection with a new one and, when `subscribe`, subscribes to `topic`.
  // Returns true when connected; on failure logs, closes, keeps the reason in
  // last_connect_failure_, waits `wait` (cut short by Terminate) and returns false. A broker
  // that answers CONNECT by closing the connection itself (an ERROR that says so, see
  // broker_close.h: its CONNECT met an operator's close of every connection) has not refused
  // it: then there is no wait, or, when attempts before ended the same way,
  // settings.reconnect_first_wait, doubled for each one more, at most `wait`. Body thread
  // only.
  [[nodiscard]] bool ReTryConnect(bool subscribe, const std::string& topic,
                                  std::chrono::milliseconds wait);

  // reconnect_first_wait, doubled for each fruitless attempt after the first, at most `cap`.
  std::chrono::milliseconds Backoff(int fruitless, std::chrono::milliseconds cap) const;

  // Requested by Terminate(): for waits of a subclass that must end with the pauses.
  std::stop_token StopToken() const { return stop_.get_token(); }

  // Sleeps for `duration` unless terminated first; returns false when terminated.
  bool Pause(std::chrono::milliseconds duration) EXCLUDES(state_mutex_);

  // Ends the current or the next PauseUnlessWoken early. Thread-safe.
  void Wake() EXCLUDES(state_mutex_);
  // Like Pause, but also ends at Wake(); a Wake() since the last such pause ends it at once.
  bool PauseUnlessWoken(std::chrono::milliseconds duration) EXCLUDES(state_mutex_);

  const BusSettings settings_;

  // Body thread only:
  stomp::ConnectOptions FConnectionFactory;
  std::string FConnectionUrl;  // the broker URL with its CONNECT options, for the log
  std::unique_ptr<stomp::StompConnection> FBrokerConnection;
  std::string FDestination;  // the STOMP destination of the topic of the last connect
  std::string FPassword;     // set before the start, read by the body
  std::string FUserName;
  std::string last_connect_failure_;  // the body's thread only
  int closes_at_connect_ = 0;         // attempts in a row that met the broker's close; body only

 private:
  template <typename Body>
  friend class BusThread;

  // The whole thread: Execute(), its exceptions logged, the connection closed (and with it
  // its receiving thread joined), then the mark that the body has ended.
  void Run() EXCLUDES(state_mutex_);
  // Waits up to `timeout` for Run() to end; true when it has.
  bool WaitForEnd(std::chrono::milliseconds timeout) EXCLUDES(state_mutex_);

  std::stop_source stop_;  // Terminate(); every pause waits on its token
  mutable Mutex state_mutex_;
  std::condition_variable_any state_changed_;
  bool finished_ GUARDED_BY(state_mutex_) = false;
  bool woken_ GUARDED_BY(state_mutex_) = false;
};

}  // namespace tolva::bus

#endif  // TOLVA_BUS_CLIENT_THREAD_H_
