// The column layout of a table with one int clustering column, for record
// fixtures built byte by byte.
#pragma once

#include "format/rows/column_layout.h"

namespace hx::test {

inline ColumnLayout int_clustering_layout() {
  ColumnLayout layout;
  ClusteringInfo c;
  c.name = "ck";
  c.type = CqlType(CqlType::Kind::Int);
  c.fixed_length = 4;
  layout.clustering.push_back(c);
  return layout;
}

}  // namespace hx::test
