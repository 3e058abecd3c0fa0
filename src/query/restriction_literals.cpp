#include "query/restriction_literals.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ascii_case.h"
#include "base/hex_text.h"
#include "query/arithmetic.h"
#include "types/literal_text.h"
#include "query/projection.h"
#include "query/scalar_functions.h"
#include "query/select_plan.h"
#include "query/term_typing.h"
#include "types/value_text.h"

namespace hx::query {
namespace {

using C = CqlType::Kind;
using LK = cql::CompositeLiteral::Kind;

// A time is nanoseconds within one day (kNanosPerDay); a date Cassandra's
// unsigned day number, below 2^32.
constexpr std::int64_t kMaxDateDays = (std::int64_t{1} << 32) - 1;

const CqlType& unfrozen(const CqlType& type) {
  const CqlType* t = &type;
  while (t->kind == C::Frozen && !t->args.empty()) t = &t->args[0];
  return *t;
}

// A vector is a custom type named "vector<element, n>" holding its element.
bool is_vector(const CqlType& t) { return t.kind == C::Custom && t.args.size() == 1 && t.name.starts_with("vector<"); }

std::optional<std::size_t> vector_dimension(const CqlType& t) {
  std::string_view name = t.name;
  const std::size_t comma = name.rfind(',');
  if (comma == std::string_view::npos || !name.ends_with('>')) return std::nullopt;
  std::string_view digits = name.substr(comma + 1, name.size() - comma - 2);
  while (!digits.empty() && digits.front() == ' ') digits.remove_prefix(1);
  std::size_t n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return n;
}

// A place a literal is read into: its name in messages ("c", "value(m)",
// "key(m)", "partition key token"), its type, and whether an enclosing type
// freezes it (which its name in messages shows).
struct Receiver {
  std::string name;
  const CqlType* type = nullptr;
  bool frozen = false;

  std::string type_text() const {
    // A collection or user type inside a frozen one is frozen too.
    const bool freezable = type->kind == C::List || type->kind == C::Set || type->kind == C::Map ||
                           type->kind == C::Udt || type->kind == C::UdtName;
    return cql_type_message_text(frozen && freezable ? CqlType::frozen(*type) : *type);
  }
  // A nested type: everything inside a frozen type, a tuple or a user type
  // is frozen.
  Receiver inner(const CqlType& t) const {
    const CqlType& outer = unfrozen(*type);
    const bool freezes = frozen || type->kind == C::Frozen || outer.kind == C::Tuple || outer.kind == C::Udt;
    return Receiver{name, &t, freezes};
  }
};

// The constants of the grammar by the word Cassandra's messages use; none
// for a value planning worked out (a folded call, a bound decimal).
std::optional<std::string_view> constant_kind(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Text: return "STRING";
    case Value::Kind::BigInt:
    case Value::Kind::Varint: return "INTEGER";
    case Value::Kind::Float: return "FLOAT";
    case Value::Kind::Boolean: return "BOOLEAN";
    case Value::Kind::Uuid: return "UUID";
    case Value::Kind::Blob: return "HEX";
    default: return std::nullopt;
  }
}

bool is_integer_constant(const Value& v) {
  return v.kind() == Value::Kind::BigInt || v.kind() == Value::Kind::Varint;
}

// A constant as written, without the quotes of a string.
std::string constant_text(const cql::SelectExpression& e, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Text: return v.get<Value::Kind::Text>();
    case Value::Kind::Float: return e.float_text.empty() ? format_value(v) : e.float_text;
    case Value::Kind::Boolean: return v.get<Value::Kind::Boolean>() ? "true" : "false";
    case Value::Kind::Blob: {
      std::string out = "0x";
      append_hex_lower(out, v.get<Value::Kind::Blob>());
      return out;
    }
    default: return format_value(v);
  }
}

// A term as Cassandra writes it back in messages: strings quoted,
// collections, tuples and user-type values with their elements.
std::string term_text(const cql::SelectExpression& e) {
  if (const auto* v = std::get_if<Value>(&e.node)) {
    if (v->is_null()) return "NULL";
    if (v->kind() == Value::Kind::Text) return "'" + v->get<Value::Kind::Text>() + "'";
    // A constant planning bound to its type is quoted as written.
    if (!constant_kind(*v) && !e.literal_text.empty()) return e.literal_text;
    return constant_text(e, *v);
  }
  if (std::holds_alternative<cql::BindMarker>(e.node)) return "?";
  if (const auto* column = std::get_if<cql::ColumnRef>(&e.node)) return column->column;
  auto joined = [](const std::vector<cql::SelectExpression>& items, std::string_view open, std::string_view close) {
    std::string out(open);
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i > 0) out += ", ";
      out += term_text(items[i]);
    }
    return out + std::string(close);
  };
  if (const auto* call = std::get_if<cql::FunctionCall>(&e.node)) {
    // CAST(x AS int) is Cassandra's function system.cast_as_int(x).
    const auto* target = call->args.size() == 2 ? std::get_if<Value>(&call->args[1].node) : nullptr;
    if (target != nullptr && target->kind() == Value::Kind::Text && ascii_iequals(call->name, "cast")) {
      return "system.cast_as_" + ascii_lower(target->get<Value::Kind::Text>()) + "(" + term_text(call->args[0]) + ")";
    }
    return ascii_lower(call->name) + joined(call->args, "(", ")");
  }
  // Arithmetic is a call of Cassandra's operator functions: 1 + 1 is
  // system."_add"(1, 1).
  if (const auto* arithmetic = std::get_if<cql::ArithmeticExpression>(&e.node)) {
    std::string_view name;
    switch (arithmetic->op) {
      case cql::ArithmeticOperator::Add: name = "_add"; break;
      case cql::ArithmeticOperator::Subtract: name = "_substract"; break;
      case cql::ArithmeticOperator::Multiply: name = "_multiply"; break;
      case cql::ArithmeticOperator::Divide: name = "_divide"; break;
      case cql::ArithmeticOperator::Modulo: name = "_modulo"; break;
      case cql::ArithmeticOperator::Negate: return "system.\"_negate\"(" + term_text(*arithmetic->right) + ")";
    }
    return fmt::format("system.\"{}\"({}, {})", name, term_text(*arithmetic->left), term_text(*arithmetic->right));
  }
  const auto* literal = std::get_if<cql::CompositeLiteral>(&e.node);
  if (literal == nullptr) return "?";
  switch (literal->kind) {
    case LK::List: return joined(literal->items, "[", "]");
    case LK::Set: return joined(literal->items, "{", "}");
    case LK::Tuple: return joined(literal->items, "(", ")");
    case LK::Map: {
      std::string out = "{";
      for (std::size_t i = 0; i + 1 < literal->items.size(); i += 2) {
        if (i > 0) out += ", ";
        out += term_text(literal->items[i]) + ": " + term_text(literal->items[i + 1]);
      }
      return out + "}";
    }
    case LK::Udt: {
      std::string out = "{";
      for (std::size_t i = 0; i < literal->items.size() && i < literal->fields.size(); ++i) {
        if (i > 0) out += ", ";
        out += literal->fields[i] + ": " + term_text(literal->items[i]);
      }
      return out + "}";
    }
  }
  return "?";
}

bool holds_marker(const cql::SelectExpression& e) {
  return cql::any_expression(e, [](const cql::SelectExpression& x) { return std::holds_alternative<cql::BindMarker>(x.node); });
}

// Whether a constant may be read as a value of `type` at all, as Cassandra
// assigns constants (constant_assignment): strings to text-like types,
// addresses, dates, times and timestamps; integers to numbers, dates,
// times, timestamps and durations; never a constant to a collection, a user
// type or a vector. A tuple or custom type reads the constant's text.
bool constant_fits(const Value& v, const CqlType& type) {
  return constant_assignment(v, {}, type) != Assignment::No;
}

// A run of digits with an optional minus sign, as a number when it fits.
std::optional<std::optional<std::int64_t>> digits_of(std::string_view text) {
  std::string_view body = text.starts_with('-') ? text.substr(1) : text;
  if (body.empty() || !std::all_of(body.begin(), body.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::int64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(n);
}

// A constant that fits its type's kind but names no value of it.
Status check_constant_value(const cql::SelectExpression& e, const Value& v, const CqlType& t) {
  // Written out only for the types read from their text and for messages:
  // a constant that fits costs no text.
  auto written = [&] { return constant_text(e, v); };
  auto refuse = [](std::string message) { return fail(Error::query_execution(std::move(message))); };
  const bool integer = is_integer_constant(v);
  const bool text = v.kind() == Value::Kind::Text;
  switch (t.kind) {
    case C::Ascii:
      if (!text) return {};
      return check_ascii_literal(v.get<Value::Kind::Text>());
    case C::Inet:
      // '' is the empty value. A host name is not looked up: only an
      // address names one.
      if (text && !v.get<Value::Kind::Text>().empty() && !parse_inet_literal(v.get<Value::Kind::Text>())) {
        return refuse(fmt::format("Unable to make inet address from '{}'", written()));
      }
      return {};
    case C::Time: {
      if (!text && !integer) return {};
      if (auto digits = digits_of(written())) {
        if (!*digits || **digits < 0 || **digits >= kNanosPerDay) {
          return refuse(integer_literal_refusal(t.kind, written()));
        }
        return {};
      }
      if (!parse_time_literal(v.get<Value::Kind::Text>())) {
        return refuse(fmt::format("(TimeType) Unable to coerce '{}' to a formatted time (long)", written()));
      }
      return {};
    }
    case C::Date: {
      if (!text && !integer) return {};
      if (auto digits = digits_of(written())) {
        if (!*digits || **digits < 0 || **digits > kMaxDateDays) {
          return refuse(integer_literal_refusal(t.kind, written()));
        }
        return {};
      }
      if (!parse_date_literal(v.get<Value::Kind::Text>())) return refuse(date_literal_refusal(written()));
      return {};
    }
    case C::Timestamp:
      // Digits are milliseconds, read as a long: an integer (or a text of
      // digits) no long holds names no moment.
      if (integer || text) {
        if (auto digits = digits_of(written()); digits && !*digits) {
          return refuse(integer_literal_refusal(t.kind, written()));
        }
      }
      // '' is the empty value, as for an inet.
      if (text && !v.get<Value::Kind::Text>().empty() && !parse_timestamp_literal(v.get<Value::Kind::Text>())) {
        return refuse(fmt::format("Unable to parse a date/time from '{}'", written()));
      }
      return {};
    case C::TimeUuid:
      if (v.kind() == Value::Kind::Uuid && uuid_version(v.get<Value::Kind::Uuid>()) != kTimeUuidVersion) {
        return refuse("TimeUUID supports only version 1 UUIDs");
      }
      return {};
    case C::Int:
    case C::SmallInt:
    case C::TinyInt:
    case C::BigInt:
    case C::Counter: {
      if (!integer) return {};
      const auto n = v.kind() == Value::Kind::BigInt ? std::optional(v.get<Value::Kind::BigInt>()) : std::nullopt;
      auto outside = [&](std::int64_t low, std::int64_t high) { return !n || *n < low || *n > high; };
      if ((t.kind == C::Int && outside(INT32_MIN, INT32_MAX)) ||
          (t.kind == C::SmallInt && outside(INT16_MIN, INT16_MAX)) ||
          (t.kind == C::TinyInt && outside(INT8_MIN, INT8_MAX)) || !n) {
        return refuse(integer_literal_refusal(t.kind, written()));
      }
      return {};
    }
    default: return {};
  }
}

// null is no value to compare with in this system's own relations (BETWEEN,
// NOT IN, LIKE, ...). IS NULL is a different relation. Cassandra's own
// relations (=, <, <=, >, >=, IN, CONTAINS, CONTAINS KEY, a map entry) are
// refused, or answered, once the statement has passed its checks
// (check_relation_values), as Cassandra reads their values when it runs them.
Status check_null_operands(const cql::Comparison& comparison) {
  using Op = cql::ComparisonOperator;
  switch (comparison.op) {
    case Op::IsNull:
    case Op::IsNotNull:
    case Op::Equal:
    case Op::LessThan:
    case Op::LessThanOrEqual:
    case Op::GreaterThan:
    case Op::GreaterThanOrEqual:
    case Op::In:
    case Op::Contains:
    case Op::ContainsKey: return {};
    default: break;
  }
  const auto* column = std::get_if<cql::ColumnRef>(&comparison.left.node);
  if (column == nullptr) return {};
  auto is_null = [](const cql::SelectExpression& e) {
    const auto* literal = std::get_if<Value>(&e.node);
    return literal != nullptr && literal->is_null() && literal->kind() != Value::Kind::Empty;
  };
  bool found = false;
  if (const auto* single = std::get_if<cql::ComparisonOperand::Single>(&comparison.right.operand)) {
    found = is_null(single->value);
  } else if (const auto* list = std::get_if<cql::ComparisonOperand::List>(&comparison.right.operand)) {
    found = std::any_of(list->items.begin(), list->items.end(), is_null);
  } else if (const auto* range = std::get_if<cql::ComparisonOperand::Range>(&comparison.right.operand)) {
    found = is_null(range->low) || is_null(range->high);
  }
  if (!found) return {};
  return fail(Error::query_execution(fmt::format("Unsupported null value for column {}", column->column)));
}

// A constant read as a value of the receiver's type, refused with
// Cassandra's message where it cannot be; null passes.
Status constant_term(const cql::SelectExpression& e, const Value& v, const Receiver& receiver) {
  const auto kind = constant_kind(v);
  if (v.is_null() || !kind) return {};
  if (!constant_fits(v, *receiver.type)) {
    return fail(Error::query_execution(fmt::format("Invalid {} constant ({}) for \"{}\" of type {}", *kind,
                                                   constant_text(e, v), receiver.name, receiver.type_text())));
  }
  const CqlType& t = unfrozen(*receiver.type);
  // No integer is a duration: a duration is written with its units.
  if (t.kind == C::Duration && is_integer_constant(v)) {
    return fail(Error::query_execution(fmt::format("Unable to convert '{}' to a duration", constant_text(e, v))));
  }
  // Cassandra reads a tuple from a constant's text, its components split
  // on ':' ('0:a' is (0, 'a')); any other constant is already the tuple of
  // one (bind_one_component_tuples). A text is refused, never compared as
  // a value of another kind.
  if (t.kind == C::Tuple) {
    return fail(Error::query_execution(
        fmt::format("Invalid {} constant ({}) for \"{}\" of type {}: a tuple is read from a tuple literal here, not from "
                    "a text",
                    *kind, constant_text(e, v), receiver.name, receiver.type_text())));
  }
  return check_constant_value(e, v, t);
}

class LiteralChecker {
 public:
  LiteralChecker(const TableSchema& schema, LiteralCheck check)
      : schema_(schema), check_(check), typer_(schema, kNoTable, TermContext::Where) {}

  Status condition(const cql::WhereCondition& condition) const {
    return std::visit(
        [&](const auto& node) -> Status {
          using T = std::decay_t<decltype(node)>;
          if constexpr (std::is_same_v<T, cql::Comparison>) {
            return comparison(node);
          } else if constexpr (std::is_same_v<T, cql::AndCondition> || std::is_same_v<T, cql::OrCondition>) {
            for (const cql::WhereCondition& term : node.terms) HX_TRY(this->condition(term));
            return {};
          } else {
            return this->condition(*node.inner);
          }
        },
        condition.node);
  }

 private:
  // CONTAINS KEY takes a map and CONTAINS a collection, frozen or not (a
  // vector is none): the column's kind is checked before anything else of
  // the relation, as Cassandra checks it.
  Status contains_column(const cql::Comparison& c) const {
    using Op = cql::ComparisonOperator;
    if (c.op != Op::Contains && c.op != Op::ContainsKey) return {};
    const auto* column = std::get_if<cql::ColumnRef>(&c.left.node);
    const CqlType* type = column == nullptr || column->table ? nullptr : column_type(column->column);
    // A type this system cannot read is left to its values; a vector is
    // no collection.
    if (type == nullptr || (unfrozen(*type).kind == C::Custom && !is_vector_type(unfrozen(*type)))) return {};
    const C kind = unfrozen(*type).kind;
    if (c.op == Op::ContainsKey && kind != C::Map) {
      return fail(Error::query_execution(fmt::format("Cannot use CONTAINS KEY on non-map column {}", column->column)));
    }
    if (kind != C::List && kind != C::Set && kind != C::Map) {
      return fail(
          Error::query_execution(fmt::format("Cannot use CONTAINS on non-collection column {}", column->column)));
    }
    return {};
  }

  // A collection that is not frozen is stored cell by cell: CONTAINS,
  // CONTAINS KEY and a map entry (m['a'] = 1) restrict it, any relation of
  // the whole value is refused, null or not, before its value is read.
  Status whole_collection(const cql::Comparison& c) const {
    using Op = cql::ComparisonOperator;
    const auto* column = std::get_if<cql::ColumnRef>(&c.left.node);
    const CqlType* type = column == nullptr || column->table ? nullptr : column_type(column->column);
    if (type == nullptr || (type->kind != C::List && type->kind != C::Set && type->kind != C::Map)) return {};
    std::string_view op;
    switch (c.op) {
      case Op::Equal: op = "="; break;
      case Op::LessThan: op = "<"; break;
      case Op::LessThanOrEqual: op = "<="; break;
      case Op::GreaterThan: op = ">"; break;
      case Op::GreaterThanOrEqual: op = ">="; break;
      case Op::In: op = "IN"; break;
      case Op::Like: op = "LIKE"; break;
      default: return {};
    }
    return fail(Error::query_execution(fmt::format("Collection column '{}' ({}) cannot be restricted by a '{}' relation",
                                                   column->column, cql_type_message_text(*type), op)));
  }

  Status comparison(const cql::Comparison& c) const {
    using Op = cql::ComparisonOperator;
    HX_TRY(contains_column(c));
    HX_TRY(whole_collection(c));
    if (check_ == LiteralCheck::All) HX_TRY(check_null_operands(c));
    if (c.op == Op::IsNull || c.op == Op::IsNotNull || c.op == Op::Like || c.op == Op::NotLike || c.op == Op::Regex) {
      return {};
    }
    std::vector<const cql::SelectExpression*> operands;
    if (const auto* single = std::get_if<cql::ComparisonOperand::Single>(&c.right.operand)) {
      operands.push_back(&single->value);
    } else if (const auto* list = std::get_if<cql::ComparisonOperand::List>(&c.right.operand)) {
      for (const cql::SelectExpression& item : list->items) operands.push_back(&item);
    } else {
      const auto& range = std::get<cql::ComparisonOperand::Range>(c.right.operand);
      operands.push_back(&range.low);
      operands.push_back(&range.high);
    }
    auto each = [&](const Receiver& receiver, LiteralCheck check) -> Status {
      for (const cql::SelectExpression* operand : operands) HX_TRY(term(*operand, receiver, check));
      return {};
    };

    if (const auto* column = std::get_if<cql::ColumnRef>(&c.left.node)) {
      const CqlType* type = column->table ? nullptr : column_type(column->column);
      if (type == nullptr) return {};
      const CqlType& bare = unfrozen(*type);
      const Receiver whole{column->column, type, false};
      if (c.op == Op::Contains) {
        const bool elements = bare.kind == C::List || bare.kind == C::Set;
        if (!elements && bare.kind != C::Map) return {};
        return each(named(whole.inner(bare.args[elements ? 0 : 1]), "value", *column), check_);
      }
      if (c.op == Op::ContainsKey) {
        if (bare.kind == C::Map) return each(named(whole.inner(bare.args[0]), "key", *column), check_);
        return {};
      }
      // A relation on a collection or user type stored cell by cell is
      // refused as such.
      if (type->kind != C::Frozen &&
          (bare.kind == C::List || bare.kind == C::Set || bare.kind == C::Map || bare.kind == C::Udt ||
           bare.kind == C::UdtName)) {
        return {};
      }
      for (const cql::SelectExpression* operand : operands) {
        // (c) = ('x'): the value tuple of a relation of one column; in
        // (c) = ((0)) the tuple (0) is c's value, in the relation's
        // parentheses.
        const auto* tuple = std::get_if<cql::CompositeLiteral>(&operand->node);
        if (c.multi_column && tuple != nullptr && tuple->kind == LK::Tuple && tuple->items.size() == 1 &&
            operand->parentheses == 0) {
          HX_TRY(term(tuple->items.front(), whole, check_));
        } else {
          HX_TRY(term(*operand, whole, check_));
        }
      }
      return {};
    }
    if (const auto* access = std::get_if<cql::CollectionAccess>(&c.left.node)) {
      // Entries of a map stored cell by cell; a frozen map's are refused.
      const CqlType* type = column_type(access->collection.column);
      if (type == nullptr || type->kind != C::Map) return {};
      const Receiver whole{access->collection.column, type, false};
      HX_TRY(term(*access->element, named(whole.inner(type->args[0]), "key", access->collection), check_));
      return each(named(whole.inner(type->args[1]), "value", access->collection), check_);
    }
    if (const auto* call = std::get_if<cql::FunctionCall>(&c.left.node);
        call != nullptr && is_token_function(call->name)) {
      // Planning reads the bounds of a token range: they are checked in
      // full there.
      static const CqlType kToken(C::BigInt);
      return each(Receiver{"partition key token", &kToken, false}, LiteralCheck::All);
    }
    if (const auto* columns = std::get_if<cql::CompositeLiteral>(&c.left.node);
        columns != nullptr && columns->kind == LK::Tuple) {
      std::vector<Receiver> receivers;
      std::optional<std::uint64_t> previous;
      for (const cql::SelectExpression& item : columns->items) {
        const auto* column = std::get_if<cql::ColumnRef>(&item.node);
        const CqlType* type = column != nullptr ? column_type(column->column) : nullptr;
        if (type == nullptr) return {};
        // Clustering columns in their order, or the relation is refused
        // for its columns before its values are read.
        const auto position = clustering_position(column->column);
        if (!position || (previous && *position != *previous + 1)) return {};
        previous = position;
        receivers.push_back(Receiver{column->column, type, false});
      }
      for (const cql::SelectExpression* operand : operands) {
        if (std::holds_alternative<cql::BindMarker>(operand->node)) continue;
        // A value of one column, ('a'), is a tuple of one.
        const auto* tuple = std::get_if<cql::CompositeLiteral>(&operand->node);
        const bool is_tuple = tuple != nullptr && tuple->kind == LK::Tuple;
        const std::size_t given = is_tuple ? tuple->items.size() : 1;
        if (given != receivers.size()) {
          const std::string written = is_tuple ? term_text(*operand) : "(" + term_text(*operand) + ")";
          return fail(Error::query_execution(
              fmt::format("Expected {} elements in value tuple, but got {}: {}", receivers.size(), given, written)));
        }
        for (std::size_t i = 0; i < receivers.size(); ++i) HX_TRY(term(tuple->items[i], receivers[i], check_));
      }
    }
    return {};
  }

  static Receiver named(Receiver receiver, std::string_view role, const cql::ColumnRef& column) {
    receiver.name = fmt::format("{}({})", role, column.column);
    return receiver;
  }

  std::optional<std::uint64_t> clustering_position(std::string_view name) const {
    const ClusteringColumn* column = clustering_column_named(schema_, name);
    return column != nullptr ? std::optional<std::uint64_t>(column->position) : std::nullopt;
  }

  const CqlType* column_type(std::string_view name) const {
    const ColumnSchema* column = column_named(schema_, name);
    if (column == nullptr) return nullptr;
    const CqlTypeRef type = hx::column_type(*column);
    return type ? type.get() : nullptr;
  }

  // The signature of token() over the partition key's columns.
  std::optional<NativeSignature> signature(const cql::FunctionCall& call) const {
    if (is_token_function(call.name)) {
      std::vector<KeyColumn> keys = schema_.partition_keys;
      std::stable_sort(keys.begin(), keys.end(),
                       [](const KeyColumn& a, const KeyColumn& b) { return a.position < b.position; });
      NativeSignature token{"system.token", {}, CqlType(C::BigInt)};
      for (const KeyColumn& k : keys) {
        const CqlTypeRef type = hx::column_type(k);
        if (!type) return std::nullopt;
        token.parameters.push_back(*type);
      }
      return token;
    }
    return std::nullopt;
  }

  // Whether the term may be read as a value of `type` at all (Cassandra's
  // assignment test): the kinds of its constants, the shape of its
  // collections, tuples and user-type values, and its calls' result types.
  bool fits(const cql::SelectExpression& e, const CqlType& type) const {
    if (const auto* v = std::get_if<Value>(&e.node)) return v->is_null() || constant_fits(*v, type);
    if (std::holds_alternative<cql::FunctionCall>(e.node) ||
        std::holds_alternative<cql::ArithmeticExpression>(e.node)) {
      const auto fit = typer_.assignment(e, type);
      return !fit || *fit != Assignment::No;
    }
    const auto* literal = std::get_if<cql::CompositeLiteral>(&e.node);
    if (literal == nullptr) return true;
    const CqlType& t = unfrozen(type);
    auto all_fit = [&](const CqlType& element) {
      return std::all_of(literal->items.begin(), literal->items.end(),
                         [&](const cql::SelectExpression& item) { return fits(item, element); });
    };
    const bool empty_braces = literal->kind == LK::Map && literal->items.empty();
    switch (literal->kind) {
      case LK::List:
        if (is_vector(t)) return vector_dimension(t) == literal->items.size() && all_fit(t.args[0]);
        return t.kind == C::List && all_fit(t.args[0]);
      case LK::Set:
      case LK::Map:
        if (t.kind == C::Set) return (literal->kind == LK::Set || empty_braces) && all_fit(t.args[0]);
        if (t.kind != C::Map) return false;
        if (literal->kind == LK::Set) return literal->items.empty();
        for (std::size_t i = 0; i + 1 < literal->items.size(); i += 2) {
          if (!fits(literal->items[i], t.args[0]) || !fits(literal->items[i + 1], t.args[1])) return false;
        }
        return true;
      case LK::Tuple:
        if (t.kind != C::Tuple && t.kind != C::Udt) return false;
        if (literal->items.size() > t.args.size()) return false;
        for (std::size_t i = 0; i < literal->items.size(); ++i) {
          if (!fits(literal->items[i], t.args[i])) return false;
        }
        return true;
      case LK::Udt:
        if (t.kind != C::Udt) return false;
        for (std::size_t i = 0; i < literal->items.size() && i < literal->fields.size(); ++i) {
          const auto field = std::find(t.field_names.begin(), t.field_names.end(), literal->fields[i]);
          if (field != t.field_names.end() && !fits(literal->items[i], t.args[field - t.field_names.begin()])) {
            return false;
          }
        }
        return true;
    }
    return true;
  }

  // The term read as a value of the receiver's type, refused with
  // Cassandra's message where it cannot be.
  Status term(const cql::SelectExpression& e, const Receiver& receiver, LiteralCheck check) const {
    if (const auto* call = std::get_if<cql::FunctionCall>(&e.node)) return function_call(e, *call, receiver);
    if (std::holds_alternative<cql::ArithmeticExpression>(e.node)) return operation(e, receiver);
    if (check == LiteralCheck::Calls) return {};
    if (const auto* v = std::get_if<Value>(&e.node)) {
      // A counter takes no null: Cassandra refuses the literal as it types it
      // by the column, before the relation meets any other.
      if (v->is_null() && v->kind() != Value::Kind::Empty && unfrozen(*receiver.type).kind == C::Counter) {
        return fail(Error::query_execution("Invalid null value for counter increment/decrement"));
      }
      return constant_term(e, *v, receiver);
    }
    if (const auto* literal = std::get_if<cql::CompositeLiteral>(&e.node)) return composite(*literal, receiver, check);
    return {};
  }

  // A call typed by its place: the signature it takes (function_resolution.h),
  // its result against the receiver, and each argument in full against the
  // parameter it fills (once the call is worked out, its constants are
  // gone). A function of Cassandra's this system does not compute is
  // refused whatever the table holds, inside any call or operation too.
  Status function_call(const cql::SelectExpression& e, const cql::FunctionCall& call, const Receiver& receiver) const {
    if (is_token_function(call.name)) return token_call(call, receiver);
    if (const NativeFunction function = native_function(call); function.kind == NativeKind::Unknown) {
      return fail(Error::query_execution(fmt::format("Unknown function {} called", function.name)));
    }
    // A cast names the function of its type, which Cassandra has for the
    // number types, text, ascii, date and timestamp only (varchar's is
    // text's, under another name).
    if (const auto target = cast_target(call); target && call.args.size() == 2) {
      const std::string type = ascii_lower(*target);
      if (type == "varchar" || native_function(call).signatures.empty()) {
        return fail(Error::query_execution(fmt::format("Unknown function system.cast_as_{} called", type)));
      }
    }
    HX_TRY(check_calls_computed(e));
    HX_ASSIGN_OR_RETURN(const auto sig, typer_.resolve(e, receiver.type));
    if (!sig) return {};
    if (type_assignment(sig->result, *receiver.type) == Assignment::No) {
      return fail(Error::query_execution(
          fmt::format("Type error: cannot assign result of function {} (type {}) to {} (type {})", sig->name,
                      cql_type_message_text(sig->result), receiver.name, receiver.type_text())));
    }
    std::vector<const cql::SelectExpression*> args;
    for (const cql::SelectExpression& arg : call.args) args.push_back(&arg);
    return arguments(args, *sig);
  }

  // An operation typed by its place, as a call is; one this system does not
  // compute (text joined to text, a date moved by a duration) is refused.
  Status operation(const cql::SelectExpression& e, const Receiver& receiver) const {
    HX_TRY(check_calls_computed(e));
    HX_ASSIGN_OR_RETURN(const auto sig, typer_.resolve(e, receiver.type));
    if (!sig) return {};
    const auto& operation = std::get<cql::ArithmeticExpression>(e.node);
    std::vector<const cql::SelectExpression*> args;
    if (operation.op != cql::ArithmeticOperator::Negate) args.push_back(&*operation.left);
    args.push_back(&*operation.right);
    HX_TRY(arguments(args, *sig));
    if (computes_operation(*sig)) return {};
    const CallName called = operation_call_name(operation.op);
    return check_operation_computed(*sig, fmt::format("{} {} {}", term_text(*operation.left),
                                                      called.operation.value_or('?'), term_text(*operation.right)));
  }

  Status arguments(const std::vector<const cql::SelectExpression*>& args, const NativeSignature& sig) const {
    for (std::size_t i = 0; i < args.size() && i < sig.parameters.size(); ++i) {
      HX_TRY(term(*args[i], Receiver{argument_name(i, sig.name), &sig.parameters[i], false}, LiteralCheck::All));
    }
    return {};
  }

  // token() of the partition key's columns, as a function of one signature.
  Status token_call(const cql::FunctionCall& call, const Receiver& receiver) const {
    const auto sig = signature(call);
    if (!sig) return {};
    // A call with another number of arguments is refused for that, but
    // still by its result's type where it meets another.
    const bool arity = sig->parameters.size() == call.args.size();
    const std::string name = "system." + ascii_lower(call.name);
    for (std::size_t i = 0; arity && i < call.args.size(); ++i) {
      if (!fits(call.args[i], sig->parameters[i])) {
        return fail(Error::query_execution(
            fmt::format("Type error: {} cannot be passed as argument {} of function {} of type {}",
                        term_text(call.args[i]), i, name, cql_type_message_text(sig->parameters[i]))));
      }
    }
    if (!value_compatible(unfrozen(*receiver.type).kind, sig->result.kind)) {
      return fail(Error::query_execution(
          fmt::format("Type error: cannot assign result of function {} (type {}) to {} (type {})", name,
                      cql_type_message_text(sig->result), receiver.name, receiver.type_text())));
    }
    for (std::size_t i = 0; arity && i < call.args.size(); ++i) {
      HX_TRY(term(call.args[i], Receiver{argument_name(i, name), &sig->parameters[i], false}, LiteralCheck::All));
    }
    return {};
  }

  // A function's argument as Cassandra names the place it fills:
  // arg0(system.token).
  static std::string argument_name(std::size_t i, std::string_view function) {
    std::string name(function);
    std::erase(name, '"');
    return fmt::format("arg{}({})", i, name);
  }

  static inline const cql::TableRef kNoTable{};

  Status composite(const cql::CompositeLiteral& literal, const Receiver& receiver, LiteralCheck check) const {
    const CqlType& t = unfrozen(*receiver.type);
    auto refuse = [](std::string message) { return fail(Error::query_execution(std::move(message))); };
    // Each element against its type, then each read in full; no element of
    // a collection is null.
    auto elements = [&](std::string_view what, const CqlType& element, std::size_t first, std::size_t step) -> Status {
      const Receiver inner = receiver.inner(element);
      for (std::size_t i = first; i < literal.items.size(); i += step) {
        if (!fits(literal.items[i], element)) {
          return refuse(fmt::format("Invalid {} literal for {}: value {} is not of type {}", what, receiver.name,
                                    term_text(literal.items[i]), inner.type_text()));
        }
      }
      return {};
    };
    // Each element read in full as the place Cassandra names it (value(l),
    // key(m), t[1], u.f), in written order. A list, set or map literal
    // holds no bind marker, anywhere inside an element (a map's entry is
    // read, key then value, before it is looked at); a collection's null
    // element is refused once every element is read, as Cassandra binds the
    // literal only then.
    auto read_elements = [&](const std::vector<const CqlType*>& types, const auto& element_name, bool collection,
                             std::string_view refuses_markers = {}) -> Status {
      const std::size_t entry = literal.kind == LK::Map ? 2 : 1;
      for (std::size_t i = 0; i < literal.items.size(); ++i) {
        if (types[i] != nullptr) {
          Receiver inner = receiver.inner(*types[i]);
          inner.name = element_name(i);
          HX_TRY(term(literal.items[i], inner, check));
        }
        if (refuses_markers.empty() || i % entry != entry - 1) continue;
        for (std::size_t j = i + 1 - entry; j <= i; ++j) {
          if (!holds_marker(literal.items[j])) continue;
          return refuse(fmt::format("Invalid {} literal for {}: bind variables are not supported inside collection "
                                    "literals",
                                    refuses_markers, receiver.name));
        }
      }
      for (const cql::SelectExpression& item : literal.items) {
        if (const auto* v = std::get_if<Value>(&item.node); collection && v != nullptr && v->is_null()) {
          return refuse("null is not supported inside collections");
        }
      }
      return {};
    };
    const auto value_of = [&](std::size_t) { return fmt::format("value({})", receiver.name); };
    const bool empty_braces = literal.kind == LK::Map && literal.items.empty();
    switch (literal.kind) {
      case LK::List: {
        if (is_vector(t)) {
          if (const auto n = vector_dimension(t); n && *n != literal.items.size()) {
            return refuse(fmt::format("Invalid vector literal for {} of type {}; expected {} elements, but given {}",
                                      receiver.name, receiver.type_text(), *n, literal.items.size()));
          }
          HX_TRY(elements("vector", t.args[0], 0, 1));
        } else if (t.kind == C::List) {
          HX_TRY(elements("list", t.args[0], 0, 1));
        } else {
          return refuse(fmt::format("Unexpected receiver type '{}'; only list and vector are expected",
                                    receiver.type_text()));
        }
        return read_elements(std::vector<const CqlType*>(literal.items.size(), &t.args[0]), value_of, true,
                             is_vector(t) ? "" : "list");
      }
      case LK::Set:
      case LK::Map: {
        if (t.kind == C::Set && (literal.kind == LK::Set || empty_braces)) {
          HX_TRY(elements("set", t.args[0], 0, 1));
          return read_elements(std::vector<const CqlType*>(literal.items.size(), &t.args[0]), value_of, true, "set");
        }
        if (t.kind == C::Map && (literal.kind == LK::Map || literal.items.empty())) {
          for (std::size_t i = 0; i + 1 < literal.items.size(); i += 2) {
            for (std::size_t side = 0; side < 2; ++side) {
              if (fits(literal.items[i + side], t.args[side])) continue;
              return refuse(fmt::format("Invalid map literal for {}: {} {} is not of type {}", receiver.name,
                                        side == 0 ? "key" : "value", term_text(literal.items[i + side]),
                                        receiver.inner(t.args[side]).type_text()));
            }
          }
          std::vector<const CqlType*> types;
          for (std::size_t i = 0; i < literal.items.size(); ++i) types.push_back(&t.args[i % 2]);
          const auto key_or_value = [&](std::size_t i) {
            return fmt::format("{}({})", i % 2 == 0 ? "key" : "value", receiver.name);
          };
          return read_elements(types, key_or_value, true, "map");
        }
        const bool set = literal.kind == LK::Set || empty_braces;
        return refuse(fmt::format("Invalid {} literal for {} of type {}", set ? "set" : "map", receiver.name,
                                  receiver.type_text()));
      }
      case LK::Tuple: {
        if (t.kind != C::Tuple && t.kind != C::Udt) {
          return refuse(
              fmt::format("Invalid tuple type literal for {} of type {}", receiver.name, receiver.type_text()));
        }
        std::vector<const CqlType*> types;
        for (std::size_t i = 0; i < literal.items.size(); ++i) {
          if (i >= t.args.size()) {
            return refuse(fmt::format("Invalid tuple literal for {}: too many elements. Type {} expects {} but got {}",
                                      receiver.name, receiver.type_text(), t.args.size(), literal.items.size()));
          }
          if (!fits(literal.items[i], t.args[i])) {
            return refuse(fmt::format("Invalid tuple literal for {}: component {} is not of type {}", receiver.name, i,
                                      receiver.inner(t.args[i]).type_text()));
          }
          types.push_back(&t.args[i]);
        }
        return read_elements(types, [&](std::size_t i) { return fmt::format("{}[{}]", receiver.name, i); }, false);
      }
      case LK::Udt: {
        if (t.kind != C::Udt) {
          return refuse(
              fmt::format("Invalid user type literal for {} of type {}", receiver.name, receiver.type_text()));
        }
        // The type's fields in its order, then names it does not have.
        for (std::size_t f = 0; f < t.field_names.size() && f < t.args.size(); ++f) {
          const auto given = std::find(literal.fields.begin(), literal.fields.end(), t.field_names[f]);
          if (given == literal.fields.end()) continue;
          const std::size_t at = static_cast<std::size_t>(given - literal.fields.begin());
          if (at < literal.items.size() && !fits(literal.items[at], t.args[f])) {
            return refuse(fmt::format("Invalid user type literal for {}: field {} is not of type {}", receiver.name,
                                      t.field_names[f], receiver.inner(t.args[f]).type_text()));
          }
        }
        std::vector<const CqlType*> types;
        for (std::size_t i = 0; i < literal.items.size() && i < literal.fields.size(); ++i) {
          const auto field = std::find(t.field_names.begin(), t.field_names.end(), literal.fields[i]);
          if (field == t.field_names.end()) {
            std::string_view name = t.name;
            if (const std::size_t dot = name.rfind('.'); dot != std::string_view::npos) name.remove_prefix(dot + 1);
            return refuse(fmt::format("Unknown field '{}' in value of user defined type {}", literal.fields[i], name));
          }
          types.push_back(&t.args[static_cast<std::size_t>(field - t.field_names.begin())]);
        }
        types.resize(literal.items.size(), nullptr);
        return read_elements(
            types, [&](std::size_t i) { return fmt::format("{}.{}", receiver.name, literal.fields[i]); }, false);
      }
    }
    return {};
  }

  const TableSchema& schema_;
  LiteralCheck check_;
  TermTyper typer_;
};

}  // namespace

Status check_restriction_literals(const cql::WhereCondition& condition, const TableSchema& schema,
                                  LiteralCheck check) {
  return LiteralChecker(schema, check).condition(condition);
}

Status check_ascii_literal(std::string_view text) {
  const auto bad = std::find_if(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  if (bad == text.end()) return {};
  // Java counts the character in UTF-16 units: two for one beyond the basic
  // plane, which UTF-8 writes in four bytes.
  const int units = static_cast<unsigned char>(*bad) >= 0xF0 ? 2 : 1;
  return fail(Error::query_execution(fmt::format(
      "Invalid ASCII character in string literal: java.nio.charset.UnmappableCharacterException: Input length = {}",
      units)));
}

std::string literal_term_text(const cql::SelectExpression& term) { return term_text(term); }

Status check_selection_constant(const cql::SelectExpression& constant, const CqlType& type, std::string_view receiver) {
  const auto* v = std::get_if<Value>(&constant.node);
  if (v == nullptr) return {};
  return constant_term(constant, *v, Receiver{std::string(receiver), &type, false});
}

Status check_function_result(const cql::FunctionCall& call, const Value& result) {
  const auto signature = single_native_signature(call.name);
  if (!signature || signature->result.kind != C::TimeUuid || result.kind() != Value::Kind::Uuid) return {};
  const Uuid& uuid = result.get<Value::Kind::Uuid>();
  if (uuid_version(uuid) == kTimeUuidVersion) return {};
  std::vector<std::string> parameters;
  for (const CqlType& p : signature->parameters) parameters.push_back(cql_type_message_text(p));
  std::string hex;
  append_hex_lower(hex, uuid);
  const std::string returned = cql_type_message_text(signature->result);
  return fail(Error::query_execution(
      fmt::format("Return of function system.{} : ({}) -> {} ({}) is not a valid value for its declared return type {}",
                  ascii_lower(call.name), fmt::join(parameters, ", "), returned, hex, returned)));
}

std::optional<CqlType> native_result_type(std::string_view name) {
  const auto signature = single_native_signature(name);
  if (!signature) return std::nullopt;
  return signature->result;
}

std::optional<std::vector<CqlType>> native_parameter_types(std::string_view name) {
  auto signature = single_native_signature(name);
  if (!signature) return std::nullopt;
  return std::move(signature->parameters);
}

}  // namespace hx::query
