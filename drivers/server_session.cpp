/*
 * Asks a MySQL server about user locks and its processlist through the C client API, and compares
 * a processlist host with a socket end. Each query function runs one statement through Run, reads
 * the row it needs through Field, and frees the stored result before it returns. TakeSessionLock
 * lets a session take a lock named by NewSessionLockName and learn its own number. ReadLockHolder
 * lets another connection see which session holds that lock. FindListedSession then finds a
 * session's Command and Host, which HostIsEnd matches against a link end.
 */
#include "drivers/server_session.h"

#include <mysql.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string_view>

#include "base/ascii.h"

namespace tolva {
namespace {

// A SQL NULL reads as an empty view, so it compares equal to "" and fails ParseNumber. The lengths
// give each value's size, so no terminator is relied on.
std::string_view Field(const MYSQL_ROW row, const unsigned long* lengths, unsigned i) {
  return row[i] == nullptr ? std::string_view() : std::string_view(row[i], lengths[i]);
}

// Leading digits are enough: "12x" parses as 12. A minus sign fails for this unsigned type.
bool ParseNumber(std::string_view text, unsigned long& number) {
  return !text.empty() &&
         std::from_chars(text.data(), text.data() + text.size(), number).ec == std::errc();
}

// Runs `sql` on `m` and returns its stored result; nullptr when it failed.
MYSQL_RES* Run(MYSQL* m, std::string_view sql) {
  // mysql_store_result also gives nullptr for a statement with no result set, which callers count
  // as failure.
  if (mysql_real_query(m, sql.data(), static_cast<unsigned long>(sql.size())) != 0) return nullptr;
  return mysql_store_result(m);
}

}  // namespace

std::string NewSessionLockName() {
  std::random_device random;
  std::string name = "tolva_session_";
  // Each of four random 32-bit draws is printed as 8 hex digits, giving the head plus 32 digits.
  // part holds those 8 digits and the terminator.
  for (int i = 0; i < 4; ++i) {
    char part[9];
    std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(random()));
    name += part;
  }
  return name;
}

bool TakeSessionLock(MYSQL* m, const std::string& lock, unsigned long& id) {
  MYSQL_RES* res = Run(m, "SELECT CONNECTION_ID(), GET_LOCK('" + lock + "', 0)");
  if (res == nullptr) return false;
  bool ok = false;
  if (mysql_num_fields(res) == 2) {
    if (const MYSQL_ROW row = mysql_fetch_row(res); row != nullptr) {
      const unsigned long* lengths = mysql_fetch_lengths(res);
      // The lock counts as taken only when the id parses and GET_LOCK returned exactly "1". A 0 or
      // a NULL from GET_LOCK gives false even after the statement succeeded.
      ok = ParseNumber(Field(row, lengths, 0), id) && Field(row, lengths, 1) == "1";
    }
  }
  mysql_free_result(res);
  return ok;
}

bool ReadLockHolder(MYSQL* m, const std::string& lock, unsigned long& holder) {
  MYSQL_RES* res = Run(m, "SELECT IS_USED_LOCK('" + lock + "')");
  if (res == nullptr) return false;
  // Resetting holder first means a NULL (the lock is free) or a missing row leaves 0 and still
  // returns true. Only a failed statement returns false.
  holder = 0;
  if (mysql_num_fields(res) == 1) {
    if (const MYSQL_ROW row = mysql_fetch_row(res); row != nullptr) {
      if (!ParseNumber(Field(row, mysql_fetch_lengths(res), 0), holder)) holder = 0;
    }
  }
  mysql_free_result(res);
  return true;
}

Listing FindListedSession(MYSQL* m, unsigned long id, std::string& command, std::string& host) {
  MYSQL_RES* res = Run(m, "SHOW PROCESSLIST");
  if (res == nullptr) return Listing::kFailed;
  const unsigned columns = mysql_num_fields(res);
  const MYSQL_FIELD* fields = mysql_fetch_fields(res);
  // The value `columns` marks a column as not found. Id and Command are required, while Host may
  // be absent and then reads as empty.
  unsigned id_column = columns;
  unsigned command_column = columns;
  unsigned host_column = columns;
  for (unsigned i = 0; i < columns; ++i) {
    const std::string_view name(fields[i].name, fields[i].name_length);
    if (EqualsIgnoringAsciiCase(name, "Id")) id_column = i;
    if (EqualsIgnoringAsciiCase(name, "Command")) command_column = i;
    if (EqualsIgnoringAsciiCase(name, "Host")) host_column = i;
  }
  Listing listing = Listing::kFailed;
  if (id_column < columns && command_column < columns) {
    listing = Listing::kNotListed;
    // The id is compared as decimal text with the Id field rather than parsed, and the first
    // matching row wins.
    const std::string wanted = std::to_string(id);
    while (const MYSQL_ROW row = mysql_fetch_row(res)) {
      const unsigned long* lengths = mysql_fetch_lengths(res);
      if (Field(row, lengths, id_column) != wanted) continue;
      command.assign(Field(row, lengths, command_column));
      host.assign(host_column < columns ? Field(row, lengths, host_column) : std::string_view());
      listing = Listing::kListed;
      break;
    }
  }
  mysql_free_result(res);
  return listing;
}

bool HostIsEnd(std::string_view host, const LinkEnd& end) {
  // Splitting at the last colon keeps an IPv6 address whole. A zero end port never matches.
  const std::size_t colon = host.rfind(':');
  unsigned long port = 0;
  if (end.port == 0 || colon == std::string_view::npos ||
      !ParseNumber(host.substr(colon + 1), port) || port != end.port) {
    return false;
  }
  const std::string name(host.substr(0, colon));
  // A literal match skips resolution. Otherwise every address the name resolves to is turned
  // numeric and compared with end.address.
  if (name == end.address) return true;
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0) return false;
  bool same = false;
  for (const addrinfo* a = found; a != nullptr && !same; a = a->ai_next) {
    same = NumericAddress(a->ai_addr) == end.address;
  }
  ::freeaddrinfo(found);
  return same;
}

}  // namespace tolva
