// The arrays of one export batch: one typed array per result column, built
// from the rows' cells, and the schema field each column is declared with.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include <arrow/type_fwd.h>

#include "base/error.h"
#include "export/export_input.h"

namespace hx::exporting {

// The Arrow type of a column chosen by its value kind alone (no CQL type, or
// one whose storage matches its kind).
std::shared_ptr<arrow::DataType> value_kind_to_arrow(ValueKind kind);

// The schema field of a column: its name and nullability, the type its
// arrays are built with, and for top-level uuid and timeuuid columns the
// "arrow.uuid" extension name.
std::shared_ptr<arrow::Field> export_field(const ExportColumn& column);

// The array of `column` over `rows`, one slot per row; a row without a cell
// for the column gives a null slot.
Result<std::shared_ptr<arrow::Array>> build_column_array(const ExportColumn& column, std::span<const ExportRow> rows);

// The array of `column` from its cells, one entry per slot (null: no cell).
Result<std::shared_ptr<arrow::Array>> build_column_array(const ExportColumn& column,
                                                         std::span<const Value* const> cells);

// The arrays of every column, in column order; the first failure ends it.
// A value of another type than its column's (the files give the column two
// types) fails with a Schema error naming the column, both types in CQL
// words and the schema that would read it.
Result<std::vector<std::shared_ptr<arrow::Array>>> rows_to_arrays(std::span<const ExportColumn> columns,
                                                                  std::span<const ExportRow> rows);

}  // namespace hx::exporting
