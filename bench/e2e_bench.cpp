// Figures of the whole server: the real tolva-keld on a private copy of the sample database
// and the local RabbitMQ, asked by peers on the broker.
//
//   1. One peer asks 50 times for the patient with the most visits (100 answerable): time
//      from the request to the closing text (p50, p95), against the sum of the bare
//      execution times of the same statements, measured in the same run between requests;
//      bytes on the wire per request; the server's peak resident memory.
//   2. Eight peers ask at once, each for another patient: requests per second and p95.
//
// Needs scripts/services.sh start. Prints the figures; not a test.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "drivers/mysql_session.h"
#include "service/data_packet.h"
#include "service/query_helpers.h"
#include "service/record_request.h"
#include "service/service_start.h"

#include "bench/keld_bench_harness.h"

namespace tolva {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::Peer;

constexpr const char* kBigPatient = "3100000001205";
constexpr int kRequests = 50;
constexpr int kPeers = 8;
constexpr int kRequestsPerPeer = 10;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

}  // namespace
}  // namespace tolva
namespace tolva::testing {
// The risk values of one type, as the server reads them at start.
std::vector<std::string> PrivateDatabaseColumn(MySqlConnection& connection, int type) {
  MySqlResult result = connection.Query(
      "select quarl_risk_value from quarl_risk_list where quarl_risk_type_id = " +
      std::to_string(type));
  std::vector<std::string> values;
  while (result.Next()) values.emplace_back(result.Value(0).value_or(""));
  return values;
}
}  // namespace tolva::testing
namespace tolva {
namespace {

// The record session, noting every query the handler runs as it goes to the server.
class RecordingSession final : public DbSession {
 public:
  explicit RecordingSession(MySqlConnection& connection) : session_(connection, DBLock()) {}

  std::vector<std::string> statements;  // written under lock()

  std::string_view dialect() const override { return session_.dialect(); }
  std::mutex& lock() override { return session_.lock(); }
  PacketArray QueryPacket(std::string_view sql) override {
    statements.emplace_back(sql);
    return session_.QueryPacket(sql);
  }
  std::optional<std::string> QueryValue(std::string_view sql) override {
    return session_.QueryValue(sql);
  }
  DbTableShape QueryTableShape(std::string_view sql) override {
    return session_.QueryTableShape(sql);
  }
  std::uint64_t Execute(std::string_view sql) override { return session_.Execute(sql); }
  std::unique_ptr<DbStatement> Prepare(std::string_view sql) override {
    return session_.Prepare(sql);
  }
  void StartTransaction() override { session_.StartTransaction(); }
  void Commit() override { session_.Commit(); }
  void Rollback() override { session_.Rollback(); }
  bool connected() const override { return session_.connected(); }
  void Disconnect() override { session_.Disconnect(); }

 private:
  MySqlSession session_;
};

class RecordingSink final : public AnswerSink {
 public:
  void AddMessage(std::string) override {}
  std::unique_ptr<bus::AnswerStream> OpenAnswer() override { return std::make_unique<Drop>(); }

 private:
  struct Drop final : bus::AnswerStream {
    void Add(std::string) override {}
    void Finish(bus::UndeliveredHandler) override {}
  };
};

// The statements of one request, as they run (rewritten for the dialect).
std::vector<std::string> StatementsOfOneRequest(MySqlConnection& connection,
                                                const std::string& channel) {
  RecordingSession session(connection);
  ServiceContext context;
  context.database = &session;
  // The server's own filters of the sample, so that the statements match its.
  const auto risk = [&](int type) {
    return GetSqlSubQueryData(
        session, "select quarl_risk_value from quarl_risk_list where quarl_risk_type_id = " +
                     std::to_string(type));
  };
  context.risk.RiskDiagCodes = risk(1);
  context.risk.RiskItemCodes = risk(2);
  std::vector<std::string> screen, lab;
  for (const auto& v : testing::PrivateDatabaseColumn(connection, 3)) screen.push_back(v);
  for (const auto& v : testing::PrivateDatabaseColumn(connection, 4)) lab.push_back(v);
  context.risk.RiskScreenFilter = RiskScreenFilterLines(screen);
  context.risk.RiskLabItems = RiskLabItemList(lab);
  context.channel = channel;
  RecordingSink sink;
  context.sink = &sink;
  session.statements.clear();  // the filters' own statements are not the request's
  WexmorEvent(context, std::string("EMR-REQUEST-CID:") + kBigPatient + ":bench");
  return std::move(session.statements);
}

// The bare time of the statements: each one's rows fetched whole, nothing else.
double BareMs(MySqlConnection& connection, const std::vector<std::string>& statements) {
  const auto start = Clock::now();
  for (const auto& sql : statements) (void)connection.Query(sql);
  return Ms(Clock::now() - start);
}

struct Asked {
  double ms = 0;
  std::size_t bytes = 0;
  bool done = false;
};

Asked Ask(Peer& peer, const std::string& channel_topic, const std::string& cid,
          const std::string& requester) {
  const std::string topic = "tolva-pelmo-sarn-private-" + requester;
  peer.Subscribe(topic);
  const auto start = Clock::now();
  peer.Send(channel_topic, "EMR-REQUEST-CID:" + cid + ":" + requester);
  Asked a;
  // Looks only at what came since its last look: the peer keeps every text of the run, and
  // counting them all again at each arrival would hold up the arrivals behind it.
  std::size_t seen = 0;
  a.done = peer.WaitFor(
      [&](const std::vector<testing::Received>& r) {
        for (; seen < r.size(); ++seen) {
          const testing::Received& m = r[seen];
          if (m.topic == topic && m.text.starts_with("EMR-RESPONSE-CID-DONE:")) return true;
        }
        return false;
      },
      120s);
  a.ms = Ms(Clock::now() - start);
  for (const auto& t : peer.Texts(topic)) a.bytes += t.size();
  return a;
}

int Run() {
  const std::string run = std::to_string(::getpid());
  const std::string channel = "bench-" + run;
  const std::string channel_topic = ChannelTopic(channel);
  const std::unique_ptr<testing::PrivateDatabase> copy = testing::BenchDatabase("keld_bench_", channel);
  if (!copy) return 1;
  testing::PrivateDatabase& db = *copy;

  MySqlConnection bare(db.Settings());
  // The first request gives the rows their GUIDs; the second is the steady state.
  (void)StatementsOfOneRequest(bare, channel);
  const std::vector<std::string> statements = StatementsOfOneRequest(bare, channel);
  // The handler alone, in this process, without the broker: where the time goes.
  std::vector<double> in_process;
  for (int i = 0; i < 10; ++i) {
    const auto t0 = Clock::now();
    (void)StatementsOfOneRequest(bare, channel);
    in_process.push_back(Ms(Clock::now() - t0));
  }
  const std::string visits =
      db.Value("select count(*) from ovst where hn=(select hn from patient where cid='" +
               std::string(kBigPatient) + "')");

  Peer peer;
  peer.Subscribe(channel_topic);
  const auto dir = std::filesystem::temp_directory_path() / ("keld-bench-" + run);
  const std::unique_ptr<testing::KeldProcess> started =
      testing::StartBenchServer(peer, db, dir, channel_topic);
  if (!started) return 1;
  testing::KeldProcess& server = *started;

  // 1. One peer, one patient, one request at a time.
  std::vector<double> latency, bare_ms;
  std::size_t bytes = 0;
  for (int i = 0; i < kRequests; ++i) {
    const Asked a = Ask(peer, channel_topic, kBigPatient, "b" + std::to_string(i) + "-" + run);
    if (!a.done) {
      std::fprintf(stderr, "request %d had no closing text\n", i);
      return 1;
    }
    latency.push_back(a.ms);
    bytes += a.bytes;
    bare_ms.push_back(BareMs(bare, statements));
  }
  const auto starts = peer.Texts(channel_topic, std::string("EMR-RESPONSE-CID-START:") + kBigPatient);
  const std::string start_text = starts.empty() ? "" : starts.front();
  bytes += starts.size() * start_text.size();
  const long peak_kb = server.PeakMemoryKb();

  std::printf("patient %s: %s visits in the database; %s\n", kBigPatient, visits.c_str(),
              start_text.c_str());
  std::printf("statements per request: %zu\n", statements.size());
  std::printf("request to DONE over %d requests: p50 %.1f ms, p95 %.1f ms\n", kRequests,
              Percentile(latency, 0.5), Percentile(latency, 0.95));
  std::printf("bare statements, same run: p50 %.1f ms, p95 %.1f ms\n", Percentile(bare_ms, 0.5),
              Percentile(bare_ms, 0.95));
  std::printf("handler alone in-process (no broker, 10 runs): p50 %.1f ms\n",
              Percentile(in_process, 0.5));
  std::printf("ratio (p50 / bare p50): %.2f\n",
              Percentile(latency, 0.5) / std::max(0.001, Percentile(bare_ms, 0.5)));
  std::printf("bytes on the wire per request (message bodies): %zu\n", bytes / kRequests);
  std::printf("server peak resident memory: %.1f MB\n", static_cast<double>(peak_kb) / 1024.0);

  // 2. Eight peers at once, each asking for its own patient.
  std::vector<std::string> cids = db.Column(
      "select p.cid from patient p where p.cid is not null and p.hn<>'' and exists "
      "(select 1 from ovst o where o.hn=p.hn) order by p.hn limit " + std::to_string(kPeers));
  std::mutex mutex;
  std::vector<double> all;
  std::atomic<int> failed{0};
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int p = 0; p < static_cast<int>(cids.size()); ++p) {
    threads.emplace_back([&, p] {
      Peer own;
      for (int i = 0; i < kRequestsPerPeer; ++i) {
        const Asked a = Ask(own, channel_topic, cids[static_cast<std::size_t>(p)],
                            "c" + std::to_string(p) + "-" + std::to_string(i) + "-" + run);
        std::lock_guard lock(mutex);
        if (!a.done) ++failed;
        all.push_back(a.ms);
      }
    });
  }
  for (auto& t : threads) t.join();
  const double seconds = Ms(Clock::now() - start) / 1000.0;
  std::printf("%zu peers x %d requests: %.1f requests/s, p50 %.1f ms, p95 %.1f ms, %d unanswered\n",
              cids.size(), kRequestsPerPeer, static_cast<double>(all.size()) / seconds,
              Percentile(all, 0.5), Percentile(all, 0.95), failed.load());
  std::printf("server peak resident memory after both: %.1f MB\n",
              static_cast<double>(server.PeakMemoryKb()) / 1024.0);
  server.Stop();
  std::filesystem::remove_all(dir);
  return 0;
}

}  // namespace
}  // namespace tolva

int main() { return tolva::Run(); }
