// What the Parquet export reads: the description of each result column and
// the rows, each a set of cells by column name. The query layer's result
// records carry the same facts (name, CQL type, nullability and value kind
// per column; values by name per row) and adapt to these by moving them.
//
// This header stays free of Arrow so that callers which only hand rows over
// do not compile against the columnar library.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "query/result.h"
#include "types/cql_type.h"
#include "types/value.h"

namespace hx::exporting {

struct ExportColumn {
  std::string name;
  // The column's CQL type when a schema gives it; absent otherwise.
  std::optional<CqlType> cql_type;
  bool nullable = true;
  // The value kind users see; Text when no type is known.
  ValueKind data_type = ValueKind::Text;
  // "keyspace.table" of a table's column, for messages; absent otherwise.
  std::optional<std::string> table_name;
};

// One row: its cells by column name, in the query layer's own map, so that a
// streamed result row is handed over by moving its map, not rebuilt. A
// column the row does not hold is absent (and exports as null), never a
// stored Null.
struct ExportRow {
  query::RowValues cells;

  const Value* find(std::string_view name) const {
    const auto it = cells.find(name);
    return it == cells.end() ? nullptr : &it->second;
  }
};

}  // namespace hx::exporting
