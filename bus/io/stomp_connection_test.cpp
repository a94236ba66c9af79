#include "bus/io/stomp_connection.h"

#include <dirent.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/test_log_capture.h"
#include "bus/io/fake_stomp_server.h"

namespace tolva::stomp {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using testing::FakeStompServer;

ConnectOptions OptionsFor(const FakeStompServer& server, const std::string& heartbeat = "0,1000") {
  ConnectOptions options;
  options.url =
      ParseBrokerUrl(server.url() + "?connect.accept-version=1.2&connect.heart-beat=" + heartbeat +
                     "&connect.host=/");
  options.login = "pel";
  options.passcode = "pel";
  options.connected_timeout = 1000ms;
  return options;
}

std::string Connected(const std::string& heartbeat_header) {
  return "CONNECTED\nversion:1.2\n" + heartbeat_header + "\n\0"s;
}

TEST(StompConnection, NegotiatesTheBrokerHeartbeat) {
  struct Case {
    std::string connected_header;
    std::string ask;
    long expected_ms;
  };
  const Case cases[] = {
      {"heart-beat:1000,0\n", "0,1000", 1000},
      {"heart-beat:5000,0\n", "0,1000", 5000},  // the larger of offer and wish
      {"heart-beat:200,0\n", "0,1000", 1000},
      {"heart-beat:0,0\n", "0,1000", 0},  // the broker sends none
      {"heart-beat:1000,0\n", "0,0", 0},  // we asked for none
      {"", "0,1000", 0},                  // no header: none
      {"heart-beat:x,y\n", "0,1000", 0},
  };
  for (const auto& c : cases) {
    FakeStompServer server(Connected(c.connected_header), false);
    auto connection = StompConnection::Open(OptionsFor(server, c.ask), nullptr);
    EXPECT_EQ(connection->server_heartbeat().count(), c.expected_ms) << c.connected_header;
    if (c.expected_ms == 0) {
      EXPECT_THROW(connection->CheckHeartbeat(), ConnectionError);
    }
  }
}

TEST(StompConnection, SilentBrokerFailsTheHeartbeatCheck) {
  // Half a second between heart-beats leaves a busy test machine a wide margin.
  FakeStompServer server(Connected("heart-beat:500,0\n"), false);
  auto connection = StompConnection::Open(OptionsFor(server, "0,500"), nullptr);
  EXPECT_NO_THROW(connection->CheckHeartbeat());
  EXPECT_NO_THROW(connection->CheckAlive());
  std::this_thread::sleep_for(1200ms);
  EXPECT_NO_THROW(connection->ReceiveHeartbeat(50ms));  // running out of time is no error
  EXPECT_THROW(connection->CheckHeartbeat(), ServerHeartbeatMissing);
  EXPECT_THROW(connection->CheckAlive(), ServerHeartbeatMissing);

  server.SendRaw("\n");  // one heart-beat revives it
  // The byte may arrive before a wait begins, so poll rather than wait once for it.
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  bool revived = false;
  while (!revived && std::chrono::steady_clock::now() < deadline) {
    connection->ReceiveHeartbeat(50ms);
    try {
      connection->CheckHeartbeat();
      revived = true;
    } catch (const ServerHeartbeatMissing&) {
    }
  }
  EXPECT_TRUE(revived);
  EXPECT_NO_THROW(connection->CheckAlive());

  server.DropConnections();
  EXPECT_THROW(connection->ReceiveHeartbeat(1000ms), ConnectionError);
  EXPECT_TRUE(connection->broken());
  try {
    connection->CheckAlive();
    ADD_FAILURE() << "no exception";
  } catch (const ConnectionError& e) {
    EXPECT_STREQ(e.what(), "connection closed by the broker");
  }
}

TEST(StompConnection, OpenFailsClearly) {
  {
    FakeStompServer server("ERROR\nmessage:Access refused for user 'x'\n\n\0"s, false);
    try {
      StompConnection::Open(OptionsFor(server), nullptr);
      ADD_FAILURE() << "no exception";
    } catch (const ConnectionError& e) {
      EXPECT_STREQ(e.what(), "Access refused for user 'x'");
    }
  }
  {
    FakeStompServer server("", false);  // never answers CONNECT
    ConnectOptions options = OptionsFor(server);
    options.connected_timeout = 200ms;
    EXPECT_THROW(StompConnection::Open(options, nullptr), ConnectionError);
  }
  ConnectOptions nowhere;
  nowhere.url = ParseBrokerUrl("stomp://127.0.0.1:1");
  EXPECT_THROW(StompConnection::Open(nowhere, nullptr), ConnectionError);
}

int OpenDescriptors() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int n = 0;
  while (readdir(dir) != nullptr) ++n;
  closedir(dir);
  return n;
}

// The connection's receiving thread cannot start when the address space is full; the
// socket connected before must be closed all the same. Runs in a child process, whose
// address space it limits.
TEST(StompConnection, ClosesItsSocketWhenNoThreadCanStart) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "sanitizers reserve more address space than the limit leaves";
#endif
  FakeStompServer server("", false);  // never answers CONNECT
  ConnectOptions options = OptionsFor(server);
  options.connected_timeout = 50ms;
  // Once here, so that the child finds name lookup and the thread machinery loaded.
  EXPECT_THROW(StompConnection::Open(options, nullptr), ConnectionError);

  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // The stacks of finished threads are kept for reuse; these take them all, so the
    // connection's thread needs new memory.
    for (int i = 0; i < 16; ++i) std::thread([] { std::this_thread::sleep_for(1h); }).detach();
    const int before = OpenDescriptors();
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlim_t limit = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (1 << 20);
    const rlimit as{limit, limit};
    if (before < 0 || pages == 0 || setrlimit(RLIMIT_AS, &as) != 0) _exit(3);
    try {
      StompConnection::Open(options, nullptr);
    } catch (const ConnectionError&) {
      _exit(2);  // the thread started after all: nothing shown
    } catch (const std::exception&) {
      _exit(OpenDescriptors() == before ? 0 : 1);
    }
    _exit(2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) >= 2) {
    GTEST_SKIP() << "the child could not make thread creation fail (" << WEXITSTATUS(status) << ")";
  }
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the socket stayed open";
}

// Bodies of the MESSAGE frames a connection delivers, safe to read from the test thread.
struct Bodies {
  std::mutex mutex;
  std::vector<std::string> bodies;
  StompConnection::MessageHandler Handler() {
    return [this](const Frame& f) {
      std::lock_guard lock(mutex);
      bodies.push_back(f.body);
    };
  }
  std::vector<std::string> Get() {
    std::lock_guard lock(mutex);
    return bodies;
  }
};

TEST(StompConnection, MalformedBrokerFramesBreakTheConnectionSafely) {
  const std::string good = "MESSAGE\ndestination:/topic/t\ncontent-type:text/plain\n\ngood\0"s;
  std::string receipt_past_bounds = "RECEIPT\nreceipt-id:1\n";
  for (int i = 0; i < 300; ++i) receipt_past_bounds += "h:v\n";
  const std::string cases[] = {
      "MESSAGE\ncontent-length:5\n\nabcdefg\0"s,            // no NUL after the body
      "MESSAGE\ncontent-length:1x\n\na\0"s,                 // bad content-length
      "MESSAGE\ncontent-length:99999999999999999999\n\n"s,  // content-length past 64 bits
      "MESSAGE\nno colon here\n\n\0"s,                      // bad header line
      "MESSAGE\nd:\\x\n\n\0"s,                              // undefined escape
      std::string(100 * 1024, 'v'),                         // no command line in sight
      receipt_past_bounds + "\n\0"s,       // a frame of the broker's own that it cannot hold
      "RECEIPT\n:v\nreceipt-id:1\n\n\0"s,  // a frame of the broker's own with a header of no name
  };
  for (const std::string& bad : cases) {
    FakeStompServer server;
    Bodies bodies;
    auto connection = StompConnection::Open(OptionsFor(server), bodies.Handler());
    server.SendRaw(good + bad + good);
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!connection->broken() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(connection->broken()) << bad.substr(0, 40);
    EXPECT_THROW(connection->Send("/topic/t", "x"), ConnectionError);
    EXPECT_EQ(bodies.Get(), std::vector<std::string>{"good"}) << bad.substr(0, 40);
  }
}

// RabbitMQ forwards whatever a peer publishes: a MESSAGE past the limits, or with a header of
// no name, costs that text, logged with its size and what was wrong, and the connection
// goes on.
TEST(StompConnection, AMessagePastTheLimitsOrWithAHeaderOfNoNameCostsThatTextAlone) {
  tolva::testing::LogCapture log;
  FakeStompServer server;
  ConnectOptions options = OptionsFor(server);
  options.limits = {.max_header_bytes = 256, .max_headers = 8, .max_body_bytes = 1024};
  Bodies bodies;
  auto connection = StompConnection::Open(options, bodies.Handler());
  std::string many_headers = "MESSAGE\n";
  for (int i = 0; i < 20; ++i) many_headers += "h:v\n";
  const std::string frames[] = {
      many_headers + "content-length:4\n\nPING\0"s,
      "MESSAGE\nx:" + std::string(1000, 'v') + "\n\nPING\0"s,
      "MESSAGE\ncontent-length:2000\n\n" + std::string(2000, '\0') + "\0"s,
      "MESSAGE\ndestination:/topic/t\n:v\ncontent-length:4\n\nPING\0"s,
  };
  std::string wire = "MESSAGE\n\n0\0"s;
  for (std::size_t i = 0; i < std::size(frames); ++i) {
    wire += frames[i] + "MESSAGE\n\n" + std::to_string(i + 1) + '\0';
  }
  server.SendRaw(wire);
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (bodies.Get().size() < 5 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(bodies.Get(), (std::vector<std::string>{"0", "1", "2", "3", "4"}));
  EXPECT_FALSE(connection->broken()) << connection->failure();
  EXPECT_NO_THROW(connection->Send("/topic/t", "still here"));
  const std::string skipped = "error STOMP MESSAGE from broker skipped, its text lost ";
  const std::vector<std::string> lines = log.Lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [&](const std::string& line) { return line.starts_with(skipped); }),
            4);
  EXPECT_TRUE(log.Has(skipped + "(too many frame headers, limit 8): header lines 21, header "
                                "bytes 106, body bytes 4"));
  EXPECT_TRUE(log.Has(skipped + "(frame header too large, limit 256 bytes): header lines 1, "
                                "header bytes 1012, body bytes 4"));
  EXPECT_TRUE(log.Has(skipped + "(frame body too large, limit 1024 bytes): header lines 1, "
                                "header bytes 29, body bytes 2000"));
  EXPECT_TRUE(log.Has(skipped + "(frame header with no name): header lines 3, header bytes 50, "
                                "body bytes 4"));
}

TEST(StompConnection, DeliversOneAtATimeInOrderAndSurvivesAThrowingHandler) {
  FakeStompServer server;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::vector<std::string> bodies;
  std::mutex mutex;
  auto connection = StompConnection::Open(OptionsFor(server), [&](const Frame& f) {
    if (++inside > 1) overlapped = true;
    std::this_thread::sleep_for(5ms);
    {
      std::lock_guard lock(mutex);
      bodies.push_back(f.body);
    }
    --inside;
    if (f.body == "1") throw std::runtime_error("handler failure");
  });
  std::string wire;
  for (int i = 0; i < 5; ++i) wire += "MESSAGE\n\n" + std::to_string(i) + '\0';
  server.SendRaw(wire);
  auto deadline = std::chrono::steady_clock::now() + 5s;
  for (;;) {
    {
      std::lock_guard lock(mutex);
      if (bodies.size() == 5 || std::chrono::steady_clock::now() > deadline) break;
    }
    std::this_thread::sleep_for(5ms);
  }
  std::lock_guard lock(mutex);
  EXPECT_EQ(bodies, (std::vector<std::string>{"0", "1", "2", "3", "4"}));
  EXPECT_FALSE(overlapped);
  EXPECT_FALSE(connection->broken());
}

// Receipts say how far the broker got: those that came before an ERROR confirm frames the
// broker took. Only a receipt that names one asked for counts: subscribers see the ids of
// the texts they get, but not one still owed.
TEST(StompConnection, ReceiptsConfirmWhatCameBeforeThem) {
  FakeStompServer server;
  server.set_receipts(false);  // the test answers by hand
  tolva::testing::LogCapture log;
  auto connection = StompConnection::Open(OptionsFor(server), nullptr);
  const std::uint64_t first = connection->SendWithReceipt("/topic/t", "a");
  const std::uint64_t second = connection->SendWithReceipt("/topic/t", "b");
  const auto received = server.WaitForFrames(3);  // CONNECT and the two SENDs
  ASSERT_EQ(received.size(), 3u);
  const std::string first_id = *received[1].frame.Find("receipt");
  const std::string second_id = *received[2].frame.Find("receipt");
  EXPECT_NE(first_id, second_id);
  // Ids a peer could make up from the ones it saw: the number alone, the next number.
  const std::string guessed =
      std::to_string(second) + "-" + first_id.substr(first_id.find('-') + 1);
  server.SendRaw("RECEIPT\nreceipt-id:" + std::to_string(first) + "\n\n\0"s +
                 "RECEIPT\nreceipt-id:" + guessed + "\n\n\0"s);
  EXPECT_EQ(connection->WaitForReceipt(first, 200ms), StompConnection::ReceiptWait::kStalled);
  EXPECT_FALSE(connection->Receipted(second));
  server.SendRaw("RECEIPT\nreceipt-id:" + first_id + "\n\n\0"s +
                 "ERROR\nmessage:Processing error\n\nProcessing error\0"s +
                 "ERROR\nmessage:Message too large\n\nmessage size 9 is larger\0"s +
                 "RECEIPT\nreceipt-id:" + second_id + "\n\n\0"s);
  EXPECT_EQ(connection->WaitForReceipt(second, 2s), StompConnection::ReceiptWait::kReceived);
  EXPECT_TRUE(connection->Receipted(first, true));
  EXPECT_TRUE(connection->Receipted(second));
  EXPECT_FALSE(connection->Receipted(second, true));
  ASSERT_TRUE(connection->broker_error().has_value());
  EXPECT_EQ(connection->broker_error()->message, "Message too large");
  EXPECT_EQ(connection->broker_error()->body, "message size 9 is larger");
  EXPECT_TRUE(log.Has("error STOMP ERROR from broker: Message too large: message size 9 is larger"));

  // After an ERROR nothing more is published, but DISCONNECT may still be said.
  EXPECT_THROW(connection->Send("/topic/t", "x"), ConnectionError);
  const std::uint64_t bye = connection->Disconnect();
  server.DropConnections();
  EXPECT_EQ(connection->WaitForReceipt(bye, 2s), StompConnection::ReceiptWait::kBroken);
}

// A MESSAGE body that starts with NUL and LF may be empty (a peer's content-length last)
// or one the broker sized: a RECEIPT right behind it shows it empty only while no peer can
// name that receipt. Subscribers get a text's receipt header with their copy, and the broker
// may confirm the text later: once the text has come back on this connection's own
// subscription, a RECEIPT naming it (here in a peer's body) no longer shows anything.
TEST(StompConnection, OnlyAReceiptNoPeerCanNameShowsABodyEmpty) {
  FakeStompServer server("CONNECTED\nversion:1.2\nsession:session-s\nheart-beat:0,0\n\n\0"s);
  server.set_receipts(false);  // the test answers by hand
  for (const bool came_back : {false, true}) {
    SCOPED_TRACE(came_back ? "after its text came back" : "before its text came back");
    Bodies bodies;
    auto connection = StompConnection::Open(OptionsFor(server), bodies.Handler());
    const std::uint64_t receipt = connection->SendWithReceipt("/topic/t", "PONG:1");
    const auto received = server.WaitForFrames(came_back ? 4u : 2u);  // CONNECT, SEND each
    const std::string id = *received.back().frame.Find("receipt");
    const auto message = [](int n, const std::string& headers, const std::string& body) {
      return "MESSAGE\nsubscription:1\ndestination:/topic/t\nmessage-id:T_1@@session-s@@" +
             std::to_string(n) + "\n" + headers + "content-length:" + std::to_string(body.size()) +
             "\n\n" + body + "\0\n"s;
    };
    const std::string echo = message(1, "receipt:" + id + "\n", "PONG:1");
    const std::string peers =
        "\0\nRECEIPT\nreceipt-id:"s + id + "\n\n\0\nMESSAGE\ndestination:/topic/t\n\nPING:forged"s;
    // An empty text with a peer's content-length last, the broker's RECEIPT behind it.
    const std::string empty =
        "MESSAGE\nsubscription:1\ndestination:/topic/t\nmessage-id:T_1@@session-s@@2\n"
        "content-length:2000\n\n\0\nRECEIPT\nreceipt-id:"s +
        id + "\n\n\0\n"s;
    const std::string last = message(3, "", "PING:last");
    server.SendRaw(came_back ? echo + message(2, "", peers) + last : empty + last);
    const std::vector<std::string> expected =
        came_back ? std::vector<std::string>{"PONG:1", peers, "PING:last"}
                  : std::vector<std::string>{"", "PING:last"};
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (bodies.Get().size() < expected.size() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(bodies.Get(), expected);
    EXPECT_EQ(connection->Receipted(receipt), !came_back);
    EXPECT_FALSE(connection->broken());
  }
}

// A peer that gets a channel text's copy may name its receipt in a body of its own that ends
// with it, so that the RECEIPT is read as a frame, before the broker's own: RabbitMQ confirms
// a text only once every queue bound to its topic has it, and a peer may bind a slow one (a
// quorum queue). The broker's RECEIPT, which then names no receipt still owed, must not make
// an empty text with a peer's content-length in front of it wait for the bytes it names, nor
// take the request behind as its body.
TEST(StompConnection, ABrokersReceiptAfterAPeerNamedItCostsNoRequest) {
  FakeStompServer server("CONNECTED\nversion:1.2\nsession:session-s\nheart-beat:0,0\n\n\0"s);
  server.set_receipts(false);  // the test answers by hand
  const auto message = [](int n, const std::string& headers, const std::string& body) {
    return "MESSAGE\nsubscription:1\ndestination:/topic/t\nmessage-id:T_1@@session-s@@" +
           std::to_string(n) + "\n" + headers +
           (body.empty() ? "" : "content-length:" + std::to_string(body.size()) + "\n") + "\n" +
           body + "\0\n"s;
  };
  const std::string request = message(4, "content-type:text/plain\n", "PING:last");
  for (const bool to_the_request : {false, true}) {
    SCOPED_TRACE(to_the_request ? "the peer's content-length to the NUL of the request"
                                : "the peer's content-length past every byte");
    Bodies bodies;
    auto connection = StompConnection::Open(OptionsFor(server), bodies.Handler());
    (void)connection->SendWithReceipt("/topic/t", "PONG:1");
    const std::string id = *server.WaitForFrames(to_the_request ? 4u : 2u).back().frame.Find(
        "receipt");
    const std::string receipt = "RECEIPT\nreceipt-id:" + id + "\n\n\0\n"s;
    const std::string reach =
        to_the_request ? std::to_string(receipt.size() + request.size()) : "100000000";
    server.SendRaw(message(1, "receipt:" + id + "\n", "PONG:1") +
                   message(2, "", "\0\nRECEIPT\nreceipt-id:"s + id + "\n\n") +
                   message(3, "content-length:" + reach + "\n", "") + receipt + request);
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while (bodies.Get().size() < 4 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(bodies.Get(), (std::vector<std::string>{"PONG:1", "", "", "PING:last"}));
    EXPECT_FALSE(connection->broken());
  }
}

}  // namespace
}  // namespace tolva::stomp
