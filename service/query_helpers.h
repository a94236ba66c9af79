#ifndef TOLVA_SERVICE_QUERY_HELPERS_H_
#define TOLVA_SERVICE_QUERY_HELPERS_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "wire/dataset/variant.h"

namespace tolva {

class DbSession;
class TClientDataSet;

// The helpers that read single values, in-lists and settings from the record database.
// Each one runs its statements through GetDataPacket (service/data_packet.h) on `session`,
// rewritten for the session's dialect, and reads the answer through a client dataset that
// lives for the call. Statements are written with double-quoted literals (the quote rule
// makes them run).
//
// Every failure of the database or the packet is raised unchanged (DatabaseError,
// EDatabaseError, ...). A command statement (UPDATE, DELETE, INSERT) given to a helper is
// executed, and the helper then raises EDatabaseError "Invalid data packet": the helpers
// are for SELECT statements.
//
// Thread-safe: each statement holds the session's lock for its own duration only, so a
// helper's statements do not form one atomic step.

// The first column of the first row, as a value of its own kind; null when the statement
// returns no row.
Variant GetSqlData(DbSession& session, std::string_view sql);

// The first column of every row, in the order returned, joined by "," for an IN condition.
// A 16- or 32-bit integer column gives its values as they are (a null or blank value as
// -1), and "-999" when there is no row; every other column gives each value between single
// quotes, escaped (service/sql_literal.h) so that no stored text can end its literal, and
// two double quotes ("", the empty literal once the quote rule has run) when there is no
// row. The result is trimmed of blanks and control characters at both ends.
// Example: integers 3, 17 and null give 3,17,-1; texts I10 and J45 give 'I10','J45'.
std::string GetSqlSubQueryData(DbSession& session, std::string_view sql);

// The sys_value of the sys_var row named `name`: empty when the column is null, and empty
// when there is no such row, in which case a row holding only that sys_name is inserted
// (through ApplyDelta). Two callers racing on the same missing name may both insert it.
std::string GetSysVar(DbSession& session, std::string_view name);

// Opens `dataset` on the data packet of `sql` (GetDataPacket) and answers the packet's size
// in bytes. Raises EDatabaseError "Invalid data packet" for a command statement, after it
// has run.
std::size_t OpenSqlDataSet(TClientDataSet& dataset, DbSession& session, std::string_view sql);

// A value as text, the way a variant converts to a string: null gives the empty text,
// integers plain decimal digits, booleans "True"/"False", floats the shortest text that
// reads back the same, text and bytes as they are, date-times "YYYY-MM-DD HH:MM:SS" (the
// date alone at midnight).
std::string VariantText(const Variant& value);

}  // namespace tolva

#endif  // TOLVA_SERVICE_QUERY_HELPERS_H_
