/*
 * Drives BlockCache through insert and get and compares what stays, what is evicted and what is
 * counted with results worked out by hand or by a simple model. A key picks one of 16 shards by a
 * hash of its three fields, and a shard has a sixteenth of the capacity and its own recency order,
 * so the eviction tests first gather keys that share a shard. Both an insert and a hit in get make
 * a block the most recent. An insert then drops blocks from the other end until the shard is
 * within its budget or holds just the new block.
 */
#include "sstable/block_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace hx {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Keys that land in the same shard as `first`.
std::vector<BlockCacheKey> same_shard_keys(size_t count, std::uint64_t sstable_id = 1) {
  std::vector<BlockCacheKey> keys;
  const size_t shard = BlockCache::shard_for({sstable_id, 0, 0});
  // Offset 0 is tried first and defines the shard, so the first key returned is {sstable_id, 0,
  // 0}. Further offsets are kept when they hash to the same shard, which leaves the keys distinct
  // in block_offset alone.
  for (std::uint64_t off = 0; keys.size() < count; ++off) {
    BlockCacheKey k{sstable_id, off, 0};
    if (BlockCache::shard_for(k) == shard) keys.push_back(k);
  }
  return keys;
}

TEST(BlockCacheTest, SipHash13MatchesReference) {
  // Reference values: SipHash-1-3 with a zero key, as CPython 3.11+ hashes
  // bytes with PYTHONHASHSEED=0.
  std::uint8_t key_bytes[24];
  for (int i = 0; i < 3; ++i) {
    const std::uint64_t v = static_cast<std::uint64_t>(i + 1);
    // Little-endian layout: the value 1 becomes the byte 1 followed by seven zero bytes, then come
    // 2 and 3 in the same way.
    for (int b = 0; b < 8; ++b) key_bytes[i * 8 + b] = static_cast<std::uint8_t>(v >> (8 * b));
  }
  EXPECT_EQ(siphash13(0, 0, key_bytes, 24), 10001198531354766753ULL);
  // Eleven bytes are one 8-byte word and a tail of three, while the 24 bytes above are whole
  // words, so both ways of ending the input are covered.
  const char* text = "abcdefghijk";
  EXPECT_EQ(siphash13(0, 0, reinterpret_cast<const std::uint8_t*>(text), std::strlen(text)), 1450545860578130900ULL);
  // The low four bits of the hash choose the shard: here 10001198531354766753 & 15 is 1.
  EXPECT_EQ(BlockCache::shard_for({1, 2, 3}), 10001198531354766753ULL & 15);
}

// The keys include all-ones fields and fields whose bytes all differ, so a field that was cut
// short, swapped or written in another byte order would change the hash.
TEST(BlockCacheTest, ShardIsTheKeyedHashOfTheKeyBytes) {
  const BlockCacheKey keys[] = {
      {0, 0, 0},
      {1, 2, 3},
      {0xFFFFFFFFFFFFFFFFULL, 0, 0},
      {0x0123456789ABCDEFULL, 0xFEDCBA9876543210ULL, 65536},
      {17, 1ULL << 40, 0xFFFFFFFFFFFFFFFFULL},
  };
  for (const auto& key : keys) {
    std::uint8_t bytes[24];
    const std::uint64_t fields[] = {key.sstable_id, key.block_offset, key.block_size};
    for (int f = 0; f < 3; ++f) {
      for (int b = 0; b < 8; ++b) bytes[f * 8 + b] = static_cast<std::uint8_t>(fields[f] >> (8 * b));
    }
    EXPECT_EQ(BlockCache::shard_for(key), siphash13(0, 0, bytes, 24) & 15)
        << key.sstable_id << " " << key.block_offset << " " << key.block_size;
  }
}

TEST(BlockCacheTest, RepeatedHitsKeepTheOrderOfTheOthers) {
  BlockCache cache(1600);  // 100 bytes per shard
  const auto keys = same_shard_keys(4);
  cache.insert(keys[0], Bytes(30, 1));
  cache.insert(keys[1], Bytes(30, 2));
  cache.insert(keys[2], Bytes(30, 3));
  // After the three inserts the order is 2, 1, 0 from the most recent. The hits turn it into 0, 2,
  // 1 and then 1, 0, 2, and each repeated hit must change nothing.
  cache.get(keys[0]);
  cache.get(keys[0]);  // already the most recent
  cache.get(keys[1]);
  cache.get(keys[1]);
  cache.insert(keys[3], Bytes(30, 4));  // the least recent is keys[2]
  EXPECT_EQ(cache.get(keys[2]), nullptr);
  EXPECT_NE(cache.get(keys[0]), nullptr);
  EXPECT_NE(cache.get(keys[1]), nullptr);
  EXPECT_NE(cache.get(keys[3]), nullptr);
}

TEST(BlockCacheTest, EvictsLeastRecentlyUsedWithinAShard) {
  BlockCache cache(1600);  // 100 bytes per shard
  EXPECT_EQ(cache.per_shard_budget(), 100u);
  const auto keys = same_shard_keys(3);
  const size_t shard = BlockCache::shard_for(keys[0]);
  cache.insert(keys[0], Bytes(60, 1));
  cache.insert(keys[1], Bytes(60, 2));
  // 60 + 60 is over the budget of 100, so the second insert pushed out the first block and 60
  // bytes remain.
  EXPECT_EQ(cache.get(keys[0]), nullptr);
  ASSERT_NE(cache.get(keys[1]), nullptr);
  EXPECT_EQ(cache.shard_bytes(shard), 60u);

  cache.insert(keys[0], Bytes(30, 1));
  cache.get(keys[1]);  // keys[1] becomes the most recent
  // 60 + 30 fitted, but another 30 makes 120. Dropping keys[0], now the least recent, brings the
  // shard to 90 bytes.
  cache.insert(keys[2], Bytes(30, 3));
  EXPECT_EQ(cache.get(keys[0]), nullptr);
  EXPECT_NE(cache.get(keys[1]), nullptr);
  EXPECT_NE(cache.get(keys[2]), nullptr);
  EXPECT_EQ(cache.shard_bytes(shard), 90u);
}

TEST(BlockCacheTest, OversizedBlocksStayAloneUntilTheNextInsertion) {
  BlockCache cache(1600);
  const auto keys = same_shard_keys(2);
  // 500 bytes exceed the 100 of the shard, yet the newest block is never evicted by its own
  // insertion. The next insert makes it the older one and it goes.
  cache.insert(keys[0], Bytes(500, 1));
  EXPECT_NE(cache.get(keys[0]), nullptr);
  cache.insert(keys[1], Bytes(10, 1));
  EXPECT_EQ(cache.get(keys[0]), nullptr);
  EXPECT_NE(cache.get(keys[1]), nullptr);

  // 10 / 16 rounds down to 0, but the budget is held at 1 or more.
  BlockCache tiny(10);
  EXPECT_EQ(tiny.per_shard_budget(), 1u);
  tiny.insert({1, 1, 1}, Bytes(5, 1));
  EXPECT_NE(tiny.get({1, 1, 1}), nullptr);
}

TEST(BlockCacheTest, ReplacementAndKeyFields) {
  BlockCache cache(1 << 20);
  const BlockCacheKey k{7, 4096, 100};
  cache.insert(k, Bytes(100, 1));
  // Inserting under a present key replaces the block, and its old size leaves the count: 40 bytes,
  // not 140.
  cache.insert(k, Bytes(40, 2));
  auto got = cache.get(k);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(*got, Bytes(40, 2));
  EXPECT_EQ(cache.shard_bytes(BlockCache::shard_for(k)), 40u);
  EXPECT_EQ(cache.get({7, 4096, 0}), nullptr);  // block_size is part of the key
  EXPECT_EQ(cache.get({8, 4096, 100}), nullptr);
  // The one hit is the lookup of k and the two misses are the altered keys. Inserts count as
  // neither.
  EXPECT_EQ(cache.hits(), 1u);
  EXPECT_EQ(cache.misses(), 2u);
}

TEST(BlockCacheTest, EvictedBlocksStayValidForTheirHolders) {
  BlockCache cache(16 * 10);
  const auto keys = same_shard_keys(2);
  CachedBlock held = cache.insert(keys[0], Bytes(8, 0xAB));
  // 8 + 8 is over the 10 bytes of the shard, so the first block leaves the cache while `held`
  // still owns its bytes.
  cache.insert(keys[1], Bytes(8, 0xCD));
  EXPECT_EQ(cache.get(keys[0]), nullptr);
  EXPECT_EQ(*held, Bytes(8, 0xAB));
}

// A long run of gets, inserts, replacements and evictions in one shard
// against a plain least-recently-used list: every hit, miss, block and byte
// count agrees. Many keys come and go, so the slot table grows and
// entries are removed from the middle of probe runs.
TEST(BlockCacheTest, AgreesWithAPlainLruListOverAMixedRun) {
  BlockCache cache(16 * 2000);  // 2000 bytes per shard
  const auto keys = same_shard_keys(300);
  const size_t shard = BlockCache::shard_for(keys[0]);
  struct Held {
    size_t key;
    std::uint8_t fill;
    size_t size;
  };
  std::vector<Held> lru;  // front = most recent
  std::uint64_t bytes = 0;
  std::uint64_t state = 12345;
  auto next = [&] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    // The high bits are used because the low bits of such a generator repeat after short periods.
    // The fixed seed makes every run the same.
    return state >> 33;
  };
  for (int step = 0; step < 20000; ++step) {
    // A skewed pick: a small set of keys is hit again and again.
    const size_t k = next() % 4 == 0 ? next() % keys.size() : next() % 40;
    const auto it = std::find_if(lru.begin(), lru.end(), [&](const Held& h) { return h.key == k; });
    if (next() % 3 != 0) {
      const CachedBlock got = cache.get(keys[k]);
      ASSERT_EQ(got != nullptr, it != lru.end()) << "step " << step << ", key " << k;
      if (got) {
        ASSERT_EQ(*got, Bytes(it->size, it->fill)) << "step " << step;
        // Moves the hit entry to the front and keeps the order of the rest: a hit on c turns a, b,
        // c into c, a, b.
        std::rotate(lru.begin(), it, it + 1);
      }
      continue;
    }
    const Held held{k, static_cast<std::uint8_t>(step), 1 + next() % 60};
    cache.insert(keys[k], Bytes(held.size, held.fill));
    // The replaced entry goes before the new one is counted, so the eviction loop below never sees
    // both sizes.
    if (it != lru.end()) {
      bytes -= it->size;
      lru.erase(it);
    }
    lru.insert(lru.begin(), held);
    bytes += held.size;
    while (bytes > 2000 && lru.size() > 1) {
      bytes -= lru.back().size;
      lru.pop_back();
    }
    ASSERT_EQ(cache.shard_bytes(shard), bytes) << "step " << step;
    ASSERT_EQ(cache.shard_entries(shard), lru.size()) << "step " << step;
  }
}

TEST(BlockCacheTest, ConcurrentUse) {
  BlockCache cache(1 << 16);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&cache, t] {
      for (std::uint64_t i = 0; i < 2000; ++i) {
        // The thread number is the sstable_id, so threads share shards but no keys, and a block
        // with another thread's fill byte would mean that entries were mixed up.
        const BlockCacheKey k{static_cast<std::uint64_t>(t), i % 97, 0};
        if (auto b = cache.get(k)) {
          EXPECT_EQ((*b)[0], static_cast<std::uint8_t>(t));
        } else {
          cache.insert(k, Bytes(64, static_cast<std::uint8_t>(t)));
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  std::uint64_t total = 0;
  for (size_t s = 0; s < BlockCache::kShardCount; ++s) {
    // This bound holds because a 64-byte block is far below the shard's 65536 / 16 = 4096 bytes; a
    // single oversized block could exceed it.
    EXPECT_LE(cache.shard_bytes(s), cache.per_shard_budget());
    total += cache.shard_bytes(s);
  }
  EXPECT_GT(total, 0u);
  // Each of the 8 * 2000 iterations calls get once, so a lost counter update would show here.
  EXPECT_EQ(cache.hits() + cache.misses(), 16000u);
}

}  // namespace
}  // namespace hx

namespace hx {
namespace {

TEST(BlockCacheTest, CapacityFromTheConfiguration) {
  Config config = Config::default_config();
  // 268435456 / 16 gives 16777216 bytes per shard.
  EXPECT_EQ(BlockCache::from_config(config)->per_shard_budget(), 268435456u / 16);
  config.memory.block_cache.max_size = 1600;
  EXPECT_EQ(BlockCache::from_config(config)->per_shard_budget(), 100u);
  // Switched off, there is no cache at all, whatever its size says.
  config.memory.block_cache.enabled = false;
  EXPECT_EQ(BlockCache::from_config(config), nullptr);
}

}  // namespace
}  // namespace hx
