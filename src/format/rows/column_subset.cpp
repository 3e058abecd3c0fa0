/*
 * Decodes which of a row kind's columns a row carries, as one byte per column. The superset's size
 * alone picks the form: one bitmap below the threshold, a count and ascending indexes from it up.
 * Each index is checked before it marks a column, so corrupt input ends in an error, not a write
 * out of range.
 */
#include "format/rows/column_subset.h"

#include <fmt/format.h>

namespace hx {

namespace {

// `lowest` is one past the previous index, so a repeat or a step back is refused as well as an
// index beyond the superset.
Result<size_t> read_index(ByteCursor& in, size_t superset, size_t lowest) {
  const std::uint64_t at = in.offset();
  HX_ASSIGN_OR_RETURN(const std::uint64_t index, in.unsigned_vint());
  if (index >= superset || index < lowest) {
    return fail(Error::corruption(fmt::format("{}: column index {} at offset {} is out of order or beyond the {} columns",
                                              in.what(), index, at, superset)));
  }
  return static_cast<size_t>(index);
}

}  // namespace

Result<std::uint64_t> read_missing_columns_bitmap(ByteCursor& in, size_t superset) {
  const std::uint64_t at = in.offset();
  HX_ASSIGN_OR_RETURN(const std::uint64_t encoded, in.unsigned_vint());
  // The size test comes first because shifting a 64-bit value by 64 is undefined. With 5 columns
  // 0x1f passes (all missing), while 0x20 >> 5 is 1 and is refused.
  if (superset < 64 && (encoded >> superset) != 0) {
    return fail(Error::corruption(
        fmt::format("{}: column bitmap 0x{:x} at offset {} names columns beyond the {} of the row", in.what(), encoded,
                    at, superset)));
  }
  return encoded;
}

Status read_column_subset(ByteCursor& in, size_t superset, std::vector<std::uint8_t>& present) {
  if (superset < kLargeSubsetThreshold) {
    HX_ASSIGN_OR_RETURN(const std::uint64_t missing, read_missing_columns_bitmap(in, superset));
    present.assign(superset, 1);
    for (size_t i = 0; i < superset; ++i) {
      if (missing & (std::uint64_t{1} << i)) present[i] = 0;
    }
    return {};
  }
  const std::uint64_t at = in.offset();
  HX_ASSIGN_OR_RETURN(const std::uint64_t encoded, in.unsigned_vint());
  present.assign(superset, 1);
  if (encoded == 0) return {};
  // Keeps the subtraction below from wrapping. A count equal to the superset is valid: no column
  // is present and no index follows.
  if (encoded > superset) {
    return fail(Error::corruption(fmt::format("{}: {} missing columns at offset {} of a row of {} columns", in.what(),
                                              encoded, at, superset)));
  }
  const size_t missing = static_cast<size_t>(encoded);
  const size_t count = superset - missing;
  // The half is rounded down: of 65 columns, 31 present are listed themselves, but with 32 present
  // the 33 missing are listed.
  if (count < superset / 2) {
    present.assign(superset, 0);
    size_t lowest = 0;
    for (size_t i = 0; i < count; ++i) {
      HX_ASSIGN_OR_RETURN(const size_t index, read_index(in, superset, lowest));
      present[index] = 1;
      lowest = index + 1;
    }
  } else {
    size_t lowest = 0;
    for (size_t i = 0; i < missing; ++i) {
      HX_ASSIGN_OR_RETURN(const size_t index, read_index(in, superset, lowest));
      present[index] = 0;
      lowest = index + 1;
    }
  }
  return {};
}

}  // namespace hx
