// A byte-budgeted LRU cache of Data.db blocks (decompressed when the file is
// compressed), shared by the readers of one data directory so that repeated
// lookups and windowed scans do not read and decompress a chunk again.
//
// Sixteen shards, each behind its own mutex with a sixteenth of the budget;
// a call locks exactly one shard and never reads or copies a block under it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "config/config.h"

namespace hx {

// Blocks are immutable once cached; a hit hands out another reference, and
// an evicted block lives on while a caller holds it.
using CachedBlock = std::shared_ptr<const std::vector<std::uint8_t>>;

struct BlockCacheKey {
  std::uint64_t sstable_id = 0;    // the generation's id (see sstable_id.h)
  std::uint64_t block_offset = 0;  // offset of the block in the file
  std::uint64_t block_size = 0;    // its size; callers may pass 0

  bool operator==(const BlockCacheKey&) const = default;
};

class BlockCache {
 public:
  static constexpr size_t kShardCount = 16;

  explicit BlockCache(std::uint64_t capacity_bytes);
  // The cache the configuration asks for: one of memory.block_cache.max_size
  // bytes, or none (null) when memory.block_cache.enabled is off, so that
  // every read then decodes into its own buffer.
  static std::shared_ptr<BlockCache> from_config(const Config& config);
  BlockCache(const BlockCache&) = delete;
  BlockCache& operator=(const BlockCache&) = delete;

  CachedBlock get(const BlockCacheKey& key);
  // Caches `bytes` under `key` (replacing what was there) and returns the
  // cached block.
  CachedBlock insert(const BlockCacheKey& key, std::vector<std::uint8_t> bytes);

  // The shard of a key: SipHash-1-3 (keys 0) of the three fields as
  // little-endian bytes, masked to the shard count.
  static size_t shard_for(const BlockCacheKey& key);

  std::uint64_t per_shard_budget() const { return per_shard_budget_; }
  // Whether a block of `bytes` would stay cached: one over a shard's budget
  // is pushed out by the next insert into its shard, so a reader decodes
  // such a block into its own buffer (and only as far as it needs) rather
  // than allocate, cache and drop a whole one every read. A cache of no
  // bytes keeps no block.
  bool keeps(std::uint64_t bytes) const { return bytes <= per_shard_budget_; }
  std::uint64_t hits() const;
  std::uint64_t misses() const;
  // Bytes and entries held by one shard (for tests and statistics).
  std::uint64_t shard_bytes(size_t shard) const;
  size_t shard_entries(size_t shard) const;

 private:
  // The keyed hash of a key; its low bits pick the shard, the others the
  // slot within it.
  static std::uint64_t key_hash(const BlockCacheKey& key);

  static constexpr std::uint32_t kNone = 0xFFFFFFFF;
  // An entry, linked into its shard's recency list by node index.
  struct Node {
    BlockCacheKey key;
    std::uint64_t hash = 0;
    CachedBlock block;
    std::uint32_t newer = kNone;
    std::uint32_t older = kNone;
  };
  // An open-addressed slot: the hash beside the node index, so a probe
  // compares hashes without following the index.
  struct Slot {
    std::uint64_t hash = 0;
    std::uint32_t node = kNone;
  };
  // A lookup probes one flat slot array and lands on a node in one flat
  // array, rather than following a map node to a list node.
  struct Shard {
    mutable std::mutex mutex;
    std::vector<Node> nodes;
    std::vector<std::uint32_t> free_nodes;
    std::vector<Slot> slots;  // a power of two of them, at most half used
    std::uint32_t newest = kNone;
    std::uint32_t oldest = kNone;
    size_t entries = 0;
    std::uint64_t bytes = 0;
    std::uint64_t hits = 0;
    std::uint64_t misses = 0;

    // The slot holding `key`, or the free slot where it would go.
    size_t probe(const BlockCacheKey& key, std::uint64_t hash) const;
    void unlink(std::uint32_t n);
    void push_newest(std::uint32_t n);
    void erase_slot(size_t slot);
    void grow();
  };

  std::uint64_t per_shard_budget_;
  std::array<Shard, kShardCount> shards_;
};

// SipHash-1-3 with the given keys, the keyed hash the cache shards by.
std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, const std::uint8_t* data, size_t length);

}  // namespace hx
