#include "query/constant_terms.h"

#include <algorithm>
#include <deque>
#include <iterator>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/murmur3.h"
#include "format/values/cell_value.h"
#include "format/values/partition_key_codec.h"
#include "format/values/value_encoder.h"
#include "query/key_lookup.h"
#include "query/projection.h"
#include "query/restriction_literals.h"
#include "query/scalar_functions.h"
#include "query/select_plan.h"
#include "query/term_typing.h"
#include "query/arithmetic.h"
#include "query/value_ops.h"
#include "types/cql_type.h"
#include "types/exact_number.h"

namespace hx::query {
namespace {

using C = CqlType::Kind;
using LK = cql::CompositeLiteral::Kind;

const CqlType& unfrozen(const CqlType& type) {
  const CqlType* t = &type;
  while (t->kind == C::Frozen && !t->args.empty()) t = &t->args[0];
  return *t;
}

const CqlType* column_type_of(const TableSchema& schema, std::string_view name, CqlTypeRef& holder) {
  const ColumnSchema* column = column_named(schema, name);
  if (column == nullptr) return nullptr;
  holder = hx::column_type(*column);
  return holder ? holder.get() : nullptr;
}

// A result of type `from` read as a value of `to`, from its serialised
// bytes, when `to` reads `from`'s values; otherwise the result as it is.
Value as_receiver_type(Value value, const CqlType& from, const CqlType* to) {
  if (to == nullptr || value.is_null() || !value_compatible(unfrozen(*to).kind, from.kind)) return value;
  return read_as_type(std::move(value), from, *to);
}

}  // namespace

// A collection literal as a value of a collection type, its elements taken
// to the element types: [1, 2] as a list<int> holds ints. None when the
// literal is not one of that type.
std::optional<Value> typed_collection_literal(const cql::SelectExpression& e, const CqlType& declared) {
  const CqlType& type = declared.kind == C::Frozen && declared.args.size() == 1 ? declared.args[0] : declared;
  if (const auto* literal = std::get_if<Value>(&e.node)) {
    if (type.kind == C::List || type.kind == C::Set || type.kind == C::Map || type.kind == C::Tuple ||
        is_vector_type(type)) {
      return std::nullopt;
    }
    const auto kind = literal_kind_for_type(CqlTypeRef(type));
    if (!kind || literal->is_null()) return std::nullopt;
    if (literal->kind() == *kind) return *literal;
    // A decimal is the float literal's text, every digit of it.
    if (*kind == Value::Kind::Decimal && !e.float_text.empty()) {
      if (auto exact = ExactNumber::parse(e.float_text)) return exact->as_decimal();
    }
    return coerce_literal(*literal, *kind);
  }
  const auto* composite = std::get_if<cql::CompositeLiteral>(&e.node);
  if (composite == nullptr) return std::nullopt;
  std::vector<Value> items;
  auto take = [&](const cql::SelectExpression& item, const CqlType& item_type) {
    auto v = typed_collection_literal(item, item_type);
    if (v) items.push_back(std::move(*v));
    return v.has_value();
  };
  const bool empty_braces = composite->kind == LK::Map && composite->items.empty();
  // A vector of its dimension is a list of its elements.
  if (is_vector_type(type) && composite->kind == LK::List && !type.args.empty() &&
      vector_dimension_text(type) == std::to_string(composite->items.size())) {
    for (const cql::SelectExpression& item : composite->items) {
      if (!take(item, type.args[0])) return std::nullopt;
    }
    return Value::list(std::move(items));
  }
  if ((type.kind == C::List && composite->kind == LK::List) ||
      (type.kind == C::Set && (composite->kind == LK::Set || empty_braces))) {
    for (const cql::SelectExpression& item : composite->items) {
      if (!take(item, type.args[0])) return std::nullopt;
    }
    return type.kind == C::List ? Value::list(std::move(items)) : Value::set(std::move(items));
  }
  if (type.kind == C::Map && composite->kind == LK::Map && composite->items.size() % 2 == 0) {
    for (std::size_t i = 0; i < composite->items.size(); ++i) {
      if (!take(composite->items[i], type.args[i % 2])) return std::nullopt;
    }
    std::vector<MapEntry> entries;
    for (std::size_t i = 0; i + 1 < items.size(); i += 2) entries.push_back({std::move(items[i]), std::move(items[i + 1])});
    return Value::map(std::move(entries));
  }
  // A tuple's or a user type's element may be null; a field left out is.
  auto element = [&](const cql::SelectExpression& item,
                     const CqlType& item_type) -> std::optional<std::optional<Value>> {
    if (const auto* v = std::get_if<Value>(&item.node); v != nullptr && v->is_null()) return std::optional<Value>();
    auto typed = typed_collection_literal(item, item_type);
    if (!typed) return std::nullopt;
    return std::optional<Value>(std::move(*typed));
  };
  if (type.kind == C::Tuple && composite->kind == LK::Tuple && composite->items.size() <= type.args.size()) {
    for (std::size_t i = 0; i < composite->items.size(); ++i) {
      auto v = element(composite->items[i], type.args[i]);
      if (!v) return std::nullopt;
      items.push_back(v->value_or(Value::null()));
    }
    return Value::tuple(std::move(items));
  }
  // A tuple literal a user type receives names the fields it gives.
  const bool named = composite->kind == LK::Udt || (composite->kind == LK::Tuple && !composite->fields.empty());
  if (type.kind == C::Udt && named) {
    UdtValue udt;
    udt.type_name = type.name;
    for (std::size_t f = 0; f < type.field_names.size() && f < type.args.size(); ++f) {
      UdtField field{type.field_names[f], std::nullopt};
      const auto given = std::find(composite->fields.begin(), composite->fields.end(), type.field_names[f]);
      const auto at = static_cast<std::size_t>(given - composite->fields.begin());
      if (given != composite->fields.end() && at < composite->items.size()) {
        auto v = element(composite->items[at], type.args[f]);
        if (!v) return std::nullopt;
        field.value = std::move(*v);
      }
      udt.fields.push_back(std::move(field));
    }
    return Value::udt(std::move(udt));
  }
  return std::nullopt;
}

namespace {

// The token of the key that token()'s arguments, all constants, make, each
// a value of its key column's type as Cassandra serialises it (a decimal's
// scale kept, a set's elements in their order, a tuple of the components
// given); null when one of them is null (no key, and no token); none when
// they make no key of the table.
std::optional<Value> token_of_constants(const cql::FunctionCall& call, const TableSchema& schema) {
  if (call.args.size() != schema.partition_keys.size()) return std::nullopt;
  std::vector<Value> values;
  for (std::size_t i = 0; i < call.args.size(); ++i) {
    const cql::SelectExpression& arg = call.args[i];
    const auto* literal = std::get_if<Value>(&arg.node);
    if (literal == nullptr && !std::holds_alternative<cql::CompositeLiteral>(arg.node)) return std::nullopt;
    if (literal != nullptr && literal->is_null() && literal->kind() != Value::Kind::Empty) return Value::null();
    const CqlTypeRef type = hx::column_type(schema.partition_keys[i]);
    if (!type) return std::nullopt;
    // The empty value is the empty component; a constant no value of the
    // type reads is kept as written, and makes no key.
    const bool empty = literal != nullptr && literal->kind() == Value::Kind::Empty;
    std::optional<Value> typed = empty ? std::nullopt : typed_collection_literal(arg, *type);
    if (!typed && literal == nullptr) return std::nullopt;
    values.push_back(typed ? std::move(*typed) : *literal);
  }
  auto key = encode_partition_key(values, schema.partition_keys);
  if (!key) return std::nullopt;
  // An empty key has the minimum token, as Cassandra's partitioner gives it.
  if (key->empty()) return Value::bigint(std::numeric_limits<std::int64_t>::min());
  return Value::bigint(murmur3_token(*key));
}

class Folder {
 public:
  explicit Folder(const TableSchema* schema)
      : schema_(schema), typer_(schema != nullptr ? *schema : kNoSchema, kNoTable, TermContext::Where) {}

  Status condition(cql::WhereCondition& condition) {
    return std::visit(
        [&](auto& node) -> Status {
          using T = std::decay_t<decltype(node)>;
          if constexpr (std::is_same_v<T, cql::Comparison>) {
            return comparison(node);
          } else if constexpr (std::is_same_v<T, cql::AndCondition> || std::is_same_v<T, cql::OrCondition>) {
            for (cql::WhereCondition& term : node.terms) HX_TRY(this->condition(term));
            return {};
          } else {
            return this->condition(*node.inner);
          }
        },
        condition.node);
  }
  // Works out `e`, a value meeting `place`.
  Status term(cql::SelectExpression& e, const CqlType& place) { return expression(e, &place, false); }


 private:
  // The place a relation's values meet (none when unknown), whether it is
  // the partition token, and for a relation of several clustering columns
  // the place of each element of its value tuples.
  struct Receivers {
    const CqlType* each = nullptr;
    bool token = false;
    std::vector<const CqlType*> elements;
  };

  // Works out the key of m[k] on the way, which a failing operation refuses.
  Result<Receivers> receivers(cql::Comparison& c) {
    Receivers out;
    if (schema_ == nullptr) return out;
    using Op = cql::ComparisonOperator;
    if (const auto* column = std::get_if<cql::ColumnRef>(&c.left.node)) {
      if (column->table) return out;
      const CqlType* type = column_type_of(*schema_, column->column, holder_.emplace_back());
      if (type == nullptr) return out;
      const CqlType& bare = unfrozen(*type);
      if (c.op == Op::Contains) {
        if ((bare.kind == C::List || bare.kind == C::Set) && !bare.args.empty()) out.each = &bare.args[0];
        if (bare.kind == C::Map && bare.args.size() == 2) out.each = &bare.args[1];
      } else if (c.op == Op::ContainsKey) {
        if (bare.kind == C::Map && bare.args.size() == 2) out.each = &bare.args[0];
      } else {
        out.each = type;
        // (c) = ('x'): the value tuple of a relation of one column.
        if (c.multi_column) out.elements = {type};
      }
      return out;
    }
    if (auto* access = std::get_if<cql::CollectionAccess>(&c.left.node)) {
      const CqlType* type = column_type_of(*schema_, access->collection.column, holder_.emplace_back());
      if (type == nullptr || unfrozen(*type).kind != C::Map || unfrozen(*type).args.size() != 2) return out;
      HX_TRY(expression(*access->element, &unfrozen(*type).args[0], false));
      out.each = &unfrozen(*type).args[1];
      return out;
    }
    if (const auto* call = std::get_if<cql::FunctionCall>(&c.left.node); call != nullptr && is_token_function(call->name)) {
      out.each = &kToken;
      out.token = true;
      return out;
    }
    // (a, b) = (1, 'x'): each element meets its column, clustering columns
    // in their order (any other relation is refused for its columns before
    // its values are read, as written).
    if (const auto* columns = std::get_if<cql::CompositeLiteral>(&c.left.node);
        columns != nullptr && columns->kind == LK::Tuple) {
      std::optional<std::uint64_t> previous;
      for (const cql::SelectExpression& item : columns->items) {
        const auto* column = std::get_if<cql::ColumnRef>(&item.node);
        const ClusteringColumn* at = column == nullptr ? nullptr : clustering_column_named(*schema_, column->column);
        if (at == nullptr || (previous && at->position != *previous + 1)) {
          out.elements.clear();
          return out;
        }
        previous = at->position;
        out.elements.push_back(column_type_of(*schema_, column->column, holder_.emplace_back()));
      }
    }
    return out;
  }

  Status comparison(cql::Comparison& c) {
    HX_ASSIGN_OR_RETURN(const Receivers places, receivers(c));
    auto value = [&](cql::SelectExpression& e) -> Status {
      auto* tuple = std::get_if<cql::CompositeLiteral>(&e.node);
      if (!places.elements.empty() && tuple != nullptr && tuple->kind == LK::Tuple &&
          tuple->items.size() == places.elements.size()) {
        for (std::size_t i = 0; i < tuple->items.size(); ++i) {
          HX_TRY(element(tuple->items[i], places.elements[i], false));
        }
        return {};
      }
      return expression(e, places.each, places.token);
    };
    // The first value that fails refuses the statement.
    Status status;
    cql::for_each_mutable_operand_value(c.right, [&](cql::SelectExpression& e) {
      if (status) status = value(e);
    });
    return status;
  }

  // Works out `e`, a value meeting `place` (none when unknown). token() is
  // worked out only in what a token() relation compares with
  // (`token_bound`): the read then restricts tokens, which a table of
  // another partitioner refuses (check_token_partitioner).
  Status expression(cql::SelectExpression& e, const CqlType* place, bool token_bound) {
    if (auto* call = std::get_if<cql::FunctionCall>(&e.node)) return function_call(e, *call, place, token_bound);
    if (auto* operation = std::get_if<cql::ArithmeticExpression>(&e.node)) {
      return arithmetic(e, *operation, place, token_bound);
    }
    if (auto* literal = std::get_if<cql::CompositeLiteral>(&e.node)) return composite(*literal, place, token_bound);
    return {};
  }

  // Works out `e`, an element of a collection, tuple or user-type literal
  // (or of a multi-column relation's value tuple) meeting `place`, and
  // binds a constant it is, or gives, to a value of that type, as
  // Cassandra binds every literal inside such a literal by the type of
  // the element or field it fills: 1 in {1: 1} of a map<int, decimal> is
  // the decimal 1, which orders and compares as the stored 1.0 does. A
  // constant no value of the type reads (300 for a tinyint, 'x' for a
  // date) is left as written, for the checks to refuse
  // (check_restriction_literals); a written constant keeps its text for
  // the messages and names that quote it.
  Status element(cql::SelectExpression& e, const CqlType* place, bool token_bound) {
    HX_TRY(expression(e, place, token_bound));
    const auto* constant = std::get_if<Value>(&e.node);
    if (place == nullptr || constant == nullptr || constant->is_null()) return {};
    const auto typed = typed_constant(e, *place);
    if (!typed || !*typed || (*typed)->kind() == constant->kind()) return {};
    if (e.literal_text.empty()) e.literal_text = literal_term_text(e);
    e.node = std::move(**typed);
    typer_.forget();
    return {};
  }

  // The elements of a collection, tuple or user-type literal meet the
  // elements of its place's type. A user type's fields are put in the
  // type's order, each one left out written as null, as Cassandra reads
  // them: {a: 0} of (a int, b text) is {a: 0, b: null}.
  Status composite(cql::CompositeLiteral& literal, const CqlType* place, bool token_bound) {
    if (place == nullptr) return {};
    const CqlType& t = unfrozen(*place);
    auto each = [&](std::size_t first, std::size_t step, const CqlType& type) -> Status {
      for (std::size_t i = first; i < literal.items.size(); i += step) {
        HX_TRY(element(literal.items[i], &type, token_bound));
      }
      return {};
    };
    switch (literal.kind) {
      case LK::Map:
        // {} is an empty set where a set receives it.
        if (literal.items.empty() && t.kind == C::Set) literal.kind = LK::Set;
        if (t.kind != C::Map || t.args.size() != 2) return {};
        HX_TRY(each(0, 2, t.args[0]));
        HX_TRY(each(1, 2, t.args[1]));
        settle_map_literal(literal, t);
        return {};
      case LK::List:
      case LK::Set:
        // A list's, a set's or a vector's elements.
        if ((t.kind == C::List || t.kind == C::Set || t.kind == C::Custom) && t.args.size() == 1) {
          HX_TRY(each(0, 1, t.args[0]));
          if (literal.kind == LK::Set && t.kind == C::Set) settle_set_literal(literal, t);
        }
        return {};
      case LK::Tuple:
        // One term in parentheses is that term, unless a tuple receives it.
        if (literal.items.size() == 1 && t.kind != C::Tuple && t.kind != C::Udt) {
          return expression(literal.items.front(), place, token_bound);
        }
        // A user type's fields in their order, as a tuple literal gives them.
        if (t.kind != C::Tuple && t.kind != C::Udt) return {};
        for (std::size_t i = 0; i < literal.items.size() && i < t.args.size(); ++i) {
          HX_TRY(element(literal.items[i], &t.args[i], token_bound));
        }
        return {};
      case LK::Udt: return user_type(literal, t, token_bound);
    }
    return {};
  }

  // A set or map literal of constants as Cassandra makes its value (its
  // elements, or entries, in the type's order, each element or key once:
  // set_literal_order, map_literal_order), so that = and IN, slices, keys
  // and filters all meet that value. One holding anything else, or a value
  // its type does not take, is left as written, for the checks to refuse.
  void settle_set_literal(cql::CompositeLiteral& literal, const CqlType& t) {
    std::vector<Value> elements;
    for (const cql::SelectExpression& item : literal.items) {
      auto v = typed_collection_literal(item, t.args[0]);
      if (!v) return;
      elements.push_back(std::move(*v));
    }
    std::vector<cql::SelectExpression> items;
    for (std::size_t i : set_literal_order(t.args[0], elements)) items.push_back(std::move(literal.items[i]));
    literal.items = std::move(items);
    typer_.forget();
  }

  void settle_map_literal(cql::CompositeLiteral& literal, const CqlType& t) {
    if (literal.items.size() % 2 != 0) return;
    std::vector<MapEntry> entries;
    for (std::size_t i = 0; i < literal.items.size(); i += 2) {
      auto key = typed_collection_literal(literal.items[i], t.args[0]);
      auto value = typed_collection_literal(literal.items[i + 1], t.args[1]);
      if (!key || !value) return;
      entries.push_back(MapEntry{std::move(*key), std::move(*value)});
    }
    auto kept = map_literal_order(t.args[0], t.args[1], entries);
    if (!kept) return;
    std::vector<cql::SelectExpression> items;
    for (const MapLiteralEntry& e : *kept) {
      items.push_back(literal.items[2 * e.key]);
      items.push_back(literal.items[2 * e.value + 1]);
    }
    literal.items = std::move(items);
    typer_.forget();
  }

  Status user_type(cql::CompositeLiteral& literal, const CqlType& t, bool token_bound) {
    if (t.kind != C::Udt || t.field_names.size() != t.args.size() || literal.fields.size() != literal.items.size()) {
      return {};
    }
    // A field the type does not have is refused as written
    // (check_restriction_literals).
    for (const std::string& field : literal.fields) {
      if (std::find(t.field_names.begin(), t.field_names.end(), field) == t.field_names.end()) return {};
    }
    std::vector<cql::SelectExpression> items;
    for (std::size_t f = 0; f < t.field_names.size(); ++f) {
      // A field written twice has its later value, as Cassandra's parser
      // keeps the fields in a map: {a: 0, a: 1} is {a: 1}.
      const auto last = std::find(literal.fields.rbegin(), literal.fields.rend(), t.field_names[f]);
      const auto given = last == literal.fields.rend() ? literal.fields.end() : std::prev(last.base());
      cql::SelectExpression item;
      if (given == literal.fields.end()) {
        item.node = Value::null();
      } else {
        item = std::move(literal.items[static_cast<std::size_t>(given - literal.fields.begin())]);
        HX_TRY(element(item, &t.args[f], token_bound));
      }
      items.push_back(std::move(item));
    }
    literal.items = std::move(items);
    literal.fields = t.field_names;
    typer_.forget();
    return {};
  }

  // The arguments of a call or an operation, each worked out as a value of
  // the parameter it fills; none unless every one is a value.
  Result<std::optional<std::vector<Value>>> arguments(std::vector<cql::SelectExpression*> args,
                                                      const NativeSignature& signature, bool token_bound) {
    std::vector<Value> out;
    for (std::size_t i = 0; i < args.size() && i < signature.parameters.size(); ++i) {
      cql::SelectExpression& arg = *args[i];
      HX_TRY(expression(arg, &signature.parameters[i], token_bound));
      if (!std::holds_alternative<Value>(arg.node)) return std::optional<std::vector<Value>>();
      // A constant its parameter does not read is refused by the checks
      // (check_restriction_literals), and left here as written.
      auto typed = typed_constant(arg, signature.parameters[i]);
      out.push_back(typed && *typed ? std::move(**typed) : std::get<Value>(arg.node));
    }
    if (out.size() != args.size()) return std::optional<std::vector<Value>>();
    return std::optional<std::vector<Value>>(std::move(out));
  }

  // An operation of constants, computed as Cassandra's operation of the
  // signature its place picks (0 + 0 against a varint adds two ints). One
  // that fails on its values (a division by zero) refuses the statement.
  Status arithmetic(cql::SelectExpression& e, cql::ArithmeticExpression& operation, const CqlType* place,
                    bool token_bound) {
    auto signature = typer_.resolve(e, place);
    if (!signature || !*signature || !computes_operation(**signature)) return {};
    const bool negate = operation.op == cql::ArithmeticOperator::Negate;
    std::vector<cql::SelectExpression*> args;
    if (!negate) args.push_back(&*operation.left);
    args.push_back(&*operation.right);
    HX_ASSIGN_OR_RETURN(auto values, arguments(std::move(args), **signature, token_bound));
    if (!values) return {};
    HX_ASSIGN_OR_RETURN(Value value, negate ? apply_arithmetic(operation.op, Value::null(), values->front())
                                            : apply_arithmetic(operation.op, values->front(), values->back()));
    settle(e, as_receiver_type(std::move(value), (*signature)->result, place));
    return {};
  }

  Status function_call(cql::SelectExpression& e, cql::FunctionCall& call, const CqlType* place, bool token_bound) {
    if (is_token_function(call.name)) return token_call(e, call, place, token_bound);
    auto signature = typer_.resolve(e, place);
    if (!signature || !*signature) return {};
    // A cast is called with its argument and the type it casts to.
    const bool cast = cast_target(call).has_value();
    std::vector<cql::SelectExpression*> args;
    for (std::size_t i = 0; i < (cast ? 1 : call.args.size()); ++i) args.push_back(&call.args[i]);
    HX_ASSIGN_OR_RETURN(auto values, arguments(std::move(args), **signature, token_bound));
    if (!values || values->empty()) return {};
    for (std::size_t i = values->size(); i < call.args.size(); ++i) {
      values->push_back(std::get<Value>(call.args[i].node));
    }
    auto value = call_scalar_function(call.name, *values, ResultRow{});
    // A result that is no value of the call's type stays a call: the run
    // refuses it by the function's name (check_relation_values).
    if (!value || !check_function_result(call, *value)) return {};
    settle(e, as_receiver_type(std::move(*value), (*signature)->result, place));
    return {};
  }

  Status token_call(cql::SelectExpression& e, cql::FunctionCall& call, const CqlType* place, bool token_bound) {
    if (schema_ == nullptr || !token_bound) return {};
    std::vector<CqlTypeRef> keys;
    if (call.args.size() == schema_->partition_keys.size()) {
      for (const KeyColumn& k : schema_->partition_keys) keys.push_back(hx::column_type(k));
    }
    for (std::size_t i = 0; i < call.args.size(); ++i) {
      HX_TRY(expression(call.args[i], i < keys.size() && keys[i] ? keys[i].get() : nullptr, token_bound));
    }
    if (auto token = token_of_constants(call, *schema_)) settle(e, as_receiver_type(std::move(*token), kToken, place));
    return {};
  }

  void settle(cql::SelectExpression& e, Value value) {
    e.node = std::move(value);
    e.height = 1;
    e.literal_text.clear();
    e.float_text.clear();
    typer_.forget();
  }

  static inline const CqlType kToken{C::BigInt};
  static inline const TableSchema kNoSchema{};
  static inline const cql::TableRef kNoTable{};

  const TableSchema* schema_;
  TermTyper typer_;
  // The column types looked up, which the places point into.
  std::deque<CqlTypeRef> holder_;
};

}  // namespace

Status fold_constant_terms(cql::WhereCondition& condition, const TableSchema* schema) {
  return Folder(schema).condition(condition);
}

Status fold_constant_term(cql::SelectExpression& term, const CqlType& place, const TableSchema& schema) {
  return Folder(&schema).term(term, place);
}

bool is_refused_constant_call(const cql::SelectExpression& expression) {
  const auto* call = std::get_if<cql::FunctionCall>(&expression.node);
  if (call == nullptr) return false;
  std::vector<Value> args;
  bool constants = true;
  for (const cql::SelectExpression& arg : call->args) {
    if (is_refused_constant_call(arg)) return true;
    const auto* literal = std::get_if<Value>(&arg.node);
    if (literal == nullptr) {
      constants = false;
      continue;
    }
    args.push_back(*literal);
  }
  if (!constants || args.empty() || is_token_function(call->name) || !native_result_type(call->name)) return false;
  auto value = call_scalar_function(call->name, args, ResultRow{});
  return !value || !check_function_result(*call, *value);
}

}  // namespace hx::query
