// What decoding the rows of one generation needs besides the bytes: its
// column layout, the serialization header's minima, the version's forms and
// what the value decoders need.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "base/byte_cursor.h"
#include "format/deletion/deletion_time.h"
#include "format/rows/column_layout.h"
#include "format/values/cell_value.h"

namespace hx {

// The span of every timestamp (liveness, deletion, cell) of one
// generation, as its statistics give it.
struct CellDeferral {
  std::int64_t min_timestamp = 0;
  std::int64_t max_timestamp = 0;
};

struct RowDecodeContext {
  const ColumnLayout* layout = nullptr;
  DeltaBase deltas;
  // "oa" and "da": the 5.0 partition deletion form.
  bool v5_partition_deletion = false;
  ValueDecodeContext values;
  // Keep each cell's stored value and path bytes (Cell::raw_value, raw_path).
  bool keep_raw_values = false;
  // Set: the cells of a row that is not static and has no complex deletion
  // are kept as stored (Row::cells_deferred) rather than decoded, for a
  // merge that will decode only the rows a newer generation does not
  // replace whole. Its stamp is this span.
  std::optional<CellDeferral> defer_cells;
};

// The bytes of one value: exactly `fixed` bytes when the type has a fixed
// length, else an unsigned vint length and that many bytes.
inline Result<std::span<const std::uint8_t>> read_value_bytes(ByteCursor& in,
                                                             const std::optional<std::uint32_t>& fixed) {
  if (fixed) return in.bytes(*fixed);
  HX_ASSIGN_OR_RETURN(const std::uint64_t length, in.unsigned_vint());
  return in.bytes(length);
}

}  // namespace hx
