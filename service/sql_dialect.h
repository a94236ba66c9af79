#ifndef TOLVA_SERVICE_SQL_DIALECT_H_
#define TOLVA_SERVICE_SQL_DIALECT_H_

#include <string>
#include <string_view>

namespace tolva {

// Every occurrence of old_text in text replaced by new_text, scanning left to right; text
// inserted by a replacement is not scanned again ("aaa", "aa" -> "a" gives "aa"). The search
// is case-sensitive. An empty old_text leaves the text unchanged.
std::string ReplaceText(std::string_view text, std::string_view old_text,
                        std::string_view new_text);

// The quote rule: every double quote becomes a single quote, then every "^^" a double
// quote. Statements are written with double-quoted literals; this is what makes them run.
std::string ApplyQuoteRule(std::string_view sql);

// The statement to run for the configured database type (the connection's protocol, e.g.
// "mysql-4.1", compared exactly): the quote rule, then for "postgresql-7.4", "mssql", "ado",
// "sqlite-3", "oracle-9i", "interbase-6" and "firebird-1.5" the rewrites of concat calls,
// a trailing limit clause, rtrim and substring; any other type gets the quote rule alone.
// A concat call with no ")" after it cannot be rewritten and is left as it stands. Pure;
// never fails.
std::string TranslateSqlDialect(std::string_view sql, std::string_view database_type);

}  // namespace tolva

#endif  // TOLVA_SERVICE_SQL_DIALECT_H_
