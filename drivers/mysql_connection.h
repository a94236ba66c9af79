#ifndef TOLVA_DRIVERS_MYSQL_CONNECTION_H_
#define TOLVA_DRIVERS_MYSQL_CONNECTION_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "drivers/mysql_result.h"
#include "drivers/statement_watch.h"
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
  // How long a statement may wait for a lock, or for an answer the database is not working
  // on (a network path gone silent or dead, a database that stopped answering), before it
  // fails with DatabaseTimeout; 0: no limit. A statement the database works on is never
  // cut, however long it takes. See MySqlConnection.
  unsigned statement_timeout_s = 0;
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

// Errors of the client library after which the session is gone (the server went away, the
// connection broke, the session was killed); the next statement has to connect again.
bool IsLostConnectionError(unsigned code);

// One MySQL session on MariaDB Connector/C, standing in for the data module's connections.
//
// The session uses character set tis620 (text travels as its 8-bit bytes, never converted),
// transaction isolation REPEATABLE READ and auto-commit; backslash escapes in string literals
// stay on, since the service's literal quoting relies on them. The session is opened by the
// first statement that needs it. When a statement finds the connection lost (server restart,
// KILL, network), it raises DatabaseError and drops the session, so the next statement
// connects afresh.
//
// With a time limit (settings().statement_timeout_s), a statement fails with DatabaseTimeout
// ("database did not answer within <the seconds it waited> s") and its session is dropped when
//   - it waits that long for a lock: the session's own lock_wait_timeout (table and metadata
//     locks) and innodb_lock_wait_timeout (row locks) are set to the limit, so the database
//     itself ends the wait with its error;
//   - the database, asked after that long from a session of its own (see StatementWatch),
//     positively says it is idle on the session, so the statement or its answer was lost on
//     the way, and nothing comes for a while after; or it does not answer at all. The
//     database is told to end an idle session;
//   - the path to the database dies: the kernel, which the session's TCP link is handed
//     to from the connect on, ends the link once nothing has come from the database's host
//     for a horizon of at least the limit and 10 s (longer on a link with long round trips)
//     although it kept probing the host or resending its data.
// A statement the database works on (a long count, a big sort) is never cut, nor one whose
// answer is still arriving, however slowly, nor one on a live path, however slow or lossy.
// The session is found on the server by a user lock it takes at the connect, with a name
// no other session anywhere has: a look that reaches another server (behind a forwarder)
// or finds the session gone says nothing, and nothing is ended on its word. A session given
// up while the database could not be told to end it (the kernel ended its link; the KILL
// failed) is ended at a later connect, where that lock shows it is still there. An account
// whose every connection such sessions take cannot connect meanwhile: those sessions then
// end by the server's own limits (its wait_timeout), or by a DBA's KILL.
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
  // Drops the session when the server closed it while it was idle (its wait_timeout, a
  // KILL, a restart): the socket then has something to read although no statement runs.
  // Logs it at warning level. A session in a transaction, or holding table locks, is kept:
  // losing it has to fail what relied on it, which the next statement does.
  void DropIfClosed();

  // Runs one statement and returns its whole result (no columns for a command).
  MySqlResult Query(std::string_view sql);
  // Runs one command and returns the number of rows it changed. "LOCK TABLES" and "UNLOCK
  // TABLES" are followed: see holds_table_locks().
  std::uint64_t Execute(std::string_view sql);

  // Starts a transaction: the isolation statement and BEGIN (one text for servers above 4.0,
  // two statements otherwise), then the session identification, whose errors are ignored.
  void StartTransaction();
  void Commit();
  void Rollback();  // never fails; a lost session has nothing to roll back
  bool in_transaction() const { return in_transaction_; }
  // Between a "LOCK TABLES" and the "UNLOCK TABLES" after it. A new session would hold no
  // locks, nor the session variables set under them, so it is no stand-in for this one.
  bool holds_table_locks() const { return holds_table_locks_; }

  // Prepares a statement with '?' placeholders on this session.
  std::unique_ptr<MySqlStatement> Prepare(std::string_view sql);

  // The server's version as major * 10000 + minor * 100 + patch; connects first.
  unsigned long server_version();

  // The connection handle, for the prepared statement and the streamed result only.
  MYSQL* handle() { return mysql_; }

  // A statement is under way on the session until EndStatement (the time limit's watch; see
  // StatementWatch). EndStatement may be called more than once. A streamed result
  // reports each row it reads with StatementProgress.
  void BeginStatement() {
    if (watch_) watch_->Begin();
  }
  void EndStatement() {
    if (watch_) (void)watch_->End();
  }
  void StatementProgress() {
    if (watch_) watch_->Progress();
  }

  // How long a statement may stall past its time limit before it fails (see
  // StatementWatch::Horizon); 0 without a limit.
  std::chrono::milliseconds StallHorizon() {
    return watch_ ? watch_->Horizon() : std::chrono::milliseconds(0);
  }

  // Ends the statement under way and turns an error of the client library into an
  // exception: DatabaseTimeout for a statement the time limit ended (dropping the session),
  // DatabaseError otherwise (dropping a lost session).
  [[noreturn]] void Fail(unsigned code, const std::string& message);
  // Fail with the connection's last error.
  [[noreturn]] void FailWithLastError();

 private:
  void Send(std::string_view sql);  // runs sql and discards every result it produces
  void Identify();                  // the two session variables, errors ignored
  void NameSession();               // takes the session's lock, and tells the watch
  void SetLockLimits();             // the session's lock waits end at the time limit
  [[noreturn]] void FailTimedOut(unsigned code, std::chrono::milliseconds waited);
  // Remembers `session`, given up while its server may still have it (any thread).
  void Abandon(const ServerSession& session) EXCLUDES(abandoned_mutex_);
  // Ends the sessions given up earlier that this connect's server still has.
  void EndAbandoned() EXCLUDES(abandoned_mutex_);

  struct Abandoned {
    ServerSession session;
    int tries = 0;  // connects that looked for it
  };
  // The sessions given up are kept for so many connects at most (behind a forwarder a
  // connect may reach another server), and so many of them.
  static constexpr int kConnectsToFindAbandoned = 8;
  static constexpr std::size_t kMostAbandoned = 16;

  MySqlSettings settings_;
  MYSQL* mysql_ = nullptr;
  unsigned long thread_id_ = 0;  // the server's number of the open session
  std::string lock_;             // its lock (ServerSession); empty when it has none
  LinkEnd local_end_;            // this side's end of its link
  bool said_unnamed_ = false;    // the log said once that a session had no lock
  bool in_transaction_ = false;
  bool holds_table_locks_ = false;
  std::string computer_name_;  // cached; fetched again while empty
  Mutex abandoned_mutex_;
  std::vector<Abandoned> abandoned_ GUARDED_BY(abandoned_mutex_);
  std::unique_ptr<StatementWatch> watch_;  // with a time limit only; stops before the above
};

}  // namespace tolva

#endif  // TOLVA_DRIVERS_MYSQL_CONNECTION_H_
