// GetDataPacket of a 10,000-row, 30-column SELECT against the bare fetch of the same rows
// with Connector/C, stored and streamed, in the same run. Needs the local database
// (scripts/mariadb.sh start); builds its own table in database tolva_bench once, after
// scripts/mariadb.sh has made that database for the test account.
//
// page_faults counts the minor page faults of one iteration: each costs far more than
// writing the page's bytes, so they show where fresh memory is paid for. Peak memory is
// best read per benchmark from a fresh process, e.g.
//   /usr/bin/time -v build/bench/query_packet_bench --benchmark_filter='BareFetch$'
//   /usr/bin/time -v build/bench/query_packet_bench --benchmark_filter=GetDataPacket
//   /usr/bin/time -v build/bench/query_packet_bench --benchmark_filter=NONE  (the baseline)
// ("Maximum resident set size"); the packet size is printed as the counter packet_bytes.

#include <benchmark/benchmark.h>
#include <mysql.h>

#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "drivers/mysql_connection.h"
#include "drivers/mysql_session.h"
#include "drivers/test_database.h"
#include "service/data_packet.h"

namespace tolva {
namespace {

inline constexpr int kRows = 10000;
inline constexpr char kSelect[] = "select * from packet_rows order by id";

MySqlSettings BenchSettings() {
  MySqlSettings s = testing::TestDatabaseSettings();
  s.database = "tolva_bench";
  return s;
}

// 30 columns of the kinds the answered tables hold: ten texts (Thai bytes among them), six
// integers, five decimals, two dates, two date-times, a time, three doubles and a memo.
void EnsureTable() {
  MySqlConnection c(BenchSettings());
  try {
    c.Connect();
  } catch (const DatabaseError&) {
    // The account may use only the databases made for it.
    const std::string source = std::filesystem::path(__FILE__).parent_path().parent_path();
    const std::string load = source + "/scripts/mariadb.sh load tolva_bench >/dev/null";
    if (std::system(load.c_str()) != 0) throw;
    c.Connect();
  }
  MySqlResult have = c.Query("select count(*) from information_schema.tables where "
                             "table_schema = 'tolva_bench' and table_name = 'packet_rows'");
  if (have.Next() && have.Value(0) == "1") return;
  std::string cols = "id int primary key";
  for (int i = 0; i < 10; ++i) cols += ", s" + std::to_string(i) + " varchar(40)";
  for (int i = 0; i < 5; ++i) cols += ", n" + std::to_string(i) + " int";
  for (int i = 0; i < 5; ++i) cols += ", d" + std::to_string(i) + " decimal(12,2)";
  cols += ", day1 date, day2 date, at1 datetime, at2 datetime, t1 time";
  cols += ", f0 double, f1 double, f2 double, memo text";
  c.Execute("create table packet_rows (" + cols + ")");
  std::string values = "seq";
  for (int i = 0; i < 10; ++i) {
    values += i % 3 == 0 ? ", concat(_tis620 0xCAC1AAD2C220, seq, ' " + std::to_string(i) + "')"
                         : ", concat('text value ', seq, ' of column " + std::to_string(i) + "')";
  }
  for (int i = 0; i < 5; ++i) values += ", seq * " + std::to_string(i + 3);
  for (int i = 0; i < 5; ++i) values += ", seq * 1.25 + " + std::to_string(i);
  values += ", '2024-01-01' + interval (seq mod 900) day, '1999-12-31'";
  values += ", '2024-01-01 08:00:00' + interval seq minute, null, '10:11:12'";
  values += ", seq / 7, seq * 3.5, null, if(seq mod 4 = 0, null, repeat('memo ', seq mod 20))";
  c.Execute("insert into packet_rows select " + values + " from seq_1_to_" +
            std::to_string(kRows));
}

// Minor page faults of the process so far (fresh memory touched for the first time).
long MinorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

void ReportFaults(benchmark::State& state, long faults_before) {
  state.counters["page_faults"] = benchmark::Counter(
      static_cast<double>(MinorFaults() - faults_before), benchmark::Counter::kAvgIterations);
}

// Reads every value of the result once, as a consumer of the rows would.
std::size_t ReadAll(MySqlResult& r) {
  std::size_t bytes = 0;
  while (r.Next()) {
    for (std::size_t i = 0; i < r.columns().size(); ++i) {
      const auto v = r.Value(i);
      bytes += v ? v->size() : 0;
    }
  }
  return bytes;
}

// The whole result held in client memory (mysql_store_result).
void BM_BareFetch(benchmark::State& state) {
  EnsureTable();
  MySqlConnection c(BenchSettings());
  c.Connect();
  const long faults = MinorFaults();
  for (auto _ : state) {
    MySqlResult r = c.Query(kSelect);
    benchmark::DoNotOptimize(ReadAll(r));
  }
  ReportFaults(state, faults);
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_BareFetch)->Unit(benchmark::kMillisecond);

// Rows read off the connection one by one (mysql_use_result), as GetDataPacket reads them.
void BM_BareFetchStreamed(benchmark::State& state) {
  EnsureTable();
  MySqlConnection c(BenchSettings());
  c.Connect();
  const long faults = MinorFaults();
  for (auto _ : state) {
    MySqlResult r = StreamQuery(c, kSelect);
    benchmark::DoNotOptimize(ReadAll(r));
  }
  ReportFaults(state, faults);
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_BareFetchStreamed)->Unit(benchmark::kMillisecond);

void BM_GetDataPacket(benchmark::State& state) {
  EnsureTable();
  MySqlConnection c(BenchSettings());
  c.Connect();
  MySqlSession session(c, DBLock());
  std::size_t packet_bytes = 0;
  const long faults = MinorFaults();
  for (auto _ : state) {
    auto packet = GetDataPacket(session, kSelect);
    packet_bytes = packet ? packet->size() : 0;
    benchmark::DoNotOptimize(packet);
  }
  ReportFaults(state, faults);
  state.SetItemsProcessed(state.iterations() * kRows);
  state.counters["packet_bytes"] = static_cast<double>(packet_bytes);
}
BENCHMARK(BM_GetDataPacket)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tolva

BENCHMARK_MAIN();
