// Reading the Statistics.db beside each of a set of generations (compaction
// inputs, named by their Data.db) and what they must agree on; the bytes are
// decoded by format/statistics/.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "format/statistics/repair_state.h"

namespace hx {

// The least write timestamp over the inputs (their STATS components'); none
// when any input's Statistics.db is missing, unreadable or without STATS, or
// for no inputs.
std::optional<std::int64_t> min_input_statistic(const std::vector<std::string>& data_paths);
// The repair state all inputs share, or a Compaction error.
Result<RepairMetadata> classify_repair_state(const std::vector<std::string>& data_paths);

}  // namespace hx
