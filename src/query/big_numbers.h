// Arithmetic of the select list whose result is a varint or a decimal, as
// Cassandra computes it: in BigInteger when both sides are integers, else in
// BigDecimal.
#pragma once

#include "base/error.h"
#include "cql/select/select_tree.h"
#include "types/exact_number.h"
#include "types/value.h"

namespace hx::query {

// `decimal` chooses BigDecimal. The operands are numbers of any numeric
// kind, neither null nor empty. Division and remainder by zero fail.
Result<Value> exact_arithmetic(cql::ArithmeticOperator op, const Value& left, const Value& right, bool decimal);

// Number.doubleValue of a fixed-width number (0 for any other kind): how
// Cassandra takes it into a double, or into a decimal through Java's text
// of that double.
double double_value(const Value& v);

// -v of a varint or a decimal, at the decimal's scale.
Value exact_negation(const Value& v);

}  // namespace hx::query
