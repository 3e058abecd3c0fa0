// The payloads of the BTI tries and the Rows.db partition entry.
//
// Partitions.db payload, for payload flags f (1..15):
//   f >= 8: [hash byte][f - 7 bytes position]     f < 8: [f bytes position]
//   The position is signed big-endian: v >= 0 is the Rows.db offset of the
//   partition's entry, v < 0 is ~(Data.db offset of its header). The hash byte is the
//   low byte of the second half of the key's Murmur3 hash.
// Rows.db row-index payload (one per block), flags f:
//   [f & 7 bytes signed offset of the block, relative to the partition start]
//   [DeletionTime, when f & 8: the deletion open at the block's start]
// DeletionTime (5.0 form): 0x80 = live (1 byte); otherwise i64 BE
//   markedForDeleteAt (sign bit clear) then u32 BE localDeletionTime (12
//   bytes). Any other first byte with the sign bit set is damage.
// Rows.db partition entry, at ~v of a Partitions.db payload:
//   [u16 BE key length][key][uvint Data.db position]
//   [vint root delta: root = (offset after the key) + delta]
//   [uvint row-index block count][DeletionTime of the partition]
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "base/error.h"
#include "format/bti/trie_node.h"

namespace hx::bti {

struct PartitionPayload {
  bool in_rows_db = false;          // true: `position` is a Rows.db entry offset
  std::uint64_t position = 0;       // Data.db offset, or Rows.db entry offset
  std::optional<std::uint8_t> hash_byte;
  bool operator==(const PartitionPayload&) const = default;
};

struct DeletionTime {
  std::int64_t marked_for_delete_at = 0;
  std::uint32_t local_deletion_time = 0;
  bool operator==(const DeletionTime&) const = default;
};

struct RowIndexPayload {
  std::int64_t offset = 0;
  std::optional<DeletionTime> open_marker;  // absent when live
  bool operator==(const RowIndexPayload&) const = default;
};

struct RowsEntry {
  std::span<const std::uint8_t> key;
  std::uint64_t data_position = 0;
  std::uint64_t trie_root = 0;
  std::uint32_t block_count = 0;
  std::optional<DeletionTime> partition_deletion;  // absent when live
};

// Partitions.db payload flags from this value on carry a hash byte before
// the position; the position then takes flags - 7 bytes, else flags bytes.
inline constexpr std::uint8_t kHasHashByte = 8;

// A sign-extended big-endian integer of 1..8 bytes (`bytes` not empty).
inline std::int64_t read_sized_int(std::span<const std::uint8_t> bytes) {
  std::uint64_t v = (bytes[0] & 0x80) ? ~std::uint64_t{0} : 0;
  for (auto b : bytes) v = (v << 8) | b;
  return static_cast<std::int64_t>(v);
}

// A Partitions.db position as stored: a Rows.db offset when not negative,
// otherwise the Data.db offset inverted.
inline void set_partition_position(std::int64_t stored, PartitionPayload& payload) {
  payload.in_rows_db = stored >= 0;
  payload.position = static_cast<std::uint64_t>(stored < 0 ? ~stored : stored);
}

// The payload of a Partitions.db node; nothing when it has none.
Result<std::optional<PartitionPayload>> read_partition_payload(const TrieImage& image, const TrieNode& node);
// The payload of a Rows.db row-index node; nothing when it has none.
Result<std::optional<RowIndexPayload>> read_row_index_payload(const TrieImage& image, const TrieNode& node);
// A DeletionTime in the 5.0 form at `position`; nothing for live. Sets
// `consumed` to 1 or 12.
Result<std::optional<DeletionTime>> read_deletion_time(const TrieImage& image, std::uint64_t position,
                                                       std::uint64_t& consumed);
// The partition entry at `offset` of Rows.db; its trie root is checked to
// lie inside the file.
Result<RowsEntry> read_rows_entry(const TrieImage& rows_db, std::uint64_t offset);

}  // namespace hx::bti
