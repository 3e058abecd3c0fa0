// Evaluation of SELECT expressions and WHERE conditions against one result
// row: the Filter, Sort and Project steps and HAVING run on it.
//
// Conditions follow CQL filtering: a cell the row does not hold is null, and
// a comparison with null, or between values that do not compare (text with a
// number), is not satisfied. It is unknown rather than false, so NOT of it is
// not satisfied either; AND and OR combine unknowns as SQL does.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"
#include "cql/select/select_tree.h"
#include "query/result.h"
#include "schema/table_schema.h"
#include "types/cql_type.h"
#include "types/value.h"

namespace hx::query {

// The time source of TTL evaluation.
class Clock {
 public:
  virtual ~Clock() = default;
  // Whole seconds since the Unix epoch; 0 before it.
  virtual std::int64_t now_seconds() const = 0;
};

class SystemClock final : public Clock {
 public:
  std::int64_t now_seconds() const override;
};

// Largest TTL a cell can report: Cassandra's limit on a TTL.
inline constexpr std::int64_t kMaxReportedTtl = 2147483647;

// The column types under which a table's values compare where their kinds
// alone would order them otherwise: a timeuuid orders by its time, as
// Cassandra's TimeUUIDType does, not as a uuid, also inside a collection,
// tuple or user type. Only such columns are held, so looking up any other
// costs next to nothing; with none, values compare by their kinds.
class ColumnTypes {
 public:
  ColumnTypes() = default;
  explicit ColumnTypes(const TableSchema& schema);

  // The column's type, or null when its values' kinds decide their order.
  const CqlType* find(std::string_view column) const;
  // The type of the expression's values where it names a column, or a field
  // of a user-type column; null otherwise.
  const CqlType* of(const cql::SelectExpression& expression) const;
  const CqlType* of(const cql::ColumnRef& column) const;
  bool empty() const { return types_.empty(); }
  // Whether the expression names a clustering column declared DESC, whose
  // type Cassandra reverses.
  bool reversed(const cql::SelectExpression& expression) const;
  // A partition-key column: its type, and the place of its component in a
  // serialised key of key_columns() components.
  struct KeyComponent {
    std::string name;
    CqlTypeRef type;
    std::size_t index = 0;
  };
  // The partition-key column `column` names; none for another column.
  const KeyComponent* key_component(const cql::ColumnRef& column) const;
  std::size_t key_columns() const { return keys_.size(); }

 private:
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  // By name: a row's values are compared under them one column at a time.
  std::unordered_map<std::string, CqlTypeRef, NameHash, std::equal_to<>> types_;
  // The clustering columns declared DESC.
  std::vector<std::string> reversed_;
  std::vector<KeyComponent> keys_;
};

// MAXWRITETIME(column): reads the column's cell metadata like WRITETIME.
bool is_max_write_time(const cql::FunctionCall& call);

// The row's value under `name`, or "Column not found: <name>".
Result<const Value*> lookup_column(const ResultRow& row, std::string_view name);

// The value of one expression for the row. A column the row does not hold
// is null. Aggregates, function calls and unbound markers fail. The keys of
// a slice compare under their column's type from `types`, when it is there.
Result<Value> evaluate_row_expression(const Clock& clock, const cql::SelectExpression& expression,
                                      const ResultRow& row, const ColumnTypes* types = nullptr);

// A list index, map key lookup or set membership test.
Result<Value> evaluate_collection_access(const Clock& clock, const cql::CollectionAccess& access,
                                         const ResultRow& row);

// Whether a key of a collection (a map's key, a set's element) is the one a
// subscript written in the statement names (m['a']), or lies within a
// slice's bounds (m['a'..'c'], a bound absent or null leaving its side
// open), the bounds compared under `key_type` when given.
bool collection_key_is(const Value& key, const Value& subscript);
bool collection_key_within(const Value& key, const std::optional<Value>& from, const std::optional<Value>& to,
                           const CqlType* key_type);

// Whether the row satisfies the condition (an unknown outcome is not). A
// column's values order under its type from `types`, when it is there.
Result<bool> evaluate_condition(const Clock& clock, const cql::WhereCondition& condition, const ResultRow& row,
                                const ColumnTypes* types = nullptr);
Result<bool> evaluate_comparison(const Clock& clock, const cql::Comparison& comparison, const ResultRow& row,
                                 const ColumnTypes* types = nullptr);

}  // namespace hx::query
