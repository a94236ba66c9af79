/*
 * Creates TField objects, either from a column descriptor of a DSBase store or from a class name,
 * and turns a field's settings into and out of lists of named FieldProperty values. Values are
 * read and written through the owning dataset: field_no_ is a 1-based index into the store's
 * fields, the descriptor's null_offset byte of the record holds the value state, and the
 * StoreValue and PutStore helpers do the conversions. Reads work on the active record and yield
 * null or empty without one, while writes go through EditBuffer, which requires a dataset in edit
 * state and a bound field.
 */
#include "wire/dataset_field.h"

#include <array>
#include <cstring>
#include <functional>
#include <utility>

#include "wire/client_dataset.h"
#include "wire/dataset_field_value.h"
#include "wire/ds_base.h"

namespace tolva {
namespace {

// ProviderFlags names in the order component text writes them.
constexpr std::array<std::pair<std::uint32_t, std::string_view>, 4> kProviderFlagNames = {{
    {pfInUpdate, "pfInUpdate"},
    {pfInWhere, "pfInWhere"},
    {pfInKey, "pfInKey"},
    {pfHidden, "pfHidden"},
}};

// These helpers set only the name, the kind and the one value slot that kind uses.
FieldProperty StringProperty(std::string_view name, std::string_view value) {
  FieldProperty p;
  p.name = name;
  p.kind = FieldProperty::Kind::kString;
  p.text = value;
  return p;
}

FieldProperty IntegerProperty(std::string_view name, std::int64_t value) {
  FieldProperty p;
  p.name = name;
  p.kind = FieldProperty::Kind::kInteger;
  p.integer = value;
  return p;
}

FieldProperty TrueProperty(std::string_view name) {
  FieldProperty p;
  p.name = name;
  p.kind = FieldProperty::Kind::kBoolean;
  p.boolean = true;
  return p;
}

// Both name and kind must match, so a property with a known name but another kind counts as
// unknown and SetPublishedProperty returns false for it.
bool IsKind(const FieldProperty& p, std::string_view name, FieldProperty::Kind kind) {
  return p.name == name && p.kind == kind;
}

// The first stored parameter of field `key` named `name`.
const StoredParameter* FindParameter(const DSBase& store, std::uint32_t key,
                                     std::string_view name) {
  // Scans in store order; only the first match counts, so later duplicates are ignored.
  for (const StoredParameter& p : store.parameters) {
    if (p.key == key && p.name == name) return &p;
  }
  return nullptr;
}

// The blob types by subtype; any other subtype, and none, is ftBlob.
TFieldType BlobTypeOf(std::uint32_t subtype) {
  // NewFieldForColumn picks the class on its own: kSubtypeHMemo makes a TMemoField there while
  // this gives it ftOraClob, and subtypes like 34 get a named blob type but a plain TBlobField.
  switch (subtype) {
    case kSubtypeText:
      return TFieldType::ftMemo;
    case 24:
      return TFieldType::ftFmtMemo;
    case 25:
      return TFieldType::ftParadoxOle;
    case kSubtypeGraphics:
      return TFieldType::ftGraphic;
    case 27:
      return TFieldType::ftDBaseOle;
    case 28:
      return TFieldType::ftTypedBinary;
    case kSubtypeWideText:
      return TFieldType::ftWideMemo;
    case kSubtypeHMemo:
      return TFieldType::ftOraClob;
    case 34:
      return TFieldType::ftOraBlob;
    default:
      return TFieldType::ftBlob;
  }
}

// Maps store type and, for text, 32-bit integer, float and blob columns only, the subtype to a
// field class; kStoreUInt32 never becomes an autoinc field, and both 64-bit types share
// TLargeintField.
std::unique_ptr<TField> NewFieldForColumn(const FieldDescriptor& f) {
  switch (f.type) {
    case kStoreText:
      if (f.subtype == kSubtypeGuid) return std::make_unique<TGuidField>();
      return std::make_unique<TStringField>();
    case kStoreWideText:
      return std::make_unique<TWideStringField>();
    case kStoreInt16:
      return std::make_unique<TSmallintField>();
    case kStoreInt32:
      if (f.subtype == kSubtypeAutoinc) return std::make_unique<TAutoIncField>();
      return std::make_unique<TIntegerField>();
    case kStoreUInt32:
      return std::make_unique<TIntegerField>();
    case kStoreInt64:
    case kStoreUInt64:
      return std::make_unique<TLargeintField>();
    case kStoreUInt16:
      return std::make_unique<TWordField>();
    case kStoreBoolean:
      return std::make_unique<TBooleanField>();
    case kStoreFloat:
      if (f.subtype == kSubtypeMoney) return std::make_unique<TCurrencyField>();
      return std::make_unique<TFloatField>();
    case kStoreBcd:
      return std::make_unique<TBCDField>();
    case kStoreFmtBcd:
      return std::make_unique<TFMTBCDField>();
    case kStoreDate:
      return std::make_unique<TDateField>();
    case kStoreTime:
      return std::make_unique<TTimeField>();
    case kStoreDateTime:
      return std::make_unique<TDateTimeField>();
    case kStoreSqlTimestamp:
      return std::make_unique<TSQLTimeStampField>();
    case kStoreBytes:
      return std::make_unique<TBytesField>();
    case kStoreVarBytes:
      return std::make_unique<TVarBytesField>();
    case kStoreBlob:
      // kSubtypeText and kSubtypeHMemo both make a memo field; every other blob subtype gets the
      // plain blob class.
      switch (f.subtype) {
        case kSubtypeText:
        case kSubtypeHMemo:
          return std::make_unique<TMemoField>();
        case kSubtypeGraphics:
          return std::make_unique<TGraphicField>();
        case kSubtypeWideText:
          return std::make_unique<TWideMemoField>();
        default:
          return std::make_unique<TBlobField>();
      }
    default:
      return nullptr;  // no field class shows this type
  }
}

using FieldFactory = std::unique_ptr<TField> (*)();
template <typename T>
std::unique_ptr<TField> Make() {
  return std::make_unique<T>();
}

// The count in the array type must equal the number of entries; CreateFieldByClassName searches it
// linearly by exact, case-sensitive name.
constexpr std::array<std::pair<std::string_view, FieldFactory>, 23> kFieldClasses = {{
    {"TStringField", &Make<TStringField>},
    {"TGuidField", &Make<TGuidField>},
    {"TWideStringField", &Make<TWideStringField>},
    {"TSmallintField", &Make<TSmallintField>},
    {"TIntegerField", &Make<TIntegerField>},
    {"TAutoIncField", &Make<TAutoIncField>},
    {"TLargeintField", &Make<TLargeintField>},
    {"TWordField", &Make<TWordField>},
    {"TBooleanField", &Make<TBooleanField>},
    {"TFloatField", &Make<TFloatField>},
    {"TCurrencyField", &Make<TCurrencyField>},
    {"TBCDField", &Make<TBCDField>},
    {"TFMTBCDField", &Make<TFMTBCDField>},
    {"TDateField", &Make<TDateField>},
    {"TTimeField", &Make<TTimeField>},
    {"TDateTimeField", &Make<TDateTimeField>},
    {"TSQLTimeStampField", &Make<TSQLTimeStampField>},
    {"TBytesField", &Make<TBytesField>},
    {"TVarBytesField", &Make<TVarBytesField>},
    {"TMemoField", &Make<TMemoField>},
    {"TGraphicField", &Make<TGraphicField>},
    {"TWideMemoField", &Make<TWideMemoField>},
    {"TBlobField", &Make<TBlobField>},
}};

}  // namespace

// ---- TField -----------------------------------------------------------------------------

TField::~TField() = default;

// FieldName is always written; Origin, ProviderFlags, ReadOnly and Required appear only when they
// differ from their defaults, followed by the subclass's own properties.
std::vector<FieldProperty> TField::PublishedProperties() const {
  std::vector<FieldProperty> out;
  out.push_back(StringProperty("FieldName", field_name_));
  if (!origin_.empty()) out.push_back(StringProperty("Origin", origin_));
  if (provider_flags_ != kDefaultProviderFlags) {
    FieldProperty p;
    p.name = "ProviderFlags";
    p.kind = FieldProperty::Kind::kSet;
    // Elements come out in table order, not bit order, and set bits with no name in the table are
    // dropped; pfInKey|pfInUpdate gives {"pfInUpdate", "pfInKey"}.
    for (const auto& [bit, name] : kProviderFlagNames) {
      if ((provider_flags_ & bit) != 0) p.elements.emplace_back(name);
    }
    out.push_back(std::move(p));
  }
  if (read_only_) out.push_back(TrueProperty("ReadOnly"));
  if (required_) out.push_back(TrueProperty("Required"));
  AppendClassProperties(out);
  return out;
}

// Returns false for an unknown name, a wrong kind or an unknown set element, so the caller can
// tell unapplied properties apart.
bool TField::SetPublishedProperty(const FieldProperty& p) {
  using Kind = FieldProperty::Kind;
  if (IsKind(p, "FieldName", Kind::kString)) {
    field_name_ = p.text;
  } else if (IsKind(p, "Origin", Kind::kString)) {
    origin_ = p.text;
  } else if (IsKind(p, "ReadOnly", Kind::kBoolean)) {
    read_only_ = p.boolean;
  } else if (IsKind(p, "Required", Kind::kBoolean)) {
    required_ = p.boolean;
  } else if (IsKind(p, "ProviderFlags", Kind::kSet)) {
    // Flags are rebuilt from zero, so an empty set stores 0 rather than the default; they are
    // assigned only after every element is known, so a rejected set leaves provider_flags_ as it
    // was.
    std::uint32_t flags = 0;
    for (const std::string& e : p.elements) {
      bool known = false;
      for (const auto& [bit, name] : kProviderFlagNames) {
        if (e == name) {
          flags |= bit;
          known = true;
        }
      }
      if (!known) return false;
    }
    provider_flags_ = flags;
  } else {
    return false;
  }
  return true;
}

void TField::AppendClassProperties(std::vector<FieldProperty>&) const {}
void TField::TakeColumnProperties(const FieldDescriptor&) {}

// Requires a dataset and a bound field: field_no_ 3 reads fields[2], while field_no_ 0 has no
// valid index.
const FieldDescriptor& TField::Descriptor() const {
  return dataset_->Store().fields[static_cast<std::size_t>(field_no_ - 1)];
}

bool TField::IsNull() const {
  const std::uint8_t* record = dataset_ != nullptr ? dataset_->ActiveRecord() : nullptr;
  // With no dataset or no active record the field reads as null, and any state other than
  // kStateValue, kStateUnchanged included, also counts as null; IsUnchanged separates that case.
  return record == nullptr || record[Descriptor().null_offset] != kStateValue;
}

bool TField::IsUnchanged() const {
  const std::uint8_t* record = dataset_ != nullptr ? dataset_->ActiveRecord() : nullptr;
  return record != nullptr && record[Descriptor().null_offset] == kStateUnchanged;
}

std::string TField::AsString() const {
  const std::uint8_t* record = dataset_ != nullptr ? dataset_->ActiveRecord() : nullptr;
  // Without a record this gives the same empty text as a field holding empty text; use IsNull to
  // tell them apart.
  if (record == nullptr) return {};
  return StoreValueText(dataset_->Store(), Descriptor(), record);
}

Variant TField::AsVariant() const {
  const std::uint8_t* record = dataset_ != nullptr ? dataset_->ActiveRecord() : nullptr;
  if (record == nullptr) return {};
  return StoreValueVariant(dataset_->Store(), Descriptor(), record);
}

std::int64_t TField::AsInteger() const {
  const Variant v = AsVariant();
  switch (v.type()) {
    case VariantType::kNull:
      return 0;
    case VariantType::kInteger:
      return v.AsInteger();
    case VariantType::kBoolean:
      return v.AsBoolean() ? 1 : 0;
    default:
      break;
  }
  // Float, text, date-time and bytes all throw here, so even a float value of 2.0 is rejected
  // instead of truncated.
  throw EDatabaseError("'" + AsString() + "' is not a valid integer value");
}

std::uint8_t* TField::EditBuffer() const {
  // The checks run in order: no dataset, then not editing (raised by EditRecord), then unbound, so
  // a not-editing error is reported before an unbound field.
  if (dataset_ == nullptr) throw EDatabaseError(std::string(kNotEditing));
  std::uint8_t* record = dataset_->EditRecord();  // raises unless editing
  if (field_no_ == 0) throw EDatabaseError("Field '" + field_name_ + "' is not bound");
  return record;
}

void TField::SetAsString(std::string_view text) {
  std::uint8_t* record = EditBuffer();
  PutStoreText(dataset_->Store(), Descriptor(), record, text, field_name_);
}

void TField::SetAsVariant(const Variant& value) {
  std::uint8_t* record = EditBuffer();
  PutStoreVariant(dataset_->Store(), Descriptor(), record, value, field_name_);
}

// Writes null through the same path as any value, so Clear also needs the dataset in edit state.
void TField::Clear() { SetAsVariant(Variant()); }

// ---- Class properties -------------------------------------------------------------------

void TStringField::SetFixedChar(bool value) {
  // fixed_char_ is always stored, but the data type switches only within the plain or the wide
  // string pair; any other data type is left as is.
  fixed_char_ = value;
  if (DataType() == TFieldType::ftString || DataType() == TFieldType::ftFixedChar) {
    set_data_type(value ? TFieldType::ftFixedChar : TFieldType::ftString);
  } else if (DataType() == TFieldType::ftWideString || DataType() == TFieldType::ftFixedWideChar) {
    set_data_type(value ? TFieldType::ftFixedWideChar : TFieldType::ftWideString);
  }
}

bool TStringField::SetPublishedProperty(const FieldProperty& p) {
  if (IsKind(p, "FixedChar", FieldProperty::Kind::kBoolean)) {
    SetFixedChar(p.boolean);
  } else if (IsKind(p, "Size", FieldProperty::Kind::kInteger)) {
    SetSize(static_cast<int>(p.integer));
  } else {
    return TField::SetPublishedProperty(p);
  }
  return true;
}

void TStringField::AppendClassProperties(std::vector<FieldProperty>& out) const {
  if (fixed_char_) out.push_back(TrueProperty("FixedChar"));
  // 20 is treated as the default size and omitted, so a size of 30 is written and 20 is not.
  if (Size() != 20) out.push_back(IntegerProperty("Size", Size()));
}

void TStringField::TakeColumnProperties(const FieldDescriptor& f) {
  SetSize(static_cast<int>(f.units1));
  // units1 is taken as the width; a kSubtypeFixedChar column also switches the data type to its
  // fixed-char form.
  if (f.subtype == kSubtypeFixedChar) SetFixedChar(true);
}

void TWideStringField::TakeColumnProperties(const FieldDescriptor& f) {
  // The column's width counts bytes; the field's size counts characters.
  TStringField::TakeColumnProperties(f);
  // A column width of 40 bytes gives a size of 20 characters, replacing the size the base call
  // set.
  SetSize(static_cast<int>(f.units1 / 2));
}

bool TBCDField::SetPublishedProperty(const FieldProperty& p) {
  if (IsKind(p, "Precision", FieldProperty::Kind::kInteger)) {
    precision_ = static_cast<int>(p.integer);
  } else if (IsKind(p, "Size", FieldProperty::Kind::kInteger)) {
    SetSize(static_cast<int>(p.integer));
  } else {
    return TField::SetPublishedProperty(p);
  }
  return true;
}

void TBCDField::AppendClassProperties(std::vector<FieldProperty>& out) const {
  if (precision_ != 0) out.push_back(IntegerProperty("Precision", precision_));
  if (Size() != DefaultSize()) out.push_back(IntegerProperty("Size", Size()));
}

void TBCDField::TakeColumnProperties(const FieldDescriptor& f) {
  // units1 supplies the precision and units2 the size.
  precision_ = static_cast<int>(f.units1);
  SetSize(static_cast<int>(f.units2));
}

bool TBytesField::SetPublishedProperty(const FieldProperty& p) {
  if (IsKind(p, "Size", FieldProperty::Kind::kInteger)) {
    SetSize(static_cast<int>(p.integer));
    return true;
  }
  return TField::SetPublishedProperty(p);
}

void TBytesField::AppendClassProperties(std::vector<FieldProperty>& out) const {
  // 16 is treated as the default size and is omitted.
  if (Size() != 16) out.push_back(IntegerProperty("Size", Size()));
}

void TBytesField::TakeColumnProperties(const FieldDescriptor& f) {
  SetSize(static_cast<int>(f.units1));
}

bool TBlobField::SetPublishedProperty(const FieldProperty& p) {
  if (IsKind(p, "BlobType", FieldProperty::Kind::kIdent)) {
    const std::optional<TFieldType> type = FieldTypeFromName(p.text);
    // An unknown type name returns false and leaves the blob type unchanged.
    if (!type) return false;
    SetBlobType(*type);
  } else if (IsKind(p, "Size", FieldProperty::Kind::kInteger)) {
    SetSize(static_cast<int>(p.integer));
  } else {
    return TField::SetPublishedProperty(p);
  }
  return true;
}

void TBlobField::AppendClassProperties(std::vector<FieldProperty>& out) const {
  if (BlobType() != TFieldType::ftBlob) {
    FieldProperty p;
    p.name = "BlobType";
    p.kind = FieldProperty::Kind::kIdent;
    p.text = FieldTypeName(BlobType());
    out.push_back(std::move(p));
  }
  // A size of 0 is the default and is omitted.
  if (Size() != 0) out.push_back(IntegerProperty("Size", Size()));
}

void TBlobField::TakeColumnProperties(const FieldDescriptor& f) {
  SetBlobType(BlobTypeOf(f.subtype));
  SetSize(static_cast<int>(f.units1));
}

// ---- Factories --------------------------------------------------------------------------

std::unique_ptr<TField> CreateFieldForColumn(const DSBase& store, const FieldDescriptor& f) {
  // Hidden, link and internal columns get no field, and neither does a column type
  // NewFieldForColumn does not map.
  if ((f.attributes & (kFieldHidden | kFieldLinkField)) != 0 || f.kind == kFieldKindInternal) {
    return nullptr;
  }
  std::unique_ptr<TField> field = NewFieldForColumn(f);
  if (!field) return nullptr;
  field->field_name_ = std::string(f.Name());
  field->read_only_ = (f.attributes & kFieldReadOnly) != 0;
  field->required_ = (f.attributes & kFieldRequired) != 0;
  // Runs after the name and the read-only and required flags are set, so subclasses can set size,
  // precision, blob type or fixed-char from the descriptor.
  field->TakeColumnProperties(f);
  if (const StoredParameter* origin = FindParameter(store, f.field_number, "ORIGIN")) {
    const auto& v = origin->value;
    const auto* text = reinterpret_cast<const char*>(v.data());
    // The stored bytes are read as text up to the first zero or the end of the value, whichever
    // comes first: bytes 'A','B','C',0,'x' give "ABC".
    field->origin_.assign(text, strnlen(text, v.size()));
  }
  if (const StoredParameter* flags = FindParameter(store, f.field_number, "PROVFLAGS")) {
    std::uint32_t value = 0;
    // Up to four bytes are read low byte first; {0x05, 0x01} gives 0x105 and any bytes past the
    // fourth are ignored.
    for (std::size_t i = 0; i < std::min<std::size_t>(flags->value.size(), 4); ++i) {
      value |= std::uint32_t{flags->value[i]} << (8 * i);
    }
    field->provider_flags_ = value;
  }
  return field;
}

// Matches exactly; an unknown name gives nullptr, and a created field is unbound with default
// properties.
std::unique_ptr<TField> CreateFieldByClassName(std::string_view class_name) {
  for (const auto& [name, factory] : kFieldClasses) {
    if (name == class_name) return factory();
  }
  return nullptr;
}

}  // namespace tolva
