#include "service/data_packet.h"

#include <string>

#include "drivers/mysql_connection.h"
#include "drivers/mysql_dataset.h"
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
  for (; i < sql.size() && head.size() < 6; ++i) {
    const char c = sql[i];
    head += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return head == "UPDATE" || head == "DELETE" || head == "INSERT";
}

std::optional<PacketArray> GetDataPacket(MySqlConnection& connection,
                                         std::string_view database_type, std::string_view sql) {
  const std::string statement = TranslateSqlDialect(sql, database_type);
  std::lock_guard<std::mutex> guard(DBLock());
  if (IsCommandStatement(sql)) {
    connection.Execute(statement);
    return std::nullopt;
  }
  // Rows are streamed into the packet: the result is never held whole beside it.
  MySqlDataset dataset(StreamQuery(connection, statement), statement);
  return BuildProviderPacket(dataset);
}

}  // namespace tolva
