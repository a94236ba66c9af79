#include "bus/client_thread.h"

#include <algorithm>
#include <exception>
#include <thread>
#include <utility>

#include "base/log.h"
#include "bus/answer_item.h"
#include "bus/broker_close.h"
#include "bus/bus_activity.h"

namespace tolva::bus {
namespace {

// What the connection factory says about itself in the first log line of a thread.
inline constexpr std::string_view kLibraryName = "tolva-stomp";
inline constexpr std::string_view kLibraryVersion = "1.0";
inline constexpr std::string_view kLibraryNotice = "STOMP 1.2 client";

}  // namespace

PelmoRabbitMQClientBaseThread::PelmoRabbitMQClientBaseThread(BusSettings settings)
    : settings_(std::move(settings)) {}

void PelmoRabbitMQClientBaseThread::SetLogin(std::string user_name, std::string password) {
  FUserName = std::move(user_name);
  FPassword = std::move(password);
}

bool PelmoRabbitMQClientBaseThread::StartOwned(std::unique_ptr<PelmoRabbitMQClientBaseThread>& self,
                                               int max_running,
                                               std::shared_ptr<BusActivity> activity) {
  if (!activity->TryAddSendThread(self.get(), max_running)) return false;
  // Nobody joins it: the object is its own, and the bus activity says when it has gone.
  std::jthread([self = std::move(self), activity = std::move(activity)]() mutable {
    self->Run();
    activity->RemoveSendThread(self.get());
    self.reset();
    activity->EndSendThread();
  }).detach();
  return true;
}

void PelmoRabbitMQClientBaseThread::Run() {
  try {
    Execute();
  } catch (const std::exception& e) {
    log::Error(e.what());
  } catch (...) {
    log::Error(std::string(ClassName()) + " unknown exception");
  }
  // Closing joins the receiving thread, so no delivery outlives the body.
  if (FBrokerConnection) FBrokerConnection->Close();
  {
    MutexLock lock(state_mutex_);
    finished_ = true;
  }
  state_changed_.notify_all();
}

bool PelmoRabbitMQClientBaseThread::WaitForEnd(std::chrono::milliseconds timeout) {
  MutexLock lock(state_mutex_);
  return state_changed_.wait_for(state_mutex_, timeout,
                                 [this]() REQUIRES(state_mutex_) { return finished_; });
}

void PelmoRabbitMQClientBaseThread::Terminate() { stop_.request_stop(); }

bool PelmoRabbitMQClientBaseThread::Terminated() const { return stop_.stop_requested(); }

bool PelmoRabbitMQClientBaseThread::Pause(std::chrono::milliseconds duration) {
  const std::stop_token token = stop_.get_token();
  MutexLock lock(state_mutex_);
  // A stop request wakes the wait: the stop token's callback notifies it.
  state_changed_.wait_for(state_mutex_, token, duration, [] { return false; });
  return !token.stop_requested();
}

void PelmoRabbitMQClientBaseThread::Wake() {
  {
    MutexLock lock(state_mutex_);
    woken_ = true;
  }
  state_changed_.notify_all();
}

bool PelmoRabbitMQClientBaseThread::PauseUnlessWoken(std::chrono::milliseconds duration) {
  const std::stop_token token = stop_.get_token();
  MutexLock lock(state_mutex_);
  state_changed_.wait_for(state_mutex_, token, duration,
                          [this]() REQUIRES(state_mutex_) { return woken_; });
  woken_ = false;
  return !token.stop_requested();
}

void PelmoRabbitMQClientBaseThread::SetUpConnection(const std::string& broker_url) {
  FConnectionUrl = broker_url + kConnectQuery;
  FConnectionFactory.url = stomp::ParseBrokerUrl(FConnectionUrl);
  FConnectionFactory.login = FUserName.empty() ? settings_.fallback_user_name : FUserName;
  FConnectionFactory.passcode = FPassword.empty() ? settings_.fallback_password : FPassword;
  FConnectionFactory.connect_timeout = settings_.connect_timeout;
  FConnectionFactory.connected_timeout = settings_.connected_timeout;
  FConnectionFactory.send_timeout = settings_.send_timeout;
  log::Message("Library : " + std::string(kLibraryName) + " " + std::string(kLibraryVersion) + " " +
               std::string(kLibraryNotice));
}

bool PelmoRabbitMQClientBaseThread::ReTryConnect(bool subscribe, const std::string& topic,
                                                 std::chrono::milliseconds wait) {
  const std::string name(ClassName());
  log::Message(name + ":ReTryConnect Start");
  try {
    log::Message("ConnectionFactory.CreateConnection");
    // The old connection goes first, and with it its subscription and receiving thread.
    FBrokerConnection.reset();
    log::Message("RabbitMQ Connecting..." + FConnectionUrl);
    FBrokerConnection = stomp::StompConnection::Open(
        FConnectionFactory, [this](const stomp::Frame& message) { OnMessage(message); });
    log::Message("RabbitMQ Connected");
    log::Message("Create Topic : " + topic);
    std::optional<std::string> destination = TopicDestination(topic);
    if (!destination) throw stomp::ConnectionError("refused topic name \"" + topic + "\"");
    FDestination = std::move(*destination);
    if (subscribe) FBrokerConnection->Subscribe(FDestination);
    closes_at_connect_ = 0;
    return true;
  } catch (const std::exception& e) {
    if (FBrokerConnection) FBrokerConnection->Close();
    last_connect_failure_ = e.what();
    log::Error(name + ":" + e.what() + " " + FConnectionUrl.substr(0, FConnectionUrl.find('?')));
    // A close that met the CONNECT ends that connection, as it ends those made before: the
    // next attempt meets a broker that takes connections again. One that keeps closing them
    // is asked less and less often, from reconnect_first_wait on, never in a loop.
    const auto* refused = dynamic_cast<const stomp::ConnectRefused*>(&e);
    const bool closed =
        refused != nullptr &&
        BrokerClosedTheConnection(refused->broker_error().message, refused->broker_error().body);
    if (!closed) {
      closes_at_connect_ = 0;
      Pause(wait);
    } else if (closes_at_connect_++ > 0) {
      Pause(Backoff(closes_at_connect_ - 1, wait));
    }
    return false;
  }
}

std::chrono::milliseconds PelmoRabbitMQClientBaseThread::Backoff(
    int fruitless, std::chrono::milliseconds cap) const {
  const int doublings = std::clamp(fruitless - 1, 0, 16);
  return std::min(cap, settings_.reconnect_first_wait * (1 << doublings));
}

}  // namespace tolva::bus
