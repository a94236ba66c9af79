#include "service/periphery/serial_number.h"

#include <charconv>
#include <mutex>
#include <optional>
#include <string>

#include "service/db_session.h"
#include "service/pelmo_dm.h"

namespace tolva {
namespace {

// Values found under the lock travel through session variables: a prepared statement
// binds the name but hands back no rows, and a plain SELECT of a variable reads them.
inline constexpr char kCountFound[] =
    "SELECT COUNT(*) INTO @tolva_serial_found FROM serial WHERE name = ?";
inline constexpr char kReadFound[] = "SELECT @tolva_serial_found";
inline constexpr char kCreate[] = "INSERT INTO serial (name, serial_no) VALUES (?, 0)";
inline constexpr char kIncrement[] = "UPDATE serial SET serial_no = serial_no + 1 WHERE name = ?";
inline constexpr char kClearValue[] = "SET @tolva_serial_no = NULL";
inline constexpr char kFetchValue[] =
    "SELECT serial_no INTO @tolva_serial_no FROM serial WHERE name = ? LIMIT 1";
inline constexpr char kReadValue[] = "SELECT @tolva_serial_no";

void Run(DbSession& c, const char* sql, std::string_view name) {
  const DbValue values[] = {std::string(name)};
  (void)c.Prepare(sql)->Execute(values);
}

// Holds "LOCK TABLES serial WRITE" for its lifetime. A session that was lost meanwhile
// has lost its lock with it, so nothing is sent then.
class SerialTableLock {
 public:
  explicit SerialTableLock(DbSession& c) : c_(c) { c_.Execute("LOCK TABLES serial WRITE"); }
  ~SerialTableLock() {
    if (!c_.connected()) return;
    try {
      c_.Execute("UNLOCK TABLES");
    } catch (const DatabaseError&) {
      // The lock cannot outlive the session: drop the session rather than keep it.
      c_.Disconnect();
    }
  }
  SerialTableLock(const SerialTableLock&) = delete;
  SerialTableLock& operator=(const SerialTableLock&) = delete;

 private:
  DbSession& c_;
};

}  // namespace

std::int32_t GetSerialNumber(DbSession& c, std::string_view name) {
  std::optional<std::string> value;
  {
    // The existence test and the creation run under the lock too, so two sessions cannot
    // both create a missing name.
    SerialTableLock lock(c);
    Run(c, kCountFound, name);
    if (c.QueryValue(kReadFound).value_or("0") == "0") Run(c, kCreate, name);
    Run(c, kIncrement, name);
    c.Execute(kClearValue);
    Run(c, kFetchValue, name);
    value = c.QueryValue(kReadValue);
  }
  std::int32_t v = 0;
  const std::string text = value.value_or("");
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size()) {
    throw Error("'" + text + "' is not a valid integer value");
  }
  return v;
}

std::int32_t GetSerialNumber(TPelmoDM& dm, std::string_view name) {
  DbSession& session = dm.SerialConnection();
  std::lock_guard<std::mutex> guard(session.lock());
  return GetSerialNumber(session, name);
}

}  // namespace tolva
