#include "wire/store_import.h"

namespace tolva {

// The packet reader is not in place yet: every packet is refused until it is.
PacketResult AcceptDataPacket(DSBase&, std::optional<std::span<const std::uint8_t>>, bool) {
  return PacketResult::kNotApplicable;
}

PacketResult ApplyDatasetAttribute(DSBase&, std::uint32_t, std::string_view, std::uint32_t,
                                   std::span<const std::uint8_t>) {
  return PacketResult::kNotApplicable;
}

PacketResult PacketTypeToFieldType(std::uint32_t, std::uint32_t& field_type, std::uint32_t& size) {
  field_type = 0;
  size = 0;
  return PacketResult::kNotApplicable;
}

}  // namespace tolva
