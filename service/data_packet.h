#ifndef TOLVA_SERVICE_DATA_PACKET_H_
#define TOLVA_SERVICE_DATA_PACKET_H_

#include <mutex>
#include <optional>
#include <string_view>

#include "wire/packet/packet_array.h"

namespace tolva {

class DbSession;

// The process-wide lock over the record database's connection: at most one statement,
// fetch or update runs on it at a time. Held for one GetDataPacket (or one delta
// application), never across a caller's sequence of statements. Not recursive. The record
// database's session answers it as its lock().
std::mutex& DBLock();

// A statement whose text, upper-cased (ASCII letters only) and stripped of leading blanks
// and control characters, begins with "UPDATE", "DELETE" or "INSERT". Everything else is a
// query.
bool IsCommandStatement(std::string_view sql);

// Runs one statement on `session` under its lock, after TranslateSqlDialect for the
// session's dialect. A query answers its whole result as a data packet (columns and every
// row, see wire/packet/provider_packet.h); a command is executed and answers nothing. Every
// failure (connect, statement, packet) is raised to the caller after the lock is left.
// Thread-safe.
std::optional<PacketArray> GetDataPacket(DbSession& session, std::string_view sql);

}  // namespace tolva

#endif  // TOLVA_SERVICE_DATA_PACKET_H_
