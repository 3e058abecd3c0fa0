// The keyword statement parser of the generic planning path: a statement is
// classified by its first word and cut into parts by searching for its clause
// keywords, without a full grammar. SELECTs must pass the feature validator
// first. Failures are QueryExecution errors (UnsupportedQuery from the
// validator).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cql/select/select_tree.h"
#include "base/error.h"
#include "types/value.h"

namespace hx::cql {

// Stored in one byte. Codes 6 and 7 belong to kinds this parser never
// produces.
enum class QueryType : std::uint8_t {
  Select = 0,
  Insert = 1,
  Update = 2,
  Delete = 3,
  CreateTable = 4,
  DropTable = 5,
  Describe = 8,
  Use = 9,
};

std::string_view query_type_name(QueryType type);

struct QueryCondition {
  std::string column;
  ComparisonOperator op = ComparisonOperator::Equal;
  hx::Value value;
};

struct ParsedQuery {
  QueryType query_type = QueryType::Select;
  std::optional<std::string> table;  // as written; the keyspace for USE
  std::vector<std::string> columns;  // SELECT or INSERT column list
  std::vector<hx::Value> values;     // INSERT values in order
  // Absent without WHERE. When present it holds every condition of the
  // clause (joined by AND); a clause that cannot be read whole is refused.
  std::optional<std::vector<QueryCondition>> where_clause;
  std::vector<std::pair<std::string, bool>> order_by;  // (column, descending); always empty here
  std::optional<std::uint64_t> limit;
  std::map<std::string, hx::Value> set_values;  // UPDATE assignments
  std::string text;                             // the statement, trimmed

  static ParsedQuery make(QueryType type, std::optional<std::string> table, std::string text);
};

Result<ParsedQuery> parse_query(std::string_view text);

// One value as written in a keyword statement; never fails: a quoted CQL
// string gives Text, then Integer (32-bit), Float, Uuid, Boolean and Null are
// tried, and anything else is Text of the whole text.
hx::Value parse_value_literal(std::string_view text);

}  // namespace hx::cql
