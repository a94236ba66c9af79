#ifndef TOLVA_BENCH_KELD_BENCH_HARNESS_H_
#define TOLVA_BENCH_KELD_BENCH_HARNESS_H_

// The cross-layer harness for the benchmark programs, which are not built with the tests'
// TOLVA_SOURCE_DIR and TOLVA_BINARY_DIR: the source tree is found from this file, the build
// tree from the running program (build/bench/<name>).

#include <filesystem>
#include <string>

namespace tolva_bench {
inline std::string SourceDir() {
  return std::filesystem::path(__FILE__).parent_path().parent_path().string();
}
inline std::string BinaryDir() {
  return std::filesystem::canonical("/proc/self/exe").parent_path().parent_path().string();
}
}  // namespace tolva_bench
#define TOLVA_SOURCE_DIR tolva_bench::SourceDir()
#define TOLVA_BINARY_DIR tolva_bench::BinaryDir()
#include "tests/keld_harness.h"

#include "service/request_texts.h"

namespace tolva::testing {

// A private copy of the sample database whose server will listen on `channel`; null, with
// the reason on stderr, when MariaDB cannot be reached.
inline std::unique_ptr<PrivateDatabase> BenchDatabase(const std::string& prefix,
                                                      const std::string& channel) {
  std::unique_ptr<PrivateDatabase> db;
  try {
    db = std::make_unique<PrivateDatabase>(prefix);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s (scripts/services.sh start?)\n", e.what());
    return nullptr;
  }
  db->connection().Execute("update sys_var set sys_value='" + channel +
                           "' where sys_name='TOLVA-OSTREL-CHANNEL'");
  return db;
}

// tolva-keld on `db`, its files in `dir`, once `peer` (subscribed to the channel) has seen
// both of its start texts; null, with its screen on stderr, when it did not start.
inline std::unique_ptr<KeldProcess> StartBenchServer(Peer& peer, PrivateDatabase& db,
                                                     const fs::path& dir,
                                                     const std::string& channel_topic) {
  auto server = std::make_unique<KeldProcess>(dir, KeldIniFor(db.Settings(), dir));
  if (!peer.WaitFor([&](const auto& r) {
        return CountTexts(r, channel_topic, "EMR-SERVER-START:") >= 2;
      }, 60s)) {
    std::fprintf(stderr, "the server did not start:\n%s\n", server->Screen().c_str());
    return nullptr;
  }
  return server;
}

}  // namespace tolva::testing

#endif  // TOLVA_BENCH_KELD_BENCH_HARNESS_H_
