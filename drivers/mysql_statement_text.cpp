#include "drivers/mysql_statement_text.h"

#include <charconv>

#include "base/ascii.h"

namespace tolva {
namespace {

// A top-level token: a word (letters, digits, '_', '.', '$', backquoted parts joined in),
// or a single punctuation character. Quoted texts become one "'" token; a parenthesised
// part becomes one "(" token.
struct Token {
  std::string text;  // lower case, backquotes removed
};

bool IsWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.' || c == '$' || c == '`' || static_cast<unsigned char>(c) >= 0x80;
}

std::vector<Token> TopLevelTokens(std::string_view sql) {
  std::vector<Token> out;
  std::size_t i = 0;
  int depth = 0;
  while (i < sql.size()) {
    const char c = sql[i];
    if (c == '\'' || c == '"') {  // a quoted text, with doubled quotes and backslash escapes
      ++i;
      while (i < sql.size() && sql[i] != c) i += sql[i] == '\\' ? 2 : 1;
      ++i;
      if (depth == 0) out.push_back({"'"});
    } else if (c == '(') {
      if (depth++ == 0) out.push_back({"("});
      ++i;
    } else if (c == ')') {
      depth = depth > 0 ? depth - 1 : 0;
      ++i;
    } else if (IsWordChar(c)) {
      std::string word;
      bool quoted = false;
      while (i < sql.size() && (IsWordChar(sql[i]) || quoted)) {
        if (sql[i] == '`') {
          quoted = !quoted;
        } else {
          word += AsciiToLower(sql[i]);
        }
        ++i;
      }
      if (depth == 0) out.push_back({word});
    } else {
      if (depth == 0 && c != ' ' && c != '\t' && c != '\r' && c != '\n') {
        out.push_back({std::string(1, c)});
      }
      ++i;
    }
  }
  return out;
}

bool IsClauseEnd(const std::string& t) {
  return t == "where" || t == "group" || t == "having" || t == "order" || t == "limit" ||
         t == "union" || t == "for" || t == "lock" || t == "procedure" || t == "into" ||
         t == ";";
}

}  // namespace

std::vector<ProviderOrderField> ResolveDefaultOrder(std::string_view sql,
                                                    const std::vector<MySqlColumn>& columns,
                                                    const std::vector<ProviderField>& fields) {
  const std::vector<Token> tokens = TopLevelTokens(sql);
  std::size_t start = tokens.size();
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    if (tokens[i].text == "order" && tokens[i + 1].text == "by") start = i + 2;
  }
  if (start >= tokens.size()) return {};
  std::vector<ProviderOrderField> order;
  std::vector<std::string> item;
  const auto finish_item = [&]() -> bool {
    bool descending = false;
    if (!item.empty() && (item.back() == "desc" || item.back() == "asc")) {
      descending = item.back() == "desc";
      item.pop_back();
    }
    if (item.size() != 1) return false;
    const std::string& ref = item[0];
    int position = 0;
    const auto r = std::from_chars(ref.data(), ref.data() + ref.size(), position);
    if (r.ec == std::errc() && r.ptr == ref.data() + ref.size()) {
      if (position < 1 || static_cast<std::size_t>(position) > fields.size()) return false;
      order.push_back({fields[position - 1].name, descending});
      return true;
    }
    const auto dot = ref.rfind('.');
    const std::string alias = dot == std::string::npos ? "" : ref.substr(0, dot);
    const std::string name = dot == std::string::npos ? ref : ref.substr(dot + 1);
    for (std::size_t i = 0; i < columns.size(); ++i) {
      const MySqlColumn& c = columns[i];
      const bool by_name = AsciiStrToLower(c.name) == name ||
                           (!alias.empty() && AsciiStrToLower(c.org_name) == name);
      if (by_name && (alias.empty() || AsciiStrToLower(c.table) == alias)) {
        order.push_back({fields[i].name, descending});
        return true;
      }
    }
    return false;
  };
  for (std::size_t i = start; i < tokens.size() && !IsClauseEnd(tokens[i].text); ++i) {
    if (tokens[i].text == ",") {
      if (!finish_item()) return {};
      item.clear();
    } else {
      item.push_back(tokens[i].text);
    }
  }
  if (!finish_item()) return {};
  return order;
}

std::string SingleTableOf(std::string_view sql, const std::vector<MySqlColumn>& columns) {
  const std::vector<Token> tokens = TopLevelTokens(sql);
  std::size_t from = 0;
  while (from < tokens.size() && tokens[from].text != "from") ++from;
  if (from == tokens.size()) return {};
  std::size_t names = 0;
  for (std::size_t i = from + 1; i < tokens.size() && !IsClauseEnd(tokens[i].text); ++i) {
    const std::string& t = tokens[i].text;
    if (t == "," || t == "join" || t == "(" || t == "straight_join") return {};
    ++names;
  }
  for (const Token& t : tokens) {
    if (t.text == "union") return {};
  }
  if (names == 0) return {};
  std::string table;
  for (const MySqlColumn& c : columns) {
    if (c.org_table.empty()) continue;
    if (!table.empty() && c.org_table != table) return {};
    table = c.org_table;
  }
  return table;
}

}  // namespace tolva
