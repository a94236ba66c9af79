// The listener against the real RabbitMQ when the broker ends its connection just after
// taking it: how soon it listens again, and how often it asks. A peer publishes a request
// every 20 ms throughout; a request nobody took shows the listener deaf when it went out.
// The connections ended are those of a broker login of the test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/mutex.h"
#include "base/test_log_capture.h"
#include "bus/io/tcp_fault_proxy.h"
#include "bus/rabbitmq_testing.h"

namespace tolva::bus {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using stomp::testing::TcpFaultProxy;
using testing::BrokerUser;
using testing::FreshTopic;
using testing::Observer;
using testing::RabbitmqCtl;

BusSettings SettingsFor(const BrokerUser& user) {
  BusSettings s;
  s.user_name = s.password = user.name();
  return s;
}

// Within the next `for_ms`, ends each connection of `user` `delay_ms` after the broker has
// taken it, at most `times` times: `how` is "close" (the broker's own close, with an ERROR,
// as for `rabbitmqctl close_all_connections`) or "kill" (its process dies: the socket closes
// without a word). Returns once done.
bool EndEachNewConnection(const BrokerUser& user, const std::string& how, int times, int delay_ms,
                          int for_ms) {
  const std::string act =
      how == "close"
          ? "rabbit_connection_tracking_handler:close_connections(L, \"operator maintenance\", 0)"
          : "[exit(element(6, C), kill) || C <- L]";
  return RabbitmqCtl(
      "eval 'U = <<\"" + user.name() + "\">>, End = erlang:monotonic_time(millisecond) + " +
      std::to_string(for_ms) +
      ", Loop = fun(F, N) -> case N > 0 andalso erlang:monotonic_time(millisecond) < End of "
      "false -> ok; true -> case rabbit_connection_tracking:list_of_user(U) of "
      "[] -> timer:sleep(2), F(F, N); L -> timer:sleep(" +
      std::to_string(delay_ms) + "), " + act +
      ", timer:sleep(30), F(F, N - 1) end end end, Loop(Loop, " + std::to_string(times) + ").'");
}

// A peer that publishes "REQ:<n>" on `channel` every 20 ms until Stop(), noting when each
// went out.
class Requests {
 public:
  Requests(Observer& peer, const std::string& channel)
      : thread_([this, &peer, channel] {
          for (int n = 0; !stop_; ++n) {
            {
              MutexLock lock(mutex_);
              sent_.push_back(Clock::now());
            }
            peer.Send(channel, "REQ:" + std::to_string(n));
            std::this_thread::sleep_for(20ms);
          }
        }) {}
  ~Requests() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::vector<Clock::time_point> Sent() {
    MutexLock lock(mutex_);
    return sent_;
  }

 private:
  std::atomic<bool> stop_{false};
  Mutex mutex_;
  std::vector<Clock::time_point> sent_ GUARDED_BY(mutex_);
  std::thread thread_;
};

// What the requests sent after `from` show of the listener: the longest time it was deaf
// (from the first request it missed to the next it took), how many it missed, and when it
// took every request again from then on.
struct Deafness {
  std::chrono::milliseconds longest{0};
  int missed = 0;
  std::chrono::milliseconds steady_after{-1};
};
Deafness DeafnessOf(const std::vector<Clock::time_point>& sent, std::vector<int> handled,
                    Clock::time_point from) {
  std::sort(handled.begin(), handled.end());
  const auto took = [&](int n) { return std::binary_search(handled.begin(), handled.end(), n); };
  Deafness d;
  std::optional<Clock::time_point> deaf_since;
  int last = static_cast<int>(sent.size()) - 1;
  for (int n = 0; n <= last; ++n) {
    if (sent[n] < from) continue;
    if (!took(n)) {
      ++d.missed;
      if (!deaf_since) deaf_since = sent[n];
      continue;
    }
    if (deaf_since) {
      d.longest = std::max(
          d.longest, std::chrono::duration_cast<std::chrono::milliseconds>(sent[n] - *deaf_since));
      deaf_since.reset();
      d.steady_after = std::chrono::duration_cast<std::chrono::milliseconds>(sent[n] - from);
    }
  }
  if (deaf_since) d.steady_after = std::chrono::milliseconds(-1);  // deaf at the end
  return d;
}

long Attempts(tolva::testing::LogCapture& log) {
  long n = 0;
  for (const std::string& line : log.Lines())
    n += line == "info TTolvaPelmoRabbitMQMonitorThread:ReTryConnect Start";
  return n;
}

// A listener logged in as a login of the test's own, through a proxy of the test's own, that
// has answered a request.
class ListenerRetry : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(user_.ok()) << "rabbitmqctl failed (needs rights on the broker host)";
    ASSERT_TRUE(peer_.Subscribe(channel_));
    listener_.emplace(proxy_.url(), channel_, SettingsFor(user_));
    ASSERT_GE(testing::RequestUntilAnswered(peer_, channel_, 1000000, 10s), 0);
  }

  BrokerUser user_;
  tolva::testing::LogCapture log_;
  TcpFaultProxy proxy_{testing::BrokerPort()};
  const std::string channel_ = FreshTopic("tolva-pelmo-sarn-");
  Observer peer_;
  std::optional<testing::AnsweringListener> listener_;
};

// The broker closes the listener's connection (the way it does for an operator) again just
// after the listener has connected anew, a few times over: a broker that is there all along.
// The listener connects again at once each time, as after any close, and is deaf for no
// more than the closes themselves take.
TEST_F(ListenerRetry, ABrokerThatClosesTheNewConnectionAgainIsListenedToAgainAtOnce) {
  Requests requests(peer_, channel_);
  std::this_thread::sleep_for(300ms);
  const auto start = Clock::now();
  const long before = Attempts(log_);
  ASSERT_TRUE(EndEachNewConnection(user_, "close", 3, 200, 20000));
  std::this_thread::sleep_for(3s);
  requests.Stop();
  std::this_thread::sleep_for(1s);
  const Deafness d = DeafnessOf(requests.Sent(), listener_->Handled(), start);
  std::cout << "[ figure ] three closes, each 200 ms after the listener connected: "
            << Attempts(log_) - before << " connects, " << d.missed
            << " requests missed, the longest deaf " << d.longest.count() << " ms\n";
  EXPECT_GE(d.steady_after, 0ms);
  EXPECT_LT(d.longest, 600ms);
}

// The broker is away for 20 s; once back, it closes the listener's first new connection the
// way it does for an operator, 200 ms after taking it. The broker is there from then on: the
// listener must listen again at once, not wait out a quarter of the outage first (a minute
// after an outage of four).
TEST_F(ListenerRetry, ACloseJustAfterTheBrokersReturnDoesNotKeepTheListenerAway) {
  proxy_.SetRefusing(true);
  proxy_.Cut();
  std::thread closer([&] { EndEachNewConnection(user_, "close", 1, 200, 60000); });
  Requests requests(peer_, channel_);
  std::this_thread::sleep_for(20s);
  proxy_.SetRefusing(false);
  const auto back = Clock::now();
  closer.join();
  std::this_thread::sleep_for(8s);
  requests.Stop();
  std::this_thread::sleep_for(1s);
  const std::vector<Clock::time_point> sent = requests.Sent();
  const std::vector<int> handled = listener_->Handled();
  // The first request the listener took after the return: its connection is up.
  std::optional<Clock::time_point> up;
  for (int n : handled) {
    if (n < static_cast<int>(sent.size()) && sent[n] >= back && (!up || sent[n] < *up))
      up = sent[n];
  }
  ASSERT_TRUE(up.has_value());
  const Deafness d = DeafnessOf(sent, handled, *up);
  std::cout << "[ figure ] away 20 s, then its first new connection closed: connected "
            << std::chrono::duration_cast<std::chrono::milliseconds>(*up - back).count()
            << " ms after the return, then deaf for " << d.longest.count() << " ms (" << d.missed
            << " requests missed)\n";
  EXPECT_GE(d.steady_after, 0ms);
  EXPECT_LT(d.longest, 600ms);
}

// A broker that ends each connection with an ERROR just after taking it is refusing the
// listener: it is asked less and less often, not several times a second.
TEST_F(ListenerRetry, ABrokerThatEndsEachConnectionAtOnceIsAskedLessOften) {
  struct Case {
    const char* what;
    std::function<void()> end_for_10s;
  };
  const auto set_read_right = [&](const char* read) {
    return RabbitmqCtl("set_permissions -p / '" + user_.name() + "' '.*' '.*' '" + read + "'");
  };
  const Case cases[] = {
      {"its process killed on the broker",
       [&] { EndEachNewConnection(user_, "kill", 1000, 150, 10000); }},
      {"its subscription refused: the login may not read",
       [&] {
         ASSERT_TRUE(set_read_right("^$"));
         proxy_.Cut();
         std::this_thread::sleep_for(10s);
         ASSERT_TRUE(set_read_right(".*"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t first_line = log_.Lines().size();
    const long before = Attempts(log_);
    proxy_.Cut();
    c.end_for_10s();
    const long made = Attempts(log_) - before;
    int errors = 0;
    const auto lines = log_.Lines();
    for (std::size_t i = first_line; i < lines.size(); ++i)
      errors += lines[i].starts_with("error STOMP ERROR from broker");
    std::cout << "[ figure ] for 10 s each connection ended at once (" << c.what << "): " << made
              << " connects, " << errors << " ERROR frames\n";
    EXPECT_LE(made, 8);  // after 1 s, 2 s, 4 s: in a loop, dozens
    ASSERT_GE(testing::RequestUntilAnswered(peer_, channel_, 2000000, 90s), 0);  // for the next
  }
}

}  // namespace
}  // namespace tolva::bus
