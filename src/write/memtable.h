// The memtable: every mutation accepted since the last flush, kept in
// arrival order and grouped by partition, in the order a new generation must
// hold them (token, then key bytes), when a flush asks. An insert is an
// append: sorting once per flush costs far less than keeping a search tree
// ordered on every write. It never reconciles: two writes to one partition
// are both kept, in arrival order, and the SSTable writer resolves them at
// flush.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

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

// The key of a serialised partition key: empty bytes get the minimum token
// unhashed; otherwise the first Murmur3 half, the minimum moved to the
// maximum (the partitioner never hands the minimum out).
MemtableKey memtable_key(Bytes key);

// The smallest timestamp a mutation carries: its write time, its columns'
// and elements' own times, and the times of its deletions.
std::int64_t mutation_min_timestamp(const Mutation& m);

class Memtable {
 public:
  // One partition of a flush: its key, and its mutations in arrival order.
  struct Partition {
    const MemtableKey* key = nullptr;
    std::vector<const Mutation*> mutations;
  };

  // Takes both; adds the mutation's size estimate to the byte count.
  void insert(MemtableKey&& key, Mutation&& mutation);
  // The same with the estimate already made (admission made it).
  void insert(MemtableKey&& key, Mutation&& mutation, std::uint64_t estimate);
  void clear();

  bool empty() const { return entries_.empty(); }
  // The partitions in the order a generation holds them; valid until the
  // next insert or clear.
  std::vector<Partition> sorted_partitions() const;
  // Saturating sum of the inserted mutations' estimates.
  std::uint64_t byte_count() const { return byte_count_; }
  // Mutations inserted (not partitions, not rows), saturating.
  std::uint64_t row_count() const { return row_count_; }
  // The oldest timestamp any held mutation carries (data or deletion); none
  // when empty. A compaction may purge no tombstone that could shadow it.
  std::optional<std::int64_t> min_timestamp() const { return min_timestamp_; }

 private:
  struct Entry {
    MemtableKey key;
    Mutation mutation;
  };
  // A deque: growing it never moves the mutations already held.
  std::deque<Entry> entries_;
  std::optional<std::int64_t> min_timestamp_;
  std::uint64_t byte_count_ = 0;
  std::uint64_t row_count_ = 0;
};

}  // namespace hx::write
