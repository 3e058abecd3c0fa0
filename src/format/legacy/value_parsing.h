// Cell values of the schema-driven partition format: every value is stored as
// a length-delimited byte string and becomes a Value only once the column's
// type is known. Collections count and size their elements with unsigned
// vints; tuples and user types size their fields with 32-bit lengths.
#pragma once

#include <span>
#include <string_view>

#include "base/error.h"
#include "schema/table_schema.h"
#include "types/cql_type.h"
#include "types/value.h"

namespace hx::legacy {

// Deepest nesting a value may have below a column value.
inline constexpr int kMaxValueDepth = 10;
// Largest collection count or element length accepted.
inline constexpr std::uint64_t kMaxLength = std::uint64_t{1} << 30;
// At most this many elements are reserved before they are read.
inline constexpr std::uint64_t kMaxReserve = 4096;

// One value by its type; `depth` is 0 for a column value and user type
// values are named in `keyspace`. Failures are Corruption errors naming the
// element that failed. A user type still named only (its fields unknown)
// has no layout here, so its value stays a Blob.
Result<Value> decode_typed_value(std::span<const std::uint8_t> bytes, const CqlType& type, int depth,
                                 std::string_view keyspace);

// One key column value by the column's type.
Result<Value> decode_column_value(std::span<const std::uint8_t> bytes, const KeyColumn& column,
                                  std::string_view keyspace);

}  // namespace hx::legacy
