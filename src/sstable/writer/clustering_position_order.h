// The table's order of clustering positions, as Cassandra's
// ClusteringComparator orders clustering prefixes of any kind: value by
// value in each column's order (a null first, a DESC column reversed), then,
// when one position's values are a prefix of the other's, by where its kind
// sits against a clustering (bound_kind_compared_to_clustering), or, for
// positions of as many values, by their kinds (bound_kind_order).
#pragma once

#include <cstddef>
#include <vector>

#include "format/rows/column_layout.h"
#include "format/rows/partition.h"
#include "format/values/cell_value.h"

namespace hx {

// A clustering position: a row's clustering or a bound, by its prefix kind,
// holding its values (ClusteringPosition of schema/clustering_comparison.h
// points into an item instead).
struct ClusteringPrefixPosition {
  BoundKind kind = BoundKind::Clustering;
  std::vector<Value> values;
};

class ClusteringPositionOrder {
 public:
  // Both are held by reference and must outlive the order.
  ClusteringPositionOrder(const ColumnLayout& layout, const ValueDecodeContext& ctx) : layout_(layout), ctx_(ctx) {}

  // The first `n` values of `a` and `b`: negative, zero or positive.
  int values(const std::vector<Value>& a, const std::vector<Value>& b, size_t n) const;
  int operator()(const ClusteringPrefixPosition& a, const ClusteringPrefixPosition& b) const;

 private:
  const ColumnLayout& layout_;
  const ValueDecodeContext& ctx_;
};

}  // namespace hx
