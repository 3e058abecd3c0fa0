// The native scalar functions a select list or a condition may call, with
// Cassandra's results: conversions between blobs and values, CAST, the date
// and time-uuid functions. Cassandra's other native functions are refused
// as not supported.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "query/result.h"
#include "types/cql_type.h"
#include "types/value.h"

namespace hx::query {

// Whether CAST(argument AS type) takes an argument of that type, as Cassandra
// decides it before reading any row: any type casts to itself; a cast to
// text or ascii takes the types Cassandra gives a text (numbers, booleans,
// dates and times, uuids, addresses), never a blob, a duration, a
// collection, a tuple or a user type; a number type takes the other number
// types, date a timestamp or timeuuid, timestamp a date or timeuuid; a cast
// to varchar only a text, and to any other type nothing but itself.
// `argument_text` names the argument in the message.
Status check_cast_argument(const CqlType& argument, std::string_view type, std::string_view argument_text);

// The argument types of Cassandra's casts to `target` (its cast functions'
// signatures), in the order this system's messages list them, apart from
// the target's own type, which any cast takes as it is: none when no cast
// reaches it.
std::vector<CqlType::Kind> cast_sources(CqlType::Kind target);

// The type a cast function names (cast_as_int, or its older name castAsInt,
// is CAST(x AS int)); none for any other name.
std::optional<std::string_view> cast_function_target(std::string_view name);

// Whether `name` (any case) is one of Cassandra 5.0's native scalar
// functions that are not computed here: the current time and new uuids,
// arithmetic and collection functions, masks, vector similarities,
// fromJson, count_rows, and the blob conversions of the types but int,
// bigint, text, varchar and ascii.
bool is_native_function_not_computed(std::string_view name);

// The refusal of such a function, named as called: "Function abs is not
// supported".
Error function_not_computed(std::string_view name);

// `name` is matched without regard to ASCII case. A null argument gives
// null. An unknown function, or arguments of kinds it does not take, fail;
// so do Cassandra's functions that are not computed here, with a message
// saying that they are not supported.
Result<Value> call_scalar_function(std::string_view name, const std::vector<Value>& args, const ResultRow& row);

}  // namespace hx::query
