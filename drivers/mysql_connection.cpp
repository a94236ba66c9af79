#include "drivers/mysql_connection.h"

#include <errmsg.h>
#include <mysql.h>
#include <mysqld_error.h>

#include <poll.h>
#include <unistd.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <utility>

#include "base/ascii.h"
#include "base/log.h"
#include "base/unique_fd.h"
#include "drivers/mysql_statement.h"
#include "drivers/mysql_statement_text.h"
#include "drivers/server_session.h"
#include "drivers/session_identity.h"

namespace tolva {
namespace {

inline constexpr char kCharset[] = "tis620";
inline constexpr char kIsolation[] = "SET TRANSACTION ISOLATION LEVEL REPEATABLE READ";
// The protocol under which the serial-number connection names its client code page.
inline constexpr char kCodepageProtocol[] = "mysql-4.1";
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

// A session of the client library with the settings every session here shares. Only a
// probe's session has a read and write limit: a statement's wait, cut by the library, could
// not go on, so statements are watched instead (StatementWatch).
MYSQL* NewHandle(unsigned connect_timeout_s, unsigned io_timeout_s = 0) {
  MYSQL* m = mysql_init(nullptr);
  if (m == nullptr) throw DatabaseError("Out of memory for a MySQL connection", CR_OUT_OF_MEMORY);
  mysql_options(m, MYSQL_SET_CHARSET_NAME, kCharset);
  mysql_options(m, MYSQL_OPT_CONNECT_TIMEOUT, &connect_timeout_s);
  if (io_timeout_s > 0) {
    mysql_options(m, MYSQL_OPT_READ_TIMEOUT, &io_timeout_s);
    mysql_options(m, MYSQL_OPT_WRITE_TIMEOUT, &io_timeout_s);
  }
  return m;
}

// Whether the client library's error `code` is its own (no answer from the server) rather
// than the server's.
bool IsClientError(unsigned code) { return code >= CR_MIN_ERROR && code <= CR_MAX_ERROR; }

// Whole seconds, rounded up: the client library's limits.
unsigned WholeSeconds(std::chrono::milliseconds d) {
  return static_cast<unsigned>((d.count() + 999) / 1000);
}

// Asks the database about a session of ours from a session of its own, as a statement's
// watch needs (see StatementWatch).
class MySqlSessionProbe final : public SessionProbe {
 public:
  MySqlSessionProbe(const MySqlSettings& settings, std::chrono::milliseconds horizon,
                    std::function<void(const ServerSession&)> abandon)
      : settings_(settings), horizon_(horizon), abandon_(std::move(abandon)) {}
  ~MySqlSessionProbe() override {
    if (m_ != nullptr) mysql_close(m_);
  }

  ServerSessionState Look(const ServerSession& session) override {
    found_ = false;
    // Failed() reads a time-out in errno, which a failure of this look's own must have set.
    errno = 0;
    if (session.lock.empty()) return ServerSessionState::kUnknown;
    if (!Open()) return *failure_;
    // Only the session's own server has it hold its lock. Behind a forwarder the look may
    // reach another server, where the session's number belongs to somebody else; a session
    // that is gone has closed its link, which the kernel sees.
    unsigned long holder = 0;
    if (!ReadLockHolder(m_, session.lock, holder)) return Failed();
    if (holder != session.id) return ServerSessionState::kUnknown;
    std::string command;
    std::string host;
    switch (FindListedSession(m_, session.id, command, host)) {
      case Listing::kFailed:
        return Failed();
      case Listing::kNotListed:
        return ServerSessionState::kUnknown;
      case Listing::kListed:
        break;
    }
    if (command == "Killed") return ServerSessionState::kUnknown;  // on its way out
    found_ = true;
    if (command != "Sleep") return ServerSessionState::kWorking;
    // On a link the server sees as this very socket, TCP delivers the answer or the kernel
    // ends the link; only something between can lose a statement and keep the link alive.
    return HostIsEnd(host, session.end) ? ServerSessionState::kUnknown : ServerSessionState::kIdle;
  }

  void End(const ServerSession& session) override {
    if (!found_) {
      abandon_(session);
      return;
    }
    // A statement waiting for a lock, or whose answer the server could not send, would go
    // on holding its transaction's locks and a connection slot: the server looks at the
    // socket only when it next writes to it. An account may always end its own sessions.
    const std::string kill = "KILL CONNECTION " + std::to_string(session.id);
    if (mysql_real_query(m_, kill.data(), kill.size()) != 0 &&
        mysql_errno(m_) != ER_NO_SUCH_THREAD) {
      log::Warning("Could not end database session " + std::to_string(session.id) + ": " +
                   mysql_error(m_));
      abandon_(session);
    }
  }

 private:
  bool Open() {
    if (m_ != nullptr) return true;
    if (failure_) return false;  // tried already
    // As long as the kernel gives the path, so that a slow or lossy one never passes for a
    // database that does not answer.
    const unsigned horizon_s = WholeSeconds(horizon_);
    try {
      m_ = NewHandle(horizon_s, horizon_s);
    } catch (const DatabaseError&) {
      failure_ = ServerSessionState::kUnknown;
      return false;
    }
    if (mysql_real_connect(m_, settings_.host.c_str(), settings_.user.c_str(),
                           settings_.password.c_str(), nullptr, settings_.port, nullptr,
                           0) == nullptr) {
      (void)Failed();
      return false;
    }
    // The look's own link is judged as the statement's is: whether its host answers.
    link_.reset(::dup(static_cast<int>(mysql_get_socket(m_))));
    if (link_) (void)TcpLinkKernel()->Guard(link_.get(), horizon_);
    // Its session, too, may be left behind on a path that dies.
    const std::string lock = NewSessionLockName();
    unsigned long id = 0;
    if (TakeSessionLock(m_, lock, id)) {
      own_ = ServerSession{id, lock, {}};
    } else if (IsClientError(mysql_errno(m_))) {
      (void)Failed();
      return false;
    }
    return true;
  }

  // What a failed statement of the look says of the database. The database does not answer
  // only where the look waited out its read on a link the kernel finds answering (or a
  // local socket); a refused, reset, ended or resending link says nothing of it. A database
  // that refused (no free connection, say) is alive but says nothing either.
  ServerSessionState Failed() {
    const int error = errno;  // the client library's, of the failed read
    const unsigned code = mysql_errno(m_);
    if (!IsClientError(code)) return ServerSessionState::kUnknown;
    const std::optional<LinkState> link =
        link_ ? TcpLinkKernel()->Read(link_.get()) : std::nullopt;
    // A connect that waited out its time (a frozen server's queue of connections is full)
    // is the database not answering too; one refused or reset is not.
    const bool waited_out =
        error == ETIMEDOUT &&
        (code == CR_SERVER_LOST || code == CR_CONNECTION_ERROR || code == CR_CONN_HOST_ERROR);
    failure_ = waited_out && (!link || link->answering) ? ServerSessionState::kUnreachable
                                                        : ServerSessionState::kUnknown;
    mysql_close(std::exchange(m_, nullptr));
    if (!own_.lock.empty()) abandon_(std::exchange(own_, ServerSession{}));
    return *failure_;
  }

  const MySqlSettings& settings_;
  const std::chrono::milliseconds horizon_;
  const std::function<void(const ServerSession&)> abandon_;
  MYSQL* m_ = nullptr;
  UniqueFd link_;      // the look's own link, readable after the library closed it
  ServerSession own_;  // the look's own session, once it holds its lock
  std::optional<ServerSessionState> failure_;  // what a failed look found; no more tries
  bool found_ = false;  // the last look positively found the session there
};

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

MySqlConnection::MySqlConnection(MySqlSettings settings) : settings_(std::move(settings)) {
  if (settings_.statement_timeout_s > 0) {
    watch_ = std::make_unique<StatementWatch>(
        std::chrono::seconds(settings_.statement_timeout_s),
        [this](std::chrono::milliseconds horizon) {
          return std::make_unique<MySqlSessionProbe>(
              settings_, horizon, [this](const ServerSession& session) { Abandon(session); });
        });
  }
}

MySqlConnection::~MySqlConnection() { Disconnect(); }

void MySqlConnection::Connect() {
  if (mysql_ != nullptr) return;
  InitLibraryOnce();
  MYSQL* m = NewHandle(settings_.connect_timeout_s);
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
  if (watch_) {
    const int socket = static_cast<int>(mysql_get_socket(m));
    local_end_ = LocalEnd(socket);
    watch_->Attach(socket, ServerSession{thread_id_, {}, local_end_});
  }
  try {
    NameSession();
    EndAbandoned();
    SetLockLimits();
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
  if (watch_) watch_->Detach();
  if (mysql_ != nullptr) mysql_close(std::exchange(mysql_, nullptr));
  thread_id_ = 0;
  lock_.clear();
  in_transaction_ = false;
  holds_table_locks_ = false;
}

void MySqlConnection::NameSession() {
  if (!watch_) return;
  // The watch may ask the server about this session from another one, which behind a
  // forwarder, or a name with several addresses, may reach another server: it must find the
  // session by a name no other session anywhere has, never by its number alone.
  const std::string lock = NewSessionLockName();
  unsigned long id = 0;
  // A session lost while it takes the lock may hold it on its server: it is given up with it.
  lock_ = lock;
  watch_->Name(ServerSession{thread_id_, lock, local_end_});
  try {
    BeginStatement();
    if (!TakeSessionLock(mysql_, lock, id)) {
      if (mysql_errno(mysql_) != 0) FailWithLastError();
      EndStatement();
      throw DatabaseError("the server did not give it", 0);
    }
    EndStatement();
  } catch (const DatabaseError& e) {
    if (mysql_ == nullptr) throw;  // lost, or timed out: the connect fails
    lock_.clear();
    watch_->Name(ServerSession{thread_id_, {}, local_end_});
    if (!said_unnamed_) {
      log::Warning("Database session " + std::to_string(thread_id_) +
                   " cannot hold a lock of its own (" + e.what() +
                   "), so the database cannot be asked about it: its statements end only at "
                   "the lock limits, or when the kernel finds the path to the database dead");
      said_unnamed_ = true;
    }
    return;
  }
  thread_id_ = id;
  watch_->Name(ServerSession{id, lock, local_end_});
}

void MySqlConnection::Abandon(const ServerSession& session) {
  if (session.lock.empty()) return;  // it could never be told from another one
  MutexLock lock(abandoned_mutex_);
  if (abandoned_.size() == kMostAbandoned) abandoned_.erase(abandoned_.begin());
  abandoned_.push_back(Abandoned{session, 0});
}

void MySqlConnection::EndAbandoned() {
  std::vector<Abandoned> sessions;
  {
    MutexLock lock(abandoned_mutex_);
    sessions.swap(abandoned_);
  }
  // What was not ended waits for a later connect, for a while.
  const auto keep = [&] {
    MutexLock lock(abandoned_mutex_);
    for (Abandoned& a : sessions) {
      if (a.tries < kConnectsToFindAbandoned && abandoned_.size() < kMostAbandoned) {
        abandoned_.push_back(std::move(a));
      }
    }
  };
  try {
    for (Abandoned& a : sessions) {
      unsigned long holder = 0;
      BeginStatement();
      if (!ReadLockHolder(mysql_, a.session.lock, holder)) FailWithLastError();
      EndStatement();
      // Not there: gone, or, behind a forwarder, on another server than this connect's.
      ++a.tries;
      if (holder != a.session.id) continue;
      const std::string id = std::to_string(a.session.id);
      try {
        Send("KILL CONNECTION " + id);
      } catch (const DatabaseError& e) {
        if (e.code() != ER_NO_SUCH_THREAD) throw;
      }
      a.tries = kConnectsToFindAbandoned;
      log::Warning("Database session " + id +
                   ", given up while the database could not be reached, was still there: "
                   "ended it");
    }
  } catch (const DatabaseError& e) {
    keep();
    if (mysql_ == nullptr) throw;  // lost, or timed out: the connect fails
    log::Warning(std::string("Could not end the database sessions given up earlier: ") +
                 e.what());
    return;
  }
  keep();
}

void MySqlConnection::SetLockLimits() {
  if (!watch_) return;
  const std::string limit = std::to_string(settings_.statement_timeout_s);
  // Each ends its wait with ER_LOCK_WAIT_TIMEOUT, which no lost connection is mistaken for.
  // Servers older than MySQL 5.5 know no lock_wait_timeout; they keep their own waits.
  for (const char* variable : {"lock_wait_timeout", "innodb_lock_wait_timeout"}) {
    try {
      Send(std::string("SET SESSION ") + variable + " = " + limit);
    } catch (const DatabaseError& e) {
      if (e.code() != ER_UNKNOWN_SYSTEM_VARIABLE) throw;
    }
  }
}

void MySqlConnection::DropIfClosed() {
  if (mysql_ == nullptr || in_transaction_ || holds_table_locks_) return;
  // Between statements the server sends nothing; anything to read is its goodbye (an error
  // packet, the end of the stream or a reset), or the kernel's word that it ended the link.
  const int fd = static_cast<int>(mysql_get_socket(mysql_));
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0) return;
  char byte = 0;
  const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  const int error = n < 0 ? errno : 0;
  if (error == ETIMEDOUT) {
    log::Warning("Database session " + std::to_string(thread_id_) +
                 " was ended while idle by the kernel: nothing came from the database's host "
                 "though it kept probing it, so the path to the database was dead; "
                 "connecting again");
    Abandon(ServerSession{thread_id_, lock_, {}});
  } else {
    const std::string what = n == 0  ? std::string("end of stream")
                             : n < 0 ? std::string(std::strerror(error))
                                     : std::string("a message from the server");
    log::Warning("Database session " + std::to_string(thread_id_) +
                 " was closed by the server while idle (" + what +
                 "; its idle limit, a KILL, a restart or the network); connecting again");
  }
  Disconnect();
}

void MySqlConnection::Fail(unsigned code, const std::string& message) {
  const std::chrono::milliseconds waited = watch_ ? watch_->Waited() : std::chrono::milliseconds(0);
  // Only the watch knows why a read it cut ended: the library reports every read that
  // found no more bytes as a lost connection, whatever errno says.
  if (watch_ && watch_->End()) FailTimedOut(code, waited);
  if (IsLostConnectionError(code)) {
    bool before = false;
    const std::string dead = watch_ ? watch_->KernelEnd(before) : std::string();
    if (!dead.empty()) {
      // Its server may never have heard of the link's end.
      Abandon(ServerSession{thread_id_, lock_, {}});
      const std::string session = "Database session " + std::to_string(thread_id_);
      if (before) {
        // The statement never reached the database: the session was lost, not answered late.
        log::Warning(session + " was ended by the kernel before its statement: " + dead);
        Disconnect();
        throw DatabaseError(message + " (" + dead + ")", code);
      }
      log::Warning(session + " after " + SecondsText(waited) + " s without an answer: " + dead);
      FailTimedOut(code, waited);
    }
    Disconnect();
    throw DatabaseError(message, code);
  }
  // The session's own lock limits are the time limit. Its transaction, if any, has lost
  // only that statement, so the session goes as for any other time-out: the server rolls
  // the transaction back.
  if (code == ER_LOCK_WAIT_TIMEOUT && watch_) {
    log::Warning("Database session " + std::to_string(thread_id_) + " waited " +
                 SecondsText(waited) + " s for a lock another session holds; the database "
                 "ended the wait");
    FailTimedOut(code, waited);
  }
  throw DatabaseError(message, code);
}

void MySqlConnection::FailTimedOut(unsigned code, std::chrono::milliseconds waited) {
  Disconnect();
  throw DatabaseTimeout("database did not answer within " + SecondsText(waited) + " s", code);
}

void MySqlConnection::FailWithLastError() { Fail(mysql_errno(mysql_), mysql_error(mysql_)); }

void MySqlConnection::Send(std::string_view sql) {
  BeginStatement();
  if (mysql_real_query(mysql_, sql.data(), sql.size()) != 0) FailWithLastError();
  for (;;) {
    MYSQL_RES* res = mysql_store_result(mysql_);
    if (res != nullptr) {
      mysql_free_result(res);
    } else if (mysql_errno(mysql_) != 0) {
      FailWithLastError();  // see Query
    }
    const int next = mysql_next_result(mysql_);
    if (next < 0) break;
    if (next > 0) FailWithLastError();
  }
  EndStatement();
}

MySqlResult MySqlConnection::Query(std::string_view sql) {
  Connect();
  BeginStatement();
  if (mysql_real_query(mysql_, sql.data(), sql.size()) != 0) FailWithLastError();
  MYSQL_RES* res = mysql_store_result(mysql_);
  // A result whose reading failed comes back as none, and the library forgets its columns
  // when it drops the connection; only the error tells it from a statement without a result.
  if (res == nullptr && (mysql_errno(mysql_) != 0 || mysql_field_count(mysql_) != 0)) {
    FailWithLastError();
  }
  EndStatement();
  return MySqlResult(res);
}

std::uint64_t MySqlConnection::Execute(std::string_view sql) {
  Connect();
  BeginStatement();
  if (mysql_real_query(mysql_, sql.data(), sql.size()) != 0) FailWithLastError();
  std::uint64_t rows = 0;
  if (mysql_field_count(mysql_) != 0) {
    MYSQL_RES* res = mysql_store_result(mysql_);
    if (res == nullptr) FailWithLastError();
    mysql_free_result(res);
  } else {
    rows = mysql_affected_rows(mysql_);
  }
  EndStatement();
  switch (TableLockChangeOf(sql)) {
    case TableLockChange::kLock:
      holds_table_locks_ = true;
      break;
    case TableLockChange::kUnlock:
      holds_table_locks_ = false;
      break;
    case TableLockChange::kNone:
      break;
  }
  return rows;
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
    const auto set_option = [this](enum_mysql_set_option option) {
      BeginStatement();
      if (mysql_set_server_option(mysql_, option) != 0) FailWithLastError();
      EndStatement();
    };
    set_option(MYSQL_OPTION_MULTI_STATEMENTS_ON);
    Send(std::string(kIsolation) + "; BEGIN");
    set_option(MYSQL_OPTION_MULTI_STATEMENTS_OFF);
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
