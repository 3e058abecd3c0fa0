// Column types of the export in Arrow terms, and the exact conversion of CQL
// decimals and varints to 128-bit decimals.
//
// Every decimal column is Decimal128(38, 9) and every varint column
// Decimal128(38, 0): one fixed type per CQL type keeps the schema of a file
// independent of the values in it. A value that the fixed type cannot hold
// exactly is refused, never rounded.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include <arrow/type_fwd.h>

#include "base/error.h"
#include "types/cql_type.h"

namespace hx::exporting {

// Digits of both fixed decimal types, and the scale of decimal columns.
inline constexpr int kDecimalPrecision = 38;
inline constexpr int kDecimalScale = 9;

// The Arrow type of a CQL type, at any depth; never fails. Frozen leaves no
// trace; tuples and UDTs become structs (a memberless one becomes Utf8).
std::shared_ptr<arrow::DataType> cql_type_to_arrow(const CqlType& type);

// Conversion failures of values into arrays are TypeConversion errors whose
// message() is the text users see; errors the columnar library reports
// carry "Arrow error: " in front of its own text. A value its column's type
// cannot hold exactly is refused as a query refuses a value it cannot
// compute: a QueryExecution error, its message() the text users see.
Error convert_error(std::string text);
Error convert_arrow_error(const arrow::Status& status);
// A value of another kind than the one its array's type takes ("expected
// Int value, got Text(...)"): a Schema error, as only files that give its
// column two types hold one, which rows_to_arrays says in CQL words. Any
// other failure of a value alone keeps its own kind and text.
Error kind_mismatch_error(std::string text);

// The unscaled value of `unscaled` x 10^-scale at scale 9. Empty bytes are 0
// at any scale. Refuses a scale above 9 (no digit is ever dropped) and a
// value whose rescaled magnitude exceeds 10^38 - 1.
Result<__int128> decimal_to_decimal128(std::int32_t scale, std::span<const std::uint8_t> unscaled);

// The value of a varint at scale 0, or nothing when its magnitude exceeds
// 10^38 - 1; empty bytes are 0. The caller words the error.
std::optional<__int128> varint_to_decimal128(std::span<const std::uint8_t> bytes);

}  // namespace hx::exporting
