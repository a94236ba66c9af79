#include "drivers/mysql_dataset.h"

#include <mysql.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "base/ascii.h"
#include "base/calendar.h"
#include "drivers/mysql_connection.h"
#include "drivers/mysql_statement_text.h"

namespace tolva {
namespace {

using T = TFieldType;

// How a column's size becomes the field's Size.
enum class SizeRule : std::uint8_t { kNone, kCharacters, kBytes, kDecimal };

// The one table from server column type to field: the type for a text character set, the
// type when the column is unsigned (where that widens it), the type for binary data
// (character set 63), and the size rule. TINYINT(1) is the component's boolean and DECIMAL
// picks ftBCD or ftFMTBcd by its digits; both are settled in DescribeMySqlColumn.
struct TypeRule {
  MySqlType mysql;
  T text;
  T when_unsigned;
  T binary;
  SizeRule size;
};

inline constexpr TypeRule kTypeRules[] = {
    {MySqlType::kTiny, T::ftSmallint, T::ftSmallint, T::ftSmallint, SizeRule::kNone},
    {MySqlType::kShort, T::ftSmallint, T::ftInteger, T::ftSmallint, SizeRule::kNone},
    {MySqlType::kInt24, T::ftInteger, T::ftInteger, T::ftInteger, SizeRule::kNone},
    {MySqlType::kLong, T::ftInteger, T::ftLargeint, T::ftInteger, SizeRule::kNone},
    {MySqlType::kLongLong, T::ftLargeint, T::ftLargeint, T::ftLargeint, SizeRule::kNone},
    {MySqlType::kYear, T::ftSmallint, T::ftSmallint, T::ftSmallint, SizeRule::kNone},
    {MySqlType::kBit, T::ftLargeint, T::ftLargeint, T::ftLargeint, SizeRule::kNone},
    {MySqlType::kFloat, T::ftFloat, T::ftFloat, T::ftFloat, SizeRule::kNone},
    {MySqlType::kDouble, T::ftFloat, T::ftFloat, T::ftFloat, SizeRule::kNone},
    {MySqlType::kDecimal, T::ftBCD, T::ftBCD, T::ftBCD, SizeRule::kDecimal},
    {MySqlType::kNewDecimal, T::ftBCD, T::ftBCD, T::ftBCD, SizeRule::kDecimal},
    {MySqlType::kDate, T::ftDate, T::ftDate, T::ftDate, SizeRule::kNone},
    {MySqlType::kNewDate, T::ftDate, T::ftDate, T::ftDate, SizeRule::kNone},
    {MySqlType::kTime, T::ftTime, T::ftTime, T::ftTime, SizeRule::kNone},
    {MySqlType::kDateTime, T::ftDateTime, T::ftDateTime, T::ftDateTime, SizeRule::kNone},
    {MySqlType::kTimestamp, T::ftDateTime, T::ftDateTime, T::ftDateTime, SizeRule::kNone},
    {MySqlType::kVarchar, T::ftString, T::ftString, T::ftVarBytes, SizeRule::kCharacters},
    {MySqlType::kVarString, T::ftString, T::ftString, T::ftVarBytes, SizeRule::kCharacters},
    {MySqlType::kString, T::ftString, T::ftString, T::ftBytes, SizeRule::kCharacters},
    {MySqlType::kEnum, T::ftString, T::ftString, T::ftString, SizeRule::kCharacters},
    {MySqlType::kSet, T::ftString, T::ftString, T::ftString, SizeRule::kCharacters},
    {MySqlType::kNull, T::ftString, T::ftString, T::ftString, SizeRule::kCharacters},
    {MySqlType::kTinyBlob, T::ftMemo, T::ftMemo, T::ftBlob, SizeRule::kNone},
    {MySqlType::kMediumBlob, T::ftMemo, T::ftMemo, T::ftBlob, SizeRule::kNone},
    {MySqlType::kLongBlob, T::ftMemo, T::ftMemo, T::ftBlob, SizeRule::kNone},
    {MySqlType::kBlob, T::ftMemo, T::ftMemo, T::ftBlob, SizeRule::kNone},
    {MySqlType::kJson, T::ftMemo, T::ftMemo, T::ftMemo, SizeRule::kNone},
    {MySqlType::kGeometry, T::ftBlob, T::ftBlob, T::ftBlob, SizeRule::kNone},
};

// Decimals up to 18 digits with at most 4 places fit the classic BCD field.
inline constexpr unsigned kBcdMaxPrecision = 18;
inline constexpr unsigned kBcdMaxScale = 4;
// The decimal record: precision and sign/places bytes, then two digits a byte. Its 64 digits
// are one short of the widest server DECIMAL (65), whose field is narrowed to fit: values
// that really need the 65th digit are refused rather than written past the record.
inline constexpr std::size_t kBcdRecordSize = 34;
inline constexpr unsigned kBcdRecordDigits = (kBcdRecordSize - 2) * 2;
inline constexpr unsigned kEnumFlag = 256;
inline constexpr unsigned kSetFlag = 2048;

// Day 1 is 1 January 0001 (proleptic Gregorian).
std::int64_t DayNumber(int y, unsigned m, unsigned d) {
  return DaysFromCivil(y, m, d) + kStoreDayOfUnixEpoch;
}

[[noreturn]] void BadValue(const ProviderField& f, std::string_view text) {
  throw DatabaseError("Field '" + f.name + "' has a value that cannot be read: " +
                          std::string(text.substr(0, 64)),
                      0);
}

template <typename Int>
Int ParseInt(const ProviderField& f, std::string_view s) {
  Int v{};
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) BadValue(f, s);
  return v;
}

// The number that s writes in decimal digits, or -1 unless s is 1 to 18 digits and nothing
// else. Dates and times come in this plain form, which needs none of from_chars' generality.
std::int64_t Digits(std::string_view s) {
  if (s.empty() || s.size() > 18) return -1;
  std::int64_t v = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  return v;
}

// "HH:MM:SS[.ffffff]" with an optional sign and hours beyond 23, in milliseconds.
std::int64_t TimeMs(const ProviderField& f, std::string_view s) {
  const bool negative = !s.empty() && s[0] == '-';
  if (negative) s.remove_prefix(1);
  const auto c1 = s.find(':');
  const auto c2 = s.find(':', c1 == s.npos ? s.npos : c1 + 1);
  if (c1 == s.npos || c2 == s.npos) BadValue(f, s);
  const auto dot = s.find('.', c2);
  const std::int64_t hours = Digits(s.substr(0, c1));
  const std::int64_t minutes = Digits(s.substr(c1 + 1, c2 - c1 - 1));
  const std::int64_t seconds = Digits(s.substr(c2 + 1, dot == s.npos ? s.npos : dot - c2 - 1));
  if (hours < 0 || minutes < 0 || seconds < 0) BadValue(f, s);
  std::int64_t ms = hours * 3600000 + minutes * 60000 + seconds * 1000;
  if (dot != s.npos) {
    const std::string_view frac = s.substr(dot + 1, 3);
    std::int64_t part = Digits(frac);
    if (part < 0) BadValue(f, s);
    for (std::size_t i = frac.size(); i < 3; ++i) part *= 10;
    ms += part;
  }
  return negative ? -ms : ms;
}

// "YYYY-MM-DD": the day number, or 0 for a zero date.
std::int64_t DateDay(const ProviderField& f, std::string_view s) {
  if (s.size() < 10 || s[4] != '-' || s[7] != '-') BadValue(f, s);
  const std::int64_t y = Digits(s.substr(0, 4));
  const std::int64_t m = Digits(s.substr(5, 2));
  const std::int64_t d = Digits(s.substr(8, 2));
  if (y < 0 || m < 0 || d < 0) BadValue(f, s);
  if (m == 0 || d == 0) return 0;
  if (m > 12 || d > 31) BadValue(f, s);
  return DayNumber(static_cast<int>(y), static_cast<unsigned>(m), static_cast<unsigned>(d));
}

// The 34-byte decimal record: precision, sign bit and places, then packed digits, high
// nibble first, the integer part zero-padded to precision - places digits. The digits are
// packed straight from the text; the record starts zeroed, so padding costs nothing.
void PackBcd(const ProviderField& f, std::string_view s, std::uint8_t* out) {
  std::memset(out, 0, kBcdRecordSize);
  const bool negative = !s.empty() && s[0] == '-';
  if (negative) s.remove_prefix(1);
  const auto dot = s.find('.');
  const std::string_view whole = s.substr(0, dot);
  const std::string_view frac = dot == s.npos ? std::string_view() : s.substr(dot + 1);
  const int precision = f.precision == 0 ? 32 : f.precision;
  const int places = f.size;
  if (static_cast<int>(whole.size()) > precision - places || static_cast<int>(frac.size()) > places) {
    BadValue(f, s);
  }
  std::size_t i = static_cast<std::size_t>(precision - places) - whole.size();
  bool all_zero = true;
  for (const std::string_view run : {whole, frac}) {
    for (const char c : run) {
      if (c < '0' || c > '9') BadValue(f, s);
      all_zero = all_zero && c == '0';
      const auto nibble = static_cast<std::uint8_t>(c - '0');
      out[2 + i / 2] |= i % 2 == 0 ? static_cast<std::uint8_t>(nibble << 4) : nibble;
      ++i;
    }
  }
  out[0] = static_cast<std::uint8_t>(precision);
  out[1] = static_cast<std::uint8_t>(((negative && !all_zero) ? 0x80 : 0) | places);
}

}  // namespace

ProviderField DescribeMySqlColumn(const MySqlColumn& column, int position) {
  ProviderField f;
  f.name = column.name;
  f.field_no = position + 1;
  f.origin = column.org_table.empty()
                 ? column.name
                 : column.org_table + "." + (column.org_name.empty() ? column.name : column.org_name);
  const TypeRule* rule = nullptr;
  for (const TypeRule& r : kTypeRules) {
    if (r.mysql == column.type) rule = &r;
  }
  if (rule == nullptr) {
    f.data_type = T::ftUnknown;
    return f;
  }
  // Numbers always report the binary character set, and binary strings may carry the unsigned
  // flag (a b'...' literal does): each flag counts only where it changes the type, else an
  // unsigned column would keep its signed width and its upper values could not be read.
  const bool binary = column.charset == kMySqlBinaryCharset && rule->binary != rule->text;
  f.data_type = binary ? rule->binary : column.is_unsigned() ? rule->when_unsigned : rule->text;
  if (column.type == MySqlType::kTiny && column.length == 1) f.data_type = T::ftBoolean;
  switch (rule->size) {
    case SizeRule::kNone:
      break;
    case SizeRule::kBytes:
      f.size = static_cast<int>(column.length);
      break;
    case SizeRule::kCharacters: {
      unsigned per_char = 1;
      if (!binary) {
        const MARIADB_CHARSET_INFO* cs = mariadb_get_charset_by_nr(column.charset);
        if (cs != nullptr && cs->char_maxlen > 0) per_char = cs->char_maxlen;
      }
      f.size = static_cast<int>(column.length / per_char);
      f.fixed_char = column.type == MySqlType::kString && !binary &&
                     (column.flags & (kEnumFlag | kSetFlag)) == 0;
      break;
    }
    case SizeRule::kDecimal: {
      const unsigned sign_and_point =
          (column.decimals > 0 ? 1u : 0u) + (column.is_unsigned() ? 0u : 1u);
      const unsigned digits = column.length > sign_and_point ? column.length - sign_and_point : 1;
      f.precision = static_cast<int>(std::min(digits, kBcdRecordDigits));
      f.size = static_cast<int>(column.decimals);
      if (digits > kBcdMaxPrecision || column.decimals > kBcdMaxScale) f.data_type = T::ftFMTBcd;
      break;
    }
  }
  return f;
}

MySqlDataset::MySqlDataset(MySqlResult result, std::string_view sql) : result_(std::move(result)) {
  const auto& columns = result_.columns();
  for (std::size_t i = 0; i < columns.size(); ++i) {
    ProviderField f = DescribeMySqlColumn(columns[i], static_cast<int>(i));
    // Field names are unique within a dataset, compared without letter case.
    const auto taken = [&](const std::string& name) {
      for (const ProviderField& g : fields_) {
        if (EqualsIgnoringAsciiCase(g.name, name)) return true;
      }
      return false;
    };
    if (taken(f.name)) {
      int n = 1;
      while (taken(f.name + "_" + std::to_string(n))) ++n;
      f.name += "_" + std::to_string(n);
    }
    fields_.push_back(std::move(f));
  }
  StatementReading reading = ReadStatement(sql, columns, fields_);
  order_ = std::move(reading.default_order);
  const std::string& table = reading.single_table;
  if (!table.empty()) {
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (columns[i].primary_key() && columns[i].org_table == table) {
        fields_[i].provider_flags |= kPfInKey;
        keys_.push_back(fields_[i].name);
      }
    }
  }
  eof_ = !result_.Next();
}

std::optional<std::span<const std::uint8_t>> MySqlDataset::FieldData(std::size_t index) {
  const auto text = result_.Value(index);
  if (!text) return std::nullopt;
  const ProviderField& f = fields_[index];
  const std::string_view s = *text;
  std::uint8_t* out = scratch_.data();
  const auto put = [&](const auto v) {
    std::memcpy(out, &v, sizeof v);
    return std::span<const std::uint8_t>(out, sizeof v);
  };
  switch (f.data_type) {
    case T::ftSmallint:
      return put(ParseInt<std::int16_t>(f, s));
    case T::ftBoolean:
      return put(static_cast<std::int16_t>(ParseInt<int>(f, s) != 0 ? -1 : 0));
    case T::ftInteger:
      return put(ParseInt<std::int32_t>(f, s));
    case T::ftLargeint: {
      if (result_.columns()[index].type == MySqlType::kBit) {
        std::uint64_t v = 0;  // BIT values come as big-endian bytes
        for (const char c : s) v = (v << 8) | static_cast<std::uint8_t>(c);
        return put(static_cast<std::int64_t>(v));
      }
      if (result_.columns()[index].is_unsigned()) {
        return put(static_cast<std::int64_t>(ParseInt<std::uint64_t>(f, s)));
      }
      return put(ParseInt<std::int64_t>(f, s));
    }
    case T::ftFloat: {
      double v = 0;
      const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
      if (r.ec != std::errc() || r.ptr != s.data() + s.size()) BadValue(f, s);
      return put(v);
    }
    case T::ftBCD:
    case T::ftFMTBcd:
      PackBcd(f, s, out);
      return std::span<const std::uint8_t>(out, kBcdRecordSize);
    case T::ftDate: {
      const std::int64_t day = DateDay(f, s);
      if (day == 0) return std::nullopt;
      return put(static_cast<std::int32_t>(day));
    }
    case T::ftTime:
      return put(static_cast<std::int32_t>(TimeMs(f, s)));
    case T::ftDateTime: {
      const std::int64_t day = DateDay(f, s);
      if (day == 0) return std::nullopt;
      const std::int64_t ms = s.size() > 11 ? TimeMs(f, s.substr(11)) : 0;
      return put(static_cast<double>(day) * 86400000.0 + static_cast<double>(ms));
    }
    default:
      break;
  }
  return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

}  // namespace tolva
