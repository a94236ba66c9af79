#include "drivers/mysql_session.h"

#include <mysql.h>

#include <cstdlib>
#include <string>

#include "drivers/mysql_dataset.h"
#include "drivers/mysql_statement.h"
#include "drivers/mysql_statement_text.h"
#include "wire/packet/provider_packet.h"

namespace tolva {
namespace {

// A prepared statement that reports the rows an UPDATE matched when it changed none.
class MySqlSessionStatement final : public DbStatement {
 public:
  MySqlSessionStatement(MySqlConnection& connection, std::unique_ptr<MySqlStatement> statement)
      : connection_(connection), statement_(std::move(statement)) {}

  std::uint64_t Execute(std::span<const DbValue> values) override {
    const std::uint64_t rows = statement_->Execute(values);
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
};

}  // namespace

PacketArray MySqlSession::QueryPacket(std::string_view sql) {
  // Rows are streamed into the packet: the result is never held whole beside it.
  MySqlDataset dataset(StreamQuery(connection_, sql), sql);
  return BuildProviderPacket(dataset);
}

std::optional<std::string> MySqlSession::QueryValue(std::string_view sql) {
  MySqlResult result = connection_.Query(sql);
  if (result.columns().empty() || !result.Next() || !result.Value(0)) return std::nullopt;
  return std::string(*result.Value(0));
}

DbTableShape MySqlSession::QueryTableShape(std::string_view sql) {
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
}

std::unique_ptr<DbStatement> MySqlSession::Prepare(std::string_view sql) {
  return std::make_unique<MySqlSessionStatement>(connection_, connection_.Prepare(sql));
}

}  // namespace tolva
