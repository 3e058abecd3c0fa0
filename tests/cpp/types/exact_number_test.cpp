#include "types/exact_number.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "types/value_text.h"

namespace hx {
namespace {

Value decimal_of(const char* text) {
  auto n = ExactNumber::parse(text);
  return n ? n->as_decimal() : Value::text("unparsed");
}

TEST(ExactNumber, VarintBytesAreJavasMinimalTwosComplement) {
  struct Case {
    std::int64_t n;
    Bytes bytes;
  };
  const std::vector<Case> cases = {
      {0, {0x00}},           {1, {0x01}},          {-1, {0xFF}},          {127, {0x7F}},
      {128, {0x00, 0x80}},   {255, {0x00, 0xFF}},  {-128, {0x80}},        {-129, {0xFF, 0x7F}},
      {-256, {0xFF, 0x00}},  {65535, {0x00, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    auto n = ExactNumber::of(Value::bigint(c.n));
    ASSERT_TRUE(n);
    EXPECT_TRUE(values_equal(n->as_varint(), Value::varint(c.bytes))) << c.n << " " << debug_value(n->as_varint());
    auto back = ExactNumber::of(Value::varint(c.bytes));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->as_int64(), c.n);
  }
  // 2^64 needs nine bytes and a sign byte; it fits no 64-bit integer.
  auto big = ExactNumber::parse("18446744073709551616");
  ASSERT_TRUE(big);
  EXPECT_TRUE(values_equal(big->as_varint(), Value::varint({0x01, 0, 0, 0, 0, 0, 0, 0, 0})));
  EXPECT_FALSE(big->as_int64());
}

TEST(ExactNumber, ParsesDecimalTextWithItsScale) {
  EXPECT_TRUE(values_equal(decimal_of("1.50"), Value::decimal(2, {0x00, 0x96})));
  EXPECT_TRUE(values_equal(decimal_of("-3e-12"), Value::decimal(12, {0xFD})));
  EXPECT_TRUE(values_equal(decimal_of("12E+3"), Value::decimal(-3, {0x0C})));
  EXPECT_TRUE(values_equal(decimal_of("+7."), Value::decimal(0, {0x07})));
  for (const char* bad : {"", "-", "1.2.3", "1e", "e5", "1x", "1e99999999999"}) {
    EXPECT_FALSE(ExactNumber::parse(bad)) << bad;
  }
}

TEST(ExactNumber, SumsKeepTheLargerScale) {
  auto a = ExactNumber::parse("1.5");
  auto b = ExactNumber::parse("2.25");
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(a->add(*b));
  EXPECT_TRUE(values_equal(a->as_decimal(), decimal_of("3.75")));
  ASSERT_TRUE(a->subtract(*ExactNumber::parse("10")));
  EXPECT_TRUE(values_equal(a->as_decimal(), decimal_of("-6.25")));
  ASSERT_TRUE(a->multiply(*ExactNumber::parse("0.2")));
  EXPECT_TRUE(values_equal(a->as_decimal(), decimal_of("-1.250")));
}

TEST(ExactNumber, ScalesTooFarApartAreRefusedNotExpanded) {
  ExactNumber huge = *ExactNumber::of(Value::decimal(-2000000000, {0x01}));
  EXPECT_FALSE(huge.add(*ExactNumber::parse("1")));
  ExactNumber near = *ExactNumber::of(Value::decimal(-kMaxDecimalScaleGap, {0x01}));
  EXPECT_TRUE(near.add(*ExactNumber::parse("1")));
}

TEST(ExactNumber, DivisionByACountRoundsHalfToEvenAtTheDividendsScale) {
  struct Case {
    const char* dividend;
    std::int64_t divisor;
    const char* quotient;
  };
  const std::vector<Case> cases = {
      {"0.75", 2, "0.38"},  {"0.65", 2, "0.32"}, {"-0.75", 2, "-0.38"}, {"0.05", 2, "0.02"},
      {"-1.98", 3, "-0.66"}, {"1", 3, "0"},      {"2", 3, "1"},         {"0.7", -2, "-0.4"},
  };
  for (const Case& c : cases) {
    auto n = ExactNumber::parse(c.dividend);
    ASSERT_TRUE(n);
    n->divide_half_even(c.divisor);
    EXPECT_TRUE(values_equal(n->as_decimal(), decimal_of(c.quotient)))
        << c.dividend << " / " << c.divisor << " = " << debug_value(n->as_decimal());
  }
  auto v = ExactNumber::parse("-7");
  v->divide_truncating(2);
  EXPECT_EQ(v->as_int64(), -3);
}

}  // namespace
}  // namespace hx
