// The arithmetic operators of SELECT expressions (+ - * / % and the sign),
// on values whose kinds are their CQL types, with the types, overflow,
// rounding and failures of Cassandra's operators (its OperationFcts over
// the number types). The row evaluator, the items beside aggregates and a
// SELECT without FROM all compute through apply_arithmetic().
#pragma once

#include <optional>
#include <string_view>

#include "base/error.h"
#include "cql/select/select_tree.h"
#include "types/value.h"

namespace hx::query {

// Arithmetic of two values as Cassandra's operators compute it. Each kind is
// the operand's CQL type (type a literal first, arithmetic_literal()), and
// the result takes the type as wide as the wider operand: an integer type
// when both are integers (tinyint, smallint, int, bigint; a counter computes
// as a bigint; varint when either is one), else a floating type (float when
// neither side is wider than four bytes, double up to eight, decimal beside
// a varint or a decimal). Fixed-width results wrap on overflow as Java's do;
// the minimum divided by -1 is the minimum, its remainder 0. A decimal is
// computed from each operand's BigDecimal (an int 1 reads as 1.0, through
// its double); a quotient keeps 32 digits past its first, rounded half up,
// trailing zeros dropped. Null or an empty value on either side gives Null.
// Integer, varint and decimal division and remainder by zero fail; floating
// ones give infinity or NaN. Negate negates `right` in its own type.
Result<Value> apply_arithmetic(cql::ArithmeticOperator op, const Value& left, const Value& right);

// The kind of apply_arithmetic()'s result for operands of these kinds,
// known before any value: none when either is no number.
std::optional<Value::Kind> arithmetic_kind(cql::ArithmeticOperator op, Value::Kind left, Value::Kind right);

// The CQL type Cassandra gives a number literal that is an operand of
// arithmetic, whatever the other operand: an integer is an int when it fits
// one, else a bigint, else a varint; a float literal is a double when its
// text is exactly the number its double prints as in Java, else the decimal
// of its text (`float_text`, as written; a double when empty); a blob
// literal is a tinyint, its first byte (none: the empty value). Any other
// value is returned as it is.
Value arithmetic_literal(const Value& literal, std::string_view float_text);

}  // namespace hx::query
