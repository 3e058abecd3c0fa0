#include "query/row_count.h"

#include <memory>
#include <variant>

#include "engine/table_scans.h"
#include "query/key_lookup.h"
#include "query/token_range.h"

namespace hx::query {

namespace {

// Partitions of a counted scan waiting between the merge and the count.
constexpr size_t kCountChannelCapacity = 64;

bool is_count_star(const AggregateSpec& aggregate) {
  return aggregate.function == cql::AggregateKind::Count && aggregate.argument == "*" && !aggregate.distinct;
}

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
  if (!spec.group_by_columns.empty() || !spec.first_row_columns.empty() || spec.aggregates.empty()) return false;
  for (const AggregateSpec& aggregate : spec.aggregates) {
    if (!is_count_star(aggregate)) return false;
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

Result<std::optional<std::uint64_t>> count_scan_rows(const TableReadSet& set, const ScanStep& scan,
                                                     const ReadOptions& options, SelectRunState& state) {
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
  ScanRequest request;
  request.tokens = scan_token_bounds(scan.restrictions);
  HX_ASSIGN_OR_RETURN(std::unique_ptr<TableStream> stream,
                      streamed_scan(set, layout, request, options, kCountChannelCapacity));
  std::uint64_t count = 0;
  ResultRow keyed;  // a partition's token, for the token() restrictions
  while (true) {
    HX_ASSIGN_OR_RETURN(std::optional<Partition> partition, stream->next());
    if (!partition) break;
    bool holds = true;
    if (!scan.restrictions.empty()) {
      // Every row of a partition has its token: one check answers for all.
      keyed.partition_key = PartitionKeyRef(partition->key);
      holds = restrictions_match(keyed, scan.restrictions);
    }
    if (holds) count += partition_rows(*partition);
    stream->recycle(std::move(*partition));
  }
  return std::optional<std::uint64_t>(count);
}

Result<std::vector<ResultRow>> counted_rows(const AggregationSpec& spec, std::uint64_t count,
                                            const AggregateArgumentKinds& kinds) {
  HX_ASSIGN_OR_RETURN(std::vector<ResultRow> rows, aggregate_rows(spec, {}, kinds));
  for (ResultRow& row : rows) {
    for (const AggregateSpec& aggregate : spec.aggregates) {
      row.values.insert_or_assign(aggregate.output_name, Value::bigint(static_cast<std::int64_t>(count)));
    }
  }
  return rows;
}

}  // namespace hx::query
