#include "query/select_executor.h"

#include <algorithm>
#include <limits>

#include "cql/select/select_parser.h"
#include "engine/table_reads.h"
#include "query/key_lookup.h"
#include "query/projection.h"
#include "query/row_steps.h"
#include "query/select_fetch.h"

namespace hx::query {

namespace {

bool is_cell_metadata_item(const cql::SelectExpression& item) {
  if (std::holds_alternative<cql::WriteTimeTtlCall>(item.node)) return true;
  if (const auto* aliased = std::get_if<cql::AliasedExpression>(&item.node)) {
    return is_cell_metadata_item(*aliased->expression);
  }
  return false;
}

// The columns whose write times or TTLs the select list asks for.
void add_cell_metadata_columns(const cql::SelectExpression& item, std::vector<std::string>& out) {
  if (const auto* call = std::get_if<cql::WriteTimeTtlCall>(&item.node)) {
    if (std::find(out.begin(), out.end(), call->column) == out.end()) out.push_back(call->column);
  } else if (const auto* aliased = std::get_if<cql::AliasedExpression>(&item.node)) {
    add_cell_metadata_columns(*aliased->expression, out);
  }
}

bool needs_cell_metadata(const cql::SelectStatement& statement) {
  const std::vector<cql::SelectExpression>* items = nullptr;
  if (const auto* list = std::get_if<cql::SelectList::Columns>(&statement.columns.list)) items = &list->items;
  if (const auto* list = std::get_if<cql::SelectList::DistinctColumns>(&statement.columns.list)) items = &list->items;
  if (items == nullptr) return false;
  return std::any_of(items->begin(), items->end(), is_cell_metadata_item);
}

AggregateArgumentKinds argument_kinds(const AggregationSpec& spec, const TableSchema* schema) {
  AggregateArgumentKinds kinds;
  for (const AggregateSpec& a : spec.aggregates) {
    std::optional<Value::Kind> kind;
    if (schema != nullptr) {
      for (const ColumnSchema& c : schema->columns) {
        if (c.name == a.argument) kind = literal_kind_for_type(c.data_type);
      }
    }
    kinds.push_back(kind);
  }
  return kinds;
}

std::string plan_type_of(const SelectPlan& plan, AccessPath path) {
  if (plan.aggregation) return "Aggregation";
  switch (path) {
    case AccessPath::PartitionLookup:
    case AccessPath::MultiPartitionLookup:
    case AccessPath::MetadataPartitionLookup:
    case AccessPath::StreamingPartitionLookup: return "PointLookup";
    case AccessPath::ClusteringSlice: return "RangeScan";
    default: return "TableScan";
  }
}

std::uint64_t or_unbounded(std::uint64_t limit) {
  return limit == 0 ? std::numeric_limits<std::uint64_t>::max() : limit;
}

}  // namespace

SelectExecutor::SelectExecutor(std::shared_ptr<const StorageEngine> engine, std::shared_ptr<const Clock> clock)
    : engine_(std::move(engine)), clock_(clock ? std::move(clock) : std::make_shared<SystemClock>()) {}

Result<ResultSet> SelectExecutor::execute(std::string_view text) const {
  HX_ASSIGN_OR_RETURN(cql::SelectStatement statement, cql::parse_select(text));
  return execute(std::move(statement));
}

Result<ResultSet> SelectExecutor::execute(cql::SelectStatement statement) const {
  HX_ASSIGN_OR_RETURN(SelectPlan plan, SelectOptimizer::optimize(std::move(statement)));
  return run(plan);
}

Result<ResultSet> SelectExecutor::run(const SelectPlan& plan) const {
  const cql::SelectStatement& statement = plan.statement;
  SelectRunState state;
  state.table = statement.from.name;
  state.needs_cell_metadata = needs_cell_metadata(statement);

  // A table the engine does not hold has no rows; any other failure to
  // open its read set ends the query.
  std::optional<TableReadSet> set;
  if (auto opened = engine_->read_set(state.table)) {
    set = std::move(*opened);
  } else if (opened.error().kind() != ErrorKind::NotFound) {
    return fail(std::move(opened.error()));
  }
  const TableSchema* schema = set ? set->schema.get() : nullptr;
  std::vector<ResultColumn> columns = project_columns(statement, schema);

  ReadOptions read_options;
  read_options.now = clock_->now_seconds();
  const AggregateArgumentKinds kinds =
      plan.aggregation ? argument_kinds(*plan.aggregation, schema) : AggregateArgumentKinds{};

  std::vector<ResultRow> rows;
  for (const SelectPlanStep& step : plan.steps) {
    if (const auto* scan = std::get_if<ScanStep>(&step)) {
      if (!set) {
        HX_TRY(check_token_restriction(scan->restrictions, nullptr));
        state.access_path = AccessPath::FallbackNoSchema;
        rows.clear();
        continue;
      }
      if (state.needs_cell_metadata && !scan->columns.empty()) {
        // The cells of WRITETIME and TTL arguments are read for their
        // metadata even when no item shows their values.
        ScanStep widened = *scan;
        const auto* list = std::get_if<cql::SelectList::Columns>(&statement.columns.list);
        const auto* distinct = std::get_if<cql::SelectList::DistinctColumns>(&statement.columns.list);
        for (const cql::SelectExpression& item : list ? list->items : distinct->items) {
          add_cell_metadata_columns(item, widened.columns);
        }
        HX_ASSIGN_OR_RETURN(rows, fetch_rows(*set, widened, statement.order_by, read_options, state));
        continue;
      }
      HX_ASSIGN_OR_RETURN(rows, fetch_rows(*set, *scan, statement.order_by, read_options, state));
      continue;
    }
    if (std::holds_alternative<SortStep>(step) && state.order_satisfied) continue;
    HX_ASSIGN_OR_RETURN(rows, apply_row_step(*clock_, step, std::move(rows), kinds));
  }

  const QueryConfig& limits = engine_->config().query;
  HX_TRY(check_result_limits(rows, or_unbounded(limits.max_result_bytes), or_unbounded(limits.max_result_rows)));

  ResultSet result;
  const std::uint64_t n = rows.size();
  if (n > 0 && columns.empty()) {
    std::vector<std::string> names;
    for (const auto& [name, value] : rows.front().values) names.push_back(name.str());
    std::sort(names.begin(), names.end());
    const std::optional<std::string> table_name =
        schema ? std::optional<std::string>(schema->keyspace + "." + schema->table) : std::nullopt;
    for (size_t i = 0; i < names.size(); ++i) {
      const ColumnSchema* known = nullptr;
      if (schema != nullptr) {
        for (const ColumnSchema& c : schema->columns) {
          if (c.name == names[i]) known = &c;
        }
      }
      if (known != nullptr) {
        columns.push_back(describe_column(names[i], table_name, known->data_type, i));
      } else {
        ResultColumn c;
        c.name = names[i];
        c.table_name = table_name;
        c.position = i;
        columns.push_back(std::move(c));
      }
    }
  }
  result.columns = std::move(columns);
  result.rows = std::move(rows);
  result.rows_affected = n;
  result.total_rows = n;
  result.plan_type = plan_type_of(plan, state.access_path);
  result.access_path = state.access_path;
  if (auto name = access_path_name(state.access_path)) result.access_path_names.emplace_back(*name);
  return result;
}

}  // namespace hx::query
