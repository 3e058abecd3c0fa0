// What the compaction set-up reads of an input generation without opening
// its Data.db: the Statistics.db beside it, parsed with the layout gates of
// its version.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "format/statistics/statistics.h"

namespace hx {

struct InputStatistics {
  StatisticsMetadata metadata;
  // The STATS component as it decoded; absent when it did not, which a
  // caller deciding what may be dropped must take as "unknown".
  std::optional<TombstoneStats> stats;
};

// None when Statistics.db is missing, unreadable or does not parse.
std::optional<InputStatistics> read_input_statistics(const std::filesystem::path& data_path);

}  // namespace hx
