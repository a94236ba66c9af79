/*
 * Puts the binary packet reader `DatapacketRead` behind the import's `PacketSource` interface, so
 * the import reads every packet through one set of virtual calls. Each method passes its arguments
 * straight to the reader and returns its result, except `ReadPacketAttribute`, which hands over a
 * bounded name buffer. `MakePacketSource` builds one source.
 */
#include "wire/dataset/internal/store_import_source.h"

#include <new>

#include "wire/packet/datapacket_read.h"

namespace tolva {
namespace {

// The binary packet reader behind the import's interface.
class DatapacketSource final : public PacketSource {
 public:
  PacketResult OpenPacket(std::span<const std::uint8_t> packet) override {
    return reader_.OpenPacket(packet);
  }
  PacketResult OpenFurtherPacket(std::span<const std::uint8_t> packet) override {
    return reader_.OpenFurtherPacket(packet);
  }
  PacketResult ReadPacketColumn(ColumnDescriptor& column) override {
    return reader_.ReadPacketColumn(column);
  }
  PacketResult PeekAttributeLength(std::uint32_t& length) override {
    return reader_.PeekAttributeLength(length);
  }
  PacketResult ReadPacketAttribute(char* name, std::uint32_t* type, std::uint32_t* length,
                                   void* value) override {
    // The caller's raw `name` pointer must have room for `kNameRoom` bytes, since the span tells
    // the reader that it may write that far.
    return reader_.ReadPacketAttribute(std::span<char>(name, kNameRoom), type, length, value);
  }
  PacketResult PeekFieldLength(std::uint32_t& length) override {
    return reader_.PeekFieldLength(length);
  }
  PacketResult ReadPacketField(std::uint32_t& length, void* value, std::uint8_t* status) override {
    return reader_.ReadPacketField(length, value, status);
  }
  std::uint32_t GetPacketXmlMode() const override { return reader_.GetPacketXmlMode(); }

 private:
  static constexpr std::size_t kNameRoom = 256;  // a name's length byte, plus its zero
  DatapacketRead reader_;
};

}  // namespace

std::unique_ptr<PacketSource> MakePacketSource() {
  // Uses nothrow `new`, so a failed allocation returns a null pointer instead of raising, and
  // callers must check for it.
  return std::unique_ptr<PacketSource>(new (std::nothrow) DatapacketSource());
}

}  // namespace tolva
