// Any stored text decrypts without reading or writing out of bounds, to as many bytes as its
// hexadecimal pieces beyond the 32-byte header, and the same stored form comes back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "service/password.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string phrase(tolva::kDefaultPasswordPhrase);
  const std::string plain = tolva::DecryptText(text, phrase);
  const std::size_t pieces = (size + 1) / 2;
  if (plain.size() != (pieces > 32 ? pieces - 32 : 0)) std::abort();
  if (tolva::DecryptText(tolva::EncryptText(plain, phrase), phrase) != plain) std::abort();
  (void)tolva::HexToInt(text.substr(0, 12));
  return 0;
}
