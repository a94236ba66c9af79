#ifndef TOLVA_WIRE_DATASET_STORE_IMPORT_H_
#define TOLVA_WIRE_DATASET_STORE_IMPORT_H_

// The import of data packets into a dataset store (DSBase). The first packet is loaded
// whole: its columns become the field table, their parameters fill the field descriptions
// or are stored for the export to write back, the dataset parameters set up the default
// order, keys, change log, auto-increment value, nested links and switches or are stored,
// and the rows become records. Further rows-only packets are appended, never logged.
//
// Packets come from peers and remote servers: nothing in them can make the import read or
// write out of bounds, reserve memory beyond what the packet's own size can justify, or
// recurse deeper than the reader's 63 levels.
//
// Every function answers a PacketResult (kOk on success) and raises nothing. Each takes
// the store's lock. A failed first load leaves the store empty and ready for another try;
// a failed append keeps the rows read before the failure.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "wire/dataset/ds_base.h"
#include "wire/packet/packet_result.h"

namespace tolva {

// Hands `packet` (or nothing) to the store; `last` says no further packet will come.
PacketResult AcceptDataPacket(DSBase& store, std::optional<std::span<const std::uint8_t>> packet,
                              bool last);

// Applies one dataset parameter (field number 0) or column parameter (field number > 0)
// given in its in-memory form (Varying values without their prefix), storing it when the
// store keeps parameters of its kind.
PacketResult ApplyDatasetAttribute(DSBase& store, std::uint32_t field_number, std::string_view name,
                                   std::uint32_t type, std::span<const std::uint8_t> value);

// The store field type and size of a column's PacketTypeWord; kInvalidFieldType for an
// array value.
PacketResult PacketTypeToFieldType(std::uint32_t type, std::uint32_t& field_type,
                                   std::uint32_t& size);

}  // namespace tolva

#endif  // TOLVA_WIRE_DATASET_STORE_IMPORT_H_
