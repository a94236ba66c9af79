/*
 * Moves the byte vector at alternative 6 out, leaving std::monostate behind.
 */
#include "wire/variant.h"

namespace tolva {

std::vector<std::uint8_t> Variant::TakeBytes() {
  std::vector<std::uint8_t> bytes = std::move(std::get<6>(value_));
  value_ = std::monostate{};
  return bytes;
}

}  // namespace tolva
