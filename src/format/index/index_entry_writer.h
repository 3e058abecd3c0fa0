// Index.db entries as the big format ("na", "nb") writes them, and the
// IndexInfo blocks of a promoted index. The layout is written once in
// index_reader.h; this is its encoder. One IndexInfo record is decoded by
// format/index/index_info.h.
//
// IndexInfo record:
//   first name (serialized clustering prefix) | last name (same) |
//   uvint offset of the block from the partition start |
//   signed vint (width - 65536) | u8 end-open-marker flag |
//   [i32 local deletion time, i64 marked-for-delete-at when the flag is 1]
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "base/byte_writer.h"
#include "base/error.h"

namespace hx {

// Widths are stored relative to this base, so that blocks near the default
// 64 KiB column index size take one or two bytes.
inline constexpr std::int64_t kIndexInfoWidthBase = 65536;
// Bytes of the partition key's u16 length and of a "na"/"nb" deletion time;
// the header length of a partition without a static row is key + 14.
inline constexpr std::uint64_t kKeyLengthBytes = 2;
inline constexpr std::uint64_t kBigDeletionTimeBytes = 12;

// A deletion time in the "na"/"nb" layout: i32 local deletion time, then i64
// marked-for-delete-at. The defaults are Cassandra's LIVE.
struct BigDeletionTime {
  std::int32_t local_deletion_time = std::numeric_limits<std::int32_t>::max();
  std::int64_t marked_for_delete_at = std::numeric_limits<std::int64_t>::min();

  bool is_live() const {
    return local_deletion_time == std::numeric_limits<std::int32_t>::max() &&
           marked_for_delete_at == std::numeric_limits<std::int64_t>::min();
  }
  bool operator==(const BigDeletionTime&) const = default;
};

void append_big_deletion_time(const BigDeletionTime& dt, ByteWriter& out);

// One block of a wide partition. The names are clustering prefixes already
// serialized by the row writer; they are copied through untouched.
struct IndexInfoRecord {
  std::vector<std::uint8_t> first_name;
  std::vector<std::uint8_t> last_name;
  std::uint64_t offset = 0;  // from the partition's first byte in Data.db
  std::uint64_t width = 0;   // bytes of the block
  // The range deletion still open at the block's end, so that a read that
  // starts at the next block knows it is inside a deletion.
  std::optional<BigDeletionTime> end_open_marker;

  bool operator==(const IndexInfoRecord&) const = default;
};

// Everything an Index.db entry holds.
struct IndexEntryFields {
  std::span<const std::uint8_t> key;
  std::uint64_t position = 0;  // of the partition in Data.db
  // Bytes of the Data.db partition header: key length, key, deletion time
  // and, when there is one, the static row (Cassandra counts it).
  std::uint64_t header_length = 0;
  BigDeletionTime partition_deletion;
  // A promoted index is written only for two or more blocks.
  std::span<const IndexInfoRecord> blocks;
};

void append_index_info(const IndexInfoRecord& block, ByteWriter& out);
// Appends one entry to `out`. Key length above 65535 is the caller's to
// refuse; this writes its low 16 bits.
void append_index_entry(const IndexEntryFields& entry, ByteWriter& out);
std::vector<std::uint8_t> encode_index_entry(const IndexEntryFields& entry);

}  // namespace hx
