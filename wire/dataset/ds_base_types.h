#ifndef TOLVA_WIRE_DATASET_DS_BASE_TYPES_H_
#define TOLVA_WIRE_DATASET_DS_BASE_TYPES_H_

// The records of the in-memory dataset store (DSBase): its field description, change-log
// entries, stored parameters and index definitions, with the codes they use. The store
// itself is in wire/dataset/ds_base.h.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "wire/packet/packet_format.h"

namespace tolva {

// StoreFieldType: how the store keeps a field's value in a record.
inline constexpr std::uint32_t kStoreUnknown = 0;
inline constexpr std::uint32_t kStoreText = 1;     // width = length - 1; see TextSlot
inline constexpr std::uint32_t kStoreDate = 2;     // i32 days since 1 January 0001, plus 1
inline constexpr std::uint32_t kStoreBlob = 3;     // u32 blob number
inline constexpr std::uint32_t kStoreBoolean = 4;  // 2 bytes, 0 false
inline constexpr std::uint32_t kStoreInt16 = 5;
inline constexpr std::uint32_t kStoreInt32 = 6;
inline constexpr std::uint32_t kStoreFloat = 7;  // IEEE double
inline constexpr std::uint32_t kStoreBcd = 8;    // precision, sign|places, digit nibbles
inline constexpr std::uint32_t kStoreBytes = 9;  // fixed width
inline constexpr std::uint32_t kStoreTime = 10;  // i32 milliseconds since midnight
inline constexpr std::uint32_t kStoreDateTime =
    11;  // double: milliseconds, date part as kStoreDate
inline constexpr std::uint32_t kStoreUInt16 = 12;
inline constexpr std::uint32_t kStoreUInt32 = 13;
inline constexpr std::uint32_t kStoreFloat80 = 14;   // 80-bit extended
inline constexpr std::uint32_t kStoreVarBytes = 15;  // u16 length, then the bytes
inline constexpr std::uint32_t kStoreInt64 = 18;
inline constexpr std::uint32_t kStoreUInt64 = 19;
inline constexpr std::uint32_t kStoreAdt = 20;
inline constexpr std::uint32_t kStoreArray = 21;
inline constexpr std::uint32_t kStoreReference = 22;
inline constexpr std::uint32_t kStoreNested = 23;        // u32 link number
inline constexpr std::uint32_t kStoreSqlTimestamp = 24;  // 16 bytes: y m d h n s (u16), ms (u32)
inline constexpr std::uint32_t kStoreFmtBcd = 25;
inline constexpr std::uint32_t kStoreInt8 = 0x1001;      // kept in 2 bytes
inline constexpr std::uint32_t kStoreUInt8 = 0x1002;     // kept in 2 bytes
inline constexpr std::uint32_t kStoreBoolean8 = 0x1003;  // kept in 2 bytes
inline constexpr std::uint32_t kStoreBoolean32 = 0x1004;
inline constexpr std::uint32_t kStoreWideText = 0x1007;  // u16 byte length, then UTF-16LE

// Whether the export writes a field's width (units1) as "WIDTH"; it writes it, and the scale
// (units2) as "DECIMALS", as 16-bit values.
inline constexpr bool HasWidthParameter(std::uint32_t type) {
  return type == kStoreText || type == kStoreBlob || type == kStoreBcd ||
         type == kStoreVarBytes || type == kStoreFmtBcd || type == kStoreWideText;
}
inline constexpr std::uint32_t kMaxExportedUnits = 0xFFFF;

// Field kinds.
inline constexpr std::uint32_t kFieldKindData = 0;
inline constexpr std::uint32_t kFieldKindCalculated = 1;  // streamed with "CALCULATED"
inline constexpr std::uint32_t kFieldKindInternal = 2;    // never streamed

// A field's state byte in a record.
inline constexpr std::uint8_t kStateValue = 0;
inline constexpr std::uint8_t kStateBlank = 1;
inline constexpr std::uint8_t kStateUnchanged = 2;

// Subtype codes of the name table (wire/dataset/internal/ds_base_names.h) that the store acts on.
inline constexpr std::uint32_t kSubtypeMoney = 21;
inline constexpr std::uint32_t kSubtypeText = 22;
inline constexpr std::uint32_t kSubtypeBinary = 23;
inline constexpr std::uint32_t kSubtypeGraphics = 26;
inline constexpr std::uint32_t kSubtypeAutoinc = 29;
inline constexpr std::uint32_t kSubtypeFixedChar = 31;
inline constexpr std::uint32_t kSubtypeWideText = 32;
inline constexpr std::uint32_t kSubtypeHMemo = 33;
inline constexpr std::uint32_t kSubtypeGuid = 38;
inline constexpr std::uint32_t kSubtypeUnknown = 255;

// A blob number with this bit is a blob held only by reference (not fetched); a link number
// with it marks nested rows that were not fetched.
inline constexpr std::uint32_t kHeldByReference = 0x80000000;

// The longest value a record may hold: a field length must leave room for the u32 prefix
// of the longest wire form within a u16 count.
inline constexpr std::uint32_t kMaxFieldLength = 0xFFFB;

struct FieldDescriptor {
  char name[kColumnNameSize] = {};  // NUL-terminated, at most 31 characters
  std::uint32_t type = kStoreUnknown;
  std::uint32_t subtype = 0;      // 0 none, kSubtypeUnknown for a name not in the table
  std::uint32_t units1 = 0;       // width; BCD precision; children of an ADT/array/nested field
  std::uint32_t units2 = 0;       // decimals (BCD scale); element fields of an array
  std::uint32_t length = 0;       // bytes of the value (SlotBytes in a record)
  std::uint32_t offset = 0;       // of the value within a record
  std::uint32_t null_offset = 0;  // of the state byte within a record
  std::uint16_t field_number = 0;
  std::uint16_t parent_number = 0;
  std::uint32_t kind = kFieldKindData;
  std::uint32_t attributes = 0;  // FieldAttributes in the low 16 bits
  std::uint32_t parameter_count = 0;

  std::string_view Name() const;
  void SetName(std::string_view text);  // keeps the first 31 bytes
};

// A text value does not take its full width in a record: the record holds a TextSlot, a
// reference to the value's bytes in the store's text bytes (DSBase::StoredText). Text columns
// are wide and mostly far from full, and a record of full-width text slots would cost many
// times the text it holds. `length` stays width + 1 (what the value is cut to, and what the
// wire form is chosen by); SlotBytes is what the value takes in a record.
inline constexpr std::uint32_t kTextSlotBytes = 8;  // u32 offset, u32 length

constexpr std::uint32_t SlotBytes(const FieldDescriptor& f) {
  return f.type == kStoreText ? kTextSlotBytes : f.length;
}

// The text of a text slot's stored bytes: the part before the first zero byte.
constexpr std::string_view TextOfStored(std::string_view stored) {
  return stored.substr(0, stored.find('\0'));
}

// Change kinds of the change log.
inline constexpr std::uint32_t kChangeDelete = 2;
inline constexpr std::uint32_t kChangeInsert = 4;
inline constexpr std::uint32_t kChangeModify = 8;

struct ChangeLogEntry {
  std::uint32_t record = 0;
  std::uint32_t previous = 0;  // the record's previous version; 0 for inserts and deletes
  std::uint32_t kind = 0;
  bool operator==(const ChangeLogEntry&) const = default;
};

// StoredParameter flags set on import.
inline constexpr std::uint8_t kParamRoundtrip = 5;
inline constexpr std::uint8_t kParamApplied = 1;

// A parameter the store keeps to write back on export, in the order it was added.
struct StoredParameter {
  std::uint32_t key = 0;  // field number; 0 for the dataset
  std::uint8_t flags = 0;
  std::uint32_t type = 0;  // PacketTypeWord
  std::string name;
  std::vector<std::uint8_t> value;  // without any length prefix
};

// An index key field: number, 0x8000 descending, 0x4000 case-insensitive on the wire.
inline constexpr std::uint32_t kKeyDescending = 0x8000;
inline constexpr std::uint32_t kKeyCaseInsensitive = 0x4000;
inline constexpr std::uint32_t kKeyFieldMask = 0x3FFF;
inline constexpr std::size_t kMaxIndexKeys = 16;

struct IndexKey {
  std::uint16_t field = 0;
  bool descending = false;
  bool case_insensitive = false;
};

// Unique kinds of an index.
inline constexpr std::uint32_t kIndexNotUnique = 0;
inline constexpr std::uint32_t kIndexUnique = 1;
inline constexpr std::uint32_t kIndexPrimary = 2;

struct StoreIndex {
  std::string name;
  std::vector<IndexKey> keys;
  std::uint32_t unique_kind = kIndexNotUnique;
};

}  // namespace tolva

#endif  // TOLVA_WIRE_DATASET_DS_BASE_TYPES_H_
