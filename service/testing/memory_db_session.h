#ifndef TOLVA_SERVICE_TESTING_MEMORY_DB_SESSION_H_
#define TOLVA_SERVICE_TESTING_MEMORY_DB_SESSION_H_

// Test helper (header-only; *_test.cpp only): the in-memory twin of the database session.
//
// A test tells the session which result each query answers, by a fragment of its text; the
// session keeps every statement it is given, so a test can check what the service ran and
// in which order, without a database server.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "service/db_session.h"
#include "wire/packet/provider_dataset_testing.h"
#include "wire/packet/provider_packet.h"

namespace tolva::testing {

// A column of a result: text, or a 32-bit integer (its values written in decimal). A text
// column holds 40 characters, as a varchar(40) would, or its longest value.
struct MemoryColumn {
  std::string name;
  bool integer = false;
  bool key = false;  // part of the table's primary key (provider flag pfInKey)
};

// A query's result. Values are texts; std::nullopt is SQL NULL.
struct MemoryResult {
  std::vector<MemoryColumn> columns;
  std::vector<std::vector<std::optional<std::string>>> rows;
  // The table the query reads, for QueryTableShape; empty: no single table.
  std::string table;
};

// A one-column text result, one row per value.
inline MemoryResult TextColumn(std::string name, const std::vector<std::string>& values) {
  MemoryResult r{{{std::move(name), false, false}}, {}, {}};
  for (const std::string& v : values) r.rows.push_back({v});
  return r;
}

// A one-row, one-column integer result (a count).
inline MemoryResult Count(std::int64_t n) {
  return MemoryResult{{{"cc", true, false}}, {{std::to_string(n)}}, {}};
}

class MemoryDbSession final : public DbSession {
 public:
  explicit MemoryDbSession(std::string dialect = "mysql-4.1") : dialect_(std::move(dialect)) {}

  // Every query whose text holds `fragment` answers `result`; the rule given first wins. A
  // query no rule matches raises DatabaseError, as a missing table would.
  void Answer(std::string fragment, MemoryResult result) {
    rules_.emplace_back(std::move(fragment), std::move(result));
  }
  // Every statement whose text holds `fragment` raises DatabaseError `code` (a prepared
  // one when it runs, its text then followed by " <- " and the values bound).
  void Refuse(std::string fragment, unsigned code = 1064) {
    refusals_.emplace_back(std::move(fragment), code);
  }

  // What the session was given, in order, refused statements included: queries; commands
  // and executions of prepared statements (their text, " <-" and each value after a blank,
  // NULL for null).
  std::vector<std::string> queries;
  std::vector<std::string> commands;
  int transactions_committed = 0;
  int transactions_rolled_back = 0;
  int disconnects = 0;

  std::string_view dialect() const override { return dialect_; }
  std::mutex& lock() override { return lock_; }

  PacketArray QueryPacket(std::string_view sql) override {
    const MemoryResult& result = Find(sql);
    MemoryDataset dataset;
    for (std::size_t i = 0; i < result.columns.size(); ++i) {
      const MemoryColumn& c = result.columns[i];
      std::size_t width = kTextWidth;  // wider when a value needs it
      for (const auto& row : result.rows) {
        if (i < row.size() && row[i]) width = std::max(width, row[i]->size());
      }
      dataset.fields.push_back(
          MakeProviderField(c.name, c.integer ? TFieldType::ftInteger : TFieldType::ftString,
                            c.integer ? 0 : static_cast<int>(width)));
      if (c.key) dataset.fields.back().provider_flags |= kPfInKey;
    }
    dataset.Number();
    for (const auto& row : result.rows) {
      ProviderRow record;
      for (std::size_t i = 0; i < row.size(); ++i) {
        if (row[i] && result.columns[i].integer) {
          record.push_back(RecordBytes(static_cast<std::int32_t>(std::stol(*row[i]))));
        } else {
          record.push_back(row[i]);
        }
      }
      dataset.rows.push_back(std::move(record));
    }
    return BuildProviderPacket(dataset);
  }

  std::optional<std::string> QueryValue(std::string_view sql) override {
    const MemoryResult& result = Find(sql);
    if (result.rows.empty() || result.rows.front().empty()) return std::nullopt;
    return result.rows.front().front();
  }

  DbTableShape QueryTableShape(std::string_view sql) override {
    const MemoryResult& result = Find(sql);
    DbTableShape shape{result.table, {}};
    if (!shape.table.empty()) {
      for (const MemoryColumn& c : result.columns) shape.columns.push_back({c.name, c.name});
    }
    return shape;
  }

  std::uint64_t Execute(std::string_view sql) override {
    commands.emplace_back(sql);
    Check(sql);
    return 1;
  }

  std::unique_ptr<DbStatement> Prepare(std::string_view sql) override {
    return std::make_unique<Statement>(*this, std::string(sql));
  }

  void StartTransaction() override {
    if (in_transaction_) throw DatabaseError("Can't perform operation on active transaction", 0);
    in_transaction_ = true;
  }
  void Commit() override {
    if (!in_transaction_) throw DatabaseError("No active transaction to commit", 0);
    in_transaction_ = false;
    ++transactions_committed;
  }
  void Rollback() override {
    if (!in_transaction_) return;
    in_transaction_ = false;
    ++transactions_rolled_back;
  }

  bool connected() const override { return true; }
  void Disconnect() override { ++disconnects; }

 private:
  class Statement final : public DbStatement {
   public:
    Statement(MemoryDbSession& session, std::string sql)
        : session_(session), sql_(std::move(sql)) {}
    std::uint64_t Execute(std::span<const DbValue> values) override {
      std::string line = sql_ + " <-";
      for (const DbValue& v : values) line += " " + v.value_or("NULL");
      session_.commands.push_back(line);
      session_.Check(line);  // a refusal may name the values
      return 1;
    }

   private:
    MemoryDbSession& session_;
    std::string sql_;
  };

  void Check(std::string_view sql) const {
    for (const auto& [fragment, code] : refusals_) {
      if (sql.find(fragment) != std::string_view::npos) {
        throw DatabaseError("refused: " + std::string(sql), code);
      }
    }
  }

  const MemoryResult& Find(std::string_view sql) {
    queries.emplace_back(sql);
    Check(sql);
    const auto rule = std::find_if(rules_.begin(), rules_.end(), [&](const auto& r) {
      return sql.find(r.first) != std::string_view::npos;
    });
    if (rule == rules_.end()) throw DatabaseError("no answer for: " + std::string(sql), 1146);
    return rule->second;
  }

  static constexpr std::size_t kTextWidth = 40;

  std::string dialect_;
  std::mutex lock_;
  bool in_transaction_ = false;
  std::vector<std::pair<std::string, MemoryResult>> rules_;
  std::vector<std::pair<std::string, unsigned>> refusals_;
};

}  // namespace tolva::testing

#endif  // TOLVA_SERVICE_TESTING_MEMORY_DB_SESSION_H_
