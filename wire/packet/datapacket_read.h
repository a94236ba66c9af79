#ifndef TOLVA_WIRE_PACKET_DATAPACKET_READ_H_
#define TOLVA_WIRE_PACKET_DATAPACKET_READ_H_

// DatapacketRead takes a binary data packet apart in the order it was written: header,
// column entries with their parameters, dataset parameters, then rows field by field.
//
// Calling order for a full packet:
//   1. OpenPacket.
//   2. ReadPacketColumn for the next column of the current level; then ReadPacketAttribute
//      for its parameters until it answers kEndOfTable. After a level's last column that
//      answer also moves the reader to the level's dataset parameters, which the next
//      ReadPacketAttribute calls return until kEndOfTable again.
//   3. A nested-table column makes its level current: its columns come next (step 2), then
//      its dataset parameters, whose kEndOfTable returns to the parent level.
//   4. ReadPacketColumn answers kEndOfTable when the current level has all its columns;
//      the kEndOfTable that ends level 0's dataset parameters ends the metadata.
//   5. Rows: ReadPacketField for the RowStatus, then once per field slot in slot order; a
//      nested-table field's count is followed by the fields of its nested rows. After the
//      last field of the last top-level row every call answers kEndOfTable.
// For a further rows-only packet of the same columns: OpenFurtherPacket, then step 5.
//
// Packets are untrusted. The reader never reads outside the span it was given and never
// allocates in proportion to a count taken from the packet: a header, entry, count or value
// that runs past the end answers kPacketMismatch; a name length of 0 kNullFieldName; a type
// word no codec fits kInvalidFieldType; a level structure that cannot be laid out (nested
// columns beyond the count, an array of no elements, more than 65,535 field slots) is
// answered when the metadata ends, and then again by every ReadPacketField.
//
// XML packets: this reader reads binary packets only. A packet that fails the header check
// or carries kPacketXmlModeSet answers kPacketMismatch; GetPacketXmlMode answers 0.
//
// Lifetime: the reader keeps a view of the packet's bytes; they must stay alive and
// unchanged from OpenPacket (or OpenFurtherPacket) until the rows are read or the reader
// is opened again or destroyed. The reader never frees them. One thread at a time.

#include <cstddef>
#include <cstdint>
#include <span>

#include "wire/packet/column_level.h"
#include "wire/packet/packet_format.h"
#include "wire/packet/packet_result.h"

namespace tolva {

class DatapacketRead {
 public:
  DatapacketRead() = default;
  DatapacketRead(const DatapacketRead&) = delete;
  DatapacketRead& operator=(const DatapacketRead&) = delete;

  // Opens a full packet; anything read from an earlier packet is forgotten. Answers
  // kNotApplicable for an empty span and kPacketMismatch for a header that is short, has an
  // unknown signature, a version above 3 (kPacketSignature only), kPacketXmlModeSet, or a
  // HeaderSize beyond the packet.
  PacketResult OpenPacket(std::span<const std::uint8_t> packet);

  // Opens a further rows-only packet whose rows follow the columns read before. Answers
  // kInvalidParameter for an empty span, kNotApplicable before a full packet's metadata was
  // read to its end, kPacketMismatch as OpenPacket does and for a RowDataOffset beyond the
  // packet. A packet with RowCount 0 yields no rows.
  PacketResult OpenFurtherPacket(std::span<const std::uint8_t> packet);

  // Reads the next column entry of the current level into `column` (the name cut to 31
  // bytes). Answers kEndOfTable when the level has all its columns or the metadata is done,
  // kNotApplicable while the previous column has unread parameters or at a 64th level,
  // kNullFieldName, kPacketMismatch.
  PacketResult ReadPacketColumn(ColumnDescriptor& column);

  // The length of the next parameter's value, without moving on (see ReadPacketAttribute).
  PacketResult PeekAttributeLength(std::uint32_t& length);

  // Reads the next parameter of the current column or level. `name` (when not empty)
  // receives the name and a zero and must hold the name's length + 1 bytes (256 always
  // suffice); `type` (when not null) the type word; `length` (when not null) holds the room
  // in `value` and receives the value's length, as ValueCodec::Measure reports it (prefixed
  // values come without their prefix; an array is its u32 count and items). `value` needs
  // `length`. The reader moves on only when both a name and a value buffer are given.
  // Answers kInvalidParameter (with the needed length stored) when `value` or `name` is too
  // small, kInvalidFieldType, kPacketMismatch, and kEndOfTable after the last parameter
  // (see the calling order); the kEndOfTable that ends the metadata becomes the failure of
  // building the field tables when they cannot be built.
  PacketResult ReadPacketAttribute(std::span<char> name, std::uint32_t* type, std::uint32_t* length,
                                   void* value);

  // The length of the next field without moving on; 0 for a blank or unchanged field.
  PacketResult PeekFieldLength(std::uint32_t& length);

  // Reads the next field of the current row: the RowStatus (length 1) or the next slot's
  // value. `length` holds the room in `value` and receives the value's length; a 4-byte
  // prefix with bit 31 set is reported as stored and copies nothing. `status` (when not
  // null) receives kFieldValue, kFieldBlank or kFieldUnchanged. With neither `value` nor
  // `status` the call only peeks. Answers kFieldIsBlank for a blank field (length 0),
  // kInvalidParameter for a value longer than `length` (length unchanged) or a `value`
  // with `length` 0, kNotApplicable before the metadata is done, kEndOfTable after the
  // last row, kPacketMismatch for a row that runs past the end.
  PacketResult ReadPacketField(std::uint32_t& length, void* value, std::uint8_t* status);

  // See GetPacketErrorText in packet_result.h.
  PacketResult GetPacketErrorText(PacketResult code, char* text, std::size_t capacity) const;
  std::uint32_t GetPacketXmlMode() const { return 0; }

  // The open packet's header fields (0 before a packet is open).
  std::uint16_t ColumnCount() const { return column_count_; }
  std::uint32_t RowCount() const { return row_count_; }
  std::uint32_t PacketFlags() const { return flags_; }

 private:
  PacketResult CheckPacketHeader(std::span<const std::uint8_t> packet) const;
  PacketResult ReadDatasetCount();
  void FinishField(std::size_t nested_level, std::uint32_t nested_rows);

  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t pos_ = 0;
  bool open_ = false;
  bool released_ = true;  // no more rows: the packet is no longer read

  std::uint16_t column_count_ = 0;
  std::uint32_t row_count_ = 0;
  std::uint32_t flags_ = 0;

  // Parameter cursor: entries of the current column (column mode) or level.
  std::uint32_t param_count_ = 0;
  std::uint32_t next_param_ = 1;
  bool column_mode_ = false;

  bool metadata_done_ = false;
  PacketResult tables_result_ = PacketResult::kOk;
  std::uint32_t row_number_ = 1;  // of the top-level row being read
  std::uint16_t columns_read_ = 0;

  std::size_t current_level_ = 0;
  ColumnLevels levels_;
};

}  // namespace tolva

#endif  // TOLVA_WIRE_PACKET_DATAPACKET_READ_H_
