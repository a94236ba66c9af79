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

#endif  // TOLVA_BENCH_KELD_BENCH_HARNESS_H_
