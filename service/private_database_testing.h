#ifndef TOLVA_SERVICE_PRIVATE_DATABASE_TESTING_H_
#define TOLVA_SERVICE_PRIVATE_DATABASE_TESTING_H_

// A private copy of the sample database for tests and benchmarks that write, made by
// scripts/mariadb.sh load (which gives the test account every right on it) and dropped
// again by scripts/mariadb.sh drop when the object goes.

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "drivers/mysql_connection.h"
#include "drivers/test_database.h"
#include "service/query_helpers.h"
#include "wire/dataset/client_dataset.h"
#include "base/error.h"

namespace tolva::testing {

class PrivateDatabase {
 public:
  // Loads database `prefix` + process id; throws Error when the load fails.
  explicit PrivateDatabase(const std::string& prefix) : name_(prefix + std::to_string(::getpid())) {
    const std::string load =
        std::string(TOLVA_SOURCE_DIR) + "/scripts/mariadb.sh load " + name_ + " >/dev/null";
    if (std::system(load.c_str()) != 0) throw Error("cannot load test database " + name_);
    connection_ = std::make_unique<MySqlConnection>(Settings());
  }
  ~PrivateDatabase() {
    connection_.reset();
    // A copy left behind is dropped by the next load of the same name.
    const std::string drop =
        std::string(TOLVA_SOURCE_DIR) + "/scripts/mariadb.sh drop " + name_ + " >/dev/null";
    (void)std::system(drop.c_str());
  }
  PrivateDatabase(const PrivateDatabase&) = delete;
  PrivateDatabase& operator=(const PrivateDatabase&) = delete;

  const std::string& name() const { return name_; }
  MySqlSettings Settings() const {
    MySqlSettings s = TestDatabaseSettings();
    s.database = name_;
    return s;
  }
  // A session on the copy, for the test's own reads and writes.
  MySqlConnection& connection() { return *connection_; }

  // The first column of every row of `sql`, as text ("" for null).
  std::vector<std::string> Column(const std::string& sql) {
    MySqlResult result = connection_->Query(sql);
    std::vector<std::string> values;
    while (result.Next()) values.push_back(std::string(result.Value(0).value_or("")));
    return values;
  }
  // The first value of `sql`, or "" when it has no row.
  std::string Value(const std::string& sql) {
    auto values = Column(sql);
    return values.empty() ? "" : values.front();
  }

 private:
  std::string name_;
  std::unique_ptr<MySqlConnection> connection_;
};

// Empty when a client dataset opens a query's packet on session `c`; otherwise why not (a
// build whose client dataset cannot import packets yet), for the tests that need one to skip.
inline std::string ClientDataSetMissing(DbSession& c) {
  try {
    TClientDataSet probe;
    OpenSqlDataSet(probe, c, "select 1 as x");
    return {};
  } catch (const EDBClient& e) {
    return std::string("the client dataset cannot load packets in this build: ") + e.what();
  }
}

}  // namespace tolva::testing

#endif  // TOLVA_SERVICE_PRIVATE_DATABASE_TESTING_H_
