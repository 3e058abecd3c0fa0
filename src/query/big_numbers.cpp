#include "query/big_numbers.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "query/value_ops.h"
#include "types/java_float_text.h"

namespace hx::query {

namespace {

using K = Value::Kind;

// Digits a decimal sum, difference or product keeps: Cassandra computes
// them under a MathContext of this precision (DecimalType.MAX_PRECISION).
constexpr std::int64_t kDecimalPrecision = 10000;
// The least and most digits after the point of a decimal quotient
// (DecimalType.MIN_SCALE and MAX_SCALE).
constexpr std::int64_t kMinQuotientScale = 32;
constexpr std::int64_t kMaxQuotientScale = 1000;

// An operand as BigInteger (IntegerType.toBigInteger): exact.
Result<ExactNumber> integer_operand(const Value& v) {
  if (auto exact = ExactNumber::of(v)) return std::move(*exact);
  return fail(Error::query_execution("Incompatible types for arithmetic"));
}

// An operand as BigDecimal (DecimalType.toBigDecimal): a decimal or a varint
// as it is; any other number through its double, as BigDecimal.valueOf
// reads Double.toString: an int 1 is 1.0, a bigint loses what a double
// cannot hold.
Result<ExactNumber> decimal_operand(const Value& v) {
  if (v.kind() == K::Decimal || v.kind() == K::Varint) return integer_operand(v);
  const double d = double_value(v);
  if (std::isnan(d)) return fail(Error::query_execution("A NaN cannot be converted into a decimal"));
  if (std::isinf(d)) return fail(Error::query_execution("An infinite number cannot be converted into a decimal"));
  if (auto exact = ExactNumber::parse(java_double_text(d))) return std::move(*exact);
  return fail(Error::query_execution("Incompatible types for arithmetic"));
}

// The scale of a decimal quotient (DecimalType.divide): 32 significant
// digits past the quotient's first, at least either operand's scale and 32,
// at most 1000.
std::int32_t quotient_scale(const ExactNumber& a, const ExactNumber& b) {
  const std::int64_t first_digit = (a.precision() - a.scale()) - (b.precision() - b.scale());
  std::int64_t scale = kMinQuotientScale - first_digit;
  scale = std::max({scale, static_cast<std::int64_t>(a.scale()), static_cast<std::int64_t>(b.scale()),
                    kMinQuotientScale});
  return static_cast<std::int32_t>(std::min(scale, kMaxQuotientScale));
}

}  // namespace

double double_value(const Value& v) {
  if (v.kind() == K::Float) return v.get<K::Float>();
  if (v.kind() == K::Float32) return v.get<K::Float32>();
  return static_cast<double>(integer_of(v));
}

Result<Value> exact_arithmetic(cql::ArithmeticOperator op, const Value& left, const Value& right, bool decimal) {
  using Op = cql::ArithmeticOperator;
  HX_ASSIGN_OR_RETURN(ExactNumber a, decimal ? decimal_operand(left) : integer_operand(left));
  HX_ASSIGN_OR_RETURN(ExactNumber b, decimal ? decimal_operand(right) : integer_operand(right));
  switch (op) {
    case Op::Add: HX_TRY(a.add(b)); break;
    case Op::Subtract: HX_TRY(a.subtract(b)); break;
    case Op::Multiply: HX_TRY(a.multiply(b)); break;
    case Op::Divide:
      if (b.is_zero()) return fail(Error::query_execution("Division by zero"));
      if (!decimal) {
        a.divide_truncating(b);
        break;
      }
      HX_TRY(a.divide_half_up(b, quotient_scale(a, b)));
      a.strip_trailing_zeros();
      break;
    case Op::Modulo:
      if (b.is_zero()) return fail(Error::query_execution("Modulo by zero"));
      if (!decimal) {
        a.remainder_truncating(b);
        break;
      }
      HX_TRY(a.remainder(b));
      break;
    case Op::Negate: return exact_negation(right);
  }
  if (!decimal) return a.as_varint();
  if (op != Op::Divide && op != Op::Modulo) HX_TRY(a.round_to_precision(kDecimalPrecision));
  return a.as_decimal();
}

Value exact_negation(const Value& v) {
  auto exact = ExactNumber::of(v);
  if (!exact) return Value::null();
  exact->negate();
  return v.kind() == K::Decimal ? exact->as_decimal() : exact->as_varint();
}

}  // namespace hx::query
