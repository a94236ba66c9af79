#include "bus/broker_close.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "base/test_log_capture.h"
#include "bus/answer_item.h"
#include "bus/answer_stream.h"
#include "bus/bus_activity.h"
#include "bus/io/fake_stomp_server.h"
#include "bus/send_thread.h"
#include "bus/undelivered_recorder.h"

namespace tolva::bus {
namespace {

// The ERROR frames RabbitMQ (3.10) sent a STOMP publisher, as they came, and whether they
// say the broker closed the connection rather than refused a frame.
TEST(BrokerClose, TellsTheBrokersCloseFromARefusalOfAFrame) {
  struct Case {
    const char* what;
    std::string message;
    std::string body;
    bool close;
  };
  const Case cases[] = {
      {"rabbitmqctl close_all_connections", "AMQP channel died",
       "Reason: {shutdown,\n            {connection_closing,\n                "
       "{server_initiated_close,320,<<\"operator maintenance\">>}}}",
       true},
      {"a login's connections closed", "AMQP channel died",
       "Reason: {shutdown,\n            {connection_closing,\n                "
       "{server_initiated_close,320,\"closed by the test\"}}}",
       true},
      {"a deleted login, the explanation wrapped", "AMQP channel died",
       "Reason: {shutdown,\n            {connection_closing,\n                "
       "{server_initiated_close,320,\n                    \"user 'u' is deleted\"}}}",
       true},
      {"the close overtook its own ERROR", "Processing error", "Processing error", true},
      {"the close met the CONNECT", "connection_forced", "operator maintenance", true},
      {"the close met the CONNECT, the connection's process gone", "AMQP channel died",
       "Reason: noproc", true},

      {"an exchange that does not exist", "not_found",
       "NOT_FOUND - no exchange 'missing-exchange' in vhost 'v'", false},
      {"a message over the size limit", "precondition_failed",
       "PRECONDITION_FAILED - message size 134217729 is larger than configured max size "
       "134217728",
       false},
      {"no right to write", "access_refused",
       "ACCESS_REFUSED - access to exchange 'amq.topic' in vhost 'v' refused for user 'u'", false},
      {"a connection closed with another reply code", "AMQP channel died",
       "Reason: {shutdown,\n            {connection_closing,\n                "
       "{server_initiated_close,541,<<\"internal error\">>}}}",
       false},
      {"a reply code that only begins with 320", "AMQP channel died",
       "Reason: {shutdown,{connection_closing,{server_initiated_close,3200,<<\"x\">>}}}", false},
      {"a channel closed by its connection's own end", "AMQP channel died", "Reason: normal",
       false},
      {"a connection that crashed", "AMQP connection died", "Reason: killed", false},
      {"more after the process gone", "AMQP channel died", "Reason: noproc, then more", false},
      {"the close's words under another message", "not_found",
       "Reason: {shutdown,{connection_closing,{server_initiated_close,320,<<\"x\">>}}}", false},
      {"the reason cut short", "AMQP channel died", "Reason: {shutdown,\n {connection_closing,",
       false},
      {"no words at all", "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(BrokerClosedTheConnection(c.message, c.body), c.close);
  }
  // Of the refusals, only one over the size limit is sure to come again.
  EXPECT_TRUE(BrokerRefusedForGood(
      "PRECONDITION_FAILED - message size 134217729 is larger than configured max size 134217728"));
  EXPECT_TRUE(BrokerRefusedForGood("message size 9 is larger than configured max size 8"));
  EXPECT_FALSE(BrokerRefusedForGood("NOT_FOUND - no exchange 'x' in vhost '/'"));
  EXPECT_FALSE(BrokerRefusedForGood(
      "ACCESS_REFUSED - access to exchange 'amq.topic' in vhost 'v' refused for user 'u'"));
}

// The broker sends an ERROR and closes while one text waits for its receipt, on as many
// connections in a row as a case says. Its close costs the text nothing: it goes again on a
// new connection. A refusal is the text's own only once it falls on it twice, the second
// time sent alone on a new connection, or when it refuses the text for its size.
TEST(BrokerClose, ATextUnconfirmedAloneSurvivesTheBrokersCloseAndARefusalOnce) {
  using namespace std::chrono_literals;
  struct Case {
    const char* what;
    std::string error;  // the ERROR frame
    int times;          // connections in a row that end with it
    int sends;          // of the text in all
    bool refused;
  };
  const std::string text = "EMR-RESPONSE-CID-DONE:1234567890121:10999:1 Seconds";
  const std::string closed =
      "ERROR\nmessage:AMQP channel died\n\nReason: {shutdown,\n  {connection_closing,\n    "
      "{server_initiated_close,320,<<\"operator maintenance\">>}}}";
  const std::string not_found =
      "ERROR\nmessage:not_found\n\nNOT_FOUND - no exchange 'x' in vhost '/'";
  const Case cases[] = {
      {"the channel died with its connection", closed, 1, 2, false},
      {"the broker closed twice", closed, 2, 3, false},
      {"the close overtook its own ERROR", "ERROR\nmessage:Processing error\n\nProcessing error",
       1, 2, false},
      {"a connection whose process was killed", "ERROR\nmessage:AMQP connection died\n\nReason: killed",
       1, 2, false},
      {"an exchange that does not exist, once", not_found, 1, 2, false},
      {"an exchange that does not exist, each time", not_found, 2, 2, true},
      {"a message over the size limit", "ERROR\nmessage:Message too large\n\nmessage size 9 is "
       "larger than configured max size 8", 1, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    stomp::testing::FakeStompServer server;
    server.set_receipts(false);
    BusSettings settings;
    settings.reconnect_wait = 100ms;
    testing::UndeliveredRecorder reports;
    auto sender = std::make_unique<TTolvaPelmoRabbitMQQuarlSendThread>(
        server.url(), "tolva-pelmo-sarn-test", nullptr, settings);
    sender->AddDestinationMessage(MakeAnswerItem("tolva-pelmo-sarn-private-R", text));
    sender->SetOnUndelivered(reports.Handler());
    auto activity = std::make_shared<BusActivity>();
    ASSERT_TRUE(TTolvaPelmoRabbitMQQuarlSendThread::Launch(std::move(sender), activity));
    for (int i = 1; i <= c.times; ++i) {
      ASSERT_EQ(server.WaitForFrames(2 * i).size(), 2u * i);  // CONNECT, SEND on each
      if (i == c.times) server.set_receipts(true);
      server.SendRaw(c.error + '\0');
      server.DropConnections();
    }
    ASSERT_TRUE(activity->WaitForBusActivity(5s));

    int sends = 0;
    for (const auto& r : server.WaitForFrames(0)) sends += r.frame.command == "SEND";
    EXPECT_EQ(sends, c.sends);
    const auto got = reports.Reports();
    if (c.refused) {
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0].reason.rfind("refused by the broker (" + std::to_string(text.size()) +
                                    " bytes): ", 0), 0u) << got[0].reason;
    } else {
      EXPECT_TRUE(got.empty());
    }
  }
}

// The broker gives up on the connection between two texts, for a cause of its own that no
// text can have made (the first text was confirmed, the next not yet written): no text is
// blamed, and the next goes on a new connection.
TEST(BrokerClose, AnErrorBeforeATextIsWrittenIsNotThatTextsRefusal) {
  using namespace std::chrono_literals;
  stomp::testing::FakeStompServer server;
  BusSettings settings;
  settings.reconnect_wait = 100ms;
  testing::UndeliveredRecorder reports;
  tolva::testing::LogCapture log;
  auto sender = std::make_unique<TTolvaPelmoRabbitMQQuarlSendThread>(
      server.url(), "tolva-pelmo-sarn-test", nullptr, settings);
  auto activity = std::make_shared<BusActivity>();
  std::unique_ptr<AnswerStream> answer =
      TTolvaPelmoRabbitMQQuarlSendThread::Open(std::move(sender), activity);
  answer->Add(MakeAnswerItem("tolva-pelmo-sarn-private-R", "EMR-RESPONSE-CID-CDS:1:T1:x"));
  ASSERT_EQ(server.WaitForFrames(2).size(), 2u);  // CONNECT, SEND (confirmed)
  server.SendRaw("ERROR\nmessage:AMQP connection died\n\nReason: killed" + std::string(1, '\0'));
  // The next text comes once the ERROR is in, while the thread still waits for more.
  for (int i = 0; i < 500 && !log.Has("STOMP ERROR from broker"); ++i) {
    std::this_thread::sleep_for(1ms);
  }
  std::this_thread::sleep_for(1ms);
  answer->Add(MakeAnswerItem("tolva-pelmo-sarn-private-R", "EMR-RESPONSE-CID-DONE:1:10999:0 Seconds"));
  answer->Finish(reports.Handler());
  server.DropConnections();
  ASSERT_TRUE(activity->WaitForBusActivity(5s));

  for (const auto& r : reports.Reports()) ADD_FAILURE() << "reported: " << r.reason;
  EXPECT_EQ(server.connections(), 2);
  int dones = 0;
  for (const auto& r : server.WaitForFrames(0)) {
    dones += r.frame.command == "SEND" && r.frame.body.starts_with("EMR-RESPONSE-CID-DONE:");
  }
  EXPECT_EQ(dones, 1);
}

}  // namespace
}  // namespace tolva::bus
