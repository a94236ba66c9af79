// The parameters of a loaded packet: applied to the field descriptions and the store's
// switches, stored to be written back on export, or both.

#include <mutex>
#include <string>

#include "wire/dataset/internal/ds_base_names.h"
#include "wire/dataset/store_import.h"
#include "wire/dataset/internal/store_import_internal.h"

namespace tolva {
namespace {

using store_import::ReadUnsigned;

// The items of an array value: u32 count, then 2- or 4-byte items. False when the value is
// not such an array or is shorter than its count says.
bool ArrayItems(std::uint32_t type, std::span<const std::uint8_t> value,
                std::vector<std::uint32_t>& items) {
  // The list is cleared first and filled only after both checks pass, so every false return leaves
  // `items` empty.
  items.clear();
  const std::uint32_t width = TypeSize(type);
  if ((type & kTypeArrayValue) == 0 || (width != 2 && width != 4) || value.size() < 4) return false;
  const std::uint32_t count = ReadUnsigned(value.first(4));
  // The product is taken in 64 bits so that a count near 2^32 cannot wrap. For example, a 12-byte
  // value of width 4 allows a count of at most 2 (2*4 = 8 <= 12-4). The subtraction cannot
  // underflow because the size was checked to be at least 4.
  if (std::uint64_t{count} * width > value.size() - 4) return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    items.push_back(ReadUnsigned(value.subspan(4 + std::size_t{i} * width, width)));
  }
  return true;
}

// Keys match only in the same order: {1,2} and {2,1} differ.
bool SameKeys(const std::vector<IndexKey>& a, const std::vector<IndexKey>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Descending flags are not compared.
    if (a[i].field != b[i].field || a[i].case_insensitive != b[i].case_insensitive) return false;
  }
  return true;
}

}  // namespace

// Parameters are appended in the order they arrive. The `kParamRoundtrip` flag comes from the
// Roundtrip bit of the type word, ORed with whatever the caller adds. The value bytes are copied
// into the parameter.
void StoreImport::Store(DSBase& store, std::uint32_t key, std::string_view name, std::uint32_t type,
                        std::span<const std::uint8_t> value, std::uint8_t extra_flags) {
  StoredParameter p;
  p.key = key;
  p.flags =
      static_cast<std::uint8_t>(((type & kTypeRoundtrip) != 0 ? kParamRoundtrip : 0) | extra_flags);
  p.type = type;
  p.name = std::string(name);
  p.value.assign(value.begin(), value.end());
  store.parameters_.push_back(std::move(p));
}

// Key fields from items (field number with the descending and case-insensitive bits).
bool StoreImport::KeysFromItems(const DSBase& store, const std::vector<std::uint32_t>& items,
                                std::vector<IndexKey>& keys) {
  // The list is rejected if it has too many items, or if any item has field number 0 or one past
  // the field table. The caller then defines no index.
  if (items.size() > kMaxIndexKeys) return false;
  keys.clear();
  for (std::uint32_t item : items) {
    // The masked bits hold a 1-based field number; the rest are the flag bits.
    const std::uint32_t field = item & kKeyFieldMask;
    if (field == 0 || field > store.fields_.size()) return false;
    keys.push_back({static_cast<std::uint16_t>(field), (item & kKeyDescending) != 0,
                    (item & kKeyCaseInsensitive) != 0});
  }
  return true;
}

// Defines the index of "DEFAULT_ORDER", "PRIMARY_KEY" or "UNIQUE_KEY"; a failure here does
// not end the load.
void StoreImport::DefineKeyIndex(DSBase& store, AttributeCodeId code,
                                 const std::vector<std::uint32_t>& items) {
  std::vector<IndexKey> keys;
  if (!KeysFromItems(store, items, keys)) return;
  // The default order is created on demand, with no keys and not unique, so a primary or unique
  // key can be compared against it.
  if (!store.default_order_)
    store.default_order_ = StoreIndex{"DEFAULT_ORDER", {}, kIndexNotUnique};
  StoreIndex& order = *store.default_order_;
  // `DEFAULT_ORDER` replaces only the keys and leaves `unique_kind` as it was.
  if (code == AttributeCodeId::kDefaultOrder) {
    order.keys = keys;
    return;
  }
  const bool primary = code == AttributeCodeId::kPrimaryKey;
  // A key list equal to the default order marks the default order itself as primary or unique, and
  // no new index is added.
  if (SameKeys(order.keys, keys)) {
    order.unique_kind = primary ? kIndexPrimary : kIndexUnique;
    return;
  }
  const char* name = primary ? "PRIMARY_KEY" : "UNIQUE_KEY";
  if (store.HasIndex(name)) return;  // a second key of the same name is only stored
  store.indexes_.push_back(StoreIndex{name, keys, primary ? kIndexPrimary : kIndexUnique});
  // A primary key extends a non-unique default order that has keys, making it unique. For example,
  // order {3} with primary {1,3} becomes order {3,1}. The cap uses the sum of both sizes, even
  // though shared fields are not added twice.
  if (primary && !order.keys.empty() && order.unique_kind == kIndexNotUnique &&
      order.keys.size() + keys.size() <= kMaxIndexKeys) {
    for (const IndexKey& k : keys) {
      bool present = false;
      for (const IndexKey& o : order.keys) present = present || o.field == k.field;
      if (!present) order.keys.push_back(k);
    }
    order.unique_kind = kIndexUnique;
  }
}

// The switch is set on this store and, recursively, on every nested store its links hold.
void StoreImport::SetDisable(DSBase& store, AttributeCodeId code) {
  if (code == AttributeCodeId::kDisableDeletes) store.disable_deletes_ = true;
  if (code == AttributeCodeId::kDisableInserts) store.disable_inserts_ = true;
  if (code == AttributeCodeId::kDisableEdits) store.disable_edits_ = true;
  for (NestedLink& link : store.links_) {
    if (link.store) SetDisable(*link.store, code);
  }
}

PacketResult StoreImport::ApplyColumnAttribute(DSBase& store, std::uint32_t field_number,
                                               std::string_view name, std::uint32_t type,
                                               std::span<const std::uint8_t> value,
                                               FieldDescriptor* descriptor) {
  // The lock is recursive because `ApplyDatasetAttribute` already holds it when it calls this
  // function.
  std::lock_guard<std::recursive_mutex> guard(store.lock_);
  if (descriptor == nullptr) {
    if (field_number == 0 || field_number > store.fields_.size())
      return PacketResult::kNotApplicable;
    descriptor = &store.fields_[field_number - 1];
  }
  FieldDescriptor& f = *descriptor;
  // A 2-byte type is read from at most its first two bytes; any other type is read from the whole
  // value.
  const std::uint32_t number =
      TypeSize(type) == 2 ? ReadUnsigned(value.first(std::min<std::size_t>(value.size(), 2)))
                          : ReadUnsigned(value);
  switch (AttributeCode(name)) {
    case AttributeCodeId::kSubtype: {
      if (TypeClass(type) != kClassString) return PacketResult::kInvalidParameter;
      // `strnlen` stops at the value's end, so text without a terminating zero is never read past.
      const auto* text = reinterpret_cast<const char*>(value.data());
      const std::uint32_t code = SubtypeCode(std::string_view(text, strnlen(text, value.size())));
      f.subtype = code;
      // An autoinc subtype makes the field read-only. An unknown subtype is kept to be written
      // back, and `parameter_count` counts the field's kept parameters.
      if (code == kSubtypeAutoinc) f.attributes |= kFieldReadOnly;
      if (code == kSubtypeUnknown) {
        Store(store, field_number, name, type, value, kParamRoundtrip);
        ++f.parameter_count;
      }
      return PacketResult::kOk;
    }
    // `DECIMALS`, `WIDTH`, `ELEMENTS` and `CALCULATED` only set fields of the descriptor and are
    // not kept as parameters.
    case AttributeCodeId::kDecimals:
      f.units2 = number;
      return PacketResult::kOk;
    case AttributeCodeId::kWidth:
    case AttributeCodeId::kElements:
      f.units1 = number;
      return PacketResult::kOk;
    case AttributeCodeId::kCalculated:
      f.kind = number;
      return PacketResult::kOk;
    case AttributeCodeId::kTypeName:
      // A type name is always kept with the roundtrip flag, whatever its type word says.
      Store(store, field_number, name, type, value, kParamRoundtrip);
      ++f.parameter_count;
      return PacketResult::kOk;
    default:
      Store(store, field_number, name, type, value);
      ++f.parameter_count;
      return PacketResult::kOk;
  }
}

PacketResult ApplyDatasetAttribute(DSBase& store, std::uint32_t field_number, std::string_view name,
                                   std::uint32_t type, std::span<const std::uint8_t> value) {
  std::lock_guard<std::recursive_mutex> guard(store.lock_);
  if (field_number != 0) {
    return StoreImport::ApplyColumnAttribute(store, field_number, name, type, value, nullptr);
  }
  const AttributeCodeId code = AttributeCode(name);
  // The value is read as a number whatever its width; only some cases below use it.
  const std::uint32_t number = ReadUnsigned(value);
  std::vector<std::uint32_t> items;
  switch (code) {
    case AttributeCodeId::kDefaultOrder:
    case AttributeCodeId::kPrimaryKey:
    case AttributeCodeId::kUniqueKey:
      // The array bit is required, but items that fail to parse are passed over silently.
      if ((type & kTypeArrayValue) == 0) return PacketResult::kInvalidParameter;
      if (ArrayItems(type, value, items)) StoreImport::DefineKeyIndex(store, code, items);
      break;
    case AttributeCodeId::kChangeLog:
      // Items come in triples, and the third item keeps only its low byte. For example, items
      // 1,0,4,2,3,0x108 give (1,0,4) and (2,3,8). A malformed log fails the load, and a later
      // `CHANGE_LOG` replaces the earlier one.
      if (TypeSize(type) != 4 || !ArrayItems(type, value, items) || items.empty() ||
          items.size() % 3 != 0) {
        return PacketResult::kInvalidParameter;
      }
      store.change_log_.clear();
      for (std::size_t i = 0; i < items.size(); i += 3) {
        store.change_log_.push_back({items[i], items[i + 1], items[i + 2] & 0xFF});
      }
      return PacketResult::kOk;
    case AttributeCodeId::kDatasetDelta:
    case AttributeCodeId::kDelta:
      // A delta store stops logging changes.
      store.delta_ = true;
      store.log_changes_ = false;
      StoreImport::Store(store, 0, name, type, value, kParamApplied);
      return PacketResult::kOk;
    case AttributeCodeId::kReadOnly:
      store.read_only_ = number != 0;
      StoreImport::Store(store, 0, name, type, value, kParamApplied);
      return PacketResult::kOk;
    case AttributeCodeId::kLcid:
      // No locale table to check it against here; nothing in the store sorts by it.
      store.locale_ = number;
      StoreImport::Store(store, 0, name, type, value, kParamApplied);
      return PacketResult::kOk;
    case AttributeCodeId::kAutoIncValue:
      // The value is bound to the first autoinc field with a 4-byte length. Without such a field
      // it is dropped and not kept.
      for (const FieldDescriptor& f : store.fields_) {
        if (f.subtype == kSubtypeAutoinc && f.length == 4) {
          store.autoinc_field_ = f.field_number;
          store.autoinc_next_ = number;
          break;
        }
      }
      return PacketResult::kOk;
    case AttributeCodeId::kMdFieldLinks:
      // `items[0]` names the nested field, followed by p master fields and then p detail fields.
      // For example, {2,1,3,4,5} gives pairs (1,4) and (3,5). A trailing odd item is ignored, and
      // p is capped.
      if (ArrayItems(type, value, items) && !items.empty()) {
        const std::size_t p = std::min<std::size_t>((items.size() - 1) / 2, kMaxIndexKeys);
        for (NestedLink& link : store.links_) {
          if (link.field_number != items[0] || !link.store) continue;
          link.pairs.clear();
          for (std::size_t i = 0; i < p; ++i) {
            link.pairs.emplace_back(static_cast<std::uint16_t>(items[1 + i]),
                                    static_cast<std::uint16_t>(items[1 + p + i]));
          }
        }
      }
      return PacketResult::kOk;
    case AttributeCodeId::kUpdateMode:
      store.update_mode_ = number;
      StoreImport::Store(store, 0, name, type, value, kParamRoundtrip);
      return PacketResult::kOk;
    case AttributeCodeId::kMdSemantics:
      // Bits 0, 1 and 2 map to store flags 4, 8 and 0x20, so 5 becomes 0x24. The value is then
      // kept with its own flags.
      store.semantic_flags_ = ((number & 1) != 0 ? 4u : 0u) | ((number & 2) != 0 ? 8u : 0u) |
                              ((number & 4) != 0 ? 0x20u : 0u);
      break;
    case AttributeCodeId::kDisableDeletes:
    case AttributeCodeId::kDisableInserts:
    case AttributeCodeId::kDisableEdits:
      StoreImport::SetDisable(store, code);
      break;
    case AttributeCodeId::kBdeDomainX:
    case AttributeCodeId::kBdeRecordX:
    case AttributeCodeId::kBdeDefaultX:
      // The X variants break out of the switch and are kept as parameters; the Cl variants below
      // return without being kept. Default constraints take kind 2 and all others kind 1.
      store.constraints_.emplace_back(code == AttributeCodeId::kBdeDefaultX ? 2 : 1,
                                      std::vector<std::uint8_t>(value.begin(), value.end()));
      break;
    case AttributeCodeId::kBdeDomainCl:
    case AttributeCodeId::kBdeRecordCl:
    case AttributeCodeId::kBdeDefaultCl:
      store.constraints_.emplace_back(code == AttributeCodeId::kBdeDefaultCl ? 2 : 1,
                                      std::vector<std::uint8_t>(value.begin(), value.end()));
      return PacketResult::kOk;
    case AttributeCodeId::kDatasetContext:
    case AttributeCodeId::kTableName:
      StoreImport::Store(store, 0, name, type, value, kParamRoundtrip);
      return PacketResult::kOk;
    default:
      break;
  }
  // Anything that does not return above is kept, carrying only the roundtrip flag of its type
  // word.
  StoreImport::Store(store, 0, name, type, value);
  return PacketResult::kOk;
}

}  // namespace tolva
