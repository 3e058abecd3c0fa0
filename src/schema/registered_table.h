// The compiled key information of one registered table: comparators of its
// partition-key, clustering-key and other columns, built once at
// registration.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "schema/table_schema.h"
#include "types/comparator.h"

namespace hx {

struct RegisteredTable {
  std::shared_ptr<const TableSchema> schema;
  std::shared_ptr<const std::vector<ComparatorType>> partition_comparators;   // in position order
  std::shared_ptr<const std::vector<ComparatorType>> clustering_comparators;  // in position order
  std::shared_ptr<const std::unordered_map<std::string, ComparatorType>> column_comparators;

  // The first type that does not parse or convert is returned unchanged.
  static Result<RegisteredTable> build(const TableSchema& schema);
};

}  // namespace hx
