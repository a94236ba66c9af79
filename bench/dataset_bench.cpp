// Load (import) and export of an answer-shaped data packet: 10,000 rows of 40 columns
// (text of several widths with provider parameters, integers, dates, date-times, floats and
// memos), as the response builder handles them. Reports MB/s of packet bytes and the
// process's peak resident memory.
//
//   build/bench/dataset_bench

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "wire/dataset/client_dataset.h"
#include "wire/packet/datapacket_write.h"
#include "wire/dataset/ds_base.h"
#include "wire/dataset/store_export.h"
#include "wire/dataset/store_import.h"

namespace {

using tolva::PacketResult;

// 10,000 rows by 40 columns give 400,000 fields, plus one status byte per row.
constexpr int kRows = 10000;
constexpr int kColumns = 40;
// Set in the type word of the PROVFLAGS and ORIGIN attributes only, never on WIDTH or SUBTYPE.
constexpr std::uint32_t kRoundtrip = 0x80000000;

// Prints the failing result code in hex before aborting, so a failed run shows which code stopped
// it.
void Check(PacketResult r) {
  if (r != PacketResult::kOk) {
    std::fprintf(stderr, "packet engine failed: 0x%04X\n", static_cast<unsigned>(r));
    std::abort();
  }
}

// The value is a 2-byte length in native byte order, then the text, then a zero byte, and the
// length counts that zero. For "Text", n is 5 and v is 7 bytes long.
void AddText(tolva::DatapacketWrite& w, const char* name, std::string_view text,
             std::uint32_t extra) {
  std::vector<std::uint8_t> v(2 + text.size() + 1, 0);
  const auto n = static_cast<std::uint16_t>(text.size() + 1);
  std::memcpy(v.data(), &n, 2);
  std::memcpy(v.data() + 2, text.data(), text.size());
  Check(w.AddPacketAttribute(0, name, 0x490002 | extra, static_cast<std::uint32_t>(v.size()),
                             v.data()));
}

// Column kinds by position: 0-19 text, 20-27 i32, 28-31 date, 32-35 date-time, 36-37
// double, 38-39 memo.
std::vector<std::uint8_t> AnswerPacket() {
  tolva::DatapacketWrite w;
  Check(w.BeginPacket(3, kColumns));
  // Only 255 reaches 254, so columns 6 and 16 get type 0x490002 and the other text columns get
  // 0x490001.
  const std::uint16_t widths[] = {13, 5, 44, 38, 9, 12, 255, 20, 60, 100};
  // Later ifs override earlier ones, and columns 20-27 keep the default 0x10004. For example, c =
  // 37 passes the 28, 32 and 36 tests and ends at 0x40008.
  for (int c = 0; c < kColumns; ++c) {
    const std::string name = "col" + std::to_string(c);
    std::uint32_t type = 0x10004;
    if (c < 20) type = widths[c % 10] < 254 ? 0x490001 : 0x490002;
    if (c >= 28) type = 0x60004;
    if (c >= 32) type = 0x80008;
    if (c >= 36) type = 0x40008;
    if (c >= 38) type = 0x4B0004;
    Check(w.AddPacketColumn(tolva::MakeColumnDescriptor(name, type)));
    if (c < 20) {
      const std::uint16_t width = widths[c % 10];
      Check(w.AddPacketAttribute(0, "WIDTH", 0x20002, 2, &width));
    }
    if (c >= 38) AddText(w, "SUBTYPE", "Text", 0);
    const std::uint8_t flags = c == 0 ? 7 : 3;
    Check(w.AddPacketAttribute(0, "PROVFLAGS", 0x10001 | kRoundtrip, 1, &flags));
    AddText(w, "ORIGIN", "ovst." + name, kRoundtrip);
  }
  const std::string memo(120, 'm');
  for (int r = 0; r < kRows; ++r) {
    const std::uint8_t status = 0;
    Check(w.PutPacketField(0, 1, &status));
    for (int c = 0; c < kColumns; ++c) {
      if (c < 20) {
        // The length runs from 4 to 27, clipped to the column width. For r = 10 and c = 1 it is
        // min(5, 4 + 11) = 5.
        const std::size_t len = std::min<std::size_t>(widths[c % 10], 4 + (r + c) % 24);
        const std::string text(len, static_cast<char>('a' + c % 26));
        Check(w.PutPacketField(0, static_cast<std::uint32_t>(text.size()), text.data()));
      } else if (c < 28) {
        const std::int32_t v = r * 40 + c;
        Check(w.PutPacketField(0, 4, &v));
      } else if (c < 32) {
        const std::int32_t day = 739000 + r % 600;
        Check(w.PutPacketField(0, 4, &day));
      } else if (c < 36) {
        // The day number times 86,400,000 ms plus c % 24 hours. For c = 32 and r = 0 that is
        // 739000 × 86,400,000 + 8 × 3,600,000.
        const double ms = (739000.0 + r % 600) * 86400000.0 + 3600000.0 * (c % 24);
        Check(w.PutPacketField(0, 8, &ms));
      } else if (c < 38) {
        const double v = r * 1.25;
        Check(w.PutPacketField(0, 8, &v));
      } else if (r % 3 == 0) {
        Check(w.PutPacketField(1, 0, nullptr));
      } else {
        Check(w.PutPacketField(0, static_cast<std::uint32_t>(memo.size()), memo.data()));
      }
    }
  }
  tolva::PacketArray p;
  Check(w.TakePacket(p));
  return std::vector<std::uint8_t>(p.data(), p.data() + p.size());
}

// Built on first use and shared by all three benchmarks, so building it is never timed inside a
// benchmark loop.
const std::vector<std::uint8_t>& Packet() {
  static const std::vector<std::uint8_t> packet = AnswerPacket();
  return packet;
}

// ru_maxrss covers the whole process up to this point, so a benchmark's figure also includes the
// peaks of benchmarks that ran before it.
void ReportMemory(benchmark::State& state) {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
  state.counters["packet_MB"] = static_cast<double>(Packet().size()) / (1024.0 * 1024.0);
}

void BM_ImportAnswerPacket(benchmark::State& state) {
  const auto& packet = Packet();
  for (auto _ : state) {
    // A fresh store on every iteration, so each import starts from an empty store.
    tolva::DSBase store;
    Check(tolva::AcceptDataPacket(store, std::span<const std::uint8_t>(packet), true));
    benchmark::DoNotOptimize(store.SlotCount());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(packet.size()));
  ReportMemory(state);
}
BENCHMARK(BM_ImportAnswerPacket)->Unit(benchmark::kMillisecond);

void BM_ExportAnswerPacket(benchmark::State& state) {
  tolva::DSBase store;
  // Loaded once outside the loop, so only StreamDataPacket is timed.
  Check(tolva::AcceptDataPacket(store, std::span<const std::uint8_t>(Packet()), true));
  std::size_t size = 0;
  for (auto _ : state) {
    tolva::PacketArray out;
    Check(tolva::StreamDataPacket(store, out));
    size = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(size));
  state.counters["store_MB"] =
      static_cast<double>(store.SlotCount()) * (store.RecordSize() + 1) / (1024.0 * 1024.0);
  ReportMemory(state);
}
BENCHMARK(BM_ExportAnswerPacket)->Unit(benchmark::kMillisecond);

// The response builder's whole dataset step: load, stamp three text fields in every row
// with the change log off, export.
void BM_DatasetLoadStampExport(benchmark::State& state) {
  const auto& packet = Packet();
  for (auto _ : state) {
    tolva::TClientDataSet ds;
    ds.SetData(std::span<const std::uint8_t>(packet));
    ds.SetLogChanges(false);
    // Looked up once before the loop. The same field references are then used on every row as the
    // cursor moves.
    tolva::TField& cid = ds.FieldByName("col0");
    tolva::TField& code = ds.FieldByName("col1");
    tolva::TField& name = ds.FieldByName("col2");
    // Every row goes through Edit, three sets and Post, so all 10,000 rows are rewritten on each
    // iteration.
    for (ds.First(); !ds.Eof(); ds.Next()) {
      ds.Edit();
      cid.SetAsString("1234567890123");
      code.SetAsString("10669");
      name.SetAsString("hospital name in TIS-620 bytes");
      ds.Post();
    }
    // Taking Data() after the loop puts the export inside the timed step.
    benchmark::DoNotOptimize(ds.Data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(packet.size()));
  ReportMemory(state);
}
BENCHMARK(BM_DatasetLoadStampExport)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
