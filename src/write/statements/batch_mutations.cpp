#include "write/statements/statement_builders.h"

#include <optional>

namespace hx::write {
namespace {

// What Cassandra checks of a batch against its table once each of its
// statements is prepared, then of each statement in it (what holds whatever
// the table was checked first, by check_batch_clauses). Every statement
// writes the one table, so a batch never mixes counter and non-counter
// statements.
Status check_batch_rules(const cql::BatchStatement& batch, const TableColumns& table) {
  const bool counter_batch = batch.batch_type == cql::BatchType::Counter;
  const bool timestamp = batch.using_clause && batch.using_clause->timestamp;
  const bool counters = !batch.statements.empty() && table.counters;
  const bool non_counters = !batch.statements.empty() && !table.counters;
  if (timestamp && counters) {
    return fail(Error::invalid_input("Cannot provide custom timestamp for a BATCH containing counters"));
  }
  if (counter_batch && non_counters) {
    return fail(Error::invalid_input("Cannot include non-counter statement in a counter batch"));
  }
  if (batch.batch_type == cql::BatchType::Logged && counters) {
    return fail(Error::invalid_input("Cannot include a counter statement in a logged batch"));
  }
  // Cassandra would take a counter batch of a counter table's deletions;
  // the write path refuses counter batches whole.
  if (counter_batch) {
    return fail(Error::invalid_input("COUNTER BATCH is not supported; Halvex uses last-write-wins semantics"));
  }
  for (const cql::MutationStatement& s : batch.statements) {
    const auto* d = std::get_if<cql::DeleteStatement>(&s.statement);
    if (d != nullptr) HX_TRY(check_counter_timestamp(d->using_clause, table));
  }
  return {};
}

}  // namespace

Status build_batch_mutations(const cql::BatchStatement& batch, const TableColumns& table, std::int64_t now_micros,
                             StatementMutations& out) {
  HX_TRY(check_batch_clauses(batch));
  StatementTime time{now_micros, std::nullopt};
  // An empty batch writes nothing, at no timestamp: Cassandra takes any of
  // its own.
  if (batch.using_clause && batch.using_clause->timestamp && !batch.statements.empty()) {
    HX_ASSIGN_OR_RETURN(time.batch_timestamp, resolve_write_timestamp(batch.using_clause, time));
  }
  out.reserve(batch.statements.size());
  // The parser shares one column list between the INSERTs whose text up to
  // VALUES repeats (the same table, the same columns): they are resolved
  // once, for the first of them.
  const void* shape = nullptr;
  std::optional<InsertColumns> resolved;
  for (const cql::MutationStatement& s : batch.statements) {
    Result<BuiltMutation> m = std::visit(
        [&](const auto& statement) -> Result<BuiltMutation> {
          using T = std::decay_t<decltype(statement)>;
          if constexpr (std::is_same_v<T, cql::InsertStatement>) {
            const auto* values = std::get_if<cql::InsertStatement::Values>(&statement.form);
            if (values == nullptr || statement.if_not_exists || values->columns->size() != statement.values.size()) {
              return build_insert_mutation(statement, table, time);
            }
            if (values->columns.get() != shape || !resolved) {
              resolved.reset();
              shape = values->columns.get();
              HX_TRY(check_statement_target(statement.table, table));
              HX_TRY(check_insert_allowed(table));
              HX_ASSIGN_OR_RETURN(InsertColumns columns, resolve_insert_columns(statement, table));
              resolved.emplace(std::move(columns));
            }
            return build_insert_mutation(statement, table, time, &*resolved, out.take_spare());
          } else if constexpr (std::is_same_v<T, cql::UpdateStatement>) {
            return build_update_mutation(statement, table, time);
          } else {
            return build_delete_mutation(statement, table, time);
          }
        },
        s.statement);
    if (!m) return fail(m.error());
    out.push_back(std::move(*m));
  }
  return check_batch_rules(batch, table);
}

}  // namespace hx::write
