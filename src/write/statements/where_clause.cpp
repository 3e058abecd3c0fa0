/*
 * Reads a WHERE clause into relations that can be looked up by column. Relations::collect has
 * relation_column vet each term by itself, then compares it with the earlier relations on the same
 * column before storing it. Builders then ask equality_on for a column's literal, and
 * partition_key_from does so for the whole partition key. The relations point into the table and
 * the parsed terms, so both must outlive them.
 */
#include "write/statements/where_clause.h"

#include <fmt/format.h>

#include "write/statements/literal_coercion.h"

namespace hx::write {
namespace {

using cql::BinaryOperator;

bool is_range(BinaryOperator op) {
  return op == BinaryOperator::Lt || op == BinaryOperator::Le || op == BinaryOperator::Gt || op == BinaryOperator::Ge;
}

// Equality gives false here just as an upper bound does, so callers must rule out Eq before they
// compare two directions.
bool is_lower(BinaryOperator op) { return op == BinaryOperator::Gt || op == BinaryOperator::Ge; }

// A condition's column, checked against the table and the clause's kind.
Result<const ResolvedColumn*> relation_column(const cql::CqlTerm& term, const TableColumns& table, bool allow_ranges) {
  const auto* binary = std::get_if<cql::BinaryTerm>(&term.node);
  // The null test comes first, since a term that is no binary expression has no operator to read.
  const bool accepted = binary != nullptr && (binary->op == BinaryOperator::Eq || (allow_ranges && is_range(binary->op)));
  if (!accepted) {
    return fail(Error::invalid_input(allow_ranges
                                         ? "DELETE WHERE clause must consist of equality or range predicates joined with AND"
                                         : "WHERE clause must consist of equality predicates joined with AND"));
  }
  // The sides are not swapped: a clause written as 5 = id is refused, although id = 5 is accepted.
  const auto* column = std::get_if<cql::CqlTerm::Column>(&binary->left->node);
  if (column == nullptr) {
    return fail(Error::invalid_input(allow_ranges
                                         ? "WHERE clause predicate must have a column reference on the left-hand side"
                                         : "WHERE clause equality predicate must have a column reference on the left-hand side"));
  }
  const ResolvedColumn* c = table.find(column->name);
  if (c == nullptr) return fail(undefined_column(table, column->name));
  if (!c->is_key()) {
    // Reached with a range only when ranges are allowed; otherwise the operator check above has
    // already returned.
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
  return c;
}

}  // namespace

Result<Relations> Relations::collect(const std::vector<cql::CqlTerm>& where, const TableColumns& table,
                                     bool allow_ranges) {
  Relations out;
  out.table_ = &table;
  out.all_.reserve(where.size());
  // Every column of the table gets a pair, so index_of addresses it directly and a column without
  // relations reads as kNone.
  out.on_column_.assign(table.columns().size(), {kNone, kNone});
  for (const cql::CqlTerm& term : where) {
    HX_ASSIGN_OR_RETURN(const ResolvedColumn* c, relation_column(term, table, allow_ranges));
    const auto& binary = std::get<cql::BinaryTerm>(term.node);
    std::array<std::uint32_t, 2>& earlier = out.on_column_[table.index_of(*c)];
    // For c > 1 AND c <= 5 AND c > 3, the first relation takes slot 0 and the second, being an
    // upper bound, slot 1. The third meets c > 1 in slot 0, also a lower bound, and is refused as
    // a second "start" bound.
    for (const std::uint32_t at : earlier) {
      if (at == kNone) continue;
      const Relation& r = out.all_[at];
      // An equality tolerates no companion, not even a repeat of itself: c = 1 AND c = 1 is
      // refused too.
      if (r.op == BinaryOperator::Eq || binary.op == BinaryOperator::Eq) {
        return fail(Error::invalid_input(
            fmt::format("{} cannot be restricted by more than one relation if it includes an Equal", c->name)));
      }
      if (is_lower(r.op) == is_lower(binary.op)) {
        return fail(Error::invalid_input(fmt::format("More than one restriction was found for the {} bound on {}",
                                                     is_lower(r.op) ? "start" : "end", c->name)));
      }
    }
    // Past the checks a column has an equality alone, or one bound of each
    // kind: room for this one is left.
    earlier[earlier[0] == kNone ? 0 : 1] = static_cast<std::uint32_t>(out.all_.size());
    // The index stored above is the size before this push, so the two statements must keep their
    // order. The literal is kept as a pointer into the parsed clause, not copied.
    out.all_.push_back(Relation{c, binary.op, &*binary.right});
  }
  return out;
}

// Looking at the first slot is enough, because collect lets an equality stand only alone on its
// column. The result points into all_ and lives no longer than this object.
const Relation* Relations::equality_on(const ResolvedColumn& column) const {
  const std::uint32_t first = on_column_[table_->index_of(column)][0];
  if (first == kNone || all_[first].op != BinaryOperator::Eq) return nullptr;
  return &all_[first];
}

Result<std::vector<std::pair<std::string, Value>>> partition_key_from(const Relations& relations,
                                                                      const TableColumns& table) {
  std::vector<std::pair<std::string, Value>> out;
  out.reserve(table.partition_keys().size());
  // Walks the table's key columns, not the clause, so b = 2 AND a = 1 on a key (a, b) still yields
  // a, then b. The first column without an equality ends the walk with an error.
  for (const ResolvedColumn* k : table.partition_keys()) {
    const Relation* r = relations.equality_on(*k);
    if (r == nullptr) {
      return fail(Error::invalid_input(fmt::format("Partition key column '{}' is missing from WHERE clause", k->name)));
    }
    HX_ASSIGN_OR_RETURN(Value v, key_value(*k, *r->value));
    out.emplace_back(k->name, std::move(v));
  }
  return out;
}

}  // namespace hx::write
