#ifndef TOLVA_BASE_ASCII_H_
#define TOLVA_BASE_ASCII_H_

// ASCII letter case and trimming for names, keywords and settings that the system compares
// without regard to case (component text keywords, field and parameter names, SQL keywords,
// configuration keys). Only A-Z and a-z change case and only the bytes named are trimmed:
// the TIS-620 bytes of Thai text (128 and above) always pass through as they are.

#include <cstddef>
#include <string>
#include <string_view>

namespace tolva {

constexpr char AsciiToLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}
constexpr char AsciiToUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c;
}

inline std::string AsciiStrToLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiToLower(c);
  return out;
}

inline std::string AsciiStrToUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiToUpper(c);
  return out;
}

constexpr bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiToLower(a[i]) != AsciiToLower(b[i])) return false;
  }
  return true;
}

// `s` without the leading and trailing bytes that occur in `blanks`.
constexpr std::string_view TrimAny(std::string_view s, std::string_view blanks) {
  const std::size_t first = s.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

// `s` without leading and trailing spaces and control bytes (0 to 32).
constexpr std::string_view TrimControlsAndSpaces(std::string_view s) {
  const auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace tolva

#endif  // TOLVA_BASE_ASCII_H_
