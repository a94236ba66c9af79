#ifndef TOLVA_BASE_ASCII_H_
#define TOLVA_BASE_ASCII_H_

// ASCII letter case for names that the formats compare without regard to it (component
// text keywords, field and parameter names). Bytes outside A-Z and a-z, Thai among them,
// compare as they are.

#include <cstddef>
#include <string_view>

namespace tolva {

constexpr char AsciiToLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

constexpr bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiToLower(a[i]) != AsciiToLower(b[i])) return false;
  }
  return true;
}

}  // namespace tolva

#endif  // TOLVA_BASE_ASCII_H_
