#ifndef TOLVA_DRIVERS_MYSQL_CONNECTION_H_
#define TOLVA_DRIVERS_MYSQL_CONNECTION_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "drivers/mysql_result.h"
#include "base/error.h"
#include "service/db_session.h"

typedef struct st_mysql MYSQL;

namespace tolva {

struct MySqlSettings {
  std::string host = "localhost";
  std::string database;
  std::string user;
  std::string password;
  unsigned port = 3306;
  unsigned connect_timeout_s = 10;
  // The value of @APP_NAME: the running program's file name without its folder.
  std::string app_name;
  // The record database's connection marks its session at every transaction start. The
  // serial-number connection instead marks it right after each connect, having first sent
  // "SET NAMES <client_codepage>" when the protocol is "mysql-4.1" and a code page is set.
  bool identify_on_connect = false;
  // The configured protocol: the SQL dialect of the session (MySqlSession::dialect).
  std::string protocol = "mysql-4.1";
  std::string client_codepage;
};

class MySqlStatement;

// One MySQL session on MariaDB Connector/C, standing in for the data module's connections.
//
// The session uses character set tis620 (text travels as its 8-bit bytes, never converted),
// transaction isolation REPEATABLE READ and auto-commit; backslash escapes in string literals
// stay on, since the service's literal quoting relies on them. The session is opened by the
// first statement that needs it. When a statement finds the connection lost (server restart,
// KILL, network), it raises DatabaseError and drops the session, so the next statement
// connects afresh.
//
// Not thread-safe: the service serialises every use under its own lock.
class MySqlConnection {
 public:
  explicit MySqlConnection(MySqlSettings settings);
  ~MySqlConnection();
  MySqlConnection(const MySqlConnection&) = delete;
  MySqlConnection& operator=(const MySqlConnection&) = delete;

  const MySqlSettings& settings() const { return settings_; }

  // Connects when not connected. Raises DatabaseError when the server cannot be reached or
  // refuses the login.
  void Connect();
  // Closes the session (a later statement connects again). Never fails.
  void Disconnect();
  bool connected() const { return mysql_ != nullptr; }

  // Runs one statement and returns its whole result (no columns for a command).
  MySqlResult Query(std::string_view sql);
  // Runs one command and returns the number of rows it changed.
  std::uint64_t Execute(std::string_view sql);

  // Starts a transaction: the isolation statement and BEGIN (one text for servers above 4.0,
  // two statements otherwise), then the session identification, whose errors are ignored.
  void StartTransaction();
  void Commit();
  void Rollback();  // never fails; a lost session has nothing to roll back
  bool in_transaction() const { return in_transaction_; }

  // Prepares a statement with '?' placeholders on this session.
  std::unique_ptr<MySqlStatement> Prepare(std::string_view sql);

  // The server's version as major * 10000 + minor * 100 + patch; connects first.
  unsigned long server_version();

  // The connection handle, for the prepared statement only.
  MYSQL* handle() { return mysql_; }
  // Turns the client library's last error into an exception, dropping a lost session.
  [[noreturn]] void Fail(unsigned code, const std::string& message);

 private:
  void Send(std::string_view sql);  // runs sql and discards every result it produces
  void Identify();                  // the two session variables, errors ignored

  MySqlSettings settings_;
  MYSQL* mysql_ = nullptr;
  bool in_transaction_ = false;
  std::string computer_name_;  // cached; fetched again while empty
};

}  // namespace tolva

#endif  // TOLVA_DRIVERS_MYSQL_CONNECTION_H_
