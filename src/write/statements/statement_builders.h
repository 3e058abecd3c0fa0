// One parsed statement to the one mutation Cassandra would store for it.
// Each builder refuses what a local engine without lightweight transactions
// cannot do (IF clauses), and what Cassandra itself refuses (a missing or
// null key, an incomplete clustering, a write to a key column, a null inside
// a collection, an INSERT into a counter table), before anything is built.
#pragma once

#include <vector>

#include "base/error.h"
#include "cql/dml/dml_tree.h"
#include "mutation/mutation.h"
#include "write/statements/statement_common.h"

namespace hx::write {

Result<BuiltMutation> build_insert_mutation(const cql::InsertStatement& statement, const TableColumns& table,
                                       const StatementTime& time);

// What an INSERT's column list decides against the table, the same for
// every INSERT that names the same table and columns.
struct InsertColumns {
  std::vector<const ResolvedColumn*> columns;  // by position in the list
  std::vector<std::size_t> partition_values;    // the value of each partition-key column, by position
  std::vector<std::size_t> clustering_values;   // those of the clustering columns named, in clustering order
  bool only_statics = false;                    // a static row: no clustering value, static columns only
  Status clustering_complete;                   // reported once the key values convert
};
// Its unknown or repeated columns and missing partition-key columns refused.
Result<InsertColumns> resolve_insert_columns(const cql::InsertStatement& statement, const TableColumns& table);
// build_insert_mutation with the statement's target checked and its columns
// resolved already (by an earlier INSERT of the same text up to VALUES)
// when `resolved` is not null; the refusals come in the same order. The
// mutation is built in the (empty) lists `spare` holds.
Result<BuiltMutation> build_insert_mutation(const cql::InsertStatement& statement, const TableColumns& table,
                                            const StatementTime& time, const InsertColumns* resolved,
                                            SpareLists&& spare = {});
Result<BuiltMutation> build_insert_json_mutation(const cql::InsertStatement& statement, const TableColumns& table,
                                            const StatementTime& time);
Result<BuiltMutation> build_update_mutation(const cql::UpdateStatement& statement, const TableColumns& table,
                                       const StatementTime& time);
Result<BuiltMutation> build_delete_mutation(const cql::DeleteStatement& statement, const TableColumns& table,
                                       const StatementTime& time);

// Every statement of the batch, in batch order, at one time, into `out`
// (emptied first, see StatementMutations::recycle); the first refusal
// refuses the whole batch. The refusals that hold whatever the table
// (check_batch_clauses) come first; once its statements are built, the batch
// is held to Cassandra's rules for counters in a batch (no logged batch, no
// batch timestamp, no counter batch of a table without counters).
Status build_batch_mutations(const cql::BatchStatement& batch, const TableColumns& table, std::int64_t now_micros,
                             StatementMutations& out);

// "Some clustering keys are missing: c1, c2" when `given` (by clustering
// position) leaves a clustering column out.
Status check_clustering_complete(const TableColumns& table, const std::vector<bool>& given);

}  // namespace hx::write
