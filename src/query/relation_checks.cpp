#include "query/relation_checks.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "query/restriction_literals.h"
#include "query/scalar_functions.h"
#include "query/select_plan.h"
#include "schema/ddl/text_rules.h"
#include "types/cql_type.h"

namespace hx::query {
namespace {

using C = CqlType::Kind;
using Op = cql::ComparisonOperator;

CqlTypeRef type_of(const TableSchema& schema, std::string_view name) {
  const ColumnSchema* column = column_named(schema, name);
  return column != nullptr ? hx::column_type(*column) : CqlTypeRef{};
}

std::optional<std::uint64_t> clustering_position(const TableSchema& schema, std::string_view name) {
  const ClusteringColumn* column = clustering_column_named(schema, name);
  return column != nullptr ? std::optional<std::uint64_t>(column->position) : std::nullopt;
}

std::string_view operator_text(Op op) {
  switch (op) {
    case Op::Equal: return "=";
    case Op::NotEqual: return "!=";
    case Op::LessThan: return "<";
    case Op::LessThanOrEqual: return "<=";
    case Op::GreaterThan: return ">";
    case Op::GreaterThanOrEqual: return ">=";
    case Op::In: return "IN";
    case Op::NotIn: return "NOT IN";
    case Op::Like: return "LIKE";
    case Op::NotLike: return "NOT LIKE";
    case Op::Between: return "BETWEEN";
    case Op::NotBetween: return "NOT BETWEEN";
    case Op::IsNull: return "IS NULL";
    case Op::IsNotNull: return "IS NOT NULL";
    case Op::Regex: return "REGEX";
    case Op::Contains: return "CONTAINS";
    case Op::ContainsKey: return "CONTAINS KEY";
  }
  return "?";
}

bool is_slice(Op op) {
  return op == Op::LessThan || op == Op::LessThanOrEqual || op == Op::GreaterThan || op == Op::GreaterThanOrEqual;
}

bool descending(const TableSchema& schema, std::string_view name) {
  const ClusteringColumn* column = clustering_column_named(schema, name);
  return column != nullptr && column->order == ClusteringOrder::Desc;
}

// What Cassandra refuses of a relation on one element, c[k], before it reads
// the relation's values: an element of a list (frozen or not), of anything
// else but a map, of a frozen map, and an entry bounded by <, <=, > or >=.
// (CQL's grammar has no IN, LIKE or CONTAINS on an element: the parser
// refuses those.)
Status check_element_relation(const cql::Comparison& comparison, const TableSchema& schema) {
  const auto* access = std::get_if<cql::CollectionAccess>(&comparison.left.node);
  if (access == nullptr || access->collection.table) return {};
  const std::string& name = access->collection.column;
  const CqlTypeRef type = type_of(schema, name);
  if (!type) return {};  // no column of the table: refused as such
  const CqlType* bare = type.get();
  while (bare->kind == C::Frozen && !bare->args.empty()) bare = &bare->args.front();
  if (bare->kind == C::List) {
    return fail(Error::query_execution(
        fmt::format("Indexes on list entries ({}[index] = value) are not currently supported.", name)));
  }
  if (bare->kind != C::Map) return fail(Error::query_execution(fmt::format("Column {} cannot be used as a map", name)));
  if (type->kind == C::Frozen) {
    return fail(Error::query_execution(
        fmt::format("Map-entry equality predicates on frozen map column {} are not supported", name)));
  }
  if (is_slice(comparison.op)) return fail(Error::query_execution("Only EQ relations are supported on map entries"));
  return {};
}

// One restriction as Cassandra holds it: on one column, or on several
// clustering columns for a multi-column relation.
struct Restriction {
  enum class Kind : std::uint8_t { Equal, In, Slice, Contains, Like };
  Kind kind = Kind::Equal;
  std::vector<std::string> columns;
  bool multi_column = false;
  bool start = false;  // a slice's lower bound (> or >=)
  bool end = false;    // a slice's upper bound (< or <=)
  // A relation of token() of the partition key: its columns as messages
  // name them, "a, b".
  std::string token_of;

  // CONTAINS (with CONTAINS KEY and map entries) and LIKE have no
  // multi-column form to merge as.
  bool has_multi_column_form() const { return kind != Kind::Contains && kind != Kind::Like; }
};

// The restriction a relation makes, or none where it takes no part in the
// merge.
std::optional<Restriction> restriction_of(const cql::Comparison& comparison, const TableSchema& schema) {
  Restriction out;
  out.multi_column = comparison.multi_column;
  if (const auto* call = std::get_if<cql::FunctionCall>(&comparison.left.node)) {
    // token() of the whole partition key in its order; other calls are
    // refused on their own, later.
    if (!is_token_function(call->name)) return std::nullopt;
    const auto keys = sort_key_columns_by_position(schema.partition_keys);
    if (call->args.size() != keys.size()) return std::nullopt;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      const auto* column = std::get_if<cql::ColumnRef>(&call->args[i].node);
      if (column == nullptr || column->table || column->column != keys[i].get().name) return std::nullopt;
      names.push_back(column->column);
    }
    out.token_of = fmt::format("{}", fmt::join(names, ", "));
    out.columns.push_back(out.token_of);
  } else if (const auto* column = std::get_if<cql::ColumnRef>(&comparison.left.node)) {
    if (column->table) return std::nullopt;
    out.columns.push_back(column->column);
  } else if (const auto* access = std::get_if<cql::CollectionAccess>(&comparison.left.node)) {
    if (access->collection.table || comparison.op != Op::Equal) return std::nullopt;
    out.columns.push_back(access->collection.column);
  } else if (const auto* tuple = std::get_if<cql::CompositeLiteral>(&comparison.left.node);
             tuple != nullptr && tuple->kind == cql::CompositeLiteral::Kind::Tuple) {
    for (const cql::SelectExpression& item : tuple->items) {
      const auto* column = std::get_if<cql::ColumnRef>(&item.node);
      if (column == nullptr || column->table) return std::nullopt;
      out.columns.push_back(column->column);
    }
  } else {
    return std::nullopt;
  }
  // A multi-column relation merges once it names clustering columns in
  // their order; others are refused on their own, later.
  if (out.multi_column) {
    std::optional<std::uint64_t> previous;
    for (const std::string& name : out.columns) {
      const auto position = clustering_position(schema, name);
      if (!position || (previous && *position != *previous + 1)) return std::nullopt;
      previous = position;
    }
  }
  // A column compared with a column is this system's own.
  auto names_columns = [](const cql::SelectExpression& e) { return !expression_columns(e).empty(); };
  if (const auto* single = std::get_if<cql::ComparisonOperand::Single>(&comparison.right.operand)) {
    if (names_columns(single->value)) return std::nullopt;
  } else if (const auto* list = std::get_if<cql::ComparisonOperand::List>(&comparison.right.operand)) {
    if (std::any_of(list->items.begin(), list->items.end(), names_columns)) return std::nullopt;
  } else {
    return std::nullopt;
  }
  using K = Restriction::Kind;
  switch (comparison.op) {
    case Op::Equal:
      out.kind = std::holds_alternative<cql::CollectionAccess>(comparison.left.node) ? K::Contains : K::Equal;
      break;
    case Op::In: {
      // IN of one value is an =.
      const auto* list = std::get_if<cql::ComparisonOperand::List>(&comparison.right.operand);
      out.kind = list != nullptr && list->items.size() == 1 ? K::Equal : K::In;
      break;
    }
    case Op::LessThan:
    case Op::LessThanOrEqual:
      out.kind = K::Slice;
      out.end = true;
      break;
    case Op::GreaterThan:
    case Op::GreaterThanOrEqual:
      out.kind = K::Slice;
      out.start = true;
      break;
    case Op::Contains:
    case Op::ContainsKey: out.kind = K::Contains; break;
    case Op::Like: out.kind = K::Like; break;
    default: return std::nullopt;
  }
  if (out.multi_column && !out.has_multi_column_form()) return std::nullopt;
  if (!out.token_of.empty() && out.kind != K::Equal && out.kind != K::Slice) return std::nullopt;
  return out;
}

// Two relations of token(): an = takes no other, two slices merge unless
// both have the same bound.
Result<Restriction> merge_token(const Restriction& existing, const Restriction& added) {
  using K = Restriction::Kind;
  const std::string& names = existing.token_of;
  if (existing.kind == K::Equal) {
    return fail(Error::query_execution(
        fmt::format("{} cannot be restricted by more than one relation if it includes an Equal", names)));
  }
  if (added.kind != K::Slice) {
    return fail(Error::query_execution(
        fmt::format("Columns \"{}\" cannot be restricted by both an equality and an inequality relation", names)));
  }
  if (existing.start && added.start) {
    return fail(Error::query_execution(
        fmt::format("More than one restriction was found for the start bound on {}", names)));
  }
  if (existing.end && added.end) {
    return fail(Error::query_execution(fmt::format("More than one restriction was found for the end bound on {}", names)));
  }
  Restriction merged = existing;
  merged.start = existing.start || added.start;
  merged.end = existing.end || added.end;
  return merged;
}

// The restriction `existing` and `added` make together on their columns,
// or Cassandra's refusal to merge them: the kind of the earlier restriction
// decides. When either is multi-column, the other is taken in its
// multi-column form where it has one and the columns they share are named.
Result<Restriction> merge(const Restriction& existing, const Restriction& added, const TableSchema& schema) {
  using K = Restriction::Kind;
  if (!existing.token_of.empty()) return merge_token(existing, added);
  const bool as_multi_column = existing.multi_column || (added.multi_column && existing.has_multi_column_form());
  std::string name = existing.columns.front();
  if (as_multi_column) {
    const std::unordered_set<std::string_view> added_columns(added.columns.begin(), added.columns.end());
    std::vector<std::string> shared;
    for (const std::string& c : existing.columns) {
      if (added_columns.contains(c)) shared.push_back(c);
    }
    name = fmt::format("{}", fmt::join(shared, " ,"));
  }
  switch (existing.kind) {
    case K::Equal:
      return fail(Error::query_execution(
          fmt::format("{} cannot be restricted by more than one relation if it includes an Equal", name)));
    case K::In:
      return fail(Error::query_execution(
          fmt::format("{} cannot be restricted by more than one relation if it includes a IN", name)));
    case K::Like:
      return fail(Error::query_execution(
          fmt::format("{} cannot be restricted by more than one relation if it includes a LIKE", name)));
    case K::Contains:
      if (added.kind != K::Contains) {
        return fail(Error::query_execution(fmt::format(
            "Collection column {} can only be restricted by CONTAINS, CONTAINS KEY, or map-entry equality", name)));
      }
      return existing;
    case K::Slice: break;
  }
  if (added.kind != K::Slice) {
    return fail(Error::query_execution(
        fmt::format("Column \"{}\" cannot be restricted by both an equality and an inequality relation", name)));
  }
  if (as_multi_column && existing.columns.front() != added.columns.front()) {
    const std::string& a = existing.columns.front();
    const std::string& b = added.columns.front();
    const std::string& later = clustering_position(schema, a) > clustering_position(schema, b) ? a : b;
    return fail(Error::query_execution(fmt::format(
        "Column \"{}\" cannot be restricted by two inequalities not starting with the same column", later)));
  }
  if (existing.start && added.start) {
    return fail(Error::query_execution(
        fmt::format("More than one restriction was found for the start bound on {}", name)));
  }
  if (existing.end && added.end) {
    return fail(Error::query_execution(fmt::format("More than one restriction was found for the end bound on {}", name)));
  }
  Restriction merged = existing.columns.size() >= added.columns.size() ? existing : added;
  merged.multi_column = existing.multi_column || added.multi_column;
  merged.start = existing.start || added.start;
  merged.end = existing.end || added.end;
  return merged;
}

// The restrictions made so far, by column.
class RestrictionSet {
 public:
  explicit RestrictionSet(const TableSchema& schema) : schema_(schema) {}

  Status add(Restriction added) {
    std::vector<std::size_t> existing;
    std::unordered_set<std::size_t> listed;
    for (const std::string& c : added.columns) {
      if (auto it = by_column_.find(c); it != by_column_.end()) {
        if (listed.insert(it->second).second) existing.push_back(it->second);
      }
    }
    if (existing.empty()) {
      hold(added, added.columns);
      return {};
    }
    // Each earlier restriction merges with the added one, which then stands
    // for the added relation's columns.
    for (const std::size_t at : existing) {
      HX_ASSIGN_OR_RETURN(Restriction merged, merge(held_[at], added, schema_));
      hold(std::move(merged), added.columns);
    }
    return {};
  }

 private:
  void hold(Restriction r, const std::vector<std::string>& columns) {
    held_.push_back(std::move(r));
    for (const std::string& c : columns) by_column_[c] = held_.size() - 1;
  }

  const TableSchema& schema_;
  std::vector<Restriction> held_;
  std::unordered_map<std::string, std::size_t> by_column_;
};

// The clustering columns restricted so far, without ALLOW FILTERING: a
// restriction may not follow a column sliced before it, nor slice a column
// before one already restricted, as Cassandra reads a clustering prefix of
// equalities ended by at most one slice. Each is checked once it has
// merged with those on its own columns, against the restriction on the last
// column restricted so far.
class ClusteringPrefix {
 public:
  explicit ClusteringPrefix(const TableSchema& schema) : schema_(schema) {}

  Status add(const Restriction& added) {
    if (!added.token_of.empty()) return {};
    std::vector<std::uint64_t> positions;
    for (const std::string& c : added.columns) {
      const auto position = clustering_position(schema_, c);
      if (!position) return {};
      positions.push_back(*position);
    }
    if (positions.empty()) return {};
    const std::uint64_t start = *std::min_element(positions.begin(), positions.end());
    const bool slice = added.kind == Restriction::Kind::Slice;
    if (!held_.empty()) {
      const Held& last = held_.rbegin()->second;
      if (last.slice && start > last.start) {
        return fail(Error::query_execution(
            fmt::format("Clustering column \"{}\" cannot be restricted (preceding column \"{}\" is restricted by a "
                        "non-EQ relation)",
                        name_at(start), name_at(last.start))));
      }
      if (start < last.start && slice) {
        // The next column restricted before this one.
        const auto next = held_.upper_bound(start);
        return fail(Error::query_execution(fmt::format(
            "PRIMARY KEY column \"{}\" cannot be restricted (preceding column \"{}\" is restricted by a non-EQ "
            "relation)",
            name_at(next->first), name_at(start))));
      }
    }
    for (const std::uint64_t position : positions) held_[position] = Held{start, slice};
    return {};
  }

 private:
  struct Held {
    std::uint64_t start = 0;  // the first column of the restriction
    bool slice = false;
  };

  std::string_view name_at(std::uint64_t position) const {
    for (const ClusteringColumn& c : schema_.clustering_keys) {
      if (c.position == position) return c.name;
    }
    return {};
  }

  const TableSchema& schema_;
  std::map<std::uint64_t, Held> held_;
};

// The columns of a multi-column relation, (a, b) = (1, 2), or of one
// column written as one, (a) > (1); none for any other relation.
std::optional<std::vector<std::string>> multi_column_names(const cql::Comparison& comparison) {
  if (!comparison.multi_column) return std::nullopt;
  std::vector<std::string> names;
  if (const auto* tuple = std::get_if<cql::CompositeLiteral>(&comparison.left.node);
      tuple != nullptr && tuple->kind == cql::CompositeLiteral::Kind::Tuple) {
    for (const cql::SelectExpression& item : tuple->items) {
      const auto* column = std::get_if<cql::ColumnRef>(&item.node);
      if (column == nullptr || column->table) return std::nullopt;
      names.push_back(column->column);
    }
  } else if (const auto* column = std::get_if<cql::ColumnRef>(&comparison.left.node);
             column != nullptr && !column->table) {
    names.push_back(column->column);
  } else {
    return std::nullopt;
  }
  return names;
}

// The columns a multi-column relation names, as Cassandra takes them before
// it reads the relation's values: clustering columns only, each once, in
// the clustering order without a gap. (A column the table does not have
// was refused before.)
Status check_multi_column_receivers(const cql::Comparison& comparison, const TableSchema& schema) {
  const auto names = multi_column_names(comparison);
  if (!names) return {};
  std::unordered_set<std::string_view> seen;
  std::optional<std::uint64_t> previous;
  for (const std::string& name : *names) {
    const auto position = clustering_position(schema, name);
    if (!position) {
      if (!type_of(schema, name)) return {};
      return fail(Error::query_execution(
          fmt::format("Multi-column relations can only be applied to clustering columns but was applied to: {}",
                      name)));
    }
    if (seen.contains(name)) {
      return fail(Error::query_execution(
          fmt::format("Column \"{}\" appeared twice in a relation: {}", name, relation_text(comparison))));
    }
    if (previous && *position != *previous + 1) {
      return fail(Error::query_execution(
          fmt::format("Clustering columns must appear in the PRIMARY KEY order in multi-column relations: {}",
                      relation_text(comparison))));
    }
    seen.insert(name);
    previous = position;
  }
  return {};
}

// The relations joined by AND at the top of the clause (parentheses around
// them too), in order; anything else is one term.
void conjunction_terms(const cql::WhereCondition& condition, std::vector<const cql::WhereCondition*>& out) {
  if (const auto* conjunction = std::get_if<cql::AndCondition>(&condition.node)) {
    for (const cql::WhereCondition& term : conjunction->terms) conjunction_terms(term, out);
  } else if (const auto* group = std::get_if<cql::ParenthesizedCondition>(&condition.node)) {
    conjunction_terms(*group->inner, out);
  } else {
    out.push_back(&condition);
  }
}

}  // namespace

std::string relation_text(const cql::Comparison& comparison) {
  // A relation of a column list, (c) = (1), even of one column.
  auto tuple_text = [&](const cql::SelectExpression& e) {
    const auto* tuple = std::get_if<cql::CompositeLiteral>(&e.node);
    const bool is_tuple = tuple != nullptr && tuple->kind == cql::CompositeLiteral::Kind::Tuple;
    return comparison.multi_column && !is_tuple ? "(" + literal_term_text(e) + ")" : literal_term_text(e);
  };
  std::string left;
  if (const auto* access = std::get_if<cql::CollectionAccess>(&comparison.left.node)) {
    left = fmt::format("{}[{}]", cql_schema::identifier_text(access->collection.column),
                       literal_term_text(*access->element));
  } else if (const auto names = multi_column_names(comparison)) {
    std::vector<std::string> columns;
    for (const std::string& name : *names) columns.push_back(cql_schema::identifier_text(name));
    left = fmt::format("({})", fmt::join(columns, ", "));
  } else if (const auto* column = std::get_if<cql::ColumnRef>(&comparison.left.node);
             column != nullptr && !column->table) {
    left = cql_schema::identifier_text(column->column);
  } else {
    left = tuple_text(comparison.left);
  }
  std::string right;
  if (const auto* single = std::get_if<cql::ComparisonOperand::Single>(&comparison.right.operand)) {
    right = tuple_text(single->value);
  } else if (const auto* list = std::get_if<cql::ComparisonOperand::List>(&comparison.right.operand)) {
    std::vector<std::string> items;
    for (const cql::SelectExpression& item : list->items) items.push_back(literal_term_text(item));
    right = fmt::format("({})", fmt::join(items, ", "));
  } else {
    const auto& range = std::get<cql::ComparisonOperand::Range>(comparison.right.operand);
    right = fmt::format("{} AND {}", literal_term_text(range.low), literal_term_text(range.high));
  }
  return fmt::format("{} {} {}", left, operator_text(comparison.op), right);
}

Status check_relations(const cql::WhereCondition& condition, const TableSchema& schema, bool allow_filtering) {
  std::vector<const cql::WhereCondition*> terms;
  conjunction_terms(condition, terms);
  // token() relations merge among themselves, apart from the columns'.
  RestrictionSet restrictions(schema);
  RestrictionSet token_restrictions(schema);
  ClusteringPrefix prefix(schema);
  for (const cql::WhereCondition* term : terms) {
    const auto* comparison = std::get_if<cql::Comparison>(&term->node);
    if (comparison == nullptr) {
      HX_TRY(check_restriction_literals(*term, schema, LiteralCheck::All));
      continue;
    }
    if (comparison->op == Op::NotEqual) {
      return fail(Error::query_execution(fmt::format("Unsupported \"!=\" relation: {}", relation_text(*comparison))));
    }
    HX_TRY(check_element_relation(*comparison, schema));
    if (const auto* column = std::get_if<cql::ColumnRef>(&comparison->left.node); column != nullptr && !column->table) {
      HX_TRY(check_not_frozen_udt(column->column, schema));
    }
    HX_TRY(check_multi_column_receivers(*comparison, schema));
    HX_TRY(check_restriction_literals(*term, schema, LiteralCheck::All));
    if (auto restriction = restriction_of(*comparison, schema)) {
      if (!restriction->token_of.empty()) {
        HX_TRY(token_restrictions.add(std::move(*restriction)));
        continue;
      }
      HX_TRY(restrictions.add(*restriction));
      if (!allow_filtering) HX_TRY(prefix.add(*restriction));
    }
  }
  return {};
}

namespace {

// Each call among the terms (inside a tuple or a collection too), its
// arguments before it, whose arguments are all constants: it is worked
// out, and the value it gives checked against its type, as Cassandra does
// when it binds the term. A call that fails (blobAsText of bytes that are
// no text) refuses the statement.
Status check_call_results(const cql::SelectExpression& e) {
  const auto* call = std::get_if<cql::FunctionCall>(&e.node);
  if (call == nullptr) {
    Status status;
    cql::for_each_child(e, [&](const cql::SelectExpression& child) {
      status = check_call_results(child);
      return status.has_value();
    });
    return status;
  }
  std::vector<Value> args;
  bool constant = true;
  for (const cql::SelectExpression& arg : call->args) {
    HX_TRY(check_call_results(arg));
    const auto* literal = std::get_if<Value>(&arg.node);
    constant = constant && literal != nullptr;
    if (literal != nullptr) args.push_back(*literal);
  }
  const auto result_type = native_result_type(call->name);
  if (!constant || args.empty() || !result_type) return {};
  HX_ASSIGN_OR_RETURN(const Value value, call_scalar_function(call->name, args, ResultRow{}));
  return check_function_result(*call, value);
}

Status check_call_results(const cql::WhereCondition& condition) {
  return std::visit(
      [&](const auto& node) -> Status {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, cql::Comparison>) {
          HX_TRY(check_call_results(node.left));
          if (const auto* single = std::get_if<cql::ComparisonOperand::Single>(&node.right.operand)) {
            return check_call_results(single->value);
          }
          if (const auto* list = std::get_if<cql::ComparisonOperand::List>(&node.right.operand)) {
            for (const cql::SelectExpression& item : list->items) HX_TRY(check_call_results(item));
            return {};
          }
          const auto& range = std::get<cql::ComparisonOperand::Range>(node.right.operand);
          HX_TRY(check_call_results(range.low));
          return check_call_results(range.high);
        } else if constexpr (std::is_same_v<T, cql::AndCondition> || std::is_same_v<T, cql::OrCondition>) {
          for (const cql::WhereCondition& term : node.terms) HX_TRY(check_call_results(term));
          return {};
        } else {
          return check_call_results(*node.inner);
        }
      },
      condition.node);
}

bool is_null_literal(const cql::SelectExpression& e) {
  const auto* literal = std::get_if<Value>(&e.node);
  return literal != nullptr && literal->is_null() && literal->kind() != Value::Kind::Empty;
}

// A null among the values of a multi-column relation: a tuple, or an IN
// list of one tuple, reads as = and names the column; an IN list of several
// names the relation's columns; a slice's bound names the column too, as a
// bound of the read.
std::optional<std::string> multi_column_null(const cql::Comparison& comparison, const std::vector<std::string>& names) {
  std::vector<const cql::SelectExpression*> tuples;
  if (const auto* single = std::get_if<cql::ComparisonOperand::Single>(&comparison.right.operand)) {
    tuples.push_back(&single->value);
  } else if (const auto* list = std::get_if<cql::ComparisonOperand::List>(&comparison.right.operand)) {
    for (const cql::SelectExpression& item : list->items) tuples.push_back(&item);
  }
  for (const cql::SelectExpression* value : tuples) {
    // (c) IN ((1), (null)): a value of one column may be written without
    // the tuple.
    const auto* tuple = std::get_if<cql::CompositeLiteral>(&value->node);
    const bool is_tuple = tuple != nullptr && tuple->kind == cql::CompositeLiteral::Kind::Tuple;
    const std::size_t count = is_tuple ? tuple->items.size() : 1;
    for (std::size_t i = 0; i < count && i < names.size(); ++i) {
      if (!is_null_literal(is_tuple ? tuple->items[i] : *value)) continue;
      if (tuples.size() > 1) {
        return fmt::format("Invalid null value in condition for columns: [{}]", fmt::join(names, ", "));
      }
      if (is_slice(comparison.op)) return fmt::format("Invalid null value in condition for column {}", names[i]);
      return fmt::format("Invalid null value for column {}", names[i]);
    }
  }
  return std::nullopt;
}

// A restriction of clustering columns as the read sees it: its first and
// last column, whether it slices, or filters whatever its place (CONTAINS,
// LIKE), and, for a relation of a column list, whether it is one, and
// whether it is an IN of more than one tuple (IN ? stands for any number).
struct ClusteringSpan {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  bool slice = false;
  bool filters = false;
  bool multi_column = false;
  bool in_several = false;
};

// The restrictions of clustering columns among `terms`, by their first
// column.
std::vector<ClusteringSpan> clustering_spans(const std::vector<const cql::WhereCondition*>& terms,
                                             const TableSchema& schema) {
  std::vector<ClusteringSpan> spans;
  for (const cql::WhereCondition* term : terms) {
    const auto* comparison = std::get_if<cql::Comparison>(&term->node);
    if (comparison == nullptr) continue;
    const bool slice = is_slice(comparison->op);
    if (const auto names = multi_column_names(*comparison)) {
      std::vector<std::uint64_t> positions;
      for (const std::string& name : *names) {
        if (const auto position = clustering_position(schema, name)) positions.push_back(*position);
      }
      if (positions.empty() || positions.size() != names->size()) continue;
      const auto* list = std::get_if<cql::ComparisonOperand::List>(&comparison->right.operand);
      const bool in_several = comparison->op == Op::In && (list == nullptr || list->items.size() > 1);
      spans.push_back(ClusteringSpan{*std::min_element(positions.begin(), positions.end()),
                                     *std::max_element(positions.begin(), positions.end()), slice, false, true,
                                     in_several});
      continue;
    }
    const auto* column = std::get_if<cql::ColumnRef>(&comparison->left.node);
    if (column == nullptr || column->table) continue;
    const bool filters =
        comparison->op == Op::Contains || comparison->op == Op::ContainsKey || comparison->op == Op::Like;
    if (const auto position = clustering_position(schema, column->column);
        position && (slice || filters || comparison->op == Op::Equal || comparison->op == Op::In)) {
      spans.push_back(ClusteringSpan{*position, *position, slice, filters});
    }
  }
  std::stable_sort(spans.begin(), spans.end(),
                   [](const ClusteringSpan& a, const ClusteringSpan& b) { return a.first < b.first; });
  return spans;
}

// Calls `sliced` with each restriction the read slices by (from the first
// clustering column on, each fixed by = or IN, up to a slice), and
// `filtered` with each one it must filter rows by.
template <typename Sliced, typename Filtered>
void walk_clustering_spans(const std::vector<ClusteringSpan>& spans, const Sliced& sliced, const Filtered& filtered) {
  std::uint64_t next = 0;
  for (const ClusteringSpan& span : spans) {
    if (span.filters || span.first != next) {
      filtered(span);
      continue;
    }
    sliced(span);
    if (!span.slice) next = span.last + 1;
  }
}

}  // namespace

Status check_clustering_filters(const cql::WhereCondition& condition, const TableSchema& schema) {
  std::vector<const cql::WhereCondition*> terms;
  conjunction_terms(condition, terms);
  std::optional<Error> refusal;
  walk_clustering_spans(
      clustering_spans(terms, schema), [](const ClusteringSpan&) {},
      [&](const ClusteringSpan& span) {
        if (refusal || !span.multi_column) return;
        if (span.slice) {
          refusal = Error::query_execution("Multi-column slice restrictions cannot be used for filtering.");
        } else if (span.in_several && span.last > span.first) {
          // (c) IN ((1), (2)) is c IN (1, 2), which filters.
          refusal = Error::query_execution("Multicolumn IN filters are not supported");
        }
      });
  if (refusal) return fail(std::move(*refusal));
  return {};
}

Status check_relation_values(const cql::WhereCondition& condition, const TableSchema& schema) {
  HX_TRY(check_call_results(condition));
  std::vector<const cql::WhereCondition*> terms;
  conjunction_terms(condition, terms);
  auto partition_position = [&](std::string_view name) -> std::optional<std::uint64_t> {
    const KeyColumn* key = partition_key_named(schema, name);
    return key != nullptr ? std::optional<std::uint64_t>(key->position) : std::nullopt;
  };
  // The partition key columns fixed by = or IN.
  std::unordered_set<std::string_view> fixed;
  for (const cql::WhereCondition* term : terms) {
    const auto* comparison = std::get_if<cql::Comparison>(&term->node);
    if (comparison == nullptr || comparison->multi_column) continue;
    const auto* column = std::get_if<cql::ColumnRef>(&comparison->left.node);
    if (column == nullptr || column->table) continue;
    if (partition_position(column->column) && (comparison->op == Op::Equal || comparison->op == Op::In)) {
      fixed.insert(column->column);
    }
  }
  const bool keys_fixed = std::all_of(schema.partition_keys.begin(), schema.partition_keys.end(),
                                      [&](const KeyColumn& k) { return fixed.contains(k.name); });
  // The clustering columns the read slices by.
  std::unordered_set<std::uint64_t> sliced_by;
  walk_clustering_spans(
      clustering_spans(terms, schema),
      [&](const ClusteringSpan& span) {
        for (std::uint64_t p = span.first; p <= span.last; ++p) sliced_by.insert(p);
      },
      [](const ClusteringSpan&) {});
  // The first refusal of each kind, by the order Cassandra meets them.
  using Place = std::tuple<int, std::uint64_t, std::string>;
  std::optional<std::pair<Place, std::string>> filtered;
  std::optional<std::pair<Place, std::string>> keyed;
  auto keep = [](std::optional<std::pair<Place, std::string>>& first, Place place, std::string message) {
    if (!first || place < first->first) first = std::make_pair(std::move(place), std::move(message));
  };
  bool token_null = false;
  for (const cql::WhereCondition* term : terms) {
    const auto* comparison = std::get_if<cql::Comparison>(&term->node);
    if (comparison == nullptr) continue;
    if (const auto names = multi_column_names(*comparison)) {
      if (auto refusal = multi_column_null(*comparison, *names)) {
        const auto first = clustering_position(schema, names->front());
        // A read takes its start bound first: the start in the order the
        // first column is stored.
        std::string bound;
        if (is_slice(comparison->op)) {
          const bool start = comparison->op == Op::GreaterThan || comparison->op == Op::GreaterThanOrEqual;
          bound = start != descending(schema, names->front()) ? "0" : "1";
        }
        keep(keyed, Place{1, first ? *first : 0, std::move(bound)}, std::move(*refusal));
      }
      continue;
    }
    // A bound of token() is a token: null is none.
    if (const auto* call = std::get_if<cql::FunctionCall>(&comparison->left.node);
        call != nullptr && is_token_function(call->name)) {
      const auto* single = std::get_if<cql::ComparisonOperand::Single>(&comparison->right.operand);
      if (single != nullptr && is_null_literal(single->value)) token_null = true;
      continue;
    }
    if (comparison->multi_column) continue;
    // A map entry filters rows: its key, then its value, may not be null.
    if (const auto* access = std::get_if<cql::CollectionAccess>(&comparison->left.node)) {
      const auto* single = std::get_if<cql::ComparisonOperand::Single>(&comparison->right.operand);
      if (access->collection.table || comparison->op != Op::Equal || single == nullptr) continue;
      const std::string& name = access->collection.column;
      if (is_null_literal(*access->element)) {
        keep(filtered, Place{2, 0, name}, fmt::format("Unsupported null map key for column {}", name));
      } else if (is_null_literal(single->value)) {
        keep(filtered, Place{2, 0, name}, fmt::format("Unsupported null map value for column {}", name));
      }
      continue;
    }
    const auto* column = std::get_if<cql::ColumnRef>(&comparison->left.node);
    if (column == nullptr || column->table) continue;
    const Op op = comparison->op;
    if (op != Op::Equal && op != Op::In && op != Op::Contains && op != Op::ContainsKey && !is_slice(op)) continue;
    std::size_t values = 1;
    bool null = false;
    if (const auto* single = std::get_if<cql::ComparisonOperand::Single>(&comparison->right.operand)) {
      null = is_null_literal(single->value);
    } else if (const auto* list = std::get_if<cql::ComparisonOperand::List>(&comparison->right.operand)) {
      values = list->items.size();
      null = std::any_of(list->items.begin(), list->items.end(), is_null_literal);
    }
    if (!null) continue;
    const std::string& name = column->column;
    const auto partition = partition_position(name);
    const auto clustering = clustering_position(schema, name);
    const bool read_by_key =
        (partition && keys_fixed) ||
        (clustering && sliced_by.contains(*clustering));
    if (read_by_key && (op == Op::Equal || op == Op::In)) {
      keep(keyed, Place{partition ? 0 : 1, partition ? *partition : *clustering, {}},
           fmt::format("Invalid null value in condition for column {}", name));
      continue;
    }
    // A bound of a clustering column the read slices by is a bound of the
    // read: null lies before every value in the order the column is stored
    // (settle_null_slice_bounds settles what the read then holds).
    if (read_by_key && clustering && is_slice(op)) continue;
    // A filtered IN list of several values: null matches no row.
    if (op == Op::In && values > 1) continue;
    const Place place = partition    ? Place{0, *partition, {}}
                        : clustering ? Place{1, *clustering, {}}
                                     : Place{2, 0, name};
    keep(filtered, place, fmt::format("Unsupported null value for column {}", name));
  }
  if (filtered) return fail(Error::query_execution(std::move(filtered->second)));
  if (keyed) return fail(Error::query_execution(std::move(keyed->second)));
  // The token range of a read is taken last, once its rows and clustering
  // are known.
  if (token_null) return fail(Error::query_execution("Invalid null token value"));
  return {};
}

Status check_not_frozen_udt(std::string_view column, const TableSchema& schema) {
  const CqlTypeRef type = type_of(schema, column);
  if (!type) return {};
  if (type->kind == C::Udt) {
    return fail(Error::query_execution(
        fmt::format("Non-frozen UDT column '{}' ({}) cannot be restricted by any relation", column, type->name)));
  }
  if (type->kind != C::Custom && type->kind != C::UdtName) return {};
  // A user type is named by an identifier; a custom type by its class.
  std::string_view name = type->name;
  // Discovery names the type with its keyspace.
  if (const std::size_t dot = name.rfind('.'); dot != std::string_view::npos) name.remove_prefix(dot + 1);
  const bool identifier = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  });
  if (!identifier) return {};
  return fail(Error::query_execution(
      fmt::format("Non-frozen UDT column '{}' ({}) cannot be restricted by any relation", column, name)));
}

}  // namespace hx::query
