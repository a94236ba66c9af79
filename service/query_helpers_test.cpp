#include "service/query_helpers.h"

#include <gtest/gtest.h>

namespace tolva {
namespace {

TEST(VariantText, ConvertsEveryKind) {
  EXPECT_EQ(VariantText(Variant()), "");
  EXPECT_EQ(VariantText(Variant::Integer(-12345678901)), "-12345678901");
  EXPECT_EQ(VariantText(Variant::Boolean(true)), "True");
  EXPECT_EQ(VariantText(Variant::Float(1.5)), "1.5");
  EXPECT_EQ(VariantText(Variant::Text("\xBB\xC3")), "\xBB\xC3");
  EXPECT_EQ(VariantText(Variant::DateTime(45292.5)), "2024-01-01 12:00:00");
  EXPECT_EQ(VariantText(Variant::DateTime(45292.0)), "2024-01-01");
}

}  // namespace
}  // namespace tolva
