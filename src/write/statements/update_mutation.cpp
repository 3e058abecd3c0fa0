#include <fmt/format.h>

#include "write/statements/literal_coercion.h"
#include "write/statements/statement_builders.h"
#include "write/statements/where_clause.h"

namespace hx::write {

Result<BuiltMutation> build_update_mutation(const cql::UpdateStatement& statement, const TableColumns& table,
                                       const StatementTime& time) {
  if (statement.condition) {
    return fail(Error::invalid_input("IF conditions are not supported by the local write engine"));
  }
  HX_TRY(check_statement_target(statement.table, table));
  HX_ASSIGN_OR_RETURN(const auto relations, collect_relations(statement.where_clause, table, false));
  HX_ASSIGN_OR_RETURN(auto partition, partition_key_from(relations, table));

  std::vector<const ResolvedColumn*> targets;
  bool only_statics = true;
  for (const cql::Assignment& a : statement.assignments) {
    const ResolvedColumn* c = table.find(a.column);
    if (c == nullptr) return fail(Error::invalid_input(fmt::format("Unknown column '{}'", identifier_name(a.column))));
    if (a.op == cql::AssignmentOperator::Subtract) {
      return fail(Error::invalid_input(
          "SET col -= value is not supported; Halvex uses last-write-wins semantics. Use SET col = <full_value> "
          "instead."));
    }
    // Appending would need the list's cells as they stand; replacing the
    // value instead would silently lose them.
    if (a.op == cql::AssignmentOperator::Add) {
      return fail(Error::invalid_input(
          "SET col += value is not supported; Halvex uses last-write-wins semantics. Use SET col = <full_value> "
          "instead."));
    }
    if (c->is_key()) return fail(Error::invalid_input(fmt::format("PRIMARY KEY part {} found in SET part", c->name)));
    only_statics = only_statics && c->role == ColumnRole::Static;
    targets.push_back(c);
  }

  std::vector<std::pair<std::string, Value>> clustering;
  std::vector<bool> given;
  for (const ResolvedColumn* c : table.clustering()) {
    const Relation* r = equality_on(relations, c);
    given.push_back(r != nullptr);
    if (r == nullptr) continue;
    HX_ASSIGN_OR_RETURN(Value v, key_value(*c, *r->value));
    clustering.emplace_back(c->name, std::move(v));
  }
  if (only_statics && !table.clustering().empty()) {
    if (!clustering.empty()) {
      return fail(Error::invalid_input(
          "Invalid restrictions on clustering columns since the UPDATE statement modifies only static columns"));
    }
  } else {
    HX_TRY(check_clustering_complete(table, given));
  }

  HX_ASSIGN_OR_RETURN(MutationDraft draft,
                      start_write(table, statement.using_clause, time, std::move(partition), std::move(clustering)));
  for (std::size_t i = 0; i < targets.size(); ++i) {
    HX_ASSIGN_OR_RETURN(Value v, coerce_expression(statement.assignments[i].value, targets[i]->type));
    HX_TRY(draft.assign(*targets[i], std::move(v)));
  }
  return std::move(draft).finish();
}

}  // namespace hx::write
