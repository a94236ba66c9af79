/*
 * Decides whether a statement is a command or a query and runs it on a session under the session's
 * lock. It answers a data packet for a query and nothing for a command. DBLock is one process-wide
 * mutex, created on first use.
 */
#include "service/data_packet.h"

#include <string>

#include "service/db_session.h"
#include "service/sql_dialect.h"
#include "wire/packet/provider_packet.h"

namespace tolva {

std::mutex& DBLock() {
  static std::mutex lock;
  return lock;
}

bool IsCommandStatement(std::string_view sql) {
  std::size_t i = 0;
  while (i < sql.size() && static_cast<unsigned char>(sql[i]) <= ' ') ++i;
  std::string head;
  // Only the first six characters count after the skipped blanks, so "  update t" gives "UPDATE",
  // while "upd" gives "UPD" and matches nothing.
  for (; i < sql.size() && head.size() < 6; ++i) {
    const char c = sql[i];
    head += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return head == "UPDATE" || head == "DELETE" || head == "INSERT";
}

std::optional<PacketArray> GetDataPacket(DbSession& session, std::string_view sql) {
  const std::string statement = TranslateSqlDialect(sql, session.dialect());
  std::lock_guard<std::mutex> guard(session.lock());
  if (IsCommandStatement(sql)) {
    session.Execute(statement);
    return std::nullopt;
  }
  return session.QueryPacket(statement);
}

}  // namespace tolva
