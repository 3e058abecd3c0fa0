/*
 * Keeps blocks in sharded hash tables with a recency list in each shard, and evicts the oldest
 * when a shard runs over its byte budget. One hash per lookup or insert picks the shard by its low
 * bits and the first slot by the bits above. Slots hold indices into a node array, and nodes link
 * to each other by index, so growing either array breaks no link. The Shard methods take no lock
 * themselves; get and insert hold the shard's mutex around them.
 */
#include "sstable/block_cache.h"

#include <cstring>
#include <limits>

namespace hx {
namespace {

// Works as a mask only while the shard count is a power of two. The shift of 4 in home_slot
// matches 16 shards and must change with it.
constexpr size_t kShardMask = BlockCache::kShardCount - 1;
constexpr size_t kKeyBytes = 24;  // three u64 fields

inline std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  std::uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
  // One message word: a single compression round (SipHash-1-3).
  void absorb(std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
  // The last word holds the message length in its top byte; then three
  // finalization rounds.
  std::uint64_t finish(std::uint64_t last) {
    absorb(last);
    v2 ^= 0xFF;
    round();
    round();
    round();
    return v0 ^ v1 ^ v2 ^ v3;
  }
};

std::uint64_t load_le64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Byte counts can saturate in insert, so a later subtraction stops at 0 instead of wrapping.
std::uint64_t sub_floor(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

}  // namespace

std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, const std::uint8_t* data, size_t length) {
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL};
  const size_t whole = length / 8 * 8;
  for (size_t i = 0; i < whole; i += 8) s.absorb(load_le64(data + i));
  // The last word carries the length modulo 256 on top and the 0 to 7 leftover bytes below. For 10
  // bytes, 8 are absorbed as one word, then data[8] and data[9] fill the two lowest bytes under a
  // top byte of 10.
  std::uint64_t last = static_cast<std::uint64_t>(length & 0xFF) << 56;
  for (size_t i = 0; i < length - whole; ++i) last |= static_cast<std::uint64_t>(data[whole + i]) << (8 * i);
  return s.finish(last);
}

// A capacity of 100 gives each shard 6 bytes; below 16 the division would give 0, so 1 is used.
BlockCache::BlockCache(std::uint64_t capacity_bytes)
    : per_shard_budget_(capacity_bytes < kShardCount ? 1 : capacity_bytes / kShardCount) {}

std::shared_ptr<BlockCache> BlockCache::from_config(const Config& config) {
  if (!config.memory.block_cache.enabled) return nullptr;
  return std::make_shared<BlockCache>(config.memory.block_cache.max_size);
}

std::uint64_t BlockCache::key_hash(const BlockCacheKey& key) {
  // Every lookup pays for this hash, so the three fields go in as the
  // message words they already are rather than through a byte buffer.
  SipState s{0x736f6d6570736575ULL, 0x646f72616e646f6dULL, 0x6c7967656e657261ULL, 0x7465646279746573ULL};
  // Field order and the length word of 24 match siphash13 run over the fields' little-endian
  // bytes; changing either moves keys to other shards.
  for (const std::uint64_t m : {key.sstable_id, key.block_offset, key.block_size}) s.absorb(m);
  return s.finish(static_cast<std::uint64_t>(kKeyBytes) << 56);
}

size_t BlockCache::shard_for(const BlockCacheKey& key) { return static_cast<size_t>(key_hash(key) & kShardMask); }

namespace {
// The slot a hash starts probing at: the bits above the shard's.
size_t home_slot(std::uint64_t hash, size_t mask) { return static_cast<size_t>(hash >> 4) & mask; }
}  // namespace

// Needs a non-empty slot array with at least one free slot, or the loop may have no end. get
// returns early on an empty shard and insert grows first, which keeps both true.
size_t BlockCache::Shard::probe(const BlockCacheKey& key, std::uint64_t hash) const {
  const size_t mask = slots.size() - 1;
  for (size_t i = home_slot(hash, mask);; i = (i + 1) & mask) {
    const Slot& slot = slots[i];
    if (slot.node == kNone || (slot.hash == hash && nodes[slot.node].key == key)) return i;
  }
}

// Needs n to be in the list: at either end the shard's newest or oldest moves to the neighbour,
// and for a lone node both become kNone.
void BlockCache::Shard::unlink(std::uint32_t n) {
  Node& node = nodes[n];
  if (node.newer != kNone) nodes[node.newer].older = node.older; else newest = node.older;
  if (node.older != kNone) nodes[node.older].newer = node.newer; else oldest = node.newer;
  node.newer = node.older = kNone;
}

void BlockCache::Shard::push_newest(std::uint32_t n) {
  Node& node = nodes[n];
  node.newer = kNone;
  node.older = newest;
  if (newest != kNone) nodes[newest].newer = n; else oldest = n;
  newest = n;
}

// Linear probing keeps no tombstones: the slots after the freed one that
// would no longer be reached from their home slot move back into it.
void BlockCache::Shard::erase_slot(size_t freed) {
  const size_t mask = slots.size() - 1;
  slots[freed].node = kNone;
  for (size_t i = (freed + 1) & mask; slots[i].node != kNone; i = (i + 1) & mask) {
    const size_t home = home_slot(slots[i].hash, mask);
    // Whether `home` lies cyclically in (freed, i]: then the slot stays.
    const bool stays = freed <= i ? (freed < home && home <= i) : (freed < home || home <= i);
    if (stays) continue;
    slots[freed] = slots[i];
    slots[i].node = kNone;
    freed = i;
  }
}

void BlockCache::Shard::grow() {
  std::vector<Slot> old = std::move(slots);
  slots.assign(old.empty() ? 16 : old.size() * 2, Slot{});
  const size_t mask = slots.size() - 1;
  for (const Slot& s : old) {
    if (s.node == kNone) continue;
    // The stored hash saves hashing the key again, and as the keys are already distinct, the first
    // free slot will do.
    size_t i = home_slot(s.hash, mask);
    while (slots[i].node != kNone) i = (i + 1) & mask;
    slots[i] = s;
  }
}

CachedBlock BlockCache::get(const BlockCacheKey& key) {
  const std::uint64_t hash = key_hash(key);
  Shard& shard = shards_[hash & kShardMask];
  std::lock_guard lock(shard.mutex);
  if (shard.entries == 0) {
    ++shard.misses;
    return nullptr;
  }
  const std::uint32_t n = shard.slots[shard.probe(key, hash)].node;
  if (n == kNone) {
    ++shard.misses;
    return nullptr;
  }
  ++shard.hits;
  // A block hit again straight away is already the most recent.
  if (n != shard.newest) {
    shard.unlink(n);
    shard.push_newest(n);
  }
  return shard.nodes[n].block;
}

CachedBlock BlockCache::insert(const BlockCacheKey& key, std::vector<std::uint8_t> bytes) {
  bytes.shrink_to_fit();
  const std::uint64_t length = bytes.size();
  CachedBlock block = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
  // Evicted blocks are released after the lock is dropped.
  std::vector<CachedBlock> released;
  const std::uint64_t hash = key_hash(key);
  Shard& shard = shards_[hash & kShardMask];
  {
    std::lock_guard lock(shard.mutex);
    // Must precede the probe, since growing moves the slots. With 16 slots the ninth entry doubles
    // them, as 18 exceeds 16.
    if ((shard.entries + 1) * 2 > shard.slots.size()) shard.grow();
    const size_t at = shard.probe(key, hash);
    if (const std::uint32_t n = shard.slots[at].node; n != kNone) {
      Node& node = shard.nodes[n];
      // The old block leaves the count here; the new length is added once below for both branches.
      shard.bytes = sub_floor(shard.bytes, node.block->size());
      released.push_back(std::move(node.block));
      node.block = block;
      shard.unlink(n);
      shard.push_newest(n);
    } else {
      std::uint32_t n2 = kNone;
      if (!shard.free_nodes.empty()) {
        n2 = shard.free_nodes.back();
        shard.free_nodes.pop_back();
      } else {
        n2 = static_cast<std::uint32_t>(shard.nodes.size());
        shard.nodes.emplace_back();
      }
      Node& node = shard.nodes[n2];
      node.key = key;
      node.hash = hash;
      node.block = block;
      shard.slots[at] = Slot{hash, n2};
      shard.push_newest(n2);
      ++shard.entries;
    }
    shard.bytes = length > std::numeric_limits<std::uint64_t>::max() - shard.bytes
                      ? std::numeric_limits<std::uint64_t>::max()
                      : shard.bytes + length;
    // With a budget of 100 and blocks of 40 and 50, inserting 30 makes 120, so the 40 goes and 80
    // remain. The new block is the newest and the last entry is not evicted, so an oversized block
    // stays until another key is inserted into the shard.
    while (shard.bytes > per_shard_budget_ && shard.entries > 1) {
      const std::uint32_t victim = shard.oldest;
      Node& node = shard.nodes[victim];
      shard.bytes = sub_floor(shard.bytes, node.block->size());
      shard.erase_slot(shard.probe(node.key, node.hash));
      shard.unlink(victim);
      released.push_back(std::move(node.block));
      node.block = nullptr;
      shard.free_nodes.push_back(victim);
      --shard.entries;
    }
  }
  return block;
}

std::uint64_t BlockCache::hits() const {
  std::uint64_t n = 0;
  // Shards are locked one after another, so under concurrent use the sum is no single moment's
  // count.
  for (const auto& s : shards_) {
    std::lock_guard lock(s.mutex);
    n += s.hits;
  }
  return n;
}

std::uint64_t BlockCache::misses() const {
  std::uint64_t n = 0;
  for (const auto& s : shards_) {
    std::lock_guard lock(s.mutex);
    n += s.misses;
  }
  return n;
}

// The index is not checked; it must be below kShardCount.
std::uint64_t BlockCache::shard_bytes(size_t shard) const {
  std::lock_guard lock(shards_[shard].mutex);
  return shards_[shard].bytes;
}

size_t BlockCache::shard_entries(size_t shard) const {
  std::lock_guard lock(shards_[shard].mutex);
  return shards_[shard].entries;
}

}  // namespace hx
