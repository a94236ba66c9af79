#ifndef TOLVA_SERVICE_SQL_LITERAL_H_
#define TOLVA_SERVICE_SQL_LITERAL_H_

#include <string>
#include <string_view>

namespace tolva {

// Puts a value (a citizen ID, hospital number, visit number, hospital code, risk value, a
// text read from the database, ...) into a double-quoted literal of the service's
// statements: '"' + EscapeSqlLiteral(value) + '"'.
//
// Statements pass the quote rule before they run (double quote -> single quote, then "^^"
// -> double quote; the delta statements pass it twice) and reach MariaDB with backslash
// escapes on. The escaped body holds no double quote, no single quote and no "^^" of its
// own, and every backslash in it starts an escape pair, so no value can end its literal,
// however often the quote rule runs:
//   '\'' -> \'   '\\' -> \\   NUL -> \0   '^' -> \^ (MariaDB reads "\^" as "^")
//   '"'  -> \^^  (one pass of the quote rule makes it \", a double quote; a second pass
//                 makes it \', so after two passes the value reads with ' for ")
// Every other byte (TIS-620 text included) is kept. Through one pass of the quote rule the
// literal reads back as the value exactly. Pure; never fails.
std::string QuoteSqlLiteral(std::string_view value);

// The body alone, for a value placed inside a larger literal (e.g. between the "%" of a
// like pattern; "%" and "_" keep their pattern meaning there).
std::string EscapeSqlLiteral(std::string_view value);

}  // namespace tolva

#endif  // TOLVA_SERVICE_SQL_LITERAL_H_
