#include "query/typed_literals.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "base/float_text.h"
#include "query/select_plan.h"
#include "types/cql_type.h"
#include "types/exact_number.h"

namespace hx::query {
namespace {

using C = CqlType::Kind;
using LK = cql::CompositeLiteral::Kind;

const CqlType* unfrozen(const CqlType* type) {
  while (type != nullptr && type->kind == C::Frozen && !type->args.empty()) type = &type->args[0];
  return type;
}

const CqlType* argument(const CqlType* type, std::size_t i) {
  return type != nullptr && i < type->args.size() ? &type->args[i] : nullptr;
}

// What a Binder reads again: the literals a float, double or decimal
// receives, or terms in parentheses.
enum class Reading : std::uint8_t { NumberLiterals, OneComponentTuples };

class Binder {
 public:
  Binder(const TableSchema& schema, Reading reading) : schema_(schema), reading_(reading) {}

  void condition(cql::WhereCondition& condition) {
    cql::for_each_mutable_comparison(condition, [&](cql::Comparison& c) { comparison(c); });
  }

  // The subscripts of the element selections in a select item, and the
  // bounds of its slices.
  void selection(cql::SelectExpression& e) {
    if (auto* access = std::get_if<cql::CollectionAccess>(&e.node); access != nullptr && !access->collection.table) {
      term(*access->element, argument(unfrozen(column(access->collection.column)), 0));
    }
    if (auto* slice = std::get_if<cql::CollectionSlice>(&e.node); slice != nullptr && !slice->collection.table) {
      const CqlType* key = argument(unfrozen(column(slice->collection.column)), 0);
      if (slice->from) term(**slice->from, key);
      if (slice->to) term(**slice->to, key);
    }
    cql::for_each_mutable_child(e, [&](cql::SelectExpression& child) {
      selection(child);
      return true;
    });
  }

  // The refusal of the first literal no value of its place reads, if any.
  Status refusal() const { return refusal_; }

 private:
  const CqlType* column(std::string_view name) {
    const ColumnSchema* c = column_named(schema_, name);
    if (c == nullptr) return nullptr;
    types_.push_back(hx::column_type(*c));
    return types_.back().get();
  }

  // The value `e` a place of `type` receives (none when unknown);
  // `value_tuple`: e is a multi-column relation's value, whose outermost
  // parentheses are the relation's own: (c) > ((0)) compares c with (0).
  void term(cql::SelectExpression& e, const CqlType* type, bool value_tuple = false) {
    type = unfrozen(type);
    if (type == nullptr) return;
    if (reading_ == Reading::OneComponentTuples) {
      const bool udt = type->kind == C::Udt;
      const std::uint32_t own = value_tuple ? 1 : 0;
      if (((type->kind == C::Tuple || udt) && e.parentheses > own) ||
          (type->kind == C::Tuple && is_one_component_constant(e))) {
        e.parentheses -= own;
        one_component_tuple(e);
        e.parentheses = own;
      }
      // A user type is a tuple of its fields to Cassandra: a tuple literal
      // gives them in their declared order.
      auto* tuple = std::get_if<cql::CompositeLiteral>(&e.node);
      if (udt && tuple != nullptr && tuple->kind == LK::Tuple && tuple->fields.empty()) {
        const std::size_t given = std::min(tuple->items.size(), type->field_names.size());
        tuple->fields.assign(type->field_names.begin(), type->field_names.begin() + static_cast<std::ptrdiff_t>(given));
      }
    } else if (is_negative_zero_literal(e)) {
      if (type->kind == C::Float || type->kind == C::Double) {
        e.node = Value::float64(-0.0);
        e.float_text = e.literal_text;
      }
      return;
    } else if (type->kind == C::Float) {
      if (auto f = literal_float(e)) e.node = Value::float64(*f);
      return;
    } else if (type->kind == C::Decimal) {
      decimal(e);
      return;
    }
    auto* literal = std::get_if<cql::CompositeLiteral>(&e.node);
    if (literal == nullptr) return;
    auto& items = literal->items;
    switch (type->kind) {
      case C::List:
      case C::Set:
        for (cql::SelectExpression& item : items) term(item, argument(type, 0));
        return;
      case C::Map:
        for (std::size_t i = 0; i < items.size(); ++i) term(items[i], argument(type, i % 2));
        return;
      case C::Tuple:
        for (std::size_t i = 0; i < items.size(); ++i) term(items[i], argument(type, i));
        return;
      case C::Udt:
        for (std::size_t i = 0; i < items.size() && i < literal->fields.size(); ++i) {
          const auto& names = type->field_names;
          const auto field = std::find(names.begin(), names.end(), literal->fields[i]);
          if (field != names.end()) term(items[i], argument(type, static_cast<std::size_t>(field - names.begin())));
        }
        return;
      default:
        if (is_vector_type(*type) && literal->kind == LK::List) {
          for (cql::SelectExpression& item : items) term(item, argument(type, 0));
        }
        return;
    }
  }

  // A literal with a point or an exponent a decimal receives is that
  // decimal as written, as Cassandra reads it (BigDecimal of the text):
  // every digit, and the scale that decides which key 1.0 names. NaN and
  // the infinities are refused, the first the walk meets.
  void decimal(cql::SelectExpression& e) {
    if (e.float_text.empty() || !std::holds_alternative<Value>(e.node)) return;
    if (auto exact = ExactNumber::parse(e.float_text)) {
      e.node = exact->as_decimal();
    } else if (refusal_.has_value()) {
      refusal_ = fail(Error::query_execution(fmt::format("unable to make BigDecimal from '{}'", e.float_text)));
    }
  }

  // Cassandra reads a tuple from a constant other than a tuple literal by
  // its text, its components split on ':': 0 is the tuple (0). A constant
  // that is no text is one such component, that tuple of one. A text,
  // which may hold several, is left for the checks to refuse, whatever it
  // holds: statements that differ in their texts alone share one plan.
  static bool is_one_component_constant(const cql::SelectExpression& e) {
    const auto* v = std::get_if<Value>(&e.node);
    return v != nullptr && !v->is_null() && v->kind() != Value::Kind::Text;
  }

  // (x) becomes the tuple (x) of one component, x without that pair of
  // parentheses.
  static void one_component_tuple(cql::SelectExpression& e) {
    cql::SelectExpression inner = std::move(e);
    --inner.parentheses;
    cql::CompositeLiteral tuple;
    tuple.kind = LK::Tuple;
    tuple.items.push_back(std::move(inner));
    e = cql::SelectExpression{};
    e.height = tuple.items.front().height + 1;
    e.node = std::move(tuple);
  }

  void comparison(cql::Comparison& c) {
    using Op = cql::ComparisonOperator;
    if (const auto* named = std::get_if<cql::ColumnRef>(&c.left.node)) {
      if (named->table) return;
      const CqlType* type = column(named->column);
      const CqlType* bare = unfrozen(type);
      const CqlType* place = type;
      if (c.op == Op::Contains) {
        place = bare != nullptr && bare->kind == C::Map ? argument(bare, 1) : argument(bare, 0);
      } else if (c.op == Op::ContainsKey) {
        place = argument(bare, 0);
      }
      // (c) = (x): the parentheses of the value tuple are the relation's.
      cql::for_each_mutable_operand_value(c.right, [&](cql::SelectExpression& e) { term(e, place, c.multi_column); });
      return;
    }
    if (auto* access = std::get_if<cql::CollectionAccess>(&c.left.node)) {
      if (access->collection.table) return;
      const CqlType* map = unfrozen(column(access->collection.column));
      term(*access->element, argument(map, 0));
      cql::for_each_mutable_operand_value(c.right, [&](cql::SelectExpression& e) { term(e, argument(map, 1)); });
      return;
    }
    if (const auto* columns = std::get_if<cql::CompositeLiteral>(&c.left.node)) {
      // (a, b) = (x, y): each column receives its element of the tuple.
      CqlType tuple(C::Tuple);
      for (const cql::SelectExpression& item : columns->items) {
        const auto* named = std::get_if<cql::ColumnRef>(&item.node);
        const CqlType* type = named != nullptr && !named->table ? column(named->column) : nullptr;
        tuple.args.push_back(type != nullptr ? *type : CqlType(C::Custom));
      }
      // (a) = (x) reads its one value in parentheses, no tuple.
      const bool one = tuple.args.size() == 1;
      cql::for_each_mutable_operand_value(c.right, [&](cql::SelectExpression& e) {
        term(e, one && !std::holds_alternative<cql::CompositeLiteral>(e.node) ? &tuple.args[0] : &tuple, true);
      });
      return;
    }
    if (const auto* call = std::get_if<cql::FunctionCall>(&c.left.node); call != nullptr && is_token_function(call->name)) {
      // token(k) = token(x): x is a value of the partition key.
      cql::for_each_mutable_operand_value(c.right, [&](cql::SelectExpression& e) {
        auto* bound = std::get_if<cql::FunctionCall>(&e.node);
        if (bound == nullptr || !is_token_function(bound->name) || bound->args.size() != schema_.partition_keys.size()) {
          return;
        }
        for (std::size_t i = 0; i < bound->args.size(); ++i) {
          types_.push_back(hx::column_type(schema_.partition_keys[i]));
          term(bound->args[i], types_.back().get());
        }
      });
    }
  }

  const TableSchema& schema_;
  const Reading reading_;
  // The column types looked up, which the places point into.
  std::vector<CqlTypeRef> types_;
  Status refusal_;
};

}  // namespace

bool is_negative_zero_literal(const cql::SelectExpression& expression) {
  const auto* value = std::get_if<Value>(&expression.node);
  if (value == nullptr || value->kind() != Value::Kind::BigInt || value->get<Value::Kind::BigInt>() != 0) return false;
  return expression.literal_text.starts_with('-');
}

std::optional<float> literal_float(const cql::SelectExpression& expression) {
  const auto* value = std::get_if<Value>(&expression.node);
  if (value == nullptr || value->kind() != Value::Kind::Float || expression.float_text.empty() ||
      !std::isfinite(value->get<Value::Kind::Float>())) {
    return std::nullopt;
  }
  return nearest_float(expression.float_text);
}

Status bind_number_literals(cql::SelectStatement& statement, const TableSchema& schema) {
  Binder binder(schema, Reading::NumberLiterals);
  if (statement.where_clause) binder.condition(*statement.where_clause);
  if (auto* items = std::get_if<cql::SelectList::Columns>(&statement.columns.list)) {
    for (cql::SelectExpression& item : items->items) binder.selection(item);
  }
  return binder.refusal();
}

void bind_one_component_tuples(cql::WhereCondition& condition, const TableSchema& schema) {
  Binder(schema, Reading::OneComponentTuples).condition(condition);
}

}  // namespace hx::query
