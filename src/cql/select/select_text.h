// Text forms of the SELECT tree. The forms of expressions, comparison
// operators and aggregate kinds are what users see in result-column names
// and messages; the statement and condition forms serve debugging and tests.
#pragma once

#include <string>
#include <string_view>

#include "cql/select/select_tree.h"

namespace hx::cql {

std::string_view aggregate_kind_name(AggregateKind kind);
std::string_view comparison_operator_name(ComparisonOperator op);
std::string_view arithmetic_operator_name(ArithmeticOperator op);
std::string_view write_time_ttl_function_name(WriteTimeTtlFunction function);

// Column(ColumnRef { table: None, column: "a" }),
// Aggregate(AggregateFunction { function: Count, args: [BindMarker(0)], distinct: false }), ...
std::string expression_text(const SelectExpression& expression);
std::string column_ref_text(const ColumnRef& column);
std::string condition_text(const WhereCondition& condition);
std::string statement_text(const SelectStatement& statement);

}  // namespace hx::cql
