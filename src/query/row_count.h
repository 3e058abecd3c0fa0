// COUNT(*) without building rows: a SELECT whose only outputs count the
// rows of a full scan is answered by counting the rows the scan walks, so it
// holds one partition at a time however large the table, and pays for no
// result row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/error.h"
#include "engine/table_read_set.h"
#include "engine/table_reads.h"
#include "query/result.h"
#include "query/row_steps.h"
#include "query/select_fetch.h"
#include "query/select_plan.h"

namespace hx::query {

// Whether every aggregate of the plan counts every row (COUNT(*), COUNT(1))
// with no GROUP BY, and no step before the aggregation drops, orders or
// needs the rows' values.
bool counts_rows_only(const SelectPlan& plan, const SelectRunState& state);

// The number of rows the scan step would give (one per live clustering row,
// one for a partition of static values only), or nothing when the step
// reads by partition key or restricts anything but token(): the general
// fetch answers those. Records the route taken in `state`. With `ways` above
// 1 the table's token ring (or the restricted range) is cut into that many
// ranges, counted on as many threads at once.
Result<std::optional<std::uint64_t>> count_scan_rows(const TableReadSet& set, const ScanStep& scan,
                                                     const ReadOptions& options, SelectRunState& state,
                                                     std::size_t ways = 1);

// The aggregation's answer over `count` rows: what aggregate_rows gives,
// each COUNT(*) set to `count`.
Result<std::vector<ResultRow>> counted_rows(const AggregationSpec& spec, std::uint64_t count,
                                            const AggregateArguments& arguments);

}  // namespace hx::query
