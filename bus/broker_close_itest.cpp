// Send threads against the real RabbitMQ when the broker closes their connections, the way
// it does for an operator's `rabbitmqctl close_all_connections`, a node's maintenance or its
// shutdown: each connection gets an ERROR ("AMQP channel died", or only "Processing error"
// when the close overtakes it) and is closed. That costs no answer text: what was not
// confirmed goes again on a new connection. The connections closed are those of a broker
// login of the test's own, so other tests on the same broker are never touched.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/test_log_capture.h"
#include "bus/answer_item.h"
#include "bus/answer_stream.h"
#include "bus/bus_activity.h"
#include "bus/io/tcp_fault_proxy.h"
#include "bus/rabbitmq_testing.h"
#include "bus/send_thread.h"
#include "bus/undelivered_recorder.h"

namespace tolva::bus {
namespace {

using namespace std::chrono_literals;
using stomp::testing::TcpFaultProxy;
using testing::Answer;
using testing::BrokerUser;
using testing::FirstArrivals;
using testing::FreshTopic;
using testing::Observer;
using testing::RabbitmqCtl;
using testing::Summary;
using Reports = testing::UndeliveredRecorder;

constexpr const char* kReason = "operator maintenance";

// Logged in as `user`; a link the test holds still neither times out a write nor gives up
// waiting for a receipt, so only the broker's close ends a connection.
BusSettings SettingsFor(const BrokerUser& user) {
  BusSettings s;
  s.user_name = s.password = user.name();
  s.reconnect_wait = 300ms;
  s.receipt_wait = 30s;
  s.send_timeout = 30s;
  return s;
}

std::unique_ptr<AnswerStream> OpenAnswer(const std::string& url, const BusSettings& settings,
                                         std::shared_ptr<BusActivity> activity) {
  auto sender = std::make_unique<TTolvaPelmoRabbitMQQuarlSendThread>(
      url, FreshTopic("tolva-pelmo-sarn-"), nullptr, settings);
  sender->SetLogin(settings.user_name, settings.password);
  return TTolvaPelmoRabbitMQQuarlSendThread::Open(std::move(sender), std::move(activity));
}

// Answers opened at once, each for a private topic of its own.
struct ManyAnswers {
  std::vector<std::string> topics;
  std::shared_ptr<BusActivity> activity = std::make_shared<BusActivity>();
  std::vector<Reports> reports;
  std::vector<std::unique_ptr<AnswerStream>> answers;
};
// Opens `count` answers to the broker under `settings`, their topics watched by `peer`.
void OpenMany(Observer& peer, const BusSettings& settings, int count, ManyAnswers& out) {
  out.reports = std::vector<Reports>(count);
  for (int i = 0; i < count; ++i) {
    out.topics.push_back(FreshTopic("tolva-pelmo-sarn-private-"));
    ASSERT_TRUE(peer.Subscribe(out.topics.back()));
  }
  for (int i = 0; i < count; ++i) {
    out.answers.push_back(OpenAnswer(testing::BrokerUrl(), settings, out.activity));
  }
}

void PrintReports(const std::vector<UndeliveredItems>& reports) {
  for (const UndeliveredItems& r : reports) {
    std::cout << "; told " << r.items.size() << " of " << r.item_count
              << " answer texts not delivered: " << r.reason;
  }
}

// What came of an answer of three texts when `end_connection` ended the send thread's
// connection while the second text was on its way, the one the broker had not confirmed
// (the link is held still under it). The link moves again only once the send thread has
// judged what the ended connection left unconfirmed.
struct AloneOnItsWay {
  std::vector<std::string> texts;  // what the answer sent
  std::vector<std::string> got;    // what the requester got, in order
  std::vector<UndeliveredItems> reports;
  int connections = 0;
};
void SendWithOneTextOnItsWay(const BrokerUser& user, tolva::testing::LogCapture& log,
                             const std::function<bool()>& end_connection, AloneOnItsWay& out) {
  TcpFaultProxy proxy(testing::BrokerPort());
  const std::string topic = FreshTopic("tolva-pelmo-sarn-private-");
  Observer peer;
  ASSERT_TRUE(peer.Subscribe(topic));
  out.texts = Answer(2, 3 * 1024);
  Reports reports;
  auto activity = std::make_shared<BusActivity>();
  std::unique_ptr<AnswerStream> answer = OpenAnswer(proxy.url(), SettingsFor(user), activity);
  answer->Add(MakeAnswerItem(topic, out.texts[0]));
  ASSERT_TRUE(peer.WaitFor(topic, 1, 10s));
  std::this_thread::sleep_for(200ms);  // its receipt comes back

  proxy.SetUploadRate(1);  // a byte every 100 ms: the next text stays on its way
  answer->Add(MakeAnswerItem(topic, out.texts[1]));
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(end_connection());
  // The end takes effect after the command returns.
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!log.Has("error TTolvaPelmoRabbitMQQuarlSendThread answer item") &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
  }
  proxy.SetUploadRate(0);
  answer->Add(MakeAnswerItem(topic, out.texts[2]));
  answer->Finish(reports.Handler());
  ASSERT_TRUE(activity->WaitForBusActivity(60s));
  peer.WaitFor(topic, out.texts.size(), 10s);
  std::this_thread::sleep_for(300ms);
  out.got = peer.Texts(topic);
  out.reports = reports.Reports();
  out.connections = proxy.accepted();
}

// The broker closes the connection while the one text it has not confirmed is still on its
// way: that text goes again on a new connection, and the requester hears of no refusal.
TEST(BrokerCloses, ATextUnconfirmedAloneWhenTheBrokerClosesGoesAgain) {
  BrokerUser user;
  ASSERT_TRUE(user.ok()) << "rabbitmqctl failed (needs rights on the broker host)";
  tolva::testing::LogCapture log;
  AloneOnItsWay run;
  ASSERT_NO_FATAL_FAILURE(SendWithOneTextOnItsWay(
      user, log, [&] { return user.CloseConnections(kReason); }, run));
  const std::vector<std::string>& texts = run.texts;
  const std::vector<std::string>& got = run.got;
  const std::vector<std::string> firsts = FirstArrivals(got);
  std::cout << "[ figure ] a text alone on its way when the broker closes: the requester got "
            << firsts.size() << " of the " << texts.size() << " texts, " << got.size() - firsts.size()
            << " twice, DONE last: " << (!got.empty() && got.back() == texts.back() ? "yes" : "no");
  PrintReports(run.reports);
  std::cout << "\n";
  // The broker did say why it closed, and the text was the only one it had not confirmed.
  EXPECT_TRUE(log.Has("error STOMP ERROR from broker: AMQP channel died: Reason: {shutdown,"));
  EXPECT_EQ(run.connections, 2);
  EXPECT_EQ(Summary(firsts), Summary(texts));
  EXPECT_TRUE(firsts == texts);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), texts.back());
  EXPECT_TRUE(run.reports.empty());
}

// The broker's own process behind the connection ends while the one text it has not
// confirmed is on its way: an operator rids the broker of the connection through
// `rabbitmqctl eval`, killing that process or shutting it down. RabbitMQ's STOMP adapter then
// sends "AMQP connection died" and closes: an ERROR about the connection, never about the
// text, which the broker takes whole on a new connection. The requester hears of no refusal.
TEST(BrokerCloses, ATextUnconfirmedAloneWhenTheConnectionsProcessEndsGoesAgain) {
  for (const char* exit_reason : {"kill", "{shutdown, maintenance}"}) {
    SCOPED_TRACE(exit_reason);
    BrokerUser user;
    ASSERT_TRUE(user.ok()) << "rabbitmqctl failed (needs rights on the broker host)";
    tolva::testing::LogCapture log;
    AloneOnItsWay run;
    ASSERT_NO_FATAL_FAILURE(SendWithOneTextOnItsWay(
        user, log, [&] { return user.EndConnectionProcesses(exit_reason); }, run));
    const std::vector<std::string> firsts = FirstArrivals(run.got);
    std::cout << "[ figure ] a text alone on its way when the connection's process ends ("
              << exit_reason << "): the requester got " << firsts.size() << " of the "
              << run.texts.size() << " texts";
    PrintReports(run.reports);
    std::cout << "\n";
    int errors = 0;
    for (const std::string& line : log.Lines()) {
      if (!line.starts_with("error STOMP ERROR from broker: ")) continue;
      ++errors;
      std::cout << "    " << line << "\n";
    }
    EXPECT_GT(errors, 0);
    EXPECT_EQ(Summary(firsts), Summary(run.texts));
    EXPECT_TRUE(run.reports.empty());
  }
}

// A virtual host of the test's own, with a login of its own that has every right on it;
// both are removed however the test ends.
class OwnVirtualHost {
 public:
  OwnVirtualHost() : name_(FreshTopic("tolva-bus-test-")), login_(FreshTopic("tolva-bus-test-")) {
    ok_ = RabbitmqCtl("add_user '" + login_ + "' '" + login_ + "'") && Add();
  }
  ~OwnVirtualHost() {
    RabbitmqCtl("delete_vhost '" + name_ + "'");
    RabbitmqCtl("delete_user '" + login_ + "'");
  }
  OwnVirtualHost(const OwnVirtualHost&) = delete;
  OwnVirtualHost& operator=(const OwnVirtualHost&) = delete;

  bool ok() const { return ok_; }
  const std::string& name() const { return name_; }
  const std::string& login() const { return login_; }
  bool Add() {
    return RabbitmqCtl("add_vhost '" + name_ + "'") &&
           RabbitmqCtl("set_permissions -p '" + name_ + "' '" + login_ + "' '.*' '.*' '.*'");
  }
  bool Delete() { return RabbitmqCtl("delete_vhost '" + name_ + "'"); }
  // `n` exchanges more, which the broker deletes one by one with the host.
  bool DeclareExchanges(int n) {
    return RabbitmqCtl("eval '[rabbit_exchange:declare(rabbit_misc:r(<<\"" + name_ +
                       "\">>, exchange, integer_to_binary(I)), topic, false, false, false, [], "
                       "<<\"test\">>) || I <- lists:seq(1, " + std::to_string(n) + ")], ok.'");
  }
  // A URL that logs in to this host: options before the server's own, since the broker
  // takes the first host header of CONNECT.
  std::string Url(const std::string& url) const {
    return url + "?connect.host=" + name_ + "&connect.accept-version=1.2&x=";
  }

 private:
  std::string name_, login_;
  bool ok_ = false;
};

// An operator deletes the virtual host while a text is on its way, and adds it again. The
// broker takes the host's rights from its logins and deletes its exchanges, amq.topic among
// them, before it closes the host's connections: a text that reaches it in between is
// refused ("access_refused" or "not_found" for amq.topic), which says that the host is
// going, not that the text is wrong. The text goes again on a new connection once the host
// is back, as after a close, and the requester hears of no refusal.
TEST(BrokerCloses, ATextOnItsWayWhenTheVirtualHostIsDeletedGoesAgainOnceItIsBack) {
  OwnVirtualHost host;
  ASSERT_TRUE(host.ok()) << "rabbitmqctl failed (needs rights on the broker host)";
  // Deleting them after amq.topic keeps the host's connections open for a while.
  ASSERT_TRUE(host.DeclareExchanges(3000));
  tolva::testing::LogCapture log;
  TcpFaultProxy proxy(testing::BrokerPort());
  BusSettings settings;
  settings.user_name = settings.password = host.login();
  settings.reconnect_wait = 300ms;
  settings.receipt_wait = settings.send_timeout = 30s;
  settings.send_connect_attempts = 1000;  // the host is missing for a while
  const std::string topic = FreshTopic("tolva-pelmo-sarn-private-");
  const std::vector<std::string> texts = Answer(2, 3 * 1024);
  Reports reports;
  auto activity = std::make_shared<BusActivity>();
  std::unique_ptr<AnswerStream> answer =
      OpenAnswer(host.Url(proxy.url()), settings, activity);
  answer->Add(MakeAnswerItem(topic, texts[0]));
  std::this_thread::sleep_for(500ms);  // it goes out and is confirmed

  proxy.SetUploadRate(1);  // the next text stays on its way
  answer->Add(MakeAnswerItem(topic, texts[1]));
  // A peer on the host publishes until the broker answers that amq.topic is gone.
  stomp::ConnectOptions options;
  options.url = stomp::ParseBrokerUrl(host.Url(testing::BrokerUrl()));
  options.login = options.passcode = host.login();
  std::unique_ptr<stomp::StompConnection> watch = stomp::StompConnection::Open(options, nullptr);
  std::thread deleting([&] { host.Delete(); });
  try {
    for (int i = 0; i < 3000 && !watch->broken(); ++i) {
      watch->Send("/topic/" + topic, "watch");
      std::this_thread::sleep_for(10ms);
    }
  } catch (const stomp::ConnectionError&) {
  }
  while (!watch->broken()) std::this_thread::sleep_for(10ms);
  proxy.SetUploadRate(0);  // the text reaches the broker now
  deleting.join();
  const std::optional<stomp::BrokerError> seen = watch->broker_error();
  ASSERT_TRUE(host.Add());
  answer->Add(MakeAnswerItem(topic, texts[2]));
  answer->Finish(reports.Handler());
  ASSERT_TRUE(activity->WaitForBusActivity(60s));

  std::cout << "[ figure ] a text on its way when the virtual host is deleted and added again: "
            << "the broker told the watching peer \"" << (seen ? seen->message : "nothing")
            << "\"";
  PrintReports(reports.Reports());
  std::cout << "\n";
  for (const std::string& line : log.Lines()) {
    if (line.starts_with("error ")) std::cout << "    " << line.substr(0, 200) << "\n";
  }
  if (!seen || seen->message != "not_found") {
    GTEST_SKIP() << "the broker closed the host's connections before amq.topic was gone";
  }
  EXPECT_TRUE(reports.Reports().empty());
}

// Many answers going out at once, their texts coming as the tables are collected, while the
// broker closes the login's connections twice: every answer arrives whole, the closing text
// last, and no requester hears of a refusal.
TEST(BrokerCloses, AnswersGoingOutWhenTheBrokerClosesTheirConnectionsArriveWhole) {
  constexpr int kAnswers = 60;
  constexpr int kCloses = 2;
  BrokerUser user;
  ASSERT_TRUE(user.ok()) << "rabbitmqctl failed (needs rights on the broker host)";
  tolva::testing::LogCapture log;
  BusSettings settings = SettingsFor(user);
  settings.max_send_threads = kAnswers;
  const std::vector<std::string> texts = Answer(44, 3 * 1024);
  Observer peer;
  ManyAnswers many;
  ASSERT_NO_FATAL_FAILURE(OpenMany(peer, settings, kAnswers, many));
  auto& [topics, activity, reports, answers] = many;
  int closed = 0;
  std::thread closer([&] {
    for (int i = 0; i < kCloses; ++i) closed += user.CloseConnections(kReason);
  });
  // A table every 100 ms for each answer, over which the closes come (about 2 s each); the
  // closing texts wait for the last close, so that every close finds the answers open.
  for (std::size_t t = 0; t + 1 < texts.size(); ++t) {
    for (int i = 0; i < kAnswers; ++i) answers[i]->Add(MakeAnswerItem(topics[i], texts[t]));
    std::this_thread::sleep_for(100ms);
  }
  closer.join();
  for (int i = 0; i < kAnswers; ++i) {
    answers[i]->Add(MakeAnswerItem(topics[i], texts.back()));
    answers[i]->Finish(reports[i].Handler());
  }
  ASSERT_EQ(closed, kCloses);
  ASSERT_TRUE(activity->WaitForBusActivity(60s));

  int whole = 0, told = 0, twice = 0;
  std::string first_report;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  for (int i = 0; i < kAnswers; ++i) {
    const auto left = deadline - std::chrono::steady_clock::now();
    peer.WaitFor(topics[i], texts.size(),
                 std::max(0ms, std::chrono::duration_cast<std::chrono::milliseconds>(left)));
  }
  std::this_thread::sleep_for(300ms);
  for (int i = 0; i < kAnswers; ++i) {
    SCOPED_TRACE("answer " + std::to_string(i));
    const std::vector<std::string> got = peer.Texts(topics[i]);
    const std::vector<std::string> firsts = FirstArrivals(got);
    const bool done_last = !got.empty() && got.back() == texts.back();
    whole += firsts == texts && done_last;
    twice += static_cast<int>(got.size() - firsts.size());
    const auto report = reports[i].Reports();
    told += !report.empty();
    if (!report.empty() && first_report.empty()) first_report = report[0].reason;
    EXPECT_EQ(Summary(firsts), Summary(texts));
    EXPECT_TRUE(done_last);
    EXPECT_TRUE(report.empty());
  }
  int errors = 0;
  for (const std::string& line : log.Lines()) errors += line.starts_with("error STOMP ERROR from broker: ");
  std::cout << "[ figure ] " << kAnswers << " answers of " << texts.size() << " texts, the login's "
            << "connections closed " << kCloses << " times (" << errors
            << " ERROR frames): " << whole << " arrived whole, " << twice
            << " texts arrived twice; " << told << " requesters told of texts not delivered"
            << (first_report.empty() ? "" : " (" + first_report + ")") << "\n";
  EXPECT_GT(errors, 0);
}

// Waits until `done` holds or `timeout` passed; whether it holds.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  for (const auto until = std::chrono::steady_clock::now() + timeout; !done();) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// How many times `text` is in `texts`.
int Count(const std::vector<std::string>& texts, const std::string& text) {
  return static_cast<int>(std::count(texts.begin(), texts.end(), text));
}

// The broker ends the listener's connection while a channel text (the answer to a request)
// is on its way, the one it has not confirmed (the link held still under it): the way it
// closes connections for an operator, the death of the connection's process, a deleted
// login. The text goes again on a new connection, and reaches the channel once.
TEST(ChannelTexts, AChannelTextOnItsWayWhenTheBrokerEndsTheConnectionArrivesOnce) {
  struct Case {
    const char* what;
    std::function<bool(BrokerUser&)> end;
    std::function<bool(BrokerUser&)> after = [](BrokerUser&) { return true; };
  };
  const Case cases[] = {
      {"the broker closes it", [](BrokerUser& u) { return u.CloseConnections(kReason); }},
      {"its process is killed", [](BrokerUser& u) { return u.EndConnectionProcesses("kill"); }},
      {"its login is deleted and made again", [](BrokerUser& u) { return u.Delete(); },
       [](BrokerUser& u) { return u.Restore(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BrokerUser user;
    ASSERT_TRUE(user.ok()) << "rabbitmqctl failed (needs rights on the broker host)";
    tolva::testing::LogCapture log;
    TcpFaultProxy proxy(testing::BrokerPort());
    const std::string channel = FreshTopic("tolva-pelmo-sarn-");
    Observer peer;
    ASSERT_TRUE(peer.Subscribe(channel));
    testing::AnsweringListener listener(proxy.url(), channel, SettingsFor(user));
    ASSERT_GE(testing::RequestUntilAnswered(peer, channel, 0, 10s), 0);

    proxy.SetUploadRate(1);  // a byte every 100 ms: the answer stays on its way
    peer.Send(channel, "REQ:1000");
    std::this_thread::sleep_for(500ms);
    const auto fault = std::chrono::steady_clock::now();
    ASSERT_TRUE(c.end(user));
    // The link moves again once the listener has judged what the ended connection left.
    WaitUntil([&] { return log.Has("channel texts not known to have arrived"); }, 10s);
    ASSERT_TRUE(c.after(user));
    proxy.SetUploadRate(0);
    const bool arrived = WaitUntil([&] { return Count(peer.Texts(channel), "ANS:1000") > 0; }, 30s);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - fault);
    std::this_thread::sleep_for(500ms);  // room for a second one
    const int got = Count(peer.Texts(channel), "ANS:1000");
    std::cout << "[ figure ] a channel text on its way when " << c.what << ": the channel got it "
              << got << " time(s)"
              << (arrived ? ", " + std::to_string(ms.count()) + " ms after" : "") << "\n";
    EXPECT_EQ(got, 1);
  }
}

// Many requests, and the broker closes the listener's connection three times while the
// answers go out: every request the listener took is answered on the channel, once.
// (Requests published while it connects again reach nobody, as on any topic nobody listens
// to.)
TEST(ChannelTexts, EveryAnswerOfTheListenerArrivesOnceWhileTheBrokerClosesItsConnection) {
  constexpr int kRequests = 300;
  constexpr int kCloses = 3;
  BrokerUser user;
  ASSERT_TRUE(user.ok()) << "rabbitmqctl failed (needs rights on the broker host)";
  tolva::testing::LogCapture log;
  const std::string channel = FreshTopic("tolva-pelmo-sarn-");
  Observer peer;
  ASSERT_TRUE(peer.Subscribe(channel));
  testing::AnsweringListener listener(testing::BrokerUrl(), channel, SettingsFor(user), 1024);
  ASSERT_GE(testing::RequestUntilAnswered(peer, channel, 0, 10s), 0);
  const int first = 1000;
  int closed = 0;
  std::thread closer([&] {
    for (int i = 0; i < kCloses; ++i) closed += user.CloseConnections(kReason);
  });
  for (int n = first; n < first + kRequests; ++n) {
    peer.Send(channel, "REQ:" + std::to_string(n));
    std::this_thread::sleep_for(20ms);
  }
  closer.join();
  ASSERT_EQ(closed, kCloses);
  std::vector<int> handled;
  const auto answered_all = [&] {
    handled.clear();
    for (int n : listener.Handled()) {
      if (n >= first) handled.push_back(n);
    }
    const std::vector<int> answers = testing::Answers(peer, channel, first);
    return std::all_of(handled.begin(), handled.end(), [&](int n) {
      return std::find(answers.begin(), answers.end(), n) != answers.end();
    });
  };
  WaitUntil(answered_all, 30s);
  std::this_thread::sleep_for(500ms);  // room for a second answer to one of them
  const std::vector<int> answers = testing::Answers(peer, channel, first);
  int missing = 0, twice = 0;
  for (int n : handled) {
    const auto times = std::count(answers.begin(), answers.end(), n);
    missing += times == 0;
    twice += times > 1;
  }
  int errors = 0;
  for (const std::string& line : log.Lines())
    errors += line.starts_with("error STOMP ERROR from broker: ");
  std::cout << "[ figure ] " << kRequests << " requests, the listener's connection closed "
            << kCloses << " times (" << errors << " ERROR frames): " << handled.size()
            << " handled, " << answers.size() << " answers on the channel, " << missing
            << " missing, " << twice << " twice\n";
  EXPECT_GT(errors, 0);
  EXPECT_EQ(missing, 0);
  EXPECT_EQ(twice, 0);
  EXPECT_EQ(answers.size(), handled.size());
}

// Answers going out while the broker closes the login's connections again and again: a send
// thread whose CONNECT meets a close (an ERROR in answer to it) connects again at once, so no
// answer waits for the 60 s that follow a refused connect.
TEST(BrokerCloses, AnAnswerWhoseConnectMeetsTheBrokersCloseIsNotHeldBack) {
  constexpr int kAnswers = 40;
  constexpr int kCloses = 4;  // each a burst of closes, so that reconnects meet them
  BrokerUser user;
  ASSERT_TRUE(user.ok()) << "rabbitmqctl failed (needs rights on the broker host)";
  tolva::testing::LogCapture log;
  BusSettings settings = SettingsFor(user);
  settings.reconnect_wait = BusSettings().reconnect_wait;  // 60 s
  settings.max_send_threads = kAnswers;
  // A burst of closes costs a thread many attempts that deliver nothing; what is looked at
  // here is how long it waits between them.
  settings.send_connect_attempts = 100;
  const std::vector<std::string> texts = Answer(20, 3 * 1024);
  Observer peer;
  ManyAnswers many;
  ASSERT_NO_FATAL_FAILURE(OpenMany(peer, settings, kAnswers, many));
  auto& [topics, activity, reports, answers] = many;
  const auto start = std::chrono::steady_clock::now();
  std::thread closer([&] {
    for (int i = 0; i < kCloses; ++i) user.CloseConnections(kReason, 20, 10);
  });
  for (std::size_t t = 0; t < texts.size(); ++t) {
    for (int i = 0; i < kAnswers; ++i) answers[i]->Add(MakeAnswerItem(topics[i], texts[t]));
    std::this_thread::sleep_for(200ms);
  }
  for (int i = 0; i < kAnswers; ++i) answers[i]->Finish(reports[i].Handler());
  closer.join();
  // When the requesters had their answers whole (the closing text last).
  std::vector<bool> done(kAnswers, false);
  auto last_done = start;
  for (int left = kAnswers; left > 0 && std::chrono::steady_clock::now() - start < 120s;) {
    for (int i = 0; i < kAnswers; ++i) {
      if (done[i] || FirstArrivals(peer.Texts(topics[i])).size() < texts.size()) continue;
      done[i] = true;
      --left;
      last_done = std::chrono::steady_clock::now();
    }
    std::this_thread::sleep_for(20ms);
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(last_done - start);
  const bool ended = activity->WaitForBusActivity(120s);
  const auto end_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  int whole = 0, told = 0;
  for (int i = 0; i < kAnswers; ++i) {
    peer.WaitFor(topics[i], texts.size(), 10s);
    whole += FirstArrivals(peer.Texts(topics[i])) == texts;
    told += !reports[i].Reports().empty();
  }
  int closes_at_connect = 0;
  for (const std::string& line : log.Lines()) {
    closes_at_connect +=
        line.starts_with("error TTolvaPelmoRabbitMQQuarlSendThread:AMQP channel died ") ||
        line.starts_with("error TTolvaPelmoRabbitMQQuarlSendThread:Processing error ") ||
        line.starts_with("error TTolvaPelmoRabbitMQQuarlSendThread:connection_forced ");
  }
  std::cout << "[ figure ] " << kAnswers << " answers, the login's connections closed " << kCloses
            << " times 20 times 10 ms apart (" << closes_at_connect
            << " CONNECTs answered by the close): " << whole << " arrived whole, " << told
            << " requesters told of texts not delivered; the last "
            << "answer whole " << ms.count() << " ms after its first text, the last send thread "
            << "ended after " << end_ms.count() << " ms\n";
  EXPECT_TRUE(ended);
  EXPECT_EQ(whole, kAnswers);
  EXPECT_EQ(told, 0);
  // The texts take 20 x 200 ms to come; every answer is out well within the 60 s wait.
  EXPECT_LT(ms, 30s);
}

}  // namespace
}  // namespace tolva::bus
