#ifndef TOLVA_SERVICE_ANSWER_STATEMENTS_H_
#define TOLVA_SERVICE_ANSWER_STATEMENTS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tolva {

// Which request value completes a table's statement tail and row condition.
enum class AnswerValue : std::uint8_t {
  kHospitalNumber,  // the patient's hn, as a quoted literal
  kAdmissionList,   // in-list of the patient's admission numbers (an)
  kPersonList,      // in-list of the person_id rows that carry the citizen ID
  kWbcServiceList,  // in-list of the persons' well-baby-clinic services
  kEpiVaccineList,  // in-list of the persons' EPI vaccinations
  kVisitBatch,      // up to ten visit numbers (vn), each quoted
  kLabOrderList,    // in-list of the batch's laboratory order numbers
};

// One answered table, in the order the answer sends them.
struct AnswerTable {
  std::string_view answer_name;     // lower case; upper-cased into the answer text
  std::string_view table_name;      // the bare table whose rows are answered
  AnswerValue value;
  std::string_view tail_head;       // statement tail up to the value
  std::string_view condition_head;  // row condition on the bare table up to the value
  // A SELECT without WHERE, with double-quoted literals (the quote rule makes them run).
  // The first columns are the placeholders quarl_hospcode (5 characters),
  // quarl_hospital_name (44) and cid (13, not in row 1), stamped later; every statement
  // carries its main table's qyx_guid.
  std::string_view base_statement;
};

inline constexpr std::size_t kAnswerTableCount = 20;
// Rows 1 to 8 are answered once per request, rows 9 to 20 once per batch of visits.
inline constexpr std::size_t kPatientTableCount = 8;
inline constexpr std::size_t kVisitBatchSize = 10;

// The twenty answered tables; row n of the answer order is kAnswerTables[n - 1].
extern const std::array<AnswerTable, kAnswerTableCount> kAnswerTables;

// The start-up check runs these rows' base statements, in this order, each followed by
// kNoRowsTail: a database missing a table or column they name fails before the service
// starts.
inline constexpr std::array<int, 13> kStartupCheckRows = {1, 9, 11, 12, 14, 18, 19,
                                                          10, 15, 3, 4, 6, 7};
inline constexpr std::string_view kNoRowsTail = " where 1<0";

// The tail to append to the base statement: for kHospitalNumber, value is the hn itself and
// goes in as a quoted literal (QuoteSqlLiteral); for the lists, value is the in-list text
// (from GetSqlSubQueryData or the visit batch) and a ")" follows it.
std::string StatementTail(const AnswerTable& table, std::string_view value);

// The condition that selects the same rows from the bare table, built like StatementTail.
std::string RowCondition(const AnswerTable& table, std::string_view value);

}  // namespace tolva

#endif  // TOLVA_SERVICE_ANSWER_STATEMENTS_H_
