#ifndef TOLVA_BUS_RABBITMQ_TESTING_H_
#define TOLVA_BUS_RABBITMQ_TESTING_H_

// Helpers of the tests against the real RabbitMQ (header-only, test code only), at
// TOLVA_STOMP_HOST:TOLVA_STOMP_PORT (default 127.0.0.1:61613), logged in as
// TOLVA_BROKER_LOGIN (default "pel"; user name and password are the same word), the login
// scripts/rabbitmq.sh makes.

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "bus/bus_settings.h"
#include "bus/io/stomp_connection.h"
#include "bus/message_fields.h"
#include "bus/monitor_thread.h"

namespace tolva::bus::testing {

inline std::string Env(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : fallback;
}

inline std::uint16_t BrokerPort() {
  return static_cast<std::uint16_t>(std::stoi(Env("TOLVA_STOMP_PORT", "61613")));
}

inline std::string BrokerLogin() { return Env("TOLVA_BROKER_LOGIN", "pel"); }

inline std::string BrokerUrl() {
  return "stomp://" + Env("TOLVA_STOMP_HOST", "127.0.0.1") + ":" + std::to_string(BrokerPort());
}

// A topic name of its own for every test, so that runs never see each other's texts.
inline std::string FreshTopic(const std::string& prefix) {
  std::string guid = NewGuidText();
  return prefix + guid.substr(1, 36);
}

// Texts handed to a handler, safe to read from the test thread.
struct Inbox {
  Mutex mutex;
  std::vector<std::string> texts GUARDED_BY(mutex);
  TextHandler Handler() {
    return [this](const std::string& text) {
      MutexLock lock(mutex);
      texts.push_back(text);
    };
  }
  std::vector<std::string> Texts() {
    MutexLock lock(mutex);
    return texts;
  }
  bool WaitFor(std::size_t count, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (Texts().size() < count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
};

// A peer on the broker, connected directly (never through a test's proxy): subscribes to
// topics and records what arrives on each, in order.
class Observer {
 public:
  Observer() {
    stomp::ConnectOptions options;
    options.url = stomp::ParseBrokerUrl(BrokerUrl() + kConnectQuery);
    options.login = options.passcode = BrokerLogin();
    connection_ = stomp::StompConnection::Open(options, [this](const stomp::Frame& f) {
      const std::string* destination = f.Find("destination");
      {
        MutexLock lock(mutex_);
        seen_[destination != nullptr ? *destination : ""].push_back(f.body);
      }
      changed_.notify_all();
    });
  }
  ~Observer() { connection_->Close(); }

  // Subscribes and waits until a probe sent there comes back, so nothing later is missed;
  // the probe is then forgotten.
  bool Subscribe(const std::string& topic) {
    connection_->Subscribe("/topic/" + topic);
    connection_->Send("/topic/" + topic, "probe");
    if (!WaitFor(topic, 1, std::chrono::seconds(10))) return false;
    MutexLock lock(mutex_);
    seen_["/topic/" + topic].clear();
    return true;
  }
  void Send(const std::string& topic, const std::string& text) {
    connection_->Send("/topic/" + topic, text);
  }
  std::vector<std::string> Texts(const std::string& topic) {
    MutexLock lock(mutex_);
    return seen_["/topic/" + topic];
  }
  // Waits until `count` texts arrived on `topic`.
  bool WaitFor(const std::string& topic, std::size_t count, std::chrono::milliseconds timeout) {
    MutexLock lock(mutex_);
    return changed_.wait_for(mutex_, timeout, [&]() REQUIRES(mutex_) {
      return seen_["/topic/" + topic].size() >= count;
    });
  }

 private:
  std::unique_ptr<stomp::StompConnection> connection_;
  Mutex mutex_;
  std::condition_variable_any changed_;
  std::map<std::string, std::vector<std::string>> seen_ GUARDED_BY(mutex_);
};

}  // namespace tolva::bus::testing

#endif  // TOLVA_BUS_RABBITMQ_TESTING_H_
