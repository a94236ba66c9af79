/*
 * Translates between dataset attribute names and their codes, and between subtype names and
 * subtype codes, using two constant tables searched linearly. Name lookups ignore ASCII case. An
 * attribute's code is its position in its table plus 1, while each subtype entry carries its own
 * code. Unknown input yields kUnknown, an empty view, nullopt or kSubtypeUnknown.
 */
#include "wire/dataset/internal/ds_base_names.h"

#include <array>

#include "base/ascii.h"
#include "wire/dataset/ds_base_types.h"

namespace tolva {
namespace {

// In code order from 1; the position is the code.
constexpr std::array<std::string_view, 34> kAttributeNames = {
    "UNIQUE_KEY",    "DEFAULT_ORDER",   "CHANGE_LOG",      "SERVER_COL",
    "CONSTRAINTS",   "DATASET_CONTEXT", "DATASET_DELTA",   "READONLY",
    "SUBTYPE",       "DECIMALS",        "WIDTH",           "LCID",
    "BDEDOMAIN_X",   "BDERECORD_X",     "BDEDEFAULT_X",    "AUTOINCVALUE",
    "ELEMENTS",      "TABLENAME",       "MD_FIELDLINKS",   "TYPENAME",
    "UPDATEMODE",    "MD_SEMANTICS",    "CALCULATED",      "BDEDOMAIN_CL",
    "BDERECORD_CL",  "BDEDEFAULT_CL",   "DELTA",           "PRIMARY_KEY",
    "MINVALUE",      "MAXVALUE",        "DISABLE_DELETES", "DISABLE_INSERTS",
    "DISABLE_EDITS", "FIELDNAME",
};

// Subtype codes are not positional, so each entry names its own code.
struct SubtypeEntry {
  std::string_view name;
  std::uint32_t code;
};

// Entries are not sorted by code; a lookup takes the first match either way.
constexpr std::array<SubtypeEntry, 19> kSubtypeNames = {{
    {"Text", 22},           {"Binary", 23},    {"Formatted", 24},   {"Ole", 25},
    {"Graphics", 26},       {"dBASEOle", 27},  {"TypedBinary", 28}, {"Money", 21},
    {"Autoinc", 29},        {"AccessOle", 30}, {"HMemo", 33},       {"HBinary", 34},
    {"ADTNestedTable", 35}, {"FixedChar", 31}, {"Reference", 70},   {"BFile", 36},
    {"ADTDate", 37},        {"Guid", 38},      {"WideText", 32},
}};

}  // namespace

// Example: "readonly" equals the eighth entry ignoring case, so the answer is code 8.
AttributeCodeId AttributeCode(std::string_view name) {
  for (std::size_t i = 0; i < kAttributeNames.size(); ++i) {
    if (EqualsIgnoringAsciiCase(kAttributeNames[i], name)) {
      return static_cast<AttributeCodeId>(i + 1);
    }
  }
  return AttributeCodeId::kUnknown;
}

std::string_view AttributeName(AttributeCodeId code) {
  const int i = static_cast<int>(code);
  // Codes outside 1..34, including kUnknown when it is 0 or below, give an empty view instead of
  // indexing past the table.
  if (i < 1 || i > static_cast<int>(kAttributeNames.size())) return {};
  return kAttributeNames[static_cast<std::size_t>(i - 1)];
}

std::optional<std::string_view> SubtypeName(std::uint32_t code) {
  for (const SubtypeEntry& e : kSubtypeNames) {
    if (e.code == code) return e.name;
  }
  return std::nullopt;
}

std::uint32_t SubtypeCode(std::string_view name) {
  for (const SubtypeEntry& e : kSubtypeNames) {
    if (EqualsIgnoringAsciiCase(e.name, name)) return e.code;
  }
  return kSubtypeUnknown;
}

}  // namespace tolva
