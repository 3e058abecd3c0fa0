// The value kind that a result column of a given CQL type reports (the text
// Python sees as `ColumnInfo.data_type`).
#pragma once

#include <string_view>

#include "types/value.h"

namespace hx {

// Reads `type_text` with `parse_complex_type`; a text it refuses reports
// Text, and names that are not native type names ("bool", "long" and
// "integer" among them) report Blob.
ValueKind value_kind_of_type(std::string_view type_text);

}  // namespace hx
