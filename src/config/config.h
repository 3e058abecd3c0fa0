// The engine configuration: one plain value record with four sections.
//
// A `Config` is built once (read from JSON, defaulted or taken from a preset),
// validated, and from then on only read and copied by value into the
// components that use it. Fields are declared in the order of the JSON form:
// that order is the order of the array form and of the written JSON, so do
// not reorder them.
//
// Members are zero-initialised on purpose: the real defaults depend on the
// usable core count and come from `Config::default_config()`.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.h"

namespace hx {

// Chunk compression of written SSTables. JSON texts: "None", "Lz4", "Snappy",
// "Deflate", "Zstd".
enum class CompressionAlgorithm : std::uint8_t { None, Lz4, Snappy, Deflate, Zstd };

// How hard writes are synced. JSON texts: "None", "Normal", "Full".
enum class SyncMode : std::uint8_t { None, Normal, Full };

// How Data.db is read. JSON texts (lower case): "auto", "buffered", "mmap",
// "direct". The numeric values are the one-byte codes of the mode.
enum class DiskAccessMode : std::uint8_t { Auto = 0, Buffered = 1, Mmap = 2, Direct = 3 };

// Read-ahead advice for memory-mapped and direct reads. JSON texts (lower
// case): "off", "sequential", "willneed", "auto".
enum class PrefetchMode : std::uint8_t { Off = 0, Sequential = 1, WillNeed = 2, Auto = 3 };

// Eviction policy of a cache. JSON texts: "Lru", "Lfu", "Arc".
enum class CachePolicy : std::uint8_t { Lru, Lfu, Arc };

// The JSON text of each variant (exact, case-sensitive).
std::string_view compression_algorithm_name(CompressionAlgorithm v);
std::string_view sync_mode_name(SyncMode v);
std::string_view disk_access_mode_name(DiskAccessMode v);
std::string_view prefetch_mode_name(PrefetchMode v);
std::string_view cache_policy_name(CachePolicy v);

// The variant whose JSON text is exactly `name`, or none.
std::optional<CompressionAlgorithm> compression_algorithm_from_name(std::string_view name);
std::optional<SyncMode> sync_mode_from_name(std::string_view name);
std::optional<DiskAccessMode> disk_access_mode_from_name(std::string_view name);
std::optional<PrefetchMode> prefetch_mode_from_name(std::string_view name);
std::optional<CachePolicy> cache_policy_from_name(std::string_view name);

// A span of time as the JSON form holds it: whole seconds and nanoseconds.
// Once read, `nanos` is always below one second.
struct TimeSpan {
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;

  static constexpr TimeSpan seconds(std::uint64_t s) { return TimeSpan{s, 0}; }
  bool operator==(const TimeSpan&) const = default;
};

struct CompactionConfig {
  bool auto_compaction = false;

  bool operator==(const CompactionConfig&) const = default;
};

struct CompressionConfig {
  bool enabled = false;
  CompressionAlgorithm algorithm = CompressionAlgorithm::None;
  std::int32_t level = 0;
  std::uint32_t min_block_size = 0;  // bytes

  bool operator==(const CompressionConfig&) const = default;
};

struct StorageConfig {
  std::uint64_t max_sstable_size = 0;         // bytes
  std::uint64_t memtable_size_threshold = 0;  // bytes
  CompactionConfig compaction;
  std::uint32_t block_size = 0;  // bytes
  CompressionConfig compression;
  bool enable_bloom_filters = false;
  double bloom_filter_fp_rate = 0.0;  // false-positive probability
  std::uint64_t io_threads = 0;
  SyncMode sync_mode = SyncMode::None;
  // The last six fields may be left out of the JSON form; reading then gives
  // them the values of `Config::default_config()`.
  bool use_mmap = false;
  std::uint64_t mmap_min_size_bytes = 0;  // bytes
  DiskAccessMode disk_access_mode = DiskAccessMode::Auto;
  double direct_io_memory_fraction = 0.0;
  PrefetchMode prefetch = PrefetchMode::Auto;
  std::uint64_t direct_io_prefetch_bytes = 0;  // bytes

  bool operator==(const StorageConfig&) const = default;
};

struct CacheConfig {
  bool enabled = false;
  std::uint64_t max_size = 0;  // bytes
  CachePolicy policy = CachePolicy::Lru;

  bool operator==(const CacheConfig&) const = default;
};

struct AllocatorConfig {
  bool use_custom = false;
  std::uint64_t small_pool_size = 0;  // bytes
  std::uint64_t large_pool_size = 0;  // bytes

  bool operator==(const AllocatorConfig&) const = default;
};

struct MemoryConfig {
  std::uint64_t max_memory = 0;  // bytes
  CacheConfig block_cache;       // max_size is the capacity of the SSTable block cache
  CacheConfig row_cache;
  CacheConfig query_cache;
  AllocatorConfig allocator;

  bool operator==(const MemoryConfig&) const = default;
};

struct ParallelQueryConfig {
  bool enabled = false;
  std::uint64_t max_threads = 0;
  std::uint64_t min_parallel_rows = 0;

  bool operator==(const ParallelQueryConfig&) const = default;
};

struct QueryConfig {
  TimeSpan max_execution_time;
  std::uint64_t max_result_rows = 0;   // may be left out of the JSON form
  std::uint64_t max_result_bytes = 0;  // may be left out of the JSON form
  std::uint64_t plan_cache_size = 0;
  bool enable_optimization = false;
  ParallelQueryConfig parallel;
  // Optional: none when the JSON form leaves them out or holds null.
  std::optional<std::uint64_t> query_cache_size;
  std::optional<std::uint64_t> query_parallelism;
  std::optional<std::uint64_t> analyze_iterations;

  bool operator==(const QueryConfig&) const = default;
};

struct BackgroundTaskConfig {
  bool enable_stats = false;
  TimeSpan stats_interval;
  bool enable_cleanup = false;
  TimeSpan cleanup_interval;

  bool operator==(const BackgroundTaskConfig&) const = default;
};

struct PerformanceConfig {
  bool enable_metrics = false;
  TimeSpan metrics_interval;
  bool enable_profiling = false;
  BackgroundTaskConfig background_tasks;

  bool operator==(const PerformanceConfig&) const = default;
};

struct Config {
  StorageConfig storage;
  MemoryConfig memory;
  QueryConfig query;
  PerformanceConfig performance;

  // The built-in defaults; counts the cores the process may run on afresh on
  // every call (see config/defaults.h).
  static Config default_config();

  // Success, or a Configuration error naming the first rule broken (see
  // config/validate.cpp for the rules and their order).
  Status validate() const;

  // Field-by-field equality; doubles compare by IEEE equality, so a NaN rate
  // never equals itself.
  bool operator==(const Config&) const = default;
};

}  // namespace hx
