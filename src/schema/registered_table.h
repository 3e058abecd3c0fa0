// The compiled key information of one registered table: the type trees of its
// partition-key, clustering-key and other columns, checked once at
// registration.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "schema/table_schema.h"
#include "types/cql_type.h"

namespace hx {

struct RegisteredTable {
  std::shared_ptr<const TableSchema> schema;
  std::shared_ptr<const std::vector<CqlTypeRef>> partition_types;   // in position order
  std::shared_ptr<const std::vector<CqlTypeRef>> clustering_types;  // in position order
  std::shared_ptr<const std::unordered_map<std::string, CqlTypeRef>> column_types;

  // The first type that does not parse is returned unchanged.
  static Result<RegisteredTable> build(const TableSchema& schema);
};

}  // namespace hx
