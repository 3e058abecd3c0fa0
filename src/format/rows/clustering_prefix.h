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
#include "types/value.h"

namespace hx {

// Values per header word of a clustering prefix.
inline constexpr size_t kClusteringBlockSize = 32;

// Reads `count` values (count <= columns.size()) into `out` (replaced).
Status read_clustering_prefix(ByteCursor& in, std::span<const ClusteringInfo> columns, size_t count,
                              const RowDecodeContext& context, std::vector<Value>& out);

}  // namespace hx
