// What any peer publishes on the channel reaches the listener through the real RabbitMQ,
// however many or large its headers, and whatever the broker lets through of malformed header
// lines: a text the listener will not take costs that text alone, never its connection or
// the texts behind it. The peer here writes its frames by hand, since a STOMP client of ours
// never makes such texts.
#include <gtest/gtest.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <iostream>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/test_log_capture.h"
#include "base/unique_fd.h"
#include "bus/bus_thread.h"
#include "bus/monitor_thread.h"
#include "bus/rabbitmq_testing.h"
#include "bus/stomp_frame.h"
#include "bus/stomp_test_util.h"

namespace tolva::bus {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using testing::BrokerLogin;
using testing::Env;
using testing::FreshTopic;
using testing::Inbox;

// A TCP connection to the broker's host on `port` (none when it cannot be made).
UniqueFd ConnectToBroker(const std::string& port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(Env("TOLVA_STOMP_HOST", "127.0.0.1").c_str(), port.c_str(), &hints, &found) !=
      0) {
    return UniqueFd();
  }
  UniqueFd fd(socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, 0));
  if (connect(fd.get(), found->ai_addr, found->ai_addrlen) != 0) fd.reset();
  freeaddrinfo(found);
  return fd;
}

// A peer on its own raw STOMP connection to the broker. Its texts ask for a receipt when
// told to, so that a refusal by the broker shows in the test rather than as texts missing.
class RawPeer {
 public:
  RawPeer() {
    fd_ = ConnectToBroker(std::to_string(testing::BrokerPort()));
    const std::string login = BrokerLogin();
    const stomp::HeaderField headers[] = {{"accept-version", "1.2"}, {"host", "/"},
                                          {"login", login},          {"passcode", login},
                                          {"heart-beat", "0,0"}};
    connected_ = Write("CONNECT", headers, "", "") && NextFrame().command == "CONNECTED";
  }

  bool connected() const { return connected_; }

  // Subscribes to `topic`; NextFrame then returns what arrives there, or an empty frame once
  // nothing has come for 200 ms.
  bool Subscribe(const std::string& topic) {
    const timeval wait{0, 200 * 1000};
    setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    const std::string destination = "/topic/" + topic;
    const stomp::HeaderField headers[] = {{"destination", destination}, {"id", "0"}};
    return Write("SUBSCRIBE", headers, "", "");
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

  // Publishes `body` on `topic` with `extra` headers after the usual ones, and `raw` header
  // lines, written as they are, right after the command line. With `confirm`, waits for the
  // broker's receipt and returns instead its ERROR message when it sends one, or "closed"
  // when it ends the connection without a word.
  std::string Publish(const std::string& topic, const std::vector<stomp::HeaderField>& extra,
                      const std::string& body, bool confirm = false, std::string_view raw = "") {
    const std::string destination = "/topic/" + topic;
    const std::string receipt = std::to_string(++receipts_);
    std::vector<stomp::HeaderField> headers = {{"destination", destination},
                                               {"content-type", "text/plain"}};
    headers.insert(headers.end(), extra.begin(), extra.end());
    if (confirm) headers.push_back({"receipt", receipt});
    if (!Write("SEND", headers, body, raw)) return "cannot write";
    if (!confirm) return "";
    const stomp::Frame answer = NextFrame();
    if (answer.command.empty()) return "closed";
    if (answer.command == "RECEIPT") return "";
    const std::string* message = answer.Find("message");
    return answer.command + ": " + (message != nullptr ? *message : answer.body);
  }

 private:
  bool Write(std::string_view command, std::span<const stomp::HeaderField> headers,
             std::string_view body, std::string_view raw) {
    std::string out;
    if (!fd_ || stomp::AppendFrame(command, headers, body, out) != stomp::FrameError::kOk) {
      return false;
    }
    out.insert(command.size() + 1, raw);
    for (std::string_view rest = out; !rest.empty();) {
      const ssize_t n = ::send(fd_.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  UniqueFd fd_;
  bool connected_ = false;
  std::string pending_;
  int receipts_ = 0;
};

// A peer that publishes over AMQP 0-9-1, which RabbitMQ serves beside STOMP to the same
// logins (at TOLVA_AMQP_PORT, default 5672). Its texts carry a header table of the peer's
// choice, which the broker hands to STOMP subscribers as MESSAGE headers; each text is
// confirmed by the broker before Publish returns.
class AmqpPeer {
 public:
  AmqpPeer() : fd_(ConnectToBroker(Env("TOLVA_AMQP_PORT", "5672"))) {
    const std::string login = BrokerLogin();
    std::string start_ok, open, channel;
    Long(start_ok, 0);  // no client properties
    ShortString(start_ok, "PLAIN");
    LongString(start_ok, '\0' + login + '\0' + login);
    ShortString(start_ok, "en_US");
    ShortString(open, "/");
    ShortString(open, "");
    open.push_back('\0');
    ShortString(channel, "");
    connected_ = WriteAll("AMQP\0\0\x09\x01"s) && Expect(10, 10) &&
                 WriteMethod(0, 10, 11, start_ok) && Expect(10, 30) &&
                 WriteMethod(0, 10, 31, tune_) && WriteMethod(0, 10, 40, open) &&
                 Expect(10, 41) && WriteMethod(1, 20, 10, channel) && Expect(20, 11) &&
                 WriteMethod(1, 85, 10, "\0"s) && Expect(85, 11);  // publisher confirms
  }

  bool connected() const { return connected_; }

  // Publishes `body` as `content_type` (none when empty) on `topic` with `headers`, long
  // strings in this order.
  bool Publish(const std::string& topic,
               const std::vector<std::pair<std::string, std::string>>& headers,
               const std::string& body, const std::string& content_type = "text/plain") {
    std::string publish = "\0\0"s, properties, table;
    ShortString(publish, "amq.topic");
    ShortString(publish, topic);
    publish.push_back('\0');
    for (const auto& [name, value] : headers) {
      ShortString(table, name);
      table.push_back('S');
      LongString(table, value);
    }
    Short(properties, 60);
    Short(properties, 0);
    Long(properties, 0);
    Long(properties, static_cast<std::uint32_t>(body.size()));
    Short(properties, (content_type.empty() ? 0 : 0x8000) | 0x2000);  // content-type, headers
    if (!content_type.empty()) ShortString(properties, content_type);
    LongString(properties, table);
    return WriteMethod(1, 60, 40, publish) && WriteFrame(2, 1, properties) &&
           (body.empty() || WriteFrame(3, 1, body)) && Expect(60, 80);  // basic.ack
  }

  // Declares the queue `name` with the long-integer `arguments` and `overflow` as its
  // x-overflow, and binds it to `topic`, the way a subscription of the peer's own is bound.
  bool BindQueue(const std::string& name, const std::string& topic,
                 const std::vector<std::pair<std::string, std::uint32_t>>& arguments,
                 const std::string& overflow) {
    std::string declare = "\0\0"s, table, bind = "\0\0"s;
    for (const auto& [key, value] : arguments) {
      ShortString(table, key);
      table.push_back('I');
      Long(table, value);
    }
    ShortString(table, "x-overflow");
    table.push_back('S');
    LongString(table, overflow);
    ShortString(declare, name);
    declare.push_back('\0');  // neither durable, nor exclusive, nor auto-deleted
    LongString(declare, table);
    ShortString(bind, name);
    ShortString(bind, "amq.topic");
    ShortString(bind, topic);
    bind.push_back('\0');
    LongString(bind, "");
    return WriteMethod(1, 50, 10, declare) && Expect(50, 11) && WriteMethod(1, 50, 20, bind) &&
           Expect(50, 21);
  }
  bool DeleteQueue(const std::string& name) {
    std::string arguments = "\0\0"s;
    ShortString(arguments, name);
    arguments.push_back('\0');
    return WriteMethod(1, 50, 40, arguments) && Expect(50, 41);
  }

 private:
  static void Short(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v));
  }
  static void Long(std::string& out, std::uint32_t v) {
    Short(out, static_cast<std::uint16_t>(v >> 16));
    Short(out, static_cast<std::uint16_t>(v));
  }
  static void ShortString(std::string& out, std::string_view s) {
    out.push_back(static_cast<char>(s.size()));
    out.append(s);
  }
  static void LongString(std::string& out, std::string_view s) {
    Long(out, static_cast<std::uint32_t>(s.size()));
    out.append(s);
  }

  bool WriteAll(std::string_view bytes) {
    while (fd_ && !bytes.empty()) {
      const ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return static_cast<bool>(fd_);
  }
  bool WriteFrame(char type, std::uint16_t channel, std::string_view payload) {
    std::string frame(1, type);
    Short(frame, channel);
    Long(frame, static_cast<std::uint32_t>(payload.size()));
    frame.append(payload).push_back('\xCE');
    return WriteAll(frame);
  }
  bool WriteMethod(std::uint16_t channel, std::uint16_t class_id, std::uint16_t method_id,
                   std::string_view arguments) {
    std::string payload;
    Short(payload, class_id);
    Short(payload, method_id);
    return WriteFrame(1, channel, payload.append(arguments));
  }
  // Reads frames up to the method `class_id`.`method_id`; false on any other method. The
  // broker's tuning (connection.tune) is kept to be sent back.
  bool Expect(std::uint16_t class_id, std::uint16_t method_id) {
    for (;;) {
      while (pending_.size() < 7 || pending_.size() < 8 + PayloadSize()) {
        char buffer[4096];
        const ssize_t n = fd_ ? recv(fd_.get(), buffer, sizeof buffer, 0) : 0;
        if (n <= 0) return false;
        pending_.append(buffer, static_cast<std::size_t>(n));
      }
      const std::string payload = pending_.substr(7, PayloadSize());
      const bool method = pending_[0] == 1;
      pending_.erase(0, 8 + payload.size());
      if (!method) continue;
      const auto at = [&](std::size_t i) { return static_cast<unsigned char>(payload[i]); };
      if ((at(0) << 8 | at(1)) != class_id || (at(2) << 8 | at(3)) != method_id) return false;
      if (class_id == 10 && method_id == 30) tune_ = payload.substr(4, 6) + "\0\0"s;
      return true;
    }
  }
  std::size_t PayloadSize() const {
    std::size_t size = 0;
    for (int i = 3; i < 7; ++i) size = size << 8 | static_cast<unsigned char>(pending_[i]);
    return size;
  }

  UniqueFd fd_;
  bool connected_ = false;
  std::string pending_;
  std::string tune_;  // channel-max and frame-max as the broker offers them, no heart-beats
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

// A listener on its own channel. Its handler answers every PING with a PONG on the channel,
// which the listener receives back.
class ListenerFrames : public ::testing::Test {
 protected:
  void SetUp() override {
    BusSettings settings;
    settings.user_name = settings.password = BrokerLogin();
    settings.reconnect_wait = 300ms;
    listener_ = BusThread<TTolvaPelmoRabbitMQMonitorThread>(
        testing::BrokerUrl(), channel_,
        [this](const std::string& text) {
          {
            MutexLock lock(inbox_.mutex);
            inbox_.texts.push_back(text);
          }
          if (text.starts_with("PING:")) listener_->AddMessage("PONG:" + text.substr(5));
        },
        settings);
    listener_->SetLogin(settings.user_name, settings.password);
    listener_.Start();
    listener_->AddMessage("probe");
    ASSERT_TRUE(inbox_.WaitFor(1, 10s));
    ASSERT_TRUE(peer_.connected());
  }

  void TearDown() override {
    listener_.Terminate();
    EXPECT_TRUE(listener_.WaitFor(5s));
  }

  // The texts handed on, the listener's own PONGs apart.
  std::vector<std::string> Received(bool pongs) {
    std::vector<std::string> texts;
    for (const std::string& text : inbox_.Texts()) {
      if (text.starts_with("PONG:") == pongs) texts.push_back(text);
    }
    return texts;
  }

  // Waits until every text expected so far is in and answered, or `wait` has passed.
  void WaitForExpected(std::chrono::milliseconds wait) {
    const auto deadline = Clock::now() + wait;
    while (Clock::now() < deadline &&
           (Received(false).size() < expected_.size() || Received(true).size() < Pongs().size())) {
      std::this_thread::sleep_for(10ms);
    }
  }

  // Five pings, then waits for them. Returns how many were handed on.
  int PingsAfter(const std::string& what) {
    std::vector<std::string> pings;
    for (int i = 0; i < 5; ++i) {
      pings.push_back("PING:after " + what + ":" + std::to_string(i));
      peer_.Publish(channel_, {}, pings.back());
    }
    expected_.insert(expected_.end(), pings.begin(), pings.end());
    WaitForExpected(5s);
    return Arrived(inbox_, pings);
  }

  // The listener's log at error level from entry `from` on.
  std::vector<std::string> ErrorsSince(std::size_t from) {
    const std::vector<std::string> lines = log_.Lines();
    std::vector<std::string> errors;
    for (std::size_t i = from; i < lines.size(); ++i) {
      if (lines[i].starts_with("error ")) errors.push_back(lines[i].substr(0, 200));
    }
    return errors;
  }

  // `text` and a ping `rounds` times, one round every 100 ms. Returns how many of the pings
  // were handed on.
  int PingsBetween(const std::function<void(int round)>& text, int rounds) {
    std::vector<std::string> pings;
    for (int i = 0; i < rounds; ++i) {
      text(i);
      pings.push_back("PING:" + std::to_string(i));
      peer_.Publish(channel_, {}, pings.back());
      std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(peer_.Publish(channel_, {}, "PING:last", true), "");
    pings.push_back("PING:last");
    expected_.insert(expected_.end(), pings.begin(), pings.end());
    WaitForExpected(5s);
    return Arrived(inbox_, pings);
  }

  // Every text expected handed on in order and answered, on the listener's one connection.
  void ExpectEveryTextAnswered() {
    EXPECT_EQ(Received(false), expected_);
    EXPECT_EQ(Received(true), Pongs());
    EXPECT_EQ(Connections(), 1) << "the listener connected again";
    EXPECT_FALSE(log_.Has("connection lost"));
  }

  // The connections the listener made.
  int Connections() {
    const std::vector<std::string> lines = log_.Lines();
    return static_cast<int>(std::count(lines.begin(), lines.end(), "info RabbitMQ Connected"));
  }

  std::vector<std::string> Pongs() {
    std::vector<std::string> pongs;
    for (const std::string& text : expected_) {
      if (text.starts_with("PING:")) pongs.push_back("PONG:" + text.substr(5));
    }
    return pongs;
  }

  using Clock = std::chrono::steady_clock;
  tolva::testing::LogCapture log_;
  const std::string channel_ = FreshTopic("tolva-pelmo-sarn-");
  Inbox inbox_;
  BusThread<TTolvaPelmoRabbitMQMonitorThread> listener_;
  RawPeer peer_;
  std::vector<std::string> expected_ = {"probe"};
};

TEST_F(ListenerFrames, ATextPastTheClientsBoundsCostsThatTextAlone) {
  // Each text, and right behind it five pings on the same connection, so that the broker
  // queues them for the listener in that order.
  for (const Oversized& text : OversizedTexts()) {
    SCOPED_TRACE(text.what);
    const std::size_t log_from = log_.Lines().size();
    ASSERT_EQ(peer_.Publish(channel_, Fields(text), "PING:"s + text.what, true), "");
    const int pings = PingsAfter(text.what);
    std::cout << "[ figure ] after a text with " << text.what << ": " << pings
              << " of 5 pings handed on; the listener's errors:\n";
    for (const std::string& line : ErrorsSince(log_from)) std::cout << "    " << line << "\n";
  }

  // One such text every 100 ms, each followed by a ping.
  const std::vector<Oversized> texts = OversizedTexts();
  const int pings = PingsBetween(
      [&](int i) { peer_.Publish(channel_, Fields(texts[i % texts.size()]), "PING:oversized"); },
      40);
  std::cout << "[ figure ] one such text every 100 ms: " << pings << " of 41 pings handed on\n";
  ExpectEveryTextAnswered();
}

// Malformed header lines a peer may write into its SEND, and what RabbitMQ makes of them.
// It writes every MESSAGE anew from the headers it keeps, escaping ':', '\', CR and LF in
// names and values, so of the shapes it forwards only a header with no name is one that
// STOMP does not allow; the rest it refuses (closing the peer's connection without a word,
// or with an ERROR), forwards changed into a proper header, or forwards as it is.
TEST_F(ListenerFrames, AMalformedHeaderLineCostsThatTextAlone) {
  enum class Fate { kRead, kSkipped, kRefused };
  struct Case {
    const char* what;
    std::string raw;  // header lines as the peer writes them
    Fate fate;
    std::string body = {};  // "PING:" + what unless given
  };
  const Case cases[] = {
      {"a header with no name", ":v\n", Fate::kSkipped},
      {"a header with no name and no value", ":\n", Fate::kSkipped},
      {"two headers with no name", ":a\n:b\n", Fate::kSkipped},
      {"a header with no name, escapes in its value", ":\\c\\n\n", Fate::kSkipped},
      {"a header with no name, ended by CR LF", ":v\r\n", Fate::kSkipped},
      {"an empty value", "k:\n", Fate::kRead},
      {"a repeated header (the first kept)", "k:1\nk:2\n", Fate::kRead},
      {"escapes in a name", "a\\cb\\n\\r\\\\:v\n", Fate::kRead},
      {"a second colon (forwarded as \\c)", "k:a:b\n", Fate::kRead},
      {"NUL in a name and a value", "a\0b:c\0d\n"s, Fate::kRead},
      {"blanks and a tab around names", " k :v\n\t:v\n", Fate::kRead},
      {"content-length with a plus and zeros (forwarded as 6)", "content-length:+006\n",
       Fate::kRead, "PING:a"},
      {"an undefined escape in a value", "k:a\\tb\n", Fate::kRefused},
      {"an undefined escape in a name", "a\\tb:v\n", Fate::kRefused},
      {"a lone backslash at the end", "k:ab\\\n", Fate::kRefused},
      {"a header line without a colon", "nocolon\n", Fate::kRefused},
      {"CR inside a value", "k:a\rb\n", Fate::kRefused},
      {"CR before the colon", "k\r:v\n", Fate::kRefused},
      {"two CRs at the end of a line", "k:v\r\r\n", Fate::kRefused},
      {"a content-length with letters", "content-length:6a\n", Fate::kRefused, "PING:b"},
      {"an empty content-length", "content-length:\n", Fate::kRefused},
      {"a message-id of the peer's own", "message-id:peer\n", Fate::kRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t log_from = log_.Lines().size();
    const std::string body = c.body.empty() ? "PING:"s + c.what : c.body;
    RawPeer peer;
    ASSERT_TRUE(peer.connected());
    const std::string broker = peer.Publish(channel_, {}, body, true, c.raw);
    const bool refused = !broker.empty();
    EXPECT_EQ(refused, c.fate == Fate::kRefused) << broker;
    if (c.fate == Fate::kRead) expected_.push_back(body);
    const int pings = PingsAfter(c.what);
    const bool handed_on = Arrived(inbox_, {body}) > 0;
    EXPECT_EQ(handed_on, c.fate == Fate::kRead);
    const std::vector<std::string> errors = ErrorsSince(log_from);
    std::cout << "[ figure ] " << c.what << ": broker "
              << (refused ? "refused (" + broker + ")" : "forwarded")
              << "; text handed on: " << (handed_on ? "yes" : "no") << "; " << pings
              << " of 5 pings handed on\n";
    for (const std::string& line : errors) std::cout << "    " << line << "\n";
    if (c.fate == Fate::kSkipped) {
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_TRUE(
          errors[0].starts_with("error STOMP MESSAGE from broker skipped, its text lost "
                                "(frame header with no name): header lines "));
    } else {
      EXPECT_TRUE(errors.empty());
    }
  }

  // One text with a header of no name every 100 ms, each followed by a ping.
  const int pings =
      PingsBetween([&](int) { peer_.Publish(channel_, {}, "PING:no name", false, ":v\n"); }, 40);
  std::cout << "[ figure ] a text with a header of no name every 100 ms: " << pings
            << " of 41 pings handed on\n";
  ExpectEveryTextAnswered();
}

// A peer that publishes over AMQP sets any header table. RabbitMQ's STOMP adapter writes a
// MESSAGE from it with its own content-length last, dropping only the first one of the
// table: a repeated one is forwarded ahead of the broker's, and tells another size than the
// body's (or none). That text may be lost, but the listener keeps its connection and the
// texts behind it.
TEST_F(ListenerFrames, ATextWithARepeatedContentLengthOverAmqpCostsThatTextAlone) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  const Case cases[] = {
      {"content-length twice, the second no number",
       {{"content-length", "7"}, {"content-length", "x"}}},
      {"content-length twice, the second too short",
       {{"content-length", "7"}, {"content-length", "3"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t log_from = log_.Lines().size();
    AmqpPeer amqp;
    ASSERT_TRUE(amqp.connected());
    ASSERT_TRUE(amqp.Publish(channel_, c.headers, "PING:"s + c.what));
    const int pings = PingsAfter(c.what);
    std::cout << "[ figure ] a text over AMQP with " << c.what << ": " << pings
              << " of 5 pings handed on; the listener's errors:\n";
    for (const std::string& line : ErrorsSince(log_from)) std::cout << "    " << line << "\n";
    EXPECT_EQ(pings, 5);
  }
  EXPECT_EQ(Connections(), 1) << "the listener connected again";
  EXPECT_FALSE(log_.Has("connection lost"));
}

// RabbitMQ writes a content-length of its own only for a body that is not empty. A text
// over AMQP with an empty body, no content-type and content-length twice in its header table
// reaches the listener with the peer's second content-length on the last header line,
// whatever it says, and nothing after it. That text may be lost, but nothing else: the
// requests behind it are answered at once, however far the peer's content-length reaches
// (past every byte that comes, or to the NUL of the next request), also when the text has
// headers past the listener's bound or one of no name and so is skipped, and the listener
// keeps its connection.
// The listener's channel texts ask for the broker's receipt, and every subscriber gets the
// receipt header with its copy; RabbitMQ may confirm a text after a subscriber has had its
// copy and published again. A peer that publishes, the moment it gets such a copy, a text
// whose body starts with NUL and LF and then the RECEIPT for it and a frame of its own, has
// that text read whole, as the body it is: its frame is never handed on.
TEST_F(ListenerFrames, APeerThatNamesTheReceiptOfAChannelTextItJustGotCannotForgeFrames) {
  RawPeer attacker;
  ASSERT_TRUE(attacker.connected());
  ASSERT_TRUE(attacker.Subscribe(channel_));
  std::this_thread::sleep_for(200ms);  // the subscription is live
  std::atomic<bool> stop{false};
  std::atomic<int> pinged{0};
  std::thread pings([&] {
    while (!stop) {
      peer_.Publish(channel_, {}, "PING:" + std::to_string(pinged++));
      std::this_thread::sleep_for(2ms);
    }
  });
  int forgeries = 0;
  for (const auto until = Clock::now() + 5s; Clock::now() < until;) {
    const stomp::Frame copy = attacker.NextFrame();
    const std::string* receipt = copy.Find("receipt");
    if (receipt == nullptr) continue;
    attacker.Publish(channel_, {},
                     "\0\nRECEIPT\nreceipt-id:"s + *receipt + "\n\n\0\nMESSAGE\nsubscription:1\n" +
                         "destination:/topic/" + channel_ + "\nmessage-id:x\n" +
                         "content-type:text/plain\n\nPING:forged");
    ++forgeries;
  }
  stop = true;
  pings.join();
  std::this_thread::sleep_for(500ms);
  const std::vector<std::string> handed = Received(false);
  const auto forged = std::count(handed.begin(), handed.end(), "PING:forged");
  std::cout << "[ figure ] " << forgeries << " texts naming the receipt of a channel text just "
            << "got, " << pinged << " pings: " << forged << " forged frames handed on\n";
  EXPECT_GT(forgeries, 100);
  EXPECT_EQ(forged, 0);
  EXPECT_EQ(Connections(), 1);
  EXPECT_FALSE(log_.Has("connection lost"));
}

// A peer may bind a queue of its own to the channel that takes no text (x-max-length 0,
// x-overflow reject-publish): the broker then refuses each channel text it cannot put there,
// while every other subscriber has it. RabbitMQ's STOMP adapter, asked for a receipt, ends
// the connection without a word on such a refusal, so a text sent again would end every
// connection of the listener's. The text counts as arrived once it came back on the
// listener's own subscription; else it goes again alone once, and the second close makes it
// refused, logged by its kind and ID. The listener then listens on, and answers once the
// queue is gone.
TEST_F(ListenerFrames, AQueueOfAPeersThatRefusesEveryTextCostsTheListenerNoLoop) {
  AmqpPeer amqp;
  ASSERT_TRUE(amqp.connected());
  const std::string queue = "stomp-subscription-refusing-" + FreshTopic("");
  ASSERT_TRUE(amqp.BindQueue(queue, channel_, {{"x-max-length", 0}}, "reject-publish"));
  peer_.Publish(channel_, {}, "PING:refused");
  std::this_thread::sleep_for(3s);
  const int connections = Connections();
  const std::vector<std::string> texts = inbox_.Texts();
  const auto pongs = std::count(texts.begin(), texts.end(), "PONG:refused");
  const bool refused = log_.Has("channel text refused by the broker: PONG:refused");
  EXPECT_TRUE(amqp.DeleteQueue(queue));
  const int pings = PingsAfter("a refusing queue");
  std::cout << "[ figure ] a peer's queue refusing every text on the channel: "
            << (refused ? "PONG:refused refused" : "PONG:refused counted as arrived")
            << ", back on the listener's subscription " << pongs << " time(s), " << connections
            << " connections; " << pings << " of 5 pings handed on once the queue was gone\n";
  // The first, one to send the text again alone, one after the second close.
  EXPECT_LE(connections, 3);
  EXPECT_LE(pongs, 2);
  EXPECT_TRUE(refused || pongs > 0);
  EXPECT_EQ(pings, 5);
  const std::vector<std::string> after = inbox_.Texts();
  for (const std::string& pong : Pongs()) {
    EXPECT_EQ(std::count(after.begin(), after.end(), pong), 1) << pong;
  }
}

struct EmptyText {
  const char* name;  // of the test
  const char* what;
  std::vector<std::pair<std::string, std::string>> headers;  // ahead of the content-lengths
  std::string peers;  // the second content-length ("": to the NUL of the request behind)
  int requests;       // published right behind it
};

std::vector<EmptyText> EmptyTextShapes() {
  std::vector<std::pair<std::string, std::string>> many;
  for (int i = 0; i < 300; ++i) many.emplace_back("h" + std::to_string(i), "v");
  const std::vector<std::pair<std::string, std::string>> large = {
      {"x-large", std::string(70000, 'v')}};
  return {
      {"Short", "content-length 1 and 7", {}, "7", 5},
      {"PastEveryByte", "content-length 1 and 100000000", {}, "100000000", 5},
      {"ToTheNulBehind", "content-length 1 and one to the NUL of the request behind", {}, "", 6},
      {"ManyHeadersNoNumber", "300 headers, content-length 1 and x", many, "x", 5},
      {"NamelessHeader", "a header of no name, content-length 1 and 2000", {{"", "v"}}, "2000", 3},
      {"ManyHeaders", "300 headers, content-length 1 and 2000", many, "2000", 3},
      {"LargeHeader", "a header of 70,000 bytes, content-length 1 and 2000", large, "2000", 3},
      {"NamelessHeaderMoreBehind",
       "a header of no name, content-length 1 and 2000",
       {{"", "v"}},
       "2000",
       23},
  };
}

void PrintTo(const EmptyText& shape, std::ostream* out) { *out << shape.what; }

class EmptyTexts : public ListenerFrames, public ::testing::WithParamInterface<EmptyText> {};

// RabbitMQ writes a content-length of its own only for a body that is not empty. A text
// over AMQP with an empty body, no content-type and content-length twice in its header table
// reaches the listener with the peer's second content-length on the last header line,
// whatever it says, and nothing after it. That text may be lost, but nothing else: the
// requests behind it are answered at once, however far the peer's content-length reaches
// (past every byte that comes, or to the NUL of the next request), also when the text has
// headers past the listener's bound or one of no name and so is skipped, and the listener
// keeps its connection.
TEST_P(EmptyTexts, AnEmptyTextWithAPeersContentLengthLastOverAmqpCostsThatTextAlone) {
  const EmptyText& shape = GetParam();
  const auto with = [&](const std::string& peers) {
    std::vector<std::pair<std::string, std::string>> headers = shape.headers;
    headers.emplace_back("content-length", "1");
    headers.emplace_back("content-length", peers);
    return headers;
  };
  AmqpPeer amqp;
  ASSERT_TRUE(amqp.connected());
  std::vector<std::string> requests;
  const auto start = Clock::now();
  if (!shape.peers.empty()) {
    ASSERT_TRUE(amqp.Publish(channel_, with(shape.peers), "", ""));
    for (int i = 0; i < shape.requests; ++i) {
      requests.push_back("PING:after " + std::string(shape.what) + ":" + std::to_string(i));
      peer_.Publish(channel_, {}, requests.back());
    }
    expected_.insert(expected_.end(), requests.begin(), requests.end());
  } else {
    // The broker's MESSAGE of the request behind (its session of 30 characters, a delivery
    // number of one to three digits, a heart-beat between them or not) is `size` bytes long
    // without its NUL.
    const auto size = [&](const std::string& body, std::size_t digits) {
      return ("MESSAGE\nsubscription:1\ndestination:/topic/" + channel_ +
              "\nmessage-id:T_1@@session-" + std::string(22, 's') + "@@" +
              std::string(digits, '1') + "\nredelivered:false\ncontent-type:text/plain\n" +
              "content-length:" + std::to_string(body.size()) + "\n\n" + body)
          .size();
    };
    for (std::size_t digits = 1; digits <= 3; ++digits) {
      for (std::size_t heartbeat = 0; heartbeat <= 1; ++heartbeat) {
        const std::string ping = "PING:right behind:" + std::to_string(digits * 2 + heartbeat);
        const std::string reach = std::to_string(2 + heartbeat + size(ping, digits));
        ASSERT_TRUE(amqp.Publish(channel_, with(reach), "", ""));
        peer_.Publish(channel_, {}, ping);
        requests.push_back(ping);
        expected_.push_back(ping);
        WaitForExpected(5s);
      }
    }
  }
  WaitForExpected(10s);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  const int handed = Arrived(inbox_, requests);
  std::cout << "[ figure ] an empty text over AMQP with " << shape.what << ": " << handed << " of "
            << requests.size() << " requests behind it handed on and answered within " << ms.count()
            << " ms\n";
  EXPECT_EQ(handed, static_cast<int>(requests.size()));
  EXPECT_EQ(PingsAfter("the empty text"), 5);
  ExpectEveryTextAnswered();
}

INSTANTIATE_TEST_SUITE_P(Shapes, EmptyTexts, ::testing::ValuesIn(EmptyTextShapes()),
                         [](const ::testing::TestParamInfo<EmptyText>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tolva::bus
