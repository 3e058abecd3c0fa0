/*
 * Works out what a SELECT answers with before any row is read: the name, type and position of each
 * result column. For a listed select list, project_columns() takes the names from output_names()
 * and the types from select_item_type(), pairing them by index; for a star it sorts the schema's
 * columns instead. A second part rewrites a statement by dropping each CAST that changes no type,
 * and a third computes expressions made of literals alone. Nothing is kept between calls, and a
 * type that cannot be told is reported as absent, not as an error.
 */
#include "query/projection.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include "base/ascii_case.h"
#include "cql/select/select_text.h"
#include "query/arithmetic.h"
#include "query/row_eval.h"
#include "query/scalar_functions.h"
#include "types/value_kind_of_type.h"

namespace hx::query {

namespace {

using cql::SelectExpression;

// Null both when there is no schema and when the schema lacks the column, so callers treat the two
// alike: the type is unknown.
const ColumnSchema* schema_column(const TableSchema* schema, std::string_view name) {
  return schema != nullptr ? column_named(*schema, name) : nullptr;
}

// The field `name` of a user-type column's type, when the type says it.
std::optional<CqlTypeRef> field_type(const CqlTypeRef& holder, std::string_view name) {
  // Nested frozen wrappers are peeled first, so a frozen<frozen<...>> user type finds its fields
  // like a plain one. The holder must not be empty, since it is dereferenced at once.
  const CqlType* udt = holder.get();
  while (udt->kind == CqlType::Kind::Frozen && !udt->args.empty()) udt = &udt->args.front();
  if (udt->kind != CqlType::Kind::Udt) return std::nullopt;
  // Field names and field types are parallel lists; the loop stops at the shorter, so a name
  // without a type counts as not found.
  for (std::size_t i = 0; i < udt->field_names.size() && i < udt->args.size(); ++i) {
    if (udt->field_names[i] == name) return CqlTypeRef(udt->args[i]);
  }
  return std::nullopt;
}

// An alias wins over the built name; without one, a call on column v is named writetime(v) or
// ttl(v).
std::string write_time_ttl_name(const cql::WriteTimeTtlCall& call) {
  if (call.alias) return *call.alias;
  return (call.function == cql::WriteTimeTtlFunction::WriteTime ? "writetime(" : "ttl(") + call.column + ")";
}

// The default branch also catches Modulo and Negate, so the word is right only for the four basic
// operators. constant_arithmetic() deals with those two before it asks for a verb.
std::string_view operator_verb(cql::ArithmeticOperator op) {
  switch (op) {
    case cql::ArithmeticOperator::Add: return "add";
    case cql::ArithmeticOperator::Subtract: return "subtract";
    case cql::ArithmeticOperator::Multiply: return "multiply";
    default: return "divide";
  }
}

}  // namespace

// Looks through aliases nested to any depth. The reference returned points into the argument and
// lives no longer than it does.
const SelectExpression& innermost(const SelectExpression& expression) {
  const SelectExpression* e = &expression;
  while (const auto* aliased = std::get_if<cql::AliasedExpression>(&e->node)) e = &*aliased->expression;
  return *e;
}

// Splits at the first dot only: "ks.t" gives ks and t, "t" gives no keyspace, and "a.b.c" gives a
// and "b.c".
TableReference split_table_reference(std::string_view text) {
  auto dot = text.find('.');
  if (dot == std::string_view::npos) return {std::nullopt, std::string(text)};
  return {std::string(text.substr(0, dot)), std::string(text.substr(dot + 1))};
}

std::string table_reference_text(const cql::TableRef& from) { return from.name; }

// An empty type leaves data_type and cql_type at their defaults; name, table and position are set
// either way.
ResultColumn describe_column(std::string name, std::optional<std::string> table_name, std::uint64_t position,
                             const CqlTypeRef& type) {
  ResultColumn out;
  out.name = std::move(name);
  out.table_name = std::move(table_name);
  out.position = position;
  if (type) {
    out.data_type = value_kind_of_type(*type);
    out.cql_type = *type;
  }
  return out;
}

// A field of a user-type column is named as Cassandra names it, u.city, so
// that fields of one name in two columns stay two columns. Only the FROM
// clause's alias qualifies a column: Cassandra reads t.c as the field c of a
// column t, even where t is the table's own name.
bool names_table(const cql::ColumnRef& column, const cql::TableRef& from) {
  return column.table && from.alias && *column.table == *from.alias;
}

// With FROM t AS x, the item x.c is named c, while u.city keeps its qualifier because u is a
// column. When from is null no alias can be recognised, so every qualifier stays in the name.
std::string column_item_name(const cql::ColumnRef& column, const cql::TableRef* from) {
  if (!column.table || (from != nullptr && names_table(column, *from))) return column.column;
  return *column.table + "." + column.column;
}

// Gives the name of what is aggregated and the name of the output column. Where the kind's text is
// sum, an argument v gives v and sum_v; no argument, or a star among the arguments, gives * and
// sum(*).
AggregateName aggregate_output_name(const cql::AggregateFunction& aggregate) {
  std::string kind(cql::aggregate_kind_name(aggregate.function));
  bool star = aggregate.args.empty() || std::any_of(aggregate.args.begin(), aggregate.args.end(), [](const auto& a) {
                const auto* column = std::get_if<cql::ColumnRef>(&a.node);
                return column != nullptr && column->column == "*";
              });
  if (star) return {"*", kind + "(*)"};
  const SelectExpression& first = aggregate.args.front();
  if (const auto* column = std::get_if<cql::ColumnRef>(&first.node)) return {column->column, kind + "_" + column->column};
  if (const auto* call = std::get_if<cql::WriteTimeTtlCall>(&first.node)) {
    const std::string name = write_time_ttl_name(*call);
    return {name, kind + "_" + name};
  }
  if (const auto* aliased = std::get_if<cql::AliasedExpression>(&first.node)) {
    // An alias names the argument only if no aggregate lies beneath it. The test looks through
    // every nested alias, while the name used is the outermost one.
    if (!std::holds_alternative<cql::AggregateFunction>(innermost(first).node)) {
      return {aliased->alias, kind + "_" + aliased->alias};
    }
  }
  // Arithmetic, function calls and other unnamed arguments leave just the kind, so two such
  // aggregates can share a name here; output_names() sets them apart afterwards.
  return {"*", kind};
}

std::vector<ResultColumn> project_columns(const cql::SelectStatement& statement, const TableSchema* schema) {
  std::vector<ResultColumn> out;
  const std::vector<SelectExpression>* items = nullptr;
  if (const auto* list = std::get_if<cql::SelectList::Columns>(&statement.columns.list)) items = &list->items;
  if (const auto* list = std::get_if<cql::SelectList::DistinctColumns>(&statement.columns.list)) items = &list->items;
  // Neither list form matched, so the statement selects a star. Its columns can come only from the
  // schema, and without one the result is empty.
  if (items == nullptr) {
    if (schema == nullptr) return out;
    TableReference ref = split_table_reference(statement.from.name);
    std::string table_name = ref.keyspace.value_or("") + "." + ref.table;
    // Cassandra's order for *: the partition key and the clustering key in
    // their declared order, then the static and then the regular columns,
    // each group by name.
    // The key columns' ranks are looked up by name (the first key of a
    // name wins), so that a table of N key columns lists them in time
    // linear in N.
    std::unordered_map<std::string_view, std::pair<int, std::uint64_t>> key_ranks;
    // The map's keys are views of the schema's own strings, so the schema must stay unchanged
    // while the map is in use. Partition keys go in first and therefore win over a clustering key
    // of the same name.
    key_ranks.reserve(schema->partition_keys.size() + schema->clustering_keys.size());
    for (const KeyColumn& k : schema->partition_keys) key_ranks.try_emplace(k.name, 0, k.position);
    for (const ClusteringColumn& k : schema->clustering_keys) key_ranks.try_emplace(k.name, 1, k.position);
    // The rank is a group, then a place within it: 0 partition key, 1 clustering key, 2 static, 3
    // regular. Columns outside the key share place 0, which leaves their order to the name. A
    // schema holding b, s (static), c (clustering), a and p (partition) is listed as p, c, s, a,
    // b.
    auto rank = [&](const ColumnSchema& column) -> std::pair<int, std::uint64_t> {
      if (const auto key = key_ranks.find(column.name); key != key_ranks.end()) return key->second;
      return {column.is_static ? 2 : 3, 0};
    };
    std::vector<std::pair<std::pair<int, std::uint64_t>, const ColumnSchema*>> ranked;
    for (const ColumnSchema& column : schema->columns) ranked.emplace_back(rank(column), &column);
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
      if (a.first != b.first) return a.first < b.first;
      return static_cast<std::string_view>(a.second->name) < static_cast<std::string_view>(b.second->name);
    });
    std::vector<const ColumnSchema*> sorted;
    for (const auto& [r, column] : ranked) sorted.push_back(column);
    for (std::size_t i = 0; i < sorted.size(); ++i) {
      // The position reported is the place in the sorted list, not the key position or the
      // schema's own order.
      out.push_back(describe_column(sorted[i]->name, table_name, i, hx::column_type(*sorted[i])));
    }
    return out;
  }
  out.reserve(items->size());
  // Names are made for the whole list at once because a repeated name depends on the items around
  // it. Entry i belongs to item i, and each is moved out once in the loop below.
  std::vector<std::string> names = output_names(*items, &statement.from);
  for (std::size_t i = 0; i < items->size(); ++i) {
    const SelectExpression& item = (*items)[i];
    std::string& name = names[i];
    // Typed by what the item computes, never by its name: an alias may be
    // the name of another column.
    if (auto type = select_item_type(item, schema, &statement.from)) {
      out.push_back(describe_column(std::move(name), std::nullopt, i, *type));
      continue;
    }
    // An item of unknown type still gets its column, so the result keeps one column per item and
    // the positions stay in step with the select list.
    ResultColumn untyped;
    untyped.name = std::move(name);
    untyped.position = i;
    out.push_back(std::move(untyped));
  }
  return out;
}

// Resolves a type from the statement and the schema alone, recursing through aliases and into an
// aggregate's first argument. A null schema leaves columns untyped, but COUNT, writetime, ttl and
// tojson still have their fixed types.
std::optional<CqlTypeRef> select_item_type(const SelectExpression& item, const TableSchema* schema,
                                           const cql::TableRef* from) {
  using C = CqlType::Kind;
  return std::visit(
      [&](const auto& node) -> std::optional<CqlTypeRef> {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, cql::AliasedExpression>) {
          return select_item_type(*node.expression, schema, from);
        } else if constexpr (std::is_same_v<T, cql::ColumnRef>) {
          // A qualifier that is not the FROM alias is itself the column, and the name after the
          // dot is its field. With FROM t AS x, x.age looks up column age, while u.city looks up
          // column u and then its field city. With from null, every qualifier is read as a column.
          const bool field = node.table && (from == nullptr || !names_table(node, *from));
          const ColumnSchema* column = schema_column(schema, field ? *node.table : node.column);
          if (column == nullptr) return std::nullopt;
          const CqlTypeRef type = hx::column_type(*column);
          // Must come before field_type(), which dereferences the type it is given.
          if (!type) return std::nullopt;
          if (!field) return type;
          return field_type(type, node.column);
        } else if constexpr (std::is_same_v<T, cql::WriteTimeTtlCall>) {
          // A column stored cell by cell (a collection or user type that is
          // not frozen) answers with a list, one entry a cell.
          CqlType one(node.function == cql::WriteTimeTtlFunction::WriteTime ? C::BigInt : C::Int);
          const ColumnSchema* column = schema_column(schema, node.column);
          const CqlTypeRef type = column != nullptr ? hx::column_type(*column) : CqlTypeRef();
          // Only the outermost kind counts: writetime of a list<int> is a list of bigint, but of a
          // frozen<list<int>> a single bigint. A column whose type is unknown is taken as a single
          // value.
          if (type && (type->kind == C::List || type->kind == C::Set || type->kind == C::Map || type->kind == C::Udt ||
                       type->kind == C::UdtName)) {
            return CqlTypeRef(CqlType::list(std::move(one)));
          }
          return CqlTypeRef(std::move(one));
        } else if constexpr (std::is_same_v<T, cql::AggregateFunction>) {
          // COUNT answers a bigint; SUM, MIN, MAX and AVG their argument's type.
          if (node.function == cql::AggregateKind::Count) return CqlTypeRef(CqlType(C::BigInt));
          if (node.args.empty()) return std::nullopt;
          return select_item_type(node.args.front(), schema, from);
        } else if constexpr (std::is_same_v<T, cql::FunctionCall>) {
          if (ascii_iequals(node.name, "tojson")) return CqlTypeRef(CqlType(C::Text));
          if (is_max_write_time(node)) return CqlTypeRef(CqlType(C::BigInt));
          // A target text that does not parse as a type leaves the item untyped; it is not
          // reported from here.
          if (const auto target = cast_target(node)) {
            if (auto type = parse_cql_type(*target)) return CqlTypeRef(std::move(*type));
          }
          return std::nullopt;
        } else {
          // Literals, arithmetic and collection elements end here. cast_argument_type() adds the
          // element case for the one caller that needs it.
          return std::nullopt;
        }
      },
      item.node);
}

// With one argument, the target is read from the function's name; with two, the function must be
// CAST and its second argument a text literal holding the type. The view may point into the call,
// so it must not outlive it.
std::optional<std::string_view> cast_target(const cql::FunctionCall& call) {
  if (call.args.size() == 1) return cast_function_target(call.name);
  if (!ascii_iequals(call.name, "cast") || call.args.size() != 2) return std::nullopt;
  const auto* target = std::get_if<Value>(&call.args[1].node);
  if (target == nullptr || target->kind() != Value::Kind::Text) return std::nullopt;
  return std::string_view(target->get<Value::Kind::Text>());
}

namespace {

// The type of a CAST's argument: select_item_type's, or an element of a
// map or set column (m['a'] of a map<text, int> is an int).
std::optional<CqlTypeRef> cast_argument_type(const SelectExpression& argument, const TableSchema& schema,
                                             const cql::TableRef& from) {
  if (auto type = select_item_type(argument, &schema, &from)) return type;
  const auto* access = std::get_if<cql::CollectionAccess>(&argument.node);
  if (access == nullptr) return std::nullopt;
  // The collection is wrapped as an item of its own so that its type is found by the same rules as
  // a selected column's.
  SelectExpression column;
  column.node = access->collection;
  const auto collection = select_item_type(column, &schema, &from);
  if (!collection) return std::nullopt;
  const CqlType* type = collection->get();
  while (type->kind == CqlType::Kind::Frozen && !type->args.empty()) type = &type->args.front();
  // A map element has the type of the map's value, a set element that of its member. Any other
  // kind gives no type, and the CAST around it is then kept.
  if (type->kind == CqlType::Kind::Map && type->args.size() == 2) return CqlTypeRef(type->args[1]);
  if (type->kind == CqlType::Kind::Set && type->args.size() == 1) return CqlTypeRef(type->args[0]);
  return std::nullopt;
}

// Whether the CAST (as the statement writes it, not a cast function) is to
// its argument's own type: a native type, varchar spelling text.
bool casts_to_own_type(const cql::FunctionCall& call, const TableSchema& schema, const cql::TableRef& from) {
  if (!ascii_iequals(call.name, "cast")) return false;
  const auto target_text = cast_target(call);
  if (!target_text) return false;
  const auto target = parse_cql_type(*target_text);
  // Taking the first argument is in order here: cast_target() gives a target only for calls of one
  // or two arguments.
  const auto argument = cast_argument_type(call.args.front(), schema, from);
  // A parameterised or frozen argument type never counts as the same type, so comparing the kinds
  // is enough below. CAST of a varchar column to text matches; CAST of an int column to bigint
  // does not.
  if (!target || !argument || !(*argument)->args.empty()) return false;
  auto text_as_one = [](CqlType::Kind kind) { return kind == CqlType::Kind::Varchar ? CqlType::Kind::Text : kind; };
  return text_as_one((*argument)->kind) == text_as_one(target->kind);
}

void drop_own_type_casts(SelectExpression& expression, const TableSchema& schema, const cql::TableRef& from) {
  // Children go first, so an outer CAST is judged on an argument already reduced: CAST(CAST(i AS
  // int) AS int) over an int column i ends as plain i.
  cql::for_each_mutable_child(expression, [&](SelectExpression& child) {
    drop_own_type_casts(child, schema, from);
    return true;
  });
  auto* call = std::get_if<cql::FunctionCall>(&expression.node);
  if (call == nullptr || !casts_to_own_type(*call, schema, from)) return;
  // The parentheses written around the CAST stay around its argument.
  SelectExpression argument = std::move(call->args.front());
  argument.parentheses += expression.parentheses;
  // The argument lived inside the expression overwritten here, which is why it was moved to a
  // local first. The call pointer is dead after this assignment.
  expression = std::move(argument);
}

}  // namespace

// Only the select list is rewritten; a star has no expressions to rewrite. This changes names too:
// an unaliased CAST of an int column i to int would be named col_0 by output_names() as first
// item, but is named i once the CAST is gone, so the order of the two calls matters.
void drop_own_type_casts(cql::SelectStatement& statement, const TableSchema& schema) {
  std::vector<SelectExpression>* items = nullptr;
  if (auto* list = std::get_if<cql::SelectList::Columns>(&statement.columns.list)) items = &list->items;
  if (auto* list = std::get_if<cql::SelectList::DistinctColumns>(&statement.columns.list)) items = &list->items;
  if (items == nullptr) return;
  for (SelectExpression& item : *items) drop_own_type_casts(item, schema, statement.from);
}

// Names the statement gives itself (columns and aliases) are kept as they are, even when two are
// equal. Generated names give way to them and to one another by taking a suffix. For v AS col_1,
// f(v) the second item starts as col_1, finds it taken and becomes col_1_2.
std::vector<std::string> output_names(const std::vector<SelectExpression>& items, const cql::TableRef* from) {
  std::vector<std::string> names;
  names.reserve(items.size());
  std::vector<bool> given;  // named by the statement
  given.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    const SelectExpression& item = items[i];
    if (const auto* column = std::get_if<cql::ColumnRef>(&item.node)) {
      names.push_back(column_item_name(*column, from));
      given.push_back(true);
    } else if (const auto* call = std::get_if<cql::WriteTimeTtlCall>(&item.node)) {
      names.push_back(write_time_ttl_name(*call));
      given.push_back(call->alias.has_value());
    } else if (const auto* aggregate = std::get_if<cql::AggregateFunction>(&item.node)) {
      names.push_back(aggregate_output_name(*aggregate).output);
      given.push_back(false);
    } else if (const auto* aliased = std::get_if<cql::AliasedExpression>(&item.node)) {
      names.push_back(aliased->alias);
      given.push_back(true);
    } else {
      // The number is the item's place in the whole list from zero, not a count of unnamed items.
      names.push_back("col_" + std::to_string(i));
      given.push_back(false);
    }
  }
  std::unordered_set<std::string> taken;
  // Given names are reserved in a pass of their own, so that a generated name also yields to one
  // given later in the list.
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (given[i]) taken.insert(names[i]);
  }
  // The suffix each repeated name tries next: the ones before it are
  // taken, and stay taken.
  std::unordered_map<std::string, std::size_t> next_suffix;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The insert both tests and reserves: a generated name still free is kept unchanged, and only
    // a repeated one goes on to get a suffix.
    if (given[i] || taken.insert(names[i]).second) continue;
    // Remembering the next suffix per base name spares retrying the ones already used. Three items
    // generated as x become x, x_2 and x_3, the third starting its search at 3; if x_2 was given
    // by the statement, the second becomes x_3 instead.
    std::size_t& suffix = next_suffix.try_emplace(names[i], 2).first->second;
    for (;; ++suffix) {
      std::string distinct = names[i] + "_" + std::to_string(suffix);
      if (taken.insert(distinct).second) {
        names[i] = std::move(distinct);
        ++suffix;
        break;
      }
    }
  }
  return names;
}

// Evaluates operands before their operator, left before right, so the first failure on the left is
// the one returned. Literals, arithmetic and aliases are accepted; a column, a function call or
// anything else is refused.
Result<ConstantResult> evaluate_constant_expression(const SelectExpression& expression) {
  if (const auto* literal = std::get_if<Value>(&expression.node)) return ConstantResult{*literal, std::nullopt};
  if (const auto* arithmetic = std::get_if<cql::ArithmeticExpression>(&expression.node)) {
    HX_ASSIGN_OR_RETURN(ConstantResult left, evaluate_constant_expression(*arithmetic->left));
    HX_ASSIGN_OR_RETURN(ConstantResult right, evaluate_constant_expression(*arithmetic->right));
    HX_ASSIGN_OR_RETURN(Value value, constant_arithmetic(arithmetic->op, left.value, right.value));
    return ConstantResult{std::move(value), std::nullopt};
  }
  if (const auto* aliased = std::get_if<cql::AliasedExpression>(&expression.node)) {
    HX_ASSIGN_OR_RETURN(ConstantResult inner, evaluate_constant_expression(*aliased->expression));
    // Set after the inner evaluation, so the outermost of nested aliases wins. An alias inside an
    // arithmetic operand is dropped, as only the operand's value is used.
    inner.alias = aliased->alias;
    return inner;
  }
  return fail(Error::query_execution("Expression type not supported in constant queries"));
}

// Checks the operand kinds more strictly than the operator alone needs, then leaves the computing
// to apply_arithmetic(). Both sides must be of one kind: Integer with BigInt is refused just as 1
// + 1.5 is, with "Cannot add incompatible types".
Result<Value> constant_arithmetic(cql::ArithmeticOperator op, const Value& left, const Value& right) {
  using K = Value::Kind;
  // A sign before a constant negates it whatever its kind.
  if (op == cql::ArithmeticOperator::Negate) return apply_arithmetic(op, left, right);
  bool same = left.kind() == right.kind();
  bool integers = same && (left.kind() == K::Integer || left.kind() == K::BigInt);
  bool floats = same && left.kind() == K::Float;
  // Tested before the general kind check because it also refuses floats and has its own message:
  // 5.0 % 2.0 fails here, although 5.0 / 2.0 is computed.
  if (op == cql::ArithmeticOperator::Modulo) {
    if (!integers) return fail(Error::query_execution("Modulo only supported for integers"));
    return apply_arithmetic(op, left, right);
  }
  if (!integers && !floats) {
    return fail(Error::query_execution("Cannot " + std::string(operator_verb(op)) + " incompatible types"));
  }
  // Only a float divisor is tested here, and negative zero compares equal to 0.0, so it is refused
  // as well. The kind check above guarantees that the right side holds a float when it is read.
  if (floats && op == cql::ArithmeticOperator::Divide && right.get<K::Float>() == 0.0) {
    return fail(Error::query_execution("Division by zero"));
  }
  return apply_arithmetic(op, left, right);
}

}  // namespace hx::query
