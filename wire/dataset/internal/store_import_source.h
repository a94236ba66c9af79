#ifndef TOLVA_WIRE_DATASET_INTERNAL_STORE_IMPORT_SOURCE_H_
#define TOLVA_WIRE_DATASET_INTERNAL_STORE_IMPORT_SOURCE_H_

// The packet reader operations the store import uses, as one small interface, so that the
// import depends on them alone. MakePacketSource gives the one implementation, over the
// binary packet reader. Internal to the dataset store.

#include <cstdint>
#include <memory>
#include <span>

#include "wire/packet/column_level.h"
#include "wire/packet/packet_result.h"

namespace tolva {

class PacketSource {
 public:
  virtual ~PacketSource() = default;
  // The packet must stay alive and unchanged while it is read.
  virtual PacketResult OpenPacket(std::span<const std::uint8_t> packet) = 0;
  virtual PacketResult OpenFurtherPacket(std::span<const std::uint8_t> packet) = 0;
  virtual PacketResult ReadPacketColumn(ColumnDescriptor& column) = 0;
  virtual PacketResult PeekAttributeLength(std::uint32_t& length) = 0;
  // `name` holds at least 256 bytes; `length` gives the room of `value` and gets the length.
  virtual PacketResult ReadPacketAttribute(char* name, std::uint32_t* type, std::uint32_t* length,
                                           void* value) = 0;
  virtual PacketResult PeekFieldLength(std::uint32_t& length) = 0;
  virtual PacketResult ReadPacketField(std::uint32_t& length, void* value,
                                       std::uint8_t* status) = 0;
  virtual std::uint32_t GetPacketXmlMode() const = 0;
};

// A new reader, or nullptr when none can be made.
std::unique_ptr<PacketSource> MakePacketSource();

}  // namespace tolva

#endif  // TOLVA_WIRE_DATASET_INTERNAL_STORE_IMPORT_SOURCE_H_
