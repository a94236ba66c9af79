// Any bytes either convert or raise EReadError: no crash, no read outside the input, no
// unbounded allocation or recursion.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "wire/component_binary_to_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view binary(reinterpret_cast<const char*>(data), size);
  try {
    (void)tolva::ComponentBinaryToText(binary);
  } catch (const tolva::EReadError&) {
  }
  return 0;
}
