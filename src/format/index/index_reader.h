// Index.db: every partition of a generation in Data.db order, with the
// Data.db offset where it starts and, for a wide partition, its promoted
// index (the row index that lets a read seek inside the partition).
//
// Entry (Cassandra's big format; no file header):
//   u16 key length | key bytes | uvint Data.db position |
//   uvint promoted-index size | promoted index (that many bytes)
// Promoted index:
//   uvint header length | partition DeletionTime | uvint block count |
//   block count IndexInfo records | block count x i32 offsets of the records
//   (relative to the first record)
// The partition DeletionTime is i32 local deletion time + i64 marked-for-
// delete-at in "na"/"nb"; from "oa" on it is the single byte 0x80 when live
// and otherwise i64 marked-for-delete-at + u32 local deletion time.
//
// The file is decoded whole and strictly: a truncated entry, a position
// that does not move forward or lies beyond Data.db, or a promoted index
// whose block table does not fit is a Corruption error naming the file, the
// offset and the limit. It is never read as a shorter valid index.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace hx {

using SharedKey = std::shared_ptr<const std::vector<std::uint8_t>>;

struct IndexEntry {
  std::optional<std::vector<std::uint8_t>> promoted_index;  // absent for a size of 0
  SharedKey key;            // the serialized partition key as stored
  SharedKey partition_key;  // the same buffer as `key`
  std::uint64_t position = 0;  // Data.db offset of the partition
  std::uint32_t size = 0;      // 0: unknown (Index.db does not record it)
};

// How an Index.db is read.
struct IndexReadOptions {
  // Index.db of a generation that is not named by Cassandra's scheme may
  // begin with the system's own Index header; Cassandra's never does.
  bool allow_own_header = false;
  // Data.db length: every position must lie below it. None skips the test.
  std::optional<std::uint64_t> data_size;
};

struct ParsedIndex {
  std::vector<IndexEntry> entries;
  size_t header_size = 0;
};

// Decodes a whole Index.db; `what` names the file in messages.
Result<ParsedIndex> parse_index_data(std::span<const std::uint8_t> bytes, std::string_view what,
                                     const IndexReadOptions& options);

class IndexReader {
 public:
  IndexReader(std::string path, std::vector<IndexEntry> entries);
  IndexReader(const IndexReader&) = delete;
  IndexReader& operator=(const IndexReader&) = delete;
  IndexReader(IndexReader&&) noexcept = default;
  IndexReader& operator=(IndexReader&&) noexcept = default;

  const std::string& path() const { return path_; }
  const std::vector<IndexEntry>& entries() const { return entries_; }
  // The last entry stored under `key`, or none.
  const IndexEntry* get(std::span<const std::uint8_t> key) const;
  // The Data.db position of the partition after `entry` (one of
  // entries()), none for the last: entries are in Data.db order.
  std::optional<std::uint64_t> next_position(const IndexEntry& entry) const;

 private:
  // One slot of the key table: the key's hash, a view of its bytes (the
  // entries' shared key buffers never move) and its entry. A lookup of a
  // cold generation then touches the slot, the key bytes and the entry,
  // where a node-based map chased a bucket, a node and the key apart.
  struct KeySlot {
    std::uint64_t hash = 0;
    const std::uint8_t* key = nullptr;
    std::uint64_t key_size = 0;
    std::uint64_t entry = kNoEntry;
  };
  static constexpr std::uint64_t kNoEntry = UINT64_MAX;

  void build_key_table();

  std::string path_;
  std::vector<IndexEntry> entries_;
  // Open addressing with linear probing over a power-of-two table at most
  // half full; empty slots hold kNoEntry.
  std::vector<KeySlot> key_table_;
};

// The partition deletion of a promoted index.
struct PromotedDeletionTime {
  bool live = true;
  std::int64_t marked_for_delete_at = INT64_MIN;
  std::int64_t local_deletion_time = INT32_MAX;
};

// The decoded frame of a promoted index: its header and the byte range of
// each IndexInfo record (their clustering bounds need the table's types and
// are decoded by the partition lookup).
struct PromotedIndex {
  std::uint64_t header_length = 0;
  PromotedDeletionTime partition_deletion;
  std::vector<std::span<const std::uint8_t>> blocks;  // views into the input
};

// `improved_deletion_time`: the "oa"/"da" DeletionTime form.
Result<PromotedIndex> decode_promoted_index(std::span<const std::uint8_t> bytes, bool improved_deletion_time,
                                            std::string_view what, std::uint64_t base_offset = 0);

}  // namespace hx
