// The repair state of compaction inputs, read from the STATS component of
// their Statistics.db: every input of one compaction must agree on
// repairedAt, pendingRepair and isTransient. A field that cannot be decoded
// is never taken to mean "unrepaired"; the compaction is refused instead.
//
// STATS fields walked here, in order: two EstimatedHistograms; 12, 16, 8, 8
// and 8 bytes of scalars; the TombstoneHistogram; i32 sstable level; i64
// repairedAt; the covered-clustering record ("oa"/"da") or the legacy
// min/max lists ("na"/"nb"); 1, 16 and 12 bytes; the commit-log intervals;
// u8 pendingRepair flag (+ 16-byte UUID when set); u8 isTransient; from "nb"
// on u8 originatingHostId flag (+ 16-byte UUID when set).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "format/descriptor/version_gate.h"

namespace hx {

struct RepairMetadata {
  std::int64_t repaired_at = 0;
  std::optional<std::array<std::uint8_t, 16>> pending_repair;
  bool is_transient = false;

  bool operator==(const RepairMetadata&) const = default;
};

// The repair fields of one Statistics.db, as far as they decode.
struct RepairFields {
  std::int64_t repaired_at = 0;
  bool pending_decoded = false;
  std::optional<std::array<std::uint8_t, 16>> pending_repair;
  bool transient_decoded = false;
  bool is_transient = false;
  std::uint64_t transient_offset = 0;  // position of the isTransient byte in STATS
  // Where the walk ended inside STATS when every field of a "na" or "nb"
  // layout was read; none when the walk could not reach the end.
  std::optional<std::uint64_t> walked_end;
  std::uint64_t stats_size = 0;
};

// Walks STATS of a whole Statistics.db. Corruption when the table of
// contents or a field does not fit.
Result<RepairFields> read_repair_fields(std::span<const std::uint8_t> statistics, const VersionGates& gates);

// The Statistics.db beside a Data.db ("Data.db" replaced by "Statistics.db"
// in the file name).
std::string statistics_path_for(const std::string& data_path);

}  // namespace hx
