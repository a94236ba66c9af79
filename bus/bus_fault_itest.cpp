// The bus threads against the real RabbitMQ when the network or the broker misbehaves: the
// faults come from a TCP proxy between the thread under test and the broker (the shared
// broker itself is never stopped), or from a broker user of the test's own. They log in as
// TOLVA_BROKER_LOGIN (default "pel"), unless a test makes a user of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/test_log_capture.h"
#include "bus/answer_item.h"
#include "bus/answer_stream.h"
#include "bus/bus_activity.h"
#include "bus/bus_thread.h"
#include "bus/io/tcp_fault_proxy.h"
#include "bus/monitor_thread.h"
#include "bus/rabbitmq_testing.h"
#include "bus/send_thread.h"
#include "bus/undelivered_recorder.h"

namespace tolva::bus {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using stomp::testing::TcpFaultProxy;
using testing::Answer;
using testing::AnsweringListener;
using testing::Answers;
using testing::BrokerLogin;
using testing::BrokerPort;
using testing::BrokerUser;
using testing::FirstArrivals;
using testing::FreshTopic;
using testing::kEveryRight;
using testing::kProtocolRights;
using testing::Observer;
using testing::Permissions;
using testing::RequestUntilAnswered;
using testing::Summary;
using testing::TableHead;

// The defaults, with the waits shortened where a test would otherwise sit idle.
BusSettings TestSettings() {
  BusSettings s;
  s.user_name = s.password = BrokerLogin();
  s.reconnect_wait = 300ms;
  s.receipt_wait = 2s;
  s.send_timeout = 3s;
  return s;
}

// Once the listener answers again, every request is answered, and answered once.
void ExpectEveryLaterRequestAnsweredOnce(Observer& peer, const std::string& channel, int from) {
  std::vector<int> expected;
  for (int n = from; n < from + 5; ++n) {
    peer.Send(channel, "REQ:" + std::to_string(n));
    expected.push_back(n);
  }
  for (auto until = Clock::now() + 10s;
       Clock::now() < until && Answers(peer, channel, from).size() < expected.size();) {
    std::this_thread::sleep_for(10ms);
  }
  std::this_thread::sleep_for(300ms);  // room for a second answer to one of them
  EXPECT_EQ(Answers(peer, channel, from), expected);
}

// A listener behind a proxy that has answered a first request.
class ListenerFaults : public ::testing::Test {
 protected:
  ListenerFaults() : proxy_(BrokerPort()), channel_(FreshTopic("tolva-pelmo-sarn-")) {}
  void SetUp() override {
    ASSERT_TRUE(peer_.Subscribe(channel_));
    listener_ = std::make_unique<AnsweringListener>(proxy_.url(), channel_, TestSettings());
    ASSERT_GE(RequestUntilAnswered(peer_, channel_, 0, 10s), 0);
  }

  tolva::testing::LogCapture log_;
  TcpFaultProxy proxy_;
  const std::string channel_;
  Observer peer_;
  std::unique_ptr<AnsweringListener> listener_;
};

TEST_F(ListenerFaults, TheListenerAnswersAgainAfterItsIdleConnectionIsCut) {
  std::this_thread::sleep_for(500ms);
  const auto cut = Clock::now();
  proxy_.Cut();
  const int first = RequestUntilAnswered(peer_, channel_, 1000, 20s);
  ASSERT_GE(first, 1000);
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - cut);
  std::cout << "[ figure ] idle cut to the first answered request: " << elapsed.count() << " ms\n";
  EXPECT_TRUE(log_.Has(
      "error TTolvaPelmoRabbitMQMonitorThread connection lost: connection closed by the broker"));
  ExpectEveryLaterRequestAnsweredOnce(peer_, channel_, 2000);
}

// RabbitMQ delivers texts larger than the client once took; one within the client's limit is
// handled, one past it costs that text alone, with one log line, and neither leaves it deaf.
TEST_F(ListenerFaults, LargeAndOversizedTextsDoNotLeaveTheListenerDeaf) {
  peer_.Send(channel_, std::string(17 * 1024 * 1024, 'x'));
  ASSERT_GE(RequestUntilAnswered(peer_, channel_, 1000, 20s), 1000);

  // A broker whose largest message is raised past its default forwards such a text; this
  // one takes none, so the proxy brings it.
  const std::size_t size = stomp::FrameLimits{}.max_body_bytes + 1;
  const std::string head = "MESSAGE\ndestination:/topic/" + channel_ +
                           "\ncontent-type:text/plain\ncontent-length:" + std::to_string(size) +
                           "\n\n";
  std::string frame;
  frame.reserve(head.size() + size + 1);
  frame.append(head).append(size, 'x').push_back('\0');
  proxy_.InjectToClients(frame);
  std::string().swap(frame);
  ASSERT_GE(RequestUntilAnswered(peer_, channel_, 2000, 20s), 2000);
  EXPECT_TRUE(log_.Has("error STOMP MESSAGE from broker skipped, its text lost (frame body too "
                       "large, limit 134217728 bytes): header lines 3, header bytes " +
                       std::to_string(head.size()) + ", body bytes " + std::to_string(size)));
  EXPECT_FALSE(log_.Has("connection lost"));
  EXPECT_EQ(proxy_.accepted(), 1);
  ExpectEveryLaterRequestAnsweredOnce(peer_, channel_, 3000);
}

TEST_F(ListenerFaults, TheListenerLeavesASilentConnection) {
  const auto silenced = Clock::now();
  proxy_.Silence();
  ASSERT_GE(RequestUntilAnswered(peer_, channel_, 1000, 20s), 1000);
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - silenced);
  std::cout << "[ figure ] silent link to the first answered request: " << elapsed.count()
            << " ms\n";
  EXPECT_TRUE(log_.Has("connection lost: Heartbeat too late"));
  ExpectEveryLaterRequestAnsweredOnce(peer_, channel_, 2000);
}

// The broker goes away for a while (its port takes no connections, as while it is stopped
// or restarted) and comes back: the listener, on its own settings, listens again within a
// few seconds of the return, rather than after the full wait that follows a refused connect.
TEST(ListenerReturns, TheListenerListensAgainSoonAfterTheBrokerIsBack) {
  tolva::testing::LogCapture log;
  TcpFaultProxy proxy(BrokerPort());
  const std::string channel = FreshTopic("tolva-pelmo-sarn-");
  Observer peer;
  ASSERT_TRUE(peer.Subscribe(channel));
  BusSettings settings;
  settings.user_name = settings.password = BrokerLogin();
  AnsweringListener listener(proxy.url(), channel, settings);
  ASSERT_GE(RequestUntilAnswered(peer, channel, 0, 10s), 0);
  int from = 1000;
  for (const auto outage : {5s, 20s}) {
    proxy.SetRefusing(true);
    proxy.Cut();
    std::this_thread::sleep_for(outage);
    proxy.SetRefusing(false);
    const auto back = Clock::now();
    ASSERT_GE(RequestUntilAnswered(peer, channel, from, 90s), from);
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - back);
    std::cout << "[ figure ] the broker away for " << outage.count() << " s: the first answer "
              << elapsed.count() << " ms after its return\n";
    // Each wait is a quarter of the time lost so far (at least 1 s): back within about a
    // quarter of the outage, where doubling waits (1, 2, 4, 8, 16 s) took 11 s after 20 s.
    EXPECT_LT(elapsed, outage / 2);
    from += 1000;
  }
}

using Reports = testing::UndeliveredRecorder;

// Waits for `expected` on `topic`, and a while longer for any text too many; then exactly
// those must have arrived, in order.
void ExpectArrivesExactly(Observer& peer, const std::string& topic,
                          const std::vector<std::string>& expected) {
  peer.WaitFor(topic, expected.size(), 10s);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(Summary(peer.Texts(topic)), Summary(expected));
  EXPECT_TRUE(peer.Texts(topic) == expected);
}

// The one report of an answer of `count` items whose item at `place`, of `size` bytes, the
// broker refused (as too large, unless it says `why` else).
void ExpectRefused(Reports& reports, std::size_t place, std::size_t count, std::size_t size,
                   const std::string& why = "Message too large") {
  const auto got = reports.Reports();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].items, std::vector<std::size_t>{place});
  EXPECT_EQ(got[0].item_count, count);
  EXPECT_EQ(got[0].reason, "refused by the broker (" + std::to_string(size) + " bytes): " + why);
}

// Launches a send thread to the broker at `url` with `texts` for `topic`; waits for it to end.
void SendThrough(const std::string& url, const BusSettings& settings, const std::string& topic,
                 const std::vector<std::string>& texts, Reports& reports) {
  auto activity = std::make_shared<BusActivity>();
  auto sender = std::make_unique<TTolvaPelmoRabbitMQQuarlSendThread>(
      url, FreshTopic("tolva-pelmo-sarn-"), nullptr, settings);
  sender->SetLogin(settings.user_name, settings.password);
  for (const std::string& text : texts) sender->AddDestinationMessage(MakeAnswerItem(topic, text));
  sender->SetOnUndelivered(reports.Handler());
  ASSERT_TRUE(TTolvaPelmoRabbitMQQuarlSendThread::Launch(std::move(sender), activity));
  ASSERT_TRUE(activity->WaitForBusActivity(60s));
}

TEST(BusFaults, OverASlowLinkEveryItemAndTheClosingTextArriveOnceInOrder) {
  tolva::testing::LogCapture log;
  TcpFaultProxy proxy(BrokerPort(), 16 * 1024);
  proxy.SetUploadRate(300 * 1024);
  const std::string topic = FreshTopic("tolva-pelmo-sarn-private-");
  Observer peer;
  ASSERT_TRUE(peer.Subscribe(topic));
  const std::vector<std::string> texts = Answer(12, 100 * 1024);
  Reports reports;
  const auto start = Clock::now();
  SendThrough(proxy.url(), TestSettings(), topic, texts, reports);
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  peer.WaitFor(topic, texts.size(), 10s);
  std::this_thread::sleep_for(300ms);
  const auto got = peer.Texts(topic);
  std::cout << "[ figure ] slow link (300 KB/s): " << got.size() << " of " << texts.size()
            << " texts arrived in " << elapsed.count() << " ms, in order: "
            << (got == texts ? "yes" : "no") << "\n";
  EXPECT_EQ(Summary(got), Summary(texts));
  EXPECT_TRUE(got == texts);
  EXPECT_TRUE(reports.Reports().empty());
  EXPECT_FALSE(log.Has("not known to have arrived"));
}

// A link that dies without a word in the middle of an answer: what the broker did not
// confirm goes again on a new connection, so every item arrives, the closing text last.
TEST(BusFaults, AfterASilentBrokerTheUnconfirmedItemsGoAgain) {
  tolva::testing::LogCapture log;
  TcpFaultProxy proxy(BrokerPort());
  proxy.SilenceAtSend(5);
  const std::string topic = FreshTopic("tolva-pelmo-sarn-private-");
  Observer peer;
  ASSERT_TRUE(peer.Subscribe(topic));
  const std::vector<std::string> texts = Answer(9, 1000);
  Reports reports;
  BusSettings settings = TestSettings();
  settings.receipt_wait = 1s;
  SendThrough(proxy.url(), settings, topic, texts, reports);
  peer.WaitFor(topic, texts.size(), 10s);
  std::this_thread::sleep_for(300ms);

  // Items whose receipts the dead link swallowed may arrive twice; none is missing, and
  // the first arrivals keep the order.
  const std::vector<std::string> firsts = FirstArrivals(peer.Texts(topic));
  EXPECT_EQ(Summary(firsts), Summary(texts));
  EXPECT_TRUE(firsts == texts);
  EXPECT_EQ(peer.Texts(topic).back(), texts.back());
  EXPECT_TRUE(reports.Reports().empty());
  EXPECT_TRUE(log.Has("error TTolvaPelmoRabbitMQQuarlSendThread answer items not known to have "
                      "arrived (no receipt from the broker within 1000 ms), to be sent again: "));
}

// A broker may refuse an item at once, or the way RabbitMQ does: its receipts for frames
// that publish nothing (and for DISCONNECT) come before the ERROR, which a DISCONNECT sent
// too early never lets arrive. Either way the refused item is reported, and the items after
// it, the closing text last, still go out.
TEST(BusFaults, AnItemTheBrokerRefusesIsReportedAndTheRestStillGoesOut) {
  struct Case {
    const char* name;
    TcpFaultProxy::Refusal how;
  };
  for (const Case& c : {Case{"at once", TcpFaultProxy::Refusal::kAtOnce},
                        Case{"later, as RabbitMQ does", TcpFaultProxy::Refusal::kLater}}) {
    SCOPED_TRACE(c.name);
    tolva::testing::LogCapture log;
    TcpFaultProxy proxy(BrokerPort());
    proxy.SetMaxMessageBytes(150 * 1024, c.how);
    const std::string topic = FreshTopic("tolva-pelmo-sarn-private-");
    Observer peer;
    ASSERT_TRUE(peer.Subscribe(topic));
    std::vector<std::string> texts = Answer(4, 100 * 1024);
    texts[1] += std::string(100 * 1024, 'B');  // over the limit
    Reports reports;
    SendThrough(proxy.url(), TestSettings(), topic, texts, reports);
    std::vector<std::string> expected = texts;
    expected.erase(expected.begin() + 1);
    ExpectArrivesExactly(peer, topic, expected);

    const std::string size = std::to_string(texts[1].size());
    EXPECT_TRUE(log.Has("error STOMP ERROR from broker: Message too large: message size " + size));
    EXPECT_TRUE(log.Has("error TTolvaPelmoRabbitMQQuarlSendThread answer item refused by the "
                        "broker: " + topic + ": EMR-RESPONSE-CID-CDS:1234567890121:T1 (" + size +
                        " bytes): Message too large"));
    ExpectRefused(reports, 1, texts.size(), texts[1].size());
  }
}

// RabbitMQ confirms a text only once it is in every subscriber's queue, and its ERROR about a
// text it refuses names none: when that comes, texts that arrived may still wait for their
// receipts. A proxy carries one text of a patient-sized answer to an exchange that does not
// exist but that the login may write to, so the broker refuses it (NOT_FOUND, no refusal of
// access). Refused once, it goes through when sent again and nothing is reported; refused
// each time, it alone is reported, by its table. Texts may arrive twice, none is missing.
TEST(BusFaults, TheTextTheBrokerRefusesIsTheOneReportedNotOneThatArrived) {
  struct Case {
    const char* name;
    int times;  // refusals of the text (0: every time it is sent)
  };
  constexpr int kRefused = 30;
  for (const Case& c : {Case{"refused once", 1}, Case{"refused every time", 0}}) {
    SCOPED_TRACE(c.name);
    const bool lost = c.times == 0;
    tolva::testing::LogCapture log;
    TcpFaultProxy proxy(BrokerPort());
    proxy.RedirectSends(TableHead(kRefused),
                        "/exchange/" + FreshTopic("stomp-subscription-missing-") + "/x", c.times);
    const std::string topic = FreshTopic("tolva-pelmo-sarn-private-");
    Observer peer;
    ASSERT_TRUE(peer.Subscribe(topic));
    const std::vector<std::string> texts = Answer(44, 20 * 1024);
    Reports reports;
    SendThrough(proxy.url(), TestSettings(), topic, texts, reports);
    std::vector<std::string> expected = texts;
    if (lost) expected.erase(expected.begin() + kRefused);
    peer.WaitFor(topic, expected.size(), 10s);
    std::this_thread::sleep_for(300ms);

    const std::vector<std::string> got = peer.Texts(topic);
    const std::vector<std::string> firsts = FirstArrivals(got);
    const auto report = reports.Reports();
    std::cout << "[ figure ] " << c.name << ": the requester got " << got.size() << " texts, "
              << firsts.size() << " of the " << texts.size() << " different, "
              << got.size() - firsts.size() << " twice, DONE last: "
              << (!got.empty() && got.back() == texts.back() ? "yes" : "no");
    for (const auto& r : report) {
      std::cout << "; reported " << r.items.size() << " of " << r.item_count << " not delivered (";
      for (std::size_t place : r.items) {
        std::cout << (place == r.items.front() ? "T" : ", T") << place;
      }
      std::cout << "): " << r.reason;
    }
    std::cout << "\n";
    EXPECT_EQ(Summary(firsts), Summary(expected));
    EXPECT_TRUE(firsts == expected);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), texts.back());
    const std::string refused_line =
        "error TTolvaPelmoRabbitMQQuarlSendThread answer item refused by the broker: ";
    const std::vector<std::string> lines = log.Lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& l) { return l.starts_with(refused_line); }),
              lost ? 1 : 0);
    if (lost) {
      const std::string head = TableHead(kRefused);
      EXPECT_TRUE(log.Has(refused_line + topic + ": " + head.substr(0, head.size() - 1) + " ("));
      ExpectRefused(reports, kRefused, texts.size(), texts[kRefused].size(), "not_found");
    } else {
      EXPECT_TRUE(report.empty());
    }
  }
}

// Opens an answer through `proxy` and adds `texts` for `topic` one at a time, calling
// `between(i)` after the i-th; finishes it and waits for the send thread to end.
void StreamThrough(const TcpFaultProxy& proxy, const BusSettings& settings,
                   const std::string& topic, const std::vector<std::string>& texts,
                   Reports& reports, const std::function<void(std::size_t)>& between) {
  auto activity = std::make_shared<BusActivity>();
  auto sender = std::make_unique<TTolvaPelmoRabbitMQQuarlSendThread>(
      proxy.url(), FreshTopic("tolva-pelmo-sarn-"), nullptr, settings);
  sender->SetLogin(settings.user_name, settings.password);
  std::unique_ptr<AnswerStream> answer =
      TTolvaPelmoRabbitMQQuarlSendThread::Open(std::move(sender), activity);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    answer->Add(MakeAnswerItem(topic, texts[i]));
    between(i);
  }
  answer->Finish(reports.Handler());
  ASSERT_TRUE(activity->WaitForBusActivity(60s));
}

// Items arrive while the answer is still being made. A link cut between two items costs
// nothing: what was not confirmed goes again, then the rest, the closing text last.
TEST(BusFaults, AnAnswerStillBeingMadeArrivesAsItGrowsAndSurvivesACut) {
  tolva::testing::LogCapture log;
  TcpFaultProxy proxy(BrokerPort());
  const std::string topic = FreshTopic("tolva-pelmo-sarn-private-");
  Observer peer;
  ASSERT_TRUE(peer.Subscribe(topic));
  const std::vector<std::string> texts = Answer(6, 10 * 1024);
  Reports reports;
  std::vector<std::size_t> arrived_before_next;  // texts at the peer after each Add
  StreamThrough(proxy, TestSettings(), topic, texts, reports, [&](std::size_t i) {
    peer.WaitFor(topic, i + 1, 5s);
    arrived_before_next.push_back(peer.Texts(topic).size());
    if (i != 2) return;
    std::this_thread::sleep_for(200ms);  // the receipts of what arrived come back first
    proxy.Cut();
  });
  ExpectArrivesExactly(peer, topic, texts);
  EXPECT_EQ(arrived_before_next, (std::vector<std::size_t>{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(proxy.accepted(), 2);
  EXPECT_TRUE(reports.Reports().empty());
}

// An item the broker refuses in the middle of an answer still being made: it is reported at
// its place, counted among all the items that came after it, and the rest still goes out.
TEST(BusFaults, AnItemRefusedMidAnswerIsReportedAtItsPlaceOnceTheAnswerEnds) {
  tolva::testing::LogCapture log;
  TcpFaultProxy proxy(BrokerPort());
  proxy.SetMaxMessageBytes(150 * 1024);
  const std::string topic = FreshTopic("tolva-pelmo-sarn-private-");
  Observer peer;
  ASSERT_TRUE(peer.Subscribe(topic));
  std::vector<std::string> texts = Answer(6, 10 * 1024);
  texts[2] += std::string(200 * 1024, 'B');  // over the limit
  Reports reports;
  std::size_t reports_before_finish = 0;
  StreamThrough(proxy, TestSettings(), topic, texts, reports, [&](std::size_t i) {
    std::this_thread::sleep_for(30ms);
    if (i + 1 == texts.size()) reports_before_finish = reports.Reports().size();
  });
  std::vector<std::string> expected = texts;
  expected.erase(expected.begin() + 2);
  ExpectArrivesExactly(peer, topic, expected);

  EXPECT_EQ(reports_before_finish, 0u);
  ExpectRefused(reports, 2, texts.size(), texts[2].size());
}

// A site's broker login may have the rights the protocol needs and no more: an answer then
// arrives once and whole, confirmed without a refusal, as under a login with every right.
TEST(BrokerLogins, AnAnswerArrivesOnceWithoutARefusalUnderTheProtocolsRightsAlone) {
  struct Case {
    const char* name;
    Permissions rights;
  };
  for (const Case& c : {Case{"the protocol's rights", kProtocolRights},
                        Case{"every right", kEveryRight}}) {
    SCOPED_TRACE(c.name);
    BrokerUser user(c.rights);
    ASSERT_TRUE(user.ok()) << "rabbitmqctl failed (needs rights on the broker host)";
    BusSettings settings = TestSettings();
    settings.user_name = settings.password = user.name();
    tolva::testing::LogCapture log;
    const std::string topic = FreshTopic("tolva-pelmo-sarn-private-");
    Observer peer;
    ASSERT_TRUE(peer.Subscribe(topic));
    const std::vector<std::string> texts = Answer(6, 10 * 1024);
    Reports reports;
    SendThrough(testing::BrokerUrl(), settings, topic, texts, reports);
    ExpectArrivesExactly(peer, topic, texts);
    EXPECT_TRUE(reports.Reports().empty());
    for (const std::string& line : log.Lines()) EXPECT_FALSE(line.starts_with("error ")) << line;
  }
}

// The broker refuses what a login has no right to with an ERROR that names it, and closes
// the connection. Only a refusal of where the item goes is the item's: it comes each time
// the item is sent, and costs the item. One of anything else is said once and costs no item,
// which goes again on a new connection.
TEST(BusFaults, AnAccessRefusalIsAnItemsOnlyWhenItNamesWhereTheItemGoes) {
  struct Case {
    const char* name;
    std::string resource;  // what the refusal names
    bool items;            // whether that is where the items go
  };
  for (const Case& c : {Case{"another exchange", "exchange 'amq.direct' in vhost '/'", false},
                        Case{"the items' exchange", "exchange 'amq.topic' in vhost '/'", true}}) {
    SCOPED_TRACE(c.name);
    tolva::testing::LogCapture log;
    TcpFaultProxy proxy(BrokerPort());
    // In RabbitMQ's words, at the third item.
    proxy.RefuseSends(TableHead(2), "access_refused",
                      "ACCESS_REFUSED - access to " + c.resource + " refused for user 'site'",
                      c.items ? 0 : 1);
    const std::string topic = FreshTopic("tolva-pelmo-sarn-private-");
    Observer peer;
    ASSERT_TRUE(peer.Subscribe(topic));
    const std::vector<std::string> texts = Answer(4, 10 * 1024);
    Reports reports;
    SendThrough(proxy.url(), TestSettings(), topic, texts, reports);

    std::vector<std::string> expected = texts;
    if (c.items) expected.erase(expected.begin() + 2);
    ExpectArrivesExactly(peer, topic, expected);
    const std::string not_an_item =
        "error TTolvaPelmoRabbitMQQuarlSendThread the broker refused what is not an answer text: "
        "the login 'site' lacks the write right on " + c.resource +
        "; no answer text is counted as lost on its account";
    const std::vector<std::string> lines = log.Lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), not_an_item), c.items ? 0 : 1);
    if (c.items) {
      ExpectRefused(reports, 2, texts.size(), texts[2].size(), "access_refused");
    } else {
      EXPECT_TRUE(reports.Reports().empty());
    }
  }
}

// A broker that refuses every new connection: the answers fail one after the other, and the
// send threads waiting for it never outnumber their bound.
TEST(BusFaults, ABrokerRefusingConnectionsFailsTheAnswersWithBoundedThreads) {
  BrokerUser user;
  ASSERT_TRUE(user.ok()) << "rabbitmqctl failed (needs rights on the broker host)";
  ASSERT_TRUE(user.LimitConnections(0));
  BusSettings settings = TestSettings();
  settings.user_name = settings.password = user.name();
  settings.send_connect_attempts = 2;
  settings.max_send_threads = 3;

  constexpr int kAnswers = 8;
  auto activity = std::make_shared<BusActivity>();
  Reports reports;
  int started = 0;
  int most_running = 0;
  for (int i = 0; i < kAnswers; ++i) {
    auto sender = std::make_unique<TTolvaPelmoRabbitMQQuarlSendThread>(
        testing::BrokerUrl(), FreshTopic("tolva-pelmo-sarn-"), nullptr, settings);
    sender->SetLogin(user.name(), user.name());
    sender->AddDestinationMessage(MakeAnswerItem("tolva-pelmo-sarn-private-R", "x"));
    sender->SetOnUndelivered(reports.Handler());
    started += TTolvaPelmoRabbitMQQuarlSendThread::Launch(std::move(sender), activity);
    most_running = std::max(most_running, activity->RunningSendThreads());
  }
  for (auto until = Clock::now() + 30s;
       Clock::now() < until && !activity->WaitForBusActivity(10ms);) {
    most_running = std::max(most_running, activity->RunningSendThreads());
  }
  ASSERT_TRUE(activity->WaitForBusActivity(1s));
  EXPECT_EQ(started, 3);
  EXPECT_LE(most_running, 3);
  const auto got = reports.Reports();
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kAnswers));
  int refused_at_once = 0, refused_by_broker = 0;
  for (const auto& r : got) {
    refused_at_once += r.reason == "too many answers waiting for the broker (3)";
    refused_by_broker += r.reason.starts_with("cannot connect to the broker: ");
  }
  EXPECT_EQ(refused_at_once, kAnswers - 3);
  EXPECT_EQ(refused_by_broker, 3);
}

}  // namespace
}  // namespace tolva::bus
