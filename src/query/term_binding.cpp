#include "query/term_binding.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <variant>

#include "query/constant_terms.h"
#include "query/projection.h"
#include "query/restriction_literals.h"
#include "query/row_eval.h"
#include "query/scalar_functions.h"
#include "query/select_plan.h"
#include "query/term_typing.h"

namespace hx::query {
namespace {

using cql::SelectExpression;

Status refuse(std::string message) { return fail(Error::query_execution(std::move(message))); }

// Whether the item names a column the table does not have (a field's
// column, for u.x): Cassandra refuses the item for that before it types it,
// and so does the later check of the statement's columns.
bool names_unknown_column(const SelectExpression& item, const TableSchema& schema, const cql::TableRef& from) {
  const auto known = [&](std::string_view name) { return column_named(schema, name) != nullptr; };
  for (const cql::ColumnRef& r : expression_columns(item)) {
    const std::string& name = r.table && !names_table(r, from) ? *r.table : r.column;
    if (name != "*" && !known(name)) return true;
  }
  return false;
}

// Types the select list's terms as Cassandra makes its selectables, each
// item in turn and, within one, each argument before the call it is
// passed to.
class SelectionBinder {
 public:
  SelectionBinder(const TableSchema& schema, const cql::TableRef& from)
      : schema_(schema), from_(from), typer_(schema, from, TermContext::Selection) {}

  Status term(SelectExpression& e) {
    if (auto* access = std::get_if<cql::CollectionAccess>(&e.node)) {
      HX_TRY(subscript(access->collection, *access->element));
    } else if (auto* slice = std::get_if<cql::CollectionSlice>(&e.node)) {
      if (slice->from) HX_TRY(subscript(slice->collection, **slice->from));
      if (slice->to) HX_TRY(subscript(slice->collection, **slice->to));
    }
    Status status;
    cql::for_each_mutable_child(e, [&](SelectExpression& child) {
      status = term(child);
      return status.has_value();
    });
    HX_TRY(status);
    if (auto* call = std::get_if<cql::FunctionCall>(&e.node)) return function_call(e, *call);
    if (std::holds_alternative<cql::ArithmeticExpression>(e.node)) return operation(e);
    if (const auto* aggregate = std::get_if<cql::AggregateFunction>(&e.node)) return aggregate_call(e, *aggregate);
    return {};
  }

 private:
  // A key or element an element selection names (or a slice's bound) is a
  // term of the collection's key type, as in a WHERE clause: its calls and
  // operations of constants are worked out in that type, and a constant no
  // value of it reads is refused, naming the key as Cassandra names it
  // ("Unable to parse a date/time from '...'", "Invalid BOOLEAN constant
  // (true) for "key(m)" of type timestamp").
  Status subscript(const cql::ColumnRef& collection, SelectExpression& key) {
    if (collection.table && !names_table(collection, from_)) return {};
    const ColumnSchema* column = column_named(schema_, collection.column);
    if (column == nullptr) return {};
    const CqlTypeRef type = hx::column_type(*column);
    if (!type) return {};
    const CqlType* t = type.get();
    while (t->kind == CqlType::Kind::Frozen && !t->args.empty()) t = &t->args[0];
    if ((t->kind != CqlType::Kind::Map && t->kind != CqlType::Kind::Set) || t->args.empty()) return {};
    HX_TRY(fold_constant_term(key, t->args[0], schema_));
    typer_.forget();
    return check_selection_constant(
        key, t->args[0], fmt::format("{}({})", t->kind == CqlType::Kind::Map ? "key" : "value", column->name));
  }

  Status function_call(const SelectExpression& e, cql::FunctionCall& call) {
    if (is_max_write_time(call)) return {};
    const NativeFunction function = native_function(call);
    switch (function.kind) {
      case NativeKind::Unknown: return refuse(fmt::format("Unknown function '{}'", function.name));
      // Cassandra computes it where this system does not: refused whatever
      // the table holds, as no row could be answered.
      case NativeKind::NotComputed: return fail(function_not_computed(function.name));
      case NativeKind::ToJson:
        if (call.args.size() == 1 && typer_.untypable(call.args.front())) {
          return not_inferred(call.args.front(), "tojson");
        }
        return {};
      // token() names the partition key's columns; a cast is checked with
      // the statement's other selectors (check_select_items).
      case NativeKind::Token:
      case NativeKind::Cast: return {};
      case NativeKind::Signatures: break;
    }
    HX_ASSIGN_OR_RETURN(const auto signature, typer_.resolve(e, nullptr));
    if (!signature) return {};
    // Each constant is a value of the parameter it fills: toDate(0) takes a
    // timestamp. Any other argument of a type whose bytes its parameter's
    // type reads is read from its bytes: blobAsInt(c_int) is c_int,
    // toUnixTimestamp(c_int) reads the int as a date.
    for (std::size_t i = 0; i < call.args.size() && i < signature->parameters.size(); ++i) {
      SelectExpression& arg = call.args[i];
      if (!std::holds_alternative<Value>(arg.node)) {
        const auto own = typer_.argument_type(arg);
        if (own && type_assignment(*own, signature->parameters[i]) == Assignment::Weak) {
          call.readings.push_back({i, *own, signature->parameters[i]});
        }
        continue;
      }
      HX_ASSIGN_OR_RETURN(const auto typed, typed_constant(arg, signature->parameters[i]));
      if (!typed) continue;
      // The item keeps the name its constant was written with.
      if (arg.literal_text.empty() && arg.float_text.empty()) arg.literal_text = literal_term_text(arg);
      arg.node = *typed;
      typer_.forget();
    }
    return {};
  }

  // An operation takes its signature, or refuses the statement, and its
  // constants are read as values of the parameters they fill (the 1 of
  // toDate(c) + 1 is a duration, which no integer is). The rows compute it
  // on its operands' own types, which the signature of numbers keeps; text
  // joined to text and dates moved by durations, which Cassandra computes
  // and this system does not, are refused whatever the table holds.
  Status operation(const SelectExpression& e) {
    HX_ASSIGN_OR_RETURN(const auto signature, typer_.resolve(e, nullptr));
    if (!signature) return {};
    const auto& operation = std::get<cql::ArithmeticExpression>(e.node);
    const bool negate = operation.op == cql::ArithmeticOperator::Negate;
    const SelectExpression* operands[] = {negate ? &*operation.right : &*operation.left, &*operation.right};
    for (std::size_t i = 0; i < signature->parameters.size(); ++i) {
      HX_TRY(typed_constant(*operands[i], signature->parameters[i]));
    }
    return check_operation_computed(*signature, typer_.text(e));
  }

  // COUNT counts the rows where its argument has a value: Cassandra takes
  // it for its one signature of a blob, which a constant written alone does
  // not reach (COUNT(1) counts rows) but any other term must fit. MIN and
  // MAX take an argument of any type they can tell; SUM and AVG one that
  // one of their number types takes, refused with Cassandra's message
  // whatever the table holds.
  Status aggregate_call(const SelectExpression& e, const cql::AggregateFunction& aggregate) {
    if (aggregate.args.size() != 1) return {};
    HX_TRY(typer_.resolve(e, nullptr));
    const SelectExpression& arg = aggregate.args.front();
    if (aggregate.function == cql::AggregateKind::Count) {
      const auto* column = std::get_if<cql::ColumnRef>(&arg.node);
      const auto* constant = std::get_if<Value>(&arg.node);
      if ((column != nullptr && column->column == "*") ||
          (constant != nullptr && !constant->is_null() && arg.parentheses == 0)) {
        return {};
      }
      static const CqlType kBlob(CqlType::Kind::Blob);
      const auto fit = typer_.assignment(arg, kBlob);
      if (fit && *fit == Assignment::No) {
        return refuse(fmt::format(
            "Type error: {} cannot be passed as argument 0 of function system.count of type blob", typer_.text(arg)));
      }
      return {};
    }
    if (aggregate.function == cql::AggregateKind::Min || aggregate.function == cql::AggregateKind::Max) {
      if (!typer_.untypable(arg)) return {};
      return not_inferred(arg, aggregate.function == cql::AggregateKind::Min ? "min" : "max");
    }
    return {};
  }

  Status not_inferred(const SelectExpression& arg, std::string_view function) {
    return refuse(fmt::format(
        "Cannot infer type of argument {} in call to function system.{}(any): use type casts to disambiguate",
        typer_.text(arg), function));
  }

  const TableSchema& schema_;
  const cql::TableRef& from_;
  TermTyper typer_;
};

// The select list, item by item; an item naming a column the table does
// not have ends the typing there, and is refused for its column.
Status bind_select_items(cql::SelectStatement& statement, const TableSchema& schema) {
  std::vector<SelectExpression>* items = nullptr;
  if (auto* list = std::get_if<cql::SelectList::Columns>(&statement.columns.list)) items = &list->items;
  if (auto* list = std::get_if<cql::SelectList::DistinctColumns>(&statement.columns.list)) items = &list->items;
  if (items == nullptr) return {};
  SelectionBinder binder(schema, statement.from);
  for (SelectExpression& item : *items) {
    if (names_unknown_column(item, schema, statement.from)) return {};
    HX_TRY(binder.term(item));
  }
  return {};
}

}  // namespace

Status bind_terms(cql::SelectStatement& statement, const TableSchema* schema) {
  if (schema != nullptr) HX_TRY(bind_select_items(statement, *schema));
  if (!statement.where_clause) return {};
  // Calls and operations are typed before they are worked out: a result or
  // argument of the wrong type is refused, never folded into a constant.
  if (schema != nullptr) HX_TRY(check_restriction_literals(*statement.where_clause, *schema, LiteralCheck::Calls));
  return fold_constant_terms(*statement.where_clause, schema);
}

}  // namespace hx::query
