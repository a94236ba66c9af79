#include "service/apply_delta.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "service/db_session.h"
#include "service/sql_dialect.h"
#include "wire/dataset/client_dataset.h"
#include "wire/packet/packet_format.h"

namespace tolva {
namespace {

using Value = DbValue;  // std::nullopt is SQL NULL

// One field of the delta that maps to a column of the target table.
struct DeltaColumn {
  std::size_t field = 0;
  std::string name;  // the table's column
  std::uint32_t flags = 0;
  bool blob = false;
};

// One change of the delta, with the values it carries per DeltaColumn.
struct DeltaChange {
  std::uint8_t status = 0;                  // kStatusInserted, kStatusDeleted or kStatusModified
  std::vector<Value> before;                // the row as it was (deleted, modified)
  std::vector<std::optional<Value>> after;  // new values; std::nullopt for unchanged fields
};

enum class Match : std::uint8_t { kKeyFields, kAllFields };

std::string QuoteIdentifier(std::string_view name) {
  std::string out = "`";
  for (const char c : name) {
    if (c == '`') out += '`';
    out += c;
  }
  out += '`';
  return out;
}

std::vector<DeltaColumn> MapColumns(TClientDataSet& delta, const DbTableShape& shape) {
  std::vector<DeltaColumn> out;
  const std::string prefix = shape.table + ".";
  for (std::size_t i = 0; i < delta.FieldCount(); ++i) {
    const TField& f = delta.Fields(i);
    DeltaColumn c{i, {}, f.ProviderFlags(), dynamic_cast<const TBlobField*>(&f) != nullptr};
    const std::string& origin = f.Origin();
    if (origin.size() > prefix.size() && origin.compare(0, prefix.size(), prefix) == 0) {
      c.name = origin.substr(prefix.size());
    } else if (origin.empty()) {
      // Without an origin only a result column of the table by that name will do.
      for (const DbTableColumn& m : shape.columns) {
        if (m.name == f.FieldName()) c.name = m.org_name;
      }
    }
    if (!c.name.empty()) out.push_back(std::move(c));
  }
  return out;
}

Value CurrentValue(const TField& f) {
  if (f.IsNull()) return std::nullopt;
  return f.AsString();
}

// The delta's rows as changes: a modified row comes as its prior version directly
// followed by the new one, whose untouched fields are marked unchanged.
std::vector<DeltaChange> ReadChanges(TClientDataSet& delta,
                                     const std::vector<DeltaColumn>& columns) {
  std::vector<DeltaChange> changes;
  std::vector<Value> prior;
  bool have_prior = false;
  for (delta.First(); !delta.Eof(); delta.Next()) {
    const std::uint8_t status = delta.RecordStatus();
    DeltaChange change;
    if ((status & kStatusPrior) != 0) {
      prior.clear();
      for (const DeltaColumn& c : columns) prior.push_back(CurrentValue(delta.Fields(c.field)));
      have_prior = true;
      continue;
    }
    if ((status & kStatusDeleted) != 0) {
      change.status = kStatusDeleted;
      for (const DeltaColumn& c : columns) {
        change.before.push_back(CurrentValue(delta.Fields(c.field)));
      }
    } else if ((status & (kStatusInserted | kStatusModified)) != 0) {
      change.status = (status & kStatusInserted) != 0 ? kStatusInserted : kStatusModified;
      for (const DeltaColumn& c : columns) {
        const TField& f = delta.Fields(c.field);
        change.after.push_back(f.IsUnchanged() ? std::nullopt
                                               : std::optional<Value>(CurrentValue(f)));
      }
      if (change.status == kStatusModified) {
        // A new version without its prior cannot be matched to a row; it fails below.
        if (have_prior) change.before = std::move(prior);
        have_prior = false;
      }
    } else {
      continue;
    }
    changes.push_back(std::move(change));
  }
  return changes;
}

// Runs the statements of one pass; prepared statements are reused within the pass.
class PassRunner {
 public:
  PassRunner(DbSession& session, std::string table, Match match,
             const std::vector<DeltaColumn>& columns)
      : session_(session), table_(QuoteIdentifier(table)), match_(match), columns_(columns) {}

  // True when the change was written.
  bool Apply(const DeltaChange& change) {
    std::string sql;
    std::vector<Value> values;
    switch (change.status) {
      case kStatusInserted: {
        std::string names, marks;
        for (std::size_t i = 0; i < columns_.size(); ++i) {
          const auto& v = change.after[i];
          // Null fields are left to the column's default.
          if ((columns_[i].flags & pfInUpdate) == 0 || !v || !*v) continue;
          if (!names.empty()) {
            names += ", ";
            marks += ", ";
          }
          names += QuoteIdentifier(columns_[i].name);
          marks += '?';
          values.push_back(*v);
        }
        sql = "INSERT INTO " + table_ + " (" + names + ") VALUES (" + marks + ")";
        return Run(sql, values);
      }
      case kStatusDeleted:
        if (!AppendWhere(change.before, sql, values)) return false;
        return Run("DELETE FROM " + table_ + sql, values);
      default: {
        std::string set;
        for (std::size_t i = 0; i < columns_.size(); ++i) {
          const auto& v = change.after[i];
          if ((columns_[i].flags & pfInUpdate) == 0 || !v) continue;
          if (!set.empty()) set += ", ";
          set += QuoteIdentifier(columns_[i].name) + " = ?";
          values.push_back(*v);
        }
        if (set.empty()) return true;  // nothing of the table changed
        if (change.before.size() != columns_.size()) return false;
        if (!AppendWhere(change.before, sql, values)) return false;
        return Run("UPDATE " + table_ + " SET " + set + sql, values);
      }
    }
  }

 private:
  // " WHERE a <=> ? AND ..." over the fields that find the row in this pass; false when
  // no field does (a row cannot be found without any).
  bool AppendWhere(const std::vector<Value>& before, std::string& sql, std::vector<Value>& values) {
    std::string where;
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      const DeltaColumn& c = columns_[i];
      const bool use = match_ == Match::kKeyFields ? (c.flags & pfInKey) != 0
                                                   : (c.flags & pfInWhere) != 0 && !c.blob;
      if (!use) continue;
      if (!where.empty()) where += " AND ";
      // Null-safe equality: a null before-value finds a null column.
      where += QuoteIdentifier(c.name) + " <=> ?";
      values.push_back(before[i]);
    }
    if (where.empty()) return false;
    sql += " WHERE " + where;
    return true;
  }

  bool Run(const std::string& sql, const std::vector<Value>& values) {
    auto it = statements_.find(sql);
    if (it == statements_.end()) {
      it = statements_.emplace(sql, session_.Prepare(sql)).first;
    }
    try {
      // An UPDATE that sets the values a row already has changes no row, yet found it: the
      // session then answers the rows it matched.
      return it->second->Execute(values) > 0;
    } catch (...) {
      statements_.erase(it);  // a failed statement cannot run again
      throw;
    }
  }

  DbSession& session_;
  std::string table_;
  Match match_;
  const std::vector<DeltaColumn>& columns_;
  std::map<std::string, std::unique_ptr<DbStatement>> statements_;
};

// Runs one pass over the changes not yet written (`pending`); a change it writes is
// marked done. Answers the failures.
std::int32_t RunPass(DbSession& session, const std::string& table, Match match,
                     const std::vector<DeltaColumn>& columns,
                     const std::vector<DeltaChange>& changes, std::vector<bool>& pending) {
  std::int32_t errors = 0;
  session.StartTransaction();
  try {
    PassRunner runner(session, table, match, columns);
    for (std::size_t i = 0; i < changes.size(); ++i) {
      if (!pending[i]) continue;
      try {
        if (runner.Apply(changes[i])) {
          pending[i] = false;
        } else {
          ++errors;
        }
      } catch (const DatabaseError&) {
        // A refused row is counted; a lost session ends the pass.
        if (!session.connected()) throw;
        ++errors;
      }
    }
    session.Commit();
  } catch (...) {
    session.Rollback();
    throw;
  }
  return errors;
}

}  // namespace

std::int32_t ApplyDelta(DbSession& session, const Variant& delta, std::string_view sql) {
  if (delta.IsNull()) return 0;
  TClientDataSet changes_set;
  changes_set.SetData(delta);
  // The statement passes the quote rule here and once more in the dialect rewriting.
  const std::string statement = TranslateSqlDialect(ApplyQuoteRule(sql), session.dialect());

  std::lock_guard<std::mutex> guard(session.lock());
  const DbTableShape shape = session.QueryTableShape(statement);
  if (shape.table.empty()) {
    throw Error("Cannot apply changes: the statement does not read a single table: " + statement);
  }
  const std::vector<DeltaColumn> columns = MapColumns(changes_set, shape);
  const std::vector<DeltaChange> changes = ReadChanges(changes_set, columns);

  // The second pass retries only what the first could not write: taking a written row
  // again would insert it twice into a table without a key, or count it as failed.
  std::vector<bool> pending(changes.size(), true);
  std::int32_t errors = RunPass(session, shape.table, Match::kKeyFields, columns, changes, pending);
  if (errors > 0) {
    errors = RunPass(session, shape.table, Match::kAllFields, columns, changes, pending);
  }
  return errors;
}

}  // namespace tolva
