#include <array>
#include <span>

#include <fmt/format.h>

#include "write/statements/literal_coercion.h"
#include "write/statements/statement_builders.h"

namespace hx::write {
namespace {

// Columns an INSERT may name before their list needs the heap.
constexpr std::size_t kInlineColumns = 16;

}  // namespace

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

Result<BuiltMutation> build_insert_mutation(const cql::InsertStatement& statement, const TableColumns& table,
                                       const StatementTime& time) {
  if (statement.if_not_exists) {
    return fail(Error::invalid_input("IF NOT EXISTS is not supported by the local write engine"));
  }
  HX_TRY(check_statement_target(statement.table, table));
  if (std::holds_alternative<cql::InsertStatement::Json>(statement.form)) {
    return build_insert_json_mutation(statement, table, time);
  }
  const auto& names = *std::get<cql::InsertStatement::Values>(statement.form).columns;
  if (names.size() != statement.values.size()) {
    return fail(Error::invalid_input(
        fmt::format("INSERT has {} columns but {} values", names.size(), statement.values.size())));
  }
  // The columns named, held on the stack for the usual few.
  std::array<const ResolvedColumn*, kInlineColumns> inline_columns{};
  std::vector<const ResolvedColumn*> many_columns;
  if (names.size() > kInlineColumns) many_columns.resize(names.size());
  const std::span<const ResolvedColumn*> columns =
      names.size() > kInlineColumns ? std::span<const ResolvedColumn*>(many_columns)
                                    : std::span<const ResolvedColumn*>(inline_columns).first(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    const ResolvedColumn* c = table.find(names[i]);
    if (c == nullptr) return fail(Error::invalid_input(fmt::format("Unknown column '{}'", identifier_name(names[i]))));
    for (std::size_t j = 0; j < i; ++j) {
      if (columns[j] == c) return fail(Error::invalid_input("The column names contains duplicates"));
    }
    columns[i] = c;
  }
  auto find_value = [&](const ResolvedColumn* key) -> const cql::CqlTerm* {
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (columns[i] == key) return &statement.values[i];
    }
    return nullptr;
  };

  std::vector<std::pair<std::string, Value>> partition;
  partition.reserve(table.partition_keys().size());
  for (const ResolvedColumn* k : table.partition_keys()) {
    const cql::CqlTerm* term = find_value(k);
    if (term == nullptr) {
      return fail(Error::invalid_input(fmt::format("Partition key column '{}' is missing from INSERT", k->name)));
    }
    HX_ASSIGN_OR_RETURN(Value v, key_value(*k, *term));
    partition.emplace_back(k->name, std::move(v));
  }
  std::vector<std::pair<std::string, Value>> clustering;
  clustering.reserve(table.clustering().size());
  std::vector<bool> given;
  given.reserve(table.clustering().size());
  for (const ResolvedColumn* c : table.clustering()) {
    const cql::CqlTerm* term = find_value(c);
    given.push_back(term != nullptr);
    if (term == nullptr) continue;
    HX_ASSIGN_OR_RETURN(Value v, key_value(*c, *term));
    clustering.emplace_back(c->name, std::move(v));
  }
  // Without any clustering value an INSERT may set static columns only: it
  // then writes the partition's static row and no row.
  bool only_statics = clustering.empty();
  bool any_cell = false;
  for (const ResolvedColumn* c : columns) {
    if (c->is_key()) continue;
    any_cell = true;
    only_statics = only_statics && c->role == ColumnRole::Static;
  }
  only_statics = only_statics && any_cell && !table.clustering().empty();
  if (!only_statics) HX_TRY(check_clustering_complete(table, given));

  HX_ASSIGN_OR_RETURN(MutationDraft draft,
                      start_write(table, statement.using_clause, time, std::move(partition), std::move(clustering)));
  // One write per column named, the keys' liveness among them, which goes
  // first.
  draft.mutation().operations.reserve(columns.size());
  if (!only_statics) draft.add_row_liveness();
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (columns[i]->is_key()) continue;
    HX_ASSIGN_OR_RETURN(Value v, coerce_expression(statement.values[i], columns[i]->type));
    HX_TRY(draft.assign(*columns[i], std::move(v)));
  }
  return std::move(draft).finish();
}

}  // namespace hx::write
