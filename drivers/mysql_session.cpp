#include "drivers/mysql_session.h"

#include <mysql.h>

#include <cstdlib>
#include <string>

#include "base/log.h"
#include "drivers/mysql_dataset.h"
#include "drivers/mysql_statement.h"
#include "drivers/mysql_statement_text.h"
#include "wire/packet/provider_packet.h"

namespace tolva {
namespace {

// A time-out's message with the statement's table, which says where the database stalled.
DatabaseTimeout NamingTable(const DatabaseTimeout& timeout, std::string_view sql) {
  const std::string table = StatementTableName(sql);
  if (table.empty()) return timeout;
  return DatabaseTimeout(std::string(timeout.what()) + ": " + table, timeout.code());
}

// Runs `run`, a statement of `sql`, with its time-out named.
template <typename Run>
auto NamingTimeout(std::string_view sql, Run&& run) -> decltype(run()) {
  try {
    return run();
  } catch (const DatabaseTimeout& e) {
    throw NamingTable(e, sql);
  }
}

// A prepared statement that reports the rows an UPDATE matched when it changed none.
class MySqlSessionStatement final : public DbStatement {
 public:
  MySqlSessionStatement(MySqlConnection& connection, std::unique_ptr<MySqlStatement> statement,
                        std::string_view sql)
      : connection_(connection), statement_(std::move(statement)), sql_(sql) {}

  std::uint64_t Execute(std::span<const DbValue> values) override {
    const std::uint64_t rows = NamingTimeout(sql_, [&] { return statement_->Execute(values); });
    return rows > 0 ? rows : MatchedRows();
  }

 private:
  // A statement that changes no row may still have found some: the server reports the rows
  // an UPDATE matched in its info text (other statements leave none).
  std::uint64_t MatchedRows() {
    const char* info = mysql_info(connection_.handle());
    constexpr std::string_view kMatched = "Rows matched: ";
    if (info == nullptr) return 0;
    const std::string_view text(info);
    if (!text.starts_with(kMatched)) return 0;
    return std::strtoull(info + kMatched.size(), nullptr, 10);
  }

  MySqlConnection& connection_;
  std::unique_ptr<MySqlStatement> statement_;
  const std::string sql_;
};

}  // namespace

template <typename Run>
auto MySqlSession::RunAgainIfLost(std::string_view sql, Run&& run) -> decltype(run()) {
  connection_.DropIfClosed();
  const bool may_run_again = connection_.connected() && !connection_.in_transaction() &&
                             !connection_.holds_table_locks();
  try {
    return NamingTimeout(sql, run);
  } catch (const DatabaseTimeout&) {
    throw;
  } catch (const DatabaseError& e) {
    if (!may_run_again || !IsLostConnectionError(e.code())) throw;
    log::Warning("Database session lost (" + std::string(e.what()) +
                 "); connecting again to run the statement once more");
  }
  return NamingTimeout(sql, run);
}

PacketArray MySqlSession::QueryPacket(std::string_view sql) {
  return RunAgainIfLost(sql, [&] {
    // Rows are streamed into the packet: the result is never held whole beside it.
    MySqlDataset dataset(StreamQuery(connection_, sql), sql);
    return BuildProviderPacket(dataset);
  });
}

std::optional<std::string> MySqlSession::QueryValue(std::string_view sql) {
  return RunAgainIfLost(sql, [&]() -> std::optional<std::string> {
    MySqlResult result = connection_.Query(sql);
    if (result.columns().empty() || !result.Next() || !result.Value(0)) return std::nullopt;
    return std::string(*result.Value(0));
  });
}

DbTableShape MySqlSession::QueryTableShape(std::string_view sql) {
  return RunAgainIfLost(sql, [&] {
    const MySqlResult result = connection_.Query(sql);
    DbTableShape shape;
    shape.table = SingleTableOf(sql, result.columns());
    if (shape.table.empty()) return shape;
    for (const MySqlColumn& c : result.columns()) {
      if (c.org_table == shape.table && !c.org_name.empty()) {
        shape.columns.push_back({c.name, c.org_name});
      }
    }
    return shape;
  });
}

std::uint64_t MySqlSession::Execute(std::string_view sql) {
  // Only a session known to be gone before the command is sent is replaced.
  connection_.DropIfClosed();
  return NamingTimeout(sql, [&] { return connection_.Execute(sql); });
}

void MySqlSession::StartTransaction() {
  // A transaction start that fails has applied nothing.
  RunAgainIfLost({}, [&] { connection_.StartTransaction(); });
}

std::unique_ptr<DbStatement> MySqlSession::Prepare(std::string_view sql) {
  return std::make_unique<MySqlSessionStatement>(
      connection_, NamingTimeout(sql, [&] { return connection_.Prepare(sql); }), sql);
}

}  // namespace tolva
