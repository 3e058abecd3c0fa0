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
//
// Once decoded, the file's bytes are kept as they are and each entry is
// known by the offset where it starts, 4 bytes an entry beside the file's
// own: keys and promoted indexes are views into the kept bytes, never
// copies, so a generation of many small partitions holds little more than
// its Index.db.
#pragma once

#include <cstdint>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace hx {

// One entry of an index, viewed in the bytes of the IndexEntries that holds
// it (valid while they live).
struct IndexEntry {
  std::span<const std::uint8_t> key;             // the serialized partition key as stored
  std::uint64_t position = 0;                    // Data.db offset of the partition
  std::span<const std::uint8_t> promoted_index;  // empty for a size of 0
  size_t ordinal = 0;                            // its place among the entries, in file order
};

// How an Index.db is read.
struct IndexReadOptions {
  // Index.db of a generation that is not named by Cassandra's scheme may
  // begin with the system's own Index header; Cassandra's never does.
  bool allow_own_header = false;
  // Data.db length: every position must lie below it. None skips the test.
  std::optional<std::uint64_t> data_size;
};

struct ParsedIndex;

// The entries of one decoded Index.db in file order (which is Data.db
// order): the file's bytes and where each entry starts in them.
class IndexEntries {
 public:
  // Yields each entry by value (an input iterator: its category follows
  // from these two types and the operations).
  class Iterator {
   public:
    using value_type = IndexEntry;
    using difference_type = std::ptrdiff_t;

    Iterator() = default;
    Iterator(const IndexEntries* entries, size_t at) : entries_(entries), at_(at) {}
    IndexEntry operator*() const { return (*entries_)[at_]; }
    Iterator& operator++() {
      ++at_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++at_;
      return before;
    }
    bool operator==(const Iterator& other) const { return at_ == other.at_; }

   private:
    const IndexEntries* entries_ = nullptr;
    size_t at_ = 0;
  };

  IndexEntries() = default;

  size_t size() const { return starts_.size(); }
  bool empty() const { return starts_.empty(); }
  IndexEntry operator[](size_t i) const;
  IndexEntry front() const { return (*this)[0]; }
  IndexEntry back() const { return (*this)[size() - 1]; }
  Iterator begin() const { return Iterator(this, 0); }
  Iterator end() const { return Iterator(this, size()); }

  // The parts of entry i alone, without decoding the rest of it.
  std::span<const std::uint8_t> key(size_t i) const;
  std::uint64_t position(size_t i) const;

  // Where entry i starts in the index's bytes, for a prefetch.
  const std::uint8_t* start(size_t i) const { return bytes_.data() + starts_[i]; }

  // Bytes held: the file and the entries' offsets.
  size_t memory_bytes() const { return bytes_.capacity() + starts_.capacity() * sizeof(std::uint32_t); }

 private:
  friend Result<ParsedIndex> parse_index_data(std::vector<std::uint8_t> bytes, std::string_view what,
                                              const IndexReadOptions& options);

  std::vector<std::uint8_t> bytes_;
  std::vector<std::uint32_t> starts_;  // ascending; an Index.db is at most 4 GiB
};

struct ParsedIndex {
  IndexEntries entries;
  size_t header_size = 0;
};

// Decodes a whole Index.db, keeping `bytes`; `what` names the file in
// messages.
Result<ParsedIndex> parse_index_data(std::vector<std::uint8_t> bytes, std::string_view what,
                                     const IndexReadOptions& options);
// The same of a copy of `bytes`.
Result<ParsedIndex> parse_index_data(std::span<const std::uint8_t> bytes, std::string_view what,
                                     const IndexReadOptions& options);

class IndexReader {
 public:
  IndexReader(std::string path, IndexEntries entries);
  IndexReader(const IndexReader&) = delete;
  IndexReader& operator=(const IndexReader&) = delete;
  IndexReader(IndexReader&&) noexcept = default;
  IndexReader& operator=(IndexReader&&) noexcept = default;

  const std::string& path() const { return path_; }
  const IndexEntries& entries() const { return entries_; }
  // The last entry stored under `key`, or none.
  std::optional<IndexEntry> get(std::span<const std::uint8_t> key) const;
  // The Data.db position of the partition after `entry` (one of
  // entries()), none for the last: entries are in Data.db order.
  std::optional<std::uint64_t> next_position(const IndexEntry& entry) const;

 private:
  // The key table: open addressing with linear probing over a table at most
  // three quarters full, 4 bytes a slot. A slot holds its entry's ordinal + 1
  // in the low `ordinal_bits` bits (0: empty) and the top bits of the key's
  // hash above them, so a probe rarely compares the key bytes of another
  // entry, and a run of probes stays within a cache line or two.
  //
  // It is built by the first get(): a generation that is only scanned never
  // holds one.
  struct KeyTable {
    std::once_flag built;
    std::vector<std::uint32_t> slots;
    unsigned ordinal_bits = 0;

    // The slot where a key of this hash is first looked for (the hash's low
    // 32 bits scaled to the table), and the one probed after slot `s`.
    size_t home_slot(std::uint64_t hash) const {
      return static_cast<size_t>(((hash & 0xFFFFFFFFu) * slots.size()) >> 32);
    }
    size_t next_slot(size_t s) const { return s + 1 == slots.size() ? 0 : s + 1; }
    // The bits of `hash` a slot keeps beside the ordinal.
    std::uint32_t tag(std::uint64_t hash) const { return static_cast<std::uint32_t>(hash >> (32 + ordinal_bits)); }
  };

  const KeyTable& key_table() const;

  std::string path_;
  IndexEntries entries_;
  std::unique_ptr<KeyTable> key_table_;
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
