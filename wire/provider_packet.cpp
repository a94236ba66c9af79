/*
 * Builds a data packet from a ProviderDataset. Each field becomes a column with a type word,
 * attributes and named parameters, the default order and key fields become number arrays, and the
 * records under the forward cursor become rows. BuildProviderPacket hands the dataset to a Builder
 * that drives one DatapacketWrite in a fixed order: begin with the column count, describe the
 * columns, add the order and key arrays, put the rows, take the packet. Every writer result passes
 * through Check, so any failure surfaces as EDSWriter. Values are cut to their kind before
 * writing, and the cursor moves only between rows.
 */
#include "wire/provider_packet.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

#include "wire/column_level.h"
#include "wire/datapacket_write.h"
#include "wire/packet_format.h"

namespace tolva {
namespace {

// PacketParam value types.
inline constexpr std::uint32_t kParamInt32 = MakeTypeWord(kClassInteger, 4);
inline constexpr std::uint32_t kParamText = MakeTypeWord(kClassString, 2, kTypeVarying);
// Arrays of integers travel under the unsigned class, as they always have.
inline constexpr std::uint32_t kParamInt16Array = MakeTypeWord(kClassUnsigned, 2, kTypeArrayValue);
inline constexpr std::uint32_t kParamInt32Array = MakeTypeWord(kClassUnsigned, 4, kTypeArrayValue);
static_assert(kParamText == 0x00490002 && kParamInt16Array == 0x00820002);

// Names of 32 characters or more travel whole in "FIELDNAME" as well.
inline constexpr std::size_t kLongFieldName = 32;
// Added to a 1-based column number in DEFAULT_ORDER to mark that column as descending, so column 2
// descending becomes 2 + 32768 = 32770.
inline constexpr std::uint32_t kDescendingBit = 0x8000;
// Decimal precision when a field gives none.
inline constexpr int kDefaultBcdPrecision = 32;

// How one field becomes a column: its type word, "WIDTH" (0 for none) and "SUBTYPE".
struct ColumnShape {
  std::uint32_t type = 0;
  int width = 0;
  std::string_view subtype;
};

// A precision of 0 means the default of 32.
int BcdPrecision(const ProviderField& f) {
  return f.precision == 0 ? kDefaultBcdPrecision : f.precision;
}

// Bytes of the decimal record the packet keeps for precision p.
std::uint32_t BcdSize(int p) { return static_cast<std::uint32_t>(p / 2 + ((p / 2) & 1) + 2); }

// The length prefix is one byte for widths under 255 and two otherwise: a string of size 20 gets
// 1, one of size 300 gets 2.
std::uint32_t VaryingType(std::uint32_t value_class, int width) {
  return MakeTypeWord(value_class, width < 255 ? 1 : 2, kTypeVarying);
}

inline constexpr std::uint32_t kBlobType = MakeTypeWord(kClassBytes, 4, kTypeVarying);

// Raised with code 0 and the field's name. Its only caller is the shape pre-pass in Build, so
// nothing has been written yet.
[[noreturn]] void UnknownType(const ProviderField& f) {
  throw EDSWriter("Field '" + f.name + "' is of an unknown type", 0);
}

// Each case gives the type word, the WIDTH value (0 writes none) and the SUBTYPE text. ftString
// with fixed_char gets "FixedChar", while ftFixedChar itself gets no subtype.
ColumnShape DescribeShape(const ProviderField& f) {
  using T = TFieldType;
  switch (f.data_type) {
    case T::ftString:
      return {VaryingType(kClassString, f.size), f.size, f.fixed_char ? "FixedChar" : ""};
    case T::ftFixedChar: return {VaryingType(kClassString, f.size), f.size, ""};
    case T::ftGuid: return {VaryingType(kClassString, f.size), f.size, "Guid"};
    // Wide strings count bytes, so size 10 gives width 20. The two-byte length prefix starts at
    // size 128, where the width reaches 256.
    case T::ftWideString: return {VaryingType(kClassWideString, 2 * f.size), 2 * f.size, ""};
    case T::ftSmallint:
    case T::ftWord: return {MakeTypeWord(kClassInteger, 2), 0, ""};
    case T::ftInteger: return {MakeTypeWord(kClassInteger, 4), 0, ""};
    case T::ftAutoInc: return {MakeTypeWord(kClassInteger, 4), 0, "Autoinc"};
    case T::ftLargeint: return {MakeTypeWord(kClassInteger, 8), 0, ""};
    case T::ftBoolean: return {MakeTypeWord(kClassBoolean, 2), 0, ""};
    case T::ftFloat: return {MakeTypeWord(kClassFloat, 8), 0, ""};
    case T::ftCurrency: return {MakeTypeWord(kClassFloat, 8), 0, "Money"};
    // BcdSize is p/2, plus 1 when p/2 is odd, plus 2. Precision 32 gives 16 + 0 + 2 = 18 bytes,
    // and precision 7 gives 3 + 1 + 2 = 6.
    case T::ftBCD: return {MakeTypeWord(kClassBcd, BcdSize(BcdPrecision(f))), BcdPrecision(f), ""};
    case T::ftFMTBcd:
      return {MakeTypeWord(kClassFmtBcd, BcdSize(BcdPrecision(f))), BcdPrecision(f), ""};
    case T::ftDate: return {MakeTypeWord(kClassDate, 4), 0, ""};
    case T::ftTime: return {MakeTypeWord(kClassTime, 4), 0, ""};
    case T::ftDateTime: return {MakeTypeWord(kClassDateTime, 8), 0, ""};
    case T::ftTimeStamp: return {MakeTypeWord(kClassSqlTimestamp, 16), 0, ""};
    // Fixed bytes carry their size in the type word and write no WIDTH.
    case T::ftBytes: return {MakeTypeWord(kClassBytes, static_cast<std::uint32_t>(f.size)), 0, ""};
    case T::ftVarBytes: return {VaryingType(kClassBytes, f.size), f.size, "Binary"};
    // All blob kinds share one type word and differ only in SUBTYPE and WIDTH.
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
    default: UnknownType(f);
  }
}

// How a value is cut before it is written.
enum class ValueKind : std::uint8_t { kFixed, kText, kWideText, kBytes, kBlob, kTextBlob };

// kText cuts at the first NUL and kWideText at the first aligned pair of zero bytes. kFixed only
// checks the length, and blobs pass whole. ftBytes falls to kFixed.
ValueKind KindOf(TFieldType t) {
  using T = TFieldType;
  switch (t) {
    case T::ftString: case T::ftFixedChar: case T::ftGuid: return ValueKind::kText;
    case T::ftWideString: return ValueKind::kWideText;
    case T::ftVarBytes: return ValueKind::kBytes;
    case T::ftMemo: case T::ftFmtMemo: case T::ftOraClob: case T::ftWideMemo:
      return ValueKind::kTextBlob;
    default: return FieldTypeIsBlob(t) ? ValueKind::kBlob : ValueKind::kFixed;
  }
}

class Builder {
 public:
  // fields_ binds to the vector that Fields() returns by reference, so the dataset must outlive
  // the Builder.
  explicit Builder(ProviderDataset& dataset) : dataset_(dataset), fields_(dataset.Fields()) {}

  PacketArray Build(std::int32_t count, std::int32_t* rows_written) {
    std::vector<ColumnShape> shapes;
    shapes.reserve(fields_.size());
    // Every shape is worked out before BeginPacket, so an unknown type raises before any column is
    // written.
    for (const ProviderField& f : fields_) shapes.push_back(DescribeShape(f));  // refuse early
    // BeginPacket takes the column count as 16 bits, so more than 65535 fields are refused.
    if (fields_.size() > std::numeric_limits<std::uint16_t>::max()) {
      throw EDSWriter("Too many fields for a data packet", 0);
    }
    Check(writer_.BeginPacket(kPacketPlainVersion, static_cast<std::uint16_t>(fields_.size())));
    for (std::size_t i = 0; i < fields_.size(); ++i) DescribeColumn(fields_[i], shapes[i]);
    AddKeyParams();
    const std::int32_t rows = PutRows(count);
    if (rows_written != nullptr) *rows_written = rows;
    PacketArray packet;
    Check(writer_.TakePacket(packet));
    return packet;
  }

 private:
  // Any result other than kOk becomes EDSWriter, carrying the writer's own error text and numeric
  // code. The zero-filled buffer stays terminated even if the writer writes no text.
  void Check(PacketResult code) {
    if (code == PacketResult::kOk) return;
    char text[2049] = {};
    (void)writer_.GetPacketErrorText(code, text, sizeof text);
    throw EDSWriter(text, static_cast<std::uint16_t>(code));
  }

  void AddParam(int area, const char* name, std::uint32_t type, const std::string& value) {
    Check(writer_.AddPacketAttribute(area, name, type, static_cast<std::uint32_t>(value.size()),
                                     value.data()));
  }
  // The integer's four bytes are copied as they lie in memory. roundtrip adds kTypeRoundtrip to
  // the type word.
  void AddInt32(int area, const char* name, std::int32_t v, bool roundtrip) {
    std::string bytes(4, '\0');
    std::memcpy(bytes.data(), &v, 4);
    AddParam(area, name, kParamInt32 | (roundtrip ? kTypeRoundtrip : 0), bytes);
  }
  void AddText(int area, const char* name, std::string_view text, bool roundtrip) {
    // u16 length counting the terminator, the text, the terminator.
    const auto n = static_cast<std::uint16_t>(std::min<std::size_t>(text.size(), 0xFFFE) + 1);
    std::string bytes(2, '\0');
    std::memcpy(bytes.data(), &n, 2);
    bytes.append(text.substr(0, n - 1u));
    bytes.push_back('\0');
    AddParam(area, name, kParamText | (roundtrip ? kTypeRoundtrip : 0), bytes);
  }
  template <typename Item>
  void AddArray(const char* name, std::uint32_t type, const std::vector<Item>& items) {
    const auto count = static_cast<std::uint32_t>(items.size());
    // The bytes are a 4-byte count followed by the items as they lie in memory, so two int32 items
    // take 4 + 8 = 12 bytes. Arrays go to area 1, while column parameters go to area 0.
    std::string bytes(4 + items.size() * sizeof(Item), '\0');
    std::memcpy(bytes.data(), &count, 4);
    if (!items.empty()) std::memcpy(bytes.data() + 4, items.data(), items.size() * sizeof(Item));
    AddParam(1, name, type, bytes);
  }

  void DescribeColumn(const ProviderField& f, const ColumnShape& shape) {
    // A hidden field is also marked read-only, as is a calculated one. required is dropped for
    // autoinc fields.
    std::uint16_t attributes = 0;
    if (f.read_only || f.calculated) attributes |= kFieldReadOnly;
    if (f.required && f.data_type != TFieldType::ftAutoInc) attributes |= kFieldRequired;
    if ((f.provider_flags & kPfHidden) != 0) attributes |= kFieldHidden | kFieldReadOnly;
    Check(writer_.AddPacketColumn(MakeColumnDescriptor(f.name, shape.type, attributes)));
    if (f.name.size() >= kLongFieldName) AddText(0, "FIELDNAME", f.name, true);
    if (f.calculated) {
      // SERVER_CALC is a two-byte boolean whose true value has all bits set.
      const std::uint16_t yes = 0xFFFF;
      Check(writer_.AddPacketAttribute(0, "SERVER_CALC", MakeTypeWord(kClassBoolean, 2) |
                                                            kTypeRoundtrip, 2, &yes));
    }
    // PROVFLAGS is written only when the flags differ from pfInUpdate | pfInWhere, for example a
    // key field whose flags total 7.
    if (f.provider_flags != kPfDefault) {
      AddInt32(0, "PROVFLAGS", static_cast<std::int32_t>(f.provider_flags), true);
    }
    if (!f.origin.empty()) AddText(0, "ORIGIN", f.origin, true);
    if (shape.width > 0) AddInt32(0, "WIDTH", shape.width, false);
    // For decimals, size holds the scale, written as DECIMALS unless zero. The precision has
    // already gone out as WIDTH.
    if ((f.data_type == TFieldType::ftBCD || f.data_type == TFieldType::ftFMTBcd) && f.size != 0) {
      AddInt32(0, "DECIMALS", f.size, false);
    }
    if (!shape.subtype.empty()) AddText(0, "SUBTYPE", shape.subtype, false);
  }

  // 1-based position of the first field of that name; -1 when there is none.
  int FindColumnNumber(std::string_view name) const {
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (fields_[i].name == name) return static_cast<int>(i + 1);
    }
    return -1;
  }

  void AddKeyParams() {
    const std::vector<ProviderOrderField> order = dataset_.DefaultOrder();
    if (!order.empty()) {
      std::vector<std::int32_t> items;
      for (const ProviderOrderField& o : order) {
        // An ascending column 3 gives 3, and a descending one gives 3 + 0x8000.
        items.push_back(FindColumnNumber(o.name) +
                        (o.descending ? static_cast<std::int32_t>(kDescendingBit) : 0));
      }
      AddArray("DEFAULT_ORDER", kParamInt32Array, items);
    }
    const std::vector<std::string> keys = dataset_.KeyFields();
    if (!keys.empty()) {
      std::vector<std::int16_t> items;
      // Key columns go out as 1-based numbers in an array of 16-bit items.
      for (const std::string& k : keys) items.push_back(static_cast<std::int16_t>(FindColumnNumber(k)));
      AddArray("PRIMARY_KEY", kParamInt16Array, items);
    }
  }

  // What PutValue needs of a field, worked out once per packet rather than once per value.
  struct ValuePlan {
    ValueKind kind;
    std::size_t fixed_size;  // bytes a kFixed value must have
  };

  void PutValue(const ProviderField& f, const ValuePlan& plan, std::size_t index) {
    const ValueKind kind = plan.kind;
    // The span stays valid only until the next FieldData or Next call, so it is written before
    // anything else is asked of the dataset.
    const auto data = dataset_.FieldData(index);
    if (!data) {
      // NULL is written as a blank field with no bytes.
      Check(writer_.PutPacketField(kFieldBlank, 0, nullptr));
      return;
    }
    const std::uint8_t* bytes = data->data();
    std::size_t n = data->size();
    switch (kind) {
      case ValueKind::kText:
      case ValueKind::kTextBlob: {
        const void* nul = std::memchr(bytes, 0, n);
        // Text ends at the first NUL if there is one, so the record form's terminator and anything
        // after it are not sent.
        if (nul != nullptr) n = static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - bytes);
        break;
      }
      case ValueKind::kWideText:
        // Only a zero pair at an even offset counts as the wide terminator.
        for (std::size_t i = 0; i + 1 < n; i += 2) {
          if (bytes[i] == 0 && bytes[i + 1] == 0) { n = i; break; }
        }
        // An odd trailing byte is dropped so the length covers whole characters.
        n &= ~std::size_t{1};
        break;
      case ValueKind::kFixed:
        // fixed_size comes from FieldDataSize: an ftInteger needs at least 4 bytes and an
        // ftDateTime 8. Types that give 0 accept any length.
        if (n < plan.fixed_size) {
          throw EDSWriter("Field '" + f.name + "' delivered a short value", 0);
        }
        break;
      default: break;
    }
    // An empty blob or memo travels as null; an empty string as a value of length 0.
    if ((kind == ValueKind::kBlob || kind == ValueKind::kTextBlob) && n == 0) {
      Check(writer_.PutPacketField(kFieldBlank, 0, nullptr));
      return;
    }
    // Lengths reach the writer as 32-bit values and must stay below 2^31.
    if (n > 0x7FFFFFFF) throw EDSWriter("Field '" + f.name + "' holds too large a value", 0);
    Check(writer_.PutPacketField(kFieldValue, static_cast<std::uint32_t>(n), bytes));
  }

  std::int32_t PutRows(std::int32_t count) {
    // A count of -1 takes every remaining record; any other count caps the rows written.
    const std::int32_t limit = count == -1 ? std::numeric_limits<std::int32_t>::max() : count;
    std::vector<ValuePlan> plans;
    plans.reserve(fields_.size());
    for (const ProviderField& f : fields_) {
      // Kinds and fixed sizes are worked out once per field here rather than once per value.
      plans.push_back({KindOf(f.data_type), static_cast<std::size_t>(FieldDataSize(f))});
    }
    std::int32_t rows = 0;
    // Each row opens with a one-byte status field of 0 before its values.
    const std::uint8_t status = 0;
    while (!dataset_.Eof() && rows < limit) {
      Check(writer_.PutPacketField(kFieldValue, 1, &status));
      for (std::size_t i = 0; i < fields_.size(); ++i) PutValue(fields_[i], plans[i], i);
      ++rows;
      // After the last counted row the dataset stays on that record.
      if (rows < limit) dataset_.Next();
    }
    return rows;
  }

  ProviderDataset& dataset_;
  const std::vector<ProviderField>& fields_;
  DatapacketWrite writer_;
};

}  // namespace

// These ten types carry a 4-byte length prefix per value; ftBytes and ftVarBytes are not counted
// among them.
bool FieldTypeIsBlob(TFieldType type) {
  using T = TFieldType;
  switch (type) {
    case T::ftBlob: case T::ftMemo: case T::ftGraphic: case T::ftFmtMemo: case T::ftParadoxOle:
    case T::ftDBaseOle: case T::ftTypedBinary: case T::ftOraBlob: case T::ftOraClob:
    case T::ftWideMemo:
      return true;
    default:
      return false;
  }
}

// Strings add a terminator, so size 20 gives 21, and wide strings double that, so size 10 gives
// 22. ftVarBytes adds 2, and unlisted types give 0.
int FieldDataSize(const ProviderField& f) {
  using T = TFieldType;
  switch (f.data_type) {
    case T::ftString: case T::ftFixedChar: case T::ftGuid: return f.size + 1;
    case T::ftWideString: return 2 * (f.size + 1);
    case T::ftSmallint: case T::ftWord: case T::ftBoolean: return 2;
    case T::ftInteger: case T::ftAutoInc: case T::ftDate: case T::ftTime: return 4;
    case T::ftFloat: case T::ftCurrency: case T::ftDateTime: case T::ftLargeint: return 8;
    case T::ftBCD: case T::ftFMTBcd: return 34;
    case T::ftTimeStamp: return 16;
    case T::ftBytes: return f.size;
    case T::ftVarBytes: return f.size + 2;
    default: return 0;
  }
}

// Each call makes a fresh Builder and writer, so no packet state carries over between calls.
// rows_written may be null.
PacketArray BuildProviderPacket(ProviderDataset& dataset, std::int32_t count,
                                std::int32_t* rows_written) {
  return Builder(dataset).Build(count, rows_written);
}

}  // namespace tolva
