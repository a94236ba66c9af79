#ifndef TOLVA_SERVICE_APPLY_DELTA_H_
#define TOLVA_SERVICE_APPLY_DELTA_H_

#include <cstdint>
#include <string_view>

#include "wire/dataset/variant.h"

namespace tolva {

class DbSession;

// Writes the changes of a client dataset's change packet (`delta`, TClientDataSet::Delta)
// back to the table that `sql` reads ("select * from T where ..."), on `session` under its
// lock. The statement passes the quote rule, then TranslateSqlDialect for the session's
// dialect; it is run once to learn its table, which must be a single table (no
// join, no derived table, no union, every column from that table): anything else raises
// Error and writes nothing.
//
// Every inserted, deleted and modified row of the delta becomes one INSERT, DELETE or
// UPDATE with its values bound, never pasted into the text; table and column names are
// quoted as identifiers. A field takes part when its column belongs to that table (by its
// ORIGIN, else its name): changed fields flagged pfInUpdate are written, and rows are
// found
//   first pass:  by the fields flagged pfInKey alone;
//   second pass: only when the first had failures, and only for the rows that failed, by
//                every field flagged pfInWhere that is no blob, with its value before the
//                change (for a table without key fields this is the pass that writes).
// A row fails when its statement is refused or finds no row; failures are counted, never
// raised. Each pass runs in one transaction (StartTransaction: the session is marked) and
// is committed, failed rows or not.
//
// Returns the failures of the last pass run: 0 when the first pass wrote every row. A
// null delta writes nothing and returns 0. Raises what the database raises outside the
// rows (connect, the statement, a lost session: the pass is rolled back) and
// EDatabaseError for a packet the client dataset cannot read. Thread-safe.
std::int32_t ApplyDelta(DbSession& session, const Variant& delta, std::string_view sql);

}  // namespace tolva

#endif  // TOLVA_SERVICE_APPLY_DELTA_H_
