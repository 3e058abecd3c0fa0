/*
 * Pins the default configuration and the names of its enumerations. Most defaults are constants,
 * while the thread counts follow from a processor count passed to default_config_for.
 * Config::default_config is then checked to be that same function applied to the usable cores,
 * both normally and with the process pinned to one core. A changed default has to be changed here
 * too.
 */
#include "config/defaults.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/cpu_count.h"
#include "test_support/one_core.h"

namespace hx {
namespace {

TEST(ConfigDefaultsTest, ConstantFields) {
  // Eight is an arbitrary count for this test: the three fields that depend on it, io_threads,
  // max_threads and query_parallelism, are not compared here but in the next test.
  const Config c = default_config_for(8);
  const StorageConfig& s = c.storage;
  EXPECT_EQ(s.max_sstable_size, 67108864u);
  EXPECT_EQ(s.memtable_size_threshold, 16777216u);
  EXPECT_TRUE(s.compaction.auto_compaction);
  EXPECT_EQ(s.block_size, 65536u);
  // The extra parentheses are needed because the preprocessor does not treat braces as grouping
  // and would split the initializer at its commas into several macro arguments.
  EXPECT_EQ(s.compression, (CompressionConfig{true, CompressionAlgorithm::Lz4, 1, 1024}));
  EXPECT_TRUE(s.enable_bloom_filters);
  EXPECT_EQ(s.bloom_filter_fp_rate, 0.01);
  EXPECT_EQ(s.sync_mode, SyncMode::Normal);
  EXPECT_FALSE(s.use_mmap);
  EXPECT_EQ(s.mmap_min_size_bytes, 4096u);
  EXPECT_EQ(s.disk_access_mode, DiskAccessMode::Auto);
  EXPECT_EQ(s.direct_io_memory_fraction, 0.5);
  EXPECT_EQ(s.prefetch, PrefetchMode::Auto);
  EXPECT_EQ(s.direct_io_prefetch_bytes, 1048576u);

  const MemoryConfig& m = c.memory;
  EXPECT_EQ(m.max_memory, 1073741824u);
  EXPECT_EQ(m.block_cache, (CacheConfig{true, 268435456, CachePolicy::Lru}));
  EXPECT_EQ(m.row_cache, (CacheConfig{true, 134217728, CachePolicy::Lru}));
  EXPECT_EQ(m.query_cache, (CacheConfig{true, 67108864, CachePolicy::Lru}));
  EXPECT_EQ(m.allocator, (AllocatorConfig{false, 67108864, 268435456}));

  const QueryConfig& q = c.query;
  EXPECT_EQ(q.max_execution_time, (TimeSpan{300, 0}));
  EXPECT_EQ(q.max_result_rows, 1000000u);
  EXPECT_EQ(q.max_result_bytes, 67108864u);
  EXPECT_EQ(q.plan_cache_size, 1000u);
  EXPECT_TRUE(q.enable_optimization);
  EXPECT_TRUE(q.parallel.enabled);
  EXPECT_EQ(q.parallel.min_parallel_rows, 10000u);
  // Comparing with a filled optional checks that the field is present as well as its value; an
  // empty optional would fail.
  EXPECT_EQ(q.query_cache_size, std::optional<std::uint64_t>(100));
  EXPECT_EQ(q.analyze_iterations, std::optional<std::uint64_t>(5));

  const PerformanceConfig& p = c.performance;
  EXPECT_TRUE(p.enable_metrics);
  EXPECT_EQ(p.metrics_interval, (TimeSpan{60, 0}));
  EXPECT_FALSE(p.enable_profiling);
  EXPECT_EQ(p.background_tasks, (BackgroundTaskConfig{true, TimeSpan{300, 0}, true, TimeSpan{3600, 0}}));
}

TEST(ConfigDefaultsTest, ProcessorDependentFields) {
  struct Case {
    std::uint64_t processors;
    std::uint64_t io_threads;
    std::uint64_t parallelism;
  };
  // io_threads is held between 1 and 4, while parallelism follows the processor count with a floor
  // of 1. So 5 processors give 4 and 5, and a count of 0 gives 1 for both instead of leaving no
  // threads.
  const std::vector<Case> cases = {
      {0, 1, 1}, {1, 1, 1}, {2, 2, 2}, {4, 4, 4}, {5, 4, 5}, {16, 4, 16},
  };
  for (const auto& c : cases) {
    const Config config = default_config_for(c.processors);
    EXPECT_EQ(config.storage.io_threads, c.io_threads) << c.processors;
    EXPECT_EQ(config.query.parallel.max_threads, c.parallelism) << c.processors;
    EXPECT_EQ(config.query.query_parallelism, std::optional<std::uint64_t>(c.parallelism)) << c.processors;
  }
}

TEST(ConfigDefaultsTest, DefaultUsesUsableCoresAndValidates) {
  const std::uint64_t p = usable_cores();
  EXPECT_GE(p, 1u);
  const Config c = Config::default_config();
  // Comparing whole configurations ties the two functions together on any machine, without fixing
  // the number of cores.
  EXPECT_EQ(c, default_config_for(p));
  EXPECT_TRUE(c.validate().has_value());
}

// A process pinned to one core (taskset, a container's CPU set) sizes its
// threads for that core, however many the machine has online.
TEST(ConfigDefaultsTest, DefaultOfAProcessPinnedToOneCore) {
  // The pin has to exist before default_config runs, and it stays in scope until the test ends.
  const test::PinnedToOneCore pin;
  // Stops here if pinning did not work, since the counts of 1 expected below would then depend on
  // the machine.
  ASSERT_TRUE(pin.pinned());
  const Config c = Config::default_config();
  EXPECT_EQ(c.storage.io_threads, 1u);
  EXPECT_EQ(c.query.parallel.max_threads, 1u);
  EXPECT_EQ(c.query.query_parallelism, std::optional<std::uint64_t>(1));
  EXPECT_EQ(c, default_config_for(1));
}

TEST(ConfigDefaultsTest, EnumerationNamesRoundTrip) {
  // The enumerators are listed by hand, so a new one is covered only after it is added to its
  // list. The round trip also fails if two listed values share a name, because that name can lead
  // back to only one of them.
  for (auto v : {CompressionAlgorithm::None, CompressionAlgorithm::Lz4, CompressionAlgorithm::Snappy,
                 CompressionAlgorithm::Deflate, CompressionAlgorithm::Zstd}) {
    EXPECT_EQ(compression_algorithm_from_name(compression_algorithm_name(v)), v);
  }
  for (auto v : {DiskAccessMode::Auto, DiskAccessMode::Buffered, DiskAccessMode::Mmap, DiskAccessMode::Direct}) {
    EXPECT_EQ(disk_access_mode_from_name(disk_access_mode_name(v)), v);
  }
  for (auto v : {PrefetchMode::Off, PrefetchMode::Sequential, PrefetchMode::WillNeed, PrefetchMode::Auto}) {
    EXPECT_EQ(prefetch_mode_from_name(prefetch_mode_name(v)), v);
  }
  for (auto v : {SyncMode::None, SyncMode::Normal, SyncMode::Full}) EXPECT_EQ(sync_mode_from_name(sync_mode_name(v)), v);
  for (auto v : {CachePolicy::Lru, CachePolicy::Lfu, CachePolicy::Arc}) {
    EXPECT_EQ(cache_policy_from_name(cache_policy_name(v)), v);
  }
  // The round trips would still pass if a name were respelled on both sides, so a few spellings
  // are fixed here. Lookup is exact about case: "zstd" and "MMAP" find nothing although "Zstd" and
  // "mmap" are names.
  EXPECT_EQ(disk_access_mode_name(DiskAccessMode::Mmap), "mmap");
  EXPECT_EQ(prefetch_mode_name(PrefetchMode::WillNeed), "willneed");
  EXPECT_EQ(compression_algorithm_name(CompressionAlgorithm::Zstd), "Zstd");
  EXPECT_EQ(disk_access_mode_from_name("MMAP"), std::nullopt);
  EXPECT_EQ(cache_policy_from_name("LRU"), std::nullopt);
  EXPECT_EQ(compression_algorithm_from_name("zstd"), std::nullopt);
}

}  // namespace
}  // namespace hx
