#include "sstable/block_cache.h"

#include <cstring>
#include <limits>

namespace hx {
namespace {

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

std::uint64_t sub_floor(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

}  // namespace

std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, const std::uint8_t* data, size_t length) {
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL};
  const size_t whole = length / 8 * 8;
  for (size_t i = 0; i < whole; i += 8) s.absorb(load_le64(data + i));
  std::uint64_t last = static_cast<std::uint64_t>(length & 0xFF) << 56;
  for (size_t i = 0; i < length - whole; ++i) last |= static_cast<std::uint64_t>(data[whole + i]) << (8 * i);
  return s.finish(last);
}

size_t BlockCache::KeyHash::operator()(const BlockCacheKey& k) const {
  std::uint64_t h = k.sstable_id * 0x9E3779B97F4A7C15ULL;
  h ^= k.block_offset + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
  h ^= k.block_size + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
  return static_cast<size_t>(h);
}

BlockCache::BlockCache(std::uint64_t capacity_bytes)
    : per_shard_budget_(capacity_bytes < kShardCount ? 1 : capacity_bytes / kShardCount) {}

std::shared_ptr<BlockCache> BlockCache::from_config(const Config& config) {
  return std::make_shared<BlockCache>(config.memory.block_cache.max_size);
}

size_t BlockCache::shard_for(const BlockCacheKey& key) {
  // Every lookup pays for this hash, so the three fields go in as the
  // message words they already are rather than through a byte buffer.
  SipState s{0x736f6d6570736575ULL, 0x646f72616e646f6dULL, 0x6c7967656e657261ULL, 0x7465646279746573ULL};
  for (const std::uint64_t m : {key.sstable_id, key.block_offset, key.block_size}) s.absorb(m);
  return static_cast<size_t>(s.finish(static_cast<std::uint64_t>(kKeyBytes) << 56) & kShardMask);
}

CachedBlock BlockCache::get(const BlockCacheKey& key) {
  Shard& shard = shards_[shard_for(key)];
  std::lock_guard lock(shard.mutex);
  const auto it = shard.index.find(key);
  if (it == shard.index.end()) {
    ++shard.misses;
    return nullptr;
  }
  ++shard.hits;
  // A block hit again straight away is already the most recent.
  if (it->second != shard.lru.begin()) shard.lru.splice(shard.lru.begin(), shard.lru, it->second);
  return it->second->block;
}

CachedBlock BlockCache::insert(const BlockCacheKey& key, std::vector<std::uint8_t> bytes) {
  bytes.shrink_to_fit();
  const std::uint64_t length = bytes.size();
  CachedBlock block = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
  // Evicted blocks are released after the lock is dropped.
  std::vector<CachedBlock> released;
  Shard& shard = shards_[shard_for(key)];
  {
    std::lock_guard lock(shard.mutex);
    if (const auto it = shard.index.find(key); it != shard.index.end()) {
      shard.bytes = sub_floor(shard.bytes, it->second->block->size());
      released.push_back(std::move(it->second->block));
      it->second->block = block;
      shard.lru.splice(shard.lru.begin(), shard.lru, it->second);
    } else {
      shard.lru.push_front(Entry{key, block});
      shard.index.emplace(key, shard.lru.begin());
    }
    shard.bytes = length > std::numeric_limits<std::uint64_t>::max() - shard.bytes
                      ? std::numeric_limits<std::uint64_t>::max()
                      : shard.bytes + length;
    while (shard.bytes > per_shard_budget_ && shard.lru.size() > 1) {
      Entry& victim = shard.lru.back();
      shard.bytes = sub_floor(shard.bytes, victim.block->size());
      shard.index.erase(victim.key);
      released.push_back(std::move(victim.block));
      shard.lru.pop_back();
    }
  }
  return block;
}

std::uint64_t BlockCache::hits() const {
  std::uint64_t n = 0;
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

std::uint64_t BlockCache::shard_bytes(size_t shard) const {
  std::lock_guard lock(shards_[shard].mutex);
  return shards_[shard].bytes;
}

size_t BlockCache::shard_entries(size_t shard) const {
  std::lock_guard lock(shards_[shard].mutex);
  return shards_[shard].lru.size();
}

}  // namespace hx
