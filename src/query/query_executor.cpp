/*
 * Runs an already built query plan against a table's stored data and returns the rows in memory.
 * execute() refuses writes first, then picks one of four read paths by the plan's type. Each path
 * opens the table, assembles its partitions into rows and passes them with the column types to
 * apply_plan_steps(), which filters, sorts and projects in the order the plan lists. A read path
 * may return more rows than the query asks for, so the plan's Filter steps have the last word on
 * what is kept. The paths share storage_ and clock_; rows are moved from stage to stage.
 */
#include "query/query_executor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "engine/data_files.h"
#include "engine/table_reads.h"
#include "engine/table_scans.h"
#include "query/key_lookup.h"
#include "query/refused_statements.h"
#include "query/select_fetch.h"
#include "query/value_ops.h"

namespace hx::query {
namespace {

using cql::ComparisonOperator;
using cql::QueryCondition;
using cql::QueryType;

// Rows that wait between a streamed scan's merge and this executor.
constexpr std::size_t kStreamChannelCapacity = 1024;

// The writes this executor can only refuse: it reads SSTables and has no
// way to write them (a database handle sends writes to its write engine),
// and answering one with an empty result (or with the rows it was meant to
// change) would tell the caller a write happened.
std::optional<std::string_view> refused_write_word(QueryType type) {
  switch (type) {
    case QueryType::Insert: return "INSERT";
    case QueryType::Update: return "UPDATE";
    case QueryType::Delete: return "DELETE";
    // None means that this check has nothing to refuse. execute() has already asked
    // statement_refusal() about the same statement type by then.
    default: return std::nullopt;
  }
}

Error unsupported_write(std::string_view word) {
  return Error::unsupported_query(
      fmt::format("{} is not supported: this engine reads SSTables and never writes or changes a schema", word));
}

// Looks at the steps rather than the statement type, so a plan that is labelled as a read but
// carries an Insert step is still caught. apply_plan_steps() passes over step types it does not
// handle, and without this check such a plan would answer with plain rows.
bool has_insert_step(const QueryPlan& plan) {
  return std::any_of(plan.steps.begin(), plan.steps.end(),
                     [](const PlanStep& s) { return s.step_type == PlanStepType::Insert; });
}

// Each read path calls this before it touches storage, so a plan without a table ends in an error
// instead of an access to an empty optional.
Result<std::string> plan_table(const QueryPlan& plan) {
  if (!plan.table) return fail(Error::query_execution("Missing table in plan"));
  return *plan.table;
}

// A column the row does not have and a column holding null look the same to the callers. The null
// is static because the result is a reference: it has to outlive this call. A reference to a found
// value points into the row and is good until that row is moved or changed.
const Value& value_or_null(const ResultRow& row, std::string_view column) {
  static const Value null_value;
  const Value* v = row.find(column);
  return v != nullptr ? *v : null_value;
}

bool is_text(const Value& v) { return v.kind() == Value::Kind::Text; }

// Tells a condition that does not hold (false) from one that cannot be decided (an error, such as
// a range over two different kinds), which fails the whole query rather than dropping the row.
// `types` may be null; the comparison then goes by the value kinds alone.
Result<bool> condition_holds(const ResultRow& row, const QueryCondition& condition, const ColumnTypes* types) {
  const Value& v = value_or_null(row, condition.column);
  const Value& literal = condition.value;
  // Keyword literals are 32-bit integers whatever the column's type, so
  // equality compares numbers across the integer kinds.
  switch (condition.op) {
    case ComparisonOperator::Equal:
    case ComparisonOperator::In: return values_match(v, literal);
    case ComparisonOperator::NotEqual:
    case ComparisonOperator::NotIn: return !values_match(v, literal);
    case ComparisonOperator::Like:
    case ComparisonOperator::NotLike: {
      // A plain substring test: the keyword path has no wildcards.
      const bool contains = is_text(v) && is_text(literal) &&
                            v.get<Value::Kind::Text>().find(literal.get<Value::Kind::Text>()) != std::string::npos;
      // LIKE 'ab' holds for 'cabin', while '%ab%' looks for the percent signs themselves. NOT LIKE
      // is the exact opposite, so it holds for a value that is not text, null included, because
      // `contains` is false there.
      return condition.op == ComparisonOperator::Like ? contains : !contains;
    }
    case ComparisonOperator::LessThan:
    case ComparisonOperator::LessThanOrEqual:
    case ComparisonOperator::GreaterThan:
    case ComparisonOperator::GreaterThanOrEqual: {
      const CqlType* type = types != nullptr ? types->find(condition.column) : nullptr;
      HX_ASSIGN_OR_RETURN(const std::weak_ordering order, compare_filter_values(v, literal, type));
      switch (condition.op) {
        case ComparisonOperator::LessThan: return order < 0;
        case ComparisonOperator::LessThanOrEqual: return order <= 0;
        case ComparisonOperator::GreaterThan: return order > 0;
        // Four operators reach this inner switch, so what is left here is GreaterThanOrEqual.
        default: return order >= 0;
      }
    }
    default:
      // The keyword parser produces none of the others; a hand-built plan
      // that carries one must not be answered as if it held.
      return fail(Error::unsupported_query(
          fmt::format("Unsupported operator in a condition on {}", condition.column)));
  }
}

// Keeps the rows for which all conditions hold, in their original order; an empty list keeps
// everything. Takes the rows by value so that callers can move them in and assign the result back
// to the same variable.
Result<std::vector<ResultRow>> filter(std::vector<ResultRow> rows, const std::vector<QueryCondition>& conditions,
                                      const ColumnTypes* types) {
  if (conditions.empty()) return rows;
  std::vector<ResultRow> kept;
  for (ResultRow& row : rows) {
    bool keep = true;
    for (const QueryCondition& c : conditions) {
      HX_ASSIGN_OR_RETURN(const bool holds, condition_holds(row, c, types));
      if (!holds) {
        keep = false;
        // Later conditions are not evaluated for this row, so an error one of them would raise
        // appears only if some row passes the conditions before it.
        break;
      }
    }
    // The row is moved out after its last condition, since condition_holds() reads references into
    // it.
    if (keep) kept.push_back(std::move(row));
  }
  return kept;
}

// Sorts ascending by the first listed column. The sort is stable, so rows with equal keys stay in
// the order the read produced. Null keys come first: null, 3, 1 becomes null, 1, 3.
void sort(std::vector<ResultRow>& rows, const std::vector<std::string>& columns, const ColumnTypes* types) {
  if (columns.empty() || rows.size() < 2) return;
  const std::string& key = columns.front();
  const CqlType* type = types != nullptr ? types->find(key) : nullptr;
  std::stable_sort(rows.begin(), rows.end(), [&](const ResultRow& a, const ResultRow& b) {
    const auto order = compare_filter_values(value_or_null(a, key), value_or_null(b, key), type);
    // A comparator has no way to report an error, so a pair that cannot be compared counts as "not
    // less" instead of failing the query as it would in a filter.
    return order && *order < 0;
  });
}

// Rebuilds each row with the named columns alone. Steps that run after this one no longer see the
// dropped columns: value_or_null() gives them null, so a sort or filter on such a column has to
// come earlier in the plan.
void project(std::vector<ResultRow>& rows, const std::vector<std::string>& columns) {
  std::vector<ColumnName> names;
  names.reserve(columns.size());
  for (const std::string& column : columns) names.emplace_back(column);
  // One shape serves all the rows, which share it through the pointer instead of each holding the
  // column names.
  const RowShapePtr shape = std::make_shared<const RowShape>(names);
  for (ResultRow& row : rows) {
    RowValues values(shape);
    for (std::size_t slot = 0; slot < shape->size(); ++slot) {
      // A name the row lacks leaves its slot unset and is no error. The new values are filled
      // completely before they replace row.values, because `v` points into the old ones.
      if (const Value* v = row.values.find_value(shape->name(slot).view())) values.set(slot, *v);
    }
    row.values = std::move(values);
    row.cell_metadata.reset();
  }
}

// The first condition on `column`, taking the steps and their conditions in
// order.
const QueryCondition* find_condition(const std::vector<PlanStep>& steps, std::string_view column) {
  for (const PlanStep& step : steps) {
    for (const QueryCondition& c : step.conditions) {
      // The pointer leads into the plan's own steps, so it is valid for as long as the plan is and
      // must not outlive it.
      if (c.column == column) return &c;
    }
  }
  return nullptr;
}

// Needs nothing but operator< on the type. For booleans this puts false before true.
template <typename T>
std::weak_ordering order_of(const T& a, const T& b) {
  return a < b ? std::weak_ordering::less : (b < a ? std::weak_ordering::greater : std::weak_ordering::equivalent);
}

// Reduces the compare result to its sign, since its size carries no meaning. A prefix comes before
// the longer text ("ab" before "abc"), and capitals come before small letters ("Z" before "a"); no
// locale is involved.
std::weak_ordering bytewise(std::string_view a, std::string_view b) {
  // std::string_view compares chars as unsigned through char_traits.
  const int c = a.compare(b);
  return c < 0 ? std::weak_ordering::less : (c > 0 ? std::weak_ordering::greater : std::weak_ordering::equivalent);
}

}  // namespace

// A null clock is replaced by the system clock, so the read paths can use clock_ without checking
// it.
QueryExecutor::QueryExecutor(std::shared_ptr<const StorageEngine> storage, std::shared_ptr<const Clock> clock)
    : storage_(std::move(storage)), clock_(clock ? std::move(clock) : std::make_shared<SystemClock>()) {}

Result<ResultSet> QueryExecutor::execute(const QueryPlan& plan) const {
  const auto start = std::chrono::steady_clock::now();
  // All refusals come before the first read, so a refused plan costs no table access and its error
  // does not depend on whether the table exists.
  if (auto refused = statement_refusal(plan.statement)) return fail(std::move(*refused));
  if (const auto word = refused_write_word(plan.statement)) return fail(unsupported_write(*word));
  if (has_insert_step(plan)) return fail(unsupported_write("INSERT"));

  std::vector<ResultRow> rows;
  switch (plan.plan_type) {
    case QueryPlanType::TableScan: {
      HX_ASSIGN_OR_RETURN(rows, execute_table_scan(plan));
      break;
    }
    case QueryPlanType::IndexScan: {
      HX_ASSIGN_OR_RETURN(rows, execute_index_scan(plan));
      break;
    }
    case QueryPlanType::PointLookup: {
      HX_ASSIGN_OR_RETURN(rows, execute_point_lookup(plan));
      break;
    }
    case QueryPlanType::RangeScan: {
      HX_ASSIGN_OR_RETURN(rows, execute_range_scan(plan));
      break;
    }
    case QueryPlanType::Join:
    case QueryPlanType::Aggregation:
    case QueryPlanType::Subquery:
      // Nothing here joins, aggregates or nests: an empty answer would
      // pass for a real one.
      return fail(Error::unsupported_query(
          fmt::format("{} plans are not supported by the generic executor", plan_type_name(plan.plan_type))));
  }

  ResultSet result;
  result.rows = std::move(rows);
  result.plan_type = std::string(plan_type_name(plan.plan_type));
  result.access_path_names = plan_access_path_names(plan);
  result.access_path = AccessPath::Unknown;
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // The cast to milliseconds cuts off the fraction: 1.9 ms is reported as 1, and anything under a
  // millisecond as 0. The time covers the read and all plan steps.
  result.execution_time_ms =
      static_cast<std::uint64_t>(std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
  return result;
}

Result<std::vector<ResultRow>> QueryExecutor::execute_table_scan(const QueryPlan& plan) const {
  HX_ASSIGN_OR_RETURN(const std::string table, plan_table(plan));
  // One step marked parallel is enough to switch the whole read to the streamed scan. The choice
  // changes how partitions arrive; the plan steps are applied afterwards in both cases.
  const bool streamed = std::any_of(plan.steps.begin(), plan.steps.end(), [](const PlanStep& s) { return s.parallel; });
  HX_ASSIGN_OR_RETURN(TableRows read, scan_table(table, streamed));
  return apply_plan_steps(std::move(read.rows), plan.steps, &read.types);
}

// Reads the whole table just as an unstreamed table scan does. The range itself is not pushed down
// to the read: the conditions in the plan's Filter steps cut the rows to it.
Result<std::vector<ResultRow>> QueryExecutor::execute_range_scan(const QueryPlan& plan) const {
  HX_ASSIGN_OR_RETURN(const std::string table, plan_table(plan));
  HX_ASSIGN_OR_RETURN(TableRows read, scan_table(table, false));
  return apply_plan_steps(std::move(read.rows), plan.steps, &read.types);
}

Result<std::vector<ResultRow>> QueryExecutor::execute_index_scan(const QueryPlan& plan) const {
  HX_ASSIGN_OR_RETURN(const std::string table, plan_table(plan));
  if (plan.index_hints.empty()) return fail(Error::query_execution("No index selected"));
  const IndexHint& hint = plan.index_hints.front();
  // A hint without columns gives an empty name, so the search below looks for a condition on a
  // column named "" and normally ends in one of the errors that follow.
  const std::string_view column = hint.columns.empty() ? std::string_view() : std::string_view(hint.columns.front());
  const QueryCondition* condition = find_condition(plan.steps, column);
  if (condition == nullptr) {
    switch (hint.kind) {
      case IndexHintKind::Primary: return fail(Error::query_execution("No condition found for primary key"));
      case IndexHintKind::Secondary: return fail(Error::query_execution("No condition found for index"));
      case IndexHintKind::BloomFilter: return fail(Error::query_execution("No condition found for bloom filter"));
    }
  }
  // A secondary hint has no index behind it: the table is read whole and
  // the plan's Filter step selects.
  Result<TableRows> read =
      hint.kind == IndexHintKind::Secondary ? scan_table(table, false) : lookup_partition(table, {*condition});
  // The lookup was given the hinted condition alone. Conditions on other columns take effect in
  // the plan's Filter steps below, so those steps are needed even after a successful key lookup.
  if (!read) return fail(std::move(read.error()));
  return apply_plan_steps(std::move(read->rows), plan.steps, &read->types);
}

// Looks up by the conditions of the first step that has some. Those of later steps play no part in
// finding the partition and are applied with the plan steps. Filtering twice by the same
// conditions does not change the result.
Result<std::vector<ResultRow>> QueryExecutor::execute_point_lookup(const QueryPlan& plan) const {
  HX_ASSIGN_OR_RETURN(const std::string table, plan_table(plan));
  const auto step = std::find_if(plan.steps.begin(), plan.steps.end(),
                                 [](const PlanStep& s) { return !s.conditions.empty(); });
  if (step == plan.steps.end()) return fail(Error::query_execution("No lookup condition found"));
  HX_ASSIGN_OR_RETURN(TableRows read, lookup_partition(table, step->conditions));
  return apply_plan_steps(std::move(read.rows), plan.steps, &read.types);
}

Result<QueryExecutor::OpenedTable> QueryExecutor::open_table(const std::string& table) const {
  Result<TableReadSet> opened = storage_->read_set(table);
  if (!opened) {
    // A missing table becomes a query error with its own message; other storage errors go to the
    // caller unchanged.
    if (opened.error().kind() == ErrorKind::NotFound) {
      return fail(Error::query_execution(missing_table_message(table)));
    }
    return fail(std::move(opened.error()));
  }
  if (opened->schema == nullptr) return fail(Error::query_execution("No schema for table " + opened->table_key));
  HX_ASSIGN_OR_RETURN(std::shared_ptr<const ColumnLayout> layout, table_layout(*opened));
  // The layout is worked out from the read set before the set is moved into the result; the other
  // way round it would read a moved-from object.
  return OpenedTable{std::move(*opened), std::move(layout)};
}

// Returns the rows that satisfy `conditions`, by a read of one partition where they fix the full
// key and by a full scan otherwise. Callers get the same kind of answer either way; the cost is
// what differs.
Result<QueryExecutor::TableRows> QueryExecutor::lookup_partition(const std::string& table,
                                                                 const std::vector<QueryCondition>& conditions) const {
  HX_ASSIGN_OR_RETURN(const OpenedTable opened, open_table(table));
  const TableReadSet& set = opened.set;
  const std::shared_ptr<const ColumnLayout>& layout = opened.layout;
  ReadOptions options;
  // The clock is read once, so all partitions of this read are taken at the same second.
  options.now = clock_->now_seconds();

  // The key is built from the table's own partition-key columns and types,
  // never from the column name the planner guessed: equalities on every
  // key column name one partition. Anything less reads the table, and the
  // conditions then keep what they select.
  std::vector<PushedRestriction> restrictions;
  for (const QueryCondition& c : conditions) {
    // Ranges, IN and the other operators cannot form a key here and are left to the filter at the
    // end.
    if (c.op == ComparisonOperator::Equal) {
      restrictions.push_back(PushedRestriction{c.column, {c.value}, std::nullopt, RestrictionOp::Equal});
    }
  }
  const RowAssembler assembler(*set.schema, *layout, {}, false);
  std::vector<ResultRow> rows;
  const PartitionKeyLookup lookup = lookup_partitions(restrictions, set.schema.get());
  // With a partition key of (a, b), `a = 1 AND b = 2` gives a single key and a point read, whereas
  // `a = 1` alone takes the full scan below.
  if (const auto* single = std::get_if<SingleKey>(&lookup)) {
    HX_ASSIGN_OR_RETURN(std::optional<Partition> partition, point_read(set, *layout, single->key, options));
    // A key that is not stored gives no rows and no error.
    if (partition) assembler.append(*partition, rows);
  } else {
    HX_ASSIGN_OR_RETURN(std::vector<Partition> partitions, merged_scan(set, *layout, ScanRequest{}, options));
    for (Partition& p : partitions) assembler.append(p, rows);
  }
  ColumnTypes types(*set.schema);
  // Runs after the point read too, because the conditions may include non-equalities or columns
  // outside the key. It uses `types` before they are moved into the result on the next line.
  HX_ASSIGN_OR_RETURN(rows, filter(std::move(rows), conditions, &types));
  return TableRows{std::move(rows), std::move(types)};
}

// Gathers the whole table without applying any condition. The streamed form takes partitions from
// a stream one at a time, but the rows still all end up in memory before the caller gets them.
Result<QueryExecutor::TableRows> QueryExecutor::scan_table(const std::string& table, bool streamed) const {
  HX_ASSIGN_OR_RETURN(const OpenedTable opened, open_table(table));
  const TableReadSet& set = opened.set;
  const std::shared_ptr<const ColumnLayout>& layout = opened.layout;
  ReadOptions options;
  options.now = clock_->now_seconds();
  const RowAssembler assembler(*set.schema, *layout, {}, false);
  std::vector<ResultRow> rows;
  if (!streamed) {
    HX_ASSIGN_OR_RETURN(std::vector<Partition> partitions, merged_scan(set, *layout, ScanRequest{}, options));
    for (Partition& p : partitions) assembler.append(p, rows);
    return TableRows{std::move(rows), ColumnTypes(*set.schema)};
  }
  HX_ASSIGN_OR_RETURN(std::unique_ptr<TableStream> stream,
                      streamed_scan(set, layout, ScanRequest{}, options, kStreamChannelCapacity));
  for (;;) {
    // An error ends the read; the rows gathered before it are dropped.
    HX_ASSIGN_OR_RETURN(std::optional<Partition> partition, stream->next());
    // An empty optional marks the end of the stream, as opposed to an error, which has already
    // returned.
    if (!partition) break;
    assembler.append(*partition, rows);
  }
  return TableRows{std::move(rows), ColumnTypes(*set.schema)};
}

// Derives the names from the plan alone, without running it, so they have to be kept in step with
// what the read paths really do.
std::vector<std::string> plan_access_path_names(const QueryPlan& plan) {
  const IndexHint* first = plan.index_hints.empty() ? nullptr : &plan.index_hints.front();
  switch (plan.plan_type) {
    case QueryPlanType::TableScan:
    case QueryPlanType::RangeScan: return {"scan"};
    case QueryPlanType::IndexScan:
      // A secondary hint is reported as a scan because execute_index_scan() reads the whole table
      // for it. Primary and bloom filter hints report their own name.
      if (first == nullptr || first->kind == IndexHintKind::Secondary) return {"scan"};
      return {first->name};
    case QueryPlanType::PointLookup: return {first == nullptr ? std::string("PRIMARY") : first->name};
    case QueryPlanType::Join:
    case QueryPlanType::Aggregation:
    case QueryPlanType::Subquery: return {};
  }
  return {};
}

// Runs the steps strictly in the given order, each on the rows the one before it left. `types` may
// be null, and the first filter error ends the run.
Result<std::vector<ResultRow>> apply_plan_steps(std::vector<ResultRow> rows, const std::vector<PlanStep>& steps,
                                                const ColumnTypes* types) {
  for (const PlanStep& step : steps) {
    switch (step.step_type) {
      case PlanStepType::Filter: {
        HX_ASSIGN_OR_RETURN(rows, filter(std::move(rows), step.conditions, types));
        break;
      }
      case PlanStepType::Sort: sort(rows, step.columns, types); break;
      case PlanStepType::Project: project(rows, step.columns); break;
      // Other step types leave the rows as they are. Insert steps do not get this far through
      // execute(), which refuses them.
      default: break;
    }
  }
  return rows;
}

// Orders two values for range conditions and sorting. The checks go from null to empty to kind,
// and that order matters: null and empty may meet a value of any kind, and would fail as a
// mismatch if the kinds were compared first. Null comes before empty, and empty before the rest.
Result<std::weak_ordering> compare_filter_values(const Value& left, const Value& right, const CqlType* type) {
  using K = Value::Kind;
  if (left.is_null()) return right.is_null() ? std::weak_ordering::equivalent : std::weak_ordering::less;
  if (right.is_null()) return std::weak_ordering::greater;
  // An empty value (a column written with no bytes) orders before every
  // other, as Cassandra's comparators put it.
  if (left.kind() == K::Empty || right.kind() == K::Empty) {
    // Compares two booleans, with false before true: an empty left against a text right is false
    // against true, so less. Two empty values are equivalent.
    return (left.kind() != K::Empty) <=> (right.kind() != K::Empty);
  }
  // Nothing is converted here, so even two numbers fail if their kinds differ.
  if (left.kind() != right.kind()) return fail(Error::query_execution("Cannot compare values of different types"));
  switch (left.kind()) {
    case K::Boolean: return order_of(left.get<K::Boolean>(), right.get<K::Boolean>());
    case K::Integer: return order_of(left.get<K::Integer>(), right.get<K::Integer>());
    case K::Float: {
      const double a = left.get<K::Float>();
      const double b = right.get<K::Float>();
      if (std::isnan(a) || std::isnan(b)) return std::weak_ordering::equivalent;
      return order_of(a, b);
    }
    case K::Text: return bytewise(left.get<K::Text>(), right.get<K::Text>());
    case K::Uuid: {
      // A timeuuid orders by its time, as TimeUUIDType does.
      if (type != nullptr) return compare_values(left, right, type);
      const auto& a = left.get<K::Uuid>();
      const auto& b = right.get<K::Uuid>();
      // Without a column type there is no telling a timeuuid from another UUID, so the raw bytes
      // decide.
      const int c = std::memcmp(a.data(), b.data(), a.size());
      return c < 0 ? std::weak_ordering::less : (c > 0 ? std::weak_ordering::greater : std::weak_ordering::equivalent);
    }
    default:
      // Two values of one other kind order as the SELECT pipeline orders
      // them (a bigint column against a bigint, two timestamps).
      return compare_values(left, right, type);
  }
}

}  // namespace hx::query
