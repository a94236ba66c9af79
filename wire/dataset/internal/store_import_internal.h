#ifndef TOLVA_WIRE_DATASET_INTERNAL_STORE_IMPORT_INTERNAL_H_
#define TOLVA_WIRE_DATASET_INTERNAL_STORE_IMPORT_INTERNAL_H_

// The steps of the store import shared between its files.

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "wire/dataset/ds_base.h"
#include "wire/dataset/internal/ds_base_names.h"
#include "wire/dataset/internal/store_import_source.h"

namespace tolva::store_import {

// A little-endian unsigned value of up to 4 of the given bytes (the low 4 of a wider one).
inline std::uint32_t ReadUnsigned(std::span<const std::uint8_t> value) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < value.size() && i < 4; ++i) v |= std::uint32_t{value[i]} << (8 * i);
  return v;
}

}  // namespace tolva::store_import

namespace tolva {

// The steps of the import, which fill a store's tables directly (DSBase befriends this
// class). Only the import's own files include this header.
class StoreImport {
 public:
  // ---- Columns (store_import.cpp) ----

  static PacketResult Expand(const std::vector<FieldDescriptor>& client, std::size_t i, bool copy,
                             std::uint16_t parent, int depth, DSBase& store, std::size_t& next,
                             std::string_view name = {});
  static PacketResult BuildFieldTable(DSBase& store, const std::vector<FieldDescriptor>& client,
                                      std::vector<std::uint16_t>& full_number);
  static PacketResult ComputeImportLayout(DSBase& store);
  static PacketResult ReadAttributes(DSBase& store, PacketSource& reader,
                                     std::uint32_t field_number,
                                     std::vector<FieldDescriptor>* client);
  static PacketResult AttachNestedStore(DSBase& master, std::unique_ptr<DSBase> nested);
  static PacketResult ReadColumns(DSBase& store, PacketSource& reader, int depth);
  static PacketResult ReadMetadata(DSBase& store, PacketSource& reader, std::uint32_t column_count,
                                   int depth);
  static void MakeNestedDelta(DSBase& store);
  static void AddChangeIndexes(DSBase& store);
  static PacketResult LoadDataPacket(DSBase& store, std::span<const std::uint8_t> packet);
  class LogSwitchGuard;

  // ---- Parameters (store_import_params.cpp) ----

  static PacketResult ApplyColumnAttribute(DSBase& store, std::uint32_t field_number,
                                           std::string_view name, std::uint32_t type,
                                           std::span<const std::uint8_t> value,
                                           FieldDescriptor* descriptor);
  static void Store(DSBase& store, std::uint32_t key, std::string_view name, std::uint32_t type,
                    std::span<const std::uint8_t> value, std::uint8_t extra_flags = 0);
  static bool KeysFromItems(const DSBase& store, const std::vector<std::uint32_t>& items,
                            std::vector<IndexKey>& keys);
  static void DefineKeyIndex(DSBase& store, AttributeCodeId code,
                             const std::vector<std::uint32_t>& items);
  static void SetDisable(DSBase& store, AttributeCodeId code);

  // ---- Rows (store_import_rows.cpp) ----

  // Reads up to n rows; `link` is the nested rows' link number (0 at level 0). Every row
  // takes at least one byte of the packet's `packet_size`, which bounds what is reserved and
  // the record numbers a change-log packet may give.
  static PacketResult ReadRows(DSBase& store, PacketSource& reader, std::uint32_t n,
                               std::uint32_t link, bool append, std::size_t packet_size,
                               std::uint32_t& visible);
  static NestedLink* FindLink(DSBase& store, std::uint32_t field_number);
  struct RowReader;
};

}  // namespace tolva

#endif  // TOLVA_WIRE_DATASET_INTERNAL_STORE_IMPORT_INTERNAL_H_
