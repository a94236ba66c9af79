#ifndef TOLVA_BUS_RABBITMQ_TESTING_H_
#define TOLVA_BUS_RABBITMQ_TESTING_H_

// Helpers of the tests against the real RabbitMQ (header-only, test code only), at
// TOLVA_STOMP_HOST:TOLVA_STOMP_PORT (default 127.0.0.1:61613), logged in as
// TOLVA_BROKER_LOGIN (default "pel"; user name and password are the same word), the login
// scripts/rabbitmq.sh makes.

#include <algorithm>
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
#include "bus/bus_thread.h"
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

// A listener at `url` on `channel` whose handler answers "REQ:<n>" with "ANS:<n>" on the
// channel (followed by ":" and `padding` bytes when that is not 0), the way the service
// answers a request. It keeps the numbers of the requests it handled.
class AnsweringListener {
 public:
  AnsweringListener(const std::string& url, const std::string& channel, const BusSettings& settings,
                    std::size_t padding = 0) {
    listener_ = BusThread<TTolvaPelmoRabbitMQMonitorThread>(
        url, channel,
        [this, padding](const std::string& text) {
          if (!text.starts_with("REQ:")) return;
          {
            MutexLock lock(mutex_);
            handled_.push_back(std::stoi(text.substr(4)));
          }
          listener_->AddMessage("ANS:" + text.substr(4) +
                                (padding > 0 ? ":" + std::string(padding, 'p') : ""));
        },
        settings);
    listener_->SetLogin(settings.user_name, settings.password);
    listener_.Start();
  }
  ~AnsweringListener() {
    listener_.Terminate();
    (void)listener_.WaitFor(std::chrono::seconds(5));
  }
  AnsweringListener(const AnsweringListener&) = delete;
  AnsweringListener& operator=(const AnsweringListener&) = delete;

  std::vector<int> Handled() {
    MutexLock lock(mutex_);
    return handled_;
  }

 private:
  BusThread<TTolvaPelmoRabbitMQMonitorThread> listener_;
  Mutex mutex_;
  std::vector<int> handled_ GUARDED_BY(mutex_);
};

// The numbers of the answers ("ANS:<n>") that arrived on `channel`, from `from` on, in
// arrival order.
inline std::vector<int> Answers(Observer& peer, const std::string& channel, int from) {
  std::vector<int> numbers;
  for (const std::string& text : peer.Texts(channel)) {
    if (!text.starts_with("ANS:")) continue;
    const int n = std::stoi(text.substr(4));
    if (n >= from) numbers.push_back(n);
  }
  return numbers;
}

// Requests "REQ:<from>", "REQ:<from+1>", ... until one is answered; returns its number, or -1.
inline int RequestUntilAnswered(Observer& peer, const std::string& channel, int from,
                                std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (int n = from; std::chrono::steady_clock::now() < deadline; ++n) {
    peer.Send(channel, "REQ:" + std::to_string(n));
    for (auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
         std::chrono::steady_clock::now() < until;) {
      const std::vector<int> answers = Answers(peer, channel, from);
      if (!answers.empty()) return answers.front();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  return -1;
}

// Each text as its first 40 characters and its size: answers are too large to print whole.
inline std::vector<std::string> Summary(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  for (const std::string& text : texts) {
    out.push_back(text.substr(0, 40) + "... (" + std::to_string(text.size()) + ")");
  }
  return out;
}

// Each text once, in the order of its first arrival.
inline std::vector<std::string> FirstArrivals(const std::vector<std::string>& texts) {
  std::vector<std::string> firsts;
  for (const std::string& text : texts) {
    if (std::find(firsts.begin(), firsts.end(), text) == firsts.end()) firsts.push_back(text);
  }
  return firsts;
}

// The head of the i-th text of Answer: "EMR-RESPONSE-CID-CDS:1234567890121:T<i>:".
inline std::string TableHead(int i) {
  return "EMR-RESPONSE-CID-CDS:1234567890121:T" + std::to_string(i) + ":";
}

// An answer: `tables` CDS texts of `bytes` each (the i-th holds letter 'a' + i % 26), then
// DONE.
inline std::vector<std::string> Answer(int tables, std::size_t bytes) {
  std::vector<std::string> texts;
  for (int i = 0; i < tables; ++i) {
    texts.push_back(TableHead(i) + std::string(bytes, static_cast<char>('a' + i % 26)));
  }
  texts.push_back("EMR-RESPONSE-CID-DONE:1234567890121:10999:1 Seconds");
  return texts;
}

// A broker user's rights on vhost "/", as `rabbitmqctl set_permissions` takes them.
struct Permissions {
  std::string configure, write, read;
};
inline const Permissions kEveryRight{".*", ".*", ".*"};
// What the protocol needs and no more: publishing on topics (amq.topic), and subscribing to
// them (each subscription is a queue "stomp-subscription-..." bound to amq.topic).
inline const Permissions kProtocolRights{"^stomp-subscription-.*",
                                         "^(amq\\.topic|stomp-subscription-.*)$",
                                         "^(amq\\.topic|stomp-subscription-.*)$"};

// Runs `rabbitmqctl -q arguments` quietly; whether it succeeded.
inline bool RabbitmqCtl(const std::string& arguments) {
  return std::system(("rabbitmqctl -q " + arguments + " >/dev/null 2>&1").c_str()) == 0;
}

// A broker user of the test's own, removed again however the test ends. What a test does to
// it (limits, closing its connections) touches no other test's connections.
class BrokerUser {
 public:
  explicit BrokerUser(const Permissions& rights = kEveryRight)
      : name_(FreshTopic("tolva-bus-test-")), rights_(rights) {
    ok_ = Restore();
  }
  ~BrokerUser() { RabbitmqCtl("delete_user '" + name_ + "'"); }
  BrokerUser(const BrokerUser&) = delete;
  BrokerUser& operator=(const BrokerUser&) = delete;

  bool ok() const { return ok_; }
  const std::string& name() const { return name_; }
  // Deletes the login, the way an operator does: the broker closes its connections.
  bool Delete() { return RabbitmqCtl("delete_user '" + name_ + "'"); }
  // Makes the login (again), with its rights.
  bool Restore() {
    return RabbitmqCtl("add_user '" + name_ + "' '" + name_ + "'") &&
           RabbitmqCtl("set_permissions -p / '" + name_ + "' '" + rights_.configure + "' '" +
                       rights_.write + "' '" + rights_.read + "'");
  }
  bool LimitConnections(int n) {
    return RabbitmqCtl("set_user_limits '" + name_ +
                       "' '{\"max-connections\": " + std::to_string(n) + "}'");
  }
  // Has the broker close every connection of this login with `reason`, the way it closes
  // connections for `rabbitmqctl close_all_connections`, a node's maintenance or shutdown,
  // or a deleted login (reply code 320, CONNECTION_FORCED), `times` times, `every_ms` apart.
  // Takes a second or two besides.
  bool CloseConnections(const std::string& reason, int times = 1, int every_ms = 0) {
    return RabbitmqCtl(
        "eval '[begin rabbit_connection_tracking_handler:close_connections("
        "rabbit_connection_tracking:list_of_user(<<\"" +
        name_ + "\">>), \"" + reason + "\", 0), timer:sleep(" + std::to_string(every_ms) +
        ") end || _ <- lists:seq(1, " + std::to_string(times) + ")], ok.'");
  }
  // Ends the broker's own process behind every connection of this login with `exit_reason`
  // (an Erlang term: kill, or {shutdown, Why}), the way an operator rids the broker of a stuck
  // connection through `rabbitmqctl eval`.
  bool EndConnectionProcesses(const std::string& exit_reason) {
    return RabbitmqCtl("eval '[exit(element(6, C), " + exit_reason +
                       ") || C <- rabbit_connection_tracking:list_of_user(<<\"" + name_ +
                       "\">>)].'");
  }

 private:
  std::string name_;
  Permissions rights_;
  bool ok_ = false;
};

}  // namespace tolva::bus::testing

#endif  // TOLVA_BUS_RABBITMQ_TESTING_H_
