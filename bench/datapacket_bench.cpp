// Writing and reading a data packet of 100,000 rows of 10 mixed columns (integers, doubles,
// dates, short and 200-byte strings, nulls).
//
// Figures: items_per_second counts fields (10 a row; ns per field = 1e9 / items_per_second),
// bytes_per_second the packet's bytes. BM_PeakMemory writes and reads one packet and reports
// the rise of the process's peak resident size against the packet size (run first, while
// the peak is still the start-up one), and the writer's buffer at its largest.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "wire/packet/datapacket_read.h"
#include "wire/packet/datapacket_write.h"

namespace {

using tolva::MakeTypeWord;
using tolva::PacketResult;

// 100,000 rows of 10 columns make 1,000,000 fields per packet, the item count that BM_WritePacket
// and BM_ReadPacket report per iteration.
constexpr std::uint32_t kRows = 100000;
constexpr std::uint32_t kColumns = 10;

// The order here must match the order in which WritePacket puts each row's fields. For fixed
// columns, the second argument of MakeTypeWord equals the byte count later passed to
// PutPacketField (4 for id, 8 for amount, 2 for flag).
const tolva::ColumnDescriptor kTable[kColumns] = {
    tolva::MakeColumnDescriptor("id", MakeTypeWord(tolva::kClassInteger, 4)),
    tolva::MakeColumnDescriptor("amount", MakeTypeWord(tolva::kClassInteger, 8)),
    tolva::MakeColumnDescriptor("price", MakeTypeWord(tolva::kClassFloat, 8)),
    tolva::MakeColumnDescriptor("visit_date", MakeTypeWord(tolva::kClassDate, 4)),
    tolva::MakeColumnDescriptor("stamp", MakeTypeWord(tolva::kClassDateTime, 8)),
    tolva::MakeColumnDescriptor("code", MakeTypeWord(tolva::kClassString, 1, tolva::kTypeVarying)),
    tolva::MakeColumnDescriptor("note", MakeTypeWord(tolva::kClassString, 1, tolva::kTypeVarying)),
    tolva::MakeColumnDescriptor("flag", MakeTypeWord(tolva::kClassBoolean, 2)),
    tolva::MakeColumnDescriptor("ward", MakeTypeWord(tolva::kClassInteger, 2)),
    tolva::MakeColumnDescriptor("remark",
                                MakeTypeWord(tolva::kClassString, 1, tolva::kTypeVarying)),
};

// The C++ types match the column widths in kTable, so each field's address can be handed to
// PutPacketField as is.
struct Row {
  std::int32_t id;
  std::int64_t amount;
  double price;
  std::int32_t visit_date;
  double stamp;
  std::string code;
  std::string note;
  std::int16_t flag;
  std::int16_t ward;
  std::string remark;  // empty: null
};

// Built once, on first call, from the fixed seed 42, so every benchmark and every run sees the
// same rows. For example, row 3 has note as 200 'd' bytes and an empty remark, since 3 % 3 == 0.
const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = [] {
    std::mt19937 rng(42);
    std::vector<Row> r(kRows);
    for (std::uint32_t i = 0; i < kRows; ++i) {
      // mt19937 yields 32-bit values, so shifting amount by 8 gives values up to about 2^40, which
      // need the full 8-byte field.
      r[i] = {static_cast<std::int32_t>(i),
              static_cast<std::int64_t>(rng()) << 8,
              rng() / 100.0,
              730000 + static_cast<std::int32_t>(rng() % 20000),
              45000.0 + rng() % 100000 / 7.0,
              "C" + std::to_string(rng() % 100000),
              std::string(200, static_cast<char>('a' + i % 26)),
              static_cast<std::int16_t>(i & 1),
              static_cast<std::int16_t>(rng() % 300),
              i % 3 == 0 ? std::string() : "remark " + std::to_string(i)};
    }
    return r;
  }();
  return rows;
}

// Any result other than kOk aborts, so figures are never reported for a half-written or half-read
// packet.
void Check(PacketResult r) {
  if (r != PacketResult::kOk) std::abort();
}

// Only remark is ever empty here, because code always starts with "C" and note is always 200
// bytes. An empty string goes out as kFieldBlank with length 0 and no data.
void PutText(tolva::DatapacketWrite& w, const std::string& s) {
  if (s.empty()) {
    Check(w.PutPacketField(tolva::kFieldBlank, 0, nullptr));
  } else {
    Check(w.PutPacketField(tolva::kFieldValue, static_cast<std::uint32_t>(s.size()), s.data()));
  }
}

// Calls run in this order: BeginPacket, all columns, the two attribute calls, then the rows. The
// second attribute call passes index 1 with no name, type or value.
tolva::PacketArray WritePacket(std::size_t* peak_capacity = nullptr) {
  tolva::DatapacketWrite w;
  Check(w.BeginPacket(3, kColumns));
  for (const auto& c : kTable) Check(w.AddPacketColumn(c));
  std::uint16_t width = 200;
  Check(w.AddPacketAttribute(0, "WIDTH", MakeTypeWord(tolva::kClassUnsigned, 2), 2, &width));
  Check(w.AddPacketAttribute(1, nullptr, 0, 0, nullptr));
  const std::uint8_t status = 0;
  // Each row starts with a one-byte status field of 0 before its 10 column fields, so each row
  // takes 11 PutPacketField calls. The status field is not counted as an item.
  for (const Row& r : Rows()) {
    Check(w.PutPacketField(0, 1, &status));
    Check(w.PutPacketField(0, 4, &r.id));
    Check(w.PutPacketField(0, 8, &r.amount));
    Check(w.PutPacketField(0, 8, &r.price));
    Check(w.PutPacketField(0, 4, &r.visit_date));
    Check(w.PutPacketField(0, 8, &r.stamp));
    PutText(w, r.code);
    PutText(w, r.note);
    Check(w.PutPacketField(0, 2, &r.flag));
    Check(w.PutPacketField(0, 2, &r.ward));
    PutText(w, r.remark);
  }
  // Sampled before TakePacket, so the figure is the writer's buffer as filled by the rows.
  if (peak_capacity != nullptr) *peak_capacity = w.PacketCapacity();
  tolva::PacketArray packet;
  Check(w.TakePacket(packet));
  return packet;
}

// Reads attributes until the reader returns anything but kOk. length is reset to the buffer's size
// on every pass because the call receives it by pointer.
void ReadParams(tolva::DatapacketRead& r, std::vector<std::uint8_t>& buffer) {
  char name[256];
  for (;;) {
    std::uint32_t length = static_cast<std::uint32_t>(buffer.size());
    if (r.ReadPacketAttribute(name, nullptr, &length, buffer.data()) != PacketResult::kOk) return;
  }
}

// Mirrors the writer: each column is followed by its attributes, then one more attribute read,
// then fields until kEndOfTable. Folding length and the first byte into sum keeps the reads from
// being optimized away.
std::uint64_t ReadPacket(std::span<const std::uint8_t> packet, std::vector<std::uint8_t>& buffer) {
  tolva::DatapacketRead r;
  Check(r.OpenPacket(packet));
  tolva::ColumnDescriptor c;
  while (r.ReadPacketColumn(c) == PacketResult::kOk) ReadParams(r, buffer);
  ReadParams(r, buffer);
  std::uint64_t sum = 0;
  for (;;) {
    std::uint32_t length = static_cast<std::uint32_t>(buffer.size());
    std::uint8_t status;
    PacketResult result = r.ReadPacketField(length, buffer.data(), &status);
    if (result == PacketResult::kEndOfTable) break;
    sum += length + buffer[0];
  }
  return sum;
}

// ru_maxrss is the process's high-water mark in kilobytes on Linux. It never falls, so only a rise
// above the earlier peak shows.
long MaxRssKb() {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void BM_PeakMemory(benchmark::State& state) {
  Rows();  // the input is not the engine's memory
  std::vector<std::uint8_t> buffer(0x10000);
  // Taken after the rows and the 64 KiB buffer exist, so only the write and read can raise it. For
  // example, a rise of 50,000 KB against a 40 MB packet reports 50,000 × 1024 / 40e6 = 1.28.
  const long before = MaxRssKb();
  std::size_t peak_capacity = 0;
  std::size_t size = 0;
  for (auto _ : state) {
    tolva::PacketArray packet = WritePacket(&peak_capacity);
    size = packet.size();
    benchmark::DoNotOptimize(ReadPacket(packet.bytes(), buffer));
  }
  state.counters["packet_MB"] = static_cast<double>(size) / 1e6;
  state.counters["peak_rss_rise_per_packet"] =
      static_cast<double>(MaxRssKb() - before) * 1024.0 / static_cast<double>(size);
  state.counters["buffer_peak_per_packet"] =
      static_cast<double>(peak_capacity) / static_cast<double>(size);
}
// One iteration, because a second pass over the same sizes could not raise the high-water mark
// further.
BENCHMARK(BM_PeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_WritePacket(benchmark::State& state) {
  // Builds the rows before timing starts, so their one-time generation does not land in the first
  // timed iteration.
  Rows();
  std::size_t size = 0;
  for (auto _ : state) {
    tolva::PacketArray packet = WritePacket();
    size = packet.size();
    benchmark::DoNotOptimize(packet.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kRows * kColumns);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_WritePacket)->Unit(benchmark::kMillisecond);

void BM_ReadPacket(benchmark::State& state) {
  // The packet is written once outside the loop, so only reading is timed. The field buffer is
  // reused on every pass.
  tolva::PacketArray packet = WritePacket();
  std::vector<std::uint8_t> buffer(0x10000);
  for (auto _ : state) benchmark::DoNotOptimize(ReadPacket(packet.bytes(), buffer));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kRows * kColumns);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * packet.size()));
}
BENCHMARK(BM_ReadPacket)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
