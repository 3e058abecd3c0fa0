// The value kind that a result column of a given CQL type reports (the text
// Python sees as `ColumnInfo.data_type`), from the column's type tree.
#pragma once

#include <string_view>

#include "types/cql_type.h"
#include "types/value.h"

namespace hx {

// A frozen type reports the kind of what it freezes; a custom type Blob.
ValueKind value_kind_of_type(const CqlType& type);

}  // namespace hx
