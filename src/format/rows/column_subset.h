// The columns present in a row that does not have all of them.
//
// Fewer than 64 columns in the row kind's superset: one unsigned vint, a
// bitmap of the MISSING columns (bit i: column i is absent; 0 = all there).
// 64 or more: an unsigned vint d = number of missing columns (0 = all
// there); then, when fewer than half the columns are present, the index of
// each present column, else the index of each missing one, each an
// unsigned vint, ascending.
#pragma once

#include <cstdint>
#include <vector>

#include "base/byte_cursor.h"

namespace hx {

// Superset size from which the large encoding is used.
inline constexpr size_t kLargeSubsetThreshold = 64;

// For a superset of fewer than 64 columns: the bitmap of the missing ones
// (bit i: column i is absent), refused when it names a column beyond them.
Result<std::uint64_t> read_missing_columns_bitmap(ByteCursor& in, size_t superset);

// Marks each of the `superset` columns present (1) or absent (0).
Status read_column_subset(ByteCursor& in, size_t superset, std::vector<std::uint8_t>& present);

}  // namespace hx
