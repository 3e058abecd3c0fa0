// BEGIN [UNLOGGED | COUNTER | LOGGED] BATCH [USING ...]
//   statement [;] statement [;] ... APPLY BATCH [;]
#pragma once

#include <cstddef>
#include <string_view>

#include "cql/dml/dml_tree.h"
#include "base/error.h"

namespace hx::cql {

// Most statements in one batch.
inline constexpr std::size_t kMaxBatchStatements = 65535;

// Emptied value lists of statements parsed before, for a parse to fill.
using TermLists = std::vector<std::vector<CqlTerm>>;

// The INSERTs that repeat one another take their value lists from `spare`
// (when given) while it has any.
Result<BatchStatement> parse_batch(std::string_view text, TermLists* spare = nullptr);

}  // namespace hx::cql
