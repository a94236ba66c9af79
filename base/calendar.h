#ifndef TOLVA_BASE_CALENDAR_H_
#define TOLVA_BASE_CALENDAR_H_

// Day numbers of the proleptic Gregorian calendar. The system counts days in two calendars:
// the record store's (day 1 is 1 January 0001) and the date-time's (day 0 is 30 December
// 1899, the day count of a Variant date-time). Both convert through days since 1970-01-01,
// the count of std::chrono::sys_days.
//
// The conversions are std::chrono's civil-calendar algorithms, spelled out because
// std::chrono::year stops at 32767 while stored values may name any year: the results agree
// with std::chrono wherever it reaches (base/calendar_test.cpp).

#include <chrono>
#include <cstdint>

namespace tolva {

// 1970-01-01 in each of the system's day counts.
inline constexpr std::int64_t kStoreDayOfUnixEpoch = 719163;
inline constexpr std::int64_t kDateTimeDayOfUnixEpoch = 25569;

static_assert(kStoreDayOfUnixEpoch ==
              (std::chrono::sys_days{std::chrono::year{1970} / 1 / 1} -
               std::chrono::sys_days{std::chrono::year{1} / 1 / 1})
                      .count() +
                  1);
static_assert(kDateTimeDayOfUnixEpoch ==
              (std::chrono::sys_days{std::chrono::year{1970} / 1 / 1} -
               std::chrono::sys_days{std::chrono::year{1899} / 12 / 30})
                  .count());

struct CivilDate {
  std::int64_t year;
  unsigned month;  // 1 to 12
  unsigned day;    // 1 to 31
};

// Days since 1970-01-01 of year-month-day. A day past the month's end counts on into the
// next month, as std::chrono does for such a day.
constexpr std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  // The year starts in March, so that the leap day falls at its end.
  year -= month <= 2;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yoe = static_cast<unsigned>(year - era * 400);
  const unsigned doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;  // 0000-03-01 is day -719468
}

// The date of `days` since 1970-01-01.
constexpr CivilDate CivilFromDays(std::int64_t days) {
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned day = doy - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2), month, day};
}

}  // namespace tolva

#endif  // TOLVA_BASE_CALENDAR_H_
