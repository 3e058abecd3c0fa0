// What the Parquet export reads: the description of each result column and
// the rows, each a set of cells by column name. The query layer's result
// records carry the same facts (name, CQL type, nullability and value kind
// per column; values by name per row) and adapt to these by moving values.
//
// This header stays free of Arrow so that callers which only hand rows over
// do not compile against the columnar library.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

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
};

// Lets a row's map be searched with a string_view without building a string.
struct CellNameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// One row: its cells by column name. A column the row does not hold is
// absent (and exports as null), never a stored Null.
struct ExportRow {
  std::unordered_map<std::string, Value, CellNameHash, std::equal_to<>> cells;

  const Value* find(std::string_view name) const {
    const auto it = cells.find(name);
    return it == cells.end() ? nullptr : &it->second;
  }
};

}  // namespace hx::exporting
