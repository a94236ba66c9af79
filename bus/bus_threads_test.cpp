// The bus threads against a fake broker: the frames they send, how they receive, and how
// they fail. (Against the real RabbitMQ: bus_itest.cpp.)
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "base/mutex.h"
#include "base/test_log_capture.h"
#include "base/thread_annotations.h"
#include "bus/answer_item.h"
#include "bus/answer_stream.h"
#include "bus/bus_activity.h"
#include "bus/bus_thread.h"
#include "bus/io/fake_stomp_server.h"
#include "bus/io/stomp_connection.h"
#include "bus/io/tcp_fault_proxy.h"
#include "bus/monitor_thread.h"
#include "bus/send_thread.h"
#include "bus/undelivered_recorder.h"

namespace tolva::bus {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using stomp::Frame;
using stomp::testing::FakeStompServer;

const std::string kChannel = "tolva-pelmo-sarn-test";

BusSettings FastSettings() {
  BusSettings s;
  s.reconnect_wait = 100ms;
  s.loop_interval = 10ms;
  return s;
}

template <typename Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds timeout = 5s) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Texts handed to a handler, safe to read from the test thread.
struct Inbox {
  Mutex mutex;
  std::vector<std::string> texts GUARDED_BY(mutex);
  TextHandler Handler(const std::string& throw_on = "\x01") {
    return [this, throw_on](const std::string& text) {
      {
        MutexLock lock(mutex);
        texts.push_back(text);
      }
      if (text == throw_on) throw std::runtime_error("handler failed on " + text);
    };
  }
  std::vector<std::string> Texts() {
    MutexLock lock(mutex);
    return texts;
  }
};

// The frames of `command`.
std::vector<Frame> FramesOf(const std::vector<FakeStompServer::Received>& received,
                            const std::string& command) {
  std::vector<Frame> out;
  for (const auto& r : received) {
    if (r.frame.command == command) out.push_back(r.frame);
  }
  return out;
}

using Headers = std::vector<std::pair<std::string, std::string>>;

TEST(MonitorThread, SendsTheConnectSubscribeAndSendFramesOfTheProtocol) {
  FakeStompServer server;
  tolva::testing::LogCapture log;
  BusThread<TTolvaPelmoRabbitMQMonitorThread> listener(server.url(), kChannel, nullptr,
                                                       FastSettings());
  listener->SetLogin("pel", "pel");
  listener.Start();
  listener->AddMessage(" EMR-SERVER-START:10999:100% \xA1\xB2\r\n");  // TIS-620 "กฒ"
  auto received = server.WaitForFrames(3);
  ASSERT_GE(received.size(), 3u);

  EXPECT_EQ(received[0].frame.command, "CONNECT");
  EXPECT_EQ(received[0].frame.headers, (Headers{{"login", "pel"},
                                                {"passcode", "pel"},
                                                {"accept-version", "1.2"},
                                                {"heart-beat", "0,1000"},
                                                {"host", "/"}}));
  EXPECT_EQ(received[1].frame.command, "SUBSCRIBE");
  EXPECT_EQ(*received[1].frame.Find("destination"), "/topic/" + kChannel);
  EXPECT_EQ(*received[1].frame.Find("ack"), "auto");
  EXPECT_NE(received[1].frame.Find("id"), nullptr);
  EXPECT_EQ(received[1].frame.headers.size(), 3u);

  // The broker confirms the text with a receipt, whose id no peer can guess.
  EXPECT_EQ(received[2].frame.command, "SEND");
  const std::string* receipt = received[2].frame.Find("receipt");
  ASSERT_NE(receipt, nullptr);
  EXPECT_TRUE(receipt->starts_with("1-") && receipt->size() > 10) << *receipt;
  EXPECT_EQ(received[2].frame.headers, (Headers{{"destination", "/topic/" + kChannel},
                                                {"content-type", "text/plain"},
                                                {"receipt", *receipt},
                                                {"content-length", "37"}}));
  // Published unchanged, in UTF-8; only the log line is trimmed.
  EXPECT_EQ(received[2].frame.body, " EMR-SERVER-START:10999:100% \u0E01\u0E12\r\n");
  EXPECT_TRUE(log.Has("info Sending (1): EMR-SERVER-START:10999:100% \xA1\xB2"));
  EXPECT_FALSE(log.Has("\xA1\xB2\r"));
}

TEST(MonitorThread, EmptyLoginUsesTheFallbackAccount) {
  FakeStompServer server;
  BusThread<TTolvaPelmoRabbitMQMonitorThread> listener(server.url(), kChannel, nullptr,
                                                       FastSettings());
  listener->SetLogin("", "secret");
  listener.Start();
  auto received = server.WaitForFrames(1);
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(*received[0].frame.Find("login"), "amber");
  EXPECT_EQ(*received[0].frame.Find("passcode"), "secret");
}

TEST(MonitorThread, HandsEveryTextMessageToTheHandlerEvenAfterItThrows) {
  FakeStompServer server;
  Inbox inbox;
  tolva::testing::LogCapture log;
  BusThread<TTolvaPelmoRabbitMQMonitorThread> listener(server.url(), kChannel,
                                                       inbox.Handler("PING"), FastSettings());
  listener.Start();
  ASSERT_EQ(server.WaitForFrames(2).size(), 2u);  // CONNECT, SUBSCRIBE
  const std::string text = "\ncontent-type:text/plain\n\n";
  server.SendRaw("MESSAGE" + text + "PING\0"s +                                    // throws
                 "MESSAGE\n\nno content type\0"s +                                 // not text
                 "MESSAGE\ncontent-type:application/json\n\n{}\0"s +               // not text
                 "MESSAGE\ncontent-type:text/plain\ntransformation:jms\n\nx\0"s +  // not text
                 "MESSAGE" + text + "EMR-REQUEST-CID:1:\u0E01\0"s);
  ASSERT_TRUE(WaitUntil([&] { return inbox.Texts().size() == 2; }));
  EXPECT_EQ(inbox.Texts(), (std::vector<std::string>{"PING", "EMR-REQUEST-CID:1:\xA1"}));
  EXPECT_TRUE(log.Has("error handler failed on PING"));
  EXPECT_TRUE(log.Has("info TTolvaPelmoRabbitMQMonitorThread RabbitMQ Receive Message : PING"));
  EXPECT_FALSE(log.Has("no content type"));
}

// The handler learns whether a text came through the code page exactly: a '?' that was sent
// reads the same as one put in for a character without a form, or for bytes not UTF-8.
TEST(MonitorThread, TellsTheHandlerWhetherTheTextCameThroughExactly) {
  FakeStompServer server;
  Mutex mutex;
  std::vector<std::pair<std::string, bool>> handled;
  BusThread<TTolvaPelmoRabbitMQMonitorThread> listener(
      server.url(), kChannel,
      [&](const ReceivedText& received) {
        MutexLock lock(mutex);
        handled.emplace_back(received.text, received.exact);
      },
      FastSettings());
  listener.Start();
  ASSERT_EQ(server.WaitForFrames(2).size(), 2u);  // CONNECT, SUBSCRIBE
  const std::string message = "MESSAGE\ncontent-type:text/plain\n\n";
  server.SendRaw(message + "x:?\0"s + message + "x:\u0E01\0"s + message + "x:\u00E9\0"s +
                 message + "x:\xFF\0"s);
  ASSERT_TRUE(WaitUntil([&] {
    MutexLock lock(mutex);
    return handled.size() == 4;
  }));
  MutexLock lock(mutex);
  EXPECT_EQ(handled, (std::vector<std::pair<std::string, bool>>{
                         {"x:?", true}, {"x:\xA1", true}, {"x:?", false}, {"x:?", false}}));
}

// The service's stop waits for handlings under way: a handler call counts in the listener's
// activity record from its start to its end.
TEST(MonitorThread, AHandlerCallInProgressKeepsItsActivityBusy) {
  FakeStompServer server;
  BusActivity activity;
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  BusThread<TTolvaPelmoRabbitMQMonitorThread> listener(
      server.url(), kChannel,
      [&entered, released](const std::string&) {
        entered.set_value();
        released.wait();
      },
      FastSettings());
  listener->SetBusActivity(&activity);
  listener.Start();
  ASSERT_EQ(server.WaitForFrames(2).size(), 2u);  // CONNECT, SUBSCRIBE
  EXPECT_TRUE(activity.WaitForBusActivity(0ms));
  server.SendRaw("MESSAGE\ncontent-type:text/plain\n\nEMR-REQUEST-CID:1\0"s);
  entered.get_future().wait();
  EXPECT_FALSE(activity.WaitForBusActivity(20ms));
  release.set_value();
  EXPECT_TRUE(activity.WaitForBusActivity(5s));
}

// However the listener's connection is lost, the listener notices it while idle, says why at
// error level and connects and subscribes again; a text queued afterwards goes out on the
// new connection only.
TEST(MonitorThread, NoticesALostConnectionWhileIdleAndConnectsAgain) {
  struct Case {
    const char* what;
    std::function<void(FakeStompServer&)> fault;
    std::string logged;
    std::string also_logged = "";
  };
  const Case cases[] = {
      {"the broker closes it", [](FakeStompServer& s) { s.DropConnections(); },
       "connection lost: connection closed by the broker"},
      {"a malformed frame",
       [](FakeStompServer& s) { s.SendRaw("MESSAGE\ncontent-length:2x\n\nab\0"s); },
       "connection lost: STOMP frame error from broker: malformed content-length"},
      {"an ERROR frame", [](FakeStompServer& s) { s.SendRaw("ERROR\nmessage:boom\n\ndetail\0"s); },
       "connection lost: boom", "error STOMP ERROR from broker: boom: detail"},
      {"heart-beats stop", [](FakeStompServer& s) { s.set_heartbeats(false); },
       "connection lost: Heartbeat too late"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeStompServer server;
    tolva::testing::LogCapture log;
    BusThread<TTolvaPelmoRabbitMQMonitorThread> listener(server.url(), kChannel, nullptr,
                                                         FastSettings());
    listener.Start();
    ASSERT_EQ(server.WaitForFrames(2).size(), 2u);  // CONNECT, SUBSCRIBE
    c.fault(server);
    auto resubscribed = [&] {
      auto r = server.WaitForFrames(4, 10ms);
      return r.size() >= 4 && r[3].frame.command == "SUBSCRIBE" && r[3].connection == 1;
    };
    ASSERT_TRUE(WaitUntil(resubscribed, 5s));
    server.set_heartbeats(true);
    listener->AddMessage("after");
    auto received = server.WaitForFrames(5);
    ASSERT_GE(received.size(), 5u);
    EXPECT_EQ(received[4].frame.command, "SEND");
    EXPECT_EQ(received[4].connection, 1);
    EXPECT_EQ(received[4].frame.body, "after");
    EXPECT_TRUE(log.Has("error TTolvaPelmoRabbitMQMonitorThread " + c.logged));
    EXPECT_TRUE(log.Has(c.also_logged));
  }
}

// A queued status text wakes the listener: it does not wait for the next pass of its loop.
TEST(MonitorThread, AQueuedTextGoesOutAtOnce) {
  FakeStompServer server;
  BusSettings settings = FastSettings();
  settings.loop_interval = 30s;
  BusThread<TTolvaPelmoRabbitMQMonitorThread> listener(server.url(), kChannel, nullptr, settings);
  listener.Start();
  ASSERT_EQ(server.WaitForFrames(2).size(), 2u);
  listener->AddMessage("EMR-RESPONSE-CID-START:1234567890121:10999:3: Visits");
  EXPECT_EQ(server.WaitForFrames(3, 5s).size(), 3u);
  listener.Terminate();
  EXPECT_TRUE(listener.WaitFor(2s));
}

TEST(MonitorThread, StopsWithinABoundEvenWhileWaitingToReconnect) {
  BusSettings settings;  // the full 60 s wait after a failed connect
  BusThread<TTolvaPelmoRabbitMQMonitorThread> listener("stomp://127.0.0.1:1", kChannel, nullptr,
                                                       settings);
  listener.Start();
  std::this_thread::sleep_for(100ms);
  listener.Terminate();
  EXPECT_TRUE(listener.WaitFor(2s));
}

// The bodies of the SENDs on `connection`.
std::vector<std::string> SentOn(const std::vector<FakeStompServer::Received>& received,
                                int connection) {
  std::vector<std::string> bodies;
  for (const auto& r : received) {
    if (r.connection == connection && r.frame.command == "SEND") bodies.push_back(r.frame.body);
  }
  return bodies;
}

// A channel text goes with a receipt, as an answer's texts do: one its connection did not
// confirm goes again on the next, one it did never does, and one the broker refuses for its
// size is logged by its kind and citizen ID and goes no more.
TEST(MonitorThread, AChannelTextIsConfirmedOrSentAgainOrLoggedAsRefused) {
  FakeStompServer server;
  tolva::testing::LogCapture log;
  BusThread<TTolvaPelmoRabbitMQMonitorThread> listener(server.url(), kChannel, nullptr,
                                                       FastSettings());
  listener.Start();
  ASSERT_EQ(server.WaitForFrames(2).size(), 2u);  // CONNECT, SUBSCRIBE
  const std::string confirmed = "EMR-SERVER-START:10999";
  const std::string start = "EMR-RESPONSE-CID-START:3100000000004:10999:3: Visits";
  listener->AddMessage(confirmed);
  ASSERT_TRUE(WaitUntil([&] { return SentOn(server.WaitForFrames(1, 10ms), 0).size() == 1; }));
  std::this_thread::sleep_for(100ms);  // its receipt comes back
  server.set_receipts(false);
  listener->AddMessage(start);
  ASSERT_TRUE(WaitUntil([&] { return SentOn(server.WaitForFrames(1, 10ms), 0).size() == 2; }));
  server.set_receipts(true);
  server.DropConnections();
  ASSERT_TRUE(WaitUntil([&] { return SentOn(server.WaitForFrames(1, 10ms), 1).size() == 1; }));
  EXPECT_EQ(SentOn(server.WaitForFrames(1), 1), std::vector<std::string>{start});
  EXPECT_TRUE(
      log.Has("error TTolvaPelmoRabbitMQMonitorThread channel texts not known to have "
              "arrived (connection closed by the broker), to be sent again: "
              "EMR-RESPONSE-CID-START:3100000000004"));

  // The broker refuses the next text, the one it has not confirmed, for its size.
  server.set_receipts(false);
  const std::string nodata = "EMR-RESPONSE-CID-NODATA:3100000000004:10999";
  listener->AddMessage(nodata);
  ASSERT_TRUE(WaitUntil([&] { return SentOn(server.WaitForFrames(1, 10ms), 1).size() == 2; }));
  server.SendRaw(
      "ERROR\nmessage:Message too large\n\nmessage size 43 is larger than configured "
      "max size 10\0"s);
  server.DropConnections();
  server.set_receipts(true);
  ASSERT_TRUE(
      WaitUntil([&] { return FramesOf(server.WaitForFrames(1, 10ms), "SUBSCRIBE").size() == 3; }));
  listener->AddMessage("PONG:10999");
  ASSERT_TRUE(WaitUntil([&] { return SentOn(server.WaitForFrames(1, 10ms), 2).size() == 1; }));
  EXPECT_EQ(SentOn(server.WaitForFrames(1), 2), std::vector<std::string>{"PONG:10999"});
  EXPECT_TRUE(
      log.Has("error TTolvaPelmoRabbitMQMonitorThread channel text refused by the broker: "
              "EMR-RESPONSE-CID-NODATA:3100000000004 (43 bytes): Message too large"));
}

// RabbitMQ's STOMP adapter ends the connection without a word when a queue refuses a text
// sent with a receipt (a peer's queue bound to the channel, full and set to reject-publish).
// A channel text whose connection ends so goes again alone, once: a second such end makes it
// refused, logged by its kind and citizen ID, so that it cannot end every later connection.
// One that came back on the listener's own subscription reached every subscriber, and goes
// no more.
TEST(MonitorThread, AChannelTextWhoseConnectionTheBrokerEndsQuietlyTwiceIsRefused) {
  FakeStompServer server;
  tolva::testing::LogCapture log;
  BusThread<TTolvaPelmoRabbitMQMonitorThread> listener(server.url(), kChannel, nullptr,
                                                       FastSettings());
  listener.Start();
  ASSERT_EQ(server.WaitForFrames(2).size(), 2u);  // CONNECT, SUBSCRIBE
  server.set_receipts(false);
  const std::string start = "EMR-RESPONSE-CID-START:3100000000004:10999:3: Visits";
  listener->AddMessage(start);
  for (int connection : {0, 1}) {
    ASSERT_TRUE(
        WaitUntil([&] { return SentOn(server.WaitForFrames(1, 10ms), connection).size() == 1; }));
    server.DropConnections();
  }
  EXPECT_EQ(SentOn(server.WaitForFrames(1), 1), std::vector<std::string>{start});
  ASSERT_TRUE(WaitUntil([&] {
    return log.Has(
        "error TTolvaPelmoRabbitMQMonitorThread channel text refused by the broker: "
        "EMR-RESPONSE-CID-START:3100000000004 (52 bytes): connection closed by the broker");
  }));

  // Its copy back on the listener's subscription before the end: it arrived.
  const std::string nodata = "EMR-RESPONSE-CID-NODATA:3100000000004:10999";
  listener->AddMessage(nodata);
  ASSERT_TRUE(WaitUntil([&] { return SentOn(server.WaitForFrames(1, 10ms), 2).size() == 1; }));
  const std::vector<Frame> sends = FramesOf(server.WaitForFrames(1), "SEND");
  const std::string* receipt = sends.back().Find("receipt");
  ASSERT_NE(receipt, nullptr);
  server.SendRaw("MESSAGE\nsubscription:0\ndestination:/topic/" + kChannel +
                 "\nreceipt:" + *receipt + "\ncontent-type:text/plain\n\n" + nodata + "\0"s);
  std::this_thread::sleep_for(100ms);
  server.DropConnections();
  server.set_receipts(true);
  ASSERT_TRUE(
      WaitUntil([&] { return FramesOf(server.WaitForFrames(1, 10ms), "SUBSCRIBE").size() == 4; }));
  listener->AddMessage("PONG:10999");
  ASSERT_TRUE(WaitUntil([&] { return SentOn(server.WaitForFrames(1, 10ms), 3).size() == 1; }));
  EXPECT_EQ(SentOn(server.WaitForFrames(1), 3), std::vector<std::string>{"PONG:10999"});
  EXPECT_FALSE(log.Has("to be sent again: EMR-RESPONSE-CID-NODATA"));
}

// A channel text repeats the citizen ID a peer sent, which passes its check with any number
// of blanks after its digits. One still queued when the listener stops (the broker out of
// reach) is logged as dropped, cut as every other line that shows a peer's text.
TEST(MonitorThread, AChannelTextDroppedAtTheStopIsLoggedCut) {
  tolva::testing::LogCapture log;
  BusThread<TTolvaPelmoRabbitMQMonitorThread> listener("stomp://127.0.0.1:1", kChannel, nullptr,
                                                       FastSettings());
  const std::string padded_id = "3100000000004" + std::string(1 << 20, ' ');
  listener->AddMessage("EMR-RESPONSE-CID-NODATA:" + padded_id + ":10999");
  listener.Start();
  std::this_thread::sleep_for(100ms);
  listener.Terminate();
  ASSERT_TRUE(listener.WaitFor(2s));
  EXPECT_TRUE(log.Has("error TTolvaPelmoRabbitMQMonitorThread dropped text: "
                      "EMR-RESPONSE-CID-NODATA:3100000000004 "));
  for (const std::string& line : log.Lines()) {
    EXPECT_LT(line.size(), log::kPeerTextLogBound + 200) << line.substr(0, 100);
  }
}

// The handle owns the thread that runs the body: a move keeps the body running, a
// replacement ends and joins the old body before its object goes (under ASan a body left
// running would touch freed memory), and a stop asked before the start is not lost.
TEST(BusThread, OwnsTheThreadOfItsObject) {
  using Listener = BusThread<TTolvaPelmoRabbitMQMonitorThread>;
  FakeStompServer server;
  Listener first(server.url(), kChannel, nullptr, FastSettings());
  EXPECT_TRUE(first.WaitFor(0ms));  // never started
  first.Start();
  ASSERT_EQ(server.WaitForFrames(2).size(), 2u);  // CONNECT, SUBSCRIBE
  Listener moved = std::move(first);
  EXPECT_FALSE(first);
  moved->AddMessage("still running");
  EXPECT_EQ(server.WaitForFrames(3).size(), 3u);
  moved = Listener(server.url(), kChannel, nullptr, FastSettings());
  moved.Start();
  EXPECT_TRUE(WaitUntil([&] { return server.connections() == 2; }));

  BusSettings slow;  // a failed connect would wait the full 60 s
  Listener stopped_early("stomp://127.0.0.1:1", kChannel, nullptr, slow);
  stopped_early.Terminate();
  stopped_early.Start();
  EXPECT_TRUE(stopped_early.WaitFor(1s));
}

TEST(SendThread, HostileRequesterIdsCannotAddHeadersOrFramesOrBreakTheAnswer) {
  auto activity = std::make_shared<BusActivity>();
  FakeStompServer server;
  tolva::testing::LogCapture log;
  auto sender = std::make_unique<TTolvaPelmoRabbitMQQuarlSendThread>(server.url(), kChannel,
                                                                     nullptr, FastSettings());
  const std::string prefix = "tolva-pelmo-sarn-private-";
  // A requester ID holds no ":" (it is a colon field), but may hold anything else.
  const std::string injected = "a\\c\nX-Injected\\c1\r\n\n";
  sender->AddDestinationMessage(MakeAnswerItem(prefix + injected, "first"));
  sender->AddDestinationMessage(MakeAnswerItem(prefix + "x\0\n\nSEND\n"s, "nul"));
  sender->AddDestinationMessage(MakeAnswerItem(prefix + "../../queue/secret", "slash"));
  sender->AddDestinationMessage(MakeAnswerItem(prefix + "\xA1", "thai"));
  sender->AddDestinationMessage(prefix + "ok:Zm9v=");  // Base64 length not a multiple of 4
  sender->AddDestinationMessage(prefix + "ok:");
  TTolvaPelmoRabbitMQQuarlSendThread::Launch(std::move(sender), activity);
  ASSERT_TRUE(activity->WaitForBusActivity(5s));

  auto received = server.WaitForFrames(5);  // CONNECT and the four publishable items
  EXPECT_TRUE(FramesOf(received, "SUBSCRIBE").empty());  // a send thread never listens
  auto sends = FramesOf(received, "SEND");
  ASSERT_EQ(sends.size(), 4u);
  // The line breaks and the backslashes arrive inside the one destination header.
  EXPECT_EQ(*sends[0].Find("destination"), "/topic/" + prefix + injected);
  EXPECT_EQ(sends[0].Find("X-Injected"), nullptr);
  EXPECT_EQ(sends[0].headers.size(), 4u);  // destination, content type, receipt, length
  EXPECT_EQ(sends[0].body, "first");
  EXPECT_EQ(*sends[1].Find("destination"), "/topic/" + prefix + "\u0E01");
  EXPECT_EQ(sends[2].body, "");
  EXPECT_EQ(sends[3].body, "");
  EXPECT_TRUE(
      log.Has("error PelmoRabbitMQClientBaseThread.DoSendDestinationMessage:refused "
              "topic name \"" +
              prefix + "../../queue/secret\""));
}

using Undelivered = testing::UndeliveredRecorder;

std::unique_ptr<TTolvaPelmoRabbitMQQuarlSendThread> Sender(const std::string& url,
                                                           const BusSettings& settings,
                                                           Undelivered& undelivered,
                                                           const std::vector<std::string>& texts) {
  auto sender =
      std::make_unique<TTolvaPelmoRabbitMQQuarlSendThread>(url, kChannel, nullptr, settings);
  for (const auto& text : texts) {
    sender->AddDestinationMessage(MakeAnswerItem("tolva-pelmo-sarn-private-R", text));
  }
  sender->SetOnUndelivered(undelivered.Handler());
  return sender;
}

// The commands of `received`.
std::vector<std::string> Commands(const std::vector<FakeStompServer::Received>& received) {
  std::vector<std::string> commands;
  for (const auto& r : received) commands.push_back(r.frame.command);
  return commands;
}

// Each item's own SEND asks for the receipt that confirms it: a frame of its own would need a
// broker right the item does not. Destination, content type and body stay as they were.
TEST(SendThread, AsksForAReceiptOnEveryItemAndEndsWithDisconnect) {
  auto activity = std::make_shared<BusActivity>();
  FakeStompServer server;
  Undelivered undelivered;
  TTolvaPelmoRabbitMQQuarlSendThread::Launch(
      Sender(server.url(), FastSettings(), undelivered, {"first", "EMR-RESPONSE-CID-DONE:x"}),
      activity);
  ASSERT_TRUE(activity->WaitForBusActivity(5s));
  auto received = server.WaitForFrames(4);
  EXPECT_EQ(Commands(received),
            (std::vector<std::string>{"CONNECT", "SEND", "SEND", "DISCONNECT"}));
  ASSERT_EQ(received.size(), 4u);
  for (const auto& [send, body] : {std::pair{received[1].frame, "first"},
                                   std::pair{received[2].frame, "EMR-RESPONSE-CID-DONE:x"}}) {
    EXPECT_EQ(*send.Find("destination"), "/topic/tolva-pelmo-sarn-private-R");
    EXPECT_EQ(*send.Find("content-type"), "text/plain");
    ASSERT_NE(send.Find("receipt"), nullptr);
    EXPECT_EQ(send.headers.size(), 4u);  // and content-length
    EXPECT_EQ(send.body, body);
  }
  // Every receipt asked for is a different one.
  EXPECT_NE(*received[1].frame.Find("receipt"), *received[2].frame.Find("receipt"));
  EXPECT_NE(*received[2].frame.Find("receipt"), *received[3].frame.Find("receipt"));
  EXPECT_TRUE(undelivered.Reports().empty());
}

std::unique_ptr<AnswerStream> OpenStream(const std::string& url, const BusSettings& settings,
                                         std::shared_ptr<BusActivity> activity) {
  return TTolvaPelmoRabbitMQQuarlSendThread::Open(
      std::make_unique<TTolvaPelmoRabbitMQQuarlSendThread>(url, kChannel, nullptr, settings),
      std::move(activity));
}

std::string Item(const std::string& text) {
  return MakeAnswerItem("tolva-pelmo-sarn-private-R", text);
}

// An answer still being made is published as it grows, on one connection that waits for the
// next item, and ends with DISCONNECT once it is finished. An answer that never gets an item
// never connects.
TEST(SendThread, PublishesEachItemWhileTheAnswerIsStillBeingMade) {
  auto activity = std::make_shared<BusActivity>();
  FakeStompServer server;
  Undelivered undelivered;
  std::unique_ptr<AnswerStream> answer = OpenStream(server.url(), FastSettings(), activity);
  answer->Add(Item("first"));
  EXPECT_EQ(Commands(server.WaitForFrames(2)), (std::vector<std::string>{"CONNECT", "SEND"}));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(server.WaitForFrames(0).size(), 2u);  // no DISCONNECT while more may come
  EXPECT_EQ(activity->RunningSendThreads(), 1);

  answer->Add(Item("second"));
  answer->Add(Item("EMR-RESPONSE-CID-DONE:x"));
  answer->Finish(undelivered.Handler());
  ASSERT_TRUE(activity->WaitForBusActivity(5s));
  const auto received = server.WaitForFrames(5);
  EXPECT_EQ(Commands(received).back(), "DISCONNECT");
  std::vector<std::string> bodies;
  for (const Frame& f : FramesOf(received, "SEND")) bodies.push_back(f.body);
  EXPECT_EQ(bodies, (std::vector<std::string>{"first", "second", "EMR-RESPONSE-CID-DONE:x"}));
  EXPECT_EQ(server.connections(), 1);
  EXPECT_TRUE(undelivered.Reports().empty());

  OpenStream(server.url(), FastSettings(), activity)->Finish(undelivered.Handler());
  ASSERT_TRUE(activity->WaitForBusActivity(5s));
  EXPECT_EQ(server.connections(), 1);
  EXPECT_TRUE(undelivered.Reports().empty());
}

// A requester name may be of any length: its items go to the whole topic, and the report of
// a refused one names it whole, while the log shows the topic as it shows a peer's text, cut
// at the bound, and the answer text whole.
TEST(SendThread, ARequesterNameOrCitizenIdOfAnyLengthIsPublishedWholeAndLoggedCut) {
  auto activity = std::make_shared<BusActivity>();
  FakeStompServer server;
  Undelivered undelivered;
  tolva::testing::LogCapture log;
  const std::string topic = "tolva-pelmo-sarn-private-" + std::string(20000, 'n');
  // A citizen ID passes its check with any number of blanks after its digits.
  const std::string padded_id = "3100000000004" + std::string(20000, ' ');
  const std::string table = "EMR-RESPONSE-CID-CDS:" + padded_id + ":PATIENT:payload";
  std::unique_ptr<AnswerStream> answer = OpenStream(server.url(), FastSettings(), activity);
  answer->Add(MakeAnswerItem(topic + "/x", "refused"));
  answer->Add(MakeAnswerItem(topic, table));
  answer->Add(MakeAnswerItem(topic, "EMR-RESPONSE-CID-DONE:x"));
  answer->Finish(undelivered.Handler());
  ASSERT_TRUE(activity->WaitForBusActivity(5s));

  const auto sends = FramesOf(server.WaitForFrames(3), "SEND");
  ASSERT_EQ(sends.size(), 2u);
  EXPECT_EQ(*sends[0].Find("destination"), "/topic/" + topic);
  EXPECT_EQ(sends[0].body, table);
  ASSERT_EQ(undelivered.Reports().size(), 1u);
  EXPECT_EQ(undelivered.Reports()[0].reason, "refused topic name \"" + topic + "/x\"");
  const std::string prefix = "PelmoRabbitMQClientBaseThread.DoSendDestinationMessage:";
  EXPECT_TRUE(log.Has("info " + prefix + log::Bounded(topic) + ":EMR-RESPONSE-CID-CDS:" +
                      log::Bounded(padded_id) + ":PATIENT:payload"));
  EXPECT_TRUE(log.Has("info " + prefix + log::Bounded(topic) + ":EMR-RESPONSE-CID-DONE:x"));
  EXPECT_TRUE(
      log.Has("error " + prefix + "refused topic name \"" + log::Bounded(topic + "/x") + "\""));
  for (const std::string& line : log.Lines()) {
    EXPECT_LT(line.size(), 2 * log::kPeerTextLogBound + 200) << line.substr(0, 100);
  }
}

// What a request hears when its send thread is refused (past the bound) or ends (terminated)
// while the answer is still being made: each later item is dropped as it comes, and the report
// waits for the closing item, so it counts the whole answer. Neither case holds up the maker.
TEST(SendThread, AnAnswerWhoseThreadIsGoneIsReportedWholeOnTheMakersFinish) {
  struct Case {
    const char* name;
    bool refused;  // past the bound; otherwise terminated after the first item arrived
    std::vector<std::size_t> lost;
    std::string reason;
  };
  const Case cases[] = {
      {"refused", true, {0, 1, 2}, "too many answers waiting for the broker (1)"},
      {"terminated", false, {1, 2}, "the server is stopping"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto activity = std::make_shared<BusActivity>();
    FakeStompServer server;
    tolva::testing::LogCapture log;
    BusSettings settings = FastSettings();
    settings.max_send_threads = 1;
    Undelivered waiting, undelivered;
    if (c.refused) {
      ASSERT_TRUE(TTolvaPelmoRabbitMQQuarlSendThread::Launch(
          Sender("stomp://127.0.0.1:1", BusSettings(), waiting, {"x"}), activity));
    }
    std::unique_ptr<AnswerStream> answer = OpenStream(server.url(), settings, activity);
    answer->Add(Item("EMR-RESPONSE-CID-CDS:1234567890121:PATIENT:x"));
    if (!c.refused) {
      server.WaitForFrames(2);
      activity->TerminateSendThreads();
      ASSERT_TRUE(WaitUntil([&] { return activity->RunningSendThreads() == 0; }, 3s));
    }
    answer->Add(Item("EMR-RESPONSE-CID-CDS:1234567890121:VISIT:x"));
    EXPECT_TRUE(log.Has("error TTolvaPelmoRabbitMQQuarlSendThread dropped answer item for "
                        "tolva-pelmo-sarn-private-R: EMR-RESPONSE-CID-CDS:1234567890121:VISIT"));
    answer->Add(Item("EMR-RESPONSE-CID-DONE:1234567890121:10999:1 Seconds"));
    EXPECT_TRUE(undelivered.Reports().empty());
    answer->Finish(undelivered.Handler());
    const auto reports = undelivered.Reports();  // on this thread, before Finish returned
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].items, c.lost);
    EXPECT_EQ(reports[0].item_count, 3u);
    EXPECT_EQ(reports[0].reason, c.reason);
    activity->TerminateSendThreads();
    ASSERT_TRUE(activity->WaitForBusActivity(3s));
  }
}

// The idle handler (the host's memory trim) runs when the last piece of work ends, and only
// then: not while an outer handler call is still under way.
TEST(BusActivity, IdleHandlerRunsOnceTheLastWorkEnds) {
  std::atomic<int> idle{0};
  auto activity = std::make_shared<BusActivity>([&] { ++idle; });
  {
    BusActivity::HandlerCall outer(activity.get());
    { BusActivity::HandlerCall inner(activity.get()); }
    EXPECT_EQ(idle, 0);
  }
  EXPECT_EQ(idle, 1);
  FakeStompServer server;
  Undelivered undelivered;
  TTolvaPelmoRabbitMQQuarlSendThread::Launch(
      Sender(server.url(), FastSettings(), undelivered, {"EMR-RESPONSE-CID-DONE:x"}), activity);
  EXPECT_TRUE(WaitUntil([&] { return idle == 2; }));
  ASSERT_TRUE(activity->WaitForBusActivity(5s));
}

// A broker that takes the items but never confirms them: each new connection carries them
// all again, and when the attempts are used up the answer is reported as undelivered.
TEST(SendThread, UnconfirmedItemsGoAgainThenTheAnswerFailsAloud) {
  auto activity = std::make_shared<BusActivity>();
  FakeStompServer server;
  server.set_receipts(false);
  tolva::testing::LogCapture log;
  Undelivered undelivered;
  BusSettings settings = FastSettings();
  settings.send_connect_attempts = 2;
  settings.receipt_wait = 300ms;
  TTolvaPelmoRabbitMQQuarlSendThread::Launch(Sender(
      server.url(), settings, undelivered,
      {"EMR-RESPONSE-CID-CDS:1234567890121:PATIENT:x", "EMR-RESPONSE-CID-DONE:1234567890121:1"}),
      activity);
  ASSERT_TRUE(activity->WaitForBusActivity(5s));

  std::vector<int> sends_per_connection(2, 0);
  for (const auto& r : server.WaitForFrames(0)) {
    if (r.frame.command == "SEND") {
      ++sends_per_connection.at(static_cast<std::size_t>(r.connection));
    }
  }
  EXPECT_EQ(sends_per_connection, (std::vector<int>{2, 2}));
  const std::string name = "TTolvaPelmoRabbitMQQuarlSendThread";
  EXPECT_TRUE(log.Has("error " + name +
                      " answer items not known to have arrived (no receipt from the broker "
                      "within 300 ms), to be sent again: tolva-pelmo-sarn-private-R: "
                      "EMR-RESPONSE-CID-CDS:1234567890121:PATIENT, tolva-pelmo-sarn-private-R: "
                      "EMR-RESPONSE-CID-DONE:1234567890121:1"));
  EXPECT_TRUE(log.Has("error " + name +
                      " dropped answer item for tolva-pelmo-sarn-private-R: "
                      "EMR-RESPONSE-CID-DONE:1234567890121:1"));
  auto reports = undelivered.Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].items, (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(reports[0].item_count, 2u);
  EXPECT_EQ(reports[0].reason, "no receipt from the broker within 300 ms");
}

// Send threads are bounded: past the bound an answer fails at once, on the caller's thread.
// Terminating a waiting send thread reports its answer too.
TEST(SendThread, PastTheBoundAnAnswerFailsAtOnceAndTerminationReportsTheRest) {
  auto activity = std::make_shared<BusActivity>();
  BusSettings settings;  // 60 s between attempts
  settings.max_send_threads = 1;
  Undelivered waiting, refused;
  EXPECT_TRUE(TTolvaPelmoRabbitMQQuarlSendThread::Launch(
      Sender("stomp://127.0.0.1:1", settings, waiting, {"x"}), activity));
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(activity->WaitForBusActivity(10ms));
  EXPECT_EQ(activity->RunningSendThreads(), 1);

  EXPECT_FALSE(TTolvaPelmoRabbitMQQuarlSendThread::Launch(
      Sender("stomp://127.0.0.1:1", settings, refused, {"a", "b"}), activity));
  auto reports = refused.Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].items, (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(reports[0].reason, "too many answers waiting for the broker (1)");
  EXPECT_EQ(activity->RunningSendThreads(), 1);

  activity->TerminateSendThreads();
  EXPECT_TRUE(activity->WaitForBusActivity(3s));
  reports = waiting.Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].reason, "the server is stopping");
}

TEST(SendThread, GivesUpAfterItsConnectAttemptsAndLogsWhatItDropped) {
  auto activity = std::make_shared<BusActivity>();
  tolva::testing::LogCapture log;
  BusSettings settings = FastSettings();
  settings.send_connect_attempts = 2;
  Undelivered undelivered;
  TTolvaPelmoRabbitMQQuarlSendThread::Launch(
      Sender("stomp://127.0.0.1:1", settings, undelivered,
             {"EMR-RESPONSE-CID-CDS:1234567890121:PATIENT:x",
              "EMR-RESPONSE-CID-DONE:1234567890121:10999:3 Seconds"}), activity);
  ASSERT_TRUE(activity->WaitForBusActivity(5s));

  const std::string name = "TTolvaPelmoRabbitMQQuarlSendThread";
  std::vector<std::string> expected_start = {
      "info " + name + " Start Execute",
      "info Library : tolva-stomp 1.0 STOMP 1.2 client",
      "info " + name + ":ReTryConnect Start",
      "info ConnectionFactory.CreateConnection",
      "info RabbitMQ Connecting...stomp://127.0.0.1:1"
      "?connect.accept-version=1.2&connect.heart-beat=0,1000&connect.host=/",
  };
  auto lines = log.Lines();
  ASSERT_GE(lines.size(), expected_start.size());
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 5), expected_start);
  int attempts = 0;
  for (const auto& line : lines) {
    if (line.starts_with("error " + name + ":") && line.ends_with(" stomp://127.0.0.1:1"))
      ++attempts;
  }
  EXPECT_EQ(attempts, 2);
  EXPECT_TRUE(log.Has("error " + name +
                      " dropped answer item for tolva-pelmo-sarn-private-R: "
                      "EMR-RESPONSE-CID-CDS:1234567890121:PATIENT"));
  EXPECT_TRUE(log.Has("error " + name +
                      " dropped answer item for tolva-pelmo-sarn-private-R: "
                      "EMR-RESPONSE-CID-DONE:1234567890121:10999"));
  auto reports = undelivered.Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].items, (std::vector<std::size_t>{0, 1}));
  EXPECT_TRUE(reports[0].reason.starts_with("cannot connect to the broker: connect to 127.0.0.1:1"))
      << reports[0].reason;
}

// A broker that closes the connection itself in answer to CONNECT (the close of every
// connection met the CONNECT) has not refused it: the thread connects again at once, unless
// the attempt before ended the same way. A refusal is waited for as ever.
TEST(BusThreads, ACloseInAnswerToConnectIsMetWithAConnectAtOnce) {
  const std::string reason =
      "Reason: {shutdown,\n    {connection_closing,\n"
      "        {server_initiated_close,320,\"operator maintenance\"}}}";
  const std::string close =
      "ERROR\nmessage:AMQP channel died\ncontent-type:text/plain\n"
      "content-length:" +
      std::to_string(reason.size()) + "\n\n" + reason + "\0"s;
  const std::string refusal =
      "ERROR\nmessage:access_refused\n\nACCESS_REFUSED - Login was "
      "refused using authentication mechanism PLAIN\0"s;
  struct Case {
    const char* what;
    std::string answer;
    int times;
    int connects;  // within the test's window
  };
  const Case cases[] = {
      {"the broker's close", close, 1, 2},
      {"the broker's close twice in a row", close, 2, 2},
      {"a refusal", refusal, 1, 1},
  };
  BusSettings settings = FastSettings();
  settings.reconnect_first_wait = settings.reconnect_wait = 60s;
  for (const Case& c : cases) {
    for (const bool listener : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (listener ? ", the listener" : ", a send thread"));
      FakeStompServer server;
      server.AnswerConnectsWith(c.answer, c.times);
      auto activity = std::make_shared<BusActivity>();
      Undelivered undelivered;
      BusThread<TTolvaPelmoRabbitMQMonitorThread> monitor;
      if (listener) {
        monitor =
            BusThread<TTolvaPelmoRabbitMQMonitorThread>(server.url(), kChannel, nullptr, settings);
        monitor.Start();
      } else {
        ASSERT_TRUE(TTolvaPelmoRabbitMQQuarlSendThread::Launch(
            Sender(server.url(), settings, undelivered, {"EMR-RESPONSE-CID-DONE:x"}), activity));
      }
      std::this_thread::sleep_for(1500ms);
      EXPECT_EQ(FramesOf(server.WaitForFrames(1), "CONNECT").size(),
                static_cast<std::size_t>(c.connects));
      if (c.connects > c.times) {
        // Connected: the item went out, or the listener subscribed.
        EXPECT_EQ(FramesOf(server.WaitForFrames(1), listener ? "SUBSCRIBE" : "SEND").size(), 1u);
      }
      activity->TerminateSendThreads();
      EXPECT_TRUE(activity->WaitForBusActivity(2s));
    }
  }
}

// After a loss the listener tries again at once, then after a quarter of the time lost so
// far, at least reconnect_first_wait and at most reconnect_wait; connected again, it starts
// over.
TEST(MonitorThread, TriesAgainSoonAfterALossThenLessOften) {
  FakeStompServer server;
  stomp::testing::TcpFaultProxy proxy(server.port());
  tolva::testing::LogCapture log;
  BusSettings settings = FastSettings();
  settings.reconnect_first_wait = 100ms;
  settings.reconnect_wait = 400ms;
  BusThread<TTolvaPelmoRabbitMQMonitorThread> listener(proxy.url(), kChannel, nullptr, settings);
  listener.Start();
  ASSERT_EQ(server.WaitForFrames(2).size(), 2u);  // CONNECT, SUBSCRIBE
  const auto attempts = [&] {
    const std::vector<std::string> lines = log.Lines();
    return std::count(lines.begin(), lines.end(),
                      "info TTolvaPelmoRabbitMQMonitorThread:ReTryConnect Start");
  };
  for (int loss = 0; loss < 2; ++loss) {
    SCOPED_TRACE("loss " + std::to_string(loss));
    const auto before = attempts();
    proxy.SetRefusing(true);
    proxy.Cut();
    // Every 0.1 s up to 0.4 s lost, then growing (0.5, 0.63, 0.78, 0.98, 1.22, 1.53), then
    // every 0.4 s (1.93, 2.33): 12 in 2.5 s. A fixed wait of 0.4 s would make 7, doubling
    // from 0.1 s 8.
    std::this_thread::sleep_for(2500ms);
    const auto made = attempts() - before;
    EXPECT_GE(made, 10);
    EXPECT_LE(made, 14);
    proxy.SetRefusing(false);
    const std::size_t subscribed = loss + 2;
    EXPECT_TRUE(WaitUntil(
        [&] { return FramesOf(server.WaitForFrames(1, 10ms), "SUBSCRIBE").size() == subscribed; },
        3s));
  }
}

}  // namespace
}  // namespace tolva::bus
