/*
 * Checks arithmetic on whole and decimal numbers that must not lose digits, and its conversion to
 * and from the varint and decimal values. A decimal here is an unscaled integer and a scale,
 * standing for the integer times ten to the minus scale, and most tests check the scale of a
 * result as well as its size. The operations change the number they are called on, so the steps
 * within a test depend on their order. Those that may have to align distant scales report failure
 * through their result.
 */
#include "types/exact_number.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "types/value_text.h"

namespace hx {
namespace {

// Text that does not parse becomes a text value, so comparing it with a decimal fails the check
// instead of dereferencing an empty result.
Value decimal_of(const char* text) {
  auto n = ExactNumber::parse(text);
  return n ? n->as_decimal() : Value::text("unparsed");
}

// The bytes are big-endian and as few as keep the sign readable from the top bit. 128 needs a
// leading 0x00 because 0x80 alone means -128, and -129 is 0xFF 0x7F because 0x7F alone means 127.
// Each row is also read back to the same integer.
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
  // The leading 0x01 has its top bit clear, so it carries the sign too and nine bytes are enough
  // in all.
  EXPECT_TRUE(values_equal(big->as_varint(), Value::varint({0x01, 0, 0, 0, 0, 0, 0, 0, 0})));
  EXPECT_FALSE(big->as_int64());
}

// "1.50" keeps its trailing zero: scale 2 and unscaled 150, which is 0x96 and needs a 0x00 before
// it to stay positive. An exponent moves the scale, so "12E+3" is 12 at scale -3.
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
  // This is 1 followed by two billion zeros, and adding 1 would mean writing them all out. The
  // second number lies exactly kMaxDecimalScaleGap from scale 0 and is still accepted, so the
  // limit is inclusive.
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
  // The quotient keeps the dividend's scale, and a tie goes to the even digit: 0.75 / 2 = 0.375
  // becomes 0.38, but 0.65 / 2 = 0.325 becomes 0.32. At scale 0, 1 / 3 gives 0 and 2 / 3 gives 1.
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
  // -3.5 is cut towards zero to -3; rounding down would give -4.
  v->divide_truncating(2);
  EXPECT_EQ(v->as_int64(), -3);
}

// BigDecimal's answers: the scale is part of each (0E+9 is zero at scale -9).
TEST(ExactNumber, BigDecimalDivisionRemainderAndRounding) {
  auto same = [](const ExactNumber& n, const char* expected) {
    return debug_value(n.as_decimal()) == debug_value(decimal_of(expected));
  };
  struct Step {
    const char* left;
    const char* right;  // the divisor; empty for the one-operand steps
    int what;           // 0 divide at `scale`, 1 remainder, 2 strip zeros, 3 round to `scale` digits
    int scale;
    const char* expected;
  };
  // Halves round away from zero: -1 / 8 = -0.125 gives -0.13. A remainder takes the dividend's
  // sign, so -7.5 by 2 leaves -1.5. Rounding 99999 to two digits carries into a third, which is
  // dropped again to give 1.0E+5, and a number already short enough, such as 123 at five digits,
  // is unchanged.
  const std::vector<Step> steps = {
      {"2", "3", 0, 2, "0.67"},       {"-2", "3", 0, 2, "-0.67"},     {"1", "8", 0, 2, "0.13"},
      {"-1", "8", 0, 2, "-0.13"},     {"1E+10", "3", 0, 0, "3333333333"}, {"10", "4", 0, -1, "0E+1"},
      {"15", "1E+1", 0, 0, "2"},      {"1E+10", "7.0", 1, 0, "4.0"},  {"7.0", "1E+10", 1, 0, "7.0"},
      {"1E+10", "0.5", 1, 0, "0E+9"}, {"7", "0.3", 1, 0, "0.1"},      {"20", "0.3", 1, 0, "0.2"},
      {"-7.5", "2", 1, 0, "-1.5"},    {"3.14159", "0.3", 1, 0, "0.14159"},
      {"1.2300", "", 2, 0, "1.23"},   {"1200", "", 2, 0, "1.2E+3"},   {"0.000", "", 2, 0, "0"},
      {"12345", "", 3, 3, "1.23E+4"}, {"-12350", "", 3, 3, "-1.24E+4"}, {"99999", "", 3, 2, "1.0E+5"},
      {"123", "", 3, 5, "123"},
  };
  for (const Step& s : steps) {
    auto n = ExactNumber::parse(s.left);
    ASSERT_TRUE(n);
    switch (s.what) {
      case 0: ASSERT_TRUE(n->divide_half_up(*ExactNumber::parse(s.right), s.scale)); break;
      case 1: ASSERT_TRUE(n->remainder(*ExactNumber::parse(s.right))); break;
      case 2: n->strip_trailing_zeros(); break;
      default: ASSERT_TRUE(n->round_to_precision(s.scale)); break;
    }
    EXPECT_TRUE(same(*n, s.expected)) << s.left << " " << s.what << " " << s.right << " = "
                                      << debug_value(n->as_decimal());
  }
  // Precision counts the digits of the unscaled integer: -0.00999 is 999 at scale 5 and has three,
  // while zero counts as one digit.
  EXPECT_EQ(ExactNumber::parse("0")->precision(), 1);
  EXPECT_EQ(ExactNumber::parse("-0.00999")->precision(), 3);
  EXPECT_EQ(ExactNumber::parse("100000")->precision(), 6);
  EXPECT_EQ(ExactNumber::parse("99999")->precision(), 5);
  EXPECT_TRUE(ExactNumber::parse("1.50")->same_number(*ExactNumber::parse("15E-1")));
  EXPECT_FALSE(ExactNumber::parse("1.5")->same_number(*ExactNumber::parse("1.500001")));
  // Scales too far apart to align fail rather than build a huge number.
  EXPECT_FALSE(ExactNumber::parse("1E-100000")->divide_half_up(*ExactNumber::parse("3"), 1000));
}

}  // namespace
}  // namespace hx
