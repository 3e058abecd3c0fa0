#include "query/row_eval.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <variant>

#include "base/murmur3.h"
#include "query/select_plan.h"
#include "query/value_ops.h"

namespace hx::query {

namespace {

using cql::ComparisonOperator;
using cql::SelectExpression;
using K = Value::Kind;

enum class Truth : std::uint8_t { False, True, Unknown };

Truth truth_of(bool b) { return b ? Truth::True : Truth::False; }

Truth negate(Truth t) {
  if (t == Truth::Unknown) return t;
  return t == Truth::True ? Truth::False : Truth::True;
}

const SelectExpression& unwrap_aliases(const SelectExpression& expression) {
  const SelectExpression* e = &expression;
  while (const auto* aliased = std::get_if<cql::AliasedExpression>(&e->node)) e = &*aliased->expression;
  return *e;
}

const Value* literal_of(const SelectExpression& expression) {
  return std::get_if<Value>(&unwrap_aliases(expression).node);
}

const Value& unfrozen(const Value& v) {
  const Value* p = &v;
  while (p->kind() == K::Frozen) p = &*p->get<K::Frozen>();
  return *p;
}

// Evaluates `expression`; a literal is taken to the kind of `anchor`, the
// value it is compared with, so `x IN (5)` finds an int 5.
Result<Value> evaluate_against(const Clock& clock, const SelectExpression& expression, const ResultRow& row,
                               const Value& anchor) {
  if (const Value* literal = literal_of(expression)) {
    if (auto coerced = coerce_literal(*literal, anchor.kind())) return std::move(*coerced);
    return *literal;
  }
  return evaluate_row_expression(clock, expression, row);
}

// Whether an element of a collection equals the probe, the probe being a
// literal taken to the element's kind.
bool element_matches(const Value& element, const Value& probe) {
  if (auto coerced = coerce_literal(probe, element.kind())) return values_match(element, *coerced);
  return values_match(element, probe);
}

Result<Truth> ordering_truth(ComparisonOperator op, const Value& left, const Value& right) {
  auto order = compare_values(left, right);
  if (!order) return Truth::Unknown;
  switch (op) {
    case ComparisonOperator::LessThan: return truth_of(*order < 0);
    case ComparisonOperator::LessThanOrEqual: return truth_of(*order <= 0);
    case ComparisonOperator::GreaterThan: return truth_of(*order > 0);
    default: return truth_of(*order >= 0);
  }
}

Truth contains_truth(const Value& collection, const Value& probe, bool keys) {
  const Value& c = unfrozen(collection);
  if (probe.is_null()) return Truth::Unknown;
  switch (c.kind()) {
    case K::List:
    case K::Set: {
      if (keys) return Truth::Unknown;
      const auto& items = c.kind() == K::List ? c.get<K::List>() : c.get<K::Set>();
      for (const Value& item : items) {
        if (element_matches(item, probe)) return Truth::True;
      }
      return Truth::False;
    }
    case K::Map:
      for (const MapEntry& entry : c.get<K::Map>()) {
        if (element_matches(keys ? entry.key : entry.value, probe)) return Truth::True;
      }
      return Truth::False;
    default: return Truth::Unknown;
  }
}

Error unsupported_operator() { return Error::query_execution("Unsupported comparison operator"); }

Result<Truth> comparison_truth(const Clock& clock, const cql::Comparison& comparison, const ResultRow& row) {
  HX_ASSIGN_OR_RETURN(Value left, evaluate_row_expression(clock, comparison.left, row));
  const ComparisonOperator op = comparison.op;
  if (op == ComparisonOperator::IsNull) return truth_of(left.is_null());
  if (op == ComparisonOperator::IsNotNull) return truth_of(!left.is_null());

  const auto& operand = comparison.right.operand;
  if (const auto* single = std::get_if<cql::ComparisonOperand::Single>(&operand)) {
    switch (op) {
      case ComparisonOperator::Equal:
      case ComparisonOperator::NotEqual:
      case ComparisonOperator::LessThan:
      case ComparisonOperator::LessThanOrEqual:
      case ComparisonOperator::GreaterThan:
      case ComparisonOperator::GreaterThanOrEqual: {
        HX_ASSIGN_OR_RETURN(Value right, evaluate_against(clock, single->value, row, left));
        if (left.is_null() || right.is_null()) return Truth::Unknown;
        if (op == ComparisonOperator::Equal) return truth_of(values_match(left, right));
        if (op == ComparisonOperator::NotEqual) return truth_of(!values_match(left, right));
        return ordering_truth(op, left, right);
      }
      case ComparisonOperator::Like:
      case ComparisonOperator::NotLike: {
        HX_ASSIGN_OR_RETURN(Value right, evaluate_row_expression(clock, single->value, row));
        if (left.kind() != K::Text || right.kind() != K::Text) return Truth::Unknown;
        bool matched = like_match(left.get<K::Text>(), right.get<K::Text>());
        return truth_of(op == ComparisonOperator::Like ? matched : !matched);
      }
      case ComparisonOperator::Contains:
      case ComparisonOperator::ContainsKey: {
        HX_ASSIGN_OR_RETURN(Value probe, evaluate_row_expression(clock, single->value, row));
        return contains_truth(left, probe, op == ComparisonOperator::ContainsKey);
      }
      default: return fail(unsupported_operator());
    }
  }
  if (const auto* list = std::get_if<cql::ComparisonOperand::List>(&operand)) {
    if (op != ComparisonOperator::In && op != ComparisonOperator::NotIn) return fail(unsupported_operator());
    if (left.is_null()) return Truth::Unknown;
    Truth found = Truth::False;
    for (const SelectExpression& item : list->items) {
      HX_ASSIGN_OR_RETURN(Value candidate, evaluate_against(clock, item, row, left));
      if (values_match(left, candidate)) {
        found = Truth::True;
        break;
      }
    }
    return op == ComparisonOperator::In ? found : negate(found);
  }
  const auto& range = std::get<cql::ComparisonOperand::Range>(operand);
  if (op != ComparisonOperator::Between && op != ComparisonOperator::NotBetween) return fail(unsupported_operator());
  HX_ASSIGN_OR_RETURN(Value low, evaluate_against(clock, range.low, row, left));
  HX_ASSIGN_OR_RETURN(Value high, evaluate_against(clock, range.high, row, left));
  auto above_low = compare_values(left, low);
  auto below_high = compare_values(left, high);
  if (!above_low || !below_high) return Truth::Unknown;
  Truth inside = truth_of(*above_low >= 0 && *below_high <= 0);
  return op == ComparisonOperator::Between ? inside : negate(inside);
}

Result<Truth> condition_truth(const Clock& clock, const cql::WhereCondition& condition, const ResultRow& row) {
  return std::visit(
      [&](const auto& node) -> Result<Truth> {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, cql::Comparison>) {
          return comparison_truth(clock, node, row);
        } else if constexpr (std::is_same_v<T, cql::AndCondition>) {
          Truth result = Truth::True;
          for (const cql::WhereCondition& term : node.terms) {
            HX_ASSIGN_OR_RETURN(Truth t, condition_truth(clock, term, row));
            if (t == Truth::False) return Truth::False;
            if (t == Truth::Unknown) result = Truth::Unknown;
          }
          return result;
        } else if constexpr (std::is_same_v<T, cql::OrCondition>) {
          Truth result = Truth::False;
          for (const cql::WhereCondition& term : node.terms) {
            HX_ASSIGN_OR_RETURN(Truth t, condition_truth(clock, term, row));
            if (t == Truth::True) return Truth::True;
            if (t == Truth::Unknown) result = Truth::Unknown;
          }
          return result;
        } else if constexpr (std::is_same_v<T, cql::NotCondition>) {
          HX_ASSIGN_OR_RETURN(Truth t, condition_truth(clock, *node.inner, row));
          return negate(t);
        } else {
          return condition_truth(clock, *node.inner, row);
        }
      },
      condition.node);
}

Result<Value> evaluate_arithmetic(const Clock& clock, const cql::ArithmeticExpression& arithmetic,
                                  const ResultRow& row) {
  HX_ASSIGN_OR_RETURN(Value left, evaluate_row_expression(clock, *arithmetic.left, row));
  HX_ASSIGN_OR_RETURN(Value right, evaluate_row_expression(clock, *arithmetic.right, row));
  // A literal takes the kind of the other side, as Cassandra types it: int
  // column + 1 is an int.
  bool left_literal = literal_of(*arithmetic.left) != nullptr;
  bool right_literal = literal_of(*arithmetic.right) != nullptr;
  if (left_literal && !right_literal) {
    if (auto coerced = coerce_literal(left, right.kind())) left = std::move(*coerced);
  } else if (right_literal && !left_literal) {
    if (auto coerced = coerce_literal(right, left.kind())) right = std::move(*coerced);
  }
  return apply_arithmetic(arithmetic.op, left, right);
}

Value write_time_ttl(const Clock& clock, const cql::WriteTimeTtlCall& call, const ResultRow& row) {
  std::int64_t now = clock.now_seconds();
  if (!row.cell_metadata) return Value::null();
  auto it = row.cell_metadata->find(call.column);
  if (it == row.cell_metadata->end()) return Value::null();
  const CellMetadata& meta = it->second;
  if (call.function == cql::WriteTimeTtlFunction::WriteTime) return Value::bigint(meta.write_timestamp);
  if (!meta.expires_at || *meta.expires_at <= now) return Value::null();
  // Checked subtraction: expiry times come from files.
  std::int64_t remaining = 0;
  if (__builtin_sub_overflow(*meta.expires_at, now, &remaining)) remaining = kMaxReportedTtl;
  return Value::integer(static_cast<std::int32_t>(std::min(remaining, kMaxReportedTtl)));
}

}  // namespace

std::int64_t SystemClock::now_seconds() const {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : seconds;
}

Result<const Value*> lookup_column(const ResultRow& row, std::string_view name) {
  if (const Value* v = row.find(name)) return v;
  return fail(Error::query_execution("Column not found: " + std::string(name)));
}

Result<Value> evaluate_row_expression(const Clock& clock, const SelectExpression& expression, const ResultRow& row) {
  const SelectExpression& e = unwrap_aliases(expression);
  return std::visit(
      [&](const auto& node) -> Result<Value> {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, cql::ColumnRef>) {
          const Value* v = row.find(node.column);
          return v ? *v : Value::null();
        } else if constexpr (std::is_same_v<T, Value>) {
          return node;
        } else if constexpr (std::is_same_v<T, cql::ArithmeticExpression>) {
          return evaluate_arithmetic(clock, node, row);
        } else if constexpr (std::is_same_v<T, cql::CollectionAccess>) {
          return evaluate_collection_access(clock, node, row);
        } else if constexpr (std::is_same_v<T, cql::WriteTimeTtlCall>) {
          return write_time_ttl(clock, node, row);
        } else if constexpr (std::is_same_v<T, cql::AggregateFunction>) {
          return fail(Error::query_execution(
              "Aggregate expressions should be processed during aggregation step, not row evaluation"));
        } else if constexpr (std::is_same_v<T, cql::FunctionCall>) {
          // token() of a row read from storage: the token of its partition.
          if (is_token_function(node.name) && !row.partition_key.empty()) {
            return Value::bigint(murmur3_token(row.partition_key));
          }
          return fail(Error::query_execution("Function expressions not yet implemented"));
        } else if constexpr (std::is_same_v<T, cql::BindMarker>) {
          return fail(Error::query_execution("Unbound parameter placeholder ?" + std::to_string(node.index) +
                                             " reached execution; parameters must be bound before the query runs"));
        } else {
          return fail(Error::internal("aliases are unwrapped before evaluation"));
        }
      },
      e.node);
}

Result<Value> evaluate_collection_access(const Clock& clock, const cql::CollectionAccess& access,
                                         const ResultRow& row) {
  HX_ASSIGN_OR_RETURN(const Value* stored, lookup_column(row, access.collection.column));
  HX_ASSIGN_OR_RETURN(Value index, evaluate_row_expression(clock, *access.element, row));
  const Value& collection = unfrozen(*stored);
  using Kind = cql::CollectionAccess::Kind;
  switch (access.kind) {
    case Kind::ListIndex: {
      if (collection.kind() != K::List || (index.kind() != K::Integer && index.kind() != K::BigInt)) {
        return fail(Error::query_execution("Invalid list access"));
      }
      const auto& items = collection.get<K::List>();
      std::int64_t i = index.kind() == K::Integer ? index.get<K::Integer>() : index.get<K::BigInt>();
      if (i < 0 || static_cast<std::uint64_t>(i) >= items.size()) return Value::null();
      return items[static_cast<std::size_t>(i)];
    }
    case Kind::MapKey: {
      if (collection.kind() != K::Map) return fail(Error::query_execution("Invalid map access"));
      for (const MapEntry& entry : collection.get<K::Map>()) {
        if (element_matches(entry.key, index)) return entry.value;
      }
      return Value::null();
    }
    case Kind::SetContains: {
      if (collection.kind() != K::Set) return fail(Error::query_execution("Invalid set contains operation"));
      for (const Value& item : collection.get<K::Set>()) {
        if (element_matches(item, index)) return Value::boolean(true);
      }
      return Value::boolean(false);
    }
  }
  return Value::null();
}

Result<bool> evaluate_condition(const Clock& clock, const cql::WhereCondition& condition, const ResultRow& row) {
  HX_ASSIGN_OR_RETURN(Truth t, condition_truth(clock, condition, row));
  return t == Truth::True;
}

Result<bool> evaluate_comparison(const Clock& clock, const cql::Comparison& comparison, const ResultRow& row) {
  HX_ASSIGN_OR_RETURN(Truth t, comparison_truth(clock, comparison, row));
  return t == Truth::True;
}

}  // namespace hx::query
