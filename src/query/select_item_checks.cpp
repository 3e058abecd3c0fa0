#include "query/select_item_checks.h"

#include <algorithm>
#include <string>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "base/ascii_case.h"
#include "query/arithmetic.h"
#include "query/cassandra_names.h"
#include "query/key_lookup.h"
#include "query/projection.h"
#include "query/restriction_literals.h"
#include "query/row_eval.h"
#include "query/scalar_functions.h"
#include "query/select_plan.h"
#include "query/term_typing.h"
#include "types/cql_type.h"

namespace hx::query {

namespace {

using cql::SelectExpression;

// Whether the expression is a term whose type only its receiver could give:
// a literal, a bind marker, or a collection, tuple or user-type literal of
// such terms.
bool untyped_term(const SelectExpression& e) {
  const SelectExpression& inner = innermost(e);
  if (std::holds_alternative<Value>(inner.node) || std::holds_alternative<cql::BindMarker>(inner.node)) return true;
  const auto* composite = std::get_if<cql::CompositeLiteral>(&inner.node);
  return composite != nullptr && std::all_of(composite->items.begin(), composite->items.end(), untyped_term);
}

// Whether Cassandra knows the type of a select item from the item alone
// (its selectable's exact type): a constant, a bind marker and an item in
// parentheses have none (Cassandra cannot tell `(x)` from a tuple of one);
// a tuple has one when each component has, a list or set when one of its
// elements has (the first such gives it); a map or user-type value never
// has. Columns, calls, casts, operations and aggregates have theirs.
bool selection_type_known(const SelectExpression& e) {
  if (const auto* aliased = std::get_if<cql::AliasedExpression>(&e.node)) {
    return selection_type_known(*aliased->expression);
  }
  if (e.parentheses > 0) return false;
  if (std::holds_alternative<Value>(e.node) || std::holds_alternative<cql::BindMarker>(e.node)) return false;
  const auto* composite = std::get_if<cql::CompositeLiteral>(&e.node);
  if (composite == nullptr) return true;
  using Kind = cql::CompositeLiteral::Kind;
  switch (composite->kind) {
    case Kind::Tuple:
      return !composite->items.empty() &&
             std::all_of(composite->items.begin(), composite->items.end(), selection_type_known);
    case Kind::List:
    case Kind::Set: return std::any_of(composite->items.begin(), composite->items.end(), selection_type_known);
    case Kind::Map:
    case Kind::Udt: return false;
  }
  return false;
}

// Calls `visit` on the expression and every expression inside it; the first
// refusal ends the walk.
template <typename Visit>
Status walk(const SelectExpression& e, const Visit& visit) {
  HX_TRY(visit(e));
  Status status;
  cql::for_each_child(e, [&](const SelectExpression& child) {
    status = walk(child, visit);
    return status.has_value();
  });
  return status;
}

bool is_primary_key(const TableSchema& schema, std::string_view name) {
  return is_partition_key_name(schema, name) || clustering_column_named(schema, name) != nullptr;
}

bool has_column(const TableSchema& schema, std::string_view name) { return column_named(schema, name) != nullptr; }

std::optional<Value::Kind> operation_kind(const SelectExpression& expression, const TableSchema& schema,
                                          const cql::TableRef& from);

// The type of what a function's argument computes, where the statement
// decides it: select_item_type's, a native function's declared result, and
// an operation's, the wider of its operands' (a number literal an int when
// it fits one), as the rows compute it.
std::optional<CqlType> argument_type(const SelectExpression& arg, const TableSchema& schema,
                                     const cql::TableRef& from) {
  if (const auto type = select_item_type(arg, &schema, &from)) return **type;
  const SelectExpression& e = innermost(arg);
  if (const auto* call = std::get_if<cql::FunctionCall>(&e.node)) {
    if (is_token_function(call->name)) return CqlType(CqlType::Kind::BigInt);
    // The conversions, and toDate, toTimestamp and toUnixTimestamp, give one
    // type by any signature.
    const NativeFunction function = native_function(*call);
    if (function.kind == NativeKind::Signatures && !function.signatures.empty()) {
      return function.signatures.front().result;
    }
    return std::nullopt;
  }
  if (std::holds_alternative<cql::ArithmeticExpression>(e.node)) {
    const auto kind = operation_kind(e, schema, from);
    if (!kind) return std::nullopt;
    using K = Value::Kind;
    using C = CqlType::Kind;
    switch (*kind) {
      case K::TinyInt: return CqlType(C::TinyInt);
      case K::SmallInt: return CqlType(C::SmallInt);
      case K::Integer: return CqlType(C::Int);
      case K::BigInt: return CqlType(C::BigInt);
      case K::Varint: return CqlType(C::Varint);
      case K::Float32: return CqlType(C::Float);
      case K::Float: return CqlType(C::Double);
      case K::Decimal: return CqlType(C::Decimal);
      default: return std::nullopt;
    }
  }
  return std::nullopt;
}

// The kind an operation computes, as arithmetic_kind() has it of its
// operands' kinds: a number literal's as an operand (an int when it fits),
// an argument's by its type.
std::optional<Value::Kind> operation_kind(const SelectExpression& expression, const TableSchema& schema,
                                          const cql::TableRef& from) {
  const SelectExpression& e = innermost(expression);
  if (const auto* literal = std::get_if<Value>(&e.node)) {
    if (literal->is_null()) return std::nullopt;
    return arithmetic_literal(*literal, e.float_text).kind();
  }
  if (const auto* operation = std::get_if<cql::ArithmeticExpression>(&e.node)) {
    const auto right = operation_kind(*operation->right, schema, from);
    if (!right) return std::nullopt;
    if (operation->op == cql::ArithmeticOperator::Negate) return arithmetic_kind(operation->op, *right, *right);
    const auto left = operation_kind(*operation->left, schema, from);
    if (!left) return std::nullopt;
    return arithmetic_kind(operation->op, *left, *right);
  }
  const auto type = argument_type(e, schema, from);
  if (!type) return std::nullopt;
  return literal_kind_for_type(CqlTypeRef(*type));
}

// The type of a select item whose type is known (selection_type_known),
// where this system tells it: a column's, a call's or an operation's
// (argument_type), a tuple's of its components', a list's or set's of its
// first element whose type is known. None where it does not.
std::optional<CqlType> selection_type(const SelectExpression& e, const TableSchema& schema,
                                      const cql::TableRef& from) {
  const auto* composite = std::get_if<cql::CompositeLiteral>(&e.node);
  if (composite == nullptr) return argument_type(e, schema, from);
  using Kind = cql::CompositeLiteral::Kind;
  if (composite->kind == Kind::Tuple) {
    std::vector<CqlType> components;
    for (const SelectExpression& item : composite->items) {
      auto type = selection_type(item, schema, from);
      if (!type) return std::nullopt;
      components.push_back(std::move(*type));
    }
    return CqlType::tuple(std::move(components));
  }
  if (composite->kind != Kind::List && composite->kind != Kind::Set) return std::nullopt;
  const auto first = std::find_if(composite->items.begin(), composite->items.end(), selection_type_known);
  if (first == composite->items.end()) return std::nullopt;
  auto element = selection_type(*first, schema, from);
  if (!element) return std::nullopt;
  return composite->kind == Kind::List ? CqlType::list(std::move(*element)) : CqlType::set(std::move(*element));
}

const CqlType& unfrozen_type(const CqlType& type) {
  const CqlType* t = &type;
  while (t->kind == CqlType::Kind::Frozen && !t->args.empty()) t = &t->args.front();
  return *t;
}

// Where a select list's term stands: at a place that gives it no type (an
// item of the list, a CAST's argument), or at one that does (an element of
// a list, set, map, tuple or user-type value whose type is given), whose
// type this system may not tell.
struct TermPlace {
  bool typed = false;
  std::optional<CqlType> type;
};

Status not_inferred(const SelectExpression& term, const cql::TableRef& from) {
  return fail(Error::query_execution(
      fmt::format("Cannot infer type for term {} in selection clause (try using a cast to force a type)",
                  cassandra_column_name(term, &from))));
}

Status no_element_of(const SelectExpression& term, const CqlType& type, const cql::TableRef& from) {
  return fail(Error::query_execution(fmt::format("Cannot read {} as a value of type {} in selection clause",
                                                 cassandra_column_name(term, &from), cql_type_message_text(type))));
}

// A term of the select list typed as Cassandra types it: one whose type is
// not known at a place that gives none is refused ("Cannot infer type for
// term (system.asciiasblob('e'), 1) in selection clause"); a list, set,
// map, tuple or user-type value types its elements by its own type, or the
// type its place gives it, and each constant among them is read as a value
// of its element's type ("Invalid INTEGER constant (1) for "[selection]" of
// type blob"). A value of another shape than its place's type is refused:
// Cassandra fails inside its own code on one. Calls, columns and the other
// items are typed by what they are (their arguments are checked with the
// calls).
Status check_selection_term(const SelectExpression& e, const TermPlace& place, const TableSchema& schema,
                            const cql::TableRef& from) {
  if (const auto* aliased = std::get_if<cql::AliasedExpression>(&e.node)) {
    return check_selection_term(*aliased->expression, place, schema, from);
  }
  const bool known = selection_type_known(e);
  if (!known && !place.typed) return not_inferred(e, from);
  const auto* composite = std::get_if<cql::CompositeLiteral>(&e.node);
  if (composite == nullptr) {
    if (place.type) HX_TRY(check_selection_constant(e, *place.type));
    return {};
  }
  using Kind = cql::CompositeLiteral::Kind;
  using C = CqlType::Kind;
  // Whether a value of this shape may stand for one of `type` (a type this
  // system does not tell apart passes).
  auto shape_fits = [&](const CqlType& type) {
    const CqlType& t = unfrozen_type(type);
    switch (composite->kind) {
      case Kind::List: return t.kind == C::List || t.kind == C::Custom;
      case Kind::Set: return t.kind == C::Set || t.kind == C::Custom;
      case Kind::Map:
        return t.kind == C::Map || t.kind == C::Custom || (composite->items.empty() && t.kind == C::Set);
      case Kind::Tuple:
        return (t.kind == C::Tuple && t.args.size() >= composite->items.size()) || t.kind == C::Custom;
      case Kind::Udt: return t.kind == C::Udt || t.kind == C::Custom;
    }
    return true;
  };
  if (place.type && !shape_fits(*place.type)) return no_element_of(e, *place.type, from);
  // The elements are typed by the value's own type when it is known, and
  // otherwise by its place's.
  const std::optional<CqlType> source = known ? selection_type(e, schema, from) : place.type;
  const CqlType* type = source ? &unfrozen_type(*source) : nullptr;
  // A vector's elements are left to the rows.
  if (type != nullptr && type->kind == C::Custom) type = nullptr;
  // The type of the element at `i`, none where this system does not tell it.
  auto element_type = [&](std::size_t i) -> const CqlType* {
    if (type == nullptr) return nullptr;
    std::size_t at = i;
    switch (composite->kind) {
      case Kind::List:
      case Kind::Set: at = 0; break;
      case Kind::Map:
        if (type->kind != C::Map) return nullptr;
        at = i % 2;
        break;
      case Kind::Tuple: break;
      case Kind::Udt: {
        if (i >= composite->fields.size()) return nullptr;
        const auto field = std::find(type->field_names.begin(), type->field_names.end(), composite->fields[i]);
        if (field == type->field_names.end()) return nullptr;
        at = static_cast<std::size_t>(field - type->field_names.begin());
        break;
      }
    }
    return at < type->args.size() ? &type->args[at] : nullptr;
  };
  for (std::size_t i = 0; i < composite->items.size(); ++i) {
    const CqlType* element = element_type(i);
    const TermPlace inner{true, element != nullptr ? std::optional<CqlType>(*element) : std::nullopt};
    HX_TRY(check_selection_term(composite->items[i], inner, schema, from));
  }
  return {};
}

// A native function of one signature takes a column, or a call, cast or
// operation of a type, whose type its parameter accepts, as Cassandra's
// assignment test decides (the same type, or one whose values the
// parameter's type reads: a blob reads any, a timestamp a bigint): another
// is refused naming the argument as Cassandra names it (c,
// system.todate(c), cast(c as text), c + 1), before any row is read.
// Constants are typed by the parameter.
Status check_native_call_arguments(const cql::FunctionCall& call, const cql::SelectStatement& statement,
                                   const TableSchema& schema) {
  const auto parameters = native_parameter_types(call.name);
  if (!parameters || parameters->size() != call.args.size()) return {};
  for (std::size_t i = 0; i < call.args.size(); ++i) {
    const SelectExpression& arg = call.args[i];
    const auto* column = std::get_if<cql::ColumnRef>(&arg.node);
    if (column != nullptr && column->table && !names_table(*column, statement.from)) continue;
    if (column == nullptr && untyped_term(arg)) continue;
    const auto type = argument_type(arg, schema, statement.from);
    if (!type || value_compatible((*parameters)[i].kind, type->kind)) continue;
    const std::string named = column != nullptr ? column->column : cassandra_column_name(arg, &statement.from);
    return fail(Error::query_execution(
        fmt::format("Type error: {} cannot be passed as argument {} of function system.{} of type {}", named, i,
                    ascii_lower(call.name), cql_type_message_text((*parameters)[i]))));
  }
  return {};
}

// Whether `name` is a blobAs<type> conversion worked out here (of int,
// bigint, text, varchar or ascii): Cassandra refuses one of bytes that are
// no value of its type when it makes the statement's selectors.
bool converts_a_blob(std::string_view name) {
  const auto parameters = native_parameter_types(name);
  return parameters && parameters->size() == 1 && parameters->front().kind == CqlType::Kind::Blob;
}

// The value of an expression that is a constant, or a call of constants,
// worked out; none for anything else, whose calls of constants are worked
// out inside it. A blob conversion that fails fails the walk; any other
// call that cannot be worked out here is left to the rows, which meet it
// only if there are any.
Result<std::optional<Value>> constant_value(const SelectExpression& e) {
  if (const auto* literal = std::get_if<Value>(&e.node)) return std::optional<Value>(*literal);
  const auto* call = std::get_if<cql::FunctionCall>(&e.node);
  // token() reads the partition key: its arguments are the key's columns.
  if (call != nullptr && !is_token_function(call->name)) {
    std::vector<Value> args;
    for (const SelectExpression& arg : call->args) {
      HX_ASSIGN_OR_RETURN(std::optional<Value> value, constant_value(arg));
      if (value) args.push_back(std::move(*value));
    }
    if (args.empty() || args.size() != call->args.size()) return std::optional<Value>();
    Result<Value> value = call_scalar_function(call->name, args, ResultRow{});
    if (value) return std::optional<Value>(std::move(*value));
    if (converts_a_blob(call->name)) return fail(std::move(value.error()));
    return std::optional<Value>();
  }
  std::optional<Error> failed;
  cql::for_each_child(e, [&](const SelectExpression& child) {
    auto value = constant_value(child);
    if (!value) failed = std::move(value.error());
    return !failed;
  });
  if (failed) return fail(std::move(*failed));
  return std::optional<Value>();
}

}  // namespace

Status check_ascii_literal_arguments(const std::vector<SelectExpression>& items) {
  auto check = [](const SelectExpression& e) -> Status {
    const auto* call = std::get_if<cql::FunctionCall>(&e.node);
    if (call == nullptr) return {};
    const auto parameters = native_parameter_types(call->name);
    if (!parameters || parameters->size() != call->args.size()) return {};
    for (std::size_t i = 0; i < call->args.size(); ++i) {
      if ((*parameters)[i].kind != CqlType::Kind::Ascii) continue;
      const auto* literal = std::get_if<Value>(&innermost(call->args[i]).node);
      if (literal != nullptr && literal->kind() == Value::Kind::Text) {
        HX_TRY(check_ascii_literal(literal->get<Value::Kind::Text>()));
      }
    }
    return {};
  };
  for (const SelectExpression& item : items) HX_TRY(walk(item, check));
  return {};
}

Status check_constant_select_calls(const cql::SelectStatement& statement) {
  const std::vector<SelectExpression>* items = nullptr;
  if (const auto* list = std::get_if<cql::SelectList::Columns>(&statement.columns.list)) items = &list->items;
  if (const auto* list = std::get_if<cql::SelectList::DistinctColumns>(&statement.columns.list)) items = &list->items;
  if (items == nullptr) return {};
  for (const SelectExpression& item : *items) HX_TRY(constant_value(item));
  return {};
}

namespace {

// The column Cassandra's refusal of a cast to a type nothing casts to names:
// the first column the select list has read when it meets the cast (the
// first of the items before it, else of its own item), which need not be
// the cast's argument ("pk cannot be cast to blob" of SELECT pk, CAST(c AS
// blob)). None where no column is read that far.
class FirstReadColumn {
 public:
  FirstReadColumn(const std::vector<SelectExpression>& items, const cql::TableRef& from) : items_(items), from_(from) {}

  std::optional<std::string> at(std::size_t item) {
    // The items are searched once, as far as the first that reads a column.
    for (; searched_ <= item && searched_ < items_.size() && !found_; ++searched_) {
      for (const cql::ColumnRef& r : expression_columns(items_[searched_])) {
        if (r.column == "*") continue;
        found_.emplace(searched_, r.table && !names_table(r, from_) ? *r.table : r.column);
        break;
      }
    }
    if (found_ && found_->first <= item) return found_->second;
    return std::nullopt;
  }

 private:
  const std::vector<SelectExpression>& items_;
  const cql::TableRef& from_;
  std::size_t searched_ = 0;
  std::optional<std::pair<std::size_t, std::string>> found_;
};

}  // namespace

Status check_select_items(const cql::SelectStatement& statement, const TableSchema& schema) {
  const std::vector<SelectExpression>* items = nullptr;
  if (const auto* list = std::get_if<cql::SelectList::Columns>(&statement.columns.list)) items = &list->items;
  if (const auto* list = std::get_if<cql::SelectList::DistinctColumns>(&statement.columns.list)) items = &list->items;
  if (items == nullptr) return {};
  for (const SelectExpression& item : *items) {
    HX_TRY(check_selection_term(item, TermPlace{}, schema, statement.from));
  }
  std::size_t item = 0;
  FirstReadColumn first_read_column(*items, statement.from);
  auto check = [&](const SelectExpression& e) -> Status {
    if (const auto* call = std::get_if<cql::WriteTimeTtlCall>(&e.node); call != nullptr && is_primary_key(schema, call->column)) {
      const char* name = call->function == cql::WriteTimeTtlFunction::WriteTime ? "writetime" : "ttl";
      return fail(Error::query_execution(
          fmt::format("Cannot use selection function {} on PRIMARY KEY part {}", name, call->column)));
    }
    const auto* call = std::get_if<cql::FunctionCall>(&e.node);
    if (call == nullptr) return {};
    if (is_max_write_time(*call)) {
      const std::string& column = std::get<cql::ColumnRef>(call->args.front().node).column;
      if (is_primary_key(schema, column)) {
        return fail(Error::query_execution(
            fmt::format("Cannot use selection function maxwritetime on PRIMARY KEY part {}", column)));
      }
      return {};
    }
    HX_TRY(check_native_call_arguments(*call, statement, schema));
    if (const auto target = cast_target(*call)) {
      const SelectExpression& argument = call->args.front();
      HX_TRY(check_selection_term(argument, TermPlace{}, schema, statement.from));
      const auto* write_time_ttl = std::get_if<cql::WriteTimeTtlCall>(&argument.node);
      // WRITETIME(c) and TTL(c) are refused of a key column, and unknown
      // columns are left to the check that names them, before the cast.
      if (write_time_ttl != nullptr &&
          (is_primary_key(schema, write_time_ttl->column) || !has_column(schema, write_time_ttl->column))) {
        return {};
      }
      // A call's or an operation's argument is cast by its result's type.
      std::optional<CqlType> type;
      if (const auto own = select_item_type(argument, &schema, &statement.from)) {
        type = **own;
      } else {
        type = TermTyper(schema, statement.from, TermContext::Selection).exact_type(argument);
      }
      if (type) {
        const auto named = first_read_column.at(item);
        HX_TRY(check_cast_argument(*type, *target, named ? *named : literal_term_text(innermost(argument))));
      }
      // A CAST of WRITETIME or TTL to its own type is the call itself (the
      // plan drops it); to another type it is not computed here.
      if (write_time_ttl != nullptr) {
        return fail(Error::query_execution(fmt::format(
            "CAST of {}({}) is not supported",
            write_time_ttl->function == cql::WriteTimeTtlFunction::WriteTime ? "WRITETIME" : "TTL",
            write_time_ttl->column)));
      }
    }
    return {};
  };
  for (; item < items->size(); ++item) HX_TRY(walk((*items)[item], check));
  return {};
}

}  // namespace hx::query
