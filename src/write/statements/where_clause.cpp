#include "write/statements/where_clause.h"

#include <fmt/format.h>

#include "write/statements/literal_coercion.h"

namespace hx::write {
namespace {

using cql::BinaryOperator;

bool is_range(BinaryOperator op) {
  return op == BinaryOperator::Lt || op == BinaryOperator::Le || op == BinaryOperator::Gt || op == BinaryOperator::Ge;
}

bool is_lower(BinaryOperator op) { return op == BinaryOperator::Gt || op == BinaryOperator::Ge; }

Status collect(const cql::CqlTerm& term, const TableColumns& table, bool allow_ranges, std::vector<Relation>& out) {
  const auto* binary = std::get_if<cql::BinaryTerm>(&term.node);
  if (binary != nullptr && binary->op == BinaryOperator::And) {
    HX_TRY(collect(*binary->left, table, allow_ranges, out));
    return collect(*binary->right, table, allow_ranges, out);
  }
  const bool accepted = binary != nullptr && (binary->op == BinaryOperator::Eq || (allow_ranges && is_range(binary->op)));
  if (!accepted) {
    return fail(Error::invalid_input(allow_ranges
                                         ? "DELETE WHERE clause must consist of equality or range predicates joined with AND"
                                         : "WHERE clause must consist of equality predicates joined with AND"));
  }
  const auto* column = std::get_if<cql::CqlTerm::Column>(&binary->left->node);
  if (column == nullptr) {
    return fail(Error::invalid_input(allow_ranges
                                         ? "WHERE clause predicate must have a column reference on the left-hand side"
                                         : "WHERE clause equality predicate must have a column reference on the left-hand side"));
  }
  const ResolvedColumn* c = table.find(column->name);
  if (c == nullptr) return fail(undefined_column(table, column->name));
  if (!c->is_key()) {
    if (is_range(binary->op)) {
      return fail(Error::invalid_input(fmt::format(
          "Range predicate on non-clustering column '{}'; only clustering key columns support range deletions", c->name)));
    }
    return fail(Error::invalid_input(fmt::format("Non PRIMARY KEY columns found in where clause: {}", c->name)));
  }
  if (c->role == ColumnRole::PartitionKey && is_range(binary->op)) {
    return fail(Error::invalid_input(fmt::format(
        "Range predicate on non-clustering column '{}'; only clustering key columns support range deletions", c->name)));
  }
  for (const Relation& r : out) {
    if (r.column != c) continue;
    if (r.op == BinaryOperator::Eq || binary->op == BinaryOperator::Eq) {
      return fail(Error::invalid_input(
          fmt::format("{} cannot be restricted by more than one relation if it includes an Equal", c->name)));
    }
    if (is_lower(r.op) == is_lower(binary->op)) {
      return fail(Error::invalid_input(fmt::format("More than one restriction was found for the {} bound on {}",
                                                   is_lower(r.op) ? "start" : "end", c->name)));
    }
  }
  out.push_back(Relation{c, binary->op, &*binary->right});
  return {};
}

}  // namespace

Result<std::vector<Relation>> collect_relations(const cql::CqlTerm& where, const TableColumns& table,
                                                bool allow_ranges) {
  std::vector<Relation> out;
  HX_TRY(collect(where, table, allow_ranges, out));
  return out;
}

const Relation* equality_on(const std::vector<Relation>& relations, const ResolvedColumn* column) {
  for (const Relation& r : relations) {
    if (r.column == column && r.op == BinaryOperator::Eq) return &r;
  }
  return nullptr;
}

Result<std::vector<std::pair<std::string, Value>>> partition_key_from(const std::vector<Relation>& relations,
                                                                      const TableColumns& table) {
  std::vector<std::pair<std::string, Value>> out;
  for (const ResolvedColumn* k : table.partition_keys()) {
    const Relation* r = equality_on(relations, k);
    if (r == nullptr) {
      return fail(Error::invalid_input(fmt::format("Partition key column '{}' is missing from WHERE clause", k->name)));
    }
    HX_ASSIGN_OR_RETURN(Value v, key_value(*k, *r->value));
    out.emplace_back(k->name, std::move(v));
  }
  return out;
}

}  // namespace hx::write
