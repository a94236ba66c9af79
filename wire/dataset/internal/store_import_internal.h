#ifndef TOLVA_WIRE_DATASET_INTERNAL_STORE_IMPORT_INTERNAL_H_
#define TOLVA_WIRE_DATASET_INTERNAL_STORE_IMPORT_INTERNAL_H_

// The steps of the store import shared between its files.

#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "wire/dataset/ds_base.h"
#include "wire/dataset/internal/store_import_source.h"

namespace tolva::store_import {

// A little-endian unsigned value of up to 4 of the given bytes (the low 4 of a wider one).
inline std::uint32_t ReadUnsigned(std::span<const std::uint8_t> value) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < value.size() && i < 4; ++i) v |= std::uint32_t{value[i]} << (8 * i);
  return v;
}

PacketResult ApplyColumnAttribute(DSBase& store, std::uint32_t field_number, std::string_view name,
                                  std::uint32_t type, std::span<const std::uint8_t> value,
                                  FieldDescriptor* descriptor);

PacketResult ReadMetadata(DSBase& store, PacketSource& reader, std::uint32_t column_count,
                          int depth);

// Reads up to n rows; `link` is the nested rows' link number (0 at level 0). Every row
// takes at least one byte of the packet's `packet_size`, which bounds what is reserved.
PacketResult ReadRows(DSBase& store, PacketSource& reader, std::uint32_t n, std::uint32_t link,
                      bool append, std::size_t packet_size, std::uint32_t& visible);

}  // namespace tolva::store_import

#endif  // TOLVA_WIRE_DATASET_INTERNAL_STORE_IMPORT_INTERNAL_H_
