// Builders for query tests: statements from CQL text and rows from
// name/value lists.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cql/select/select_parser.h"
#include "query/result.h"
#include "query/row_eval.h"
#include "types/value_text.h"

namespace hx::query::testing {

inline cql::SelectStatement parse(const std::string& text) {
  auto parsed = cql::parse_select(text);
  EXPECT_TRUE(parsed.has_value()) << text << ": " << (parsed ? "" : parsed.error().to_string());
  return parsed ? std::move(*parsed) : cql::SelectStatement{};
}

// The WHERE condition of "SELECT * FROM t WHERE <text>".
inline cql::WhereCondition where(const std::string& text) {
  auto statement = parse("SELECT * FROM t WHERE " + text);
  return statement.where_clause ? std::move(*statement.where_clause) : cql::WhereCondition{};
}

// The first select item of "SELECT <text> FROM t".
inline cql::SelectExpression expression(const std::string& text) {
  auto statement = parse("SELECT " + text + " FROM t");
  const auto* list = std::get_if<cql::SelectList::Columns>(&statement.columns.list);
  return list != nullptr && !list->items.empty() ? list->items.front() : cql::SelectExpression{};
}

inline cql::SelectExpression column(const char* name) { return cql::SelectExpression{cql::ColumnRef{std::nullopt, name}}; }
inline cql::SelectExpression literal(Value v) { return cql::SelectExpression{std::move(v)}; }

// left <op> right; the SELECT parser does not read arithmetic yet.
inline cql::SelectExpression arithmetic(cql::SelectExpression left, cql::ArithmeticOperator op,
                                        cql::SelectExpression right) {
  return cql::SelectExpression{cql::ArithmeticExpression{std::move(left), op, std::move(right)}};
}

inline cql::SelectExpression aliased(cql::SelectExpression inner, const char* alias) {
  return cql::SelectExpression{cql::AliasedExpression{std::move(inner), alias}};
}

// The condition "<column> <op> <operand>" for operators the parser does not read.
inline cql::WhereCondition comparison(const char* name, cql::ComparisonOperator op, cql::ComparisonOperand operand) {
  return cql::WhereCondition{cql::Comparison{column(name), op, std::move(operand)}};
}

inline ResultRow row(std::initializer_list<std::pair<const char*, Value>> cells, Bytes partition_key = {}) {
  ResultRow out;
  for (const auto& [name, value] : cells) out.values.insert_or_assign(ColumnName(name), value);
  out.partition_key = std::move(partition_key);
  return out;
}

// A result's rows, one line a row: each column's name and value in the
// result's order ("-" for none).
inline std::vector<std::string> row_lines(const ResultSet& result) {
  std::vector<std::string> out;
  for (const ResultRow& row : result.rows) {
    std::string line;
    for (const ResultColumn& column : result.columns) {
      const Value* v = row.find(column.name);
      line += column.name + "=" + (v ? debug_value(*v) : "-") + " ";
    }
    out.push_back(std::move(line));
  }
  return out;
}

class FixedClock final : public Clock {
 public:
  explicit FixedClock(std::int64_t now) : now_(now) {}
  std::int64_t now_seconds() const override { return now_; }

 private:
  std::int64_t now_;
};

}  // namespace hx::query::testing
