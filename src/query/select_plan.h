// The optimised form of a SELECT: the ordered steps of its pipeline, the
// restrictions lifted out of the WHERE clause for key lookups, slices and
// token ranges, and the aggregation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "cql/select/select_tree.h"
#include "types/cql_type.h"
#include "types/value.h"

namespace hx {
struct TableSchema;
}

namespace hx::query {

// Stored in one byte; the codes are stable.
enum class RestrictionOp : std::uint8_t {
  Equal = 0,
  Between = 1,
  GreaterThan = 2,
  GreaterThanOrEqual = 3,
  LessThan = 4,
  LessThanOrEqual = 5,
  In = 6,
  // Holds every row that has a value in the column, and takes no values:
  // what a slice bounded before every value the column stores leaves of it.
  Any = 7,
};

// One comparison of a column (or of token() of the partition key) with
// literal values. A pushed restriction says exactly what its comparison
// says, so the comparison needs no row-level evaluation besides it.
struct PushedRestriction {
  std::string target;  // the column name, or "token(a, b)"
  std::vector<Value> values;  // one; two (low, high) for Between; one or more for In
  std::optional<std::vector<std::string>> token_columns;  // token(): its argument columns
  RestrictionOp op = RestrictionOp::Equal;
  // The column's type where it orders values otherwise than their kinds do:
  // a timeuuid, also one inside a tuple, collection or user type, orders as
  // Cassandra's TimeUUIDType (time first, then the other bytes signed), not
  // as a uuid. Set once the table's schema is known; empty otherwise.
  CqlTypeRef type{};
};


struct AggregateSpec {
  std::string argument;  // "*", a column name or an alias
  std::string output_name;
  bool distinct = false;
  cql::AggregateKind function = cql::AggregateKind::Count;
  // An argument worked out from each row rather than read from a column:
  // WRITETIME(v) or TTL(v) (`argument` then names it).
  std::optional<cql::SelectExpression> computed;
};

// The output names an aggregation gives the parts of items that compute on
// aggregates begin with this byte, as no real column or alias does; the
// aggregated rows drop them once the items are worked out.
inline constexpr char kHiddenOutputMark = '\x01';
inline bool is_hidden_output(std::string_view name) { return name.starts_with(kHiddenOutputMark); }

// Where an aggregated row takes a select item's value from: the list of
// AggregationSpec it lies in, and its place there.
enum class AggregateSource : std::uint8_t {
  GroupKey,
  FirstRowColumn,
  FirstRowExpression,
  Aggregate,
  AggregatedExpression,
};

struct AggregateItem {
  AggregateSource source = AggregateSource::Aggregate;
  std::size_t index = 0;
  std::string name;  // the item's output name
};

struct AggregationSpec {
  std::vector<std::string> group_by_columns;  // as written
  // The name each holds in the aggregated rows, parallel: the output name of
  // the first item that selects the column itself, else a hidden name.
  std::vector<std::string> group_by_keys;
  std::vector<AggregateSpec> aggregates;
  // Plain columns of the select list outside GROUP BY, as (source column,
  // output name): Cassandra answers them with the group's first row's value.
  std::vector<std::pair<std::string, std::string>> first_row_columns;
  // Other items without an aggregate (a field b.x, an element m['a'],
  // TTL(v), token(k), c + 1, CAST(c AS text)), as (item, output name):
  // worked out from the group's first row, as Cassandra answers them.
  std::vector<std::pair<cql::SelectExpression, std::string>> first_row_expressions;
  // Items that compute on aggregates (COUNT(*) + 1, CAST(MAX(v) AS text)),
  // as (item, output name), worked out on each aggregated row: each
  // aggregate in the item and each part of it that reads the row was made
  // an aggregate or a first-row item of its own under a hidden name, which
  // the item now reads.
  std::vector<std::pair<cql::SelectExpression, std::string>> aggregated_expressions;
  // SELECT * with GROUP BY: each group is answered by its first row whole.
  bool whole_first_row = false;
  // The select items in order, each with the source of its value. An
  // aggregated row holds a slot for each item, in this order, so that items
  // of one name keep their own values; what no item shows (a key left out,
  // the parts of items on aggregates) follows under its own name. Without
  // items (SELECT *) every value lies under its own name.
  std::vector<AggregateItem> items;
};

// The columns a SELECT reads, as Cassandra's column filter takes them (its
// "queried" columns, against the "fetched" ones it reads besides only to
// tell which rows exist): those its select list names, inside functions,
// casts, aggregates and WRITETIME or TTL too, and those its WHERE clause
// filters on. A row whose primary-key liveness expired is a row only by a
// live cell of one of them, or by a cell of another column no older than
// that liveness. Key columns read nothing here; none left reads every
// column.
struct QueriedColumns {
  // A part of a collection read by an element or slice selection with
  // constant bounds (m['a'], m['a'..'c'], s['x'..]): of a collection that is
  // not frozen, only the cells of those keys are read.
  struct Part {
    std::string column;
    std::optional<Value> element;  // an element selection's key
    std::optional<Value> from;     // a slice's bounds, absent where open
    std::optional<Value> to;
  };
  std::vector<std::string> whole;
  std::vector<Part> parts;
};

struct ScanStep {
  std::string table;
  std::vector<PushedRestriction> restrictions;
  std::vector<std::string> columns;  // empty: every column
  // Every column token() names is fixed by = or IN in the WHERE clause, by
  // any term (a collection, tuple or user-type literal too, which no
  // restriction carries): the token() comparisons then filter the keys named
  // (TokenSelection).
  bool keys_named = false;
  // What the SELECT reads; none for SELECT *, which reads every column.
  std::optional<QueriedColumns> queried = std::nullopt;
};

// Keeps the rows that satisfy the condition. Before aggregation it holds the
// WHERE comparisons that no restriction carries; after it, the HAVING
// condition over the aggregated rows' output names.
struct FilterStep {
  cql::WhereCondition condition;
};

struct SortStep {
  std::vector<cql::OrderByItem> items;
};

struct AggregateStep {
  AggregationSpec spec;
};

// Skips `offset` rows, then keeps at most `limit` (all when absent).
struct LimitStep {
  std::optional<std::uint64_t> offset;
  std::optional<std::uint64_t> limit;
};

struct PerPartitionLimitStep {
  std::uint64_t limit = 0;
};

struct ProjectStep {
  std::vector<cql::SelectExpression> items;
  bool distinct = false;  // SELECT DISTINCT: equal output rows are kept once
};

// Variant order is fixed: Scan, Filter, Sort, Aggregate, Limit,
// PerPartitionLimit, Project.
using SelectPlanStep =
    std::variant<ScanStep, FilterStep, SortStep, AggregateStep, LimitStep, PerPartitionLimitStep, ProjectStep>;

// Steps run in this order where present: Scan, Filter, Aggregate, Filter
// (HAVING), Sort, PerPartitionLimit, Limit, Project. With aggregation the
// Sort runs before the Aggregate instead, on the rows it groups. A DISTINCT
// projection runs before the limits, so that they count distinct rows; a
// DISTINCT with an aggregate keeps one row a partition (a PerPartitionLimit
// of 1) before the Aggregate instead.
struct SelectPlan {
  cql::SelectStatement statement;
  std::vector<SelectPlanStep> steps;
  std::vector<PushedRestriction> restrictions;
  std::optional<AggregationSpec> aggregation;
  // SELECT DISTINCT whose aggregates made it a plain list of one row a
  // partition.
  bool distinct_aggregates = false;
};

class SelectOptimizer {
 public:
  // Validates the statement and builds its plan; QueryExecution errors.
  static Result<SelectPlan> optimize(cql::SelectStatement statement);
};

// Gives the restrictions, in the plan and its scan, the types of their
// columns where these decide the order.
void mark_restriction_types(SelectPlan& plan, const TableSchema& schema);

// Marks the relations of an OR that name partitions in the filter of the
// WHERE clause (cql::Comparison::names_partitions): in each term of an OR,
// the = and IN of constants on partition-key columns where these fix every
// key column, as = and IN at the top fix a key a lookup reads by its bytes.
// A part of the key so restricted alone stays a filter its type's order
// decides.
void mark_partition_relations(SelectPlan& plan, const TableSchema& schema);

// The slices of a read's clustering columns bounded by null, as Cassandra
// reads them: null lies before every value in the order a column is stored,
// so a start there (> or >= null on an ascending column, < or <= on a
// descending one) bounds nothing but still wants a row (the scan's
// restriction becomes Any), and an end there leaves no row (IN ()). Only
// the scan's restrictions change; a null bound of any other column is
// refused before a read (check_relation_values).
void settle_null_slice_bounds(SelectPlan& plan, const TableSchema& schema);

// Whether `token` is the token() function name (ASCII case-insensitive).
bool is_token_function(std::string_view name);

// Refuses malformed token() comparisons, and valid ones where `allowed` is
// false (under OR or NOT).
Status check_token_placement(const cql::WhereCondition& condition, bool allowed);

// Appends the restrictions of the comparisons joined by AND at the top.
Status collect_restrictions(const cql::WhereCondition& condition, std::vector<PushedRestriction>& out);

// The restriction that says exactly what the comparison says, when there is
// one: a column compared with literals, or token() with an integer bound.
Result<std::optional<PushedRestriction>> restriction_from_comparison(const cql::Comparison& comparison);

PushedRestriction make_token_restriction(std::vector<std::string> columns, RestrictionOp op,
                                         std::vector<Value> values);

// The WHERE comparisons that no restriction carries, joined as written; none
// when every comparison became a restriction.
Result<std::optional<cql::WhereCondition>> residual_condition(const cql::WhereCondition& condition);

struct ColumnPair {
  std::string source;
  std::string output;
};
std::optional<ColumnPair> direct_column_pair(const cql::SelectExpression& item);
std::vector<cql::ColumnRef> expression_columns(const cql::SelectExpression& expression);
std::vector<cql::ColumnRef> condition_columns(const cql::WhereCondition& condition);

// Whether a row's value of the restricted column satisfies a column
// restriction: an absent or null value never does, and neither does one
// that does not compare with the bound (text against a number). Literals are
// taken to the value's kind first. An IN list's values count up to its first
// null, as Cassandra reads them.
bool column_restriction_holds(const Value* value, const PushedRestriction& restriction);

}  // namespace hx::query
