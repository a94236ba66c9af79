#include "wire/component/component_number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace tolva {
namespace {

std::string Fixed(double v) {
  std::string s;
  AppendFixedNotation(s, v);
  return s;
}

std::string General(double v) {
  std::string s;
  AppendGeneralNotation(s, v);
  return s;
}

TEST(ComponentNumber, FixedNotation) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {1.5, "1.500000000000000000"},
      {0.0, "0.000000000000000000"},
      {-2.25, "-2.250000000000000000"},
      {0.1, "0.100000000000000000"},  // the binary tail lies beyond 16 digits
      {1.0 / 3, "0.333333333333333300"},
      {123456789.123456789, "123456789.123456800000000000"},
      {1234567890123456.0, "1234567890123456.000000000000000000"},  // 16 integer digits
      {12345678901234567890.0, "1.234567890123457E19"},             // 17 and more
      {1e16, "1E16"},
      {1e-5, "0.000010000000000000"},
      {1e-20, "0.000000000000000000"},   // rounded away at 18 decimals
      {-1e-20, "0.000000000000000000"},  // and then it has no sign
      {6e-19, "0.000000000000000001"},   // rounded up into the 18th decimal
      // 2^-19 = 0.0000019073486328125 exactly: a true tie at the 18th decimal rounds up.
      {0.0000019073486328125, "0.000001907348632813"},
      {inf, "INF"},
      {-inf, "-INF"},
      {std::nan(""), "NAN"},
  };
  for (const auto& c : cases) EXPECT_EQ(Fixed(c.value), c.text) << c.text;
}

TEST(ComponentNumber, GeneralNotation) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {1.5, "1.5"},
      {0.0, "0"},
      {-2.5, "-2.5"},
      {100.0, "100"},
      {0.1, "0.1"},
      {1.0 / 3, "0.333333333333333"},
      {0.0001, "0.0001"},
      {0.00001, "1E-5"},
      {2.5e-10, "2.5E-10"},
      {999999999999999.0, "999999999999999"},
      {1e15, "1E15"},
      {1.5e20, "1.5E20"},
      {123456789012345678.0, "1.23456789012346E17"},
      {static_cast<double>(0.1f), "0.100000001490116"},  // a single shows its binary error
      {0.9999999999999999, "1"},                         // rounding carries into a new digit
  };
  for (const auto& c : cases) EXPECT_EQ(General(c.value), c.text) << c.text;
}

TEST(ComponentNumber, GeneralNotationOfIntegersIsExact) {
  const struct {
    std::int64_t value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {12345000, "12345000"},
      {-5, "-5"},
      {999999999999999, "999999999999999"},
      {1000000000000000, "1E15"},
      // A tie at the 16th digit; as a double it would be ...496 and round down.
      {100000000000000500, "1.00000000000001E17"},
      {std::numeric_limits<std::int64_t>::min(), "-9.22337203685478E18"},
  };
  for (const auto& c : cases) {
    std::string s;
    AppendGeneralNotation(s, c.value);
    EXPECT_EQ(s, c.text) << c.text;
  }
}

TEST(ComponentNumber, ExtendedBytes) {
  const struct {
    double value;
    ExtendedBytes bytes;
  } cases[] = {
      {1.5, {0, 0, 0, 0, 0, 0, 0, 0xC0, 0xFF, 0x3F}},
      {1.0, {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F}},
      {-2.0, {0, 0, 0, 0, 0, 0, 0, 0x80, 0x00, 0xC0}},
      {0.0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {-0.0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80}},
      {std::numeric_limits<double>::infinity(), {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x7F}},
      // The smallest subnormal double, 2^-1074, is a normal extended value.
      {std::numeric_limits<double>::denorm_min(), {0, 0, 0, 0, 0, 0, 0, 0x80, 0xCD, 0x3B}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DoubleToExtended(c.value), c.bytes) << c.value;
    double back = ExtendedToDouble(c.bytes);
    EXPECT_EQ(back, c.value);
    EXPECT_EQ(std::signbit(back), std::signbit(c.value));
  }
  for (double v : {0.1, -1e300, 2.2250738585072014e-308, 4.9406564584124654e-320, 1e-310}) {
    EXPECT_EQ(ExtendedToDouble(DoubleToExtended(v)), v) << v;
  }
  EXPECT_TRUE(std::isnan(ExtendedToDouble(DoubleToExtended(std::nan("")))));
}

TEST(ComponentNumber, NarrowingToDoubleRoundsAndSaturates) {
  // All 64 mantissa bits set at exponent 0: 2 - 2^-63, which rounds to 2.
  EXPECT_EQ(ExtendedToDouble({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x3F}), 2.0);
  EXPECT_EQ(ExtendedToDouble({0, 0, 0, 0, 0, 0, 0, 0x80, 0xFE, 0x7F}),
            std::numeric_limits<double>::infinity());
  EXPECT_EQ(ExtendedToDouble({0, 0, 0, 0, 0, 0, 0, 0x80, 0x01, 0x80}), 0.0);  // -2^-16382
  EXPECT_TRUE(std::isnan(ExtendedToDouble({0, 0, 0, 0, 0, 0, 0, 0xC0, 0xFF, 0xFF})));
}

// Extended values keep their range and all 64 mantissa bits between bytes and text, both
// ways; text that once went through a double lost exactly these.
TEST(ComponentNumber, ExtendedTextKeepsFullPrecision) {
  if constexpr (!kLongDoubleIsExtended) GTEST_SKIP() << "no x87 long double on this host";
  const struct {
    ExtendedBytes bytes;
    const char* written;  // fixed notation of the bytes
    const char* read;     // text that reads back to the bytes, or nullptr
  } cases[] = {
      // 2^1025, beyond the double range.
      {{0, 0, 0, 0, 0, 0, 0, 0x80, 0x00, 0x44}, "3.595386269724632E308", nullptr},
      {{0xE6, 0xF9, 0x9F, 0xCB, 0xC8, 0x3F, 0x76, 0xDA, 0x2F, 0x45}, "1E400", "1E400"},
      {{0xD9, 0xCE, 0xF7, 0x53, 0xE3, 0xA5, 0x9B, 0xC4, 0xF5, 0xBF}, "-0.001500000000000000",
       "-1.5E-3"},
      {{0xCD, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xFB, 0x3F}, "0.100000000000000000", "0.1"},
      // The largest double, written with 16 digits, reads back as the nearest extended.
      {DoubleToExtended(std::numeric_limits<double>::max()), "1.797693134862316E308", nullptr},
      {{0xD9, 0x01, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x43}, "1.797693134862316E308",
       "1.797693134862316E308"},
      // 2 - 2^-63 rounds to 2 only in the text.
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x3F}, "2.000000000000000000",
       nullptr},
      // The smallest extended (a denormal), and -2^-16382, vanish at 18 decimals.
      {{1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "0.000000000000000000", nullptr},
      {{0, 0, 0, 0, 0, 0, 0, 0x80, 0x01, 0x80}, "0.000000000000000000", nullptr},
      {{0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0xFF}, "-INF", nullptr},
  };
  for (const auto& c : cases) {
    std::string text;
    AppendExtendedFixedNotation(text, c.bytes);
    EXPECT_EQ(text, c.written);
    if (c.read != nullptr) {
      ExtendedBytes back{};
      ASSERT_TRUE(ParseExtended(c.read, back)) << c.read;
      EXPECT_EQ(back, c.bytes) << c.read;
    }
  }
  ExtendedBytes out{};
  for (const char* bad : {"", "1E5000", "1.5x", "abc", "--1", "inf", "nan"}) {
    EXPECT_FALSE(ParseExtended(bad, out)) << bad;
  }
}

}  // namespace
}  // namespace tolva
