// The value kind that a result column of a given CQL type reports (the text
// Python sees as `ColumnInfo.data_type`).
#pragma once

#include <string_view>

#include "types/cql_type.h"
#include "types/value.h"

namespace hx {

// A frozen type reports the kind of what it freezes; a custom type Blob.
ValueKind value_kind_of_type(const CqlType& type);

// Reads `type_text` with `parse_complex_type`; a text it refuses reports
// Text, and names that are not native type names ("bool", "long" and
// "integer" among them) report Blob.
ValueKind value_kind_of_type(std::string_view type_text);

}  // namespace hx
