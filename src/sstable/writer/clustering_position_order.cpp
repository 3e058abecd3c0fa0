/*
 * Compares clustering positions in two steps: `values` settles the leading values both have, and
 * the call operator turns to the bound kinds when those tie.
 */
#include "sstable/writer/clustering_position_order.h"

#include <algorithm>

#include "format/values/value_encoder.h"

namespace hx {

int ClusteringPositionOrder::values(const std::vector<Value>& a, const std::vector<Value>& b, size_t n) const {
  for (size_t i = 0; i < n; ++i) {
    const Value& x = a[i];
    const Value& y = b[i];
    if (x.is_null() || y.is_null()) {
      if (x.is_null() != y.is_null()) return x.is_null() ? -1 : 1;
      continue;
    }
    static const CqlType kBlob;
    // A value past the layout's clustering columns has no type there, so it is compared as a blob,
    // ascending.
    const ClusteringInfo* info = i < layout_.clustering.size() ? &layout_.clustering[i] : nullptr;
    int c = compare_typed_values(info != nullptr ? info->type : kBlob, x, y, ctx_);
    if (info != nullptr && info->descending) c = -c;
    if (c != 0) return c;
  }
  return 0;
}

int ClusteringPositionOrder::operator()(const ClusteringPrefixPosition& a, const ClusteringPrefixPosition& b) const {
  const size_t n = std::min(a.values.size(), b.values.size());
  if (const int c = values(a.values, b.values, n); c != 0) return c;
  if (a.values.size() == b.values.size()) {
    const int x = bound_kind_order(a.kind);
    const int y = bound_kind_order(b.kind);
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  // An inclusive end on (1) lies after the row (1, 7), so the result is positive; with the
  // arguments swapped the sign is turned.
  return a.values.size() < b.values.size() ? bound_kind_compared_to_clustering(a.kind)
                                            : -bound_kind_compared_to_clustering(b.kind);
}

}  // namespace hx
