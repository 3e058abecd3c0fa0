// The native scalar functions a select list or a condition may call, with
// Cassandra's results: conversions between blobs and values, CAST, the date
// and time-uuid functions.
#pragma once

#include <string_view>
#include <vector>

#include "base/error.h"
#include "query/result.h"
#include "types/value.h"

namespace hx::query {

// `name` is matched without regard to ASCII case. A null argument gives
// null. An unknown function, or arguments of kinds it does not take, fail.
Result<Value> call_scalar_function(std::string_view name, const std::vector<Value>& args, const ResultRow& row);

}  // namespace hx::query
