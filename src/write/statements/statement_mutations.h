// Statement text to mutations: the one entry the write path calls. It parses
// an INSERT, UPDATE, DELETE or BATCH statement, checks it against the table
// and returns the mutations Cassandra would store for it (one per statement;
// one per contained statement for a BATCH, in batch order). It writes
// nothing and reads the time only through the clock it is given.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "mutation/mutation.h"
#include "schema/table_schema.h"
#include "types/udt_registry.h"
#include "write/statements/statement_common.h"

namespace hx::write {

// The write path's clock: microseconds since the Unix epoch. Tests inject a
// fixed one; the engine passes the wall clock.
struct WriteClock {
  std::function<std::int64_t()> now_micros;

  static WriteClock system();
};

// The user-type definitions the statement's values are checked and ordered
// by; may be null when the table has no user-type columns.
Result<std::vector<Mutation>> statement_to_mutations(std::string_view text, const TableSchema& table,
                                                     const UdtRegistry* udts, const WriteClock& clock);
// The same, with the table's columns resolved into `resolved` by the first
// statement that needs them and reused by every later one (resolving copies
// every column's registered type tree); the schema and the user types must
// stay the same.
Result<std::vector<Mutation>> statement_to_mutations(std::string_view text, const TableSchema& table,
                                                     const UdtRegistry* udts, const WriteClock& clock,
                                                     std::optional<TableColumns>& resolved);

// statement_to_mutations with the keys the statement's checks encoded.
Result<StatementMutations> statement_to_keyed_mutations(std::string_view text, const TableSchema& table,
                                                        const UdtRegistry* udts, const WriteClock& clock,
                                                        std::optional<TableColumns>& resolved);
// The same into `out`, which the caller keeps from statement to statement
// (emptied first, see StatementMutations::recycle); on a refusal what it
// holds is no result.
Status statement_to_keyed_mutations(std::string_view text, const TableSchema& table, const UdtRegistry* udts,
                                    const WriteClock& clock, std::optional<TableColumns>& resolved,
                                    StatementMutations& out);

}  // namespace hx::write
