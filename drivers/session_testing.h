#ifndef TOLVA_DRIVERS_SESSION_TESTING_H_
#define TOLVA_DRIVERS_SESSION_TESTING_H_

// A record session on a real database for the driver tests (header-only, test code only),
// and what they ask of the database about it from another session.

#include <mysql.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "drivers/mysql_session.h"
#include "drivers/tcp_link_proxy.h"
#include "drivers/test_database.h"

namespace tolva::testing {

using Clock = std::chrono::steady_clock;

inline double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A record session on `settings`, through `proxy` when one is given.
class Session {
 public:
  explicit Session(unsigned statement_timeout_s = 0, const TcpLinkProxy* proxy = nullptr,
                   MySqlSettings settings = TestDatabaseSettings()) {
    settings.statement_timeout_s = statement_timeout_s;
    if (proxy != nullptr) {
      settings.host = proxy->host();
      settings.port = proxy->port();
    }
    connection_.emplace(settings);
    session_.emplace(*connection_, lock_);
  }
  MySqlSession& operator*() { return *session_; }
  MySqlSession* operator->() { return &*session_; }
  MySqlConnection& connection() { return *connection_; }
  std::string Id() { return session_->QueryValue("select connection_id()").value_or(""); }
  // The session's socket; -1 when it is not connected.
  int Socket() {
    return connection_->handle() != nullptr ? static_cast<int>(mysql_get_socket(connection_->handle()))
                                            : -1;
  }

 private:
  std::mutex lock_;
  std::optional<MySqlConnection> connection_;
  std::optional<MySqlSession> session_;
};

// Whether the count of session `id`'s rows in the processlist that meet `condition` comes
// to `count` within 5 s.
inline bool ProcesslistCountComesTo(MySqlConnection& observer, const std::string& id,
                                    const std::string& condition, const char* count) {
  for (int i = 0; i < 100; ++i) {
    MySqlResult r = observer.Query(
        "select count(*) from information_schema.processlist where id = " + id + condition);
    if (r.Next() && r.Value(0) == count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Whether session `id` is still there after a few seconds (a killed one takes a moment).
inline bool SessionExists(MySqlConnection& observer, const std::string& id) {
  return !ProcesslistCountComesTo(observer, id, "", "0");
}

// Whether session `id` comes to wait for a table lock within a few seconds.
inline bool WaitsForALock(MySqlConnection& observer, const std::string& id) {
  return ProcesslistCountComesTo(observer, id, " and state like 'Waiting for%lock'", "1");
}

}  // namespace tolva::testing

#endif  // TOLVA_DRIVERS_SESSION_TESTING_H_
