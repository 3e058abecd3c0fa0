/*
 * Builds two tuned configurations by taking the defaults for a processor count and overwriting
 * selected fields with the constants below. The forms without a parameter get the count from
 * usable_cores, and preset_config picks between them by name. A field that a preset does not set
 * follows any change to the defaults.
 */
#include "config/presets.h"

#include <algorithm>

#include "base/cpu_count.h"
#include "config/defaults.h"

namespace hx {
namespace {

// memory_optimized: sizes in bytes.
constexpr std::uint64_t kMemoryMaxSstableSize = 16ULL << 20;         // 16 MiB
constexpr std::uint64_t kMemoryMemtableSizeThreshold = 4ULL << 20;   // 4 MiB
// The three cache sizes must not add up to more than this, or Config::validate refuses the preset:
// 64 + 32 + 16 = 112 MiB.
constexpr std::uint64_t kMemoryMaxMemory = 256ULL << 20;             // 256 MiB
constexpr std::uint64_t kMemoryBlockCacheSize = 64ULL << 20;         // 64 MiB
constexpr std::uint64_t kMemoryRowCacheSize = 32ULL << 20;           // 32 MiB
constexpr std::uint64_t kMemoryQueryCacheSize = 16ULL << 20;         // 16 MiB

// performance_optimized: sizes in bytes.
constexpr std::uint64_t kPerformanceMaxSstableSize = 256ULL << 20;        // 256 MiB
constexpr std::uint64_t kPerformanceMemtableSizeThreshold = 64ULL << 20;  // 64 MiB
// The ULL suffix matters: 4 << 30 is 2^32, one more than 32 bits can hold. The caches take 1024 +
// 512 + 256 = 1792 of these 4096 MiB.
constexpr std::uint64_t kPerformanceMaxMemory = 4ULL << 30;               // 4 GiB
constexpr std::uint64_t kPerformanceBlockCacheSize = 1ULL << 30;          // 1 GiB
constexpr std::uint64_t kPerformanceRowCacheSize = 512ULL << 20;          // 512 MiB
constexpr std::uint64_t kPerformanceQueryCacheSize = 256ULL << 20;        // 256 MiB

}  // namespace

Config memory_optimized_config_for(std::uint64_t processors) {
  // The processor count has an effect only through the defaults, as no thread count is set here.
  Config c = default_config_for(processors);
  c.storage.max_sstable_size = kMemoryMaxSstableSize;
  c.storage.memtable_size_threshold = kMemoryMemtableSizeThreshold;
  c.storage.compression.algorithm = CompressionAlgorithm::Zstd;
  c.memory.max_memory = kMemoryMaxMemory;
  c.memory.block_cache.max_size = kMemoryBlockCacheSize;
  c.memory.row_cache.max_size = kMemoryRowCacheSize;
  c.memory.query_cache.max_size = kMemoryQueryCacheSize;
  return c;
}

Config performance_optimized_config_for(std::uint64_t processors) {
  Config c = default_config_for(processors);
  c.storage.max_sstable_size = kPerformanceMaxSstableSize;
  c.storage.memtable_size_threshold = kPerformanceMemtableSizeThreshold;
  c.storage.compression.algorithm = CompressionAlgorithm::Lz4;
  // A count of 0 still gives one thread; 8 gives 8. The explicit template argument is needed
  // because the literal 1 is an int.
  c.storage.io_threads = std::max<std::uint64_t>(processors, 1);
  c.memory.max_memory = kPerformanceMaxMemory;
  c.memory.block_cache.max_size = kPerformanceBlockCacheSize;
  c.memory.row_cache.max_size = kPerformanceRowCacheSize;
  c.memory.query_cache.max_size = kPerformanceQueryCacheSize;
  return c;
}

Config memory_optimized_config() { return memory_optimized_config_for(usable_cores()); }
Config performance_optimized_config() { return performance_optimized_config_for(usable_cores()); }

// An unknown name gives nullopt rather than the defaults, so the caller can tell a misspelt preset
// from a real one.
std::optional<Config> preset_config(std::string_view name) {
  if (name == kMemoryOptimizedPresetName) return memory_optimized_config();
  if (name == kPerformanceOptimizedPresetName) return performance_optimized_config();
  return std::nullopt;
}

}  // namespace hx
