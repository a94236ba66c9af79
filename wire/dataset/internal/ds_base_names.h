#ifndef TOLVA_WIRE_DATASET_INTERNAL_DS_BASE_NAMES_H_
#define TOLVA_WIRE_DATASET_INTERNAL_DS_BASE_NAMES_H_

// The two name tables of the dataset store: the parameter names it knows (with the codes
// the import acts on) and the subtype names of its fields. Lookups ignore the case of
// ASCII letters only. Pure and thread-safe.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tolva {

// Codes of AttributeNames.
enum class AttributeCodeId : int {
  kUnknown = -1,
  kUniqueKey = 1,
  kDefaultOrder,
  kChangeLog,
  kServerCol,
  kConstraints,
  kDatasetContext,
  kDatasetDelta,
  kReadOnly,
  kSubtype,
  kDecimals,
  kWidth,
  kLcid,
  kBdeDomainX,
  kBdeRecordX,
  kBdeDefaultX,
  kAutoIncValue,
  kElements,
  kTableName,
  kMdFieldLinks,
  kTypeName,
  kUpdateMode,
  kMdSemantics,
  kCalculated,
  kBdeDomainCl,
  kBdeRecordCl,
  kBdeDefaultCl,
  kDelta,
  kPrimaryKey,
  kMinValue,
  kMaxValue,
  kDisableDeletes,
  kDisableInserts,
  kDisableEdits,
  kFieldName,
};

// The code of a parameter name, kUnknown when the store does not know it.
AttributeCodeId AttributeCode(std::string_view name);
// The name of a known code ("WIDTH" for kWidth).
std::string_view AttributeName(AttributeCodeId code);

// The name of a subtype code ("Text" for 22), or nothing.
std::optional<std::string_view> SubtypeName(std::uint32_t code);
// The code of a subtype name, or 255 (kSubtypeUnknown) when the table lacks it.
std::uint32_t SubtypeCode(std::string_view name);

}  // namespace tolva

#endif  // TOLVA_WIRE_DATASET_INTERNAL_DS_BASE_NAMES_H_
