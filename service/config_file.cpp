/*
 * Reads one named section of an INI file's text into key/value pairs, kept in file order so Value
 * can return the first match. ReadFile loads the whole file into memory and hands it to Parse.
 * Parse splits the text into lines and trims each one, and a section header switches collection on
 * or off. Each kept value is trimmed and then unquoted before it is stored.
 */
#include "service/config_file.h"

#include <fstream>
#include <sstream>

#include "base/ascii.h"

namespace tolva {
namespace {

inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
// Around names and values; other control bytes are kept.
inline constexpr std::string_view kBlanks = " \t";

// Strips one matching pair of quotes only: a lone "\"" has size 1 and stays, and "\"x'" keeps both
// marks because its ends differ.
std::string_view Unquoted(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

}  // namespace

ConfigSection ConfigSection::Parse(std::string_view text, std::string_view section) {
  ConfigSection result;
  if (text.starts_with(kUtf8Bom)) text.remove_prefix(kUtf8Bom.size());
  bool inside = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // With no LF left, the rest of the text is the last line, so a file without a final line end
    // still yields its key.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    line = TrimAny(line.ends_with('\r') ? line.substr(0, line.size() - 1) : line, kBlanks);

    if (line.starts_with('[')) {
      // An unclosed name runs to the end of the line.
      const std::string_view name = line.substr(1, line.find(']') - 1);
      inside = EqualsIgnoringAsciiCase(TrimAny(name, kBlanks), section);
      continue;
    }
    if (!inside || line.starts_with(';')) continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = TrimAny(line.substr(0, equals), kBlanks);
    if (key.empty()) continue;
    result.entries_.push_back(
        {std::string(key), std::string(Unquoted(TrimAny(line.substr(equals + 1), kBlanks)))});
  }
  return result;
}

ConfigSection ConfigSection::ReadFile(const std::string& path, std::string_view section) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  // A path that cannot be opened leaves the text empty, so Parse finds no keys.
  if (in) text << in.rdbuf();
  return Parse(text.str(), section);
}

std::optional<std::string> ConfigSection::Value(std::string_view key) const {
  for (const Entry& e : entries_) {
    if (EqualsIgnoringAsciiCase(e.key, key)) return e.value;
  }
  return std::nullopt;
}

}  // namespace tolva
