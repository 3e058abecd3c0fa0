// Deletion times and the delta-encoded times of rows, markers and cells.
//
// Partition deletion, two forms by version:
//   "oa", "da": first byte 0x80 alone = live; otherwise 12 bytes: i64 BE
//               markedForDeleteAt (high bit clear) then u32 BE localDeletionTime
//   "na", "nb": 12 bytes: i32 BE localDeletionTime then i64 BE markedForDeleteAt;
//               live when they are 0x7FFFFFFF and the minimum i64
// Rows, markers and cells store times as unsigned vints added to the
// minima of the serialization header (EncodingStats): timestamps as 64-bit
// sums, TTLs and local deletion times as 32-bit sums. Cassandra 5.0 ("oa",
// "da") reads local deletion times as unsigned 32-bit values (good until
// 2106); older versions read the same bits as signed, and a negative one
// (an overflowed or corrupt time) stands for Cassandra's "invalid" deletion
// time, which never becomes purgeable.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>

#include "base/byte_cursor.h"
#include "base/byte_writer.h"
#include "base/error.h"

namespace hx {

// markedForDeleteAt of a live deletion (no deletion at all).
inline constexpr std::int64_t kLiveMarkedForDeleteAt = std::numeric_limits<std::int64_t>::min();
// The legacy partition form's localDeletionTime of a live partition.
inline constexpr std::int32_t kLegacyLiveLocalDeletionTime = std::numeric_limits<std::int32_t>::max();
// What a negative local deletion time of an older version reads as:
// Cassandra's invalid deletion time (2^32 - 2, beyond every valid one).
inline constexpr std::int64_t kInvalidLocalDeletionTime = 4294967294;
// The one byte of a live partition deletion in the 5.0 form.
inline constexpr std::uint8_t kLivePartitionDeletionByte = 0x80;

struct DeletionTime {
  std::int64_t marked_for_delete_at = 0;  // microseconds: data written at or before is deleted
  std::int64_t local_deletion_time = 0;   // seconds since the epoch, when the deletion was made

  bool operator==(const DeletionTime&) const = default;
};

// The serialization header's minima, and how 32-bit local deletion times
// are read back.
struct DeltaBase {
  std::int64_t min_timestamp = 0;
  std::int64_t min_local_deletion_time = 0;
  std::int64_t min_ttl = 0;
  bool unsigned_local_deletion_time = false;

  std::int64_t timestamp(std::uint64_t delta) const {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(min_timestamp) + delta);
  }
  std::int64_t local_deletion_time(std::uint64_t delta) const {
    const auto low = static_cast<std::uint32_t>(static_cast<std::uint64_t>(min_local_deletion_time) + delta);
    if (unsigned_local_deletion_time) return static_cast<std::int64_t>(low);
    const auto signed_value = static_cast<std::int32_t>(low);
    return signed_value < 0 ? kInvalidLocalDeletionTime : signed_value;
  }
  std::int32_t ttl(std::uint64_t delta) const {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(min_ttl) + delta));
  }

  Result<std::int64_t> read_timestamp(ByteCursor& in) const {
    HX_ASSIGN_OR_RETURN(const std::uint64_t delta, in.unsigned_vint());
    return timestamp(delta);
  }
  Result<std::int64_t> read_local_deletion_time(ByteCursor& in) const {
    HX_ASSIGN_OR_RETURN(const std::uint64_t delta, in.unsigned_vint());
    return local_deletion_time(delta);
  }
  Result<std::int32_t> read_ttl(ByteCursor& in) const {
    HX_ASSIGN_OR_RETURN(const std::uint64_t delta, in.unsigned_vint());
    return ttl(delta);
  }
  // markedForDeleteAt then localDeletionTime, both as deltas.
  Result<DeletionTime> read_deletion(ByteCursor& in) const {
    DeletionTime out;
    HX_ASSIGN_OR_RETURN(out.marked_for_delete_at, read_timestamp(in));
    HX_ASSIGN_OR_RETURN(out.local_deletion_time, read_local_deletion_time(in));
    return out;
  }
};

// The partition-level deletion at the cursor; nothing when the partition is
// live. `v5_form` selects the 5.0 layout.
Result<std::optional<DeletionTime>> read_partition_deletion(ByteCursor& in, bool v5_form);

// Bytes of a deletion time in the "na"/"nb" layout.
inline constexpr std::uint64_t kBigDeletionTimeBytes = 12;

// A deletion time as the writer keeps it, in the "na"/"nb" layout: i32 local
// deletion time, then i64 marked-for-delete-at. The defaults are Cassandra's
// LIVE. The Statistics.db collector, the row encoder and the Index.db writer
// all take it, so it sits below them.
struct BigDeletionTime {
  std::int32_t local_deletion_time = kLegacyLiveLocalDeletionTime;
  std::int64_t marked_for_delete_at = kLiveMarkedForDeleteAt;

  bool is_live() const {
    return local_deletion_time == kLegacyLiveLocalDeletionTime && marked_for_delete_at == kLiveMarkedForDeleteAt;
  }
  bool operator==(const BigDeletionTime&) const = default;
};

void append_big_deletion_time(const BigDeletionTime& dt, ByteWriter& out);

}  // namespace hx
