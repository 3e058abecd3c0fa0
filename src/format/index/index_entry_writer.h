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
#include "format/deletion/deletion_time.h"
#include "format/rows/index_block.h"

namespace hx {

// Widths are stored relative to this base, so that blocks near the default
// 64 KiB column index size take one or two bytes.
inline constexpr std::int64_t kIndexInfoWidthBase = 65536;
// Bytes of the partition key's u16 length; the header length of a partition
// without a static row is key + kKeyLengthBytes + kBigDeletionTimeBytes.
inline constexpr std::uint64_t kKeyLengthBytes = 2;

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
