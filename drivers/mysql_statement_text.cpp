#include "drivers/mysql_statement_text.h"

#include <array>
#include <charconv>

#include "base/ascii.h"

namespace tolva {
namespace {

// A top-level token: a word (letters, digits, '_', '.', '$', backquoted parts joined in),
// or a single punctuation character. Quoted texts become one "'" token; a parenthesised
// part becomes one "(" token. A token is a view of the statement, compared without letter
// case and with its backquotes skipped, so reading a statement allocates nothing per token:
// the answered statements run to a few kilobytes and every query reads its own.
struct Token {
  std::string_view raw;
  bool backquoted = false;  // raw holds backquotes that are not part of the text
};

inline constexpr std::string_view kQuotedText = "'";
inline constexpr std::string_view kParenthesised = "(";

// Bytes of a word; every byte from 0x80 up (TIS-620 letters) is one.
constexpr std::array<bool, 256> kWordChars = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) {
    t[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '_' || c == '.' || c == '$' || c == '`' || c >= 0x80;
  }
  return t;
}();

bool IsWordChar(char c) { return kWordChars[static_cast<unsigned char>(c)]; }

// The bytes that matter inside parentheses.
constexpr std::array<bool, 256> kInsideParentheses = [] {
  std::array<bool, 256> t{};
  for (const char c : {'\'', '"', '`', '(', ')'}) t[static_cast<unsigned char>(c)] = true;
  return t;
}();

// Whether the token's text is `lower` (which is in lower case).
bool IsText(const Token& t, std::string_view lower) {
  if (!t.backquoted) return EqualsIgnoringAsciiCase(t.raw, lower);
  std::size_t n = 0;
  for (const char c : t.raw) {
    if (c == '`') continue;
    if (n == lower.size() || AsciiToLower(c) != lower[n]) return false;
    ++n;
  }
  return n == lower.size();
}

template <std::size_t N>
bool Is(const Token& t, const char (&lower)[N]) {
  return IsText(t, std::string_view(lower, N - 1));
}

// The token's text: lower case, backquotes removed.
std::string TextOf(const Token& t) {
  std::string out;
  out.reserve(t.raw.size());
  for (const char c : t.raw) {
    if (c != '`') out += AsciiToLower(c);
  }
  return out;
}

// The index just past the quoted text that opens at `i`, or past the end when it is not
// closed: doubled quotes read as two texts, a backslash escapes the next byte.
std::size_t SkipQuoted(std::string_view sql, std::size_t i) {
  const char quote = sql[i++];
  while (i < sql.size() && sql[i] != quote) i += sql[i] == '\\' ? 2 : 1;
  return i + 1;
}

// The index just past the word that starts at `i`; backquoted parts may hold any byte.
std::size_t SkipWord(std::string_view sql, std::size_t i, bool& backquoted) {
  bool quoted = false;
  while (i < sql.size() && (quoted || IsWordChar(sql[i]))) {
    if (sql[i] == '`') {
      quoted = !quoted;
      backquoted = true;
    }
    ++i;
  }
  return i;
}

// Reads the top-level tokens of a statement one at a time, from a point at top level.
class TopLevelReader {
 public:
  explicit TopLevelReader(std::string_view sql, std::size_t from = 0) : sql_(sql), i_(from) {}

  // The next token; false at the end of the statement.
  bool Next(Token& token) {
    int depth = 0;
    while (i_ < sql_.size()) {
      const char c = sql_[i_];
      if (depth > 0) {
        // Inside parentheses only quotes, parentheses and backquoted parts matter.
        if (!kInsideParentheses[static_cast<unsigned char>(c)]) {
          ++i_;
          continue;
        }
        if (c == '\'' || c == '"') {
          i_ = SkipQuoted(sql_, i_);
        } else if (c == '`') {
          bool backquoted = false;
          i_ = SkipWord(sql_, i_, backquoted);
        } else {
          depth += c == '(' ? 1 : c == ')' ? -1 : 0;
          ++i_;
        }
        if (depth == 0) return true;  // token holds the "(" of the part just closed
      } else if (c == '\'' || c == '"') {
        i_ = SkipQuoted(sql_, i_);
        token = {kQuotedText};
        return true;
      } else if (c == '(') {
        depth = 1;
        token = {kParenthesised};
        ++i_;
      } else if (IsWordChar(c)) {
        const std::size_t start = i_;
        bool backquoted = false;
        i_ = SkipWord(sql_, i_, backquoted);
        token = {sql_.substr(start, i_ - start), backquoted};
        return true;
      } else {
        ++i_;
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != ')') {
          token = {sql_.substr(i_ - 1, 1)};
          return true;
        }
      }
    }
    return depth > 0;  // an unclosed part still counts as one
  }

  // Where the next token's reading starts.
  std::size_t offset() const { return i_; }

 private:
  std::string_view sql_;
  std::size_t i_;
};

bool IsClauseEnd(const Token& t) {
  static constexpr std::string_view kEnds[] = {"where", "limit", "group", "having", "order",
                                               "union", "for", "lock", "procedure", "into", ";"};
  for (const std::string_view end : kEnds) {
    if (IsText(t, end)) return true;
  }
  return false;
}

// Where a statement's parts are, from one reading: where the list of its last top-level
// ORDER BY starts, and whether its FROM names tables without joins and no UNION follows.
struct Outline {
  std::size_t order_list = std::string_view::npos;
  bool plain_from = false;
};

Outline OutlineOf(std::string_view sql) {
  enum class From { kBefore, kNames, kAfter };
  Outline outline;
  From from = From::kBefore;
  std::size_t names = 0;
  bool separated = false;
  bool united = false;
  bool after_order = false;
  TopLevelReader reader(sql);
  Token t;
  while (reader.Next(t)) {
    if (after_order && Is(t, "by")) outline.order_list = reader.offset();
    after_order = Is(t, "order");
    united = united || Is(t, "union");
    if (from == From::kBefore) {
      if (Is(t, "from")) from = From::kNames;
    } else if (from == From::kNames) {
      if (IsClauseEnd(t)) {
        from = From::kAfter;
      } else if (Is(t, ",") || Is(t, "join") || Is(t, "(") || Is(t, "straight_join")) {
        separated = true;
        from = From::kAfter;
      } else {
        ++names;
      }
    }
  }
  outline.plain_from = from != From::kBefore && !separated && !united && names > 0;
  return outline;
}

// The items of the ORDER BY list that starts at `list`, as ResolveDefaultOrder answers them.
std::vector<ProviderOrderField> OrderOf(std::string_view sql, std::size_t list,
                                        const std::vector<MySqlColumn>& columns,
                                        const std::vector<ProviderField>& fields) {
  if (list == std::string_view::npos) return {};
  std::vector<ProviderOrderField> order;
  // The current item: its token count and its first and last tokens.
  std::size_t count = 0;
  Token first;
  Token last;
  const auto finish_item = [&]() -> bool {
    bool descending = false;
    if (count > 0 && (Is(last, "desc") || Is(last, "asc"))) {
      descending = Is(last, "desc");
      --count;
    }
    if (count != 1) return false;
    const std::string ref = TextOf(first);
    int position = 0;
    const auto r = std::from_chars(ref.data(), ref.data() + ref.size(), position);
    if (r.ec == std::errc() && r.ptr == ref.data() + ref.size()) {
      if (position < 1 || static_cast<std::size_t>(position) > fields.size()) return false;
      order.push_back({fields[position - 1].name, descending});
      return true;
    }
    const auto dot = ref.rfind('.');
    const std::string_view whole = ref;
    const std::string_view alias = dot == whole.npos ? std::string_view() : whole.substr(0, dot);
    const std::string_view name = dot == whole.npos ? whole : whole.substr(dot + 1);
    for (std::size_t i = 0; i < columns.size(); ++i) {
      const MySqlColumn& c = columns[i];
      const bool by_name = EqualsIgnoringAsciiCase(c.name, name) ||
                           (!alias.empty() && EqualsIgnoringAsciiCase(c.org_name, name));
      if (by_name && (alias.empty() || EqualsIgnoringAsciiCase(c.table, alias))) {
        order.push_back({fields[i].name, descending});
        return true;
      }
    }
    return false;
  };
  TopLevelReader reader(sql, list);
  Token t;
  if (!reader.Next(t)) return {};  // nothing after the last "order by"
  do {
    if (IsClauseEnd(t)) break;
    if (Is(t, ",")) {
      if (!finish_item()) return {};
      count = 0;
    } else {
      if (count++ == 0) first = t;
      last = t;
    }
  } while (reader.Next(t));
  if (!finish_item()) return {};
  return order;
}

// The one table the result columns come from, as SingleTableOf answers it for a plain FROM.
std::string TableOf(const std::vector<MySqlColumn>& columns) {
  std::string table;
  for (const MySqlColumn& c : columns) {
    if (c.org_table.empty()) continue;
    if (!table.empty() && c.org_table != table) return {};
    table = c.org_table;
  }
  return table;
}

}  // namespace

std::vector<ProviderOrderField> ResolveDefaultOrder(std::string_view sql,
                                                    const std::vector<MySqlColumn>& columns,
                                                    const std::vector<ProviderField>& fields) {
  return OrderOf(sql, OutlineOf(sql).order_list, columns, fields);
}

std::string SingleTableOf(std::string_view sql, const std::vector<MySqlColumn>& columns) {
  return OutlineOf(sql).plain_from ? TableOf(columns) : std::string();
}

std::string StatementTableName(std::string_view sql) {
  TopLevelReader reader(sql);
  bool table_next = false;
  for (Token t; reader.Next(t);) {
    if (table_next) {
      if (t.raw.empty() || !IsWordChar(t.raw.front())) return {};
      std::string name;
      for (const char c : t.raw) {
        if (c != '`') name += c;
      }
      return name;
    }
    table_next = Is(t, "from") || Is(t, "update") || Is(t, "into");
  }
  return {};
}

TableLockChange TableLockChangeOf(std::string_view sql) {
  TopLevelReader reader(sql);
  Token verb;
  Token object;
  if (!reader.Next(verb) || !reader.Next(object) || !(Is(object, "tables") || Is(object, "table"))) {
    return TableLockChange::kNone;
  }
  return Is(verb, "lock")     ? TableLockChange::kLock
         : Is(verb, "unlock") ? TableLockChange::kUnlock
                              : TableLockChange::kNone;
}

StatementReading ReadStatement(std::string_view sql, const std::vector<MySqlColumn>& columns,
                               const std::vector<ProviderField>& fields) {
  const Outline outline = OutlineOf(sql);
  StatementReading reading;
  reading.default_order = OrderOf(sql, outline.order_list, columns, fields);
  if (outline.plain_from) reading.single_table = TableOf(columns);
  return reading;
}

}  // namespace tolva
