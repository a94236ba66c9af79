// Bus figures on a live RabbitMQ (scripts/rabbitmq.sh start; TOLVA_STOMP_HOST/PORT, logged in
// as TOLVA_BROKER_LOGIN, default "pel"):
//  - BM_SendThreadPublish100KB: a send thread publishes 200 answer items of 100 KB each,
//    timed until a subscriber has received all of them (items/s, bytes/s); publish_ms is
//    the part until the send thread ended;
//  - BM_RoundTripShortText: one short text published and received back through the broker
//    on the bus's own connection (p50 and p99 in microseconds);
//  - BM_ParseMessageStream: the frame parser alone (no broker) on a stream of the broker's
//    MESSAGE frames as RabbitMQ writes them, short requests or 100 KB texts (bytes/s).
// bench/stomp_py_bench.py does the same work with stomp.py for comparison.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "bus/answer_item.h"
#include "bus/bus_activity.h"
#include "bus/bus_settings.h"
#include "bus/io/stomp_connection.h"
#include "bus/message_fields.h"
#include "bus/send_thread.h"
#include "bus/stomp_parser.h"

namespace {

using namespace std::chrono_literals;
using tolva::bus::kConnectQuery;

inline constexpr int kItems = 200;
inline constexpr std::size_t kItemBytes = 100 * 1024;
inline constexpr int kRoundTrips = 2000;

std::string Env(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : fallback;
}

std::string BrokerUrl() {
  return "stomp://" + Env("TOLVA_STOMP_HOST", "127.0.0.1") + ":" + Env("TOLVA_STOMP_PORT", "61613");
}

std::string Login() { return Env("TOLVA_BROKER_LOGIN", "pel"); }

std::string FreshTopic() { return "tolva-bench-" + tolva::NewGuidText().substr(1, 36); }

// Counts what arrives on one subscription.
struct Counter {
  std::mutex mutex;
  std::condition_variable arrived;
  long count = 0;  // guarded by mutex
  void Add() {
    {
      std::lock_guard lock(mutex);
      ++count;
    }
    arrived.notify_all();
  }
  bool WaitFor(long n, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex);
    return arrived.wait_for(lock, timeout, [&] { return count >= n; });
  }
};

std::unique_ptr<tolva::stomp::StompConnection> Subscriber(const std::string& topic,
                                                          Counter& counter) {
  tolva::stomp::ConnectOptions options;
  options.url = tolva::stomp::ParseBrokerUrl(BrokerUrl() + kConnectQuery);
  options.login = options.passcode = Login();
  auto c = tolva::stomp::StompConnection::Open(
      options, [&counter](const tolva::stomp::Frame&) { counter.Add(); });
  c->Subscribe("/topic/" + topic);
  // Its own probe proves the subscription is live before anything is timed.
  c->Send("/topic/" + topic, "probe");
  counter.WaitFor(1, 5s);
  return c;
}

void BM_SendThreadPublish100KB(benchmark::State& state) {
  const std::string topic = FreshTopic();
  Counter counter;
  auto subscriber = Subscriber(topic, counter);
  const std::string text(kItemBytes, 'x');
  const std::string item = tolva::bus::MakeAnswerItem(topic, text);
  long expected = 1;
  double publish_ms = 0;
  auto activity = std::make_shared<tolva::bus::BusActivity>();
  for (auto _ : state) {
    state.PauseTiming();
    auto sender = std::make_unique<tolva::bus::TTolvaPelmoRabbitMQQuarlSendThread>(BrokerUrl(),
                                                                                   topic, nullptr);
    sender->SetLogin(Login(), Login());
    for (int i = 0; i < kItems; ++i) sender->AddDestinationMessage(item);
    state.ResumeTiming();
    auto start = std::chrono::steady_clock::now();
    tolva::bus::TTolvaPelmoRabbitMQQuarlSendThread::Launch(std::move(sender), activity);
    expected += kItems;
    (void)activity->WaitForBusActivity(60s);
    publish_ms +=
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!counter.WaitFor(expected, 60s)) state.SkipWithError("items lost");
  }
  // Until the send thread ended (every frame written, connection closed), per round.
  state.counters["publish_ms"] = publish_ms / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * kItems);
  state.SetBytesProcessed(state.iterations() * kItems * static_cast<long>(kItemBytes));
}
BENCHMARK(BM_SendThreadPublish100KB)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_RoundTripShortText(benchmark::State& state) {
  const std::string topic = FreshTopic();
  Counter counter;
  auto connection = Subscriber(topic, counter);
  std::vector<double> micros;
  micros.reserve(kRoundTrips);
  long expected = 1;
  for (auto _ : state) {
    for (int i = 0; i < kRoundTrips; ++i) {
      auto start = std::chrono::steady_clock::now();
      connection->Send("/topic/" + topic, "PING:10999");
      if (!counter.WaitFor(++expected, 5s)) {
        state.SkipWithError("text lost");
        return;
      }
      micros.push_back(
          std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
              .count());
    }
  }
  std::sort(micros.begin(), micros.end());
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[micros.size() * 99 / 100];
  state.SetItemsProcessed(static_cast<long>(micros.size()));
}
BENCHMARK(BM_RoundTripShortText)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Counts the frames the parser reports.
struct CountingSink : tolva::stomp::FrameSink {
  long frames = 0;
  void OnFrame(tolva::stomp::Frame&) override { ++frames; }
  void OnFrameSkipped(const tolva::stomp::SkippedFrame&) override {}
  void OnFrameError(tolva::stomp::FrameError) override {}
};

void BM_ParseMessageStream(benchmark::State& state) {
  const std::size_t body_bytes = static_cast<std::size_t>(state.range(0));
  const std::string body(body_bytes, 'x');
  std::string stream = "CONNECTED\nserver:RabbitMQ/3.10.8\nsession:session-upv6fL4gJqOHSmPoU_h-bQ\n"
                       "heart-beat:1000,0\nversion:1.2\n\n";
  stream.push_back('\0');
  stream.push_back('\n');
  const std::size_t frames = std::max<std::size_t>(1, (4 << 20) / (body_bytes + 200));
  for (std::size_t i = 1; i <= frames; ++i) {
    stream += "MESSAGE\nsubscription:1\ndestination:/topic/tolva-pelmo-sarn-test\n"
              "message-id:T_1@@session-upv6fL4gJqOHSmPoU_h-bQ@@" + std::to_string(i) +
              "\nredelivered:false\ncontent-type:text/plain\ncontent-length:" +
              std::to_string(body.size()) + "\n\n" + body;
    stream.push_back('\0');
    stream.push_back('\n');
  }
  const auto* bytes = reinterpret_cast<const std::byte*>(stream.data());
  for (auto _ : state) {
    CountingSink sink;
    tolva::stomp::FrameParser parser(sink);
    // As the connection feeds it: 64 KiB at a time, the rest kept and fed again.
    std::size_t from = 0, to = 0;
    while (to < stream.size()) {
      to = std::min(stream.size(), to + 64 * 1024);
      from += parser.feed({bytes + from, to - from});
    }
    if (sink.frames != static_cast<long>(frames) + 1) state.SkipWithError("frames lost");
    benchmark::DoNotOptimize(sink.frames);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<long>(stream.size()));
  state.SetItemsProcessed(state.iterations() * static_cast<long>(frames));
}
BENCHMARK(BM_ParseMessageStream)->Arg(16)->Arg(100 * 1024)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
