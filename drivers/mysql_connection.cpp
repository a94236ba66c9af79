#include "drivers/mysql_connection.h"

#include <errmsg.h>
#include <mysql.h>
#include <mysqld_error.h>

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

#include "base/log.h"
#include "drivers/mysql_statement.h"
#include "drivers/session_identity.h"

namespace tolva {
namespace {

inline constexpr char kCharset[] = "tis620";
inline constexpr char kIsolation[] = "SET TRANSACTION ISOLATION LEVEL REPEATABLE READ";
// The protocol under which the serial-number connection names its client code page.
inline constexpr char kCodepageProtocol[] = "mysql-4.1";
// How long ending a session we gave up on may take at most, connect included: the request
// that gave up waits for it.
inline constexpr unsigned kEndSessionTimeoutS = 5;

// mysql_library_init is not thread-safe; every connection passes through here first.
void InitLibraryOnce() {
  static std::once_flag once;
  std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

bool IsPlainName(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// sql_mode without NO_BACKSLASH_ESCAPES, keeping every other mode.
std::string WithoutNoBackslashEscapes(std::string_view modes) {
  std::string out;
  std::size_t start = 0;
  while (start <= modes.size()) {
    std::size_t comma = modes.find(',', start);
    if (comma == std::string_view::npos) comma = modes.size();
    const std::string_view mode = modes.substr(start, comma - start);
    if (!mode.empty() && mode != "NO_BACKSLASH_ESCAPES") {
      if (!out.empty()) out += ',';
      out += mode;
    }
    start = comma + 1;
  }
  return out;
}

// A session of the client library with the settings every session here shares.
MYSQL* NewHandle(unsigned connect_timeout_s, unsigned io_timeout_s) {
  MYSQL* m = mysql_init(nullptr);
  if (m == nullptr) throw DatabaseError("Out of memory for a MySQL connection", CR_OUT_OF_MEMORY);
  mysql_options(m, MYSQL_SET_CHARSET_NAME, kCharset);
  mysql_options(m, MYSQL_OPT_CONNECT_TIMEOUT, &connect_timeout_s);
  // The library's own time limit on each wait for the socket: a statement that waits for a
  // lock, and a network path gone silent, both end up here. It applies to every single
  // wait, so rows that keep arriving reset it.
  if (io_timeout_s > 0) {
    mysql_options(m, MYSQL_OPT_READ_TIMEOUT, &io_timeout_s);
    mysql_options(m, MYSQL_OPT_WRITE_TIMEOUT, &io_timeout_s);
  }
  return m;
}

}  // namespace

bool IsLostConnectionError(unsigned code) {
  switch (code) {
    case CR_SERVER_GONE_ERROR:
    case CR_SERVER_LOST:
    case CR_SERVER_LOST_EXTENDED:
    case ER_CONNECTION_KILLED:
    case ER_SERVER_SHUTDOWN:
      return true;
    default:
      return false;
  }
}

MySqlConnection::MySqlConnection(MySqlSettings settings) : settings_(std::move(settings)) {}

MySqlConnection::~MySqlConnection() { Disconnect(); }

void MySqlConnection::Connect() {
  if (mysql_ != nullptr) return;
  InitLibraryOnce();
  MYSQL* m = NewHandle(settings_.connect_timeout_s, settings_.statement_timeout_s);
  // Multiple results are accepted, but multiple statements per text are switched on only for
  // the transaction start, so no ordinary statement can carry a second one.
  const char* db = settings_.database.empty() ? nullptr : settings_.database.c_str();
  if (mysql_real_connect(m, settings_.host.c_str(), settings_.user.c_str(),
                         settings_.password.c_str(), db, settings_.port, nullptr,
                         CLIENT_MULTI_RESULTS) == nullptr) {
    DatabaseError error(mysql_error(m), mysql_errno(m));
    mysql_close(m);
    throw error;
  }
  mysql_ = m;
  thread_id_ = mysql_thread_id(m);
  try {
    Send("SET SESSION TRANSACTION ISOLATION LEVEL REPEATABLE READ");
    if ((mysql_->server_status & SERVER_STATUS_NO_BACKSLASH_ESCAPES) != 0) {
      MySqlResult modes = Query("SELECT @@SESSION.sql_mode");
      std::string mode;
      if (modes.Next() && modes.Value(0)) mode = std::string(*modes.Value(0));
      Send("SET SESSION sql_mode = '" + WithoutNoBackslashEscapes(mode) + "'");
    }
    if (settings_.identify_on_connect) {
      const std::string& codepage = settings_.client_codepage;
      if (!codepage.empty() && settings_.protocol == kCodepageProtocol) {
        if (!IsPlainName(codepage)) throw DatabaseError("Bad client code page: " + codepage, 0);
        Send("SET NAMES " + codepage);
      }
      Identify();
    }
  } catch (...) {
    Disconnect();
    throw;
  }
}

void MySqlConnection::Disconnect() {
  if (mysql_ != nullptr) mysql_close(std::exchange(mysql_, nullptr));
  thread_id_ = 0;
  in_transaction_ = false;
}

void MySqlConnection::DropIfClosed() {
  if (mysql_ == nullptr || in_transaction_) return;
  // Between statements the server sends nothing; anything to read is its goodbye (an error
  // packet, the end of the stream or a reset).
  const int fd = static_cast<int>(mysql_get_socket(mysql_));
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0) return;
  char byte = 0;
  const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  const std::string what = n == 0  ? std::string("end of stream")
                           : n < 0 ? std::string(std::strerror(errno))
                                   : std::string("a message from the server");
  log::Warning("Database session " + std::to_string(thread_id_) +
               " was closed by the server while idle (" + what +
               "; its idle limit, a KILL, a restart or the network); connecting again");
  Disconnect();
}

void MySqlConnection::Fail(unsigned code, const std::string& message, int os_error) {
  if (IsLostConnectionError(code)) {
    const unsigned long thread_id = thread_id_;
    Disconnect();
    // The library reports a wait that ran out of time as a lost connection; only errno
    // tells it apart from a connection the server or the network closed.
    const bool timed_out = settings_.statement_timeout_s > 0 &&
                           (os_error == ETIMEDOUT || os_error == EAGAIN || os_error == EWOULDBLOCK);
    if (timed_out) {
      EndServerSession(thread_id);
      throw DatabaseTimeout("database did not answer within " +
                                std::to_string(settings_.statement_timeout_s) + " s",
                            code);
    }
  }
  throw DatabaseError(message, code);
}

void MySqlConnection::FailWithLastError() {
  const int os_error = errno;  // first: the calls below need not keep it
  Fail(mysql_errno(mysql_), mysql_error(mysql_), os_error);
}

void MySqlConnection::EndServerSession(unsigned long thread_id) const {
  // Closing our end is not enough: a statement waiting for a lock goes on waiting (MariaDB's
  // lock_wait_timeout is a day), holding its transaction's locks and a connection slot, for
  // the server looks at the socket only when it next writes to it. A KILL ends it at once;
  // an account may always end its own sessions. A server we cannot reach cannot be told.
  if (thread_id == 0) return;
  MYSQL* m = nullptr;
  try {
    m = NewHandle(std::min(settings_.connect_timeout_s, kEndSessionTimeoutS), kEndSessionTimeoutS);
  } catch (const DatabaseError&) {
    return;
  }
  const std::string kill = "KILL CONNECTION " + std::to_string(thread_id);
  if (mysql_real_connect(m, settings_.host.c_str(), settings_.user.c_str(),
                         settings_.password.c_str(), nullptr, settings_.port, nullptr, 0) == nullptr ||
      (mysql_real_query(m, kill.data(), kill.size()) != 0 && mysql_errno(m) != ER_NO_SUCH_THREAD)) {
    log::Warning("Could not end database session " + std::to_string(thread_id) +
                 " after its time-out: " + mysql_error(m));
  }
  mysql_close(m);
}

void MySqlConnection::Send(std::string_view sql) {
  errno = 0;  // Fail reads it: a stale ETIMEDOUT would pass for a time-out
  if (mysql_real_query(mysql_, sql.data(), sql.size()) != 0) FailWithLastError();
  for (;;) {
    MYSQL_RES* res = mysql_store_result(mysql_);
    if (res != nullptr) mysql_free_result(res);
    const int next = mysql_next_result(mysql_);
    if (next < 0) break;
    if (next > 0) FailWithLastError();
  }
}

MySqlResult MySqlConnection::Query(std::string_view sql) {
  Connect();
  errno = 0;
  if (mysql_real_query(mysql_, sql.data(), sql.size()) != 0) FailWithLastError();
  MYSQL_RES* res = mysql_store_result(mysql_);
  if (res == nullptr && mysql_field_count(mysql_) != 0) FailWithLastError();
  return MySqlResult(res);
}

std::uint64_t MySqlConnection::Execute(std::string_view sql) {
  Connect();
  errno = 0;
  if (mysql_real_query(mysql_, sql.data(), sql.size()) != 0) FailWithLastError();
  if (mysql_field_count(mysql_) != 0) {
    MYSQL_RES* res = mysql_store_result(mysql_);
    if (res == nullptr) FailWithLastError();
    mysql_free_result(res);
    return 0;
  }
  return mysql_affected_rows(mysql_);
}

unsigned long MySqlConnection::server_version() {
  Connect();
  return mysql_get_server_version(mysql_);
}

void MySqlConnection::StartTransaction() {
  if (in_transaction_) throw DatabaseError("Can't perform operation on active transaction", 0);
  const unsigned long version = server_version();
  const unsigned long major = version / 10000;
  const unsigned long minor = version / 100 % 100;
  if (major > 4 || (major == 4 && minor > 0)) {
    errno = 0;
    if (mysql_set_server_option(mysql_, MYSQL_OPTION_MULTI_STATEMENTS_ON) != 0) {
      FailWithLastError();
    }
    Send(std::string(kIsolation) + "; BEGIN");
    if (mysql_set_server_option(mysql_, MYSQL_OPTION_MULTI_STATEMENTS_OFF) != 0) {
      FailWithLastError();
    }
  } else {
    Send(kIsolation);
    Send("BEGIN");
  }
  in_transaction_ = true;
  Identify();
}

void MySqlConnection::Identify() {
  // The variables only label the session for the database's own monitoring, so a failure
  // here must not fail the caller; a session lost meanwhile, however, has lost its
  // transaction too, and that the caller has to learn.
  try {
    Send("SET @APP_NAME = '" + EscapeSessionText(settings_.app_name) + "'");
    if (computer_name_.empty()) computer_name_ = GetLocalComputerName();
    Send("SET @APP_COMPUTER = '" + EscapeSessionText(computer_name_) + "'");
  } catch (const DatabaseError&) {
    if (mysql_ == nullptr) throw;
  }
}

void MySqlConnection::Commit() {
  if (!in_transaction_) throw DatabaseError("No active transaction to commit", 0);
  Send("COMMIT");
  in_transaction_ = false;
}

void MySqlConnection::Rollback() {
  if (!in_transaction_) return;
  in_transaction_ = false;
  if (mysql_ == nullptr) return;
  try {
    Send("ROLLBACK");
  } catch (const DatabaseError&) {
    // Nothing left to undo when the session is gone; the server rolls back on disconnect.
  }
}

std::unique_ptr<MySqlStatement> MySqlConnection::Prepare(std::string_view sql) {
  Connect();
  return std::make_unique<MySqlStatement>(*this, sql);
}

}  // namespace tolva
