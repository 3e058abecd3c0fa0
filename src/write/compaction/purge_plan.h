// How much a compaction may forget, decided once when it is set up: the
// purge horizon (gc_grace_seconds before now), the newest timestamp a
// purged tombstone may carry so that no generation outside the compaction
// holds data it still shadows, and which selected generations hold nothing
// but data expired before the horizon and can go without being read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace hx {

// Cassandra's default gc_grace_seconds: ten days.
inline constexpr std::int64_t kDefaultGcGraceSeconds = 864000;

// The table option "gc_grace_seconds": absent gives the default; a value
// that is not a decimal integer (surrounding blanks allowed) or is negative
// disables purging (nullopt).
std::optional<std::int64_t> gc_grace_seconds(const std::unordered_map<std::string, std::string>& options);

struct PurgePlan {
  // The table's generations outside the selection, in the order given.
  std::vector<std::filesystem::path> others;
  bool covers_all = false;
  // The smallest minimum timestamp of the others; absent when the selection
  // covers every generation, or when one of the others' statistics cannot
  // be read.
  std::optional<std::int64_t> overlap_min_timestamp;
  std::int64_t now_seconds = 0;
  // Set when purging is enabled: tombstones and expired cells whose local
  // deletion time is before it may go.
  std::optional<std::int64_t> gc_before;
  // A tombstone may be purged only when its timestamp is below this: no
  // generation outside the compaction can hold data it shadows.
  std::int64_t max_purgeable_timestamp = 0;
  // Selected generations dropped without being read, in selection order.
  std::vector<std::filesystem::path> fully_expired;
  // The selected generations that are merged, in selection order.
  std::vector<std::filesystem::path> merge_inputs;
};

// `l0`: every generation of the table, the selection's and those outside
// it (the writer's own, and those of the table it never merges). Never
// fails: what cannot be read only makes the plan more conservative.
// `unflushed_min_timestamp`: the oldest timestamp of data not yet in any
// generation (the memtable's), which limits what may be purged or dropped
// as the generations outside the selection do.
PurgePlan plan_purge(const std::vector<std::filesystem::path>& l0, const std::vector<std::filesystem::path>& selection,
                     const std::unordered_map<std::string, std::string>& table_options, std::int64_t now_seconds,
                     std::optional<std::int64_t> unflushed_min_timestamp = std::nullopt);

}  // namespace hx
