#ifndef TOLVA_WIRE_DATASET_DS_BASE_TESTING_H_
#define TOLVA_WIRE_DATASET_DS_BASE_TESTING_H_

// Test helpers: a store built field by field and record by record without a packet.

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wire/dataset/ds_base.h"

namespace tolva::testing {

inline FieldDescriptor MakeField(std::string_view name, std::uint32_t type, std::uint32_t length,
                                 std::uint32_t units1 = 0, std::uint32_t units2 = 0) {
  FieldDescriptor f;
  f.SetName(name);
  f.type = type;
  f.length = length;
  f.units1 = units1;
  f.units2 = units2;
  return f;
}

// Gives the store its field table (numbers, layout) and the empty default order.
inline void SetFields(DSBase& store, std::vector<FieldDescriptor> fields) {
  store.DefineFields(std::move(fields));
}

// One record under construction: every field blank until set.
class RecordBuilder {
 public:
  explicit RecordBuilder(DSBase& store) : store_(store), record_(store.RecordSize(), 0) {
    for (const FieldDescriptor& f : store.Fields()) record_[f.null_offset] = kStateBlank;
  }
  RecordBuilder& Bytes(std::size_t field, const void* bytes, std::size_t n) {
    const FieldDescriptor& f = store_.Fields()[field - 1];
    std::memcpy(record_.data() + f.offset, bytes, n);
    record_[f.null_offset] = kStateValue;
    return *this;
  }
  template <typename T>
  RecordBuilder& Set(std::size_t field, T value) {
    return Bytes(field, &value, sizeof(T));
  }
  RecordBuilder& Text(std::size_t field, std::string_view text) {
    const FieldDescriptor& f = store_.Fields()[field - 1];
    if (f.type != kStoreText) return Bytes(field, text.data(), text.size());  // rest stays zero
    store_.StoreText(record_.data() + f.offset, text);
    record_[f.null_offset] = kStateValue;
    return *this;
  }
  RecordBuilder& Blob(std::size_t field, std::string_view bytes) {
    const std::uint32_t n =
        store_.AddBlob({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    return Set(field, n);
  }
  RecordBuilder& State(std::size_t field, std::uint8_t state) {
    record_[store_.Fields()[field - 1].null_offset] = state;
    return *this;
  }
  // Appends the record with `attribute`; visible ones join the default order.
  std::uint32_t Append(std::uint8_t attribute = 0) {
    return store_.AppendRecord(record_.data(), attribute);
  }
  // Appends the record with `attribute` as a bare slot, outside the default order.
  std::uint32_t Slot(std::uint8_t attribute) {
    return store_.AppendSlot(record_.data(), attribute);
  }

 private:
  DSBase& store_;
  std::vector<std::uint8_t> record_;
};

inline std::vector<std::uint8_t> Hex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  int half = -1;
  for (char c : hex) {
    int v = (c >= '0' && c <= '9')   ? c - '0'
            : (c >= 'A' && c <= 'F') ? c - 'A' + 10
            : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                                     : -1;
    if (v < 0) continue;
    if (half < 0) {
      half = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(half * 16 + v));
      half = -1;
    }
  }
  return out;
}

}  // namespace tolva::testing

#endif  // TOLVA_WIRE_DATASET_DS_BASE_TESTING_H_
