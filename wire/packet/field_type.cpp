/*
 * Converts between TFieldType values and their names, using the enum value as an index into one
 * name table. The static_assert ties the table's length to ftOraInterval's value plus one, so
 * adding a name without its enumerator, or the reverse, fails to compile.
 */
#include "wire/packet/field_type.h"

#include <array>

namespace tolva {
namespace {

constexpr std::array<std::string_view, 42> kNames = {
    "ftUnknown",    "ftString",     "ftSmallint",    "ftInteger",   "ftWord",
    "ftBoolean",    "ftFloat",      "ftCurrency",    "ftBCD",       "ftDate",
    "ftTime",       "ftDateTime",   "ftBytes",       "ftVarBytes",  "ftAutoInc",
    "ftBlob",       "ftMemo",       "ftGraphic",     "ftFmtMemo",   "ftParadoxOle",
    "ftDBaseOle",   "ftTypedBinary", "ftCursor",     "ftFixedChar", "ftWideString",
    "ftLargeint",   "ftADT",        "ftArray",       "ftReference", "ftDataSet",
    "ftOraBlob",    "ftOraClob",    "ftVariant",     "ftInterface", "ftIDispatch",
    "ftGuid",       "ftTimeStamp",  "ftFMTBcd",      "ftFixedWideChar", "ftWideMemo",
    "ftOraTimeStamp", "ftOraInterval",
};
static_assert(kNames.size() == static_cast<std::size_t>(TFieldType::ftOraInterval) + 1);

}  // namespace

std::string_view FieldTypeName(TFieldType type) {
  auto i = static_cast<std::size_t>(type);
  // A value beyond the table maps to "ftUnknown" instead of reading out of range.
  return i < kNames.size() ? kNames[i] : std::string_view("ftUnknown");
}

std::optional<TFieldType> FieldTypeFromName(std::string_view name) {
  // A linear, case-sensitive search; the index found is the enum value.
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == name) return static_cast<TFieldType>(i);
  }
  // Unknown names give nothing, while "ftUnknown" itself maps to the value 0.
  return std::nullopt;
}

}  // namespace tolva
