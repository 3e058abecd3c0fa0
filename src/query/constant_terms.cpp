#include "query/constant_terms.h"

#include <algorithm>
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
#include "query/value_ops.h"
#include "types/cql_type.h"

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
  for (const ColumnSchema& c : schema.columns) {
    if (c.name != name) continue;
    holder = hx::column_type(c);
    return holder ? holder.get() : nullptr;
  }
  return nullptr;
}

// The type a value a function gave is of, where the function does not
// declare one the checks know (toDate, toTimestamp, CAST, ...).
std::optional<CqlType> type_of_result(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Boolean: return CqlType(C::Boolean);
    case Value::Kind::TinyInt: return CqlType(C::TinyInt);
    case Value::Kind::SmallInt: return CqlType(C::SmallInt);
    case Value::Kind::Integer: return CqlType(C::Int);
    case Value::Kind::BigInt: return CqlType(C::BigInt);
    case Value::Kind::Float32: return CqlType(C::Float);
    case Value::Kind::Float: return CqlType(C::Double);
    case Value::Kind::Decimal: return CqlType(C::Decimal);
    case Value::Kind::Varint: return CqlType(C::Varint);
    case Value::Kind::Text: return CqlType(C::Text);
    case Value::Kind::Blob: return CqlType(C::Blob);
    case Value::Kind::Timestamp: return CqlType(C::Timestamp);
    case Value::Kind::Date: return CqlType(C::Date);
    case Value::Kind::Time: return CqlType(C::Time);
    case Value::Kind::Uuid: return CqlType(C::Uuid);
    case Value::Kind::Inet: return CqlType(C::Inet);
    default: return std::nullopt;
  }
}

// A result of type `from` read as a value of `to`, from its serialised
// bytes, when `to` reads `from`'s values; otherwise the result as it is.
Value as_receiver_type(Value value, const CqlType& from, const CqlType* to) {
  if (to == nullptr || value.is_null()) return value;
  const CqlType& target = unfrozen(*to);
  if (target.kind == from.kind || !value_compatible(target.kind, from.kind)) return value;
  auto bytes = encode_cassandra_value(from, value);
  if (!bytes) return value;
  auto read = decode_cassandra_value(target, *bytes, ValueDecodeContext{});
  return read ? std::move(*read) : std::move(value);
}

// The bits of the integer types Cassandra's operators wrap within.
std::optional<int> integer_bits(C kind) {
  switch (kind) {
    case C::TinyInt: return 8;
    case C::SmallInt: return 16;
    case C::Int: return 32;
    case C::BigInt: return 64;
    default: return std::nullopt;
  }
}

// `n` wrapped to a two's complement integer of `bits` bits.
std::int64_t wrapped(std::uint64_t n, int bits) {
  if (bits == 64) return static_cast<std::int64_t>(n);
  const std::uint64_t mask = (std::uint64_t{1} << bits) - 1;
  const std::uint64_t sign = std::uint64_t{1} << (bits - 1);
  n &= mask;
  return (n & sign) != 0 ? static_cast<std::int64_t>(n | ~mask) : static_cast<std::int64_t>(n);
}

Value integer_value(std::int64_t n, C kind) {
  switch (kind) {
    case C::TinyInt: return Value::tinyint(static_cast<std::int8_t>(n));
    case C::SmallInt: return Value::smallint(static_cast<std::int16_t>(n));
    case C::Int: return Value::integer(static_cast<std::int32_t>(n));
    default: return Value::bigint(n);
  }
}

// Arithmetic of two integers as Cassandra's operators on the type `kind`
// compute it (Java's, wrapping); none for an operand outside the type or a
// division by zero, which stay as written.
std::optional<Value> integer_arithmetic(cql::ArithmeticOperator op, const Value& left, const Value& right, C kind) {
  const auto bits = integer_bits(kind);
  if (!bits || !is_integer_kind(left.kind()) || !is_integer_kind(right.kind())) return std::nullopt;
  const std::int64_t a = integer_of(left);
  const std::int64_t b = integer_of(right);
  const std::int64_t low = *bits == 64 ? std::numeric_limits<std::int64_t>::min() : -(std::int64_t{1} << (*bits - 1));
  const std::int64_t high = *bits == 64 ? std::numeric_limits<std::int64_t>::max() : (std::int64_t{1} << (*bits - 1)) - 1;
  if (a < low || a > high || b < low || b > high) return std::nullopt;
  const auto ua = static_cast<std::uint64_t>(a);
  const auto ub = static_cast<std::uint64_t>(b);
  std::uint64_t out = 0;
  switch (op) {
    case cql::ArithmeticOperator::Add: out = ua + ub; break;
    case cql::ArithmeticOperator::Subtract: out = ua - ub; break;
    case cql::ArithmeticOperator::Multiply: out = ua * ub; break;
    case cql::ArithmeticOperator::Negate: out = std::uint64_t{0} - ub; break;
    case cql::ArithmeticOperator::Divide:
    case cql::ArithmeticOperator::Modulo:
      if (b == 0) return std::nullopt;
      // The one quotient past the type's range wraps to its minimum, and
      // its remainder is 0, as in Java.
      if (a == low && b == -1) {
        out = op == cql::ArithmeticOperator::Divide ? static_cast<std::uint64_t>(low) : 0;
      } else {
        out = static_cast<std::uint64_t>(op == cql::ArithmeticOperator::Divide ? a / b : a % b);
      }
      break;
  }
  return integer_value(wrapped(out, *bits), kind);
}

// The token of the key that token()'s arguments, all constants, make; null
// when one of them is null (no key, and no token); none when they make no
// key of the table.
std::optional<Value> token_of_constants(const cql::FunctionCall& call, const TableSchema& schema) {
  if (call.args.size() != schema.partition_keys.size()) return std::nullopt;
  std::vector<Value> values;
  for (std::size_t i = 0; i < call.args.size(); ++i) {
    const auto* literal = std::get_if<Value>(&call.args[i].node);
    if (literal == nullptr) return std::nullopt;
    if (literal->is_null() && literal->kind() != Value::Kind::Empty) return Value::null();
    Value v = *literal;
    if (auto kind = literal_kind_for_type(hx::column_type(schema.partition_keys[i]))) {
      if (auto coerced = coerce_literal(v, *kind)) v = std::move(*coerced);
    }
    values.push_back(std::move(v));
  }
  auto key = encode_partition_key(values, schema.partition_keys);
  if (!key) return std::nullopt;
  // An empty key has the minimum token, as Cassandra's partitioner gives it.
  if (key->empty()) return Value::bigint(std::numeric_limits<std::int64_t>::min());
  return Value::bigint(murmur3_token(*key));
}

// The signature of several that takes a function's result of type `from`,
// as Cassandra picks one: the one of that very type, else the only one
// whose type reads it; none when there is no such one.
std::optional<C> signature_taking(const std::vector<C>& parameters, C from) {
  if (std::find(parameters.begin(), parameters.end(), from) != parameters.end()) return from;
  std::optional<C> found;
  for (C parameter : parameters) {
    if (!value_compatible(parameter, from)) continue;
    if (found) return std::nullopt;
    found = parameter;
  }
  return found;
}

}  // namespace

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
  if (type.kind == C::Tuple && composite->kind == LK::Tuple && composite->items.size() <= type.args.size()) {
    for (std::size_t i = 0; i < composite->items.size(); ++i) {
      if (!take(composite->items[i], type.args[i])) return std::nullopt;
    }
    return Value::tuple(std::move(items));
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
  return std::nullopt;
}

namespace {

// token() of a single key column of a frozen collection or tuple, or of a
// vector, given a literal of it.
std::optional<Value> token_of_collection(const cql::FunctionCall& call, const TableSchema& schema) {
  if (call.args.size() != 1 || schema.partition_keys.size() != 1 ||
      !std::holds_alternative<cql::CompositeLiteral>(call.args.front().node)) {
    return std::nullopt;
  }
  const CqlTypeRef type = hx::column_type(schema.partition_keys.front());
  if (!type) return std::nullopt;
  auto value = typed_collection_literal(call.args.front(), *type);
  if (!value) return std::nullopt;
  auto key = encode_cassandra_value(*type, *value);
  if (!key) return std::nullopt;
  return Value::bigint(murmur3_token(*key));
}

class Folder {
 public:
  explicit Folder(const TableSchema* schema) : schema_(schema) {}

  void condition(cql::WhereCondition& condition) {
    std::visit(
        [&](auto& node) {
          using T = std::decay_t<decltype(node)>;
          if constexpr (std::is_same_v<T, cql::Comparison>) {
            comparison(node);
          } else if constexpr (std::is_same_v<T, cql::AndCondition> || std::is_same_v<T, cql::OrCondition>) {
            for (cql::WhereCondition& term : node.terms) this->condition(term);
          } else {
            this->condition(*node.inner);
          }
        },
        condition.node);
  }

 private:
  // The place a relation's values meet (none when unknown, or for a
  // relation of several columns), and whether it is the partition token.
  struct Receivers {
    const CqlType* each = nullptr;
    bool token = false;
  };

  Receivers receivers(cql::Comparison& c) {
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
        // (c) = x as c = x.
        out.each = type;
      }
      return out;
    }
    if (auto* access = std::get_if<cql::CollectionAccess>(&c.left.node)) {
      const CqlType* type = column_type_of(*schema_, access->collection.column, holder_.emplace_back());
      if (type == nullptr || unfrozen(*type).kind != C::Map || unfrozen(*type).args.size() != 2) return out;
      expression(*access->element, &unfrozen(*type).args[0], false);
      out.each = &unfrozen(*type).args[1];
      return out;
    }
    if (const auto* call = std::get_if<cql::FunctionCall>(&c.left.node); call != nullptr && is_token_function(call->name)) {
      out.each = &kToken;
      out.token = true;
      return out;
    }
    return out;
  }

  void comparison(cql::Comparison& c) {
    const Receivers places = receivers(c);
    auto value = [&](cql::SelectExpression& e) { expression(e, places.each, places.token); };
    std::visit(
        [&](auto& operand) {
          using O = std::decay_t<decltype(operand)>;
          if constexpr (std::is_same_v<O, cql::ComparisonOperand::Single>) {
            value(operand.value);
          } else if constexpr (std::is_same_v<O, cql::ComparisonOperand::List>) {
            for (cql::SelectExpression& item : operand.items) value(item);
          } else {
            value(operand.low);
            value(operand.high);
          }
        },
        c.right.operand);
  }

  // Works out `e`, a value meeting `place` (none when unknown). token()
  // and integer arithmetic are worked out only in what a token() relation
  // compares with (`token_bound`): the read then restricts tokens, which a
  // table of another partitioner refuses (check_token_partitioner).
  void expression(cql::SelectExpression& e, const CqlType* place, bool token_bound) {
    if (auto* call = std::get_if<cql::FunctionCall>(&e.node)) {
      function_call(e, *call, place, token_bound);
      return;
    }
    if (auto* operation = std::get_if<cql::ArithmeticExpression>(&e.node)) {
      if (!token_bound) return;
      const bool negate = operation->op == cql::ArithmeticOperator::Negate;
      if (!negate) expression(*operation->left, place, token_bound);
      expression(*operation->right, place, token_bound);
      const auto* left = std::get_if<Value>(&operation->left->node);
      const auto* right = std::get_if<Value>(&operation->right->node);
      if (place == nullptr || left == nullptr || right == nullptr) return;
      auto value = integer_arithmetic(operation->op, *left, *right, unfrozen(*place).kind);
      if (!value) return;
      settle(e, std::move(*value));
      return;
    }
    // The elements of a tuple or collection literal are read as written,
    // by the rows.
  }

  void function_call(cql::SelectExpression& e, cql::FunctionCall& call, const CqlType* place, bool token_bound) {
    if (is_token_function(call.name)) {
      if (schema_ == nullptr || !token_bound) return;
      if (auto token = token_of_collection(call, *schema_)) {
        settle(e, as_receiver_type(std::move(*token), kToken, place));
        return;
      }
      std::vector<CqlTypeRef> keys;
      if (call.args.size() == schema_->partition_keys.size()) {
        for (const KeyColumn& k : schema_->partition_keys) keys.push_back(hx::column_type(k));
      }
      for (std::size_t i = 0; i < call.args.size(); ++i) {
        expression(call.args[i], i < keys.size() && keys[i] ? keys[i].get() : nullptr, token_bound);
      }
      if (auto token = token_of_constants(call, *schema_)) settle(e, as_receiver_type(std::move(*token), kToken, place));
      return;
    }
    const auto parameters = native_parameter_types(call.name);
    const bool typed = parameters && parameters->size() == call.args.size();
    // A time function of several signatures (toDate, ...); casts are worked
    // out from their argument's own type.
    const auto overloads = typed || cast_target(call) ? std::nullopt : native_overloads(call);
    std::vector<Value> args;
    for (std::size_t i = 0; i < call.args.size(); ++i) {
      cql::SelectExpression& arg = call.args[i];
      const auto* inner = std::get_if<cql::FunctionCall>(&arg.node);
      std::optional<CqlType> declared;
      if (inner != nullptr) declared = is_token_function(inner->name) ? kToken : native_result_type(inner->name);
      const bool result = inner != nullptr;
      expression(arg, typed ? &(*parameters)[i] : nullptr, token_bound);
      auto* literal = std::get_if<Value>(&arg.node);
      if (literal == nullptr) continue;
      // A result passed to a function of several signatures goes to the
      // signature that takes its type.
      if (result && overloads && call.args.size() == 1) {
        if (!declared) declared = type_of_result(*literal);
        if (declared) {
          if (const auto taken = signature_taking(overloads->parameters, declared->kind)) {
            const CqlType parameter(*taken);
            *literal = as_receiver_type(std::move(*literal), *declared, &parameter);
          }
        }
      }
      args.push_back(*literal);
    }
    if (args.empty() || args.size() != call.args.size()) return;
    auto value = call_scalar_function(call.name, args, ResultRow{});
    // A result that is no value of the call's type stays a call: the run
    // refuses it by the function's name (check_relation_values).
    if (!value || !check_function_result(call, *value)) return;
    std::optional<CqlType> result = native_result_type(call.name);
    if (!result) result = type_of_result(*value);
    Value out = result ? as_receiver_type(std::move(*value), *result, place) : std::move(*value);
    settle(e, std::move(out));
  }

  static void settle(cql::SelectExpression& e, Value value) {
    e.node = std::move(value);
    e.height = 1;
    e.literal_text.clear();
    e.float_text.clear();
  }

  static inline const CqlType kToken{C::BigInt};

  const TableSchema* schema_;
  // The column types looked up, which the places point into.
  std::vector<CqlTypeRef> holder_;
};

}  // namespace

void fold_constant_terms(cql::WhereCondition& condition, const TableSchema* schema) {
  Folder(schema).condition(condition);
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
