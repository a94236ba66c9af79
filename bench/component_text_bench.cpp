// Component text conversions on the shape of an answered table: a client dataset of
// 10,000 rows x 40 columns, i.e. a Data hex block of a few megabytes and 40 field objects.
// Reports MB of text per second both ways, and the peak heap use of one conversion as a
// multiple of the text size (heap counted by the replaced operator new below).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <random>
#include <string>

#include "wire/component/component_binary_to_text.h"
#include "wire/component/component_stream_writer.h"
#include "wire/component/component_test_support.h"
#include "wire/component/component_text_to_binary.h"

namespace {

std::atomic<std::size_t> g_heap{0};
std::atomic<std::size_t> g_peak{0};

}  // namespace

// GCC takes free() inside a replaced operator delete for a mismatch; here it is the pair.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  void* p = std::malloc(size);
  if (p == nullptr) throw std::bad_alloc();
  std::size_t now = g_heap += malloc_usable_size(p);
  std::size_t peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
  return p;
}
void operator delete(void* p) noexcept {
  if (p != nullptr) g_heap -= malloc_usable_size(p);
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
#pragma GCC diagnostic pop

namespace {

constexpr int kRows = 10000;
constexpr int kColumns = 40;
constexpr int kBytesPerValue = 8;  // a mix of integers, dates and short strings

std::string AnsweredTableStream() {
  std::mt19937 random(42);
  std::string packet = "\x96\x19\xE0\xBD";
  packet.resize(std::size_t{kRows} * kColumns * kBytesPerValue);
  for (std::size_t i = 4; i < packet.size(); ++i) packet[i] = static_cast<char>(random() % 96 + 32);
  std::string data(4, '\0');
  for (int i = 0; i < 4; ++i) data[i] = static_cast<char>(packet.size() >> (8 * i));
  data += packet;

  std::string s;
  tolva::ComponentStreamWriter w(s);
  tolva::test_support::WriteClientDataSetStart(w, data);
  for (int c = 0; c < kColumns; ++c) {
    w.WriteObjectHeader(c % 2 ? "TStringField" : "TIntegerField", "");
    w.WritePropertyName("FieldName");
    w.WriteString("column_" + std::to_string(c));
    w.WritePropertyName("Origin");
    w.WriteString("ovst.column_" + std::to_string(c));
    if (c % 2) {
      w.WritePropertyName("Size");
      w.WriteInteger(250);
    }
    w.WriteEndMarker();
    w.WriteEndMarker();
  }
  w.WriteEndMarker();
  return s;
}

void BM_ComponentBinaryToText(benchmark::State& state) {
  const std::string binary = AnsweredTableStream();
  std::size_t text_size = 0;
  std::size_t peak = 0;
  for (auto _ : state) {
    std::size_t base = g_heap;
    g_peak = base;
    std::string text = tolva::ComponentBinaryToText(binary);
    peak = g_peak - base;
    text_size = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text_size));
  state.counters["text_MB"] = static_cast<double>(text_size) / 1e6;
  // Heap of one conversion (the input held by the caller included) per byte of text.
  state.counters["peak_x_text"] = static_cast<double>(peak + binary.size()) / text_size;
}
BENCHMARK(BM_ComponentBinaryToText)->Unit(benchmark::kMillisecond);

void BM_ComponentTextToBinary(benchmark::State& state) {
  const std::string text = tolva::ComponentBinaryToText(AnsweredTableStream());
  std::size_t peak = 0;
  for (auto _ : state) {
    std::size_t base = g_heap;
    g_peak = base;
    std::string binary = tolva::ComponentTextToBinary(text);
    peak = g_peak - base;
    benchmark::DoNotOptimize(binary.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["text_MB"] = static_cast<double>(text.size()) / 1e6;
  state.counters["peak_x_text"] = static_cast<double>(peak + text.size()) / text.size();
}
BENCHMARK(BM_ComponentTextToBinary)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
