// Output columns of a SELECT: their names, value kinds, CQL types and
// positions, derived from the statement and the table schema before any data
// is read; and the evaluation of the select items of a constant query.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "cql/select/select_tree.h"
#include "query/result.h"
#include "schema/table_schema.h"
#include "types/cql_type.h"
#include "types/value.h"

namespace hx::query {

struct TableReference {
  std::optional<std::string> keyspace;
  std::string table;
};

// The expression inside any aliases (`x AS a AS b` is x).
const cql::SelectExpression& innermost(const cql::SelectExpression& expression);

// Splits at the first "."; the table part may hold further dots.
TableReference split_table_reference(std::string_view text);

// The FROM table text, qualified or bare as written.
std::string table_reference_text(const cql::TableRef& from);

// A column of the given type tree (user types with their fields), which the
// result column carries for what maps or renders its values, and the value
// kind it reports. Without a tree (a type text that never read) the column
// has no CQL type and the kind Text.
ResultColumn describe_column(std::string name, std::optional<std::string> table_name, std::uint64_t position,
                             const CqlTypeRef& type);

struct AggregateName {
  std::string argument;  // "*", a column name or an alias
  std::string output;    // "Count(*)", "Sum_price", "Max"
};

AggregateName aggregate_output_name(const cql::AggregateFunction& aggregate);

// The output columns in output order. `*` lists the schema's columns in
// Cassandra's order (the partition key and the clustering columns as
// declared, then the static and then the regular columns by name); explicit items are named as output_names() names them and typed
// by what they compute (select_item_type).
std::vector<ResultColumn> project_columns(const cql::SelectStatement& statement, const TableSchema* schema);

// The type of a select item's values where the statement decides it: a
// column's (or a field's) own, an aggregate's, a write time's or TTL's, a
// CAST's target, toJson's text. None for what only its values tell. A column
// qualified by `from`'s alias is that column; any other qualifier names a
// user-type column whose field it is.
std::optional<CqlTypeRef> select_item_type(const cql::SelectExpression& item, const TableSchema* schema,
                                           const cql::TableRef* from = nullptr);

// The type text of a CAST(x AS type) call, or of a cast function's call
// (cast_as_int(x)); none for any other call.
std::optional<std::string_view> cast_target(const cql::FunctionCall& call);

// A CAST to its argument's own type is that argument, as Cassandra drops
// it: its name, its type and its value (an empty one stays empty). Drops
// every such CAST from the select items, at any depth, where the schema
// gives the argument's type.
void drop_own_type_casts(cql::SelectStatement& statement, const TableSchema& schema);

// Whether a qualified column names the FROM table's alias rather than a
// field of a user-type column.
bool names_table(const cql::ColumnRef& column, const cql::TableRef& from);
// The output name of a column item: the column, or u.city for a field.
std::string column_item_name(const cql::ColumnRef& column, const cql::TableRef* from);

// The output name of each select item, in order: its column's name (u.city
// for a field), its alias, its aggregate's name, writetime(c) or ttl(c), or
// "col_<i>" for the i-th item. A name the statement gives (a column's, an
// alias) stays as written, however often it comes; a computed name that
// such a name or an earlier item already holds takes the first free suffix
// of "_2", "_3", ...: MIN(a + 1), MIN(b + 1) are Min and Min_2.
std::vector<std::string> output_names(const std::vector<cql::SelectExpression>& items, const cql::TableRef* from);

struct ConstantResult {
  Value value;
  std::optional<std::string> alias;
};

// A select item of a query without a table: literals and arithmetic on them.
Result<ConstantResult> evaluate_constant_expression(const cql::SelectExpression& expression);

// Arithmetic of constants: both sides Integer, BigInt or Float of one kind;
// a sign negates any number.
Result<Value> constant_arithmetic(cql::ArithmeticOperator op, const Value& left, const Value& right);

}  // namespace hx::query
