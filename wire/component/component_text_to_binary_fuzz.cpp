// Any text either converts or raises EParserError: no crash, no read outside the input, no
// unbounded allocation or recursion. What converts is then written back as text, which must
// not crash either (it may refuse corners of the format, such as 240-byte class names that
// read as an object prefix).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "wire/component/component_binary_to_text.h"
#include "wire/component/component_text_to_binary.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string binary;
  try {
    binary = tolva::ComponentTextToBinary(text);
  } catch (const tolva::EParserError&) {
    return 0;
  }
  try {
    (void)tolva::ComponentBinaryToText(binary);
  } catch (const tolva::EReadError&) {
  }
  return 0;
}
