#include "drivers/server_session.h"

#include <mysql.h>

#include <charconv>
#include <string_view>

#include "base/ascii.h"

namespace tolva {
namespace {

std::string_view Field(const MYSQL_ROW row, const unsigned long* lengths, unsigned i) {
  return row[i] == nullptr ? std::string_view() : std::string_view(row[i], lengths[i]);
}

// Runs `sql` on `m` and returns its stored result; nullptr when it failed.
MYSQL_RES* Run(MYSQL* m, std::string_view sql) {
  if (mysql_real_query(m, sql.data(), static_cast<unsigned long>(sql.size())) != 0) return nullptr;
  return mysql_store_result(m);
}

}  // namespace

bool ReadServerName(MYSQL* m, unsigned long& id, std::string& server) {
  MYSQL_RES* res = Run(m, "SELECT CONNECTION_ID(), @@hostname, @@port");
  if (res == nullptr) return false;
  bool ok = false;
  if (mysql_num_fields(res) == 3) {
    if (const MYSQL_ROW row = mysql_fetch_row(res); row != nullptr) {
      const unsigned long* lengths = mysql_fetch_lengths(res);
      const std::string_view number = Field(row, lengths, 0);
      ok = std::from_chars(number.data(), number.data() + number.size(), id).ec == std::errc() &&
           row[1] != nullptr && row[2] != nullptr;
      if (ok) {
        server.assign(Field(row, lengths, 1));
        server.append(":").append(Field(row, lengths, 2));
      }
    }
  }
  mysql_free_result(res);
  return ok;
}

Listing FindListedSession(MYSQL* m, unsigned long id, ListedSession& out) {
  MYSQL_RES* res = Run(m, "SHOW PROCESSLIST");
  if (res == nullptr) return Listing::kFailed;
  const unsigned columns = mysql_num_fields(res);
  const MYSQL_FIELD* fields = mysql_fetch_fields(res);
  unsigned id_column = columns;
  unsigned host_column = columns;
  unsigned command_column = columns;
  for (unsigned i = 0; i < columns; ++i) {
    const std::string_view name(fields[i].name, fields[i].name_length);
    if (EqualsIgnoringAsciiCase(name, "Id")) id_column = i;
    if (EqualsIgnoringAsciiCase(name, "Host")) host_column = i;
    if (EqualsIgnoringAsciiCase(name, "Command")) command_column = i;
  }
  Listing listing = Listing::kFailed;
  if (id_column < columns && host_column < columns && command_column < columns) {
    listing = Listing::kNotListed;
    const std::string wanted = std::to_string(id);
    while (const MYSQL_ROW row = mysql_fetch_row(res)) {
      const unsigned long* lengths = mysql_fetch_lengths(res);
      if (Field(row, lengths, id_column) != wanted) continue;
      out.host.assign(Field(row, lengths, host_column));
      out.command.assign(Field(row, lengths, command_column));
      listing = Listing::kListed;
      break;
    }
  }
  mysql_free_result(res);
  return listing;
}

}  // namespace tolva
