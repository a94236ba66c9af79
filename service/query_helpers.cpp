#include "service/query_helpers.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "base/ascii.h"
#include "service/apply_delta.h"
#include "service/data_packet.h"
#include "service/sql_literal.h"
#include "wire/dataset/client_dataset.h"

namespace tolva {
namespace {

// What the sys_var lookups read and write.
inline constexpr std::string_view kSysVarCount =
    "select count(*) as cc from sys_var where sys_name=";
inline constexpr std::string_view kSysVarValue = "select sys_value from sys_var where sys_name=";
inline constexpr std::string_view kSysVarRow = "select * from sys_var where sys_name=";

// The in-list answers for a list without members: a number no key takes, or the empty
// literal once the quote rule has turned "" into ''.
inline constexpr std::string_view kNoNumbers = "-999";
inline constexpr std::string_view kNoTexts = "\"\"";
inline constexpr std::string_view kBlankNumber = "-1";

// Days since 30 December 1899 with the time of day as the fraction, to calendar text.
std::string DateTimeText(double days) {
  using namespace std::chrono;
  constexpr double kMsPerDay = 86400000.0;
  const double whole = std::floor(days);
  auto ms = static_cast<std::int64_t>(std::llround((days - whole) * kMsPerDay));
  auto day = sys_days(year{1899} / December / 30) + std::chrono::days(static_cast<int>(whole));
  if (ms >= static_cast<std::int64_t>(kMsPerDay)) {  // rounding reached the next day
    ms = 0;
    day += std::chrono::days(1);
  }
  const year_month_day ymd(day);
  char buffer[48];
  int n = std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                        static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  if (ms != 0) {
    const auto s = ms / 1000;
    n += std::snprintf(buffer + n, sizeof buffer - static_cast<std::size_t>(n), " %02d:%02d:%02d",
                       static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60),
                       static_cast<int>(s % 60));
    if (ms % 1000 != 0) {
      std::snprintf(buffer + n, sizeof buffer - static_cast<std::size_t>(n), ".%03d",
                    static_cast<int>(ms % 1000));
    }
  }
  return buffer;
}

}  // namespace

std::size_t OpenSqlDataSet(TClientDataSet& dataset, DbSession& session, std::string_view sql) {
  std::optional<PacketArray> packet = GetDataPacket(session, sql);
  // A command answers no packet; a dataset cannot be opened on nothing.
  if (!packet) throw EDatabaseError(std::string(kInvalidDataPacket));
  dataset.SetData(packet->bytes());
  return packet->size();
}

Variant GetSqlData(DbSession& session, std::string_view sql) {
  TClientDataSet dataset;
  OpenSqlDataSet(dataset, session, sql);
  if (dataset.RecordCount() == 0 || dataset.FieldCount() == 0) return {};
  dataset.First();
  return dataset.Fields(0).AsVariant();
}

std::string GetSqlSubQueryData(DbSession& session, std::string_view sql) {
  TClientDataSet dataset;
  OpenSqlDataSet(dataset, session, sql);
  if (dataset.FieldCount() == 0) return std::string(kNoTexts);
  const TField& field = dataset.Fields(0);
  // Only 16- and 32-bit integers go into the list bare; 64-bit and unsigned integers,
  // decimals and floats are quoted like text.
  const bool numeric =
      field.DataType() == TFieldType::ftSmallint || field.DataType() == TFieldType::ftInteger;
  std::string list;
  for (dataset.First(); !dataset.Eof(); dataset.Next()) {
    if (!list.empty()) list += ',';
    const std::string text = field.AsString();
    if (numeric) {
      list += TrimControlsAndSpaces(text).empty() ? std::string(kBlankNumber) : text;
    } else {
      // The values come from the database; escaped, none can end its literal and change
      // the statement that embeds the list.
      list += '\'';
      list += EscapeSqlLiteral(text);
      list += '\'';
    }
  }
  if (list.empty()) return std::string(numeric ? kNoNumbers : kNoTexts);
  return std::string(TrimControlsAndSpaces(list));
}

std::string GetSysVar(DbSession& session, std::string_view name) {
  const std::string quoted = QuoteSqlLiteral(name);
  TClientDataSet dataset;
  OpenSqlDataSet(dataset, session, std::string(kSysVarCount) + quoted);
  dataset.First();
  if (dataset.FieldByName("cc").AsInteger() > 0) {
    OpenSqlDataSet(dataset, session, std::string(kSysVarValue) + quoted);
    dataset.First();
    return dataset.FieldByName("sys_value").AsString();
  }
  // A missing setting is created with its name alone, so that it can be filled in later.
  const std::string select_row = std::string(kSysVarRow) + quoted;
  OpenSqlDataSet(dataset, session, select_row);
  dataset.Insert();
  dataset.FieldByName("sys_name").SetAsString(name);
  dataset.Post();
  if (dataset.ChangeCount() > 0) {
    (void)ApplyDelta(session, dataset.Delta(), select_row);
  }
  return {};
}

std::string VariantText(const Variant& value) {
  switch (value.type()) {
    case VariantType::kNull:
      return {};
    case VariantType::kBoolean:
      return value.AsBoolean() ? "True" : "False";
    case VariantType::kInteger:
      return std::to_string(value.AsInteger());
    case VariantType::kFloat: {
      char buffer[32];
      const auto r = std::to_chars(buffer, buffer + sizeof buffer, value.AsFloat());
      return std::string(buffer, r.ptr);
    }
    case VariantType::kText:
      return value.AsText();
    case VariantType::kDateTime:
      return DateTimeText(value.AsDateTime());
    case VariantType::kBytes: {
      const auto& b = value.AsBytes();
      return std::string(b.begin(), b.end());
    }
  }
  return {};
}

}  // namespace tolva
