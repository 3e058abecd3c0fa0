// The orders of single values that Cassandra's marshal types define, for the
// kinds whose order is more than comparing numbers or bytes. Each is a total
// order (every pair compares, and equal means equivalent), returned as
// -1, 0 or +1.
#pragma once

#include <span>

#include "types/value.h"

namespace hx {

// Float.compare / Double.compare: -0.0 before +0.0, NaN after every number
// (+infinity included), every NaN equal to every NaN.
int compare_floats_total(double a, double b);

// UUIDType: the version nibble first; version 1 then by its 60-bit timestamp,
// other versions by the first 8 bytes unsigned; then the last 8 bytes unsigned.
int compare_uuids(const Uuid& a, const Uuid& b);
// TimeUUIDType: the 60-bit timestamp (time_hi, time_mid, time_low put back in
// time order) as a number, then the last 8 bytes one by one as signed bytes.
int compare_timeuuids(const Uuid& a, const Uuid& b);

// IntegerType: big-endian two's-complement bytes compared by their numeric
// value (00 01 equals 01); an empty value orders before every number.
int compare_varints(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

// DecimalType: by numeric value, so 1.0 (unscaled 10, scale 1) equals 1
// (unscaled 1, scale 0). An empty unscaled value counts as zero.
int compare_decimals(const DecimalValue& a, const DecimalValue& b);

// DurationType: by its serialised bytes, which hold months, days and
// nanoseconds each as a zigzag varint. The varint keeps the order of the
// zigzag numbers and no encoding is a prefix of another, so the bytes order
// as the three zigzag numbers do, one after the other: 0, -1, 1, -2, 2...
// This is no order by length of time, but it is Cassandra's.
int compare_durations(const DurationValue& a, const DurationValue& b);

}  // namespace hx
