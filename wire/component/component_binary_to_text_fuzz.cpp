// Any bytes either convert or raise EReadError: no crash, no read outside the input, no
// unbounded allocation or recursion. Text that was written is parsed back, which must not
// crash either (it may refuse it: identifiers in a stream can hold any bytes).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "wire/component/component_binary_to_text.h"
#include "wire/component/component_text_to_binary.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view binary(reinterpret_cast<const char*>(data), size);
  std::string text;
  try {
    text = tolva::ComponentBinaryToText(binary);
  } catch (const tolva::EReadError&) {
    return 0;
  }
  try {
    (void)tolva::ComponentTextToBinary(text);
  } catch (const tolva::EParserError&) {
  }
  return 0;
}
