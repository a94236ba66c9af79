#ifndef TOLVA_WIRE_PACKET_PACKET_FORMAT_H_
#define TOLVA_WIRE_PACKET_PACKET_FORMAT_H_

// The constants of the binary data packet: the header, the flags, the type word that
// describes every column and parameter value, the row status and the per-field state bits.
// Everything in a packet is little-endian, unaligned and unpadded; peers parse these bytes,
// so none of the values below may change.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tolva {

// ---- Header -------------------------------------------------------------------------------

// The writer's signature, bytes 96 19 E0 BD on the wire.
inline constexpr std::uint32_t kPacketSignature = 0xBDE01996;
// A second signature that readers accept with the same layout and no version check. Nothing
// in this system writes it.
inline constexpr std::uint32_t kPacketAltSignature = 0x0000ABCD;
// Highest major and minor version a reader accepts with kPacketSignature, and the highest
// version a writer may be begun with.
inline constexpr std::uint16_t kPacketMaxVersion = 3;
// MajorVersion is 1, or 2 once a column of class 12 to 18 is present.
inline constexpr std::uint16_t kPacketPlainVersion = 1;
inline constexpr std::uint16_t kPacketObjectVersion = 2;

// Field offsets within the header; widths follow from the next offset.
inline constexpr std::size_t kHeaderSignatureAt = 0;       // u32
inline constexpr std::size_t kHeaderMajorVersionAt = 4;    // u16
inline constexpr std::size_t kHeaderMinorVersionAt = 6;    // u16
inline constexpr std::size_t kHeaderSizeAt = 8;            // u32
inline constexpr std::size_t kHeaderColumnCountAt = 12;    // u16
inline constexpr std::size_t kHeaderRowCountAt = 14;       // u32
inline constexpr std::size_t kHeaderFlagsAt = 18;          // u32
inline constexpr std::size_t kHeaderRowDataOffsetAt = 22;  // u16
inline constexpr std::size_t kPacketHeaderSize = 4 + 2 + 2 + 4 + 2 + 4 + 4 + 2;
static_assert(kPacketHeaderSize == 24);

// PacketFlags.
inline constexpr std::uint32_t kPacketHasColumns = 0x0001;
inline constexpr std::uint32_t kPacketHasRowDataOffset = 0x0002;
inline constexpr std::uint32_t kPacketXmlModeSet = 0x8000;

// RowDataOffset is a u16: a first row that starts later leaves it 0 and the flag clear.
inline constexpr std::size_t kMaxRowDataOffset = 0xFFFF;

// ---- PacketTypeWord -----------------------------------------------------------------------

inline constexpr std::uint32_t kTypeSizeMask = 0x0000FFFF;
inline constexpr std::uint32_t kTypeClassMask = 0x003F0000;
inline constexpr int kTypeClassShift = 16;
inline constexpr std::uint32_t kTypeVarying = 0x00400000;     // length prefix, then bytes
inline constexpr std::uint32_t kTypeArrayValue = 0x00800000;  // u32 count, then items
inline constexpr std::uint32_t kTypeObjectColumn = 0x01000000;
inline constexpr std::uint32_t kTypeArrayColumn = 0x02000000;
inline constexpr std::uint32_t kTypeNestedColumn = 0x04000000;
inline constexpr std::uint32_t kTypeRoundtrip = 0x80000000;

constexpr std::uint32_t TypeClass(std::uint32_t type) {
  return (type & kTypeClassMask) >> kTypeClassShift;
}
constexpr std::uint32_t TypeSize(std::uint32_t type) { return type & kTypeSizeMask; }
constexpr std::uint32_t MakeTypeWord(std::uint32_t value_class, std::uint32_t size,
                                     std::uint32_t bits = 0) {
  return (value_class << kTypeClassShift) | size | bits;
}

// Value classes (bits 16-21 of the type word).
inline constexpr std::uint32_t kClassUntyped = 0;
inline constexpr std::uint32_t kClassInteger = 1;
inline constexpr std::uint32_t kClassUnsigned = 2;
inline constexpr std::uint32_t kClassBoolean = 3;
inline constexpr std::uint32_t kClassFloat = 4;
inline constexpr std::uint32_t kClassBcd = 5;
inline constexpr std::uint32_t kClassDate = 6;
inline constexpr std::uint32_t kClassTime = 7;
inline constexpr std::uint32_t kClassDateTime = 8;
inline constexpr std::uint32_t kClassString = 9;
inline constexpr std::uint32_t kClassWideString = 10;
inline constexpr std::uint32_t kClassBytes = 11;
inline constexpr std::uint32_t kClassAdt = 12;
inline constexpr std::uint32_t kClassArray = 13;
inline constexpr std::uint32_t kClassNested = 14;
inline constexpr std::uint32_t kClassReference = 15;
inline constexpr std::uint32_t kClassBytesAlt = 16;
inline constexpr std::uint32_t kClassSqlTimestamp = 17;
inline constexpr std::uint32_t kClassFmtBcd = 18;
inline constexpr std::uint32_t kClassLastValid = kClassFmtBcd;

// Classes 12 to 18 raise MajorVersion to 2; classes 12 to 15 make a level "complex".
inline constexpr std::uint32_t kClassFirstObject = kClassAdt;
inline constexpr std::uint32_t kClassLastComplex = kClassReference;

// BCD values are always 18 bytes on the wire, whatever the size bits say.
inline constexpr std::uint32_t kBcdWireSize = 18;
inline constexpr std::uint32_t kDateTimeSize = 8;
inline constexpr std::uint32_t kSqlTimestampSize = 16;

// A 4-byte length prefix with this bit marks a value that is not included (a blob left on
// the server); a nested row count with it marks rows that are not included.
inline constexpr std::uint32_t kValueNotIncluded = 0x80000000;
// A nested row count that the writer fills in when the nested rows are closed.
inline constexpr std::uint32_t kNestedCountOpen = 0xFFFFFFFF;

// ---- Columns ------------------------------------------------------------------------------

// A column name is 1 to 31 bytes; descriptors keep it zero-terminated in 32.
inline constexpr std::size_t kMaxColumnNameLength = 31;
inline constexpr std::size_t kColumnNameSize = kMaxColumnNameLength + 1;
// The name a column may never have: it is the row's own status in change packets.
inline constexpr std::string_view kRowStateName = "RowState";

// FieldAttributes. Other bits are carried as the caller gave them.
inline constexpr std::uint16_t kFieldHidden = 0x0001;
inline constexpr std::uint16_t kFieldReadOnly = 0x0002;
inline constexpr std::uint16_t kFieldRequired = 0x0004;
inline constexpr std::uint16_t kFieldLinkField = 0x0008;
// Copied into a field slot's flag for the simple slots of a level.
inline constexpr std::uint16_t kFieldSlotFlag = 0x0010;

// Level 0 plus up to 62 nested tables.
inline constexpr std::size_t kMaxLevels = 63;

// ---- Rows ---------------------------------------------------------------------------------

// RowStatus bits, carried unchanged by writer and reader.
inline constexpr std::uint8_t kStatusPrior = 0x01;
inline constexpr std::uint8_t kStatusDeleted = 0x02;
inline constexpr std::uint8_t kStatusInserted = 0x04;
inline constexpr std::uint8_t kStatusModified = 0x08;
inline constexpr std::uint8_t kStatusFree = 0x20;

// The status of one field as PutPacketField takes it and ReadPacketField reports it.
inline constexpr std::uint8_t kFieldValue = 0;
inline constexpr std::uint8_t kFieldBlank = 1;      // null: no bytes
inline constexpr std::uint8_t kFieldUnchanged = 2;  // no new value: no bytes

// FieldStateBits: two bits per slot, four slots a byte, after the RowStatus byte.
inline constexpr std::uint32_t kSlotsPerStateByte = 4;
constexpr std::uint32_t StateByteCount(std::uint32_t slots) {
  return (slots + kSlotsPerStateByte - 1) / kSlotsPerStateByte;
}
// Offset of slot j's state byte from the row's RowStatus (j counted from 0).
constexpr std::uint32_t StateByteOffset(std::uint32_t j) { return 1 + j / kSlotsPerStateByte; }
constexpr std::uint8_t BlankMask(std::uint32_t j) {
  return static_cast<std::uint8_t>(1u << (2 * (j % kSlotsPerStateByte)));
}
constexpr std::uint8_t UnchangedMask(std::uint32_t j) {
  return static_cast<std::uint8_t>(1u << (2 * (j % kSlotsPerStateByte) + 1));
}

}  // namespace tolva

#endif  // TOLVA_WIRE_PACKET_PACKET_FORMAT_H_
