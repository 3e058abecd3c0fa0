// Exact numbers for varints and decimals: unscaled * 10^-scale, with the
// results Java's BigInteger and BigDecimal give: sums keep every digit, a
// decimal keeps the larger scale of its operands, a division by a count
// rounds half to even at the dividend's scale, and a division at a chosen
// scale rounds half up.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "base/error.h"
#include "types/value.h"

namespace hx {

// Largest difference of two decimal scales that arithmetic aligns: aligning
// multiplies by ten to that power, and a scale read from a file could
// otherwise ask for billions of digits.
inline constexpr std::int64_t kMaxDecimalScaleGap = 65536;

class ExactNumber {
 public:
  ExactNumber();
  ~ExactNumber();
  ExactNumber(const ExactNumber& other);
  ExactNumber& operator=(const ExactNumber& other);

  // Varint and Decimal values, and the integer kinds; nothing for others.
  static std::optional<ExactNumber> of(const Value& v);
  // A decimal number written in text (12, 1.50, -3e-12), scale as written.
  static std::optional<ExactNumber> parse(std::string_view text);

  std::int32_t scale() const { return scale_; }
  bool is_zero() const;

  // this + other at the larger scale; fails when the scales are too far apart.
  Status add(const ExactNumber& other);
  Status subtract(const ExactNumber& other);
  Status multiply(const ExactNumber& other);
  void negate();
  // Rounded half to even at this number's scale, as BigDecimal.divide(n,
  // HALF_EVEN) does. `divisor` is not zero.
  void divide_half_even(std::int64_t divisor);
  // Of the unscaled integers, truncated toward zero, as BigInteger.divide and
  // remainder do. `divisor` is not zero.
  void divide_truncating(std::int64_t divisor);
  void divide_truncating(const ExactNumber& divisor);
  void remainder_truncating(const ExactNumber& divisor);

  // The digits of the unscaled value, 1 for zero (BigDecimal.precision).
  std::int64_t precision() const;
  // Whether both are the same number, whatever their scales (compareTo == 0).
  bool same_number(const ExactNumber& other) const;
  // Trailing zeros of the unscaled value dropped, the scale lowered by as
  // many; zero becomes 0 at scale 0 (BigDecimal.stripTrailingZeros).
  void strip_trailing_zeros();
  // Rounded half up to at most `digits` significant digits, as a
  // MathContext of that precision rounds a result.
  Status round_to_precision(std::int64_t digits);
  // this / divisor at `scale`, rounded half up (BigDecimal.divide(divisor,
  // scale, HALF_UP)). `divisor` is not zero.
  Status divide_half_up(const ExactNumber& divisor, std::int32_t scale);
  // this - trunc(this / divisor) * divisor at BigDecimal.remainder's scale:
  // this number's, or finer when the divisor's is finer and the integer
  // quotient leaves digits below this number's scale. `divisor` is not zero.
  Status remainder(const ExactNumber& divisor);

  Value as_varint() const;
  Value as_decimal() const;
  // The integer when the unscaled value fits 64 bits.
  std::optional<std::int64_t> as_int64() const;
  // The integer part (truncated toward zero) in its low 64 bits, two's
  // complement: Java's longValue of a BigDecimal or BigInteger. Its cost
  // does not grow with the scale.
  std::int64_t long_value() const;
  // The nearest double, and the nearest float (rounded once, from the exact
  // value).
  double as_double() const;
  float as_float() const;

 private:
  struct Mpz;
  Status align(ExactNumber& other);
  std::unique_ptr<Mpz> unscaled_;
  std::int32_t scale_ = 0;
};

}  // namespace hx
