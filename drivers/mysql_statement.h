#ifndef TOLVA_DRIVERS_MYSQL_STATEMENT_H_
#define TOLVA_DRIVERS_MYSQL_STATEMENT_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

typedef struct st_mysql_stmt MYSQL_STMT;

namespace tolva {

class MySqlConnection;

// A server-side prepared statement with '?' placeholders. Values are bound as text in the
// connection's character set (the server converts them to the column's type), or as NULL,
// so no value, whatever bytes it holds, can change what the statement does.
//
// Created by MySqlConnection::Prepare; must not outlive its connection. When the connection
// is lost, Execute raises DatabaseError and the statement cannot be used again. Not
// thread-safe.
class MySqlStatement {
 public:
  // Prepares sql; raises DatabaseError when the server refuses it.
  MySqlStatement(MySqlConnection& connection, std::string_view sql);
  ~MySqlStatement();
  MySqlStatement(const MySqlStatement&) = delete;
  MySqlStatement& operator=(const MySqlStatement&) = delete;

  std::size_t param_count() const { return param_count_; }

  // Binds values[i] to placeholder i (std::nullopt binds NULL) and runs the statement.
  // values.size() must equal param_count(). Returns the number of rows changed; a
  // statement with a result has its rows discarded.
  std::uint64_t Execute(std::span<const std::optional<std::string>> values);

 private:
  [[noreturn]] void Fail();

  MySqlConnection& connection_;
  MYSQL_STMT* stmt_ = nullptr;
  std::size_t param_count_ = 0;
};

}  // namespace tolva

#endif  // TOLVA_DRIVERS_MYSQL_STATEMENT_H_
