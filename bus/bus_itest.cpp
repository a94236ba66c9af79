// The bus threads against the real RabbitMQ (scripts/rabbitmq.sh start), at
// TOLVA_STOMP_HOST:TOLVA_STOMP_PORT (default 127.0.0.1:61613), logged in as "pel".
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bus/answer_item.h"
#include "bus/bus_activity.h"
#include "bus/io/stomp_connection.h"
#include "bus/message_fields.h"
#include "bus/monitor_thread.h"
#include "bus/send_thread.h"
#include "wire/code_page.h"

namespace tolva::bus {
namespace {

using namespace std::chrono_literals;

std::string Env(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : fallback;
}

std::string BrokerUrl() {
  return "stomp://" + Env("TOLVA_STOMP_HOST", "127.0.0.1") + ":" + Env("TOLVA_STOMP_PORT", "61613");
}

// A topic name of its own for every test, so that runs never see each other's texts.
std::string FreshTopic(const std::string& prefix) {
  std::string guid = NewGuidText();
  return prefix + guid.substr(1, 36);
}

BusSettings FastSettings() {
  BusSettings s;
  s.reconnect_wait = 500ms;
  s.loop_interval = 20ms;
  return s;
}

struct Inbox {
  std::mutex mutex;
  std::vector<std::string> texts;
  TextHandler Handler() {
    return [this](const std::string& text) {
      std::lock_guard lock(mutex);
      texts.push_back(text);
    };
  }
  std::vector<std::string> Texts() {
    std::lock_guard lock(mutex);
    return texts;
  }
  bool WaitFor(std::size_t count, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (Texts().size() < count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }
};

// A started listener that has shown it is subscribed: it received its own first text.
std::unique_ptr<TTolvaPelmoRabbitMQMonitorThread> ConnectedListener(const std::string& topic,
                                                                    Inbox& inbox,
                                                                    BusSettings settings) {
  auto listener = std::make_unique<TTolvaPelmoRabbitMQMonitorThread>(BrokerUrl(), topic,
                                                                     inbox.Handler(), settings);
  listener->SetLogin(settings.user_name, settings.password);
  listener->Start();
  listener->AddMessage("probe");
  EXPECT_TRUE(inbox.WaitFor(1, 10s))
      << "RabbitMQ not reachable at " << BrokerUrl() << "; run scripts/rabbitmq.sh start";
  return listener;
}

TEST(BusWithRabbitMQ, StatusTextsArriveInTheOrderOfAppending) {
  Inbox inbox;
  auto listener = ConnectedListener(FreshTopic("tolva-pelmo-sarn-"), inbox, FastSettings());
  std::vector<std::string> expected = {"probe"};
  for (int i = 0; i < 50; ++i) {
    expected.push_back("EMR-RESPONSE-CID-START:" + std::to_string(i) + ":\xA1\xB2 100% Visits");
    listener->AddMessage(expected.back());
  }
  ASSERT_TRUE(inbox.WaitFor(expected.size(), 10s));
  EXPECT_EQ(inbox.Texts(), expected);
  listener->Terminate();
  EXPECT_TRUE(listener->WaitFor(5s));
}

TEST(BusWithRabbitMQ, SendThreadPublishesEachItemOnItsTopicInOrderAndNeverHandlesChannelTexts) {
  const std::string channel = FreshTopic("tolva-pelmo-sarn-");
  const std::string a = FreshTopic("tolva-pelmo-sarn-private-");
  const std::string b = FreshTopic("tolva-pelmo-sarn-private-");
  Inbox channel_inbox;
  auto listener = ConnectedListener(channel, channel_inbox, FastSettings());

  // An observer on both private topics, shown to be subscribed by its own probes.
  std::mutex mutex;
  std::map<std::string, std::vector<std::string>> seen;
  stomp::ConnectOptions options;
  options.url = stomp::ParseBrokerUrl(BrokerUrl() + kConnectQuery);
  options.login = options.passcode = "pel";
  auto observer = stomp::StompConnection::Open(options, [&](const stomp::Frame& f) {
    std::lock_guard lock(mutex);
    seen[*f.Find("destination")].push_back(f.body);
  });
  for (const auto& t : {a, b}) {
    observer->Subscribe("/topic/" + t);
    observer->Send("/topic/" + t, "probe");
  }
  auto count = [&](const std::string& t) {
    std::lock_guard lock(mutex);
    return seen["/topic/" + t].size();
  };
  for (int i = 0; i < 500 && (count(a) < 1 || count(b) < 1); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(count(a), 1u);
  ASSERT_EQ(count(b), 1u);

  std::atomic<int> sender_handled{0};
  auto sender = std::make_unique<TTolvaPelmoRabbitMQQuarlSendThread>(
      BrokerUrl(), channel, [&](const std::string&) { ++sender_handled; }, FastSettings());
  sender->SetLogin("pel", "pel");
  std::vector<std::string> to_a = {"probe"}, to_b = {"probe"};
  auto add = [&](const std::string& topic, const std::string& text,
                 std::vector<std::string>* expected) {
    sender->AddDestinationMessage(MakeAnswerItem(topic, text));
    if (expected != nullptr) expected->push_back(AnsiToUtf8(text));
  };
  add(a, "EMR-RESPONSE-CID-CDS:1234567890121:PATIENT:payload", &to_a);
  add(b, "colon: line\r\nbreak \xA1\xB2", &to_b);
  add(channel, "EMR-RESPONSE-CID-NODATA:seen once by the listener only", nullptr);
  for (int i = 0; i < 20; ++i) add(a, std::string(100 * 1024, static_cast<char>('a' + i)), &to_a);
  add(b, "EMR-RESPONSE-CID-DONE:1234567890121:10999:1 Seconds", &to_b);
  TTolvaPelmoRabbitMQQuarlSendThread::Launch(std::move(sender));
  ASSERT_TRUE(WaitForBusActivity(30s));

  for (int i = 0; i < 1000 && (count(a) < to_a.size() || count(b) < to_b.size()); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(seen["/topic/" + a], to_a);
    EXPECT_EQ(seen["/topic/" + b], to_b);
  }
  ASSERT_TRUE(channel_inbox.WaitFor(2, 5s));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(channel_inbox.Texts().size(), 2u);  // the probe and the one channel item
  EXPECT_EQ(sender_handled, 0);
  observer->Close();
}

// Starts the broker application again however the test ends.
struct BrokerRestart {
  bool stopped = false;
  void Stop() { stopped = std::system("rabbitmqctl -q stop_app >/dev/null 2>&1") == 0; }
  void Start() {
    if (stopped) stopped = std::system("rabbitmqctl -q start_app >/dev/null 2>&1") != 0;
  }
  ~BrokerRestart() { Start(); }
};

TEST(BusWithRabbitMQ, TextsQueuedWhileTheBrokerIsDownArriveInOrderAfterTheReconnect) {
  Inbox inbox;
  auto listener = ConnectedListener(FreshTopic("tolva-pelmo-sarn-"), inbox, FastSettings());
  BrokerRestart broker;
  broker.Stop();
  ASSERT_TRUE(broker.stopped) << "rabbitmqctl stop_app failed (needs root on the broker host)";
  std::this_thread::sleep_for(500ms);
  listener->AddMessage("first while down");
  listener->AddMessage("second while down");
  std::this_thread::sleep_for(1500ms);  // several failed reconnects meanwhile
  listener->AddMessage("third while down");
  broker.Start();
  ASSERT_FALSE(broker.stopped);
  ASSERT_TRUE(inbox.WaitFor(4, 60s));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(inbox.Texts(), (std::vector<std::string>{"probe", "first while down",
                                                     "second while down", "third while down"}));
  listener->Terminate();
  EXPECT_TRUE(listener->WaitFor(5s));
}

}  // namespace
}  // namespace tolva::bus
