// Clusterings as stored, without decoding their values: what ordering by
// the byte-comparable form needs (it is built from the stored bytes of each
// value, whatever its type).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/byte_cursor.h"
#include "base/error.h"
#include "format/rows/column_layout.h"
#include "format/rows/partition.h"

namespace hx {

// One entry per value: its stored bytes (empty for an empty value), or
// nothing for a null one. Views into the cursor's bytes.
using StoredClusteringValues = std::vector<std::optional<std::span<const std::uint8_t>>>;

// Reads `count` values of a clustering prefix (count <= columns.size()).
Status read_clustering_prefix_bytes(ByteCursor& in, std::span<const ClusteringInfo> columns, size_t count,
                                    StoredClusteringValues& out);

// The head of a row or marker: its flags and, for a marker, its bound kind.
struct UnfilteredHead {
  std::uint8_t flags = 0;
  BoundKind kind = BoundKind::Clustering;  // StaticClustering for the static row
};

// Reads the flags and the stored clustering (or bound) of the row or marker
// at the cursor, leaving the cursor at its size. At the end of the partition
// only the flags are read; for the static row no clustering is.
Result<UnfilteredHead> read_unfiltered_head(ByteCursor& in, const ColumnLayout& layout, StoredClusteringValues& values);

}  // namespace hx
