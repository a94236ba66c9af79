// Reading any bytes as a data packet never reads out of bounds, never hangs and never
// allocates in proportion to a count in the packet: open, columns with their parameters,
// nested levels, dataset parameters, then rows until the end; then the same bytes again as
// a further rows-only packet.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "wire/packet/datapacket_read.h"

namespace {

using tolva::PacketResult;

void ReadParams(tolva::DatapacketRead& r, std::vector<std::uint8_t>& value) {
  char name[256];
  for (;;) {
    std::uint32_t length = 0;
    if (r.PeekAttributeLength(length) != PacketResult::kOk) return;
    length = static_cast<std::uint32_t>(value.size());
    std::uint32_t type = 0;
    if (r.ReadPacketAttribute(name, &type, &length, value.data()) != PacketResult::kOk) return;
  }
}

void ReadLevel(tolva::DatapacketRead& r, std::vector<std::uint8_t>& value) {
  tolva::ColumnDescriptor column;
  while (r.ReadPacketColumn(column) == PacketResult::kOk) {
    ReadParams(r, value);
    if (tolva::TypeClass(column.type) == tolva::kClassNested) ReadLevel(r, value);
  }
  ReadParams(r, value);
}

void ReadRows(tolva::DatapacketRead& r, std::vector<std::uint8_t>& value) {
  for (;;) {
    std::uint32_t length = 0;
    if (r.PeekFieldLength(length) != PacketResult::kOk) return;
    length = static_cast<std::uint32_t>(value.size());
    std::uint8_t status = 0;
    PacketResult result = r.ReadPacketField(length, value.data(), &status);
    if (result != PacketResult::kOk && result != PacketResult::kFieldIsBlank) return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The caller's buffer is a fixed size, as the store import's scratch buffer is; longer
  // values must be refused, not copied.
  std::vector<std::uint8_t> value(4096);
  std::span<const std::uint8_t> packet(data, size);
  tolva::DatapacketRead r;
  if (r.OpenPacket(packet) != PacketResult::kOk) return 0;
  ReadLevel(r, value);
  ReadRows(r, value);
  if (r.OpenFurtherPacket(packet) == PacketResult::kOk) ReadRows(r, value);
  return 0;
}
