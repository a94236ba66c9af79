#ifndef TOLVA_WIRE_PACKET_DATAPACKET_WRITE_H_
#define TOLVA_WIRE_PACKET_DATAPACKET_WRITE_H_

// DatapacketWrite builds one binary data packet in a growing buffer: header, column entries
// with their parameters, dataset parameters, then rows field by field, and hands the
// finished packet out with TakePacket.
//
// Calling order for a full packet:
//   1. SetPacketXmlMode(0) (optional; binary is the only form this writer makes).
//   2. BeginPacket(version <= 3, number of column entries of all levels).
//   3. Depth-first for each column: AddPacketColumn, then its own parameters
//      (AddPacketAttribute, area 0). After a nested-table column (class 14) and its own
//      parameters: the nested table's columns by the same rule, its dataset parameters
//      (area 1) and the closing call AddPacketAttribute(1, nullptr, 0, 0, nullptr), which
//      returns to the parent level.
//   4. Level 0's dataset parameters (area 1), then optionally the closing call.
//   5. For each top-level row: PutPacketField for the RowStatus, then one call per field
//      slot in slot order. A nested-table slot is its u32 row count followed by the calls
//      for the nested rows; a count of kNestedCountOpen leaves the count open until
//      CloseNestedRows fills in the number of rows written.
//   6. TakePacket.
// A rows-only packet: BeginPacketWithColumns with the descriptors, or ResetPacketWriter
// after a full packet was taken, then steps 5 and 6.
//
// Every operation answers a PacketResult, kOk on success; the first failure ends the
// packet and the caller discards the writer.
//
// XML rendering: this writer makes binary packets only. SetPacketXmlMode with a mode other
// than 0 answers kNotApplicable and the writer stays binary; GetPacketXmlMode answers 0.
// So no packet it writes carries kPacketXmlModeSet.
//
// A writer belongs to one thread at a time. Its memory: the packet buffer (32 KB at first,
// grown in steps that alternate between at least 32 KB and the current size, at most
// 1,024,000 bytes a step, and trimmed to the exact size at TakePacket), the descriptor lists
// and the slot tables; no field allocates.

#include <cstddef>
#include <cstdint>
#include <span>

#include "wire/packet/column_level.h"
#include "wire/packet/packet_array.h"
#include "wire/packet/packet_format.h"
#include "wire/packet/packet_result.h"

namespace tolva {

class DatapacketWrite {
 public:
  DatapacketWrite() = default;
  ~DatapacketWrite();
  DatapacketWrite(const DatapacketWrite&) = delete;
  DatapacketWrite& operator=(const DatapacketWrite&) = delete;

  // Begins a full packet for `column_count` column entries of all levels together. Any
  // state of an earlier packet is cleared. Answers kPacketMismatch for a version above 3
  // (nothing allocated), kOutOfMemory when no buffer can be had.
  PacketResult BeginPacket(std::uint32_t version, std::uint16_t column_count);

  // Begins a rows-only packet for the columns in `columns` (column_count of them), which are
  // recorded but not written. Answers as BeginPacket, or the first AddPacketColumn failure.
  // Called with null columns it starts a new packet for the columns already recorded (what
  // ResetPacketWriter does) and does not check the version.
  PacketResult BeginPacketWithColumns(std::uint32_t version, std::uint16_t column_count,
                                      const ColumnDescriptor* columns);

  // Adds one column entry. Answers kNotApplicable for: more columns than begun for, the name
  // "RowState" (exact case), an empty name, a class above 18 (the entry stays written), a
  // nested table whose columns do not fit the count begun for, a 64th level, no packet
  // begun, or rows begun already; kInvalidParameter for a name that fills all 32 bytes
  // without a zero.
  PacketResult AddPacketColumn(const ColumnDescriptor& column);

  // Adds a parameter to the last column added (area 0) or to the current level (any other
  // area). `name` is zero-terminated (its length taken modulo 256); `value` holds `length`
  // bytes in the in-memory form of `type`, where a Varying value starts with its own length
  // prefix of the type's prefix width, counted in `length`. A null `value` is the closing
  // call of the current level (name, type and length are then not used).
  // Answers kInvalidFieldType for a type no codec fits (nothing of it counts),
  // kInvalidParameter for a value shorter than its prefix, an array count or a prefixed
  // length out of range; kNotApplicable once rows have begun, after level 0's closing call,
  // before any column, in a rows-only packet, or with no packet begun.
  PacketResult AddPacketAttribute(int area, const char* name, std::uint32_t type,
                                  std::uint32_t length, const void* value);

  // Writes the next field of the current row: first the RowStatus (status kFieldValue,
  // `value` pointing at one byte), then one call per field slot. `status` is kFieldValue,
  // kFieldBlank or kFieldUnchanged; a field with a null `value` is blank, except that a
  // 4-byte-prefix field whose `length` has bit 31 set needs no bytes and writes just that
  // prefix. A fixed-width field takes its width from its type (`length` unused); a prefixed
  // field takes `length` bytes; an array field is a u32 count and the items. A nested-table
  // field's value is its u32 row count: that many rows of the nested level follow, or rows
  // until CloseNestedRows for kNestedCountOpen, or none for 0 or a count with bit 31 set.
  // Answers kInvalidParameter for a RowStatus that is blank, unchanged or null and for
  // lengths the prefix cannot hold; kFieldTablesFailed when the slot tables cannot be built
  // or the first row would begin in a nested level; kOutOfMemory; kNotApplicable with no
  // packet begun or after TakePacket.
  PacketResult PutPacketField(std::uint8_t status, std::uint32_t length, const void* value);

  // Ends the rows of the nested table whose count was left open and writes their number into
  // it. Answers kNotApplicable in the middle of a nested row or with no open count.
  PacketResult CloseNestedRows();

  // Hands the finished packet out, trimmed to its exact size; the writer no longer owns it.
  // Answers kNotApplicable when no packet is begun (or it was taken already).
  PacketResult TakePacket(PacketArray& packet);

  // The size the packet has now.
  PacketResult GetPacketSize(std::uint32_t& size) const;

  // Starts a new rows-only packet for the same columns after the previous one was taken
  // (or abandoned): rows only, no metadata. Answers kNotApplicable when no column was added.
  PacketResult ResetPacketWriter();

  // The number of columns added, and their descriptors in the order added; `columns` must
  // hold them all (else kInvalidParameter).
  PacketResult GetPacketColumnCount(std::uint32_t& count) const;
  PacketResult GetPacketColumns(std::span<ColumnDescriptor> columns) const;

  // See GetPacketErrorText in packet_result.h.
  PacketResult GetPacketErrorText(PacketResult code, char* text, std::size_t capacity) const;

  // 0 keeps the binary form; any other mode answers kNotApplicable (see above).
  PacketResult SetPacketXmlMode(std::uint32_t mode);
  std::uint32_t GetPacketXmlMode() const { return 0; }

  // The current size of the buffer (for tests of the growth rule).
  std::size_t PacketCapacity() const { return capacity_; }

 private:
  void ClearState();
  PacketResult NewPacket(std::uint16_t column_count, std::uint32_t flags);
  PacketResult EnsureRoom(std::size_t from, std::size_t needed);
  PacketResult GrowPacketBuffer(std::size_t request);
  void FinishField(std::size_t nested_level, std::uint32_t nested_rows);

  void PutU16(std::size_t at, std::uint16_t v);
  void PutU32(std::size_t at, std::uint32_t v);
  std::uint16_t GetU16(std::size_t at) const;

  // The packet buffer (malloc'd; grown with realloc) and its size.
  std::uint8_t* data_ = nullptr;
  std::size_t capacity_ = 0;

  // Offsets into the buffer.
  std::size_t meta_end_ = 0;  // where the next column entry or column parameter goes
  std::size_t column_param_count_at_ = kNoPosition;  // u16 parameter count of the last column
  std::size_t dataset_count_at_ = kNoPosition;       // u16 dataset count of the current level
  std::size_t meta_tail_ = 0;  // end of the metadata: the next dataset parameter
  std::size_t write_pos_ = 0;  // where the next row byte goes

  std::uint16_t column_count_ = 0;  // ColumnCount of the header
  std::uint16_t columns_added_ = 0;
  std::uint32_t level0_dataset_params_ = 0;
  std::uint32_t row_count_ = 0;  // complete top-level rows
  std::uint32_t flags_ = 0;      // PacketFlags
  bool columns_given_at_begin_ = false;
  bool rows_started_ = false;
  bool metadata_closed_ = false;  // level 0's closing call was made
  bool tables_built_ = false;

  std::size_t current_level_ = 0;
  ColumnLevels levels_;
  RecordList all_columns_;
};

}  // namespace tolva

#endif  // TOLVA_WIRE_PACKET_DATAPACKET_WRITE_H_
