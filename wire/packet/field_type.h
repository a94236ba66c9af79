#ifndef TOLVA_WIRE_PACKET_FIELD_TYPE_H_
#define TOLVA_WIRE_PACKET_FIELD_TYPE_H_

#include <cstdint>
#include <optional>
#include <string_view>

namespace tolva {

// The data types of dataset fields, in their traditional order. The query layer gives each
// result column one of them, the packet builder derives the packet column from it, and the
// component text names blob types by these names ("BlobType = ftMemo").
enum class TFieldType : std::uint8_t {
  ftUnknown, ftString, ftSmallint, ftInteger, ftWord, ftBoolean, ftFloat, ftCurrency, ftBCD,
  ftDate, ftTime, ftDateTime, ftBytes, ftVarBytes, ftAutoInc, ftBlob, ftMemo, ftGraphic,
  ftFmtMemo, ftParadoxOle, ftDBaseOle, ftTypedBinary, ftCursor, ftFixedChar, ftWideString,
  ftLargeint, ftADT, ftArray, ftReference, ftDataSet, ftOraBlob, ftOraClob, ftVariant,
  ftInterface, ftIDispatch, ftGuid, ftTimeStamp, ftFMTBcd, ftFixedWideChar, ftWideMemo,
  ftOraTimeStamp, ftOraInterval,
};

// "ftMemo" for TFieldType::ftMemo, and so on.
std::string_view FieldTypeName(TFieldType type);

// The type named by text (exact spelling, as FieldTypeName writes it), or nothing.
std::optional<TFieldType> FieldTypeFromName(std::string_view name);

}  // namespace tolva

#endif  // TOLVA_WIRE_PACKET_FIELD_TYPE_H_
