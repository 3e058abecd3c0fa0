#include "write/statements/statement_builders.h"

#include <optional>

namespace hx::write {

Status build_batch_mutations(const cql::BatchStatement& batch, const TableColumns& table, std::int64_t now_micros,
                             StatementMutations& out) {
  if (batch.batch_type == cql::BatchType::Counter) {
    return fail(Error::invalid_input("COUNTER BATCH is not supported; Halvex uses last-write-wins semantics"));
  }
  StatementTime time{now_micros, std::nullopt};
  if (batch.using_clause) {
    if (batch.using_clause->ttl) return fail(Error::invalid_input("Global TTL on the BATCH statement is not supported."));
    if (batch.using_clause->timestamp) {
      HX_ASSIGN_OR_RETURN(time.batch_timestamp, resolve_write_timestamp(batch.using_clause, time));
    }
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
  return {};
}

}  // namespace hx::write
