#ifndef TOLVA_DRIVERS_TEST_DATABASE_H_
#define TOLVA_DRIVERS_TEST_DATABASE_H_

#include <cstdlib>
#include <string>

#include "drivers/mysql_connection.h"

namespace tolva::testing {

// Settings of the local test database (scripts/mariadb.sh start): TOLVA_DB_HOST,
// TOLVA_DB_PORT, TOLVA_DB_USER, TOLVA_DB_PASSWORD and TOLVA_DB_NAME, or their defaults.
inline MySqlSettings TestDatabaseSettings() {
  const auto env = [](const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return std::string(v != nullptr && *v != '\0' ? v : fallback);
  };
  MySqlSettings s;
  s.host = env("TOLVA_DB_HOST", "127.0.0.1");
  s.port = static_cast<unsigned>(std::stoul(env("TOLVA_DB_PORT", "3306")));
  s.user = env("TOLVA_DB_USER", "tolva");
  s.password = env("TOLVA_DB_PASSWORD", "tolva-pw");
  s.database = env("TOLVA_DB_NAME", "pelmo");
  s.app_name = "keld-tests";
  return s;
}

}  // namespace tolva::testing

#endif  // TOLVA_DRIVERS_TEST_DATABASE_H_
