#include "wire/dataset/variant.h"

namespace tolva {

std::vector<std::uint8_t> Variant::TakeBytes() {
  std::vector<std::uint8_t> bytes = std::move(std::get<6>(value_));
  value_ = std::monostate{};
  return bytes;
}

// Out of line: comparing the alternatives inline trips a false "maybe uninitialized"
// warning of GCC 12 under the sanitizers.
bool Variant::operator==(const Variant& other) const { return value_ == other.value_; }

}  // namespace tolva
