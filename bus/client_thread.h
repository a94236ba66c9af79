#ifndef TOLVA_BUS_CLIENT_THREAD_H_
#define TOLVA_BUS_CLIENT_THREAD_H_

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "bus/bus_settings.h"
#include "bus/io/stomp_connection.h"

namespace tolva::bus {

// What every bus thread has: its own broker connection, the broker login, a thread that
// runs Execute() once started, and the connect routine. Never instantiated on its own.
//
// Lifecycle: constructed suspended; SetLogin() and the queues are filled; Start() runs
// Execute() on a new thread. Terminate() asks the body to end and cuts its waits short;
// WaitFor() joins it with a bound. The most-derived destructor must call Stop() (terminate
// and join without bound) before its own members go. Start, Terminate, WaitFor and Stop
// are thread-safe; the connection members belong to the body's thread alone.
class PelmoRabbitMQClientBaseThread {
 public:
  virtual ~PelmoRabbitMQClientBaseThread();

  PelmoRabbitMQClientBaseThread(const PelmoRabbitMQClientBaseThread&) = delete;
  PelmoRabbitMQClientBaseThread& operator=(const PelmoRabbitMQClientBaseThread&) = delete;

  // Sets FUserName and FPassword; call before Start(). Empty values mean the fallback
  // account of the settings.
  void SetLogin(std::string user_name, std::string password);

  // Runs Execute() on a new thread. Call once.
  void Start();

  // Asks the body to end at its next step; a pause or connect wait in progress ends at once.
  // A step already under way finishes first: at most about 6 s for a connect (TCP and the
  // broker's answer to CONNECT), 1 s for a heart-beat read, 10 s for a publish to a broker
  // that takes no bytes.
  void Terminate();
  bool Terminated() const;

  // Waits up to `timeout` for the body to end (its connection closed, so the receiving
  // thread and any delivery under way have ended too). Returns true when it has, or when
  // the thread was never started.
  [[nodiscard]] bool WaitFor(std::chrono::milliseconds timeout);

  // The class name that begins the thread's log lines.
  virtual std::string_view ClassName() const = 0;

 protected:
  explicit PelmoRabbitMQClientBaseThread(BusSettings settings);

  // The thread body. Exceptions that leave it are logged (message alone, error level).
  virtual void Execute() = 0;
  // A MESSAGE frame received on the current connection; runs on its receiving thread.
  virtual void OnMessage(const stomp::Frame& message) = 0;

  // Runs the body on a detached thread that owns `self` and frees it when the body ends;
  // the object is listed with the process-wide bus activity meanwhile. Returns false, and
  // starts nothing, when `max_running` such threads already run; `self` then stays with
  // the caller.
  [[nodiscard]] static bool StartOwned(std::unique_ptr<PelmoRabbitMQClientBaseThread>& self,
                                       int max_running);

  // Terminates and joins without bound; the most-derived destructor calls it first.
  void Stop();

  // Configures FConnectionFactory from the URL and the login; logs the library line.
  // Throws tolva::Error ("Invalid broker URI: ...") for a URL that cannot be used.
  void SetUpConnection(const std::string& broker_url);

  // Replaces FBrokerConnection with a new one and, when `subscribe`, subscribes to `topic`.
  // Returns true when connected; on failure logs, closes, keeps the reason in
  // last_connect_failure_, waits settings.reconnect_wait (cut short by Terminate) and returns
  // false. Body thread only.
  [[nodiscard]] bool ReTryConnect(bool subscribe, const std::string& topic);

  // Sleeps for `duration` unless terminated first; returns false when terminated.
  bool Pause(std::chrono::milliseconds duration);

  // Ends the current or the next PauseUnlessWoken early. Thread-safe.
  void Wake();
  // Like Pause, but also ends at Wake(); a Wake() since the last such pause ends it at once.
  bool PauseUnlessWoken(std::chrono::milliseconds duration);

  const BusSettings settings_;

  // Body thread only:
  stomp::ConnectOptions FConnectionFactory;
  std::string FConnectionUrl;  // the broker URL with its CONNECT options, for the log
  std::unique_ptr<stomp::StompConnection> FBrokerConnection;
  std::string FDestination;  // the STOMP destination of the topic of the last connect
  std::string FPassword;     // set before Start, read by the body
  std::string FUserName;
  std::string last_connect_failure_;  // the body's thread only

 private:
  void Run();

  std::thread thread_;  // empty for StartOwned threads, which are detached
  mutable std::mutex state_mutex_;
  std::condition_variable state_changed_;
  bool terminated_ = false;  // guarded by state_mutex_
  bool finished_ = false;    // guarded by state_mutex_
  bool woken_ = false;       // guarded by state_mutex_
};

}  // namespace tolva::bus

#endif  // TOLVA_BUS_CLIENT_THREAD_H_
