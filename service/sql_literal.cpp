#include "service/sql_literal.h"

namespace tolva {

std::string EscapeSqlLiteral(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 8);
  for (const char c : value) {
    switch (c) {
      case '\'': out += "\\'"; break;
      case '\\': out += "\\\\"; break;
      case '\0': out += "\\0"; break;
      case '^': out += "\\^"; break;
      // The quote rule is the only way to a double quote: "^^" turns into one, and the
      // backslash before it keeps it inside the literal.
      case '"': out += "\\^^"; break;
      default: out += c;
    }
  }
  return out;
}

std::string QuoteSqlLiteral(std::string_view value) {
  return "\"" + EscapeSqlLiteral(value) + "\"";
}

}  // namespace tolva
