#ifndef TOLVA_SERVICE_DB_SESSION_H_
#define TOLVA_SERVICE_DB_SESSION_H_

// What the service needs of a database session, and nothing of how it is reached.
//
// drivers/mysql_session.h implements it on Connector/C; service/testing/memory_db_session.h
// is its in-memory twin for unit tests. The host hands the service the concrete sessions
// (TPelmoDM owns them). This header is a target of its own (db_session), so that drivers
// can implement it without linking the service.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "wire/packet/packet_array.h"

namespace tolva {

// A failure reported by the database or its client library. code() is the server's or the
// client's error number (e.g. 1146 for a missing table, 2013 for a lost connection).
class DatabaseError : public Error {
 public:
  DatabaseError(const std::string& message, unsigned code) : Error(message), code_(code) {}
  unsigned code() const { return code_; }

 private:
  unsigned code_;
};

// A statement that waited the session's time limit for a lock, or for an answer the
// database was not working on (a server that stopped answering, a network path that went
// silent); a statement the database works on is never cut. The session it ran on has been
// dropped by then (its transaction rolled back by the server),
// so the next statement runs on a fresh one. The message names the limit and the
// statement's table: "database did not answer within 60 s: xray_report".
class DatabaseTimeout : public DatabaseError {
 public:
  using DatabaseError::DatabaseError;
};

// A value bound to a placeholder, as text; std::nullopt binds NULL.
using DbValue = std::optional<std::string>;

// A statement prepared with '?' placeholders on one session; it must not outlive the
// session. Not thread-safe.
class DbStatement {
 public:
  virtual ~DbStatement() = default;

  // Binds values[i] to placeholder i and runs the statement. Returns the rows it changed;
  // an UPDATE that changed none answers the rows it matched (a row set to the values it
  // already had was still found). Raises DatabaseError; after a lost session the statement
  // cannot run again.
  virtual std::uint64_t Execute(std::span<const DbValue> values) = 0;
};

// A column of a result that comes from the table the statement reads.
struct DbTableColumn {
  std::string name;      // its name in the result (its alias when it has one)
  std::string org_name;  // the table's own name for it
};

// The one table a statement reads, and the result columns that come from it.
struct DbTableShape {
  std::string table;  // empty: no single table (a join, a derived table, a union...)
  std::vector<DbTableColumn> columns;
};

// One database session. Statements reach it as they are to run: the caller has already
// rewritten them for dialect(). Every member raises DatabaseError for a failure of the
// database, and DatabaseTimeout for a statement left unanswered for the session's time
// limit. A session that finds its connection lost drops it (connected() turns false) and
// connects afresh on the next statement. Outside a transaction, a read that finds the
// session dropped (the server's idle limit, KILL, a restart, a network fault) connects
// again and runs once more, so the caller sees the loss only when the new session fails
// too; a write is run again only when it is known not to have reached the database. A
// session holding table locks ("LOCK TABLES" until "UNLOCK TABLES") is never replaced
// under its caller: a new one would have neither the locks nor the session variables set
// under them, so the statement that finds it lost fails.
//
// Not thread-safe: callers hold lock() around each use.
class DbSession {
 public:
  DbSession() = default;
  virtual ~DbSession() = default;
  DbSession(const DbSession&) = delete;
  DbSession& operator=(const DbSession&) = delete;

  // The configured protocol (e.g. "mysql-4.1"), which selects the SQL dialect.
  virtual std::string_view dialect() const = 0;
  // The lock that serialises the statements run on this session.
  virtual std::mutex& lock() = 0;

  // Runs a query and answers its whole result (columns and every row) as a data packet.
  virtual PacketArray QueryPacket(std::string_view sql) = 0;
  // Runs a query and answers the first value of its first row; std::nullopt for no row or
  // a null value.
  virtual std::optional<std::string> QueryValue(std::string_view sql) = 0;
  // Runs a query and answers the one table it reads with that table's result columns.
  virtual DbTableShape QueryTableShape(std::string_view sql) = 0;
  // Runs one command and answers the rows it changed (0 for a statement with a result,
  // whose rows are dropped).
  virtual std::uint64_t Execute(std::string_view sql) = 0;
  // Prepares a statement with '?' placeholders.
  virtual std::unique_ptr<DbStatement> Prepare(std::string_view sql) = 0;

  // A transaction: Commit raises when none is active; Rollback never fails (a lost session
  // has nothing left to undo).
  virtual void StartTransaction() = 0;
  virtual void Commit() = 0;
  virtual void Rollback() = 0;

  // False while no connection is open: not made yet, lost, or closed.
  virtual bool connected() const = 0;
  // Closes the session; the next statement connects again. Never fails.
  virtual void Disconnect() = 0;

  // How long a statement stalled on a dead path or a frozen database may wait before it
  // fails, beyond which a stop need not wait for it: at least the time limit. 0: the time
  // limit alone says. Unlike the rest, it may be asked without lock().
  virtual std::chrono::milliseconds StallHorizon() { return std::chrono::milliseconds(0); }
};

}  // namespace tolva

#endif  // TOLVA_SERVICE_DB_SESSION_H_
