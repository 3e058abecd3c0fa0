// Arithmetic of the select list when a varint or a decimal takes part, as
// Cassandra computes it: in BigDecimal when either side is a decimal or a
// floating-point number, else in BigInteger.
#pragma once

#include "base/error.h"
#include "cql/select/select_tree.h"
#include "types/exact_number.h"
#include "types/value.h"

namespace hx::query {

// Division by zero fails; so does a division with a decimal, which this
// system does not compute.
Result<Value> exact_arithmetic(cql::ArithmeticOperator op, const Value& left, const Value& right);

}  // namespace hx::query
