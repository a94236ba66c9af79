// What any peer publishes on the channel reaches the listener through the real RabbitMQ,
// however many or large its headers: a text the listener will not take costs that text
// alone, never its connection or the texts behind it. The peer here writes its frames by
// hand, since a STOMP client of ours never makes such texts.
#include <netdb.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/unique_fd.h"
#include "bus/bus_thread.h"
#include "bus/io/tcp_fault_proxy.h"
#include "bus/monitor_thread.h"
#include "bus/rabbitmq_testing.h"
#include "bus/stomp_frame.h"
#include "bus/stomp_test_util.h"
#include "base/test_log_capture.h"

namespace tolva::bus {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::BrokerLogin;
using testing::Env;
using testing::FreshTopic;
using testing::Inbox;

// A peer on its own raw STOMP connection to the broker. Its texts ask for a receipt when
// told to, so that a refusal by the broker shows in the test rather than as texts missing.
class RawPeer {
 public:
  RawPeer() {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(testing::BrokerPort());
    if (getaddrinfo(Env("TOLVA_STOMP_HOST", "127.0.0.1").c_str(), port.c_str(), &hints, &found) !=
        0) {
      return;
    }
    fd_.reset(socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, 0));
    if (connect(fd_.get(), found->ai_addr, found->ai_addrlen) != 0) fd_.reset();
    freeaddrinfo(found);
    const std::string login = BrokerLogin();
    const stomp::HeaderField headers[] = {{"accept-version", "1.2"}, {"host", "/"},
                                          {"login", login},          {"passcode", login},
                                          {"heart-beat", "0,0"}};
    connected_ = Write("CONNECT", headers, "") && NextFrame().command == "CONNECTED";
  }

  bool connected() const { return connected_; }

  // Publishes `body` on `topic` with `extra` headers after the usual ones. With `confirm`,
  // waits for the broker's receipt and returns its ERROR message instead when it sends one.
  std::string Publish(const std::string& topic, const std::vector<stomp::HeaderField>& extra,
                      const std::string& body, bool confirm = false) {
    const std::string destination = "/topic/" + topic;
    const std::string receipt = std::to_string(++receipts_);
    std::vector<stomp::HeaderField> headers = {{"destination", destination},
                                               {"content-type", "text/plain"}};
    headers.insert(headers.end(), extra.begin(), extra.end());
    if (confirm) headers.push_back({"receipt", receipt});
    if (!Write("SEND", headers, body)) return "cannot write";
    if (!confirm) return "";
    const stomp::Frame answer = NextFrame();
    if (answer.command == "RECEIPT") return "";
    const std::string* message = answer.Find("message");
    return answer.command + ": " + (message != nullptr ? *message : answer.body);
  }

 private:
  bool Write(std::string_view command, std::span<const stomp::HeaderField> headers,
             std::string_view body) {
    std::string out;
    if (!fd_ || stomp::AppendFrame(command, headers, body, out) != stomp::FrameError::kOk) {
      return false;
    }
    for (std::string_view rest = out; !rest.empty();) {
      const ssize_t n = ::send(fd_.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // The broker's next frame (an empty one when the connection ends first).
  stomp::Frame NextFrame() {
    stomp::testing::CollectingSink sink;
    stomp::FrameParser parser(sink);
    char buffer[4096];
    while (fd_ && sink.frames.empty() && sink.errors.empty()) {
      const ssize_t n = recv(fd_.get(), buffer, sizeof buffer, 0);
      if (n <= 0) break;
      pending_.append(buffer, static_cast<std::size_t>(n));
      pending_.erase(0, parser.feed(stomp::testing::Bytes(pending_)));
    }
    return sink.frames.empty() ? stomp::Frame{} : sink.frames.front();
  }

  UniqueFd fd_;
  bool connected_ = false;
  std::string pending_;
  int receipts_ = 0;
};

// Headers of texts that RabbitMQ forwards as they are, each past a bound of what the
// client holds of one frame.
struct Oversized {
  const char* what;
  std::vector<std::pair<std::string, std::string>> headers;
};

std::vector<Oversized> OversizedTexts() {
  Oversized many{"300 headers", {}};
  for (int i = 0; i < 300; ++i) many.headers.emplace_back("x-h" + std::to_string(i), "v");
  return {many, {"one header of 70,000 bytes", {{"x-large", std::string(70000, 'v')}}}};
}

std::vector<stomp::HeaderField> Fields(const Oversized& text) {
  std::vector<stomp::HeaderField> fields;
  for (const auto& [name, value] : text.headers) fields.push_back({name, value});
  return fields;
}

// How many of `texts` the inbox holds.
int Arrived(Inbox& inbox, const std::vector<std::string>& texts) {
  int n = 0;
  for (const std::string& text : inbox.Texts()) n += std::count(texts.begin(), texts.end(), text);
  return n;
}

TEST(ListenerFrames, ATextPastTheClientsBoundsCostsThatTextAlone) {
  tolva::testing::LogCapture log;
  stomp::testing::TcpFaultProxy proxy(testing::BrokerPort());  // counts the connections
  const std::string channel = FreshTopic("tolva-pelmo-sarn-");
  BusSettings settings;
  settings.user_name = settings.password = BrokerLogin();
  settings.reconnect_wait = 300ms;
  Inbox inbox;
  BusThread<TTolvaPelmoRabbitMQMonitorThread> listener(proxy.url(), channel, inbox.Handler(),
                                                       settings);
  listener->SetLogin(settings.user_name, settings.password);
  listener.Start();
  listener->AddMessage("probe");
  ASSERT_TRUE(inbox.WaitFor(1, 10s));
  RawPeer peer;
  ASSERT_TRUE(peer.connected());

  // Each text, and right behind it five pings on the same connection, so that the broker
  // queues them for the listener in that order.
  std::vector<std::string> expected = {"probe"};
  for (const Oversized& text : OversizedTexts()) {
    SCOPED_TRACE(text.what);
    const std::size_t log_from = log.Lines().size();
    ASSERT_EQ(peer.Publish(channel, Fields(text), std::string("PING:") + text.what, true), "");
    std::vector<std::string> pings;
    for (int i = 0; i < 5; ++i) {
      pings.push_back("PING:after " + std::string(text.what) + ":" + std::to_string(i));
      peer.Publish(channel, {}, pings.back());
    }
    inbox.WaitFor(expected.size() + pings.size(), 5s);
    std::cout << "[ figure ] after a text with " << text.what << ": " << Arrived(inbox, pings)
              << " of 5 pings handed on; the listener's log:\n";
    const std::vector<std::string> lines = log.Lines();
    for (std::size_t i = log_from; i < lines.size(); ++i) {
      std::cout << "    " << lines[i].substr(0, 160) << (lines[i].size() > 160 ? "..." : "")
                << "\n";
    }
    expected.insert(expected.end(), pings.begin(), pings.end());
  }

  // One such text every 100 ms, each followed by a ping.
  constexpr int kRounds = 40;
  const std::vector<Oversized> texts = OversizedTexts();
  std::vector<std::string> pings;
  for (int i = 0; i < kRounds; ++i) {
    peer.Publish(channel, Fields(texts[i % texts.size()]), "PING:oversized");
    pings.push_back("PING:" + std::to_string(i));
    peer.Publish(channel, {}, pings.back());
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ(peer.Publish(channel, {}, "PING:last", true), "");
  pings.push_back("PING:last");
  inbox.WaitFor(expected.size() + pings.size(), 5s);
  std::cout << "[ figure ] one such text every 100 ms: " << Arrived(inbox, pings) << " of "
            << pings.size() << " pings handed on\n";
  expected.insert(expected.end(), pings.begin(), pings.end());

  EXPECT_EQ(inbox.Texts(), expected);
  EXPECT_EQ(proxy.accepted(), 1) << "the listener connected again";
  EXPECT_FALSE(log.Has("connection lost"));
  listener.Terminate();
  EXPECT_TRUE(listener.WaitFor(5s));
}

}  // namespace
}  // namespace tolva::bus
