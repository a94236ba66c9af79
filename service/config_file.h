#ifndef TOLVA_SERVICE_CONFIG_FILE_H_
#define TOLVA_SERVICE_CONFIG_FILE_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolva {

// The keys of one section of an INI file, read the way the profile reader of the platform
// the file format comes from reads them:
//   - lines end at LF (a CR before it is dropped) and have no length limit; a UTF-8 byte
//     order mark at the very start is skipped;
//   - blanks and tabs around a line, a section name, a key and a value do not count;
//   - "[name]" starts a section; a line that begins with ";" is a comment; a line with no
//     "=" is ignored;
//   - a value enclosed in one pair of double or single quotes loses them; a ";" or "#"
//     inside a value is part of it;
//   - section and key names are compared without regard to the case of ASCII letters, and
//     the first occurrence of a key counts (a section may be written more than once).
// Pure: no state beyond the keys read.
class ConfigSection {
 public:
  // The keys of `section` in `text` (the whole file).
  static ConfigSection Parse(std::string_view text, std::string_view section);

  // The keys of `section` in the file at `path`; a missing or unreadable file has none.
  static ConfigSection ReadFile(const std::string& path, std::string_view section);

  // The value of `key`, or nullopt when the section does not hold it. A key that is present
  // with nothing after "=" gives the empty text.
  std::optional<std::string> Value(std::string_view key) const;

 private:
  struct Entry {
    std::string key;
    std::string value;
  };
  std::vector<Entry> entries_;  // in file order
};

}  // namespace tolva

#endif  // TOLVA_SERVICE_CONFIG_FILE_H_
