// Clustering prefixes (the clustering of a row, the bound of a marker).
//
// The values come in blocks of up to 32: each block starts with an unsigned
// vint header holding two bits per value of the block (bit 2i: the value is
// empty, bit 2i+1: it is null), then the values that are neither, each
// written by its type (fixed-length types without a length, others with an
// unsigned vint length).
#pragma once

#include <span>
#include <vector>

#include "format/rows/decode_context.h"
#include "format/rows/scalar_in_place.h"
#include "types/value.h"

namespace hx {

// Values per header word of a clustering prefix.
inline constexpr size_t kClusteringBlockSize = 32;

// Every form of prefix; read_clustering_prefix below takes the common one
// itself and hands the rest here.
Status read_clustering_prefix_blocks(ByteCursor& in, std::span<const ClusteringInfo> columns, size_t count,
                                     const RowDecodeContext& context, std::vector<Value>& out);

// Reads `count` values (count <= columns.size()) into `out` (replaced).
// Inline for the clustering of nearly every row: one block whose header
// marks no value null or empty, each value of a type decoded in place over
// the previous row's.
[[gnu::always_inline]] inline Status read_clustering_prefix(ByteCursor& in, std::span<const ClusteringInfo> columns,
                                                           size_t count, const RowDecodeContext& context,
                                                           std::vector<Value>& out) {
  if (count > 0 && count <= kClusteringBlockSize && count <= columns.size() && out.size() == count) {
    const auto rest = in.rest();
    if (!rest.empty() && rest[0] == 0) {
      const size_t start = in.position();
      (void)in.skip(1);
      size_t i = 0;
      for (; i < count; ++i) {
        const auto bytes = read_value_bytes(in, columns[i].fixed_length);
        if (!bytes || !scalar_in_place::decode(columns[i].type, *bytes, out[i])) break;
      }
      if (i == count) return {};
      (void)in.seek(start);
    }
  }
  return read_clustering_prefix_blocks(in, columns, count, context, out);
}

}  // namespace hx
