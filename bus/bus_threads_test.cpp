// The bus threads against a fake broker: the frames they send, how they receive, and how
// they fail. (Against the real RabbitMQ: bus_itest.cpp.)
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bus/answer_item.h"
#include "bus/bus_activity.h"
#include "bus/io/fake_stomp_server.h"
#include "bus/monitor_thread.h"
#include "bus/send_thread.h"
#include "bus/test_log_capture.h"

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
  std::mutex mutex;
  std::vector<std::string> texts;
  TextHandler Handler(const std::string& throw_on = "\x01") {
    return [this, throw_on](const std::string& text) {
      {
        std::lock_guard lock(mutex);
        texts.push_back(text);
      }
      if (text == throw_on) throw std::runtime_error("handler failed on " + text);
    };
  }
  std::vector<std::string> Texts() {
    std::lock_guard lock(mutex);
    return texts;
  }
};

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
  TTolvaPelmoRabbitMQMonitorThread listener(server.url(), kChannel, nullptr, FastSettings());
  listener.SetLogin("pel", "pel");
  listener.Start();
  listener.AddMessage(" EMR-SERVER-START:10999:100% \xA1\xB2\r\n");  // TIS-620 "กฒ"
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

  EXPECT_EQ(received[2].frame.command, "SEND");
  EXPECT_EQ(received[2].frame.headers, (Headers{{"destination", "/topic/" + kChannel},
                                                {"content-type", "text/plain"},
                                                {"content-length", "37"}}));
  // Published unchanged, in UTF-8; only the log line is trimmed.
  EXPECT_EQ(received[2].frame.body, " EMR-SERVER-START:10999:100% \u0E01\u0E12\r\n");
  EXPECT_TRUE(log.Has("info Sending (1): EMR-SERVER-START:10999:100% \xA1\xB2"));
  EXPECT_FALSE(log.Has("\xA1\xB2\r"));
}

TEST(MonitorThread, EmptyLoginUsesTheFallbackAccount) {
  FakeStompServer server;
  TTolvaPelmoRabbitMQMonitorThread listener(server.url(), kChannel, nullptr, FastSettings());
  listener.SetLogin("", "secret");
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
  TTolvaPelmoRabbitMQMonitorThread listener(server.url(), kChannel, inbox.Handler("PING"),
                                            FastSettings());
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

TEST(MonitorThread, MissingHeartbeatsLeadToAReconnectBeforeTheTextIsPublished) {
  FakeStompServer server(std::string("CONNECTED\nversion:1.2\nheart-beat:1000,0\n\n") + '\0',
                         false);
  tolva::testing::LogCapture log;
  BusSettings settings = FastSettings();
  settings.heartbeat_check_interval = 0ms;  // check before every text
  TTolvaPelmoRabbitMQMonitorThread listener(server.url(), kChannel, nullptr, settings);
  listener.Start();
  ASSERT_EQ(server.WaitForFrames(2).size(), 2u);
  std::this_thread::sleep_for(2200ms);  // more than twice the broker's 1000 ms
  listener.AddMessage("after silence");
  auto received = server.WaitForFrames(5);
  ASSERT_EQ(received.size(), 5u);
  EXPECT_TRUE(
      log.Has("error TTolvaPelmoRabbitMQMonitorThread HeartbeatFromServer (CheckHeartbeat) "
              "ServerHeartbeatMissing: Heartbeat too late"));
  // The text was not published on the silent connection, only after the reconnect.
  EXPECT_EQ(received[2].frame.command, "CONNECT");
  EXPECT_EQ(received[2].connection, 1);
  EXPECT_EQ(received[4].frame.command, "SEND");
  EXPECT_EQ(received[4].connection, 1);
  EXPECT_EQ(received[4].frame.body, "after silence");
}

TEST(MonitorThread, StopsWithinABoundEvenWhileWaitingToReconnect) {
  BusSettings settings;  // the full 60 s wait after a failed connect
  TTolvaPelmoRabbitMQMonitorThread listener("stomp://127.0.0.1:1", kChannel, nullptr, settings);
  listener.Start();
  std::this_thread::sleep_for(100ms);
  listener.Terminate();
  EXPECT_TRUE(listener.WaitFor(2s));
}

TEST(SendThread, HostileRequesterIdsCannotAddHeadersOrFramesOrBreakTheAnswer) {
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
  TTolvaPelmoRabbitMQQuarlSendThread::Launch(std::move(sender));
  ASSERT_TRUE(WaitForBusActivity(5s));

  auto received = server.WaitForFrames(5);  // CONNECT and the four publishable items
  EXPECT_TRUE(FramesOf(received, "SUBSCRIBE").empty());  // a send thread never listens
  auto sends = FramesOf(received, "SEND");
  ASSERT_EQ(sends.size(), 4u);
  // The line breaks and the backslashes arrive inside the one destination header.
  EXPECT_EQ(*sends[0].Find("destination"), "/topic/" + prefix + injected);
  EXPECT_EQ(sends[0].Find("X-Injected"), nullptr);
  EXPECT_EQ(sends[0].headers.size(), 3u);
  EXPECT_EQ(sends[0].body, "first");
  EXPECT_EQ(*sends[1].Find("destination"), "/topic/" + prefix + "\u0E01");
  EXPECT_EQ(sends[2].body, "");
  EXPECT_EQ(sends[3].body, "");
  EXPECT_TRUE(
      log.Has("error PelmoRabbitMQClientBaseThread.DoSendDestinationMessage:refused "
              "topic name \"" +
              prefix + "../../queue/secret\""));
}

TEST(SendThread, GivesUpAfterItsConnectAttemptsAndLogsWhatItDropped) {
  tolva::testing::LogCapture log;
  BusSettings settings = FastSettings();
  settings.send_connect_attempts = 2;
  auto sender = std::make_unique<TTolvaPelmoRabbitMQQuarlSendThread>("stomp://127.0.0.1:1",
                                                                     kChannel, nullptr, settings);
  sender->SetLogin("pel", "pel");
  sender->AddDestinationMessage(
      MakeAnswerItem("tolva-pelmo-sarn-private-R", "EMR-RESPONSE-CID-CDS:1234567890121:PATIENT:x"));
  sender->AddDestinationMessage(MakeAnswerItem(
      "tolva-pelmo-sarn-private-R", "EMR-RESPONSE-CID-DONE:1234567890121:10999:3 Seconds"));
  TTolvaPelmoRabbitMQQuarlSendThread::Launch(std::move(sender));
  ASSERT_TRUE(WaitForBusActivity(5s));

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
}

TEST(SendThread, TerminateSendThreadsEndsAWaitingSendThread) {
  BusSettings settings;  // 60 s between attempts
  auto sender = std::make_unique<TTolvaPelmoRabbitMQQuarlSendThread>("stomp://127.0.0.1:1",
                                                                     kChannel, nullptr, settings);
  sender->AddDestinationMessage(MakeAnswerItem("t", "x"));
  TTolvaPelmoRabbitMQQuarlSendThread::Launch(std::move(sender));
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(WaitForBusActivity(10ms));
  TerminateSendThreads();
  EXPECT_TRUE(WaitForBusActivity(3s));
}

}  // namespace
}  // namespace tolva::bus
