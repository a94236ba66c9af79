#ifndef TOLVA_DRIVERS_MYSQL_SESSION_H_
#define TOLVA_DRIVERS_MYSQL_SESSION_H_

#include <mutex>

#include "drivers/mysql_connection.h"
#include "service/db_session.h"

namespace tolva {

// The service's database session on a MySqlConnection: queries stream their rows into the
// packet (MySqlDataset), prepared statements bind text, and the dialect is the connection's
// configured protocol.
//
// Dropped sessions: before each statement a session the server closed while idle is
// replaced (see MySqlConnection::DropIfClosed). Outside a transaction, a read or a
// transaction start that finds the session lost while it runs connects again and runs once
// more, logged at warning level with the error that caused it; not when the lost session
// was opened for this very statement (the database is failing, and trying again would only
// wait for it once more). A command is never run twice: it may have been applied before the
// connection broke. A session in a transaction or holding table locks is never replaced:
// what ran under it is gone with it, so the statement that finds it lost fails. A time-out
// (DatabaseTimeout) is not tried again; its message ends with the statement's table.
//
// Holds references only: `connection` and `lock` must outlive the session. Not
// thread-safe; callers hold lock().
class MySqlSession final : public DbSession {
 public:
  MySqlSession(MySqlConnection& connection, std::mutex& lock)
      : connection_(connection), lock_(lock) {}

  MySqlConnection& connection() { return connection_; }

  std::string_view dialect() const override { return connection_.settings().protocol; }
  std::mutex& lock() override { return lock_; }

  PacketArray QueryPacket(std::string_view sql) override;
  std::optional<std::string> QueryValue(std::string_view sql) override;
  DbTableShape QueryTableShape(std::string_view sql) override;
  std::uint64_t Execute(std::string_view sql) override;
  std::unique_ptr<DbStatement> Prepare(std::string_view sql) override;

  void StartTransaction() override;
  void Commit() override { connection_.Commit(); }
  void Rollback() override { connection_.Rollback(); }

  bool connected() const override { return connection_.connected(); }
  void Disconnect() override { connection_.Disconnect(); }
  std::chrono::milliseconds StallHorizon() override { return connection_.StallHorizon(); }

 private:
  // Runs `run` (one statement that is safe to run twice) as the class comment says.
  template <typename Run>
  auto RunAgainIfLost(std::string_view sql, Run&& run) -> decltype(run());

  MySqlConnection& connection_;
  std::mutex& lock_;
};

}  // namespace tolva

#endif  // TOLVA_DRIVERS_MYSQL_SESSION_H_
