// The memtable: every mutation accepted since the last flush, kept in
// arrival order and grouped by partition, in the order a new generation must
// hold them (token, then key bytes), when a flush asks. An insert is an
// append: sorting once per flush costs far less than keeping a search tree
// ordered on every write. It never reconciles: two writes to one partition
// are both kept, in arrival order, and the SSTable writer resolves them at
// flush.
//
// Each mutation is held as the tagged log record it was logged as
// (mutation/wal_payload.h), beside its serialised partition key, in large
// blocks: a row costs its record's bytes, not a tree of small allocations,
// and a flush decodes it back into the same mutation. A mutation the tagged
// record cannot carry (one the log would refuse, applied without the log) is
// kept as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/error.h"
#include "format/rows/row_encoder.h"
#include "mutation/mutation.h"

namespace hx::write {

// A partition's identity: its Murmur3 token and its serialised key.
struct MemtableKey {
  std::int64_t token = 0;
  Bytes key;

  // Token as signed, then key bytes as unsigned (a prefix first).
  friend bool operator<(const MemtableKey& a, const MemtableKey& b) {
    if (a.token != b.token) return a.token < b.token;
    return a.key < b.key;
  }
  bool operator==(const MemtableKey&) const = default;
};

// The token of a serialised partition key: empty bytes get the minimum
// token unhashed; otherwise the first Murmur3 half, the minimum moved to the
// maximum (the partitioner never hands the minimum out).
std::int64_t memtable_token(std::span<const std::uint8_t> key);
MemtableKey memtable_key(Bytes key);

// The smallest timestamp a mutation carries: its write time, its columns'
// and elements' own times, and the times of its deletions.
std::int64_t mutation_min_timestamp(const Mutation& m);

// The encoding minima of the mutations a memtable holds, gathered as they
// arrive, for the generation a flush at `now` (seconds) writes.
class MemtableMinima {
 public:
  void add(const Mutation& m);
  EncodingMinima minima(std::int32_t now) const;

 private:
  static std::int32_t clamp(std::int64_t v);
  void expiry(const std::optional<std::uint32_t>& local_expiration_time, std::uint32_t ttl);
  void ts(std::int64_t v) { min_ts_ = std::min(min_ts_, v); }
  void ttl(std::int64_t v) { min_ttl_ = std::min(min_ttl_, v); }
  void ldt(std::int64_t v) { min_ldt_ = std::min(min_ldt_, v); }

  std::optional<std::int64_t> min_ttl_unexpired_;  // the smallest TTL without its expiry
  std::int64_t min_ts_ = std::numeric_limits<std::int64_t>::max();
  std::int64_t min_ttl_ = std::numeric_limits<std::int32_t>::max();
  std::int64_t min_ldt_ = std::numeric_limits<std::int32_t>::max();
};

class Memtable {
 public:
  // One partition of a flush: its key, and its rows (see `mutations`) in
  // arrival order.
  struct Partition {
    std::int64_t token = 0;
    std::span<const std::uint8_t> key;
    std::vector<std::size_t> rows;
  };

  Memtable() = default;
  Memtable(const Memtable&) = delete;
  Memtable& operator=(const Memtable&) = delete;

  // Takes both; adds the mutation's size estimate to the byte count.
  void insert(MemtableKey&& key, Mutation&& mutation);
  // The same with the estimate already made (admission made it).
  void insert(MemtableKey&& key, Mutation&& mutation, std::uint64_t estimate);
  // A mutation already encoded as a tagged log record (`record`, without
  // its length), with its key's token and bytes and its estimate; both byte
  // ranges are copied, and the mutation is only read.
  void insert_record(std::int64_t token, std::span<const std::uint8_t> key, std::span<const std::uint8_t> record,
                     std::uint64_t estimate, const Mutation& mutation);
  // Empties the memtable and releases its blocks.
  void clear();

  bool empty() const { return rows_.empty(); }
  // The partitions in the order a generation holds them; valid until the
  // next insert or clear.
  std::vector<Partition> sorted_partitions() const;
  // The mutations of a partition's rows, in its order, in place of what
  // `out` held. Corruption only if the memtable's own bytes were damaged.
  Status mutations(const Partition& partition, std::vector<Mutation>& out) const;
  // Saturating sum of the inserted mutations' estimates.
  std::uint64_t byte_count() const { return byte_count_; }
  // Mutations inserted (not partitions, not rows), saturating.
  std::uint64_t row_count() const { return row_count_; }
  // The oldest timestamp any held mutation carries (data or deletion); none
  // when empty. A compaction may purge no tombstone that could shadow it.
  std::optional<std::int64_t> min_timestamp() const { return min_timestamp_; }
  // What a generation of these mutations flushed at `now` encodes against.
  EncodingMinima encoding_minima(std::int32_t now) const { return minima_.minima(now); }

 private:
  // `data` holds the key's bytes, then the record's; a row kept as a
  // mutation has `record_length` kKept and `data` pointing at it.
  struct Row {
    std::int64_t token;
    const std::uint8_t* data;
    std::uint32_t key_length;
    std::uint32_t record_length;
  };
  static constexpr std::uint32_t kKept = 0xFFFFFFFFu;

  std::uint8_t* allocate(std::size_t n);
  void count(std::uint64_t estimate, const Mutation& mutation);
  std::span<const std::uint8_t> key_of(const Row& row) const;

  std::vector<Row> rows_;
  std::vector<std::unique_ptr<std::uint8_t[]>> blocks_;
  std::size_t block_used_ = 0;
  std::size_t block_size_ = 0;
  // Keys of the rows kept as mutations, and the mutations; a deque never
  // moves what it holds.
  std::deque<std::pair<Bytes, Mutation>> kept_;
  std::optional<std::int64_t> min_timestamp_;
  MemtableMinima minima_;
  std::uint64_t byte_count_ = 0;
  std::uint64_t row_count_ = 0;
};

}  // namespace hx::write
