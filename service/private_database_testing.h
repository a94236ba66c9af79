#ifndef TOLVA_SERVICE_PRIVATE_DATABASE_TESTING_H_
#define TOLVA_SERVICE_PRIVATE_DATABASE_TESTING_H_

// A private copy of the sample database for tests that write, made by
// scripts/mariadb.sh load and dropped again at the end of the test program.

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "drivers/mysql_connection.h"
#include "drivers/test_database.h"
#include "service/query_helpers.h"
#include "wire/client_dataset.h"
#include "wire/error.h"

namespace tolva::testing {

class PrivateDatabase {
 public:
  // Loads database `prefix` + process id; throws Error when the load fails.
  explicit PrivateDatabase(const std::string& prefix) : name_(prefix + std::to_string(::getpid())) {
    const std::string load =
        std::string(TOLVA_SOURCE_DIR) + "/scripts/mariadb.sh load " + name_ + " >/dev/null";
    if (std::system(load.c_str()) != 0) throw Error("cannot load test database " + name_);
  }
  ~PrivateDatabase() {
    try {
      MySqlConnection admin(Settings());
      admin.Execute("DROP DATABASE IF EXISTS `" + name_ + "`");
    } catch (...) {
      // A copy left behind is dropped by the next load of the same name.
    }
  }
  PrivateDatabase(const PrivateDatabase&) = delete;
  PrivateDatabase& operator=(const PrivateDatabase&) = delete;

  const std::string& name() const { return name_; }
  MySqlSettings Settings() const {
    MySqlSettings s = TestDatabaseSettings();
    s.database = name_;
    return s;
  }

 private:
  std::string name_;
};

// Empty when a client dataset opens a query's packet on `c`; otherwise why not (a build
// whose client dataset cannot import packets yet), for the tests that need one to skip.
inline std::string ClientDataSetMissing(MySqlConnection& c) {
  try {
    TClientDataSet probe;
    OpenSqlDataSet(probe, c, "mysql-4.1", "select 1 as x");
    return {};
  } catch (const EDBClient& e) {
    return std::string("the client dataset cannot load packets in this build: ") + e.what();
  }
}

}  // namespace tolva::testing

#endif  // TOLVA_SERVICE_PRIVATE_DATABASE_TESTING_H_
