// Any bytes as the recipe of a dataset (flat, object, array and nested-dataset fields, a
// detail dataset, keys, display properties, provider options, and rows of values that may be
// short or odd): the builder either raises a tolva::Error or writes a packet that the
// dataset store takes, whose export the store takes again and exports to the same bytes.
// Datasets the store cannot hold by design (an object without parts, a nested dataset
// without fields, a sized field of size 0, a nested dataset inside an array element, whose
// copies the store gives no nested store of their own) are not made.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "wire/dataset/ds_base.h"
#include "wire/packet/provider_dataset_testing.h"
#include "wire/packet/provider_packet.h"
#include "wire/dataset/store_export.h"
#include "wire/dataset/store_import.h"

namespace {

using tolva::ProviderField;
using tolva::testing::MemoryDataset;
using tolva::testing::ProviderRow;
using T = tolva::TFieldType;

constexpr T kTypes[] = {
    T::ftString,   T::ftSmallint, T::ftInteger, T::ftWord,     T::ftBoolean,  T::ftFloat,
    T::ftCurrency, T::ftBCD,      T::ftDate,    T::ftTime,     T::ftDateTime, T::ftBytes,
    T::ftVarBytes, T::ftAutoInc,  T::ftBlob,    T::ftMemo,     T::ftWideString, T::ftLargeint,
    T::ftTimeStamp, T::ftFMTBcd,  T::ftWideMemo, T::ftGuid,    T::ftFixedChar, T::ftGraphic,
    T::ftADT,      T::ftArray,    T::ftDataSet, T::ftReference,
};
constexpr int kMaxDepth = 3;

class Recipe {
 public:
  explicit Recipe(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint8_t Byte() { return at_ < bytes_.size() ? bytes_[at_++] : 0; }
  int Below(int n) { return Byte() % n; }
  std::string Bytes(std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<char>(Byte()));
    return out;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

class Maker {
 public:
  explicit Maker(Recipe& r) : r_(r) {}

  MemoryDataset& NewDataset(const MemoryDataset* master, int depth) {
    datasets_.push_back(std::make_unique<MemoryDataset>());
    MemoryDataset& d = *datasets_.back();
    d.master = master;
    d.name = "ds" + std::to_string(datasets_.size());
    const int fields = 1 + r_.Below(4);
    for (int i = 0; i < fields; ++i) d.fields.push_back(Field(d, depth, false));
    d.Number();
    return d;
  }

  // Rows for `d`, and for every dataset nested in it, one set per row of its master.
  void FillRows(MemoryDataset& d, std::vector<ProviderRow>& rows) {
    const int count = r_.Below(4);
    for (int i = 0; i < count; ++i) {
      ProviderRow row;
      AddValues(d.fields, row);
      rows.push_back(std::move(row));
      for (MemoryDataset* nested : NestedOf(d)) {
        nested->rows_by_master.emplace_back();
        FillRows(*nested, nested->rows_by_master.back());
      }
    }
  }

 private:
  ProviderField Field(MemoryDataset& owner, int depth, bool in_array) {
    ProviderField f;
    f.name = Name();
    f.data_type = kTypes[r_.Below(static_cast<int>(std::size(kTypes)))];
    const bool nested = f.data_type == T::ftDataSet || f.data_type == T::ftReference;
    if ((depth >= kMaxDepth && (f.data_type == T::ftADT || f.data_type == T::ftArray || nested)) ||
        (in_array && nested)) {
      f.data_type = T::ftInteger;
    }
    f.size = 1 + r_.Below(40);
    f.precision = r_.Below(33);
    if (f.data_type == T::ftBCD || f.data_type == T::ftFMTBcd) f.size %= f.precision + 1;
    const std::uint8_t flags = r_.Byte();
    f.read_only = flags & 1;
    f.required = flags & 2;
    f.calculated = (flags & 0x1C) == 0x1C;
    f.fixed_char = flags & 8;
    if (flags & 0x20) f.provider_flags = flags >> 4;
    if (flags & 0x40) f.origin = Name();
    if (flags & 0x80) {
      static const char* kNames[] = {"DisplayLabel", "Visible", "MinValue", "MaxValue", "currency",
                                     "Alignment",    "EditMask", "DisplayWidth"};
      const char* name = kNames[r_.Below(8)];
      switch (r_.Below(4)) {
        case 0: f.display.push_back(tolva::FieldProperty::String(name, Name())); break;
        case 1: f.display.push_back(tolva::FieldProperty::Integer(name, r_.Byte() - 128)); break;
        case 2: f.display.push_back(tolva::FieldProperty::Boolean(name, r_.Byte() & 1)); break;
        default: f.display.push_back(tolva::FieldProperty::Ident(name, "taCenter")); break;
      }
    }
    switch (f.data_type) {
      case T::ftADT: {
        const int parts = 1 + r_.Below(3);
        for (int i = 0; i < parts; ++i) f.children.push_back(Field(owner, depth + 1, in_array));
        break;
      }
      case T::ftArray: {
        f.size = 1 + r_.Below(3);
        const ProviderField element = Field(owner, depth + 1, true);
        for (int i = 0; i < f.size; ++i) {
          f.children.push_back(element);
          f.children.back().name = f.name + "[" + std::to_string(i) + "]";
        }
        break;
      }
      case T::ftDataSet:
      case T::ftReference:
        f.nested = &NewDataset(&owner, depth + 1);
        break;
      default:
        break;
    }
    return f;
  }

  std::string Name() {
    const std::size_t n = 1 + static_cast<std::size_t>(r_.Below(40));
    std::string name;
    for (std::size_t i = 0; i < n; ++i) name.push_back(static_cast<char>('a' + r_.Below(26)));
    return name;
  }

  void AddValues(const std::vector<ProviderField>& fields, ProviderRow& row) {
    for (const ProviderField& f : fields) {
      const std::uint8_t how = r_.Byte();
      if (how % 5 == 0) {
        row.push_back(std::nullopt);
      } else {
        // Mostly the record form's own size; sometimes another length.
        const int size = tolva::FieldDataSize(f);
        const std::size_t n = how % 7 == 0 || size == 0 ? static_cast<std::size_t>(r_.Below(24))
                                                        : static_cast<std::size_t>(size);
        row.push_back(r_.Bytes(n));
      }
      AddValues(f.children, row);
    }
  }

  std::vector<MemoryDataset*> NestedOf(const MemoryDataset& d) {
    std::vector<MemoryDataset*> out;
    for (auto& other : datasets_) {
      if (other->master == &d) out.push_back(other.get());
    }
    return out;
  }

  Recipe& r_;
  std::vector<std::unique_ptr<MemoryDataset>> datasets_;
};

std::vector<std::uint8_t> Export(tolva::DSBase& store) {
  tolva::PacketArray packet;
  if (tolva::StreamDataPacket(store, packet) != tolva::PacketResult::kOk) std::abort();
  return std::vector<std::uint8_t>(packet.data(), packet.data() + packet.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Recipe recipe(std::span<const std::uint8_t>(data, size));
  Maker maker(recipe);
  MemoryDataset& top = maker.NewDataset(nullptr, 0);
  if (recipe.Byte() & 1) {
    // A detail dataset linked on the first fields of both.
    MemoryDataset& detail = maker.NewDataset(&top, 1);
    detail.active = recipe.Byte() & 1;
    top.details.push_back({&detail, {top.fields[0].name}, {detail.fields[0].name}});
  }
  if (recipe.Byte() & 1) top.keys = {top.fields[recipe.Below(static_cast<int>(top.fields.size()))].name};
  if (recipe.Byte() & 1) top.order = {{top.fields[0].name, true, false}};
  maker.FillRows(top, top.rows);

  tolva::TDataPacketWriter builder;
  builder.options = static_cast<std::uint16_t>(recipe.Byte() | (recipe.Byte() << 8));
  std::int32_t count = -1;
  tolva::PacketArray built;
  try {
    built = builder.BuildDataPacket(top, count);
  } catch (const tolva::Error&) {
    return 0;
  }
  const std::vector<std::uint8_t> packet(built.data(), built.data() + built.size());
  tolva::DSBase store;
  if (tolva::AcceptDataPacket(store, packet, true) != tolva::PacketResult::kOk) {
    std::abort();  // the store must take what the builder writes
  }
  const std::vector<std::uint8_t> first = Export(store);
  tolva::DSBase again;
  if (tolva::AcceptDataPacket(again, first, true) != tolva::PacketResult::kOk ||
      Export(again) != first) {
    std::abort();
  }
  builder.CloseDetails();
  return 0;
}
