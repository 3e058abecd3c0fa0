/*
 * Turns a parsed INSERT into a mutation in two stages. Resolving looks up the named columns in the
 * table and records where in the statement's lists each key component stands; building then reads
 * the values through those positions, starts a draft from the partition and clustering values, and
 * assigns the remaining columns. The resolved form holds no values, so a caller can pass one in
 * and skip the lookup. An INSERT JSON leaves this path before any of that and is built from its
 * document instead.
 */
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "write/statements/literal_coercion.h"
#include "write/statements/statement_builders.h"

namespace hx::write {
// `given` runs parallel to table.clustering(), one flag per component in table order. With
// components a, b, c and flags true, false, false, the message ends in "b, c"; with no clustering
// columns the check passes.
Status check_clustering_complete(const TableColumns& table, const std::vector<bool>& given) {
  std::string missing;
  for (std::size_t i = 0; i < table.clustering().size(); ++i) {
    if (given[i]) continue;
    if (!missing.empty()) missing += ", ";
    missing += table.clustering()[i]->name;
  }
  if (missing.empty()) return {};
  return fail(Error::invalid_input("Some clustering keys are missing: " + missing));
}

// The statement must hold the Values form with its column list set, as both are read unchecked.
Result<InsertColumns> resolve_insert_columns(const cql::InsertStatement& statement, const TableColumns& table) {
  const auto& names = *std::get<cql::InsertStatement::Values>(statement.form).columns;
  InsertColumns out;
  out.columns.resize(names.size());
  // The place of each of the table's columns in the list; kNotNamed where it
  // is not named. A key of thousands of components is thousands of names.
  constexpr std::size_t kNotNamed = static_cast<std::size_t>(-1);
  std::vector<std::size_t> place(table.columns().size(), kNotNamed);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const ResolvedColumn* c = table.find(names[i]);
    if (c == nullptr) return fail(undefined_column(table, names[i]));
    std::size_t& at = place[table.index_of(*c)];
    // The test is on the resolved column, not the spelling, so two names that find the same column
    // count as a duplicate.
    if (at != kNotNamed) return fail(Error::invalid_input("The column names contains duplicates"));
    at = i;
    out.columns[i] = c;
  }
  auto find_value = [&](const ResolvedColumn* key) -> std::optional<std::size_t> {
    const std::size_t at = place[table.index_of(*key)];
    return at == kNotNamed ? std::nullopt : std::optional<std::size_t>(at);
  };
  // Positions are stored in the table's key order, not the statement's: for partition key (a, b)
  // and the list (b, v, a) this gives 2, 0.
  out.partition_values.reserve(table.partition_keys().size());
  for (const ResolvedColumn* k : table.partition_keys()) {
    const std::optional<std::size_t> at = find_value(k);
    if (!at) return fail(Error::invalid_input(fmt::format("Partition key column '{}' is missing from INSERT", k->name)));
    out.partition_values.push_back(*at);
  }
  std::vector<bool> given;
  given.reserve(table.clustering().size());
  for (const ResolvedColumn* c : table.clustering()) {
    const std::optional<std::size_t> at = find_value(c);
    given.push_back(at.has_value());
    if (at) out.clustering_values.push_back(*at);
  }
  // Without any clustering value an INSERT may set static columns only: it
  // then writes the partition's static row and no row.
  bool only_statics = out.clustering_values.empty();
  bool any_cell = false;
  for (const ResolvedColumn* c : out.columns) {
    if (c->is_key()) continue;
    any_cell = true;
    only_statics = only_statics && c->role == ColumnRole::Static;
  }
  // The loop leaves only_statics true when just partition keys are named; any_cell rules that case
  // out, so it still needs its clustering columns.
  out.only_statics = only_statics && any_cell && !table.clustering().empty();
  // Kept in the result instead of returned, so that the builder can report a bad key value ahead
  // of a missing clustering column.
  if (!out.only_statics) out.clustering_complete = check_clustering_complete(table, given);
  return out;
}

Result<BuiltMutation> build_insert_mutation(const cql::InsertStatement& statement, const TableColumns& table,
                                            const StatementTime& time) {
  return build_insert_mutation(statement, table, time, nullptr);
}

// A non-null `resolved` must come from this statement's column list and this table: its positions
// index statement.values directly, and the target check is skipped.
Result<BuiltMutation> build_insert_mutation(const cql::InsertStatement& statement, const TableColumns& table,
                                            const StatementTime& time, const InsertColumns* resolved, SpareLists&& spare) {
  if (resolved == nullptr) HX_TRY(check_statement_target(statement.table, table));
  HX_TRY(check_insert_allowed(table));
  HX_TRY(check_unconditional(statement));
  if (const auto* json = std::get_if<cql::InsertStatement::Json>(&statement.form)) {
    // JSON ? is a prepared statement's: no value stands in the marker's place.
    if (json->marker) return fail(literal_values_only());
    return build_insert_json_mutation(statement, table, time);
  }
  const auto& names = *std::get<cql::InsertStatement::Values>(statement.form).columns;
  // Must precede the loops below, which index statement.values by column position.
  if (names.size() != statement.values.size()) {
    return fail(Error::invalid_input(
        fmt::format("INSERT has {} columns but {} values", names.size(), statement.values.size())));
  }
  // Declared at function scope because `resolved` points into it until the end.
  std::optional<InsertColumns> own;
  if (resolved == nullptr) {
    HX_ASSIGN_OR_RETURN(InsertColumns columns, resolve_insert_columns(statement, table));
    resolved = &own.emplace(std::move(columns));
  }
  const std::vector<const ResolvedColumn*>& columns = resolved->columns;

  // Takes over the spare list's storage; the list has to arrive empty, since the loop appends to
  // it.
  std::vector<std::pair<std::string, Value>> partition = std::move(spare.key_values);
  partition.reserve(resolved->partition_values.size());
  for (const std::size_t i : resolved->partition_values) {
    HX_ASSIGN_OR_RETURN(Value v, key_value(*columns[i], statement.values[i]));
    partition.emplace_back(columns[i]->name, std::move(v));
  }
  std::vector<std::pair<std::string, Value>> clustering;
  clustering.reserve(resolved->clustering_values.size());
  for (const std::size_t i : resolved->clustering_values) {
    HX_ASSIGN_OR_RETURN(Value v, key_value(*columns[i], statement.values[i]));
    clustering.emplace_back(columns[i]->name, std::move(v));
  }
  HX_TRY(resolved->clustering_complete);

  std::optional<MutationDraft> started;
  HX_TRY(start_write(started, table, statement.using_clause, time, std::move(partition), std::move(clustering)));
  MutationDraft& draft = *started;
  // One write per column named, the keys' liveness among them, which goes
  // first.
  std::vector<CellOperation>& operations = draft.mutation().operations;
  // Replaces the whole list, so it has to come before the liveness and the cells are added.
  operations = std::move(spare.operations);
  operations.reserve(columns.size());
  if (!resolved->only_statics) draft.add_row_liveness();
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (columns[i]->is_key()) continue;
    HX_ASSIGN_OR_RETURN(Value v, coerce_expression(statement.values[i], columns[i]->type, columns[i]->name));
    HX_TRY(draft.assign(*columns[i], std::move(v)));
  }
  return std::move(draft).finish();
}

}  // namespace hx::write
