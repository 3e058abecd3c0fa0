// The parsed form of a SELECT: statement, select list, expression tree and
// condition tree. Every node owns its children; any part can be copied.
//
// The text forms of expressions, operators and aggregate names reach users
// (result-column names and messages), so they are fixed; see select_text.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "types/cql_type.h"
#include "types/value.h"
#include "base/box.h"

namespace hx::cql {

struct SelectExpression;

struct ColumnRef {
  std::optional<std::string> table;  // the qualifier before the dot, as written
  std::string column;                // as written; "*" inside COUNT(*)
};

enum class AggregateKind : std::uint8_t { Count, Sum, Avg, Min, Max };

struct AggregateFunction {
  AggregateKind function = AggregateKind::Count;
  std::vector<SelectExpression> args;
  bool distinct = false;
};

// An argument of another type than the parameter it fills, whose bytes the
// parameter's type reads (a blob reads any value's, a date an int's, a
// timestamp a bigint's): binding the statement marks it, and the call reads
// the argument's value from its bytes, as Cassandra passes it.
struct ArgumentReading {
  std::size_t argument = 0;
  CqlType from;
  CqlType to;
};

struct FunctionCall {
  std::string name;  // as written, not case-folded
  std::vector<SelectExpression> args;
  std::vector<ArgumentReading> readings;  // none as parsed
};

enum class WriteTimeTtlFunction : std::uint8_t { WriteTime, Ttl };

struct WriteTimeTtlCall {
  WriteTimeTtlFunction function = WriteTimeTtlFunction::WriteTime;
  std::string column;
  std::optional<std::string> alias;
};

// Negate is the sign before an operand that is not a number literal (-c):
// it negates `right` in its own type, where 0 - c would take the wider type
// of the two; `left` holds a literal 0 that evaluation does not read.
enum class ArithmeticOperator : std::uint8_t { Add, Subtract, Multiply, Divide, Modulo, Negate };

struct ArithmeticExpression {
  Box<SelectExpression> left;
  ArithmeticOperator op = ArithmeticOperator::Add;
  Box<SelectExpression> right;
};

// An element of a collection column: m['k'], l[0], s['a']. The parser
// writes MapKey for every subscript; evaluation follows the collection it
// finds (a list's index, a map's key, a set's element).
struct CollectionAccess {
  enum class Kind : std::uint8_t { ListIndex, MapKey, SetContains };
  Kind kind = Kind::ListIndex;
  ColumnRef collection;
  Box<SelectExpression> element;  // the index, key or element
};

struct BindMarker {
  std::uint64_t index = 0;  // counted from 0 in text order within the statement
};

struct AliasedExpression {
  Box<SelectExpression> expression;
  std::string alias;
};

// A list, set, map, tuple or user-type value written with its elements,
// which may be any expressions: [1, 2], {1, 2}, {'a': 1}, (1, 'a'),
// {street: 'x'}. {} is written for an empty map or set alike and is read as
// a Map; the value it meets decides.
struct CompositeLiteral {
  enum class Kind : std::uint8_t { List, Set, Map, Tuple, Udt };
  Kind kind = Kind::List;
  std::vector<SelectExpression> items;  // Map: key, value, key, value, ...
  // Udt: the field names, parallel to items. A tuple literal a user type
  // receives: the fields its items give, in the type's order.
  std::vector<std::string> fields;
};

// The elements of a map or set whose keys lie between two bounds, both
// included; a bound not written leaves that side open: m['a'..'s'].
struct CollectionSlice {
  ColumnRef collection;
  std::optional<Box<SelectExpression>> from;
  std::optional<Box<SelectExpression>> to;
};

struct SelectExpression {
  // Variant order is fixed: Column, Aggregate, Function, WriteTimeTtl,
  // Literal, BindMarker, CollectionAccess, Arithmetic, Aliased,
  // CompositeLiteral, CollectionSlice.
  using Node = std::variant<ColumnRef, AggregateFunction, FunctionCall, WriteTimeTtlCall, hx::Value, BindMarker,
                            CollectionAccess, ArithmeticExpression, AliasedExpression, CompositeLiteral,
                            CollectionSlice>;
  Node node;
  // Levels of the tree from this node down, as the parser built it. Every
  // later walk over an expression recurses, so the parser refuses a tree
  // taller than those walks can take (kMaxExpressionHeight).
  std::uint32_t height = 1;
  // A float literal's text as written, kept so that a literal compared with
  // a decimal column becomes that decimal exactly (1.0 keeps its scale).
  std::string float_text;
  // A number, boolean, uuid or blob literal's text exactly as written (a
  // sign before it included), and the pairs of parentheses written around
  // this expression: Cassandra names a select item by its text, so 01,
  // 1E-2 and (c + 1) * 2 keep the forms they were written in. Evaluation
  // reads neither.
  std::string literal_text;
  std::uint32_t parentheses = 0;
};

namespace detail {

// The walk of for_each_child, over a const or a mutable expression.
template <typename Expression, typename Fn>
void visit_children(Expression& expression, const Fn& fn) {
  std::visit(
      [&](auto& node) {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, AggregateFunction> || std::is_same_v<T, FunctionCall>) {
          for (auto& arg : node.args) {
            if (!fn(arg)) return;
          }
        } else if constexpr (std::is_same_v<T, CompositeLiteral>) {
          for (auto& item : node.items) {
            if (!fn(item)) return;
          }
        } else if constexpr (std::is_same_v<T, ArithmeticExpression>) {
          if (fn(*node.left)) fn(*node.right);
        } else if constexpr (std::is_same_v<T, AliasedExpression>) {
          fn(*node.expression);
        } else if constexpr (std::is_same_v<T, CollectionAccess>) {
          fn(*node.element);
        } else if constexpr (std::is_same_v<T, CollectionSlice>) {
          if (node.from && !fn(**node.from)) return;
          if (node.to) fn(**node.to);
        }
      },
      expression.node);
}

}  // namespace detail

// Calls `fn` on each expression directly inside `expression` (arguments,
// items, operands, the element of a subscript, the bounds of a slice), in
// written order, while `fn` returns true. Every walk over the tree goes
// through here, so a new kind of node is taught to all of them at once.
template <typename Fn>
void for_each_child(const SelectExpression& expression, const Fn& fn) {
  detail::visit_children(expression, fn);
}
// The same walk, handing `fn` each child to change.
template <typename Fn>
void for_each_mutable_child(SelectExpression& expression, const Fn& fn) {
  detail::visit_children(expression, fn);
}

// Whether `pred` holds of `expression` or of any expression inside it.
template <typename Pred>
bool any_expression(const SelectExpression& expression, const Pred& pred) {
  if (pred(expression)) return true;
  bool found = false;
  for_each_child(expression, [&](const SelectExpression& child) {
    found = any_expression(child, pred);
    return !found;
  });
  return found;
}

// Stored in one byte; the codes are stable.
enum class ComparisonOperator : std::uint8_t {
  Equal = 0,
  NotEqual = 1,
  LessThan = 2,
  LessThanOrEqual = 3,
  GreaterThan = 4,
  GreaterThanOrEqual = 5,
  In = 6,
  NotIn = 7,
  Like = 8,
  NotLike = 9,
  Between = 10,
  NotBetween = 11,
  IsNull = 12,
  IsNotNull = 13,
  Regex = 14,
  Contains = 15,
  ContainsKey = 16,
};

struct ComparisonOperand {
  struct Single {
    SelectExpression value;
  };
  struct List {
    std::vector<SelectExpression> items;  // the IN list, possibly empty
  };
  struct Range {
    SelectExpression low;
    SelectExpression high;
  };
  std::variant<Single, List, Range> operand;
};

// Calls `fn` on each value of `operand`: the one, each item of the IN list,
// or both bounds, handing it the value to change.
template <typename Fn>
void for_each_mutable_operand_value(ComparisonOperand& operand, const Fn& fn) {
  std::visit(
      [&](auto& values) {
        using O = std::decay_t<decltype(values)>;
        if constexpr (std::is_same_v<O, ComparisonOperand::Single>) {
          fn(values.value);
        } else if constexpr (std::is_same_v<O, ComparisonOperand::List>) {
          for (SelectExpression& item : values.items) fn(item);
        } else {
          fn(values.low);
          fn(values.high);
        }
      },
      operand.operand);
}

struct WhereCondition;

struct Comparison {
  SelectExpression left;
  ComparisonOperator op = ComparisonOperator::Equal;
  ComparisonOperand right;
  // Written as a relation of a column list, (a) = (0) even of one column.
  bool multi_column = false;
  // An = or IN of constants on a partition-key column, under OR, beside
  // relations that so fix every other key column: it names the partitions
  // of its values' bytes, as a lookup finds them, not those its type's order
  // has equal. Set once the statement meets its table; never as parsed.
  bool names_partitions = false;
};

struct AndCondition {
  std::vector<WhereCondition> terms;  // at least two
};
struct OrCondition {
  std::vector<WhereCondition> terms;  // at least two
};
struct NotCondition {
  Box<WhereCondition> inner;
};
// A condition written in parentheses.
struct ParenthesizedCondition {
  Box<WhereCondition> inner;
};

struct WhereCondition {
  std::variant<Comparison, AndCondition, OrCondition, NotCondition, ParenthesizedCondition> node;
};

// Calls `fn` on each comparison of `condition` (under AND, OR, NOT and
// parentheses too), in written order, handing it the comparison to change.
template <typename Fn>
void for_each_mutable_comparison(WhereCondition& condition, const Fn& fn) {
  std::visit(
      [&](auto& node) {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, Comparison>) {
          fn(node);
        } else if constexpr (std::is_same_v<T, AndCondition> || std::is_same_v<T, OrCondition>) {
          for (WhereCondition& term : node.terms) for_each_mutable_comparison(term, fn);
        } else {
          for_each_mutable_comparison(*node.inner, fn);
        }
      },
      condition.node);
}

struct SelectList {
  // SELECT * and SELECT DISTINCT *: every column of the table. `distinct`
  // has no initializer, which would keep SelectList from being made by
  // default: All{} and the list's default make it false.
  struct All {
    bool distinct;
  };
  struct Columns {
    std::vector<SelectExpression> items;
  };
  struct DistinctColumns {
    std::vector<SelectExpression> items;
  };
  std::variant<All, Columns, DistinctColumns> list;
};

struct TableRef {
  std::string name;  // "table" or "keyspace.table", as written; empty without FROM
  std::optional<std::string> alias;
};

struct OrderByItem {
  SelectExpression expression;
  bool descending = false;
};

struct SelectStatement {
  bool json = false;  // SELECT JSON: each row answered as one JSON object
  SelectList columns;
  TableRef from;
  std::optional<WhereCondition> where_clause;
  std::optional<std::vector<ColumnRef>> group_by;  // never empty when present
  std::optional<WhereCondition> having;
  std::optional<std::vector<OrderByItem>> order_by;  // never empty when present
  std::optional<std::int64_t> per_partition_limit;   // at least 1
  std::optional<std::int64_t> limit;                 // 0 or more
  std::optional<std::int64_t> offset;                // 0 or more
  bool allow_filtering = false;
};

}  // namespace hx::cql
