/*
 * Finds the Statistics.db that belongs to a Data.db path and reads its bytes twice, once for the
 * metadata and once for the STATS component, under the same layout gates.
 */
#include "write/compaction/input_statistics.h"

#include "format/descriptor/version_gate.h"
#include "format/statistics/repair_state.h"
#include "os/component_file.h"
#include "sstable/sstable_reader.h"

namespace hx {

std::optional<InputStatistics> read_input_statistics(const std::filesystem::path& data_path) {
  const std::string path = statistics_path_for(data_path.string());
  auto content = read_component_file(path);
  if (!content || !*content) return std::nullopt;
  std::optional<StatisticsGates> gates;
  // A path that yields no version leaves the gates empty, and both decoders are handed that.
  if (auto version = VersionGates::from_path(path)) gates = statistics_gates_of(*version);
  auto parsed = parse_statistics(**content, gates);
  if (!parsed) return std::nullopt;
  InputStatistics out;
  out.metadata = std::move(*parsed);
  if (auto stats = decode_stats_component(**content, gates)) out.stats = std::move(*stats);
  return out;
}

}  // namespace hx
