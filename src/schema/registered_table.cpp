#include "schema/registered_table.h"


namespace hx {
namespace {

// From the column's resolved tree; a schema never registered has none and
// its text is read here.
Result<ComparatorType> comparator_of(const CqlTypeRef& resolved, const std::string& type_text) {
  HX_ASSIGN_OR_RETURN(const CqlTypeRef type, checked_column_type(resolved, type_text));
  return ComparatorType::from_cql_type(*type);
}

}  // namespace

Result<RegisteredTable> RegisteredTable::build(const TableSchema& schema) {
  std::vector<ComparatorType> partition;
  for (const KeyColumn& key : sort_key_columns_by_position(schema.partition_keys)) {
    HX_ASSIGN_OR_RETURN(auto comparator, comparator_of(key.type, key.data_type));
    partition.push_back(std::move(comparator));
  }
  std::vector<ComparatorType> clustering;
  for (const ClusteringColumn& key : schema.clustering_keys_by_position()) {
    HX_ASSIGN_OR_RETURN(auto comparator, comparator_of(key.type, key.data_type));
    clustering.push_back(std::move(comparator));
  }
  std::unordered_map<std::string, ComparatorType> columns;
  for (const auto& column : schema.columns) {
    HX_ASSIGN_OR_RETURN(auto comparator, comparator_of(column.type, column.data_type));
    columns.insert_or_assign(column.name, std::move(comparator));
  }
  return RegisteredTable{std::make_shared<const TableSchema>(schema),
                         std::make_shared<const std::vector<ComparatorType>>(std::move(partition)),
                         std::make_shared<const std::vector<ComparatorType>>(std::move(clustering)),
                         std::make_shared<const std::unordered_map<std::string, ComparatorType>>(std::move(columns))};
}

}  // namespace hx
