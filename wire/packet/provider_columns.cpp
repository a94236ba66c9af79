// The provider builder's columns: the ColumnInfo tree of a dataset, and each column's
// descriptor and column parameters.

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "wire/packet/column_level.h"
#include "wire/component/component_stream_writer.h"
#include "wire/packet/packet_format.h"
#include "wire/packet/internal/provider_builder.h"

namespace tolva {
namespace {

using provider::ColumnInfo;
using provider::CountColumns;
using provider::kColumnArea;
using provider::TInfoArray;
using provider::ValueWriter;
using T = TFieldType;

// Names of 32 characters or more travel whole in "FIELDNAME" as well.
inline constexpr std::size_t kLongFieldName = 32;
// Decimal precision when a field gives none.
inline constexpr int kDefaultBcdPrecision = 32;
// "FIELDPROPS": a byte array (class 11, 1-byte items) that survives a round trip.
inline constexpr std::uint32_t kFieldPropsType =
    MakeTypeWord(kClassBytes, 1, kTypeArrayValue) | kTypeRoundtrip;
static_assert(kFieldPropsType == 0x808B0001);
// A property list of the component stream is its list start and end around the properties.
inline constexpr std::size_t kEmptyPropertyList = 2;

// How one field becomes a column: its type word, "WIDTH" (0 for none) and "SUBTYPE".
struct ColumnShape {
  std::uint32_t type = 0;
  int width = 0;
  std::string_view subtype;
};

int BcdPrecision(const ProviderField& f) {
  return f.precision == 0 ? kDefaultBcdPrecision : f.precision;
}

// Bytes of the decimal record the packet keeps for precision p.
std::uint32_t BcdSize(int p) { return static_cast<std::uint32_t>(p / 2 + ((p / 2) & 1) + 2); }

std::uint32_t VaryingType(std::uint32_t value_class, int width) {
  return MakeTypeWord(value_class, width < 255 ? 1 : 2, kTypeVarying);
}

inline constexpr std::uint32_t kBlobType = MakeTypeWord(kClassBytes, 4, kTypeVarying);

std::uint32_t U16(std::size_t n) { return static_cast<std::uint32_t>(n & 0xFFFF); }

[[noreturn]] void UnknownType(const ProviderField& f) {
  throw EDSWriter("Field '" + f.name + "' is of an unknown type", 0);
}

bool IsObjectType(TFieldType t) {
  return t == T::ftADT || t == T::ftArray || t == T::ftReference || t == T::ftDataSet;
}

ColumnShape DescribeShape(const ColumnInfo& info) {
  const ProviderField& f = *info.field;
  switch (f.data_type) {
    case T::ftString:
      return {VaryingType(kClassString, f.size), f.size, f.fixed_char ? "FixedChar" : ""};
    case T::ftFixedChar: return {VaryingType(kClassString, f.size), f.size, ""};
    case T::ftGuid: return {VaryingType(kClassString, f.size), f.size, "Guid"};
    case T::ftWideString: return {VaryingType(kClassWideString, 2 * f.size), 2 * f.size, ""};
    case T::ftSmallint:
    case T::ftWord: return {MakeTypeWord(kClassInteger, 2), 0, ""};
    case T::ftInteger: return {MakeTypeWord(kClassInteger, 4), 0, ""};
    case T::ftAutoInc: return {MakeTypeWord(kClassInteger, 4), 0, "Autoinc"};
    case T::ftLargeint: return {MakeTypeWord(kClassInteger, 8), 0, ""};
    case T::ftBoolean: return {MakeTypeWord(kClassBoolean, 2), 0, ""};
    case T::ftFloat: return {MakeTypeWord(kClassFloat, 8), 0, ""};
    case T::ftCurrency: return {MakeTypeWord(kClassFloat, 8), 0, "Money"};
    case T::ftBCD: return {MakeTypeWord(kClassBcd, BcdSize(BcdPrecision(f))), BcdPrecision(f), ""};
    case T::ftFMTBcd:
      return {MakeTypeWord(kClassFmtBcd, BcdSize(BcdPrecision(f))), BcdPrecision(f), ""};
    case T::ftDate: return {MakeTypeWord(kClassDate, 4), 0, ""};
    case T::ftTime: return {MakeTypeWord(kClassTime, 4), 0, ""};
    case T::ftDateTime: return {MakeTypeWord(kClassDateTime, 8), 0, ""};
    case T::ftTimeStamp: return {MakeTypeWord(kClassSqlTimestamp, 16), 0, ""};
    case T::ftBytes: return {MakeTypeWord(kClassBytes, U16(static_cast<std::size_t>(f.size))), 0, ""};
    case T::ftVarBytes: return {VaryingType(kClassBytes, f.size), f.size, "Binary"};
    case T::ftBlob: return {kBlobType, f.size, "Binary"};
    case T::ftMemo: return {kBlobType, f.size, "Text"};
    case T::ftGraphic: return {kBlobType, f.size, "Graphics"};
    case T::ftFmtMemo: return {kBlobType, f.size, "Formatted"};
    case T::ftParadoxOle: return {kBlobType, f.size, "Ole"};
    case T::ftDBaseOle: return {kBlobType, f.size, "dBASEOle"};
    case T::ftTypedBinary: return {kBlobType, f.size, "TypedBinary"};
    case T::ftOraBlob: return {kBlobType, f.size, "HBinary"};
    case T::ftOraClob: return {kBlobType, f.size, "HMemo"};
    case T::ftWideMemo: return {kBlobType, f.size, "WideText"};
    case T::ftADT: {
      // An object that is the row of a nested table says so.
      const bool nested_row = info.container == T::ftReference || info.container == T::ftDataSet;
      return {MakeTypeWord(kClassAdt, U16(f.children.size())) | kTypeObjectColumn, 0,
              nested_row ? "ADTNestedTable" : ""};
    }
    case T::ftArray:
      return {MakeTypeWord(kClassArray, U16(static_cast<std::size_t>(f.size))) |
                  kTypeObjectColumn | kTypeArrayColumn,
              0, ""};
    case T::ftReference:
    case T::ftDataSet:
      return {MakeTypeWord(kClassNested, U16(static_cast<std::size_t>(CountColumns(info.children)))) |
                  kTypeObjectColumn | kTypeNestedColumn,
              0, f.data_type == T::ftReference ? "Reference" : ""};
    default: UnknownType(f);
  }
}

// A display property of `f` as its class keeps it, when the field has one and it is not at
// its default.
std::optional<FieldProperty> StoredDisplayProperty(const ProviderField& f, std::string_view name) {
  for (const FieldProperty& p : f.display) {
    if (p.name != name) continue;
    FieldProperty value = p;
    if (NormalizeDisplayProperty(f.data_type, value) &&
        !IsDefaultDisplayProperty(f.data_type, value)) {
      return value;
    }
  }
  return std::nullopt;
}

// A decimal text as a decimal of `precision` digits and `scale` decimals, rounded half away
// from zero: "-12.50" for "-12.5" with scale 2. Raises EDSWriter for text that is no decimal
// or whose integer part does not fit.
std::string DecimalText(std::string_view text, int precision, int scale, const ProviderField& f) {
  auto bad = [&] {
    throw EDSWriter("'" + std::string(text) + "' is not a valid BCD value for field '" + f.name + "'", 0);
  };
  std::size_t i = 0;
  const bool negative = i < text.size() && text[i] == '-';
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  std::string whole, fraction;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') whole += text[i++];
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') fraction += text[i++];
  }
  if (i != text.size() || (whole.empty() && fraction.empty())) bad();
  const bool up = static_cast<int>(fraction.size()) > scale &&
                  fraction[static_cast<std::size_t>(scale)] >= '5';
  fraction.resize(static_cast<std::size_t>(scale), '0');
  std::string digits = whole + fraction;
  if (up) {
    std::size_t k = digits.size();
    while (k > 0 && digits[k - 1] == '9') digits[--k] = '0';
    if (k == 0) digits.insert(digits.begin(), '1'); else ++digits[k - 1];
  }
  whole = digits.substr(0, digits.size() - static_cast<std::size_t>(scale));
  fraction = digits.substr(whole.size());
  whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size()));
  if (static_cast<int>(whole.size()) > precision - scale) bad();
  const bool zero = whole.empty() && fraction.find_first_not_of('0') == std::string::npos;
  std::string out = negative && !zero ? "-" : "";
  out += whole.empty() ? "0" : whole;
  if (scale > 0) out += "." + fraction;
  return out;
}

// Counts the levels of the column tree while one is built. A packet holds at most
// kMaxLevels of them, and a dataset that is its own nested or detail dataset would make
// endless ones: both end here, before anything is written.
class LevelGuard {
 public:
  explicit LevelGuard(int& levels) : levels_(levels) {
    if (++levels_ > static_cast<int>(kMaxLevels)) {
      --levels_;
      throw EDSWriter("Too many nested levels for a data packet", 0);
    }
  }
  ~LevelGuard() { --levels_; }
  LevelGuard(const LevelGuard&) = delete;
  LevelGuard& operator=(const LevelGuard&) = delete;

 private:
  int& levels_;
};

}  // namespace

namespace provider {

int CountColumns(const TInfoArray& infos) {
  int n = 0;
  for (const ColumnInfo& c : infos) n += 1 + CountColumns(c.children);
  return n;
}

}  // namespace provider

ColumnInfo TDataPacketWriter::State::BuildColumnInfo(const ProviderField& f, ProviderDataset& dataset,
                                                     int& counter, int& position,
                                                     TFieldType container) {
  ColumnInfo c;
  c.field = &f;
  c.field_number = f.field_no;
  c.dataset = &dataset;
  c.value_size = static_cast<std::uint32_t>(FieldDataSize(f));
  c.container = container;
  ++counter;
  c.column_number = position++;
  switch (f.data_type) {
    case T::ftString: case T::ftFixedChar: case T::ftGuid:
      c.writer = ValueWriter::kString;
      c.value_size = static_cast<std::uint32_t>(f.size);
      break;
    case T::ftSmallint: case T::ftInteger: case T::ftWord: case T::ftBoolean: case T::ftFloat:
    case T::ftCurrency: case T::ftBCD: case T::ftDate: case T::ftTime: case T::ftDateTime:
    case T::ftBytes: case T::ftAutoInc: case T::ftLargeint: case T::ftTimeStamp: case T::ftFMTBcd:
      c.writer = ValueWriter::kFixed;
      break;
    case T::ftVarBytes:
      c.writer = ValueWriter::kVarBytes;
      c.value_size = static_cast<std::uint32_t>(f.size);
      break;
    case T::ftBlob: case T::ftMemo: case T::ftGraphic: case T::ftFmtMemo: case T::ftParadoxOle:
    case T::ftDBaseOle: case T::ftTypedBinary: case T::ftOraBlob: case T::ftOraClob:
    case T::ftWideMemo:
      c.writer = ValueWriter::kBlob;
      // Memos are translated text ending at a NUL; UTF-16 text has a zero byte in every
      // ASCII character, so a wide memo, like a blob, keeps all of its bytes.
      c.cut_at_nul = f.data_type == T::ftMemo || f.data_type == T::ftFmtMemo ||
                     f.data_type == T::ftOraClob;
      break;
    case T::ftWideString:
      c.writer = ValueWriter::kWideString;
      c.value_size = 2 * static_cast<std::uint32_t>(f.size);
      break;
    case T::ftADT:
      c.writer = ValueWriter::kObject;
      for (const ProviderField& sub : f.children) {
        c.children.push_back(BuildColumnInfo(sub, dataset, counter, position, T::ftADT));
      }
      break;
    case T::ftArray: {
      c.writer = ValueWriter::kArray;
      // Every element must be there: the rows carry one value per element slot.
      if (f.size < 1 || f.children.size() != static_cast<std::size_t>(f.size)) {
        throw EDSWriter("Array field '" + f.name + "' has " + std::to_string(f.children.size()) +
                            " element fields for " + std::to_string(f.size) + " elements",
                        0);
      }
      const int first = position;
      c.children.push_back(BuildColumnInfo(f.children[0], dataset, counter, position, T::ftArray));
      position += (f.size - 1) * (position - first);
      break;
    }
    case T::ftReference: case T::ftDataSet: {
      c.writer = ValueWriter::kNestedRows;
      if (f.nested == nullptr) throw EDSWriter("Field '" + f.name + "' has no nested dataset", 0);
      const LevelGuard level(levels);
      int nested_position = 1;
      for (const ProviderField& sub : f.nested->Fields()) {
        c.children.push_back(
            BuildColumnInfo(sub, *f.nested, counter, nested_position, f.data_type));
      }
      break;
    }
    default:
      UnknownType(f);
  }
  // Calculated values are read by the field whatever their type; an object field's value is
  // its children's, so it keeps its own writer.
  if (f.calculated && !IsObjectType(f.data_type)) c.writer = ValueWriter::kCalculated;
  return c;
}

provider::TInfoArray TDataPacketWriter::State::BuildColumnInfos(ProviderDataset& dataset,
                                                                int& counter) {
  const LevelGuard level(levels);
  TInfoArray infos;
  int position = 1;
  for (const ProviderField& f : dataset.Fields()) {
    infos.push_back(BuildColumnInfo(f, dataset, counter, position, T::ftUnknown));
  }
  for (const ProviderDetail& detail : dataset.Details()) {
    if (detail.dataset == nullptr) continue;
    ColumnInfo c;
    c.is_detail = true;
    c.dataset = detail.dataset;
    c.writer = ValueWriter::kNestedRows;
    c.master_fields = detail.master_fields;
    c.detail_fields = detail.detail_fields;
    ++counter;
    c.column_number = position++;
    if (!detail.dataset->Active()) {
      detail.dataset->SetActive(true);
      c.opened = true;
    }
    c.children = BuildColumnInfos(*detail.dataset, counter);
    infos.push_back(std::move(c));
  }
  return infos;
}

void TDataPacketWriter::State::DescribeColumn(const ColumnInfo& info) {
  if (info.is_detail) {
    const std::uint32_t type = MakeTypeWord(kClassNested, U16(static_cast<std::size_t>(
                                                             CountColumns(info.children)))) |
                               kTypeObjectColumn;
    Check(writer->AddPacketColumn(MakeColumnDescriptor(info.dataset->Name(), type, 0)));
    DescribeLevel(*info.dataset, info.children, false);
    return;
  }
  const ProviderField& f = *info.field;
  std::uint16_t attributes = 0;
  if (f.read_only || f.calculated) attributes |= kFieldReadOnly;
  if (f.required && f.data_type != T::ftAutoInc) attributes |= kFieldRequired;
  if ((f.provider_flags & kPfHidden) != 0) attributes |= kFieldHidden | kFieldReadOnly;
  const ColumnShape shape = DescribeShape(info);
  Check(writer->AddPacketColumn(MakeColumnDescriptor(f.name, shape.type, attributes)));

  if (f.name.size() >= kLongFieldName) {
    AddOptionalParam(kColumnArea, "FIELDNAME", ParamValue::Text(f.name), true);
  }
  if (f.calculated) AddOptionalParam(kColumnArea, "SERVER_CALC", ParamValue::Boolean(true), true);
  if (f.provider_flags != kPfDefault) {
    AddOptionalParam(kColumnArea, "PROVFLAGS",
                     ParamValue::Int32(static_cast<std::int32_t>(f.provider_flags)), true);
  }
  if (!f.origin.empty()) AddOptionalParam(kColumnArea, "ORIGIN", ParamValue::Text(f.origin), true);
  if (shape.width > 0) AddOptionalParam(kColumnArea, "WIDTH", ParamValue::Int32(shape.width), false);
  if ((f.data_type == T::ftBCD || f.data_type == T::ftFMTBcd) && f.size != 0) {
    AddOptionalParam(kColumnArea, "DECIMALS", ParamValue::Int32(f.size), false);
  }

  // "MINVALUE" and "MAXVALUE", both as soon as either bound is set.
  const std::optional<FieldProperty> min = StoredDisplayProperty(f, "MinValue");
  const std::optional<FieldProperty> max = StoredDisplayProperty(f, "MaxValue");
  if (min || max) {
    auto bound = [&](const std::optional<FieldProperty>& p) -> ParamValue {
      switch (f.data_type) {
        case T::ftSmallint:
        case T::ftInteger:
          return ParamValue::Int32(p ? static_cast<std::int32_t>(p->integer) : 0);
        case T::ftFloat:
        case T::ftCurrency:
          return ParamValue::Double(p ? ExtendedToDouble(p->extended) : 0.0);
        case T::ftBCD:
          return ParamValue::Currency(p ? p->integer : 0);
        default:  // ftFMTBcd
          return ParamValue::Text(DecimalText(p ? std::string_view(p->text) : "0", BcdPrecision(f),
                                              f.size, f));
      }
    };
    // ftWord, ftAutoInc and ftLargeint keep their bounds to themselves.
    if (f.data_type == T::ftSmallint || f.data_type == T::ftInteger || f.data_type == T::ftFloat ||
        f.data_type == T::ftCurrency || f.data_type == T::ftBCD || f.data_type == T::ftFMTBcd) {
      AddOptionalParam(kColumnArea, "MINVALUE", bound(min), false);
      AddOptionalParam(kColumnArea, "MAXVALUE", bound(max), false);
    }
  }
  if (!shape.subtype.empty()) {
    AddOptionalParam(kColumnArea, "SUBTYPE", ParamValue::Text(std::string(shape.subtype)), false);
  }
  if (IsObjectType(f.data_type)) {
    AddOptionalParam(kColumnArea, "TYPENAME", ParamValue::Text(f.object_type), false);
  }
  if (Option(poIncFieldProps)) {
    // The display properties in the binary property form of the component stream.
    std::string stream(4, '\0');  // room for the u32 length in front
    ComponentStreamWriter w(stream);
    w.BeginList();
    for (std::string_view name : kDisplayPropertyNames) {
      if (std::optional<FieldProperty> p = StoredDisplayProperty(f, name)) WriteFieldProperty(w, *p);
    }
    w.EndList();
    const std::size_t length = stream.size() - 4;
    if (length > kEmptyPropertyList) {
      const auto n = static_cast<std::uint32_t>(length);
      std::memcpy(stream.data(), &n, 4);
      Check(writer->AddPacketAttribute(kColumnArea, "FIELDPROPS", kFieldPropsType,
                                       static_cast<std::uint32_t>(stream.size()), stream.data()));
    }
  }

  switch (f.data_type) {
    case T::ftADT:
    case T::ftArray:
      for (const ColumnInfo& child : info.children) DescribeColumn(child);
      break;
    case T::ftReference:
    case T::ftDataSet:
      DescribeLevel(*f.nested, info.children, f.data_type == T::ftReference);
      break;
    default:
      break;
  }
}

}  // namespace tolva
