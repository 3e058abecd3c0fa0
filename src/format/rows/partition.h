// What one partition of a Data.db decodes to: its key and deletion, its
// static row, and its rows and range tombstone markers in clustering order,
// each with the times Cassandra stored for it.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <variant>
#include <vector>

#include "format/deletion/deletion_time.h"
#include "types/value.h"

namespace hx {

// A timestamp that is not there (no liveness, for example).
inline constexpr std::int64_t kNoTimestamp = std::numeric_limits<std::int64_t>::min();

// Flags of an unfiltered (row or marker), the byte that starts it.
namespace unfiltered_flags {
inline constexpr std::uint8_t kEndOfPartition = 0x01;
inline constexpr std::uint8_t kIsMarker = 0x02;
inline constexpr std::uint8_t kHasTimestamp = 0x04;
inline constexpr std::uint8_t kHasTtl = 0x08;
inline constexpr std::uint8_t kHasDeletion = 0x10;
inline constexpr std::uint8_t kHasAllColumns = 0x20;
inline constexpr std::uint8_t kHasComplexDeletion = 0x40;
inline constexpr std::uint8_t kExtensionFlag = 0x80;
// Extended flags (the byte after the flags when kExtensionFlag is set).
inline constexpr std::uint8_t kIsStatic = 0x01;
inline constexpr std::uint8_t kHasShadowableDeletion = 0x02;
}  // namespace unfiltered_flags

// Flags of a cell.
namespace cell_flags {
inline constexpr std::uint8_t kIsDeleted = 0x01;
inline constexpr std::uint8_t kIsExpiring = 0x02;
inline constexpr std::uint8_t kHasEmptyValue = 0x04;
inline constexpr std::uint8_t kUseRowTimestamp = 0x08;
inline constexpr std::uint8_t kUseRowTtl = 0x10;
inline constexpr std::uint8_t kAll = 0x1F;
}  // namespace cell_flags

// Cassandra's ClusteringPrefix.Kind, by its ordinal as stored in markers.
enum class BoundKind : std::uint8_t {
  ExclEndBound = 0,
  InclStartBound = 1,
  ExclEndInclStartBoundary = 2,
  StaticClustering = 3,
  Clustering = 4,
  InclEndExclStartBoundary = 5,
  InclEndBound = 6,
  ExclStartBound = 7,
};

// Where a kind sits against the others of the same values (Cassandra's
// ClusteringPrefix.Kind comparison): ends before and starts at or before a
// clustering, the static row, the clustering, then what comes after it.
inline int bound_kind_order(BoundKind k) {
  switch (k) {
    case BoundKind::ExclEndBound:
    case BoundKind::InclStartBound:
    case BoundKind::ExclEndInclStartBoundary: return 0;
    case BoundKind::StaticClustering: return 1;
    case BoundKind::Clustering: return 2;
    default: return 3;
  }
}

// Where a bound of a kind sits against a clustering its values are a prefix
// of (Cassandra's Kind.comparedToClustering): -1 before it, 0 the
// clustering itself, 1 after it.
inline int bound_kind_compared_to_clustering(BoundKind k) {
  const int o = bound_kind_order(k);
  return o < 2 ? -1 : (o == 2 ? 0 : 1);
}

// The TTL of a primary-key liveness written expired from the start
// (Cassandra's LivenessInfo.EXPIRED_LIVENESS_TTL): what a view's update
// writes to a row it moves out of the view. Never live, and no TTL a
// statement can give comes near it (Cassandra's longest is 20 years).
inline constexpr std::int32_t kExpiredLivenessTtl = std::numeric_limits<std::int32_t>::max();

// The primary-key liveness of a row (set by INSERT, not by UPDATE).
struct LivenessInfo {
  std::int64_t timestamp = kNoTimestamp;  // kNoTimestamp: the row has none
  std::int32_t ttl = 0;                   // 0: not expiring
  std::int64_t local_expiration_time = 0;

  bool empty() const { return timestamp == kNoTimestamp; }
  bool expiring() const { return ttl != 0; }
  bool expired_from_start() const { return !empty() && ttl == kExpiredLivenessTtl; }
};

struct Cell {
  std::uint8_t flags = 0;
  std::int64_t timestamp = 0;
  // Expiring cell: when it expires; tombstone: when it was deleted (both in
  // seconds); otherwise 0.
  std::int64_t local_deletion_time = 0;
  std::int32_t ttl = 0;  // expiring cells only
  // Complex cells: the path element (list: the timeuuid; set: the element;
  // map: the key; user type: the field index as SmallInt).
  Value path;
  // The value; Null for a tombstone. An empty stored value decodes as the
  // type's empty value.
  Value value;
  // The value's and the path's bytes as stored, kept only when asked for.
  Bytes raw_value;
  Bytes raw_path;

  bool is_tombstone() const { return (flags & cell_flags::kIsDeleted) != 0; }
  bool is_expiring() const { return !is_tombstone() && ttl != 0; }
};

// The cells of one column of a row: `count` cells from `first` in
// Row::cells. A complex column may carry a deletion of the whole column.
struct ColumnCells {
  std::uint32_t column = 0;  // index in the layout's regular or static list
  std::uint32_t first = 0;
  std::uint32_t count = 0;
  std::optional<DeletionTime> complex_deletion;
};

// What a merge needs to know of a row to settle it without reading its
// cells: the span of its timestamps and whether anything in it can expire
// or delete. Only a merge's own producers fill it in, as they hand each row
// on; a merge trusts it only from them, so a row built or changed anywhere
// else may carry a stale one.
struct RowStamp {
  // Over the liveness, the row and complex deletions and every cell; an
  // empty row has min above max.
  std::int64_t min_timestamp = std::numeric_limits<std::int64_t>::max();
  std::int64_t max_timestamp = std::numeric_limits<std::int64_t>::min();
  // No tombstone cell, no expiring cell or liveness: at any time, only a
  // deletion newer than min_timestamp takes anything from the row.
  bool plain = false;
  // A column of the row carries a complex deletion.
  bool complex_deletion = false;
};

struct Row {
  bool is_static = false;
  // One value per clustering column; Null for a null component.
  std::vector<Value> clustering;
  LivenessInfo liveness;
  std::optional<DeletionTime> deletion;
  bool shadowable_deletion = false;
  std::vector<ColumnCells> columns;  // in layout order
  std::vector<Cell> cells;
  std::uint64_t offset = 0;  // of the flags byte, in the uncompressed Data.db
  RowStamp stamp;
  // Cells left as stored by a walk told to defer them
  // (RowDecodeContext::defer_cells): `columns` names the present columns,
  // each with no cell, `deferred_cells` holds their bytes and `stamp` spans
  // the whole generation. Decoded (read_deferred_cells) before anything
  // looks at a cell.
  bool cells_deferred = false;
  Bytes deferred_cells;
};

struct RangeTombstoneMarker {
  BoundKind kind = BoundKind::InclStartBound;
  // The bound's clustering prefix (possibly shorter than the clustering).
  std::vector<Value> clustering;
  // A bound: its deletion. A boundary: the deletion of the range it closes.
  DeletionTime deletion;
  // A boundary only: the deletion of the range it opens.
  std::optional<DeletionTime> open_deletion;
  std::uint64_t offset = 0;

  bool is_boundary() const {
    return kind == BoundKind::ExclEndInclStartBoundary || kind == BoundKind::InclEndExclStartBoundary;
  }
  bool opens() const {
    return kind == BoundKind::InclStartBound || kind == BoundKind::ExclStartBound || is_boundary();
  }
};

using Unfiltered = std::variant<Row, RangeTombstoneMarker>;

struct Partition {
  Bytes key;
  std::optional<DeletionTime> deletion;
  std::optional<Row> static_row;
  std::vector<Unfiltered> unfiltereds;  // rows and markers in clustering order
  std::uint64_t offset = 0;             // of the partition header
  std::uint64_t end_offset = 0;         // just after the end-of-partition byte

  Partition() = default;
  Partition(const Partition&) = default;
  Partition(Partition&&) noexcept = default;
  Partition& operator=(const Partition&) = default;
  Partition& operator=(Partition&&) noexcept = default;
  // Hands the rows' buffers to the thread's row pool (row_pool.h), where the
  // next partition decoded on the thread finds them.
  ~Partition();
};

}  // namespace hx
