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

Result<BatchStatement> parse_batch(std::string_view text);

}  // namespace hx::cql
