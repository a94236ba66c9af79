#ifndef TOLVA_DRIVERS_MYSQL_DATASET_H_
#define TOLVA_DRIVERS_MYSQL_DATASET_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "drivers/mysql_result.h"
#include "wire/packet/provider_dataset.h"

namespace tolva {

// The field a result column becomes, as the query component makes it: its type, size and
// precision from the column's server type (one table in the .cpp), "table.column" as origin
// (the name alone for a column of no table), a unique name (a repeated name gets "_1",
// "_2", ...). field_no is position + 1.
ProviderField DescribeMySqlColumn(const MySqlColumn& column, int position);

// A query result seen as the packet builder's dataset.
//
// Fields: DescribeMySqlColumn of each column. Default order: the statement's last ORDER BY
// list when every item names a result column (by name, alias.name or position; "desc"
// flags it); none otherwise. Key fields: for a statement over one table (no join, one table
// in FROM) the result columns flagged as that table's primary key, which also get the
// provider flags pfInUpdate + pfInWhere + pfInKey; none otherwise.
//
// Values are converted from the server's text form into the record forms of
// provider_packet.h; text and blob values are handed over without copying. A zero date
// ("0000-00-00") reads as null. A value that does not parse raises DatabaseError.
// Not thread-safe.
class MySqlDataset : public ProviderDataset {
 public:
  // Takes the result, positioned before its first row, and the statement that made it.
  MySqlDataset(MySqlResult result, std::string_view sql);

  const std::vector<ProviderField>& Fields() const override { return fields_; }
  std::vector<ProviderOrderField> DefaultOrder() const override { return order_; }
  std::vector<std::string> KeyFields() const override { return keys_; }
  bool Eof() const override { return eof_; }
  void Next() override { eof_ = !result_.Next(); }
  std::optional<std::span<const std::uint8_t>> FieldData(std::size_t index) override;

 private:
  MySqlResult result_;
  std::vector<ProviderField> fields_;
  std::vector<ProviderOrderField> order_;
  std::vector<std::string> keys_;
  bool eof_ = true;
  std::array<std::uint8_t, 34> scratch_{};  // one value in record form; 34 fits a decimal
};

}  // namespace tolva

#endif  // TOLVA_DRIVERS_MYSQL_DATASET_H_
