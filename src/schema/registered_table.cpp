/*
 * Turns a table schema into the type trees of its partition keys, clustering keys and columns,
 * checked in that order. The first type that fails ends the build with its error, so a partly
 * filled table never gets out. Copies of the result share the same constant data through its
 * pointers.
 */
#include "schema/registered_table.h"

namespace hx {

Result<RegisteredTable> RegisteredTable::build(const TableSchema& schema) {
  std::vector<CqlTypeRef> partition;
  for (const KeyColumn& key : sort_key_columns_by_position(schema.partition_keys)) {
    HX_ASSIGN_OR_RETURN(CqlTypeRef type, checked_column_type(key.type, key.data_type));
    partition.push_back(std::move(type));
  }
  std::vector<CqlTypeRef> clustering;
  for (const ClusteringColumn& key : schema.clustering_keys_by_position()) {
    HX_ASSIGN_OR_RETURN(CqlTypeRef type, checked_column_type(key.type, key.data_type));
    clustering.push_back(std::move(type));
  }
  std::unordered_map<std::string, CqlTypeRef> columns;
  for (const auto& column : schema.columns) {
    HX_ASSIGN_OR_RETURN(CqlTypeRef type, checked_column_type(column.type, column.data_type));
    // For a repeated column name the type of the last one stays.
    columns.insert_or_assign(column.name, std::move(type));
  }
  // The schema is copied, so the result does not depend on the caller's object.
  return RegisteredTable{std::make_shared<const TableSchema>(schema),
                         std::make_shared<const std::vector<CqlTypeRef>>(std::move(partition)),
                         std::make_shared<const std::vector<CqlTypeRef>>(std::move(clustering)),
                         std::make_shared<const std::unordered_map<std::string, CqlTypeRef>>(std::move(columns))};
}

}  // namespace hx
