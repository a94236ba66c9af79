#ifndef TOLVA_WIRE_DATASET_DATASET_FIELD_H_
#define TOLVA_WIRE_DATASET_DATASET_FIELD_H_

// The field objects of a client dataset (TClientDataSet, wire/dataset/client_dataset.h): one per
// visible column of its store, each with the published properties that component text
// writes (FieldName, Origin, ProviderFlags, ReadOnly, Required and its class's own ones)
// and access to the column's value in the dataset's current record.
//
// Text forms (AsString), fixed so that statements and texts built from them are stable:
//   text, memo          the bytes as stored (TIS-620, never converted)
//   integers            decimal, "-" for negatives
//   float, currency     shortest text that reads back to the same double ("1.5", "1e+20")
//   BCD                 decimal with the column's scale ("12.50", "-3")
//   boolean             "True" / "False"
//   date                "YYYY-MM-DD"
//   time                "HH:MM:SS"
//   date-time, SQL ts   "YYYY-MM-DD HH:MM:SS", with ".zzz" when milliseconds are not 0
//   bytes, blob         the bytes as stored
//   GUID                the text as stored
// A null field gives the empty text and the null Variant.
//
// Setting a value needs the dataset in Edit or Insert state. Text is cut to the field's
// width; a text that is not a valid number or date for the field raises EDatabaseError.
//
// Fields are owned by their dataset (or, before they are added to one, by the caller) and
// are not thread-safe.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "wire/packet/field_property.h"
#include "wire/packet/field_type.h"
#include "wire/dataset/variant.h"

namespace tolva {

class DSBase;
class TClientDataSet;
struct FieldDescriptor;

// Errors of the dataset layer ("Invalid data packet", "Field 'x' not found", ...).
class EDatabaseError : public Error {
 public:
  explicit EDatabaseError(const std::string& message) : Error(message) {}
};

// ProviderFlags bits, named as component text names them.
inline constexpr std::uint32_t pfInUpdate = 1;
inline constexpr std::uint32_t pfInWhere = 2;
inline constexpr std::uint32_t pfInKey = 4;
inline constexpr std::uint32_t pfHidden = 8;
inline constexpr std::uint32_t kDefaultProviderFlags = pfInUpdate | pfInWhere;

class TField {
 public:
  virtual ~TField();
  TField(const TField&) = delete;
  TField& operator=(const TField&) = delete;

  // "TStringField", "TIntegerField", ...
  virtual std::string_view ClassName() const = 0;
  TFieldType DataType() const { return data_type_; }

  // ---- Published properties -----------------------------------------------------------

  const std::string& FieldName() const { return field_name_; }
  void SetFieldName(std::string name) { field_name_ = std::move(name); }
  const std::string& Origin() const { return origin_; }
  void SetOrigin(std::string origin) { origin_ = std::move(origin); }
  std::uint32_t ProviderFlags() const { return provider_flags_; }
  void SetProviderFlags(std::uint32_t flags) { provider_flags_ = flags; }
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool value) { read_only_ = value; }
  bool Required() const { return required_; }
  void SetRequired(bool value) { required_ = value; }
  // Width of text and bytes fields (characters for wide text); scale of BCD fields; the
  // width of a blob column; 0 for the rest.
  int Size() const { return size_; }
  void SetSize(int size) { size_ = size; }

  // The properties that component text writes for this field, in the order the classes
  // publish them, each only when it differs from its default (FieldName always):
  // Alignment, DisplayLabel, DisplayWidth, FieldName, Origin, ProviderFlags, ReadOnly,
  // Required, Visible, then the class's own in this order: BlobType, currency,
  // DisplayFormat, DisplayValues, EditFormat, EditMask, FixedChar, MaxValue, MinValue,
  // Precision, Size.
  std::vector<FieldProperty> PublishedProperties() const;
  // Sets one property read back from component text, before the dataset opens. Answers
  // false for a name or kind this class does not publish (the caller reports it). Display
  // properties (wire/packet/field_property.h) are kept in their normalized kind; one set to its
  // default is not stored.
  virtual bool SetPublishedProperty(const FieldProperty& property);
  // The display property `name` when it is stored (differs from its default), else nullptr.
  const FieldProperty* DisplayProperty(std::string_view name) const;

  // ---- Binding ------------------------------------------------------------------------

  TClientDataSet* DataSet() const { return dataset_; }
  // The store field number this field shows (1-based), 0 while unbound.
  int FieldNo() const { return field_no_; }

  // ---- Values of the dataset's current record -------------------------------------------

  bool IsNull() const;
  std::string AsString() const;
  Variant AsVariant() const;
  std::int64_t AsInteger() const;  // 0 for null; EDatabaseError when not a number
  // The field's state in a change packet row: no new value (true) or a value/null.
  bool IsUnchanged() const;

  void SetAsString(std::string_view text);
  void SetAsVariant(const Variant& value);
  void Clear();  // sets null

 protected:
  TField(TFieldType data_type, int size) : data_type_(data_type), size_(size) {}

  // Appends this class's own property lines (after Required).
  virtual void AppendClassProperties(std::vector<FieldProperty>& out) const;
  // Takes this class's own properties from a store column when the field is made for it.
  virtual void TakeColumnProperties(const FieldDescriptor& field);

  void set_data_type(TFieldType type) { data_type_ = type; }

 private:
  friend class TClientDataSet;
  friend std::unique_ptr<TField> CreateFieldForColumn(const DSBase& store,
                                                      const FieldDescriptor& field);

  const FieldDescriptor& Descriptor() const;
  // The dataset's edit buffer; EDatabaseError unless editing and bound.
  std::uint8_t* EditBuffer() const;

  TFieldType data_type_;
  std::string field_name_;
  std::string origin_;
  std::uint32_t provider_flags_ = kDefaultProviderFlags;
  bool read_only_ = false;
  bool required_ = false;
  int size_ = 0;
  std::vector<FieldProperty> display_;  // stored display properties, in no particular order
  TClientDataSet* dataset_ = nullptr;
  int field_no_ = 0;
};

// ---- Field classes --------------------------------------------------------------------

class TStringField : public TField {
 public:
  TStringField() : TField(TFieldType::ftString, 20) {}
  std::string_view ClassName() const override { return "TStringField"; }
  bool FixedChar() const { return fixed_char_; }
  void SetFixedChar(bool value);
  bool SetPublishedProperty(const FieldProperty& property) override;

 protected:
  TStringField(TFieldType type, int size) : TField(type, size) {}
  void AppendClassProperties(std::vector<FieldProperty>& out) const override;
  void TakeColumnProperties(const FieldDescriptor& field) override;

 private:
  bool fixed_char_ = false;
};

class TGuidField : public TStringField {
 public:
  TGuidField() : TStringField(TFieldType::ftGuid, 38) {}
  std::string_view ClassName() const override { return "TGuidField"; }
};

class TWideStringField : public TStringField {
 public:
  TWideStringField() : TStringField(TFieldType::ftWideString, 20) {}
  std::string_view ClassName() const override { return "TWideStringField"; }

 protected:
  void TakeColumnProperties(const FieldDescriptor& field) override;
};

// Fields without class properties of their own.
#define TOLVA_PLAIN_FIELD(Name, Base, Type)                       \
  class Name : public Base {                                      \
   public:                                                        \
    Name() : Base(TFieldType::Type, 0) {}                         \
    std::string_view ClassName() const override { return #Name; } \
                                                                  \
   protected:                                                     \
    Name(TFieldType type, int size) : Base(type, size) {}         \
  };

TOLVA_PLAIN_FIELD(TNumericField, TField, ftUnknown)
TOLVA_PLAIN_FIELD(TSmallintField, TNumericField, ftSmallint)
TOLVA_PLAIN_FIELD(TIntegerField, TNumericField, ftInteger)
TOLVA_PLAIN_FIELD(TAutoIncField, TIntegerField, ftAutoInc)
TOLVA_PLAIN_FIELD(TWordField, TIntegerField, ftWord)
TOLVA_PLAIN_FIELD(TLargeintField, TNumericField, ftLargeint)
TOLVA_PLAIN_FIELD(TBooleanField, TField, ftBoolean)
TOLVA_PLAIN_FIELD(TFloatField, TNumericField, ftFloat)
TOLVA_PLAIN_FIELD(TCurrencyField, TFloatField, ftCurrency)
TOLVA_PLAIN_FIELD(TDateTimeField, TField, ftDateTime)
TOLVA_PLAIN_FIELD(TDateField, TDateTimeField, ftDate)
TOLVA_PLAIN_FIELD(TTimeField, TDateTimeField, ftTime)
TOLVA_PLAIN_FIELD(TSQLTimeStampField, TField, ftTimeStamp)
#undef TOLVA_PLAIN_FIELD

// Precision (written unless 0), then Size (the scale; default 4, 8 for TFMTBCDField).
class TBCDField : public TNumericField {
 public:
  TBCDField() : TNumericField(TFieldType::ftBCD, 4) {}
  std::string_view ClassName() const override { return "TBCDField"; }
  int Precision() const { return precision_; }
  void SetPrecision(int value) { precision_ = value; }
  bool SetPublishedProperty(const FieldProperty& property) override;

 protected:
  TBCDField(TFieldType type, int size) : TNumericField(type, size) {}
  void AppendClassProperties(std::vector<FieldProperty>& out) const override;
  void TakeColumnProperties(const FieldDescriptor& field) override;
  virtual int DefaultSize() const { return 4; }

 private:
  int precision_ = 0;
};

class TFMTBCDField : public TBCDField {
 public:
  TFMTBCDField() : TBCDField(TFieldType::ftFMTBcd, 8) {}
  std::string_view ClassName() const override { return "TFMTBCDField"; }

 protected:
  int DefaultSize() const override { return 8; }
};

// Size, written unless 16.
class TBytesField : public TField {
 public:
  TBytesField() : TField(TFieldType::ftBytes, 16) {}
  std::string_view ClassName() const override { return "TBytesField"; }
  bool SetPublishedProperty(const FieldProperty& property) override;

 protected:
  TBytesField(TFieldType type, int size) : TField(type, size) {}
  void AppendClassProperties(std::vector<FieldProperty>& out) const override;
  void TakeColumnProperties(const FieldDescriptor& field) override;
};

class TVarBytesField : public TBytesField {
 public:
  TVarBytesField() : TBytesField(TFieldType::ftVarBytes, 16) {}
  std::string_view ClassName() const override { return "TVarBytesField"; }
};

// BlobType, written unless ftBlob; then Size, written unless 0.
class TBlobField : public TField {
 public:
  TBlobField() : TField(TFieldType::ftBlob, 0) {}
  std::string_view ClassName() const override { return "TBlobField"; }
  TFieldType BlobType() const { return DataType(); }
  void SetBlobType(TFieldType type) { set_data_type(type); }
  bool SetPublishedProperty(const FieldProperty& property) override;

 protected:
  explicit TBlobField(TFieldType type) : TField(type, 0) {}
  void AppendClassProperties(std::vector<FieldProperty>& out) const override;
  void TakeColumnProperties(const FieldDescriptor& field) override;
};

class TMemoField : public TBlobField {
 public:
  TMemoField() : TBlobField(TFieldType::ftMemo) {}
  std::string_view ClassName() const override { return "TMemoField"; }
};

class TWideMemoField : public TBlobField {
 public:
  TWideMemoField() : TBlobField(TFieldType::ftWideMemo) {}
  std::string_view ClassName() const override { return "TWideMemoField"; }
};

class TGraphicField : public TBlobField {
 public:
  TGraphicField() : TBlobField(TFieldType::ftGraphic) {}
  std::string_view ClassName() const override { return "TGraphicField"; }
};

// The field a store column gets, with its properties taken from the column (its
// parameters "ORIGIN" and "PROVFLAGS" included, and the display properties of a
// "FIELDPROPS" parameter: those of a malformed one, and any of another name, are left out),
// or nullptr for a column that gets none:
// hidden and link columns, internal ones, and types without a field class (one-byte
// integers and booleans, four-byte booleans, 10-byte floats, ADT, array, reference and
// nested-dataset columns). The caller binds it to its dataset.
std::unique_ptr<TField> CreateFieldForColumn(const DSBase& store, const FieldDescriptor& field);

// A new field of the class named `class_name` ("TStringField", ...), or nullptr when no
// such class is known; for fields read back from component text.
std::unique_ptr<TField> CreateFieldByClassName(std::string_view class_name);

}  // namespace tolva

#endif  // TOLVA_WIRE_DATASET_DATASET_FIELD_H_
