#ifndef TOLVA_WIRE_PACKET_PROVIDER_DATASET_TESTING_H_
#define TOLVA_WIRE_PACKET_PROVIDER_DATASET_TESTING_H_

// Test helpers (header-only; *_test.cpp and fuzz targets only): an in-memory dataset for the
// provider packet builder, with object, array and nested-dataset fields and detail datasets.

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "wire/packet/provider_dataset.h"

namespace tolva::testing {

// A value in its record form (raw bytes), or nullopt for null.
using ProviderValue = std::optional<std::string>;
// One record: a value per field number (field_no - 1), sub-fields and elements included.
using ProviderRow = std::vector<ProviderValue>;

template <typename T>
std::string RecordBytes(T value) {
  std::string bytes(sizeof(T), '\0');
  std::memcpy(bytes.data(), &value, sizeof(T));
  return bytes;
}

inline ProviderField MakeProviderField(std::string name, TFieldType type, int size = 0,
                                       std::vector<ProviderField> children = {}) {
  ProviderField f;
  f.name = std::move(name);
  f.data_type = type;
  f.size = size;
  f.children = std::move(children);
  return f;
}

class MemoryDataset : public ProviderDataset {
 public:
  std::string name;
  std::vector<ProviderField> fields;
  std::vector<ProviderRow> rows;
  // A nested or detail dataset follows its master: its rows are rows_by_master[master->at].
  const MemoryDataset* master = nullptr;
  std::vector<std::vector<ProviderRow>> rows_by_master;
  std::vector<ProviderOrderField> order;
  std::vector<std::string> keys;
  std::vector<ProviderIndex> unique;
  std::vector<ProviderCheckConstraint> checks;
  std::vector<TPacketAttribute> attributes;
  std::vector<ProviderDetail> details;
  bool active = true;
  int set_active_calls = 0;
  std::size_t at = 0;
  // The compiled form CompileExpression gives every expression; an expression that is
  // "fail" raises instead.
  std::string compiled = "\x01\x02";

  // Numbers the fields depth first from 1, as FieldNo does; call after setting `fields`.
  MemoryDataset& Number() {
    int next = 1;
    Number(fields, next);
    return *this;
  }

  const std::vector<ProviderRow>& Rows() const {
    static const std::vector<ProviderRow> kNone;
    if (master == nullptr) return rows;
    return master->at < rows_by_master.size() ? rows_by_master[master->at] : kNone;
  }

  const std::vector<ProviderField>& Fields() const override { return fields; }
  std::vector<ProviderOrderField> DefaultOrder() const override { return order; }
  std::vector<std::string> KeyFields() const override { return keys; }
  bool Eof() const override { return at >= Rows().size(); }
  void Next() override { ++at; }
  void First() override { at = 0; }
  std::optional<std::span<const std::uint8_t>> FieldData(std::size_t i) override {
    const ProviderRow& row = Rows().at(at);
    if (i >= row.size() || !row[i]) return std::nullopt;
    return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(row[i]->data()),
                                         row[i]->size());
  }
  std::string_view Name() const override { return name; }
  std::vector<ProviderIndex> UniqueIndexes() const override { return unique; }
  std::vector<ProviderCheckConstraint> CheckConstraints() const override { return checks; }
  std::vector<TPacketAttribute> PacketAttributes() const override { return attributes; }
  std::vector<ProviderDetail> Details() const override { return details; }
  bool Active() const override { return active; }
  void SetActive(bool on) override {
    active = on;
    ++set_active_calls;
  }
  std::vector<std::uint8_t> CompileExpression(std::string_view expression, std::string_view,
                                              std::uint32_t) override {
    if (expression == "fail") throw Error("syntax error");
    return std::vector<std::uint8_t>(compiled.begin(), compiled.end());
  }

 private:
  static void Number(std::vector<ProviderField>& fields, int& next) {
    for (ProviderField& f : fields) {
      f.field_no = next++;
      Number(f.children, next);
    }
  }
};

}  // namespace tolva::testing

#endif  // TOLVA_WIRE_PACKET_PROVIDER_DATASET_TESTING_H_
