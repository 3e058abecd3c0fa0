// The three text renderings of a Value, and the general ordering of values
// of any kinds. The renderings never fail.
#pragma once

#include <compare>
#include <string>

#include "types/value.h"

namespace hx {

// Tagged compact text, e.g. TIMESTAMP(1234); the fallback of the ordering.
std::string display_value(const Value& value);
// Human-readable text (calendar dates, canonical UUID and addresses, plain
// decimals) as the Parquet export writes it.
std::string format_value(const Value& value);
// Structural text that error messages quote, e.g. Integer(5), List([Text("a")]).
std::string debug_value(const Value& value);
std::string debug_udt_value(const UdtValue& value);
std::string debug_udt_field(const UdtField& field);
std::string debug_tombstone_info(const TombstoneInfo& info);
std::string debug_tombstone_type(TombstoneType type);
std::string debug_row_key(const RowKey& key);

// General ordering of two values of any kinds (may be unordered).
std::partial_ordering partial_compare_values(const Value& a, const Value& b);

}  // namespace hx
