// Any file text parses without reading or writing out of bounds; every value it gives is
// one line's text, and a key written first in the section is the one that counts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "service/config_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const tolva::ConfigSection any = tolva::ConfigSection::Parse(text, "SECURITY");
  for (const std::string_view key : {"PASSWORD", "DB_NAME", "LOG_TARGET"}) {
    const auto value = any.Value(key);
    if (value && value->find('\n') != std::string::npos) std::abort();
  }

  // The input as the value of the section's first key comes back whole, up to its first
  // line end, when it needs no trimming or unquoting.
  const std::string_view line = text.substr(0, text.find_first_of("\r\n"));
  const std::string file = "[security]\nkey=" + std::string(line) + "\n" + std::string(text);
  const auto first = tolva::ConfigSection::Parse(file, "SECURITY").Value("KEY");
  if (!first) std::abort();
  const bool plain = line.find_first_of(" \t\"'") == std::string_view::npos;
  if (plain && *first != line) std::abort();
  return 0;
}
