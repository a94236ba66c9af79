#ifndef TOLVA_WIRE_PACKET_PROVIDER_DATASET_H_
#define TOLVA_WIRE_PACKET_PROVIDER_DATASET_H_

// The dataset a provider packet is built from (wire/packet/provider_packet.h): its fields,
// which may be flat (every query result) or structured (object, array and nested-dataset
// fields), its records, keys and indexes, its detail datasets, and what else the builder
// asks of it.
//
// A flat dataset implements the six pure functions; everything else has a default that
// stands for "none" (no name, no unique indexes, no constraints, no attributes, no details).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "wire/packet/field_property.h"
#include "wire/packet/field_type.h"

namespace tolva {

class ProviderDataset;

// Provider flags of a field, as a bit set: pfInUpdate 1, pfInWhere 2, pfInKey 4, pfHidden 8.
inline constexpr std::uint32_t kPfInUpdate = 1;
inline constexpr std::uint32_t kPfInWhere = 2;
inline constexpr std::uint32_t kPfInKey = 4;
inline constexpr std::uint32_t kPfHidden = 8;
inline constexpr std::uint32_t kPfDefault = kPfInUpdate | kPfInWhere;

// One field of a dataset as the packet builder reads it.
struct ProviderField {
  std::string name;       // FieldName, 8-bit text
  int field_no = 0;       // FieldNo, 1-based over the dataset's fields, sub-fields included
  TFieldType data_type = TFieldType::ftUnknown;
  int size = 0;           // characters of a string, bytes of ftBytes, scale of a decimal,
                          // elements of an array
  int precision = 0;      // Precision of ftBCD and ftFMTBcd (0 means 32)
  bool read_only = false;
  bool required = false;
  bool fixed_char = false;  // a string field that keeps its trailing blanks (CHAR)
  bool calculated = false;  // FieldKind is not fkData (calculated, lookup, aggregate, ...)
  std::uint32_t provider_flags = kPfDefault;
  std::string origin;     // "table.column", or empty

  // ---- Object fields (ftADT, ftArray, ftDataSet, ftReference) ----
  // ftADT: its sub-fields. ftArray: its element fields, one per element (`size` of them),
  // each with its own field_no; an element may itself be an ADT with sub-fields.
  std::vector<ProviderField> children;
  // ftDataSet and ftReference: the nested dataset, which the owner of this field keeps
  // positioned on the rows of the field's current record.
  ProviderDataset* nested = nullptr;
  std::string object_type;  // ObjectType ("TYPENAME")

  // ---- Display properties (wire/packet/field_property.h) ----
  // Written into "FIELDPROPS" when the provider asks for field properties; MinValue and
  // MaxValue also give "MINVALUE" and "MAXVALUE". Properties the field's class does not
  // publish, and values at their default, are left out.
  std::vector<FieldProperty> display;

  // ---- Constraints ----
  std::string default_expression;
  std::string imported_constraint;
  std::string custom_constraint;
  std::string constraint_error_message;
  std::string component_name;  // the field's own component name, for error texts
};

// DataSize of a field: the bytes of its record form (a string's size with its terminator).
int FieldDataSize(const ProviderField& field);

// Whether values of this type are blobs (a 4-byte length prefix in the packet).
bool FieldTypeIsBlob(TFieldType type);

// One field of an index definition. A definition whose only field is descending or
// case-insensitive as a whole flags that field so.
struct ProviderOrderField {
  std::string name;
  bool descending = false;
  bool case_insensitive = false;
};

// An index definition: its fields in order.
using ProviderIndex = std::vector<ProviderOrderField>;

// One item of the dataset's check constraints.
struct ProviderCheckConstraint {
  std::string imported_constraint;
  std::string custom_constraint;
  std::string error_message;
};

// A detail dataset linked to this one as its master: its rows follow the master's current
// record, matched on the paired fields.
struct ProviderDetail {
  ProviderDataset* dataset = nullptr;
  std::vector<std::string> master_fields;  // fields of the master
  std::vector<std::string> detail_fields;  // fields of the detail, in the same order
};

// A value of a packet parameter, in one of the kinds that have a packet form. Empty, null,
// 64-bit integers and anything else are kUnsupported, which the builder refuses.
struct ParamValue {
  enum class Kind : std::uint8_t {
    kUnsupported, kUInt8, kInt16, kInt32, kSingle, kDouble, kDateTime, kCurrency, kBoolean,
    kText, kArray,
  };
  Kind kind = Kind::kUnsupported;
  std::int64_t integer = 0;  // kUInt8, kInt16, kInt32; kCurrency: the amount times 10000
  double real = 0;           // kSingle, kDouble; kDateTime: days since 30 December 1899
  bool boolean = false;      // kBoolean
  std::string text;          // kText: 8-bit text
  std::vector<ParamValue> items;  // kArray: items of one numeric kind

  static ParamValue UInt8(std::uint8_t v) { return Number(Kind::kUInt8, v); }
  static ParamValue Int16(std::int16_t v) { return Number(Kind::kInt16, v); }
  static ParamValue Int32(std::int32_t v) { return Number(Kind::kInt32, v); }
  static ParamValue Currency(std::int64_t scaled) { return Number(Kind::kCurrency, scaled); }
  static ParamValue Single(float v) { return Real(Kind::kSingle, v); }
  static ParamValue Double(double v) { return Real(Kind::kDouble, v); }
  static ParamValue DateTime(double days) { return Real(Kind::kDateTime, days); }
  static ParamValue Boolean(bool v) {
    ParamValue p;
    p.kind = Kind::kBoolean;
    p.boolean = v;
    return p;
  }
  static ParamValue Text(std::string v) {
    ParamValue p;
    p.kind = Kind::kText;
    p.text = std::move(v);
    return p;
  }
  static ParamValue Array(std::vector<ParamValue> items) {
    ParamValue p;
    p.kind = Kind::kArray;
    p.items = std::move(items);
    return p;
  }

 private:
  static ParamValue Number(Kind kind, std::int64_t v) {
    ParamValue p;
    p.kind = kind;
    p.integer = v;
    return p;
  }
  static ParamValue Real(Kind kind, double v) {
    ParamValue p;
    p.kind = kind;
    p.real = v;
    return p;
  }
};

// A dataset-level packet parameter that the provider adds (TPacketAttribute).
struct TPacketAttribute {
  std::string name;
  ParamValue value;
  bool include_in_delta = false;  // sets the parameter's Roundtrip bit
};

// The dataset a packet is built from: its fields and a forward cursor over its records.
//
// The cursor starts on the first record. FieldData answers the current record's value of
// the field whose field_no is `index` + 1, in the field type's record form (see
// provider_packet.h), or nothing for NULL; the bytes stay valid until the next FieldData,
// Next or First call. For an object or nested-dataset field any bytes (even none) mean "not
// null". Implementations raise tolva::Error for values they cannot deliver.
class ProviderDataset {
 public:
  virtual ~ProviderDataset() = default;

  // The top-level fields in field order, sub-fields inside their object fields. They stay
  // in place while a packet is built.
  virtual const std::vector<ProviderField>& Fields() const = 0;
  // The default order (from the statement's ORDER BY), or empty for none.
  virtual std::vector<ProviderOrderField> DefaultOrder() const = 0;
  // The key field names, or empty for none.
  virtual std::vector<std::string> KeyFields() const = 0;

  virtual bool Eof() const = 0;
  virtual void Next() = 0;
  virtual std::optional<std::span<const std::uint8_t>> FieldData(std::size_t index) = 0;

  // Back to the first record; needed of nested and detail datasets only. The default
  // raises tolva::Error: a query result is read once.
  virtual void First();

  // The dataset's component name: a detail dataset's column name, and error texts.
  virtual std::string_view Name() const { return {}; }
  // The index definitions of kind unique.
  virtual std::vector<ProviderIndex> UniqueIndexes() const { return {}; }
  // The items of the dataset's check constraints.
  virtual std::vector<ProviderCheckConstraint> CheckConstraints() const { return {}; }
  // The dataset's own packet parameters, added after the builder's.
  virtual std::vector<TPacketAttribute> PacketAttributes() const { return {}; }
  // The datasets linked to this one as their master.
  virtual std::vector<ProviderDetail> Details() const { return {}; }
  // Whether the dataset is open; a detail dataset may be opened and closed by the builder.
  virtual bool Active() const { return true; }
  virtual void SetActive(bool) {}
  // The expression parser's compiled form of a constraint or default expression for the
  // field `field_name` (empty for a record constraint); `options` holds 1, plus 4 for a
  // default expression, 8 for a record constraint, 0x10 when a field name is given. The
  // default raises tolva::Error: such a dataset cannot carry constraints into a packet.
  virtual std::vector<std::uint8_t> CompileExpression(std::string_view expression,
                                                      std::string_view field_name,
                                                      std::uint32_t options);
};

}  // namespace tolva

#endif  // TOLVA_WIRE_PACKET_PROVIDER_DATASET_H_
