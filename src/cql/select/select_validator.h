// Refuses the SELECT forms that the generic planning path cannot run:
// ordering, filtering, aggregates, grouping, joins and range predicates. It
// looks for them as text, quoted literals included, and names them all at
// once.
#pragma once

#include <string_view>

#include "base/error.h"

namespace hx::cql {

// Succeeds, or fails with UnsupportedQuery listing the features found.
Status validate_key_equality_select(std::string_view text);

}  // namespace hx::cql
