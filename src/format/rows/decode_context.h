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

struct RowDecodeContext {
  const ColumnLayout* layout = nullptr;
  DeltaBase deltas;
  // "oa" and "da": the 5.0 partition deletion form.
  bool v5_partition_deletion = false;
  ValueDecodeContext values;
  // Keep each cell's stored value and path bytes (Cell::raw_value, raw_path).
  bool keep_raw_values = false;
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
