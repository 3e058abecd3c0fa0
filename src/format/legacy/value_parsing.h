// Cell values of the schema-driven partition format: every value is stored as
// a length-delimited byte string and becomes a Value only once the column's
// type is known. Collections count and size their elements with unsigned
// vints; tuples and user types size their fields with 32-bit lengths.
#pragma once

#include <span>
#include <string_view>

#include "base/error.h"
#include "types/comparator.h"
#include "types/value.h"

namespace hx::legacy {

// Deepest nesting a value may have below a column value.
inline constexpr int kMaxValueDepth = 10;
// Largest collection count or element length accepted.
inline constexpr std::uint64_t kMaxLength = std::uint64_t{1} << 30;
// At most this many elements are reserved before they are read.
inline constexpr std::uint64_t kMaxReserve = 4096;

// One value by its comparator; `depth` is 0 for a column value. Failures are
// Corruption errors naming the element that failed.
Result<Value> decode_typed_value(std::span<const std::uint8_t> bytes, const ComparatorType& type, int depth);

// One column value from the column's CQL type text. A type text naming a user
// type carries no field layout here, so its value stays a Blob.
Result<Value> decode_column_value(std::span<const std::uint8_t> bytes, std::string_view type_text);

}  // namespace hx::legacy
