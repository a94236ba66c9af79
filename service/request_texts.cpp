/*
 * Builds the colon-separated texts the service publishes (NODATA, START, ERROR, DONE, PONG and the
 * server-start texts) and formats values read from the database for them. Join sets the field
 * layout, and CountFields appends the three table counts to a joined text. Counts are printed with
 * a thousands separator taken from the user's locale and converted to TIS-620. Date-times, whether
 * a day-count double or the database's text form, come out as "yyyy-mm-dd hh.nn.ss" through one
 * pattern. The functions keep no state between calls.
 */
#include "service/request_texts.h"

#include <langinfo.h>
#include <locale.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>

#include "base/calendar.h"
#include "service/channel_names.h"
#include "service/query_helpers.h"
#include "wire/component/code_page.h"

namespace tolva {
namespace {

// Turns a fractional day count into whole seconds and splits them back into a day and a time of
// day.
inline constexpr std::int64_t kSecondsPerDay = 24 * 60 * 60;

struct CivilTime {
  std::int64_t year;
  int month, day, hour, minute, second;
};

// Days since 1970-01-01 to a Gregorian date (the proleptic calendar, any era).
CivilTime CivilOfDay(std::int64_t days) {
  const CivilDate date = CivilFromDays(days);
  return {date.year, static_cast<int>(date.month), static_cast<int>(date.day), 0, 0, 0};
}

// The double counts days from the date-time epoch, and kDateTimeDayOfUnixEpoch moves the day to
// the Unix count. Example: -0.25 gives -21600 seconds, so day 0 and rest -21600. The rest becomes
// 64800 and the day becomes -1, which is 18:00:00 on the day before the epoch.
CivilTime CivilFromDateTime(double days) {
  // Whole seconds, rounded, so that 0.999999 of a second shows as the next second.
  const double seconds = std::round(days * kSecondsPerDay);
  // NaN, infinity or more than 1e15 seconds yields all-zero fields, which format as "0000-00-00
  // 00.00.00"; the bound keeps the cast within int64.
  if (!std::isfinite(seconds) || std::fabs(seconds) > 1e15) return {0, 0, 0, 0, 0, 0};
  const auto total = static_cast<std::int64_t>(seconds);
  std::int64_t day = total / kSecondsPerDay;
  std::int64_t rest = total % kSecondsPerDay;
  // Integer division truncates toward zero, so a negative remainder is moved into the previous day
  // to keep the time of day in 0..86399.
  if (rest < 0) {
    rest += kSecondsPerDay;
    --day;
  }
  CivilTime t = CivilOfDay(day - kDateTimeDayOfUnixEpoch);
  t.hour = static_cast<int>(rest / 3600);
  t.minute = static_cast<int>(rest / 60 % 60);
  t.second = static_cast<int>(rest % 60);
  return t;
}

// The year goes in as long long and the other five fields as int, in the order the patterns
// expect; output longer than 63 characters is cut.
std::string Format(const char* pattern, const CivilTime& t) {
  char buf[64];
  std::snprintf(buf, sizeof buf, pattern, static_cast<long long>(t.year), t.month, t.day, t.hour,
                t.minute, t.second);
  return buf;
}

// Empty fields keep their colon, so each field stays at its position: ErrorText with an empty
// table gives "...:10999::message".
std::string Join(std::initializer_list<std::string_view> fields) {
  std::string text;
  bool first = true;
  for (std::string_view f : fields) {
    if (!first) text.push_back(':');
    text.append(f);
    first = false;
  }
  return text;
}

// Starts with ':' so that it can be appended straight to a Join result.
std::string CountFields(const TableCounts& counts) {
  return ":PATIENT=" + counts.patient + ":OVST=" + counts.ovst + ":OPITEMRECE=" + counts.opitemrece;
}

// Parses "yyyy-mm-dd hh:nn:ss" (the database's text form of a date-time).
bool ParseDateTimeText(std::string_view text, CivilTime& t) {
  int month, day, hour, minute, second;
  long long year;
  char tail;
  const std::string s(text);
  // The first scan returns 6 only when nothing follows the seconds; trailing text makes it 7 and
  // fails. The second scan accepts a '.' and at least one more character, as with fractional
  // seconds. Field ranges are not checked.
  if (std::sscanf(s.c_str(), "%lld-%d-%d %d:%d:%d%c", &year, &month, &day, &hour, &minute,
                  &second, &tail) != 6 && std::sscanf(s.c_str(), "%lld-%d-%d %d:%d:%d.%c", &year,
                  &month, &day, &hour, &minute, &second, &tail) != 7) {
    return false;
  }
  t = {year, month, day, hour, minute, second};
  return true;
}

}  // namespace

std::string ChannelTopic(std::string_view channel) {
  return std::string(kTopicPrefix) + std::string(channel);
}

std::string NodataText(std::string_view cid, const ServiceFacts& facts) {
  return Join({"EMR-RESPONSE-CID-NODATA", cid, facts.HospitalCode});
}

std::string StartText(std::string_view cid, const ServiceFacts& facts, std::int64_t visits) {
  // " Visits" is its own field, so the text ends "...:12: Visits".
  return Join({"EMR-RESPONSE-CID-START", cid, facts.HospitalCode, std::to_string(visits),
               " Visits"});
}

std::string ErrorText(std::string_view cid, const ServiceFacts& facts, std::string_view table,
                      std::string_view message) {
  return Join({"EMR-RESPONSE-CID-ERROR", cid, facts.HospitalCode, table, message});
}

std::string UndeliveredMessage(std::size_t lost, std::size_t total, std::string_view reason) {
  return std::to_string(lost) + " of " + std::to_string(total) +
         " answer texts not delivered: " + std::string(reason);
}

std::string DoneText(std::string_view cid, const ServiceFacts& facts, std::int64_t seconds) {
  return Join({"EMR-RESPONSE-CID-DONE", cid, facts.HospitalCode,
               std::to_string(seconds) + " Seconds"});
}

std::string PongText(const ServiceFacts& facts, const TableCounts& counts) {
  return Join({"PONG", facts.HospitalCode, facts.HospitalName, facts.ComputerName,
               facts.ProgramFileName, facts.AppVersion}) +
         CountFields(counts);
}

std::string ServerStartText(const ServiceFacts& facts, std::string_view database_time) {
  return Join({"EMR-SERVER-START", facts.HospitalCode, facts.ComputerName, database_time});
}

std::string ServerStartCountsText(const ServiceFacts& facts, const TableCounts& counts) {
  return Join({"EMR-SERVER-START", facts.HospitalCode, facts.ComputerName,
               facts.ProgramFileName, facts.AppVersion, facts.HospitalName}) +
         CountFields(counts);
}

std::string LocaleThousandsSeparator() {
  // The process runs in the "C" locale, which has no separator; the user's locale is read
  // on the side, so no other thread's formatting changes meanwhile.
  const locale_t user = ::newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(nullptr));
  // A user locale that cannot be created falls back to ",".
  if (user == static_cast<locale_t>(nullptr)) return ",";
  // The separator is in the numeric locale's own code set (UTF-8 mostly), the texts are
  // TIS-620: a separator without a TIS-620 form, such as the narrow no-break space of
  // French or Russian, would reach the peers as Thai letters.
  const std::optional<std::string> separator = CharsetToTis620(
      ::nl_langinfo_l(THOUSEP, user), ::nl_langinfo_l(_NL_NUMERIC_CODESET, user));
  ::freelocale(user);
  // A separator with no TIS-620 form, or an empty one, also falls back to ",".
  return separator && !separator->empty() ? *separator : ",";
}

// Integers are used as they are, floats are rounded, and text is read with strtod; other types,
// unparsable text, non-finite values and values beyond 9e18 print "0". Example: 1234567 with ","
// gives "1,234,567", because a separator goes before the digits at i=1 and i=4, where (7-i)%3==0.
std::string FormatCount(const Variant& value, std::string_view separator) {
  double number = 0;
  switch (value.type()) {
    case VariantType::kInteger:
      number = static_cast<double>(value.AsInteger());
      break;
    case VariantType::kFloat:
      number = value.AsFloat();
      break;
    case VariantType::kText:
      number = std::strtod(value.AsText().c_str(), nullptr);
      break;
    default:
      break;
  }
  if (!std::isfinite(number) || std::fabs(number) > 9.0e18) number = 0;
  const auto whole = static_cast<std::int64_t>(std::llround(number));
  const std::string digits = std::to_string(whole < 0 ? -whole : whole);
  std::string text = whole < 0 ? "-" : "";
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) text.append(separator);
    text.push_back(digits[i]);
  }
  return text;
}

// Floats truncate toward zero. Text must be a decimal integer with no trailing characters other
// than spaces; overflow or junk gives 0. Other types also give 0.
std::int64_t VariantInteger(const Variant& value) {
  switch (value.type()) {
    case VariantType::kInteger:
      return value.AsInteger();
    case VariantType::kFloat: {
      const double v = value.AsFloat();
      return std::isfinite(v) && std::fabs(v) < 9.0e18 ? static_cast<std::int64_t>(v) : 0;
    }
    case VariantType::kText: {
      const std::string& s = value.AsText();
      char* end = nullptr;
      errno = 0;
      const long long v = std::strtoll(s.c_str(), &end, 10);
      if (end == s.c_str() || errno != 0) return 0;
      while (*end == ' ') ++end;
      return *end == '\0' ? v : 0;
    }
    default:
      return 0;
  }
}

std::string FormatDatabaseTime(const Variant& value) {
  // The time part uses dots, not colons.
  static constexpr const char* kPattern = "%04lld-%02d-%02d %02d.%02d.%02d";
  if (value.type() == VariantType::kDateTime) {
    return Format(kPattern, CivilFromDateTime(value.AsDateTime()));
  }
  const std::string text = VariantText(value);
  CivilTime t;
  // Text that does not parse as a date-time is returned unchanged.
  return ParseDateTimeText(text, t) ? Format(kPattern, t) : text;
}

// Formats as "yyyymmdd hh:mm:ss" in the process's local time zone.
std::string LocalTimeText(std::time_t when) {
  std::tm local{};
  ::localtime_r(&when, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d %H:%M:%S", &local);
  return buf;
}

}  // namespace tolva
