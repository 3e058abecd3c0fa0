/*
 * Fills a complete `Config` from the constants in defaults.h and one input, the core count. Only
 * three fields depend on that count: `io_threads`, `parallel.max_threads` and `query_parallelism`.
 * Every other field is the same on all machines.
 */
#include "config/defaults.h"

#include <algorithm>

#include "base/cpu_count.h"

namespace hx {

Config default_config_for(std::uint64_t processors) {
  // A count of 0 becomes 1, so none of the thread settings derived from it can be zero.
  const std::uint64_t p = std::max<std::uint64_t>(processors, 1);
  Config c;

  StorageConfig& s = c.storage;
  s.max_sstable_size = kDefaultMaxSstableSize;
  s.memtable_size_threshold = kDefaultMemtableSizeThreshold;
  s.compaction.auto_compaction = true;
  s.block_size = kDefaultBlockSize;
  // The braces fill members by position, here and in the other sections, so these values must
  // follow the declaration order in config.h.
  s.compression = CompressionConfig{true, CompressionAlgorithm::Lz4, kDefaultCompressionLevel,
                                    kDefaultCompressionMinBlockSize};
  s.enable_bloom_filters = true;
  s.bloom_filter_fp_rate = kDefaultBloomFilterFpRate;
  // Capped, unlike the query threads below: 16 cores give 4 I/O threads but 16 query threads,
  // while 2 cores give 2 of each.
  s.io_threads = std::min(p, kMaxDefaultIoThreads);
  s.sync_mode = SyncMode::Normal;
  s.use_mmap = kDefaultUseMmap;
  s.mmap_min_size_bytes = kDefaultMmapMinSizeBytes;
  s.disk_access_mode = kDefaultDiskAccessMode;
  s.direct_io_memory_fraction = kDefaultDirectIoMemoryFraction;
  s.prefetch = kDefaultPrefetch;
  s.direct_io_prefetch_bytes = kDefaultDirectIoPrefetchBytes;

  MemoryConfig& m = c.memory;
  m.max_memory = kDefaultMaxMemory;
  m.block_cache = CacheConfig{true, kDefaultBlockCacheSize, CachePolicy::Lru};
  m.row_cache = CacheConfig{true, kDefaultRowCacheSize, CachePolicy::Lru};
  m.query_cache = CacheConfig{true, kDefaultQueryCacheBytes, CachePolicy::Lru};
  // The custom allocator is off, yet its pool sizes are filled in, so switching `use_custom` on
  // later finds usable sizes.
  m.allocator = AllocatorConfig{false, kDefaultSmallPoolSize, kDefaultLargePoolSize};

  QueryConfig& q = c.query;
  q.max_execution_time = kDefaultMaxExecutionTime;
  q.max_result_rows = kDefaultMaxResultRows;
  q.max_result_bytes = kDefaultMaxResultBytes;
  q.plan_cache_size = kDefaultPlanCacheSize;
  q.enable_optimization = true;
  q.parallel = ParallelQueryConfig{true, p, kDefaultMinParallelRows};
  q.query_cache_size = kDefaultQueryCacheSize;
  q.query_parallelism = p;
  q.analyze_iterations = kDefaultAnalyzeIterations;

  PerformanceConfig& f = c.performance;
  f.enable_metrics = true;
  f.metrics_interval = kDefaultMetricsInterval;
  f.enable_profiling = false;
  f.background_tasks = BackgroundTaskConfig{true, kDefaultStatsInterval, true, kDefaultCleanupInterval};
  return c;
}

Config Config::default_config() { return default_config_for(usable_cores()); }

}  // namespace hx
