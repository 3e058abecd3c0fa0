// The native scalar functions a select list or a condition may call, with
// Cassandra's results: conversions between blobs and values, CAST, the date
// and time-uuid functions.
#pragma once

#include <string_view>
#include <vector>

#include "base/error.h"
#include "query/result.h"
#include "types/cql_type.h"
#include "types/value.h"

namespace hx::query {

// Whether CAST(argument AS type) takes an argument of that type, as Cassandra
// decides it before reading any row: a cast to text or ascii takes the
// types Cassandra gives a text (numbers, booleans, dates and times, uuids,
// addresses), never a blob, a duration, a collection, a tuple or a user
// type; a cast to varchar only a text. `argument_text` names the argument in
// the message.
Status check_cast_argument(const CqlType& argument, std::string_view type, std::string_view argument_text);

// `name` is matched without regard to ASCII case. A null argument gives
// null. An unknown function, or arguments of kinds it does not take, fail.
Result<Value> call_scalar_function(std::string_view name, const std::vector<Value>& args, const ResultRow& row);

}  // namespace hx::query
