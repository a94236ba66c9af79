#ifndef TOLVA_DRIVERS_SERVER_SESSION_H_
#define TOLVA_DRIVERS_SERVER_SESSION_H_

#include <string>

typedef struct st_mysql MYSQL;

namespace tolva {

// How the server that `m` is connected to names itself and `m`'s session: `server` becomes
// "<@@hostname>:<@@port>", `id` CONNECTION_ID(). False when the statement failed
// (mysql_errno(m) says why).
bool ReadServerName(MYSQL* m, unsigned long& id, std::string& server);

// A session as the server lists it in SHOW PROCESSLIST, which every server version has and
// in which an account sees its own sessions without the PROCESS right.
struct ListedSession {
  std::string host;     // the client's address as the server sees it
  std::string command;  // "Sleep" when idle, "Killed" on its way out
};

enum class Listing { kListed, kNotListed, kFailed };

// Finds session `id` in the list on `m`. kFailed when the list could not be read
// (mysql_errno(m) says why, or is 0 when the list lacks the columns).
Listing FindListedSession(MYSQL* m, unsigned long id, ListedSession& out);

}  // namespace tolva

#endif  // TOLVA_DRIVERS_SERVER_SESSION_H_
