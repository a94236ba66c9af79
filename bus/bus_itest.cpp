// The bus threads against the real RabbitMQ (scripts/rabbitmq.sh start), at
// TOLVA_STOMP_HOST:TOLVA_STOMP_PORT (default 127.0.0.1:61613), logged in as
// TOLVA_BROKER_LOGIN (default "pel").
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
#include "bus/bus_thread.h"
#include "bus/io/stomp_connection.h"
#include "bus/io/tcp_fault_proxy.h"
#include "bus/message_fields.h"
#include "bus/monitor_thread.h"
#include "bus/rabbitmq_testing.h"
#include "bus/send_thread.h"
#include "wire/component/code_page.h"

namespace tolva::bus {
namespace {

using namespace std::chrono_literals;
using testing::BrokerUrl;
using testing::FreshTopic;
using testing::Inbox;

// Both the login and the password are the broker login. The waits are cut from 60000 ms and 100 ms
// to 500 ms and 20 ms, so the reconnects fit inside the tests' timeouts.
BusSettings FastSettings() {
  BusSettings s;
  s.user_name = s.password = testing::BrokerLogin();
  s.reconnect_wait = 500ms;
  s.loop_interval = 20ms;
  return s;
}

// A started listener that has shown it is subscribed: it received its own first text.
BusThread<TTolvaPelmoRabbitMQMonitorThread> ConnectedListener(const std::string& topic,
                                                              Inbox& inbox, BusSettings settings) {
  BusThread<TTolvaPelmoRabbitMQMonitorThread> listener(BrokerUrl(), topic, inbox.Handler(),
                                                       settings);
  listener->SetLogin(settings.user_name, settings.password);
  listener.Start();
  // The probe goes to the listener's own channel topic, so getting it back shows the subscription
  // is live before any text the test counts.
  listener->AddMessage("probe");
  // EXPECT rather than ASSERT, since this helper returns a value. The message names the script to
  // run when the broker is down.
  EXPECT_TRUE(inbox.WaitFor(1, 10s))
      << "RabbitMQ not reachable at " << BrokerUrl() << "; run scripts/rabbitmq.sh start";
  return listener;
}

TEST(BusWithRabbitMQ, StatusTextsArriveInTheOrderOfAppending) {
  Inbox inbox;
  auto listener = ConnectedListener(FreshTopic("tolva-pelmo-sarn-"), inbox, FastSettings());
  // The inbox already holds the probe, so the expected sequence starts with it.
  std::vector<std::string> expected = {"probe"};
  for (int i = 0; i < 50; ++i) {
    // The high bytes go out in UTF-8 and must come back to the handler as the same bytes.
    expected.push_back("EMR-RESPONSE-CID-START:" + std::to_string(i) + ":\xA1\xB2 100% Visits");
    listener->AddMessage(expected.back());
  }
  ASSERT_TRUE(inbox.WaitFor(expected.size(), 10s));
  EXPECT_EQ(inbox.Texts(), expected);
  listener.Terminate();
  // Terminate only asks the body to end; WaitFor checks that it ended and joins its thread within
  // 5 s.
  EXPECT_TRUE(listener.WaitFor(5s));
}

TEST(BusWithRabbitMQ, SendThreadPublishesEachItemOnItsTopicInOrderAndNeverHandlesChannelTexts) {
  auto activity = std::make_shared<BusActivity>();
  const std::string channel = FreshTopic("tolva-pelmo-sarn-");
  const std::string a = FreshTopic("tolva-pelmo-sarn-private-");
  const std::string b = FreshTopic("tolva-pelmo-sarn-private-");
  Inbox channel_inbox;
  auto listener = ConnectedListener(channel, channel_inbox, FastSettings());

  testing::Observer observer;
  ASSERT_TRUE(observer.Subscribe(a));
  ASSERT_TRUE(observer.Subscribe(b));

  std::atomic<int> sender_handled{0};
  auto sender = std::make_unique<TTolvaPelmoRabbitMQQuarlSendThread>(
      BrokerUrl(), channel, [&](const std::string&) { ++sender_handled; }, FastSettings());
  sender->SetLogin(testing::BrokerLogin(), testing::BrokerLogin());
  std::vector<std::string> to_a, to_b;
  auto add = [&](const std::string& topic, const std::string& text,
                 std::vector<std::string>* expected) {
    sender->AddDestinationMessage(MakeAnswerItem(topic, text));
    // The observer reads the bodies as published, so the expected texts are the UTF-8 form of what
    // was queued.
    if (expected != nullptr) expected->push_back(AnsiToUtf8(text));
  };
  add(a, "EMR-RESPONSE-CID-CDS:1234567890121:PATIENT:payload", &to_a);
  add(b, "colon: line\r\nbreak \xA1\xB2", &to_b);
  // No expected list: this item goes to the channel, where only channel_inbox sees it.
  add(channel, "EMR-RESPONSE-CID-NODATA:seen once by the listener only", nullptr);
  // Twenty items of 100 KiB each, to check that large bodies also arrive whole and in order.
  for (int i = 0; i < 20; ++i) add(a, std::string(100 * 1024, static_cast<char>('a' + i)), &to_a);
  add(b, "EMR-RESPONSE-CID-DONE:1234567890121:10999:1 Seconds", &to_b);
  // Launch takes the sender; the activity record stays busy until the send thread ends, which is
  // what the next line waits for.
  TTolvaPelmoRabbitMQQuarlSendThread::Launch(std::move(sender), activity);
  ASSERT_TRUE(activity->WaitForBusActivity(30s));

  // The results of these waits are not checked; the equality checks below show any shortfall.
  observer.WaitFor(a, to_a.size(), 10s);
  observer.WaitFor(b, to_b.size(), 10s);
  EXPECT_EQ(observer.Texts(a), to_a);
  EXPECT_EQ(observer.Texts(b), to_b);
  ASSERT_TRUE(channel_inbox.WaitFor(2, 5s));
  // The pause lets any late duplicate arrive, so the count of exactly two means no text came
  // twice.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(channel_inbox.Texts().size(), 2u);  // the probe and the one channel item
  EXPECT_EQ(sender_handled, 0);
}

TEST(BusWithRabbitMQ, TextsQueuedWhileTheBrokerIsUnreachableArriveInOrderAfterTheReconnect) {
  Inbox inbox;
  // The proxy sits between the listener and the broker, so the test can cut and refuse the link.
  stomp::testing::TcpFaultProxy proxy(testing::BrokerPort());
  BusThread<TTolvaPelmoRabbitMQMonitorThread> listener(proxy.url(), FreshTopic("tolva-pelmo-sarn-"),
                                                       inbox.Handler(), FastSettings());
  listener->SetLogin(testing::BrokerLogin(), testing::BrokerLogin());
  listener.Start();
  listener->AddMessage("probe");
  ASSERT_TRUE(inbox.WaitFor(1, 10s));
  // Refusing makes every reconnect fail until it is lifted, and Cut drops the live connection.
  proxy.SetRefusing(true);
  proxy.Cut();
  // The pause lets the listener notice the loss before the texts are queued.
  std::this_thread::sleep_for(500ms);
  listener->AddMessage("first while down");
  listener->AddMessage("second while down");
  std::this_thread::sleep_for(1500ms);  // several failed reconnects meanwhile
  listener->AddMessage("third while down");
  proxy.SetRefusing(false);
  // Four texts: the probe plus the three queued while the broker was out of reach.
  ASSERT_TRUE(inbox.WaitFor(4, 10s));
  // A short pause catches any text sent twice after the reconnect, which would break the exact
  // comparison.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(inbox.Texts(), (std::vector<std::string>{"probe", "first while down",
                                                     "second while down", "third while down"}));
  listener.Terminate();
  EXPECT_TRUE(listener.WaitFor(5s));
}

}  // namespace
}  // namespace tolva::bus
