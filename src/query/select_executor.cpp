#include "query/select_executor.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <limits>

#include "cql/select/select_parser.h"
#include "base/murmur3.h"
#include "engine/table_reads.h"
#include "format/values/partition_key_codec.h"
#include "query/key_lookup.h"
#include "query/projection.h"
#include "query/row_steps.h"
#include "query/select_fetch.h"
#include "query/value_ops.h"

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

// token('a', 1) as a bound: the token of the key those literals make, so
// that token(k) > token('x') compares tokens like any integer bound.
// Anything that is not a key of literals is left as written.
void bind_token_literals(cql::WhereCondition& condition, const TableSchema& schema) {
  std::visit(
      [&](auto& node) {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, cql::Comparison>) {
          auto bind = [&](cql::SelectExpression& e) {
            const auto* call = std::get_if<cql::FunctionCall>(&e.node);
            if (call == nullptr || !is_token_function(call->name) ||
                call->args.size() != schema.partition_keys.size()) {
              return;
            }
            std::vector<Value> values;
            for (size_t i = 0; i < call->args.size(); ++i) {
              const auto* literal = std::get_if<Value>(&call->args[i].node);
              if (literal == nullptr) return;
              Value v = *literal;
              if (auto kind = literal_kind_for_type(schema.partition_keys[i].data_type)) {
                if (auto coerced = coerce_literal(v, *kind)) v = std::move(*coerced);
              }
              values.push_back(std::move(v));
            }
            auto key = encode_partition_key(values, schema.partition_keys);
            if (!key) return;
            e.node = Value::bigint(murmur3_token(*key));
          };
          if (auto* single = std::get_if<cql::ComparisonOperand::Single>(&node.right.operand)) bind(single->value);
          if (auto* range = std::get_if<cql::ComparisonOperand::Range>(&node.right.operand)) {
            bind(range->low);
            bind(range->high);
          }
        } else if constexpr (std::is_same_v<T, cql::AndCondition> || std::is_same_v<T, cql::OrCondition>) {
          for (cql::WhereCondition& term : node.terms) bind_token_literals(term, schema);
        } else {
          bind_token_literals(*node.inner, schema);
        }
      },
      condition.node);
}

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

const std::vector<cql::SelectExpression>* select_items(const cql::SelectStatement& statement) {
  if (const auto* list = std::get_if<cql::SelectList::Columns>(&statement.columns.list)) return &list->items;
  if (const auto* list = std::get_if<cql::SelectList::DistinctColumns>(&statement.columns.list)) return &list->items;
  return nullptr;
}

// The first comparison with `op` anywhere in the condition.
const cql::Comparison* find_comparison(const cql::WhereCondition& condition, cql::ComparisonOperator op) {
  return std::visit(
      [&](const auto& node) -> const cql::Comparison* {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, cql::Comparison>) {
          return node.op == op ? &node : nullptr;
        } else if constexpr (std::is_same_v<T, cql::AndCondition> || std::is_same_v<T, cql::OrCondition>) {
          for (const cql::WhereCondition& term : node.terms) {
            if (const auto* found = find_comparison(term, op)) return found;
          }
          return nullptr;
        } else {
          return find_comparison(*node.inner, op);
        }
      },
      condition.node);
}

// What Cassandra refuses once the table is known: columns it does not
// have, WRITETIME or TTL of a key column, a WHERE clause that filters rows
// without ALLOW FILTERING, key restrictions that skip a clustering column,
// and an ORDER BY that is not a clustering prefix of fixed partitions.
Status check_against_schema(const SelectPlan& plan, const TableSchema& schema) {
  const cql::SelectStatement& statement = plan.statement;
  const std::string table = schema.keyspace + "." + schema.table;
  auto known = [&](std::string_view name) {
    return std::any_of(schema.columns.begin(), schema.columns.end(),
                       [&](const ColumnSchema& c) { return same_name(c.name, name); });
  };
  auto is_partition_key = [&](std::string_view name) {
    return std::any_of(schema.partition_keys.begin(), schema.partition_keys.end(),
                       [&](const KeyColumn& k) { return k.name == name; });
  };
  auto clustering_index = [&](std::string_view name) -> std::optional<size_t> {
    for (size_t i = 0; i < schema.clustering_keys.size(); ++i) {
      if (schema.clustering_keys[i].name == name) return i;
    }
    return std::nullopt;
  };

  std::vector<cql::ColumnRef> refs;
  if (const auto* items = select_items(statement)) {
    for (const cql::SelectExpression& item : *items) {
      for (cql::ColumnRef& r : expression_columns(item)) refs.push_back(std::move(r));
      const cql::SelectExpression* inner = &item;
      if (const auto* aliased = std::get_if<cql::AliasedExpression>(&item.node)) inner = &*aliased->expression;
      if (const auto* call = std::get_if<cql::WriteTimeTtlCall>(&inner->node);
          call != nullptr && (is_partition_key(call->column) || clustering_index(call->column))) {
        const char* name = call->function == cql::WriteTimeTtlFunction::WriteTime ? "writetime" : "ttl";
        return fail(Error::query_execution(fmt::format("Cannot use selection function {} on PRIMARY KEY part {}",
                                                       name, call->column)));
      }
    }
  }
  if (statement.where_clause) {
    for (cql::ColumnRef& r : condition_columns(*statement.where_clause)) refs.push_back(std::move(r));
  }
  if (statement.order_by) {
    for (const cql::OrderByItem& item : *statement.order_by) {
      for (cql::ColumnRef& r : expression_columns(item.expression)) refs.push_back(std::move(r));
    }
  }
  for (const cql::ColumnRef& r : refs) {
    if (!r.table && r.column != "*" && !known(r.column)) {
      return fail(Error::query_execution(fmt::format("Undefined column name {} in table {}", r.column, table)));
    }
  }

  if (statement.limit && *statement.limit == 0) {
    return fail(Error::query_execution("LIMIT must be strictly positive"));
  }
  if (statement.where_clause) {
    if (const auto* ne = find_comparison(*statement.where_clause, cql::ComparisonOperator::NotEqual)) {
      const auto* column = std::get_if<cql::ColumnRef>(&ne->left.node);
      return fail(Error::query_execution(
          fmt::format("Unsupported \"!=\" relation: {} != ...", column ? column->column : std::string("?"))));
    }
  }
  // A key or clustering column fixed by = takes no other relation.
  for (const PushedRestriction& r : plan.restrictions) {
    if (r.token_columns || (!is_partition_key(r.target) && !clustering_index(r.target))) continue;
    size_t relations = 0;
    bool equal = false;
    for (const PushedRestriction& other : plan.restrictions) {
      if (other.token_columns || other.target != r.target) continue;
      ++relations;
      equal = equal || other.op == RestrictionOp::Equal;
    }
    if (relations > 1 && equal) {
      return fail(Error::query_execution(
          fmt::format("{} cannot be restricted by more than one relation if it includes an Equal", r.target)));
    }
  }

  // Which key columns the pushed restrictions fix.
  bool filtering = false;
  std::vector<std::optional<RestrictionOp>> clustering(schema.clustering_keys.size());
  size_t fixed_keys = 0;
  bool key_restricted = false;
  for (const KeyColumn& k : schema.partition_keys) {
    bool fixed = false;
    for (const PushedRestriction& r : plan.restrictions) {
      if (r.token_columns || r.target != k.name) continue;
      key_restricted = true;
      if (r.op == RestrictionOp::Equal || r.op == RestrictionOp::In) {
        fixed = true;
      } else {
        filtering = true;
      }
    }
    if (fixed) ++fixed_keys;
  }
  const bool partitions_fixed = !schema.partition_keys.empty() && fixed_keys == schema.partition_keys.size();
  if (key_restricted && !partitions_fixed) filtering = true;
  for (const PushedRestriction& r : plan.restrictions) {
    if (r.token_columns || is_partition_key(r.target)) continue;
    const auto index = clustering_index(r.target);
    if (!index) {
      filtering = true;
      continue;
    }
    auto& op = clustering[*index];
    if (!op || *op == RestrictionOp::Equal || *op == RestrictionOp::In) op = r.op;
  }
  if (statement.where_clause) {
    auto residual = residual_condition(*statement.where_clause);
    // Comparisons no restriction carries filter rows, except on the
    // partition key (IN () there selects no partition).
    if (residual && *residual) {
      for (const cql::ColumnRef& r : condition_columns(**residual)) {
        if (!is_partition_key(r.column)) filtering = true;
      }
    }
  }
  bool any_clustering = false;
  std::optional<std::string> gap;    // an unrestricted clustering column before a restricted one
  std::optional<std::string> slice;  // a clustering column restricted by a range
  for (size_t i = 0; i < clustering.size(); ++i) {
    const std::string& name = schema.clustering_keys[i].name;
    if (!clustering[i]) {
      if (!gap) gap = name;
      continue;
    }
    any_clustering = true;
    if ((gap || slice) && !statement.allow_filtering) {
      return fail(Error::query_execution(
          fmt::format("PRIMARY KEY column \"{}\" cannot be restricted as preceding column \"{}\" is not restricted",
                      name, gap ? *gap : *slice)));
    }
    if (*clustering[i] != RestrictionOp::Equal && *clustering[i] != RestrictionOp::In && !slice) slice = name;
  }
  if (any_clustering && !partitions_fixed) filtering = true;
  if (filtering && !statement.allow_filtering) {
    return fail(Error::query_execution(
        "Cannot execute this query as it might involve data filtering and thus may have unpredictable performance. "
        "If you want to execute this query despite the performance unpredictability, use ALLOW FILTERING"));
  }

  if (statement.order_by) {
    if (!partitions_fixed) {
      return fail(Error::query_execution(
          "ORDER BY is only supported when the partition key is restricted by an EQ or an IN."));
    }
    std::optional<bool> reversed;
    bool follows = statement.order_by->size() <= schema.clustering_keys.size();
    for (size_t i = 0; follows && i < statement.order_by->size(); ++i) {
      const cql::OrderByItem& item = (*statement.order_by)[i];
      const auto* column = std::get_if<cql::ColumnRef>(&item.expression.node);
      const ClusteringColumn& c = schema.clustering_keys[i];
      if (column == nullptr || column->column != c.name) {
        follows = false;
        break;
      }
      const bool against = item.descending != (c.order == ClusteringOrder::Desc);
      if (reversed && *reversed != against) follows = false;
      reversed = against;
    }
    if (!follows) {
      return fail(Error::query_execution(
          "Order by currently only supports the ordering of columns following their declared order in the PRIMARY "
          "KEY"));
    }
  }
  return {};
}

}  // namespace

SelectExecutor::SelectExecutor(std::shared_ptr<const StorageEngine> engine, std::shared_ptr<const Clock> clock)
    : engine_(std::move(engine)), clock_(clock ? std::move(clock) : std::make_shared<SystemClock>()) {}

Result<ResultSet> SelectExecutor::execute(std::string_view text) const {
  HX_ASSIGN_OR_RETURN(cql::SelectStatement statement, cql::parse_select(text));
  return execute(std::move(statement));
}

Result<ResultSet> SelectExecutor::execute(cql::SelectStatement statement) const {
  // The table is resolved once: its schema binds token() literals before
  // planning, and the run reads the same snapshot.
  Result<TableReadSet> set = engine_->read_set(statement.from.name);
  if (statement.where_clause && set && set->schema) bind_token_literals(*statement.where_clause, *set->schema);
  HX_ASSIGN_OR_RETURN(SelectPlan plan, SelectOptimizer::optimize(std::move(statement)));
  return run_on(plan, std::move(set));
}

Result<ResultSet> SelectExecutor::run(const SelectPlan& plan) const {
  return run_on(plan, engine_->read_set(plan.statement.from.name));
}

Result<SelectPlan> SelectExecutor::plan(cql::SelectStatement statement) const {
  if (statement.where_clause) {
    if (auto set = engine_->read_set(statement.from.name); set && set->schema) {
      bind_token_literals(*statement.where_clause, *set->schema);
    }
  }
  return SelectOptimizer::optimize(std::move(statement));
}

Result<TableReadSet> SelectExecutor::open_table(const SelectPlan& plan) const {
  return checked_table(plan, engine_->read_set(plan.statement.from.name));
}

Result<TableReadSet> SelectExecutor::checked_table(const SelectPlan& plan, Result<TableReadSet> opened) const {
  // A table the engine does not hold is refused, as Cassandra refuses a
  // table it does not know.
  if (!opened) {
    if (opened.error().kind() == ErrorKind::NotFound) {
      return fail(Error::query_execution("table " + plan.statement.from.name + " does not exist"));
    }
    return fail(std::move(opened.error()));
  }
  if (opened->schema) HX_TRY(check_against_schema(plan, *opened->schema));
  return opened;
}

Result<ResultSet> SelectExecutor::run_on(const SelectPlan& plan, Result<TableReadSet> opened) const {
  const cql::SelectStatement& statement = plan.statement;
  SelectRunState state;
  state.table = statement.from.name;
  state.needs_cell_metadata = needs_cell_metadata(statement);

  HX_ASSIGN_OR_RETURN(const TableReadSet set, checked_table(plan, std::move(opened)));
  const TableSchema* schema = set.schema.get();
  std::vector<ResultColumn> columns = project_columns(statement, schema);

  ReadOptions read_options;
  read_options.now = clock_->now_seconds();
  const AggregateArgumentKinds kinds =
      plan.aggregation ? argument_kinds(*plan.aggregation, schema) : AggregateArgumentKinds{};

  std::vector<ResultRow> rows;
  for (const SelectPlanStep& step : plan.steps) {
    if (const auto* scan = std::get_if<ScanStep>(&step)) {
      if (state.needs_cell_metadata && !scan->columns.empty()) {
        // The cells of WRITETIME and TTL arguments are read for their
        // metadata even when no item shows their values.
        ScanStep widened = *scan;
        const auto* list = std::get_if<cql::SelectList::Columns>(&statement.columns.list);
        const auto* distinct = std::get_if<cql::SelectList::DistinctColumns>(&statement.columns.list);
        for (const cql::SelectExpression& item : list ? list->items : distinct->items) {
          add_cell_metadata_columns(item, widened.columns);
        }
        HX_ASSIGN_OR_RETURN(rows, fetch_rows(set, widened, statement.order_by, read_options, state));
        continue;
      }
      HX_ASSIGN_OR_RETURN(rows, fetch_rows(set, *scan, statement.order_by, read_options, state));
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
