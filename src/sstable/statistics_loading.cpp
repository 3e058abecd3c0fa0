/*
 * Reads the Statistics.db beside each compaction input and reduces what they say to one answer:
 * the least write timestamp, or the repair state they share. Both functions go through the inputs
 * in order, keep nothing between calls and stop at the first input that cannot answer. They differ
 * in what that means: the timestamp is simply given up, while an unreadable or differing repair
 * state comes back as an error that refuses the compaction.
 */
#include "sstable/statistics_loading.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "format/descriptor/version_gate.h"
#include "format/statistics/repair_state.h"
#include "format/statistics/statistics.h"
#include "os/component_file.h"
#include "sstable/sstable_reader.h"

namespace hx {
namespace {

// Two lower-case digits per byte without separators, so bytes 0x0a, 0xff begin "0aff" and a whole
// id takes 32 characters; "--" cannot be mistaken for one.
std::string hex_or_dashes(const std::optional<std::array<std::uint8_t, 16>>& id) {
  if (!id) return "--";
  std::string out;
  for (std::uint8_t b : *id) out += fmt::format("{:02x}", b);
  return out;
}

Error undecodable(const std::string& input, std::string_view field) {
  return Error::compaction(fmt::format(
      "refusing to compact: input {} has a {} that could not be decoded from its Statistics.db (its clustering "
      "comparator is not modeled, so the covered-clustering Slice could not be skipped to reach this field). Its real "
      "repair value is unknown; Halvex will not default an unknown repair field to unrepaired (that could silently "
      "merge a pending-repair / transient SSTable across a real repair boundary), so this compaction is rejected",
      input, field));
}

Error boundary(const std::string& input, const std::string& mine, const std::string& reference) {
  return Error::compaction(
      fmt::format("refusing to compact across a repair boundary: input {} has {} but {}", input, mine, reference));
}

}  // namespace

// One input without an answer voids the whole result, since a minimum over the rest could lie
// above that input's real one. Inputs with 500 and 300 give 300. The check for no inputs keeps the
// starting maximum from being returned as if it were a timestamp.
std::optional<std::int64_t> min_input_statistic(const std::vector<std::string>& data_paths) {
  if (data_paths.empty()) return std::nullopt;
  std::int64_t least = std::numeric_limits<std::int64_t>::max();
  for (const auto& input : data_paths) {
    auto content = read_component_file(statistics_path_for(input));
    // Two layers: the read itself may fail, or succeed and find no file.
    if (!content || !*content) return std::nullopt;
    // The least write timestamp STATS records, as Cassandra's
    // getMinTimestamp reads it: the serialization header's is only the base
    // its deltas are encoded from (Cassandra writes its fixed epoch,
    // 2015-09-22, there), above data written with older timestamps.
    std::optional<StatisticsGates> gates;
    // A path that yields no gates is not fatal here: the parse then runs with none, whereas
    // classify_repair_state refuses such an input.
    if (auto version = VersionGates::from_path(statistics_path_for(input))) gates = statistics_gates_of(*version);
    auto parsed = parse_statistics(**content, gates);
    if (!parsed || !parsed->min_write_timestamp) return std::nullopt;
    least = std::min(least, *parsed->min_write_timestamp);
  }
  return least;
}

// Each input is compared by repairedAt, then pendingRepair, then isTransient, and the first
// difference is the one reported: repairedAt values 0, 0, 7 fail at the third input. No inputs
// give a default RepairMetadata.
Result<RepairMetadata> classify_repair_state(const std::vector<std::string>& data_paths) {
  std::optional<RepairMetadata> reference;
  for (const auto& input : data_paths) {
    const std::string path = statistics_path_for(input);
    auto content = read_component_file(path);
    if (!content || !*content) {
      // A missing file arrives as a successful read without content, so it has no error to quote
      // and the text is supplied here.
      const std::string why = content ? "No such file or directory (os error 2)" : content.error().message();
      return fail(Error::compaction(
          fmt::format("cannot read {} to classify repair state for compaction: {}", path, why)));
    }
    auto gates = VersionGates::from_path(path);
    if (!gates) {
      return fail(Error::compaction(fmt::format(
          "cannot derive version gates from {} for repair-state classification: {}", path, gates.error().debug_string())));
    }
    auto fields = read_repair_fields(**content, *gates);
    if (!fields) {
      return fail(Error::compaction(
          fmt::format("cannot decode repair metadata from {} for compaction: {}", path, fields.error().debug_string())));
    }
    if (reference && reference->repaired_at != fields->repaired_at) {
      return fail(boundary(input, fmt::format("decoded repairedAt {}", fields->repaired_at),
                           fmt::format("a prior input's decoded repairedAt {}", reference->repaired_at)));
    }
    // Checked for the first input too, and before the value is compared, so that the reference
    // holds only a pendingRepair that was really decoded. isTransient follows the same order
    // below.
    if (!fields->pending_decoded) return fail(undecodable(input, "pendingRepair"));
    if (reference && reference->pending_repair != fields->pending_repair) {
      return fail(boundary(input, fmt::format("decoded pendingRepair {}", hex_or_dashes(fields->pending_repair)),
                           fmt::format("a prior input's decoded pendingRepair {}",
                                       hex_or_dashes(reference->pending_repair))));
    }
    if (!fields->transient_decoded) return fail(undecodable(input, "isTransient"));
    if (reference && reference->is_transient != fields->is_transient) {
      return fail(boundary(input, fmt::format("decoded isTransient {}", fields->is_transient),
                           fmt::format("a prior input's decoded isTransient {}", reference->is_transient)));
    }
    // Set once, from the first input that passed every check. Later inputs reach this point only
    // if they equal it, so comparing with the first covers all pairs.
    if (!reference) reference = RepairMetadata{fields->repaired_at, fields->pending_repair, fields->is_transient};
  }
  return reference.value_or(RepairMetadata{});
}

}  // namespace hx
