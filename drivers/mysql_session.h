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
  std::uint64_t Execute(std::string_view sql) override { return connection_.Execute(sql); }
  std::unique_ptr<DbStatement> Prepare(std::string_view sql) override;

  void StartTransaction() override { connection_.StartTransaction(); }
  void Commit() override { connection_.Commit(); }
  void Rollback() override { connection_.Rollback(); }

  bool connected() const override { return connection_.connected(); }
  void Disconnect() override { connection_.Disconnect(); }

 private:
  MySqlConnection& connection_;
  std::mutex& lock_;
};

}  // namespace tolva

#endif  // TOLVA_DRIVERS_MYSQL_SESSION_H_
