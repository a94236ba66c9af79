#include "service/sql_dialect.h"

#include "base/ascii.h"

namespace tolva {
namespace {

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Copy from 0-based position pos to the end, empty past the end.
std::string_view From(std::string_view s, std::size_t pos) {
  return pos >= s.size() ? std::string_view() : s.substr(pos);
}

// One concat call (the first "concat" up to its first ")") becomes a cast of its arguments
// joined by the dialect's operator, wherever that same call text occurs.
std::string ConcatToJoiner(std::string_view t, std::string_view joiner) {
  if (!Contains(t, "select") || !Contains(t, "concat")) return std::string(t);
  const std::string_view w = t.substr(t.find("concat"));
  const std::size_t close = w.find(')');
  if (close == std::string_view::npos) return std::string(t);
  const std::string_view call = w.substr(0, close + 1);
  const std::string args = ReplaceText(call.substr(7, call.size() - 8), ",", joiner);
  return ReplaceText(t, call, "cast((" + args + ") as varchar(250))");
}

// The limit clause moves to the front as "top n" (MSSQL) or "first n" (Firebird).
std::string LimitToFront(std::string_view t, std::string_view keyword) {
  if (!Contains(t, "select ") || !Contains(t, "limit ")) return std::string(t);
  const std::size_t p = t.find("limit ");
  const std::string tail = ReplaceText(t.substr(p), "limit", keyword);
  const std::string_view head = From(t.substr(0, p), 7);  // drops the leading "select "
  return "select " + tail + " " + std::string(head);
}

std::string LimitToRownum(std::string_view t) {
  const std::string lower = AsciiStrToLower(t);
  if (!Contains(lower, "select ") || !Contains(lower, " limit ")) return std::string(t);
  const bool has_where = Contains(AsciiStrToUpper(t), "WHERE ");
  const std::size_t p = lower.find("limit ");
  std::string tail = ReplaceText(ReplaceText(t.substr(p), "limit", " "), "LIMIT", " ");
  std::string head(From(t.substr(0, p), 7));
  std::string order_by;
  const std::string head_upper = AsciiStrToUpper(head);
  if (Contains(ReplaceText(head_upper, "  ", " "), "ORDER BY")) {
    // An order clause written with other spacing than one blank cannot be located; it then
    // stays where it is.
    const std::size_t q = head_upper.find("ORDER BY ");
    if (q != std::string::npos) {
      order_by = head.substr(q);
      head.resize(q);
    }
  }
  return "select " + head + (has_where ? " AND ROWNUM<=" : " WHERE ROWNUM<=") + tail + " " +
         order_by;
}

std::string RewriteConcat(std::string s, std::string_view joiner) {
  if (!Contains(s, "select") || !Contains(s, "concat")) return s;
  while (Contains(s, "concat")) {
    std::string next = ConcatToJoiner(s, joiner);
    if (next == s) break;  // a concat with no ")" after it: no step can change it
    s = std::move(next);
  }
  return s;
}

std::string WhenLimit(std::string s, std::string (*step)(std::string_view)) {
  return Contains(s, "limit ") ? step(s) : s;
}

std::string LimitToTop(std::string_view t) { return LimitToFront(t, "top"); }
std::string LimitToFirst(std::string_view t) { return LimitToFront(t, "first"); }

}  // namespace

std::string ReplaceText(std::string_view text, std::string_view old_text,
                        std::string_view new_text) {
  if (old_text.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (;;) {
    const std::size_t hit = text.find(old_text, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.append(new_text);
    pos = hit + old_text.size();
  }
  out.append(text.substr(pos));
  return out;
}

std::string ApplyQuoteRule(std::string_view sql) {
  return ReplaceText(ReplaceText(sql, "\"", "'"), "^^", "\"");
}

std::string TranslateSqlDialect(std::string_view sql, std::string_view database_type) {
  std::string s = ApplyQuoteRule(sql);
  const auto& type = database_type;
  if (type == "postgresql-7.4") return RewriteConcat(std::move(s), "||");
  if (type == "mssql" || type == "ado") {
    return WhenLimit(RewriteConcat(std::move(s), "+"), LimitToTop);
  }
  if (type == "sqlite-3") {
    s = RewriteConcat(std::move(s), "||");
    return ReplaceText(ReplaceText(s, "rtrim(", "("), "substring(", "substr(");
  }
  if (type == "oracle-9i") {
    s = ReplaceText(RewriteConcat(std::move(s), "||"), "substring(", "substr(");
    return WhenLimit(std::move(s), LimitToRownum);
  }
  if (type == "interbase-6" || type == "firebird-1.5") {
    s = WhenLimit(RewriteConcat(std::move(s), "||"), LimitToFirst);
    return ReplaceText(s, "rtrim(", "(");
  }
  return s;
}

}  // namespace tolva
