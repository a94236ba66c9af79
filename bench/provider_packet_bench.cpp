// The provider builder alone: a flat dataset of 10,000 rows and 30 columns of the kinds the
// answered tables hold (texts, Thai among them, integers, decimals, dates, date-times, a
// time, doubles and a memo, one value in ten null), held in memory so that no database
// time hides the builder's own.
//
// Figures: items_per_second counts field values (ns per value = 1e9 / items_per_second),
// bytes_per_second the packet's bytes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "wire/packet/provider_packet.h"

namespace {

using tolva::ProviderField;
using T = tolva::TFieldType;

// Times BuildProviderPacket alone by feeding it an in-memory dataset. FlatDataset's constructor
// declares 30 fields and fills 10,000 rows of raw value bytes; after that it acts as a cursor,
// with Eof, Next and FieldData walking rows_ through at_. The benchmark rewinds that cursor before
// each build so every packet starts at row 0, and counts rows times fields as items.
constexpr int kRows = 10000;

class FlatDataset : public tolva::ProviderDataset {
 public:
  FlatDataset() {
    auto add = [&](std::string name, T type, int size = 0, int precision = 0) {
      ProviderField f;
      f.name = std::move(name);
      // field_no is the field's position plus one; the null rule below depends on it.
      f.field_no = static_cast<int>(fields_.size()) + 1;
      f.data_type = type;
      f.size = size;
      f.precision = precision;
      f.origin = "packet_rows." + f.name;
      fields_.push_back(f);
    };
    add("id", T::ftInteger);
    for (int i = 0; i < 10; ++i) add("s" + std::to_string(i), T::ftString, 40);
    for (int i = 0; i < 5; ++i) add("n" + std::to_string(i), T::ftInteger);
    for (int i = 0; i < 5; ++i) add("d" + std::to_string(i), T::ftFMTBcd, 2, 12);
    add("day1", T::ftDate);
    add("day2", T::ftDate);
    add("at1", T::ftDateTime);
    add("at2", T::ftDateTime);
    add("t1", T::ftTime);
    for (int i = 0; i < 3; ++i) add("f" + std::to_string(i), T::ftFloat);
    add("memo", T::ftMemo);
    for (int r = 0; r < kRows; ++r) {
      std::vector<std::optional<std::string>> row;
      for (const ProviderField& f : fields_) {
        // Each column is null in one row in ten, and the null row shifts from column to column:
        // row 0 nulls fields 10, 20 and 30 (s8, d3 and memo), while row 1 nulls fields 9, 19 and
        // 29.
        if ((r + f.field_no) % 10 == 0) {
          row.push_back(std::nullopt);
          continue;
        }
        switch (f.data_type) {
          case T::ftString:
            // Strings whose field_no is a multiple of 3 start with the Thai byte prefix; the
            // others are plain ASCII.
            row.push_back(f.field_no % 3 == 0 ? "\xCA\xC1\xAA\xD2\xC2 " + std::to_string(r)
                                              : "text value " + std::to_string(r));
            break;
          case T::ftMemo: row.push_back(std::string(120, 'm')); break;
          case T::ftFMTBcd: {
            // The first two bytes repeat the precision 12 and size 2 given to add for these
            // fields, and the third varies with the row, kept within 0..127.
            std::string bcd(34, '\0');
            bcd[0] = 12;
            bcd[1] = 2;
            bcd[2] = static_cast<char>(r & 0x7F);
            row.push_back(bcd);
            break;
          }
          case T::ftDateTime:
          // Date-times and floats are stored as an 8-byte double (r * 1.5). Integers, dates and
          // the time fall to default and are stored as a 4-byte int32 of r.
          case T::ftFloat: row.push_back(Bytes(static_cast<double>(r) * 1.5)); break;
          default: row.push_back(Bytes(static_cast<std::int32_t>(r))); break;
        }
      }
      rows_.push_back(std::move(row));
    }
  }

  void Rewind() { at_ = 0; }
  const std::vector<ProviderField>& Fields() const override { return fields_; }
  std::vector<tolva::ProviderOrderField> DefaultOrder() const override { return {{"id"}}; }
  std::vector<std::string> KeyFields() const override { return {"id"}; }
  bool Eof() const override { return at_ >= rows_.size(); }
  void Next() override { ++at_; }
  // index is a position in fields_, not a field_no. The span points into rows_, so it stays valid
  // only while the dataset lives unchanged.
  std::optional<std::span<const std::uint8_t>> FieldData(std::size_t index) override {
    const std::optional<std::string>& v = rows_[at_][index];
    if (!v) return std::nullopt;
    return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(v->data()),
                                         v->size());
  }

 private:
  template <typename V>
  static std::string Bytes(V v) {
    std::string b(sizeof v, '\0');
    std::memcpy(b.data(), &v, sizeof v);
    return b;
  }

  std::vector<ProviderField> fields_;
  std::vector<std::vector<std::optional<std::string>>> rows_;
  std::size_t at_ = 0;
};

void BM_BuildProviderPacket(benchmark::State& state) {
  FlatDataset dataset;
  std::size_t bytes = 0;
  for (auto _ : state) {
    dataset.Rewind();
    tolva::PacketArray packet = tolva::BuildProviderPacket(dataset);
    bytes = packet.size();
    benchmark::DoNotOptimize(packet.data());
  }
  // Each iteration counts 10,000 rows × 30 fields = 300,000 items.
  state.SetItemsProcessed(state.iterations() * kRows *
                          static_cast<std::int64_t>(dataset.Fields().size()));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_BuildProviderPacket)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
