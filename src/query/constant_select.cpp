/*
 * Answers a SELECT without FROM by evaluating its items into a single row in memory. The check
 * before a run and the run itself both go through constant_row, so they refuse the same items with
 * the same errors. The run then applies OFFSET, LIMIT and the size limits in that order, so a row
 * already dropped does not count against the limits.
 */
#include "query/constant_select.h"

#include <limits>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "query/projection.h"

namespace hx::query {

namespace {

// The key of the one row, which no table gave it.
const Bytes kConstantRowKey = {0x01};

// A caller's 0 means no limit, so it becomes the largest number before it is compared with
// anything.
std::uint64_t or_unbounded(std::uint64_t limit) {
  return limit == 0 ? std::numeric_limits<std::uint64_t>::max() : limit;
}

// The columns and the one row of the statement's items, before OFFSET,
// LIMIT and the size limits.
struct ConstantRow {
  std::vector<ResultColumn> columns;
  ResultRow row;
};

Result<ConstantRow> constant_row(const cql::SelectStatement& statement) {
  const std::vector<cql::SelectExpression>* items = nullptr;
  // DISTINCT is read like a plain list, since one row has no duplicates.
  if (const auto* list = std::get_if<cql::SelectList::Columns>(&statement.columns.list)) items = &list->items;
  if (const auto* list = std::get_if<cql::SelectList::DistinctColumns>(&statement.columns.list)) items = &list->items;
  if (items == nullptr) return fail(Error::query_execution("SELECT * requires a FROM clause"));

  ConstantRow out;
  out.row.partition_key = kConstantRowKey;
  for (std::size_t i = 0; i < items->size(); ++i) {
    HX_ASSIGN_OR_RETURN(ConstantResult constant, evaluate_constant_expression((*items)[i]));
    ResultColumn column;
    // The number is the item's place in the list, so aliased items use one up: 1 AS a, 2 gives a
    // and column_1.
    column.name = constant.alias ? std::move(*constant.alias) : "column_" + std::to_string(i);
    column.position = i;
    // A later item of the same name replaces the value.
    if (!constant.value.is_null()) {
      out.row.values.insert_or_assign(column.name, std::move(constant.value));
    } else {
      // A null is kept as an absent key, so it must also remove an earlier value: 1 AS a, NULL AS
      // a lists two columns but leaves no value for a.
      out.row.values.erase(column.name);
    }
    out.columns.push_back(std::move(column));
  }
  return out;
}

}  // namespace

Status check_constant_select(const cql::SelectStatement& statement) {
  HX_TRY(constant_row(statement));
  return {};
}

Result<ResultSet> run_constant_select(const SelectPlan& plan, std::uint64_t max_result_bytes,
                                      std::uint64_t max_result_rows) {
  const cql::SelectStatement& statement = plan.statement;
  HX_ASSIGN_OR_RETURN(ConstantRow constant, constant_row(statement));
  std::vector<ResultColumn> columns = std::move(constant.columns);
  ResultRow row = std::move(constant.row);
  std::vector<ResultRow> rows;
  rows.push_back(std::move(row));
  if (statement.offset && *statement.offset > 0) rows.clear();
  if (statement.limit && *statement.limit == 0) rows.clear();
  HX_TRY(check_result_limits(rows, or_unbounded(max_result_bytes), or_unbounded(max_result_rows)));

  ResultSet result;
  result.columns = ResultColumns(std::move(columns));
  result.rows = std::move(rows);
  // Counted from result.rows because rows has been moved from; a row dropped above makes both
  // counts 0.
  result.rows_affected = result.rows.size();
  result.total_rows = result.rows.size();
  return result;
}

}  // namespace hx::query
