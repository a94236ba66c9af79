#ifndef TOLVA_WIRE_PROVIDER_DATASET_H_
#define TOLVA_WIRE_PROVIDER_DATASET_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "wire/field_type.h"

namespace tolva {

// Provider flags of a field, as a bit set: pfInUpdate 1, pfInWhere 2, pfInKey 4, pfHidden 8.
inline constexpr std::uint32_t kPfInUpdate = 1;
inline constexpr std::uint32_t kPfInWhere = 2;
inline constexpr std::uint32_t kPfInKey = 4;
inline constexpr std::uint32_t kPfHidden = 8;
inline constexpr std::uint32_t kPfDefault = kPfInUpdate | kPfInWhere;

// One field of a dataset as the packet builder reads it.
struct ProviderField {
  std::string name;       // FieldName, 8-bit text
  int field_no = 0;       // FieldNo, 1-based
  TFieldType data_type = TFieldType::ftUnknown;
  int size = 0;           // Size: characters of a string, bytes of ftBytes, scale of a decimal
  int precision = 0;      // Precision of ftBCD and ftFMTBcd (0 means 32)
  bool read_only = false;
  bool required = false;
  bool fixed_char = false;  // a string field that keeps its trailing blanks (CHAR)
  bool calculated = false;  // FieldKind is not fkData
  std::uint32_t provider_flags = kPfDefault;
  std::string origin;     // "table.column", or empty
};

// DataSize of a field: the bytes of its record form (a string's size with its terminator).
int FieldDataSize(const ProviderField& field);

// Whether values of this type are blobs (a 4-byte length prefix in the packet).
bool FieldTypeIsBlob(TFieldType type);

// One column of the dataset's default order; descending ones are flagged in the packet.
struct ProviderOrderField {
  std::string name;
  bool descending = false;
};

// The dataset a packet is built from: its fields and a forward cursor over its records.
//
// The cursor starts on the first record. FieldData answers the current record's value of
// field `index` (0-based, in field order) in the field type's record form (see
// provider_packet.h), or nothing for NULL; the bytes stay valid until the next FieldData or
// Next call. Implementations raise tolva::Error for values they cannot deliver.
class ProviderDataset {
 public:
  virtual ~ProviderDataset() = default;

  virtual const std::vector<ProviderField>& Fields() const = 0;
  // The default order (from the statement's ORDER BY), or empty for none.
  virtual std::vector<ProviderOrderField> DefaultOrder() const = 0;
  // The key field names, or empty for none.
  virtual std::vector<std::string> KeyFields() const = 0;

  virtual bool Eof() const = 0;
  virtual void Next() = 0;
  virtual std::optional<std::span<const std::uint8_t>> FieldData(std::size_t index) = 0;
};

}  // namespace tolva

#endif  // TOLVA_WIRE_PROVIDER_DATASET_H_
