/*
 * Builds one mutation from a parsed UPDATE: equalities of the WHERE clause become the partition
 * and clustering key, and the SET assignments become cell writes. The columns of both clauses are
 * checked first, because which columns are set decides whether a clustering key is required or
 * refused. The draft is then started from the keys, and the SET values are coerced and assigned to
 * it last. The first failing step returns its error, and no mutation is handed out.
 */
#include <fmt/format.h>

#include "write/statements/literal_coercion.h"
#include "write/statements/statement_builders.h"
#include "write/statements/where_clause.h"

namespace hx::write {
namespace {

// c = c + v, c = c - v, c = v + c: adding to a collection or a counter
// needs what the column holds (a counter, its shards), which the write path
// never reads, and replacing the value instead would silently lose it.
Status refuse_operation(const ResolvedColumn& column, cql::AssignmentOperator op) {
  const char* sign = op == cql::AssignmentOperator::Subtract ? "-" : "+";
  if (column.is_counter()) return fail(Error::invalid_input("counter updates (SET c = c + 1) are not supported"));
  const auto collection = [](const CqlType& t) {
    return t.kind == CqlType::Kind::List || t.kind == CqlType::Kind::Set || t.kind == CqlType::Kind::Map;
  };
  if (collection(column.type)) {
    return fail(Error::invalid_input("collection add and remove (SET tags = tags + ...) is not supported"));
  }
  // Unfrozen collections have returned above, so a collection can reach this message only inside a
  // frozen type. Adding to a frozen<list<int>> column tags reads "Invalid operation (tags = tags +
  // ...) for frozen collection column tags"; subtracting from an int column n ends in "for non
  // counter column n". The empty test must come before args[0] is read.
  const bool frozen = column.type.kind == CqlType::Kind::Frozen && !column.type.args.empty();
  return fail(Error::invalid_input(fmt::format("Invalid operation ({0} = {0} {1} ...) for {2} column {0}", column.name,
                                               sign,
                                               frozen && collection(column.type.args[0]) ? "frozen collection"
                                                                                         : "non counter")));
}

}  // namespace

Result<BuiltMutation> build_update_mutation(const cql::UpdateStatement& statement, const TableColumns& table,
                                       const StatementTime& time) {
  HX_TRY(check_unconditional(statement.condition));
  HX_TRY(check_statement_target(statement.table, table));
  // With ranges refused here, a null from equality_on below means that the clause does not
  // restrict the column at all.
  HX_ASSIGN_OR_RETURN(const Relations relations, Relations::collect(statement.where_clause, table, false));
  HX_ASSIGN_OR_RETURN(auto partition, partition_key_from(relations, table));

  // Runs parallel to statement.assignments: each pass of the loop adds one entry or returns, so
  // targets[i] is the column of assignments[i] in the last loop.
  std::vector<const ResolvedColumn*> targets;
  bool only_statics = true;
  for (const cql::Assignment& a : statement.assignments) {
    const ResolvedColumn* c = table.find(a.column);
    if (c == nullptr) return fail(undefined_column(table, a.column));
    // refuse_operation returns an error on every path, so past this line the assignment is a plain
    // one.
    if (a.op != cql::AssignmentOperator::Assign) HX_TRY(refuse_operation(*c, a.op));
    if (c->is_key()) return fail(Error::invalid_input(fmt::format("PRIMARY KEY part {} found in SET part", c->name)));
    only_statics = only_statics && c->role == ColumnRole::Static;
    targets.push_back(c);
  }

  std::vector<std::pair<std::string, Value>> clustering;
  // One flag per clustering column in table order, set before the loop skips a missing one,
  // whereas clustering holds just the columns that were given.
  std::vector<bool> given;
  for (const ResolvedColumn* c : table.clustering()) {
    const Relation* r = relations.equality_on(*c);
    given.push_back(r != nullptr);
    if (r == nullptr) continue;
    HX_ASSIGN_OR_RETURN(Value v, key_value(*c, *r->value));
    clustering.emplace_back(c->name, std::move(v));
  }
  // Static cells belong to the partition, not to a row, so an UPDATE of statics alone must name no
  // clustering column. One regular column among the targets makes only_statics false and sends the
  // statement to the completeness check.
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
    HX_ASSIGN_OR_RETURN(Value v, coerce_expression(statement.assignments[i].value, targets[i]->type, targets[i]->name));
    HX_TRY(draft.assign(*targets[i], std::move(v)));
  }
  return std::move(draft).finish();
}

}  // namespace hx::write
