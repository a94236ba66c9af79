/*
 * Reads this machine's host name and the running program's file name, and escapes text for a
 * quoted session variable. The three functions share no state.
 */
#include "drivers/session_identity.h"

#include <unistd.h>

#include <array>
#include <climits>
#include <cstring>

namespace tolva {

std::string GetLocalComputerName() {
  // 256 bytes as the name buffer has always been; a longer name is cut, not refused.
  std::array<char, 257> buffer{};
  // The zeroed buffer is one byte longer than the length passed to gethostname, so byte 256 always
  // ends the text. strnlen still bounds a cut name.
  if (gethostname(buffer.data(), 256) != 0) return {};
  buffer[256] = '\0';
  return std::string(buffer.data(), strnlen(buffer.data(), 256));
}

std::string GetProgramFileName() {
  std::array<char, PATH_MAX> buffer{};
  // readlink writes no terminator, so n alone sets the view's length.
  const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n <= 0) return {};
  const std::string_view path(buffer.data(), static_cast<std::size_t>(n));
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string EscapeSessionText(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 8);
  for (const char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\'': out += "\\'"; break;
      case '"': out += "\\\""; break;
      case '\0': out += "\\0"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\x1a': out += "\\Z"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace tolva
