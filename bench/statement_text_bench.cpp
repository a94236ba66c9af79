// What the query component reads from a statement's text (default order and single table),
// over the twenty answered tables' statements as a request runs them: each base statement
// with its tail, the lists holding ten quoted values. A request runs about 150 of these.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "drivers/mysql_statement_text.h"
#include "service/answer_statements.h"

namespace tolva {
namespace {

std::vector<std::string> Statements() {
  std::string list;
  for (int i = 0; i < 10; ++i) list += (i ? ",\"" : "\"") + std::to_string(660101120000 + i) + "\"";
  std::vector<std::string> out;
  for (const AnswerTable& t : kAnswerTables) {
    const std::string value = t.value == AnswerValue::kHospitalNumber ? "000123456" : list;
    out.push_back(std::string(t.base_statement) + StatementTail(t, value) +
                  " order by o.vn desc, 2");
  }
  return out;
}

// Columns named like the answers' first ones, all of one table.
std::vector<MySqlColumn> Columns() {
  std::vector<MySqlColumn> columns(40);
  for (std::size_t i = 0; i < columns.size(); ++i) {
    columns[i].name = columns[i].org_name = i == 0 ? "vn" : "column_" + std::to_string(i);
    columns[i].table = "o";
    columns[i].org_table = "ovst";
  }
  return columns;
}

// Runs `read` over every statement per iteration; items are statements.
template <typename Read>
void RunOverStatements(benchmark::State& state, Read read) {
  const std::vector<std::string> statements = Statements();
  const std::vector<MySqlColumn> columns = Columns();
  std::vector<ProviderField> fields(columns.size());
  for (std::size_t i = 0; i < fields.size(); ++i) fields[i].name = columns[i].name;
  std::size_t bytes = 0;
  for (const std::string& s : statements) bytes += s.size();
  for (auto _ : state) {
    for (const std::string& s : statements) read(s, columns, fields);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(statements.size()));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}

// The two questions asked one at a time.
void BM_OrderThenTable(benchmark::State& state) {
  RunOverStatements(state, [](const std::string& s, const auto& columns, const auto& fields) {
    benchmark::DoNotOptimize(ResolveDefaultOrder(s, columns, fields));
    benchmark::DoNotOptimize(SingleTableOf(s, columns));
  });
}
BENCHMARK(BM_OrderThenTable);

// Both from one reading, as a query's dataset asks them.
void BM_ReadStatement(benchmark::State& state) {
  RunOverStatements(state, [](const std::string& s, const auto& columns, const auto& fields) {
    benchmark::DoNotOptimize(ReadStatement(s, columns, fields));
  });
}
BENCHMARK(BM_ReadStatement);

}  // namespace
}  // namespace tolva
BENCHMARK_MAIN();
