// The order of rows within a partition: by clustering, column by column, as
// Cassandra orders them (the writer's row order and the merge rely on it).
//
// Values: null (or a missing trailing value) first in ascending and
// descending columns alike; then a zero-length (Empty) value, before every
// other value of its column as Cassandra orders it; then by kind: booleans false first; integers,
// dates, timestamps and times numerically; floats by a total order (-0.0
// before +0.0, NaN after every number and equal only to NaN); text, blobs
// and addresses by unsigned bytes, shorter prefix first; uuids as UUIDType
// orders them and timeuuid columns as TimeUUIDType does; varints and
// decimals numerically; durations as DurationType orders their bytes; lists, sets, tuples, maps and user-type values
// element by element, then the shorter first. A descending column reverses
// the order of its non-null values.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/error.h"
#include "schema/table_schema.h"
#include "types/range_tombstone_bound.h"
#include "types/clustering.h"
#include "types/cql_type.h"

namespace hx {

// -1, 0 or +1. Values of different kinds fail with InvalidInput "Cannot
// compare values of different types: <a> vs <b>" (debug renderings).
Result<int> compare_clustering_values(const Value& a, const Value& b);

// The schema order over the table's clustering columns (list order). Fails
// with a Schema error when a clustering has more values than there are
// columns, and with the value comparison's error.
Result<int> compare_clusterings(const Clustering& a, const Clustering& b, const std::vector<ClusteringColumn>& columns);

// The schema-less order: every column ascending; values that do not compare
// order by their debug renderings; then the shorter clustering first.
int clustering_cmp_checked(const Clustering& a, const Clustering& b);

// The schema order with fallback, for sorting and merging: it never fails
// and is a strict weak ordering. Values of different kinds in one column
// order by kind name (as their debug renderings would); values beyond the
// schema's columns compare ascending.
int compare_clusterings_with_fallback(const Clustering& a, const Clustering& b,
                                      const std::vector<ClusteringColumn>& columns);

// What the order of a partition's writer items reads from one item. Holds
// pointers into the item, which must outlive it.
struct ClusteringPosition {
  enum class Kind : std::uint8_t { Row, Bound, Boundary };

  // Cassandra's clustering prefix kinds, the ordinals of boundary markers.
  static constexpr std::uint8_t kExclusiveEnd = 0;
  static constexpr std::uint8_t kInclusiveStart = 1;
  static constexpr std::uint8_t kExclusiveEndInclusiveStart = 2;
  static constexpr std::uint8_t kStaticClustering = 3;
  static constexpr std::uint8_t kClustering = 4;
  static constexpr std::uint8_t kInclusiveEndExclusiveStart = 5;
  static constexpr std::uint8_t kInclusiveEnd = 6;
  static constexpr std::uint8_t kExclusiveStart = 7;

  Kind kind = Kind::Row;
  const Clustering* clustering = nullptr;     // Row (null: no clustering), Boundary
  const RangeTombstoneBound* bound = nullptr;  // Bound
  bool is_start = false;                       // Bound: opens the range
  std::uint8_t boundary_kind = kClustering;    // Boundary: its prefix kind ordinal

  static ClusteringPosition row(const Clustering* clustering) { return {Kind::Row, clustering, nullptr, false, kClustering}; }
  static ClusteringPosition bound_of(const RangeTombstoneBound& bound, bool is_start) {
    return {Kind::Bound, nullptr, &bound, is_start, kClustering};
  }
  static ClusteringPosition boundary(const Clustering& clustering, std::uint8_t kind_ordinal) {
    return {Kind::Boundary, &clustering, nullptr, false, kind_ordinal};
  }
};

// The clustering order of one table, with the column types it needs taken
// once, for sorts that compare many times.
class ClusteringComparator {
 public:
  explicit ClusteringComparator(const std::vector<ClusteringColumn>& columns);

  // compare_clusterings_with_fallback under this table's columns.
  int compare(const Clustering& a, const Clustering& b) const;
  // compare_clustering_bounds under this table's columns.
  bool position_less(const ClusteringPosition& a, const ClusteringPosition& b) const;

 private:
  int compare_prefix(const Clustering& a, const Clustering& b, size_t n) const;
  // The order of two values of column `i` (nulls alike are equal).
  int compare_at(const Value& x, const Value& y, size_t i) const;

  struct Column {
    bool descending = false;
    std::shared_ptr<const CqlType> type;  // only where the kind alone does not decide the order
  };
  std::vector<Column> columns_;
};

// True when a orders strictly before b: sentinels (Bottom before, Top after
// everything), then the clustering, then the bound's bias (-1 before the
// clustering's row, +1 after), then the prefix kind ordinal. When one
// clustering is a shorter prefix of the other, the shorter one stands for all
// its extensions: it comes after them for bias +1 and before them otherwise,
// as Cassandra orders bounds (an inclusive end (1) follows the row (1, 5)).
// A row without clustering (the static row) holds the empty prefix.
bool compare_clustering_bounds(const TableSchema& schema, const ClusteringPosition& a, const ClusteringPosition& b);

// Stable sort of writer items by their positions (`position_of(item)` gives a
// ClusteringPosition); equivalent items keep their order.
template <typename Item, typename PositionOf>
void sort_by_clustering(const TableSchema& schema, std::vector<Item>& items, PositionOf position_of) {
  const ClusteringComparator comparator(schema.clustering_keys);
  std::stable_sort(items.begin(), items.end(), [&](const Item& a, const Item& b) {
    return comparator.position_less(position_of(a), position_of(b));
  });
}

}  // namespace hx
