#include "drivers/mysql_result.h"

#include <mysql.h>

#include <cassert>
#include <utility>

namespace tolva {
namespace {

std::string Text(const char* s, unsigned int length) {
  return s == nullptr ? std::string() : std::string(s, length);
}

}  // namespace

MySqlResult::MySqlResult(MYSQL_RES* res) : res_(res) {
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

MySqlResult::~MySqlResult() {
  if (res_ != nullptr) mysql_free_result(res_);
}

MySqlResult::MySqlResult(MySqlResult&& other) noexcept
    : res_(std::exchange(other.res_, nullptr)),
      columns_(std::move(other.columns_)),
      row_(std::exchange(other.row_, nullptr)),
      lengths_(std::exchange(other.lengths_, nullptr)) {}

MySqlResult& MySqlResult::operator=(MySqlResult&& other) noexcept {
  if (this != &other) {
    if (res_ != nullptr) mysql_free_result(res_);
    res_ = std::exchange(other.res_, nullptr);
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
  lengths_ = row_ == nullptr ? nullptr : mysql_fetch_lengths(res_);
  return row_ != nullptr;
}

void MySqlResult::Rewind() {
  if (res_ == nullptr) return;
  mysql_data_seek(res_, 0);
  row_ = nullptr;
  lengths_ = nullptr;
}

std::optional<std::string_view> MySqlResult::Value(std::size_t i) const {
  assert(row_ != nullptr && i < columns_.size());
  if (row_[i] == nullptr) return std::nullopt;
  return std::string_view(row_[i], lengths_[i]);
}

}  // namespace tolva
