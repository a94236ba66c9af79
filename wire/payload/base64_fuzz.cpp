// Decoding never reads or writes out of bounds, and what decodes survives a round trip.
// (Unused low bits of the last group are ignored, so the text itself may differ.)
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "wire/payload/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string plain = tolva::Base64DecodeText(text);
  if (!plain.empty() && tolva::Base64DecodeText(tolva::Base64EncodeText(plain)) != plain) {
    std::abort();
  }
  return 0;
}
