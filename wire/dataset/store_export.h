#ifndef TOLVA_WIRE_DATASET_STORE_EXPORT_H_
#define TOLVA_WIRE_DATASET_STORE_EXPORT_H_

// The export of a dataset store (DSBase) into one data packet: columns with their
// parameters, dataset parameters (the store's own ones first, then those it stored from
// the packet it was loaded from, in the order received), then the rows.
//
// Which rows go out: with an empty change log, the records of the default order (or all
// slots), leaving out prior versions, deleted and free slots when logging is off and
// clearing the status of the rest; with change-log entries, every slot in storage order with
// its status, and a "CHANGE_LOG" parameter. A null field is Blank, an empty text travels
// as 01 00, an empty variable-bytes, wide-text or blob value as Blank.
//
// Every function answers a PacketResult (kOk on success) and raises nothing; the store is
// never changed. StreamDataPacket holds the store's lock for the whole walk.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "wire/packet/column_level.h"
#include "wire/dataset/ds_base.h"
#include "wire/packet/packet_array.h"
#include "wire/packet/packet_result.h"

namespace tolva {

class DatapacketWrite;

// The store's whole content as a new packet in `packet` (left empty on failure).
// kPacketMismatch for a store without fields, kNotApplicable for a column count of 0 or a
// nested field without its store, kInvalidBlobHandle for a blob number the store lacks,
// kXmlDelayedFetch for a reference in XML mode, or the writer's code.
PacketResult StreamDataPacket(DSBase& store, PacketArray& packet);

// The PacketTypeWord of a store field type (0 when it has no packet form).
std::uint32_t FieldTypeToPacketType(std::uint32_t type, std::uint32_t length, std::uint32_t units1);

// The column of a field: its name, FieldTypeToPacketType, the low 16 attribute bits.
ColumnDescriptor ColumnDescriptorFromField(const FieldDescriptor& field);

// Packs `items` as an array value into `buffer` (u32 count, then each item's low 2 bytes for
// item types 5 and 12, else 4) when `room` holds it; `room` becomes the bytes used and
// `item_type` the PacketTypeWord (0x810000 + width for 5 and 6, else 0x820000 + width).
// kNotApplicable, nothing packed, when the room is too small.
PacketResult PackArrayAttribute(std::span<const std::uint32_t> items, std::uint32_t& item_type,
                                std::uint8_t* buffer, std::uint32_t& room);

// The number of columns of all nested stores below these links.
std::uint32_t CountNestedColumns(const std::vector<NestedLink>& links);

}  // namespace tolva

#endif  // TOLVA_WIRE_DATASET_STORE_EXPORT_H_
