#ifndef TOLVA_DRIVERS_MYSQL_STATEMENT_TEXT_H_
#define TOLVA_DRIVERS_MYSQL_STATEMENT_TEXT_H_

#include <string>
#include <string_view>
#include <vector>

#include "drivers/mysql_result.h"
#include "wire/packet/provider_dataset.h"

namespace tolva {

// What the query component reads from a SELECT's text. Quoted texts and parenthesised
// subqueries are skipped; keywords are matched without letter case.

// The default order of a result: the items of the statement's last top-level ORDER BY,
// each a result column given by name, alias.name or position, as the names of `fields`
// (parallel to `columns`), descending ones flagged. Empty when there is no ORDER BY or an
// item is an expression or no result column.
std::vector<ProviderOrderField> ResolveDefaultOrder(std::string_view sql,
                                                    const std::vector<MySqlColumn>& columns,
                                                    const std::vector<ProviderField>& fields);

// The one table a statement reads: its FROM names a single table (no join, no second table,
// no derived table, no union) and every result column of a table comes from it. Empty
// otherwise.
std::string SingleTableOf(std::string_view sql, const std::vector<MySqlColumn>& columns);

// The first table a statement names: the one after its first top-level FROM, UPDATE or
// INTO, backquotes removed, as written ("xray_report" for "select ... from xray_report o
// left join ..."). Empty when it names none. For messages only: it is not checked.
std::string StatementTableName(std::string_view sql);

// What a command does to the session's table locks: "LOCK TABLES ..." (or "LOCK TABLE")
// takes them, "UNLOCK TABLES" gives them up.
enum class TableLockChange { kNone, kLock, kUnlock };
TableLockChange TableLockChangeOf(std::string_view sql);

// Both of the above from one reading of the text.
struct StatementReading {
  std::vector<ProviderOrderField> default_order;
  std::string single_table;
};
StatementReading ReadStatement(std::string_view sql, const std::vector<MySqlColumn>& columns,
                               const std::vector<ProviderField>& fields);

}  // namespace tolva

#endif  // TOLVA_DRIVERS_MYSQL_STATEMENT_TEXT_H_
