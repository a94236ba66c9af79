#include "base/calendar.h"

#include <gtest/gtest.h>

#include <chrono>

namespace tolva {
namespace {

using namespace std::chrono;

// Every day from 1 January of year -2000 to the end of year 2600 against std::chrono, both
// ways; then days past a month's end and years beyond std::chrono's reach.
TEST(Calendar, AgreesWithChronoAndGoesBeyondIt) {
  const sys_days first{year{-2000} / January / 1};
  const sys_days last{year{2600} / December / 31};
  for (sys_days d = first; d <= last; d += days{1}) {
    const year_month_day ymd{d};
    const std::int64_t n = d.time_since_epoch().count();
    const CivilDate c = CivilFromDays(n);
    ASSERT_EQ(c.year, int{ymd.year()}) << n;
    ASSERT_EQ(c.month, unsigned{ymd.month()}) << n;
    ASSERT_EQ(c.day, unsigned{ymd.day()}) << n;
    ASSERT_EQ(DaysFromCivil(c.year, c.month, c.day), n) << n;
  }
  EXPECT_EQ(DaysFromCivil(2024, 2, 30), DaysFromCivil(2024, 3, 1));
  const CivilDate far = CivilFromDays(DaysFromCivil(1000000, 2, 29));
  EXPECT_EQ(far.year, 1000000);
  EXPECT_EQ(far.month, 2u);
  EXPECT_EQ(far.day, 29u);
  EXPECT_EQ(DaysFromCivil(1899, 12, 30), -kDateTimeDayOfUnixEpoch);
  EXPECT_EQ(DaysFromCivil(1, 1, 1), 1 - kStoreDayOfUnixEpoch);
}

}  // namespace
}  // namespace tolva
