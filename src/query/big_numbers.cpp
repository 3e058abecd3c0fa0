#include "query/big_numbers.h"

#include <charconv>
#include <cmath>
#include <string_view>

namespace hx::query {

namespace {

using K = Value::Kind;

// A number as an exact decimal, as BigDecimal.valueOf reads a double: from
// its shortest text.
Result<ExactNumber> exact_of(const Value& v) {
  if (auto exact = ExactNumber::of(v)) return std::move(*exact);
  if (v.kind() == K::Float || v.kind() == K::Float32) {
    const double d = v.kind() == K::Float ? v.get<K::Float>() : static_cast<double>(v.get<K::Float32>());
    if (!std::isfinite(d)) {
      return fail(Error::query_execution(std::isnan(d) ? "A NaN cannot be converted into a decimal"
                                                       : "An infinite number cannot be converted into a decimal"));
    }
    char buffer[64];
    const auto res = std::to_chars(buffer, buffer + sizeof buffer, d);
    if (auto exact = ExactNumber::parse(std::string_view(buffer, static_cast<std::size_t>(res.ptr - buffer)))) {
      return std::move(*exact);
    }
  }
  return fail(Error::query_execution("Incompatible types for arithmetic"));
}

}  // namespace

Result<Value> exact_arithmetic(cql::ArithmeticOperator op, const Value& left, const Value& right) {
  using Op = cql::ArithmeticOperator;
  if (left.is_null() || right.is_null()) return Value::null();
  const bool decimal = left.kind() == K::Decimal || right.kind() == K::Decimal || left.kind() == K::Float ||
                       right.kind() == K::Float || left.kind() == K::Float32 || right.kind() == K::Float32;
  HX_ASSIGN_OR_RETURN(ExactNumber a, exact_of(left));
  HX_ASSIGN_OR_RETURN(ExactNumber b, exact_of(right));
  switch (op) {
    case Op::Add: HX_TRY(a.add(b)); break;
    case Op::Subtract: HX_TRY(a.subtract(b)); break;
    case Op::Multiply: HX_TRY(a.multiply(b)); break;
    case Op::Divide:
    case Op::Modulo: {
      if (decimal) return fail(Error::query_execution("Division of decimals is not supported"));
      if (b.is_zero()) return fail(Error::query_execution("Division by zero"));
      if (op == Op::Divide) {
        a.divide_truncating(b);
      } else {
        a.remainder_truncating(b);
      }
      break;
    }
  }
  return decimal ? a.as_decimal() : a.as_varint();
}

}  // namespace hx::query
