/*
 * Steps through STATS field by field to reach the repair fields, because variable-length
 * histograms and lists before them rule out fixed offsets. The version gates decide which fields
 * are present, so a wrong gate shifts every later read. The decoded flags and walked_end tell the
 * caller how far the walk got. A separate helper derives the path of the Statistics.db that
 * belongs to a Data.db.
 */
#include "format/statistics/repair_state.h"

#include "base/utf8_validation.h"
#include "format/descriptor/path_parts.h"
#include "format/statistics/covered_clustering.h"
#include "format/statistics/statistics_toc.h"
#include "format/statistics/stats_cursor.h"

namespace hx {
namespace {

// Widths of the fixed STATS fields that are skipped.
constexpr std::uint64_t kScalarFieldsA[] = {12, 16, 8, 8, 8};
constexpr std::uint64_t kScalarFieldsB[] = {1, 16, 12};

}  // namespace

Result<RepairFields> read_repair_fields(std::span<const std::uint8_t> statistics, const VersionGates& gates) {
  RepairFields out;
  HX_ASSIGN_OR_RETURN(auto bounds, parse_statistics_toc(statistics));
  // Without STATS bounds the result is a success with both decoded flags false, so its zero
  // repaired_at is only a default.
  if (!bounds) return out;
  const auto stats = statistics.subspan(bounds->start, bounds->end - bounds->start);
  out.stats_size = stats.size();
  StatsCursor c(stats);
  HX_TRY(c.skip_estimated_histogram());
  HX_TRY(c.skip_estimated_histogram());
  for (std::uint64_t n : kScalarFieldsA) HX_TRY(c.skip(n));
  HX_TRY(c.skip_tombstone_histogram(gates.has_uint_deletion_time));
  // The sstable level is read just to move past it.
  HX_TRY(c.read_i32());
  HX_ASSIGN_OR_RETURN(out.repaired_at, c.read_i64());
  if (gates.has_improved_min_max) {
    HX_ASSIGN_OR_RETURN(bool skipped, skip_covered_clustering(c));
    // repaired_at is already filled in here, but the pending and transient flags stay false,
    // marking those fields as unknown.
    if (!skipped) return out;
  } else if (gates.has_legacy_min_max) {
    HX_TRY(c.skip_legacy_min_max());
  }
  for (std::uint64_t n : kScalarFieldsB) HX_TRY(c.skip(n));
  HX_TRY(c.skip_commit_log_intervals());
  if (gates.has_pending_repair) {
    HX_ASSIGN_OR_RETURN(std::uint8_t flag, c.read_u8());
    if (flag != 0) {
      HX_ASSIGN_OR_RETURN(Uuid id, c.read_uuid_bytes());
      out.pending_repair = id;
    }
    // Set for a zero flag too: "decoded, none pending" differs from "not decoded".
    out.pending_decoded = true;
  }
  if (gates.has_is_transient) {
    // Taken before the read, so it points at the flag byte itself and not past it.
    out.transient_offset = c.position();
    HX_ASSIGN_OR_RETURN(std::uint8_t flag, c.read_u8());
    out.is_transient = flag != 0;
    out.transient_decoded = true;
  }
  // "na" ends here; "nb" adds the originating host id. Later versions carry
  // further fields that this walk does not model.
  if (gates.format == SSTableFormat::Big && gates.version == "na") {
    out.walked_end = c.position();
  } else if (gates.format == SSTableFormat::Big && gates.version == "nb") {
    HX_ASSIGN_OR_RETURN(std::uint8_t flag, c.read_u8());
    if (flag != 0) HX_TRY(c.skip(16));
    out.walked_end = c.position();
  }
  return out;
}

std::string statistics_path_for(const std::string& data_path) {
  const PathParts parts = PathParts::split(data_path);
  std::string name(parts.file_name().value_or(""));
  if (!is_valid_utf8(name)) name.clear();
  // Every occurrence is replaced. The search resumes 13 characters on, the length of
  // "Statistics.db", so inserted text is not scanned again.
  for (size_t at = name.find("Data.db"); at != std::string::npos; at = name.find("Data.db", at + 13)) {
    name.replace(at, 7, "Statistics.db");
  }
  const auto parent = parts.parent();
  if (!parent) return parts.text() + "/" + name;
  const std::string dir = parent->text();
  // With an empty directory text, adding the slash would turn a relative name into an absolute
  // path.
  return dir.empty() ? name : dir + "/" + name;
}

}  // namespace hx
