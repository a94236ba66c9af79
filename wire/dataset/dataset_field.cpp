/*
 * Builds, describes and reads the fields of a client dataset. CreateFieldForColumn picks a field
 * class from a stored column's type and subtype, copies the column's name, flags and width, then
 * applies the column's ORIGIN, PROVFLAGS and FIELDPROPS parameters. CreateFieldByClassName makes
 * fields by class name for fields declared from component streams, and SetPublishedProperty and
 * PublishedProperties read and write their published properties in component-text order. Values
 * are not held by the field: each read or write goes through the owning dataset's active or edit
 * record, found by the 1-based field number.
 */
#include "wire/dataset/dataset_field.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <utility>

#include "wire/dataset/client_dataset.h"
#include "wire/component/component_stream_reader.h"
#include "wire/dataset/internal/dataset_field_value.h"
#include "wire/dataset/ds_base.h"

namespace tolva {
namespace {

// The lines a field usually publishes (display properties, name, origin, flags, class lines).
constexpr std::size_t kUsualPropertyCount = 12;

// ProviderFlags names in the order component text writes them.
constexpr std::array<std::pair<std::uint32_t, std::string_view>, 4> kProviderFlagNames = {{
    {pfInUpdate, "pfInUpdate"},
    {pfInWhere, "pfInWhere"},
    {pfInKey, "pfInKey"},
    {pfHidden, "pfHidden"},
}};

// Shorthands for the FieldProperty constructors used when publishing.
FieldProperty StringProperty(std::string_view name, std::string_view value) {
  return FieldProperty::String(name, value);
}

FieldProperty IntegerProperty(std::string_view name, std::int64_t value) {
  return FieldProperty::Integer(name, value);
}

FieldProperty TrueProperty(std::string_view name) { return FieldProperty::Boolean(name, true); }

// Where a class's own lines stand among each other (the names the classes publish, in their
// order); TField's own lines come first.
constexpr std::string_view kClassPropertyOrder[] = {
    "BlobType", "currency", "DisplayFormat", "DisplayValues", "EditFormat", "EditMask",
    "FixedChar", "MaxValue", "MinValue",     "Precision",     "Size",
};

// The rank is the name's index in kClassPropertyOrder, so "Precision" is 9 and "Size" is 10; a
// name not in the list gets 11, the array size, and sorts after every listed name.
std::size_t ClassPropertyRank(std::string_view name) {
  const auto* at = std::find(std::begin(kClassPropertyOrder), std::end(kClassPropertyOrder), name);
  return static_cast<std::size_t>(at - std::begin(kClassPropertyOrder));
}

// Display properties that TField itself publishes, before and after FieldName.
constexpr std::string_view kLeadingDisplayProperties[] = {"Alignment", "DisplayLabel",
                                                          "DisplayWidth"};
// Unlike the leading list this one holds Visible as well; all four are published in TField's own
// section, so the class section skips them.
constexpr std::string_view kBaseDisplayProperties[] = {"Alignment", "DisplayLabel",
                                                       "DisplayWidth", "Visible"};

bool IsBaseDisplayProperty(std::string_view name) {
  return std::find(std::begin(kBaseDisplayProperties), std::end(kBaseDisplayProperties), name) !=
         std::end(kBaseDisplayProperties);
}

// Name and kind must both match: a known name with the wrong kind falls through to the final else
// and is refused.
bool IsKind(const FieldProperty& p, std::string_view name, FieldProperty::Kind kind) {
  return p.name == name && p.kind == kind;
}

// The first stored parameter of field `key` named `name`.
const StoredParameter* FindParameter(const DSBase& store, std::uint32_t key,
                                     std::string_view name) {
  // The first matching parameter wins; later duplicates for the same field are ignored.
  for (const StoredParameter& p : store.Parameters()) {
    if (p.key == key && p.name == name) return &p;
  }
  return nullptr;
}

// The blob types by subtype; any other subtype, and none, is ftBlob.
TFieldType BlobTypeOf(std::uint32_t subtype) {
  // Subtypes not listed here, and a subtype of 0, give ftBlob.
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

// A store type with no case here returns nullptr, and CreateFieldForColumn then makes no field for
// that column.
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
// One instantiation per class gives a plain function pointer, so the table below can be constexpr.
template <typename T>
std::unique_ptr<TField> Make() {
  return std::make_unique<T>();
}

// Lookup against this table compares names exactly, so the case must match.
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

// "FIELDPROPS": a byte array (u32 count, then the bytes) holding a property list of the
// component stream. It comes from outside like the rest of the packet, so it is read whole
// before anything is set, and only display properties are taken from it: the structural
// ones (name, size, ...) are the column's.
void ApplyFieldProps(TField& field, const std::vector<std::uint8_t>& value) {
  // Fewer than 4 bytes cannot hold the count, so nothing is applied.
  if (value.size() < 4) return;
  std::uint32_t count = 0;
  std::memcpy(&count, value.data(), 4);
  // The size is at least 4 here, so the subtraction cannot wrap. A 10-byte value leaves 6 bytes: a
  // count of 6 is read, and a count of 7 drops the whole list.
  if (count > value.size() - 4) return;
  // The reader sees exactly count bytes; anything after them is ignored.
  ComponentStreamReader r(std::string_view(reinterpret_cast<const char*>(value.data()) + 4, count));
  std::vector<FieldProperty> properties;
  try {
    r.ReadListBegin();
    while (!r.AtEndMarker()) {
      const std::string_view name = r.ReadPropertyName();
      std::optional<FieldProperty> p = ReadFieldPropertyValue(r, name);
      // A value of a kind ReadFieldPropertyValue does not take is skipped, so the properties after
      // it are still read.
      if (!p) {
        r.SkipValue();
      } else if (IsDisplayPropertyName(name)) {
        properties.push_back(std::move(*p));
      }
    }
    r.ReadEndMarker();
  } catch (const EReadError&) {
    return;
  }
  // A property the field refuses is not applied, and the others still are.
  for (const FieldProperty& p : properties) (void)field.SetPublishedProperty(p);
}

}  // namespace

// ---- TField -----------------------------------------------------------------------------

TField::~TField() = default;

// Linear search. display_ holds at most one entry per name, because SetPublishedProperty erases
// the old entry before adding.
const FieldProperty* TField::DisplayProperty(std::string_view name) const {
  for (const FieldProperty& p : display_) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

// The order is: leading display properties, FieldName, Origin if set, ProviderFlags if not the
// default, ReadOnly and Required only when true, then Visible. After these come the class's lines
// and its other display properties, sorted by rank.
std::vector<FieldProperty> TField::PublishedProperties() const {
  std::vector<FieldProperty> out;
  // Every field of every answered table passes here: room for a field's usual lines at once.
  out.reserve(kUsualPropertyCount + display_.size());
  for (std::string_view name : kLeadingDisplayProperties) {
    if (const FieldProperty* p = DisplayProperty(name)) out.push_back(*p);
  }
  out.push_back(StringProperty("FieldName", field_name_));
  if (!origin_.empty()) out.push_back(StringProperty("Origin", origin_));
  // Elements are written in kProviderFlagNames order; bits outside those four names are not
  // written. For example, pfHidden | pfInWhere gives the elements pfInWhere, pfHidden.
  if (provider_flags_ != kDefaultProviderFlags) {
    FieldProperty p;
    p.name = "ProviderFlags";
    p.kind = FieldProperty::Kind::kSet;
    for (const auto& [bit, name] : kProviderFlagNames) {
      if ((provider_flags_ & bit) != 0) p.elements.emplace_back(name);
    }
    out.push_back(std::move(p));
  }
  if (read_only_) out.push_back(TrueProperty("ReadOnly"));
  if (required_) out.push_back(TrueProperty("Required"));
  if (const FieldProperty* p = DisplayProperty("Visible")) out.push_back(*p);
  // The class's own lines, its display properties among them, each in its place.
  const std::size_t class_start = out.size();
  AppendClassProperties(out);
  // Display properties outside the base four, such as DisplayFormat, are sorted in among the class
  // lines by their rank.
  for (const FieldProperty& p : display_) {
    if (!IsBaseDisplayProperty(p.name)) out.push_back(p);
  }
  // stable_sort keeps lines of equal rank, which includes every unlisted name, in the order they
  // were appended.
  std::stable_sort(out.begin() + static_cast<std::ptrdiff_t>(class_start), out.end(),
                   [](const FieldProperty& a, const FieldProperty& b) {
                     return ClassPropertyRank(a.name) < ClassPropertyRank(b.name);
                   });
  return out;
}

bool TField::SetPublishedProperty(const FieldProperty& p) {
  using Kind = FieldProperty::Kind;
  // The value is normalized for the field's data type, and a refused value keeps the old one. A
  // value equal to the type's default is removed, so it is not published.
  if (IsDisplayPropertyName(p.name)) {
    FieldProperty value = p;
    if (!NormalizeDisplayProperty(data_type_, value)) return false;
    std::erase_if(display_, [&](const FieldProperty& d) { return d.name == value.name; });
    if (!IsDefaultDisplayProperty(data_type_, value)) display_.push_back(std::move(value));
    return true;
  }
  if (IsKind(p, "FieldName", Kind::kString)) {
    field_name_ = p.text;
  } else if (IsKind(p, "Origin", Kind::kString)) {
    origin_ = p.text;
  } else if (IsKind(p, "ReadOnly", Kind::kBoolean)) {
    read_only_ = p.boolean;
  } else if (IsKind(p, "Required", Kind::kBoolean)) {
    required_ = p.boolean;
  } else if (IsKind(p, "ProviderFlags", Kind::kSet)) {
    // An empty set gives 0. An unknown element refuses the whole set, and since flags is stored
    // only after the loop, provider_flags_ keeps its old value.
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
    // An unknown name or the wrong kind is refused; subclasses fall back to this method for every
    // name they do not handle.
    return false;
  }
  return true;
}

// The base field publishes no class lines and takes nothing from its column; subclasses override
// both.
void TField::AppendClassProperties(std::vector<FieldProperty>&) const {}
void TField::TakeColumnProperties(const FieldDescriptor&) {}

// field_no_ is 1-based, so the field must be bound (field_no_ of 1 or more) and have a dataset
// before this is called.
const FieldDescriptor& TField::Descriptor() const {
  return dataset_->Store().Fields()[static_cast<std::size_t>(field_no_ - 1)];
}

// No dataset or no active record counts as null. Any state byte other than kStateValue,
// kStateUnchanged included, also reads as null.
bool TField::IsNull() const {
  const std::uint8_t* record = dataset_ != nullptr ? dataset_->ActiveRecord() : nullptr;
  return record == nullptr || record[Descriptor().null_offset] != kStateValue;
}

// kStateUnchanged marks a field that a delta's modified row left as it was, as
// DeltaCarriesOriginalsChangesAndInserts checks.
bool TField::IsUnchanged() const {
  const std::uint8_t* record = dataset_ != nullptr ? dataset_->ActiveRecord() : nullptr;
  return record != nullptr && record[Descriptor().null_offset] == kStateUnchanged;
}

// With no record this gives an empty text, the same as a null field's text.
std::string TField::AsString() const {
  const std::uint8_t* record = dataset_ != nullptr ? dataset_->ActiveRecord() : nullptr;
  if (record == nullptr) return {};
  return StoreValueText(dataset_->Store(), Descriptor(), record);
}

Variant TField::AsVariant() const {
  const std::uint8_t* record = dataset_ != nullptr ? dataset_->ActiveRecord() : nullptr;
  if (record == nullptr) return {};
  return StoreValueVariant(dataset_->Store(), Descriptor(), record);
}

// Null gives 0 and a Boolean gives 0 or 1; any other Variant type throws, quoting the field's
// text.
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
  throw EDatabaseError("'" + AsString() + "' is not a valid integer value");
}

// Checked in this order: no dataset, then not editing (EditRecord raises), then not bound. An
// unbound field outside an edit therefore reports not editing.
std::uint8_t* TField::EditBuffer() const {
  if (dataset_ == nullptr) throw EDatabaseError(std::string(kNotEditing));
  std::uint8_t* record = dataset_->EditRecord();  // raises unless editing
  if (field_no_ == 0) throw EDatabaseError("Field '" + field_name_ + "' is not bound");
  return record;
}

// The store converts and checks the text: as the tests show, it cuts text to the width and raises
// on a bad number or date.
void TField::SetAsString(std::string_view text) {
  std::uint8_t* record = EditBuffer();
  PutStoreText(dataset_->Store(), Descriptor(), record, text, field_name_);
}

void TField::SetAsVariant(const Variant& value) {
  std::uint8_t* record = EditBuffer();
  PutStoreVariant(dataset_->Store(), Descriptor(), record, value, field_name_);
}

// Clear writes a null Variant, so it also needs the dataset to be editing.
void TField::Clear() { SetAsVariant(Variant()); }

// ---- Class properties -------------------------------------------------------------------

void TStringField::SetFixedChar(bool value) {
  // The data type moves only within the narrow pair (ftString, ftFixedChar) or the wide pair; a
  // field of any other type keeps its type.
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
  // The size is published only when it is not 20.
  if (Size() != 20) out.push_back(IntegerProperty("Size", Size()));
}

// units1 is the column's width; a fixed-char subtype also sets FixedChar.
void TStringField::TakeColumnProperties(const FieldDescriptor& f) {
  SetSize(static_cast<int>(f.units1));
  if (f.subtype == kSubtypeFixedChar) SetFixedChar(true);
}

void TWideStringField::TakeColumnProperties(const FieldDescriptor& f) {
  // The column's width counts bytes; the field's size counts characters.
  TStringField::TakeColumnProperties(f);
  // The base call is still needed to pick up FixedChar; the size it set is then halved, so a width
  // of 26 gives a size of 13.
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
  // A precision of 0 and the default size are not published.
  if (Size() != DefaultSize()) out.push_back(IntegerProperty("Size", Size()));
}

void TBCDField::TakeColumnProperties(const FieldDescriptor& f) {
  // Precision comes from units1 and the size from units2.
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
  // The size is published only when it is not 16.
  if (Size() != 16) out.push_back(IntegerProperty("Size", Size()));
}

void TBytesField::TakeColumnProperties(const FieldDescriptor& f) {
  SetSize(static_cast<int>(f.units1));
}

bool TBlobField::SetPublishedProperty(const FieldProperty& p) {
  if (IsKind(p, "BlobType", FieldProperty::Kind::kIdent)) {
    // A BlobType naming no known field type is refused, and the blob type stays as it was.
    const std::optional<TFieldType> type = FieldTypeFromName(p.text);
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
  // ftBlob and a size of 0 count as defaults and are not published.
  if (BlobType() != TFieldType::ftBlob) {
    FieldProperty p;
    p.name = "BlobType";
    p.kind = FieldProperty::Kind::kIdent;
    p.text = FieldTypeName(BlobType());
    out.push_back(std::move(p));
  }
  if (Size() != 0) out.push_back(IntegerProperty("Size", Size()));
}

void TBlobField::TakeColumnProperties(const FieldDescriptor& f) {
  // The blob type follows the column's subtype through BlobTypeOf, so an unlisted subtype gives
  // ftBlob.
  SetBlobType(BlobTypeOf(f.subtype));
  SetSize(static_cast<int>(f.units1));
}

// ---- Factories --------------------------------------------------------------------------

std::unique_ptr<TField> CreateFieldForColumn(const DSBase& store, const FieldDescriptor& f) {
  // Hidden, link and internal columns get no field, and neither does a store type
  // NewFieldForColumn does not know.
  if ((f.attributes & (kFieldHidden | kFieldLinkField)) != 0 || f.kind == kFieldKindInternal) {
    return nullptr;
  }
  std::unique_ptr<TField> field = NewFieldForColumn(f);
  if (!field) return nullptr;
  field->field_name_ = std::string(f.Name());
  field->read_only_ = (f.attributes & kFieldReadOnly) != 0;
  field->required_ = (f.attributes & kFieldRequired) != 0;
  field->TakeColumnProperties(f);
  // The text runs to the first zero byte or to the end of the value, whichever comes first, so an
  // unterminated value is also read.
  if (const StoredParameter* origin = FindParameter(store, f.field_number, "ORIGIN")) {
    const auto& v = origin->value;
    const auto* text = reinterpret_cast<const char*>(v.data());
    field->origin_.assign(text, strnlen(text, v.size()));
  }
  // Up to four bytes are read little-endian: {7} gives 7 and {1, 2} gives 0x0201. Bytes after the
  // fourth are ignored, and a shorter value fills only the low bytes.
  if (const StoredParameter* flags = FindParameter(store, f.field_number, "PROVFLAGS")) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < std::min<std::size_t>(flags->value.size(), 4); ++i) {
      value |= std::uint32_t{flags->value[i]} << (8 * i);
    }
    field->provider_flags_ = value;
  }
  // FIELDPROPS is applied last and only sets display properties, so it cannot change the name,
  // flags or width taken above.
  if (const StoredParameter* props = FindParameter(store, f.field_number, "FIELDPROPS")) {
    ApplyFieldProps(*field, props->value);
  }
  return field;
}

// An unknown class name gives nullptr rather than throwing.
std::unique_ptr<TField> CreateFieldByClassName(std::string_view class_name) {
  for (const auto& [name, factory] : kFieldClasses) {
    if (name == class_name) return factory();
  }
  return nullptr;
}

}  // namespace tolva
