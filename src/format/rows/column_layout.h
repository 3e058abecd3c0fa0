// The columns a generation's rows are written against, in on-disk order,
// each with its type resolved once: its CQL type tree, whether it is a
// multi-cell (complex) column, and the fixed on-disk length of its values.
//
// The order is the serialization header's: for one row kind (static or
// regular), simple columns before complex ones, each group by name. Column
// subsets and cells follow it, so the layout is taken from the header
// whenever the generation has one; the table schema only names clustering
// columns and tells which header columns the table still knows.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "format/statistics/serialization_header.h"
#include "schema/table_schema.h"
#include "types/cql_type.h"

namespace hx {

class UdtRegistry;

// How the cells of a multi-cell column are keyed and valued.
enum class ComplexKind : std::uint8_t {
  None,  // a simple column: one cell, no path
  List,  // path: a timeuuid; value: the element
  Set,   // path: the element; value: empty
  Map,   // path: the key; value: the value
  Udt,   // path: the field index (2 bytes); value: the field
};

struct ColumnInfo {
  std::string name;
  // The type the cells are read as: the file's, or the table's where it
  // reads the file's cells as Cassandra does (a user type that gained fields
  // since, a column dropped and added back with another type).
  CqlType type;
  ComplexKind complex = ComplexKind::None;
  // Simple columns: the length of every value when the type has a fixed one.
  std::optional<std::uint32_t> fixed_length;
  // Complex columns: the type of the path element and of the cell values
  // (for a user type, `field_types` instead of `value_type`).
  CqlType path_type;
  CqlType value_type;
  std::vector<CqlType> field_types;
  std::vector<std::string> field_names;
  // User types: the keyspace the type is defined in, the table's.
  std::string udt_keyspace;
  // False for a column of the header that the table schema no longer has.
  bool in_schema = true;
  // A column the table dropped (and may have added again): its drop time in
  // microseconds. Its cells written at or before it are not read.
  std::optional<std::int64_t> dropped_at;
};

struct ClusteringInfo {
  std::string name;
  CqlType type;
  std::optional<std::uint32_t> fixed_length;
  bool descending = false;
};

struct ColumnLayout {
  std::vector<ClusteringInfo> clustering;
  std::vector<ColumnInfo> regular;
  std::vector<ColumnInfo> statics;
  std::vector<std::string> partition_key_names;
  std::vector<CqlType> partition_key_types;
  // Some regular or static column has a drop time (ColumnInfo::dropped_at).
  bool drops_columns = false;

  // From the serialization header when it lists columns (the schema, when
  // given, names the clustering columns, marks columns it lacks and gives
  // the drop times of dropped ones), else from the schema alone. `udts`
  // resolves user types named in schema text.
  static Result<ColumnLayout> build(const SerializationHeader* header, const TableSchema* schema,
                                    const UdtRegistry* udts, std::string_view keyspace);
};

}  // namespace hx
