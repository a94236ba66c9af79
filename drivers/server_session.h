#ifndef TOLVA_DRIVERS_SERVER_SESSION_H_
#define TOLVA_DRIVERS_SERVER_SESSION_H_

#include <string>
#include <string_view>

#include "drivers/tcp_link_state.h"

typedef struct st_mysql MYSQL;

namespace tolva {

// A user lock name no other session anywhere holds: a fixed head and 128 random bits.
std::string NewSessionLockName();

// The session on `m` takes user lock `lock` without waiting and reads its own number into
// `id` (SELECT CONNECTION_ID(), GET_LOCK(...)). False when the statement failed
// (mysql_errno(m) says why) or the lock was not given (mysql_errno(m) is 0: a server without
// user locks, as a Galera cluster).
bool TakeSessionLock(MYSQL* m, const std::string& lock, unsigned long& id);

// The number of the session holding user lock `lock` on the server `m` reached, into
// `holder`: 0 when none does. False when the statement failed (mysql_errno(m) says why).
bool ReadLockHolder(MYSQL* m, const std::string& lock, unsigned long& holder);

enum class Listing { kListed, kNotListed, kFailed };

// Finds session `id` in SHOW PROCESSLIST on `m`, which every server version has and in which
// an account sees its own sessions without the PROCESS right, and reads its Command ("Sleep"
// when idle, "Killed" on its way out) and its Host (the client's "address:port" as the server
// sees it, its address perhaps named). kFailed when the list could not be read
// (mysql_errno(m) says why, or is 0 when the list lacks the columns).
Listing FindListedSession(MYSQL* m, unsigned long id, std::string& command, std::string& host);

// Whether a processlist Host names `end` itself: the server sees this very socket, with no
// forwarder or address translation between. A named address is looked up (only where the
// port matches).
bool HostIsEnd(std::string_view host, const LinkEnd& end);

}  // namespace tolva

#endif  // TOLVA_DRIVERS_SERVER_SESSION_H_
