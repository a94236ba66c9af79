// The component text and the payload of an answer-shaped table: 10,000 rows of 40 columns
// (codes, names and addresses in Thai, integers, amounts, dates, date-times, GUIDs, NULLs),
// held open in a client dataset as the table response builder holds it.
//
// Figures: bytes_per_second counts the component text in both benchmarks.
//   BM_ComponentText   the store's export, the component stream and ComponentBinaryToText
//                      together (DataSetToComponentText)
//   BM_PayloadChain    all of that, then SynLZ with its checksums and Base64
// BM_PeakMemory makes the text and the payload once each and reports the most heap that
// either held at a time beyond what was live before it (counted by the operator new and
// delete of this program), against the sizes of the text and the payload.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "wire/dataset/client_dataset.h"
#include "wire/dataset/dataset_stream.h"
#include "wire/dataset/dataset_stream_testing.h"
#include "wire/payload/payload.h"

namespace {

std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};

}  // namespace

// Out of line, so the compiler does not pair an inlined malloc with a visible delete.
[[gnu::noinline]] void* operator new(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  const std::size_t live = g_live += malloc_usable_size(p);
  std::size_t peak = g_peak.load();
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
  }
  return p;
}
void* operator new[](std::size_t n) { return operator new(n); }
[[gnu::noinline]] void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  g_live -= malloc_usable_size(p);
  std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

namespace {

using tolva::MakeTypeWord;
using tolva::testing::Raw;
using tolva::testing::TestColumn;
using tolva::testing::TestRow;

constexpr int kRows = 10000;
constexpr int kColumnGroups = 8;  // 5 columns each: 40 columns

// One group: a code, a Thai name, an integer, an amount and a date-time; the first group's
// code is a GUID. Origins and widths as the packet builder gives query columns.
std::vector<TestColumn> Columns() {
  std::vector<TestColumn> columns;
  for (int g = 0; g < kColumnGroups; ++g) {
    const std::string n = std::to_string(g);
    auto add = [&](std::string name, std::uint32_t type, std::int32_t width, std::string subtype) {
      TestColumn c;
      c.name = name + n;
      c.type = type;
      c.origin = "t" + n + "." + name;
      c.width = width;
      c.subtype = std::move(subtype);
      columns.push_back(std::move(c));
    };
    add("code", tolva::testing::kTextType, g == 0 ? 38 : 15, g == 0 ? "Guid" : "");
    add("name", tolva::testing::kTextType, 150, "");
    add("qty", tolva::testing::kInt32Type, 0, "");
    add("amount", MakeTypeWord(tolva::kClassFloat, 8), 0, "");
    add("stamp", MakeTypeWord(tolva::kClassDateTime, 8), 0, "");
  }
  return columns;
}

std::vector<TestRow> Rows() {
  static const char* const kThai[] = {"\xCA\xC1\xAA\xD2\xC2 \xE3\xA8\xB4\xD5", "\xB9\xD2\xA7\xCA\xD2\xC7 \xC1\xD2\xC5\xD5",
                                      "\xE2\xC3\xA7\xBE\xC2\xD2\xBA\xD2\xC5\xA1\xC3\xD8\xA7\xE0\xB7\xBE"};
  std::mt19937 rng(7);
  std::vector<TestRow> rows(kRows);
  for (int r = 0; r < kRows; ++r) {
    for (int g = 0; g < kColumnGroups; ++g) {
      const std::uint32_t x = rng();
      rows[r].push_back(g == 0 ? "{" + std::to_string(x) + "-4A1B-9C2D-3E4F5A6B7C8D}"
                               : std::to_string(x % 100000));
      rows[r].push_back(x % 5 == 0 ? tolva::testing::TestValue{} : std::string(kThai[x % 3]));
      rows[r].push_back(Raw<std::int32_t>(static_cast<std::int32_t>(x % 1000)));
      rows[r].push_back(Raw<double>((x % 100000) / 100.0));
      rows[r].push_back(Raw<double>(63800000000000.0 + (x % 86400000)));
    }
  }
  return rows;
}

tolva::TClientDataSet& Table() {
  static tolva::TClientDataSet* dataset = [] {
    auto* ds = new tolva::TClientDataSet;
    ds->SetData(tolva::testing::BuildTestPacket(Columns(), Rows()));
    ds->SetLogChanges(false);
    return ds;
  }();
  return *dataset;
}

// The most heap held at a time while `make` runs, beyond what was live before it.
template <typename Make>
double PeakHeapMb(Make make, std::size_t& size) {
  const std::size_t before = g_live.load();
  g_peak = before;
  size = make().size();
  return static_cast<double>(g_peak.load() - before) / 1e6;
}

void BM_PeakMemory(benchmark::State& state) {
  tolva::TClientDataSet& ds = Table();
  std::size_t text_size = 0, payload_size = 0;
  for (auto _ : state) {
    state.counters["text_peak_mb"] = PeakHeapMb([&] { return tolva::WriteComponentText(ds); }, text_size);
    state.counters["payload_peak_mb"] =
        PeakHeapMb([&] { return tolva::DataSetToPayload(ds); }, payload_size);
  }
  state.counters["text_mb"] = static_cast<double>(text_size) / 1e6;
  state.counters["payload_mb"] = static_cast<double>(payload_size) / 1e6;
}
BENCHMARK(BM_PeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ComponentText(benchmark::State& state) {
  tolva::TClientDataSet& ds = Table();
  std::size_t size = 0;
  for (auto _ : state) {
    std::string text = tolva::WriteComponentText(ds);
    size = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_ComponentText)->Unit(benchmark::kMillisecond);

void BM_PayloadChain(benchmark::State& state) {
  tolva::TClientDataSet& ds = Table();
  const std::size_t text_size = tolva::WriteComponentText(ds).size();
  for (auto _ : state) {
    std::string payload = tolva::DataSetToPayload(ds);
    benchmark::DoNotOptimize(payload.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text_size));
}
BENCHMARK(BM_PayloadChain)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
