// The provider builder's parameters: how a value becomes a parameter's bytes, and the
// dataset parameters of a level (constraints, keys, field links, the provider's own).

#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "base/ascii.h"
#include "wire/packet/packet_format.h"
#include "wire/packet/internal/provider_builder.h"

namespace tolva {
namespace {

using provider::ColumnInfo;
using provider::kDatasetArea;
using provider::TInfoArray;
using Kind = ParamValue::Kind;

// Flags of an index field's number.
inline constexpr std::int32_t kCaseInsensitiveKey = 0x4000;
inline constexpr std::int32_t kDescendingKey = 0x8000;

[[noreturn]] void CannotStore() {
  throw EDSWriter("Value cannot be stored in an optional parameter", 0);
}

template <typename V>
void Append(std::string& out, V v) {
  out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

// The width of a numeric kind in the packet and in an array, and whether it is an integer.
struct NumericForm {
  std::uint32_t width;
  bool integer;
};

NumericForm FormOf(Kind kind) {
  switch (kind) {
    case Kind::kUInt8: return {1, true};
    case Kind::kInt16: return {2, true};
    case Kind::kInt32: return {4, true};
    case Kind::kSingle: return {4, false};
    case Kind::kDouble:
    case Kind::kDateTime:
    case Kind::kCurrency: return {8, false};
    case Kind::kBoolean: return {2, false};
    default: CannotStore();
  }
}

// The in-memory bytes of one numeric value.
void AppendNumber(std::string& out, const ParamValue& v) {
  switch (v.kind) {
    case Kind::kUInt8: Append(out, static_cast<std::uint8_t>(v.integer)); break;
    case Kind::kInt16: Append(out, static_cast<std::int16_t>(v.integer)); break;
    case Kind::kInt32: Append(out, static_cast<std::int32_t>(v.integer)); break;
    case Kind::kSingle: Append(out, static_cast<float>(v.real)); break;
    case Kind::kDouble:
    case Kind::kDateTime: Append(out, v.real); break;
    case Kind::kCurrency: Append(out, v.integer); break;
    case Kind::kBoolean: Append(out, static_cast<std::uint16_t>(v.boolean ? 0xFFFF : 0)); break;
    default: CannotStore();
  }
}

// Items of the index arrays and field-link arrays.
ParamValue Int32Array(const std::vector<std::int32_t>& items) {
  std::vector<ParamValue> values;
  for (std::int32_t i : items) values.push_back(ParamValue::Int32(i));
  return ParamValue::Array(std::move(values));
}

ParamValue Int16Array(const std::vector<std::int32_t>& items) {
  std::vector<ParamValue> values;
  for (std::int32_t i : items) values.push_back(ParamValue::Int16(static_cast<std::int16_t>(i)));
  return ParamValue::Array(std::move(values));
}

bool FindField(const std::vector<ProviderField>& fields, std::string_view name) {
  for (const ProviderField& f : fields) {
    if (EqualsIgnoringAsciiCase(f.name, name) || FindField(f.children, name)) return true;
  }
  return false;
}

// The first ColumnInfo of the level (its own columns only) whose field bears exactly that
// name; a name the dataset does not know at all fails as the dataset's field lookup does.
int FindColumnNumber(ProviderDataset& dataset, std::string_view name, const TInfoArray& infos) {
  for (const ColumnInfo& c : infos) {
    if (c.field != nullptr && c.field->name == name) return c.column_number;
  }
  if (!FindField(dataset.Fields(), name)) {
    const std::string prefix = dataset.Name().empty() ? "" : std::string(dataset.Name()) + ": ";
    throw EDSWriter(prefix + "Field '" + std::string(name) + "' not found", 0);
  }
  return -1;
}

// IndexFieldNumbers: each field's column number with 0x4000 for case-insensitive and 0x8000
// for descending.
std::vector<std::int32_t> IndexFieldNumbers(ProviderDataset& dataset, const ProviderIndex& index,
                                            const TInfoArray& infos) {
  std::vector<std::int32_t> items;
  for (const ProviderOrderField& f : index) {
    std::int32_t n = FindColumnNumber(dataset, f.name, infos);
    if (f.case_insensitive) n += kCaseInsensitiveKey;
    if (f.descending) n += kDescendingKey;
    items.push_back(n);
  }
  return items;
}

// The unique index that serves the key fields: one on exactly these fields, else one whose
// fields begin with them; descending indexes serve no key. The index of `indexes`, or -1.
int IndexForFields(const std::vector<ProviderIndex>& indexes, const std::vector<std::string>& keys) {
  for (const bool exact : {true, false}) {
    for (std::size_t i = 0; i < indexes.size(); ++i) {
      const ProviderIndex& index = indexes[i];
      bool descending = false;
      for (const ProviderOrderField& f : index) descending = descending || f.descending;
      if (descending || index.size() < keys.size() || (exact && index.size() != keys.size())) {
        continue;
      }
      bool match = true;
      for (std::size_t k = 0; k < keys.size() && match; ++k) match = EqualsIgnoringAsciiCase(index[k].name, keys[k]);
      if (match) return static_cast<int>(i);
    }
  }
  return -1;
}

// Every field of the dataset's full field list (sub-fields and array elements included), with
// its full name, depth first.
struct ListedField {
  const ProviderField* field;
  std::string full_name;
};

void ListFields(const std::vector<ProviderField>& fields, const std::string& parent,
                std::vector<ListedField>& out) {
  for (const ProviderField& f : fields) {
    std::string name = parent.empty() ? f.name : parent + "." + f.name;
    out.push_back({&f, name});
    // Array elements carry their own full names ("A[0]"); ADT sub-fields go under theirs.
    ListFields(f.children, f.data_type == TFieldType::ftADT ? name : std::string(), out);
  }
}

inline constexpr std::string_view kConstraintFailed = "Record or field constraint failed.";

enum class ExpressionKind : std::uint8_t { kField, kRecord, kDefault };


}  // namespace

void TDataPacketWriter::State::AddOptionalParam(int area, const char* name, const ParamValue& value,
                                                bool include_in_delta) {
  std::uint32_t type = 0;
  std::string bytes;
  switch (value.kind) {
    case Kind::kUInt8:
    case Kind::kInt16:
    case Kind::kInt32:
      type = MakeTypeWord(kClassInteger, FormOf(value.kind).width);
      AppendNumber(bytes, value);
      break;
    case Kind::kSingle:
      // Widened to a double: class 4 has no 4-byte form, so the packet writer would refuse
      // the single as it stands.
      type = MakeTypeWord(kClassFloat, 8);
      Append(bytes, static_cast<double>(static_cast<float>(value.real)));
      break;
    case Kind::kDouble:
    case Kind::kDateTime:
      type = MakeTypeWord(kClassFloat, 8);
      AppendNumber(bytes, value);
      break;
    case Kind::kCurrency:
      // The decimal class always takes 18 bytes in the packet: the 8 of the currency value
      // and zeros, rather than whatever lay behind them.
      type = MakeTypeWord(kClassBcd, 8);
      AppendNumber(bytes, value);
      bytes.resize(kBcdWireSize, '\0');
      break;
    case Kind::kBoolean:
      type = MakeTypeWord(kClassBoolean, 2);
      AppendNumber(bytes, value);
      break;
    case Kind::kText: {
      // u16 (length + 1), the text, its terminator.
      if (value.text.size() >= 0xFFFF) CannotStore();
      type = MakeTypeWord(kClassString, 2, kTypeVarying);
      Append(bytes, static_cast<std::uint16_t>(value.text.size() + 1));
      bytes += value.text;
      bytes.push_back('\0');
      break;
    }
    case Kind::kArray: {
      // u32 count, then the items back to back; integers under the unsigned class, the
      // other numbers as bytes of their width.
      const Kind item_kind = value.items.empty() ? Kind::kInt32 : value.items.front().kind;
      const NumericForm form = FormOf(item_kind);
      type = MakeTypeWord(form.integer ? kClassUnsigned : kClassBytes, form.width, kTypeArrayValue);
      Append(bytes, static_cast<std::uint32_t>(value.items.size()));
      for (const ParamValue& item : value.items) {
        if (item.kind != item_kind) CannotStore();
        AppendNumber(bytes, item);
      }
      break;
    }
    default: CannotStore();
  }
  if (include_in_delta) type |= kTypeRoundtrip;
  Check(writer->AddPacketAttribute(area, name, type, static_cast<std::uint32_t>(bytes.size()),
                                   bytes.data()));
}

void TDataPacketWriter::State::AddConstraintParams(ProviderDataset& dataset) {
  const std::string dataset_name(dataset.Name());
  // One expression: its error text, the parser's compiled form, and the parameter value
  // u32 T, u32 L, u32 field index, u8 flag 0, L bytes of text, the compiled bytes.
  auto add = [&](const std::string& expression, const std::string& message, ExpressionKind kind,
                 std::uint32_t index, const std::string& field_name, const std::string& prefix) {
    if (expression.empty()) return;
    std::string text;
    if (kind == ExpressionKind::kDefault || !message.empty()) {
      text = kind == ExpressionKind::kDefault ? std::string() : message;
    } else if (kind == ExpressionKind::kRecord || field_name.empty()) {
      text = std::string(kConstraintFailed) + " " + expression;
    } else {
      text = std::string(kConstraintFailed) + " Field: " + field_name + " " + expression;
    }
    std::uint32_t options = 1;
    if (kind == ExpressionKind::kDefault) options += 4;
    if (kind == ExpressionKind::kRecord) options += 8;
    if (!field_name.empty()) options += 0x10;
    std::vector<std::uint8_t> compiled;
    try {
      compiled = dataset.CompileExpression(expression, field_name, options);
    } catch (const std::exception& e) {
      const char* what = kind == ExpressionKind::kRecord  ? "record constraint"
                         : kind == ExpressionKind::kDefault ? "default expression"
                                                            : "field constraint";
      throw EDSWriter(prefix + "Preparation of " + what + " failed with error \"" + e.what() + "\"", 0);
    }
    const auto l = static_cast<std::uint32_t>(text.empty() ? 0 : text.size() + 1);
    const auto t = static_cast<std::uint32_t>(9 + l + compiled.size());
    std::string bytes;
    Append(bytes, t);
    Append(bytes, l);
    Append(bytes, index);
    bytes.push_back('\0');
    if (l != 0) bytes.append(text.c_str(), l);
    bytes.append(compiled.begin(), compiled.end());
    const char* name = kind == ExpressionKind::kRecord  ? "BDERECORD_X"
                       : kind == ExpressionKind::kDefault ? "BDEDEFAULT_X"
                                                          : "BDEDOMAIN_X";
    Check(writer->AddPacketAttribute(kDatasetArea, name, MakeTypeWord(kClassBytes, 4, kTypeVarying),
                                     static_cast<std::uint32_t>(bytes.size()), bytes.data()));
  };

  const std::string record_prefix = dataset_name.empty() ? "" : dataset_name + ": ";
  for (const ProviderCheckConstraint& c : dataset.CheckConstraints()) {
    add(c.imported_constraint, c.error_message, ExpressionKind::kRecord, 0, "", record_prefix);
    add(c.custom_constraint, c.error_message, ExpressionKind::kRecord, 0, "", record_prefix);
  }
  std::vector<ListedField> fields;
  ListFields(dataset.Fields(), "", fields);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const ProviderField& f = *fields[i].field;
    const std::string& full = fields[i].full_name;
    const std::string prefix = !f.component_name.empty() ? f.component_name + ": "
                               : !dataset_name.empty()    ? dataset_name + "." + full + ": "
                                                          : full + ": ";
    const auto index = static_cast<std::uint32_t>(i + 1);
    add(f.default_expression, "", ExpressionKind::kDefault, index, full, prefix);
    add(f.imported_constraint, f.constraint_error_message, ExpressionKind::kField, index, full, prefix);
    add(f.custom_constraint, f.constraint_error_message, ExpressionKind::kField, index, full, prefix);
  }
}

void TDataPacketWriter::State::AddKeyParams(ProviderDataset& dataset, const TInfoArray& infos) {
  if (!Option(poRetainServerOrder)) {
    const ProviderIndex order = dataset.DefaultOrder();
    if (!order.empty()) {
      AddOptionalParam(kDatasetArea, "DEFAULT_ORDER",
                       Int32Array(IndexFieldNumbers(dataset, order, infos)), false);
    }
  }
  const std::vector<std::string> keys = dataset.KeyFields();
  std::vector<ProviderIndex> unique = dataset.UniqueIndexes();
  if (!keys.empty()) {
    const int found = unique.empty() ? -1 : IndexForFields(unique, keys);
    if (found >= 0) {
      AddOptionalParam(kDatasetArea, "PRIMARY_KEY",
                       Int32Array(IndexFieldNumbers(dataset, unique[static_cast<std::size_t>(found)], infos)),
                       false);
      unique.erase(unique.begin() + found);
    } else {
      std::vector<std::int32_t> items;
      for (const std::string& k : keys) items.push_back(FindColumnNumber(dataset, k, infos));
      AddOptionalParam(kDatasetArea, "PRIMARY_KEY", Int16Array(items), false);
    }
  }
  for (const ProviderIndex& index : unique) {
    AddOptionalParam(kDatasetArea, "UNIQUE_KEY", Int32Array(IndexFieldNumbers(dataset, index, infos)),
                     false);
  }
}

void TDataPacketWriter::State::AddFieldLinkParams(ProviderDataset& master, const TInfoArray& infos) {
  for (const ColumnInfo& c : infos) {
    if (!c.is_detail) continue;
    const std::size_t n = c.master_fields.size();
    if (n == 0 || c.detail_fields.size() < n) continue;
    // The master's fields are this level's; the detail's are its own level's.
    std::vector<std::int32_t> items{c.column_number};
    for (const std::string& m : c.master_fields) items.push_back(FindColumnNumber(master, m, infos));
    for (std::size_t i = 0; i < n; ++i) {
      items.push_back(FindColumnNumber(*c.dataset, c.detail_fields[i], c.children));
    }
    AddOptionalParam(kDatasetArea, "MD_FIELDLINKS", Int16Array(items), false);
  }
}

void TDataPacketWriter::State::AddProviderParams(ProviderDataset& dataset) {
  for (const TPacketAttribute& a : dataset.PacketAttributes()) {
    AddOptionalParam(kDatasetArea, a.name.c_str(), a.value, a.include_in_delta);
  }
  if (owner.on_get_dataset_properties) {
    for (const TPacketAttribute& a : owner.on_get_dataset_properties(dataset)) {
      AddOptionalParam(kDatasetArea, a.name.c_str(), a.value, a.include_in_delta);
    }
  }
}

}  // namespace tolva
