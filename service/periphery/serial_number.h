#ifndef TOLVA_SERVICE_PERIPHERY_SERIAL_NUMBER_H_
#define TOLVA_SERVICE_PERIPHERY_SERIAL_NUMBER_H_

#include <cstdint>
#include <string_view>

namespace tolva {

class DbSession;
class TPelmoDM;

// The next value of the named counter kept in table serial (columns name and serial_no):
// the counter is created at 0 when missing, then incremented, and its new value returned,
// so a new name gives 1, then 2, ...
//
// Runs on `serial_session`, a session of its own (not the record database's, and not under
// DBLock), holding "LOCK TABLES serial WRITE" from the existence test to the read of
// the new value, so callers on any sessions never receive the same value for one name nor
// create one name twice. The lock is released on every way out, failures included. The name
// is bound as a value and may hold any bytes.
//
// Raises DatabaseError for every database failure (connect, statement, a counter at its
// limit) and Error for a value that is no 32-bit integer; nothing is handed out then.
// Takes no lock: one caller at a time per session.
std::int32_t GetSerialNumber(DbSession& serial_session, std::string_view name);

// The same on the data module's serial-number session, holding the session's lock.
// Thread-safe.
std::int32_t GetSerialNumber(TPelmoDM& dm, std::string_view name);

}  // namespace tolva

#endif  // TOLVA_SERVICE_PERIPHERY_SERIAL_NUMBER_H_
