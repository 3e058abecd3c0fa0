// Which format versions are read, and what each one's Statistics.db STATS
// component carries; plus the version code of a Data.db magic number.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "format/descriptor/descriptor.h"
#include "types/named_enums.h"

namespace hx {

// The format features of one accepted version ("na", "nb", "oa" of big;
// "da" of bti). Each flag says whether the STATS component has a field.
struct VersionGates {
  SSTableFormat format = SSTableFormat::Big;
  std::string version = "nb";
  bool has_legacy_min_max = true;       // two legacy min/max clustering lists
  bool has_pending_repair = true;       // pendingRepair presence byte + UUID
  bool has_is_transient = true;         // isTransient boolean
  bool has_improved_min_max = false;    // covered-clustering slice
  bool has_uint_deletion_time = false;  // 12-byte tombstone-histogram entries

  // The gates of big "nb", used when a file name does not parse.
  static VersionGates default_gates() { return VersionGates{}; }
  // UnsupportedVersion for versions that are not read; the descriptor
  // parser's errors pass up unchanged.
  static Result<VersionGates> from_path(std::string_view path);

  bool operator==(const VersionGates&) const = default;
};

// The version code of the first four bytes of Data.db (big-endian), or none.
std::optional<SSTableVersion> sstable_version_from_magic(std::uint32_t magic);

}  // namespace hx
