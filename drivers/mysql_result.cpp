#include "drivers/mysql_result.h"

#include <mysql.h>

#include <cassert>
#include <string>
#include <utility>

#include "drivers/answer_wait.h"
#include "drivers/mysql_connection.h"

namespace tolva {
namespace {

std::string Text(const char* s, unsigned int length) {
  return s == nullptr ? std::string() : std::string(s, length);
}

}  // namespace

MySqlResult::MySqlResult(MYSQL_RES* res) : MySqlResult(res, nullptr) {}

MySqlResult::MySqlResult(MYSQL_RES* res, MySqlConnection* stream_source)
    : res_(res), stream_source_(stream_source) {
  if (res_ == nullptr) return;
  const unsigned count = mysql_num_fields(res_);
  const MYSQL_FIELD* fields = mysql_fetch_fields(res_);
  columns_.reserve(count);
  for (unsigned i = 0; i < count; ++i) {
    const MYSQL_FIELD& f = fields[i];
    MySqlColumn c;
    c.name = Text(f.name, f.name_length);
    c.org_name = Text(f.org_name, f.org_name_length);
    c.table = Text(f.table, f.table_length);
    c.org_table = Text(f.org_table, f.org_table_length);
    c.db = Text(f.db, f.db_length);
    c.type = static_cast<MySqlType>(f.type);
    c.length = f.length;
    c.decimals = f.decimals;
    c.flags = f.flags;
    c.charset = f.charsetnr;
    columns_.push_back(std::move(c));
  }
}

MySqlResult::~MySqlResult() { Release(); }

void MySqlResult::Release() {
  if (res_ == nullptr) return;
  mysql_free_result(std::exchange(res_, nullptr));  // a stream's rows left are read first
  if (stream_source_ != nullptr && !stream_ended_) stream_source_->EndStatement();
}

MySqlResult::MySqlResult(MySqlResult&& other) noexcept
    : res_(std::exchange(other.res_, nullptr)),
      stream_source_(std::exchange(other.stream_source_, nullptr)),
      stream_ended_(other.stream_ended_),
      columns_(std::move(other.columns_)),
      row_(std::exchange(other.row_, nullptr)),
      lengths_(std::exchange(other.lengths_, nullptr)) {}

MySqlResult& MySqlResult::operator=(MySqlResult&& other) noexcept {
  if (this != &other) {
    Release();
    res_ = std::exchange(other.res_, nullptr);
    stream_source_ = std::exchange(other.stream_source_, nullptr);
    stream_ended_ = other.stream_ended_;
    columns_ = std::move(other.columns_);
    row_ = std::exchange(other.row_, nullptr);
    lengths_ = std::exchange(other.lengths_, nullptr);
  }
  return *this;
}

std::uint64_t MySqlResult::row_count() const {
  return res_ == nullptr ? 0 : mysql_num_rows(res_);
}

bool MySqlResult::Next() {
  if (res_ == nullptr) return false;
  row_ = mysql_fetch_row(res_);
  if (row_ != nullptr) {
    lengths_ = mysql_fetch_lengths(res_);
    if (stream_source_ != nullptr) stream_source_->StatementProgress();
    return true;
  }
  lengths_ = nullptr;
  // A streamed result ends the same way whether the rows ran out or the read failed; only
  // the session's error tells them apart. The result is released before the error is
  // raised, because raising it may close the session the result still refers to.
  if (stream_source_ != nullptr && !stream_ended_) {
    stream_ended_ = true;  // later calls must not read errors of later statements
    MYSQL* handle = stream_source_->handle();
    if (const unsigned code = mysql_errno(handle); code != 0) {
      const std::string message = mysql_error(handle);
      mysql_free_result(std::exchange(res_, nullptr));
      stream_source_->Fail(code, message);
    }
    stream_source_->EndStatement();
  }
  return false;
}

void MySqlResult::Rewind() {
  assert(stream_source_ == nullptr && "a streamed result cannot be rewound");
  if (res_ == nullptr || stream_source_ != nullptr) return;
  mysql_data_seek(res_, 0);
  row_ = nullptr;
  lengths_ = nullptr;
}

MySqlResult StreamQuery(MySqlConnection& connection, std::string_view sql) {
  connection.Connect();
  MYSQL* handle = connection.handle();
  // The statement stays under way until its last row is read (or the result is dropped).
  connection.BeginStatement();
  if (RealQueryAwaitingAnswer(handle, sql) != 0) connection.FailWithLastError();
  MYSQL_RES* res = mysql_use_result(handle);
  if (res == nullptr) {
    if (mysql_field_count(handle) != 0) connection.FailWithLastError();
    connection.EndStatement();
    return MySqlResult(nullptr);
  }
  return MySqlResult(res, &connection);
}

}  // namespace tolva
