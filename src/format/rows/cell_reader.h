// Cells, simple and complex.
//
// Cell: [flags u8, at most 0x1F]
//       [timestamp delta, unless USE_ROW_TIMESTAMP]
//       [local deletion time delta, when DELETED or EXPIRING, unless USE_ROW_TTL]
//       [TTL delta, when EXPIRING, unless USE_ROW_TTL]
//       [path: unsigned vint length + bytes, cells of complex columns only]
//       [value, unless HAS_EMPTY_VALUE: a simple column's value by its type
//        (fixed length or vint length), a complex cell's with a vint length]
// A cell that uses the row's TTL takes the row liveness's TTL and
// expiration time. A deleted cell still carries a value when
// HAS_EMPTY_VALUE is clear (Cassandra writes tombstones with it set).
//
// Complex column: [complex deletion as two deltas, when the row has
// HAS_COMPLEX_DELETION] [unsigned vint cell count] [cells].
#pragma once

#include <span>
#include <vector>

#include "format/rows/decode_context.h"
#include "format/rows/partition.h"
#include "format/rows/scalar_in_place.h"

namespace hx {

// Cells of one complex column beyond this count are refused as corrupt.
inline constexpr std::uint64_t kMaxComplexCells = 1u << 30;

// Decodes a value of the common fixed-width, text and blob types straight
// into `out`, reusing what it held (a text value keeps its string's
// capacity), as decode_cassandra_value would decode it. False, with `out`
// untouched, for any other type and for bytes that type's decoder would
// refuse or read as Empty: the caller then takes the general decoder.
bool decode_scalar_in_place(const CqlType& type, std::span<const std::uint8_t> bytes, Value& out);

// The common cell of a simple column, decoded inline: live, not expiring
// by its own TTL, with a value of a type decode_scalar_in_place reads.
// False, with the cursor where it was, for anything else (any other flags,
// a short read, bytes the in-place decoding refuses): read_cell then
// decodes the cell, and reports what is wrong with it.
[[gnu::always_inline]] inline bool read_plain_cell(ByteCursor& in, const ColumnInfo& column,
                                                   const LivenessInfo& row_liveness, const RowDecodeContext& context,
                                                   Cell& out) {
  const auto rest = in.rest();
  if (rest.empty() || column.complex != ComplexKind::None) return false;
  const std::uint8_t flags = rest[0];
  if (flags & ~(cell_flags::kUseRowTimestamp | cell_flags::kUseRowTtl)) return false;
  const size_t start = in.position();
  auto undo = [&] {
    (void)in.seek(start);
    return false;
  };
  (void)in.skip(1);
  if (flags & cell_flags::kUseRowTimestamp) {
    out.timestamp = row_liveness.timestamp;
  } else {
    auto delta = in.unsigned_vint();
    if (!delta) return undo();
    out.timestamp = context.deltas.timestamp(*delta);
  }
  auto bytes = read_value_bytes(in, column.fixed_length);
  if (!bytes || !scalar_in_place::decode(column.type, *bytes, out.value)) return undo();
  out.flags = flags;
  out.local_deletion_time = 0;
  out.ttl = 0;
  if (flags & cell_flags::kUseRowTtl) {
    out.ttl = row_liveness.ttl;
    if (row_liveness.expiring()) out.local_deletion_time = row_liveness.local_expiration_time;
  }
  scalar_in_place::set_null(out.path);
  out.raw_path.clear();
  if (context.keep_raw_values) {
    out.raw_value.assign(bytes->begin(), bytes->end());
  } else {
    out.raw_value.clear();
  }
  return true;
}

// One cell of `column` (simple or complex) at the cursor.
Status read_cell(ByteCursor& in, const ColumnInfo& column, const LivenessInfo& row_liveness,
                 const RowDecodeContext& context, Cell& out);

// A complex column: appends its cells to `cells` and fills `out`'s
// deletion and count (out.first is set by the caller).
Status read_complex_column(ByteCursor& in, const ColumnInfo& column, bool has_complex_deletion,
                           const LivenessInfo& row_liveness, const RowDecodeContext& context, ColumnCells& out,
                           std::vector<Cell>& cells);

}  // namespace hx
