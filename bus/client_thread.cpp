#include "bus/client_thread.h"

#include <exception>
#include <utility>

#include "bus/answer_item.h"
#include "bus/bus_activity.h"
#include "base/log.h"

namespace tolva::bus {
namespace {

// What the connection factory says about itself in the first log line of a thread.
inline constexpr std::string_view kLibraryName = "tolva-stomp";
inline constexpr std::string_view kLibraryVersion = "1.0";
inline constexpr std::string_view kLibraryNotice = "STOMP 1.2 client";

}  // namespace

PelmoRabbitMQClientBaseThread::PelmoRabbitMQClientBaseThread(BusSettings settings)
    : settings_(std::move(settings)) {}

PelmoRabbitMQClientBaseThread::~PelmoRabbitMQClientBaseThread() { Stop(); }

void PelmoRabbitMQClientBaseThread::SetLogin(std::string user_name, std::string password) {
  FUserName = std::move(user_name);
  FPassword = std::move(password);
}

void PelmoRabbitMQClientBaseThread::Start() {
  thread_ = std::thread([this] { Run(); });
}

bool PelmoRabbitMQClientBaseThread::StartOwned(std::unique_ptr<PelmoRabbitMQClientBaseThread>& self,
                                               int max_running) {
  if (!internal::TryAddSendThread(self.get(), max_running)) return false;
  std::thread([self = std::move(self)]() mutable {
    self->Run();
    internal::RemoveSendThread(self.get());
    self.reset();
    internal::EndSendThread();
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
    std::lock_guard lock(state_mutex_);
    finished_ = true;
  }
  state_changed_.notify_all();
}

void PelmoRabbitMQClientBaseThread::Terminate() {
  {
    std::lock_guard lock(state_mutex_);
    terminated_ = true;
  }
  state_changed_.notify_all();
}

bool PelmoRabbitMQClientBaseThread::Terminated() const {
  std::lock_guard lock(state_mutex_);
  return terminated_;
}

bool PelmoRabbitMQClientBaseThread::WaitFor(std::chrono::milliseconds timeout) {
  if (!thread_.joinable()) return true;
  std::unique_lock lock(state_mutex_);
  if (!state_changed_.wait_for(lock, timeout, [this] { return finished_; })) return false;
  lock.unlock();
  thread_.join();
  return true;
}

void PelmoRabbitMQClientBaseThread::Stop() {
  Terminate();
  if (thread_.joinable()) thread_.join();
}

bool PelmoRabbitMQClientBaseThread::Pause(std::chrono::milliseconds duration) {
  std::unique_lock lock(state_mutex_);
  return !state_changed_.wait_for(lock, duration, [this] { return terminated_; });
}

void PelmoRabbitMQClientBaseThread::Wake() {
  {
    std::lock_guard lock(state_mutex_);
    woken_ = true;
  }
  state_changed_.notify_all();
}

bool PelmoRabbitMQClientBaseThread::PauseUnlessWoken(std::chrono::milliseconds duration) {
  std::unique_lock lock(state_mutex_);
  state_changed_.wait_for(lock, duration, [this] { return terminated_ || woken_; });
  woken_ = false;
  return !terminated_;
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

bool PelmoRabbitMQClientBaseThread::ReTryConnect(bool subscribe, const std::string& topic) {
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
    return true;
  } catch (const std::exception& e) {
    if (FBrokerConnection) FBrokerConnection->Close();
    last_connect_failure_ = e.what();
    log::Error(name + ":" + e.what() + " " + FConnectionUrl.substr(0, FConnectionUrl.find('?')));
    Pause(settings_.reconnect_wait);
    return false;
  }
}

}  // namespace tolva::bus
