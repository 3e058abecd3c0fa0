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

struct StoredClustering {
  BoundKind kind = BoundKind::Clustering;  // StaticClustering for the static row
  StoredClusteringValues values;
};

// The clustering of the row or marker whose flags byte is at the cursor;
// the cursor does not move.
Result<StoredClustering> peek_unfiltered_clustering(const ByteCursor& at, const ColumnLayout& layout);

// Steps over the row or marker whose flags byte is at the cursor by the
// size it stores, reading none of its cells.
Status skip_unfiltered(ByteCursor& in, const ColumnLayout& layout);

}  // namespace hx
