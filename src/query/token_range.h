// The token range a scan's token() restrictions leave: the scan then reads
// only those partitions, each generation from where its index places the
// range's start to its end, instead of the whole table.
#pragma once

#include <optional>
#include <vector>

#include "engine/table_scans.h"
#include "query/select_plan.h"

namespace hx::query {

// The intersection of the token() comparisons among `restrictions` (each
// as token_restriction_holds reads it), or none when there is none or one
// the range cannot express: the rows are still checked against every
// restriction, so the range only needs to hold them all.
std::optional<TokenBounds> scan_token_bounds(const std::vector<PushedRestriction>& restrictions);

}  // namespace hx::query
