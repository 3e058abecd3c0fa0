#include "query/arithmetic.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "query/big_numbers.h"
#include "query/value_ops.h"
#include "types/exact_number.h"
#include "types/java_float_text.h"

namespace hx::query {

namespace {

using K = Value::Kind;
using Op = cql::ArithmeticOperator;

// The size Cassandra's operators give varint and decimal: wider than any
// fixed-width number.
constexpr int kUnboundedSize = std::numeric_limits<int>::max();

// A number type as Cassandra's operators weigh it (OperationFcts.size and
// isFloatingPoint): its width in bytes, a counter as a bigint.
struct NumberType {
  int size = 0;
  bool floating = false;
};

std::optional<NumberType> number_type(K kind) {
  switch (kind) {
    case K::TinyInt: return NumberType{1, false};
    case K::SmallInt: return NumberType{2, false};
    case K::Integer: return NumberType{4, false};
    case K::BigInt:
    case K::Counter: return NumberType{8, false};
    case K::Varint: return NumberType{kUnboundedSize, false};
    case K::Float32: return NumberType{4, true};
    case K::Float: return NumberType{8, true};
    case K::Decimal: return NumberType{kUnboundedSize, true};
    default: return std::nullopt;
  }
}

Error incompatible() { return Error::query_execution("Incompatible types for arithmetic"); }

// Number.floatValue of a number at most four bytes wide: an int rounds to
// the nearest float.
float float_value(const Value& v) {
  if (v.kind() == K::Float32) return v.get<K::Float32>();
  return static_cast<float>(static_cast<std::int32_t>(integer_of(v)));
}

// The low bytes of `bits` as the integer type of that width, as Java
// narrows a wider result.
Value integer_of_size(int size, std::uint64_t bits) {
  switch (size) {
    case 1: return Value::tinyint(static_cast<std::int8_t>(bits));
    case 2: return Value::smallint(static_cast<std::int16_t>(bits));
    case 4: return Value::integer(static_cast<std::int32_t>(bits));
    default: return Value::bigint(static_cast<std::int64_t>(bits));
  }
}

// Both operands fit the result's width, so computing in 64 bits and keeping
// the low bytes gives Java's wrapped result.
Result<Value> integer_arithmetic(Op op, std::int64_t a, std::int64_t b, int size) {
  const auto ua = static_cast<std::uint64_t>(a);
  const auto ub = static_cast<std::uint64_t>(b);
  switch (op) {
    case Op::Add: return integer_of_size(size, ua + ub);
    case Op::Subtract: return integer_of_size(size, ua - ub);
    case Op::Multiply: return integer_of_size(size, ua * ub);
    case Op::Divide:
      if (b == 0) return fail(Error::query_execution("Division by zero"));
      // The one quotient outside the range: Java wraps it to the minimum.
      if (b == -1) return integer_of_size(size, std::uint64_t{0} - ua);
      return integer_of_size(size, static_cast<std::uint64_t>(a / b));
    case Op::Modulo:
      if (b == 0) return fail(Error::query_execution("Modulo by zero"));
      if (b == -1) return integer_of_size(size, 0);
      return integer_of_size(size, static_cast<std::uint64_t>(a % b));
    case Op::Negate: return integer_of_size(size, std::uint64_t{0} - ub);
  }
  return fail(incompatible());
}

// Java's float and double operators; % truncates as fmod does.
template <typename F>
F floating_arithmetic(Op op, F a, F b) {
  switch (op) {
    case Op::Add: return a + b;
    case Op::Subtract: return a - b;
    case Op::Multiply: return a * b;
    case Op::Divide: return a / b;
    case Op::Modulo: return std::fmod(a, b);
    case Op::Negate: return -b;
  }
  return b;
}

// -v in v's own type: the minimum of an integer type is its own negation,
// and a float's zero changes sign.
Value negation(const Value& v) {
  switch (v.kind()) {
    case K::TinyInt: return Value::tinyint(static_cast<std::int8_t>(-v.get<K::TinyInt>()));
    case K::SmallInt: return Value::smallint(static_cast<std::int16_t>(-v.get<K::SmallInt>()));
    case K::Integer:
      return Value::integer(static_cast<std::int32_t>(0U - static_cast<std::uint32_t>(v.get<K::Integer>())));
    case K::BigInt:
      return Value::bigint(static_cast<std::int64_t>(std::uint64_t{0} - static_cast<std::uint64_t>(v.get<K::BigInt>())));
    case K::Counter:
      return Value::counter(static_cast<std::int64_t>(std::uint64_t{0} - static_cast<std::uint64_t>(v.get<K::Counter>())));
    case K::Float32: return Value::float32(-v.get<K::Float32>());
    case K::Float: return Value::float64(-v.get<K::Float>());
    default: return exact_negation(v);
  }
}

// A float literal read twice (its text, and Java's text of its double) is
// typed once per thread and text: a statement evaluates the same few
// literals for every row.
struct TypedFloatLiteral {
  std::string text;
  std::optional<Value> decimal;  // none: a double
};
constexpr std::size_t kTypedFloatLiterals = 8;

Value typed_float_literal(double d, std::string_view text) {
  thread_local std::array<TypedFloatLiteral, kTypedFloatLiterals> typed;
  thread_local std::size_t next = 0;
  for (const TypedFloatLiteral& t : typed) {
    if (!t.text.empty() && t.text == text) return t.decimal ? *t.decimal : Value::float64(d);
  }
  // Cassandra's test: new BigDecimal(text) equals BigDecimal.valueOf(d).
  std::optional<Value> decimal;
  const auto written = ExactNumber::parse(text);
  const auto printed = ExactNumber::parse(java_double_text(d));
  if (written && printed && !written->same_number(*printed)) decimal = written->as_decimal();
  TypedFloatLiteral& slot = typed[next++ % kTypedFloatLiterals];
  slot.text.assign(text);
  slot.decimal = decimal;
  return decimal ? *decimal : Value::float64(d);
}

bool absent(const Value& v) { return v.is_null() || v.kind() == K::Empty; }

bool is_zero(const Value& v) {
  switch (v.kind()) {
    case K::Float32: return v.get<K::Float32>() == 0.0F;
    case K::Float: return v.get<K::Float>() == 0.0;
    case K::Varint:
    case K::Decimal: {
      const auto exact = ExactNumber::of(v);
      return exact && exact->is_zero();
    }
    default: return integer_of(v) == 0;
  }
}

// A division or remainder by zero, which Java's integer and BigInteger
// arithmetic refuse (a floating one gives infinity or NaN), with Cassandra's
// message: "the operation 'int / int' failed: / by zero". BigDecimal's
// remainder says "Division by zero", or "Division undefined" of zero by
// zero; its quotient fails inside BigInteger.
Error division_by_zero(Op op, const Value& left, const Value& right, bool unbounded, bool floating) {
  std::string_view reason = "/ by zero";
  if (unbounded && (!floating || op == Op::Divide)) {
    reason = "BigInteger divide by zero";
  } else if (unbounded) {
    reason = is_zero(left) ? "Division undefined" : "Division by zero";
  }
  return Error::query_execution(fmt::format("the operation '{} {} {}' failed: {}", value_cql_type_name(left),
                                            op == Op::Divide ? '/' : '%', value_cql_type_name(right), reason));
}

}  // namespace

Result<Value> apply_arithmetic(Op op, const Value& left, const Value& right) {
  // An empty value reads as null, as Cassandra reads the arguments of its
  // operators.
  if (op == Op::Negate) {
    if (absent(right)) return Value::null();
    if (!number_type(right.kind())) return fail(incompatible());
    return negation(right);
  }
  if (absent(left) || absent(right)) return Value::null();
  const auto l = number_type(left.kind());
  const auto r = number_type(right.kind());
  if (!l || !r) return fail(incompatible());
  const int size = std::max(l->size, r->size);
  const bool floating = l->floating || r->floating;
  const bool unbounded = size == kUnboundedSize;
  if ((op == Op::Divide || op == Op::Modulo) && (unbounded || !floating) && is_zero(right)) {
    return fail(division_by_zero(op, left, right, unbounded, floating));
  }
  if (unbounded) return exact_arithmetic(op, left, right, floating);
  if (!floating) return integer_arithmetic(op, integer_of(left), integer_of(right), size);
  if (size == 4) return Value::float32(floating_arithmetic(op, float_value(left), float_value(right)));
  return Value::float64(floating_arithmetic(op, double_value(left), double_value(right)));
}

std::optional<K> arithmetic_kind(Op op, K left, K right) {
  const auto r = number_type(right);
  if (!r) return std::nullopt;
  if (op == Op::Negate) return right;
  const auto l = number_type(left);
  if (!l) return std::nullopt;
  const int size = std::max(l->size, r->size);
  const bool floating = l->floating || r->floating;
  if (size == kUnboundedSize) return floating ? K::Decimal : K::Varint;
  if (floating) return size == 4 ? K::Float32 : K::Float;
  return integer_of_size(size, 0).kind();
}

Value arithmetic_literal(const Value& literal, std::string_view float_text) {
  if (literal.kind() == K::BigInt) {
    const std::int64_t n = literal.get<K::BigInt>();
    if (n >= std::numeric_limits<std::int32_t>::min() && n <= std::numeric_limits<std::int32_t>::max()) {
      return Value::integer(static_cast<std::int32_t>(n));
    }
    return literal;
  }
  if (literal.kind() == K::Float && !float_text.empty() && std::isfinite(literal.get<K::Float>())) {
    return typed_float_literal(literal.get<K::Float>(), float_text);
  }
  // Cassandra's preferred type of a blob literal is a tinyint.
  if (literal.kind() == K::Blob) return *coerce_literal(literal, K::TinyInt);
  return literal;
}

}  // namespace hx::query
