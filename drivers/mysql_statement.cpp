/*
 * Wraps a server-side prepared statement. The constructor prepares it and reads its placeholder
 * count; Execute binds each value as text or NULL, runs the statement and returns the changed
 * rows. BeginStatement and EndStatement bracket each server round trip. Any library failure goes
 * through Fail, which closes the handle and hands the error to the connection to throw.
 */
#include "drivers/mysql_statement.h"

#include <errmsg.h>
#include <mysql.h>

#include <vector>

#include "drivers/mysql_connection.h"

namespace tolva {

MySqlStatement::MySqlStatement(MySqlConnection& connection, std::string_view sql)
    : connection_(connection) {
  stmt_ = mysql_stmt_init(connection_.handle());
  if (stmt_ == nullptr) throw DatabaseError("Out of memory for a statement", CR_OUT_OF_MEMORY);
  connection_.BeginStatement();
  if (mysql_stmt_prepare(stmt_, sql.data(), sql.size()) != 0) Fail();
  connection_.EndStatement();
  param_count_ = mysql_stmt_param_count(stmt_);
}

MySqlStatement::~MySqlStatement() {
  if (stmt_ != nullptr) mysql_stmt_close(stmt_);
}

void MySqlStatement::Fail() {
  const unsigned code = mysql_stmt_errno(stmt_);
  const std::string message = mysql_stmt_error(stmt_);
  mysql_stmt_close(stmt_);
  // A null handle makes later Execute calls throw instead of using a closed statement.
  stmt_ = nullptr;
  connection_.Fail(code, message);  // drops a lost session, then throws
}

std::uint64_t MySqlStatement::Execute(std::span<const std::optional<std::string>> values) {
  if (stmt_ == nullptr) throw DatabaseError("Statement no longer usable", CR_SERVER_LOST);
  if (values.size() != param_count_) {
    throw DatabaseError("Statement expects " + std::to_string(param_count_) + " values, got " +
                            std::to_string(values.size()),
                        0);
  }
  // All three vectors are sized before the loop and outlive mysql_stmt_execute, because each bind
  // points into nulls and lengths.
  std::vector<MYSQL_BIND> binds(values.size());
  std::vector<my_bool> nulls(values.size());
  std::vector<unsigned long> lengths(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    MYSQL_BIND& b = binds[i];
    b = MYSQL_BIND{};
    nulls[i] = values[i] ? 0 : 1;
    b.buffer_type = MYSQL_TYPE_STRING;
    b.is_null = &nulls[i];
    if (values[i]) {
      // The library only reads the buffer, whatever its pointer type says.
      b.buffer = const_cast<char*>(values[i]->data());
      lengths[i] = values[i]->size();
      b.buffer_length = lengths[i];
      b.length = &lengths[i];
    }
  }
  // A statement without placeholders skips binding.
  if (!binds.empty() && mysql_stmt_bind_param(stmt_, binds.data()) != 0) Fail();
  connection_.BeginStatement();
  if (mysql_stmt_execute(stmt_) != 0) Fail();
  std::uint64_t rows = 0;
  if (mysql_stmt_field_count(stmt_) != 0) {
    // The result's rows are read in whole and freed so none stay pending on the connection; rows
    // stays 0.
    if (mysql_stmt_store_result(stmt_) != 0) Fail();
    mysql_stmt_free_result(stmt_);
  } else {
    rows = mysql_stmt_affected_rows(stmt_);
  }
  connection_.EndStatement();
  return rows;
}

}  // namespace tolva
