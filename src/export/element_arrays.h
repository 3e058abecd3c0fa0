// Arrays of list, set, map, tuple and UDT columns, built level by level: the
// array of a collection holds offsets and validity and the array of its
// elements, built by the same function one level down.
#pragma once

#include <memory>
#include <span>
#include <string>

#include <arrow/type_fwd.h>

#include "base/error.h"
#include "types/cql_type.h"
#include "types/value.h"

namespace hx::exporting {

// The array of `type` (Frozen wrappers skipped) with one slot per entry; a
// null entry is a slot without a cell. Its data type is always
// cql_type_to_arrow(type), field names and nullability included. A mismatch
// names no column: one three levels down reads like one at the top. A value
// the array cannot hold exactly (a decimal or varint beyond Decimal128) is
// refused naming `column`, the top-level column the elements are part of,
// when it is given.
Result<std::shared_ptr<arrow::Array>> build_element_array(const CqlType& type, std::span<const Value* const> entries,
                                                          const std::string* column = nullptr);

}  // namespace hx::exporting
