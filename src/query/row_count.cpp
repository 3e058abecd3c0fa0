#include "query/row_count.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <variant>

#include "base/interrupt.h"
#include "engine/table_scans.h"
#include "merge/generation_producer.h"
#include "query/key_lookup.h"
#include "query/parallel_scan.h"
#include "query/token_range.h"

namespace hx::query {

namespace {

// Rows a partition gives a result: its clustering rows, or one when it
// holds only static values.
std::uint64_t partition_rows(const Partition& p) {
  std::uint64_t rows = 0;
  for (const Unfiltered& u : p.unfiltereds) rows += std::holds_alternative<Row>(u) ? 1 : 0;
  if (rows == 0 && p.static_row) return 1;
  return rows;
}

}  // namespace

bool counts_rows_only(const SelectPlan& plan, const SelectRunState& state) {
  if (!plan.aggregation || state.needs_cell_metadata || plan.statement.json) return false;
  const AggregationSpec& spec = *plan.aggregation;
  if (!spec.group_by_columns.empty() || !spec.first_row_columns.empty() || !spec.first_row_expressions.empty() ||
      !spec.aggregated_expressions.empty() || spec.aggregates.empty()) {
    return false;
  }
  for (const AggregateSpec& aggregate : spec.aggregates) {
    if (!counts_every_row(aggregate)) return false;
  }
  int scans = 0;
  for (const SelectPlanStep& step : plan.steps) {
    if (std::holds_alternative<AggregateStep>(step)) return scans == 1;
    if (const auto* scan = std::get_if<ScanStep>(&step)) {
      // Only token() bounds are checked per partition; other restrictions
      // are answered row by row.
      for (const PushedRestriction& r : scan->restrictions) {
        if (!r.token_columns) return false;
      }
      ++scans;
      continue;
    }
    // A filter, sort or per-partition limit before the aggregation works
    // on the rows themselves.
    return false;
  }
  return false;
}

namespace {

// The rows of the partitions of one token range. Each partition is a point
// where the count stops, Interrupted, once `stop` is set or (on the
// caller's thread) the caller asks it to.
Result<std::uint64_t> count_range(const TableReadSet& set, const std::shared_ptr<const ColumnLayout>& layout,
                                  const std::vector<PushedRestriction>& restrictions, const TokenSelection& selection,
                                  const std::optional<TokenBounds>& tokens, const ReadOptions& options,
                                  const std::atomic<bool>& stop) {
  ScanRequest request;
  request.tokens = tokens;
  request.rows_only = true;
  std::uint64_t count = 0;
  ResultRow keyed;  // a partition's token, for the token() restrictions
  // Read on this thread: a hand-over of partitions between threads costs
  // more than counting them.
  HX_TRY(visit_scan(set, *layout, request, options, [&](Partition& partition) -> Status {
    if (stop.load(std::memory_order_relaxed)) return fail(interrupted_error());
    HX_TRY(check_interrupt());
    bool holds = true;
    if (!restrictions.empty()) {
      // Every row of a partition has its token: one check answers for all.
      keyed.partition_key = PartitionKeyRef(partition.key);
      holds = restrictions_match(keyed, restrictions, selection);
    }
    if (holds) count += partition_rows(partition);
    return {};
  }));
  return count;
}

// Waits for the ranges counted on other threads.
struct RangeCounts {
  std::mutex mutex;
  std::condition_variable done;
  std::size_t pending = 0;
  std::vector<Result<std::uint64_t>> counts;
  // Set once the caller stopped the count on its own thread: the ranges
  // counted elsewhere end too.
  std::atomic<bool> stopped{false};
};

}  // namespace

Result<std::optional<std::uint64_t>> count_scan_rows(const TableReadSet& set, const ScanStep& scan,
                                                     const ReadOptions& options, SelectRunState& state,
                                                     std::size_t ways) {
  const TableSchema* schema = set.schema.get();
  if (schema == nullptr) return std::optional<std::uint64_t>{};
  for (const PushedRestriction& r : scan.restrictions) {
    if (!r.token_columns) return std::optional<std::uint64_t>{};
  }
  HX_TRY(check_token_restriction(scan.restrictions, schema));
  const PartitionKeyLookup lookup = lookup_partitions(scan.restrictions, schema);
  const auto* none = std::get_if<NoLookup>(&lookup);
  if (none == nullptr) return std::optional<std::uint64_t>{};
  state.access_path = static_cast<AccessPath>(none->reason);

  HX_ASSIGN_OR_RETURN(std::shared_ptr<const ColumnLayout> layout, table_layout(set));
  const TokenSelection selection(scan.restrictions, scan.keys_named);
  const std::optional<TokenBounds> tokens = selection.scan_bounds();
  // A table in token order splits into token ranges counted at once, one
  // on this thread and the others as tasks (see scan_ranges for the tables
  // counted whole).
  const std::vector<std::optional<TokenBounds>> ranges = scan_ranges(set, tokens, ways);
  if (ranges.size() < 2) {
    const std::atomic<bool> never{false};
    HX_ASSIGN_OR_RETURN(std::uint64_t count,
                        count_range(set, layout, scan.restrictions, selection, tokens, options, never));
    return std::optional<std::uint64_t>(count);
  }
  auto counts = std::make_shared<RangeCounts>();
  counts->counts.assign(ranges.size(), std::uint64_t{0});
  for (std::size_t i = 1; i < ranges.size(); ++i) {
    {
      std::lock_guard lock(counts->mutex);
      ++counts->pending;
    }
    // The task borrows the caller's arguments: every one launched is waited
    // for below, whatever the others do.
    Status launched = launch_on_blocking_pool([&, counts, i] {
      Result<std::uint64_t> counted =
          count_range(set, layout, scan.restrictions, selection, ranges[i], options, counts->stopped);
      std::lock_guard lock(counts->mutex);
      counts->counts[i] = std::move(counted);
      if (--counts->pending == 0) counts->done.notify_all();
    });
    if (!launched) {
      std::lock_guard lock(counts->mutex);
      counts->counts[i] = fail(launched.error());
      --counts->pending;
    }
  }
  counts->counts[0] = count_range(set, layout, scan.restrictions, selection, ranges[0], options, counts->stopped);
  if (!counts->counts[0] && counts->counts[0].error().kind() == ErrorKind::Interrupted) counts->stopped.store(true);
  std::unique_lock lock(counts->mutex);
  auto finished = [&] { return counts->pending == 0; };
  if (!interrupt_check_installed()) {
    counts->done.wait(lock, finished);
  } else {
    // The caller may still stop the count while the other ranges finish.
    while (!counts->done.wait_for(lock, kInterruptibleWaitSlice, finished)) {
      if (interrupt_requested()) counts->stopped.store(true);
    }
  }
  if (counts->stopped.load()) return fail(interrupted_error());
  std::uint64_t total = 0;
  for (Result<std::uint64_t>& counted : counts->counts) {
    if (!counted) return fail(std::move(counted.error()));
    total += *counted;
  }
  return std::optional<std::uint64_t>(total);
}

Result<std::vector<ResultRow>> counted_rows(const AggregationSpec& spec, std::uint64_t count,
                                            const AggregateArguments& arguments) {
  RowAggregator aggregator(spec, arguments, nullptr);
  aggregator.add_counted(count);
  return aggregator.finish();
}

}  // namespace hx::query
