// Built-in defaults of the configuration and the core count they scale
// with.
#pragma once

#include <cstdint>

#include "config/config.h"

namespace hx {

// Defaults that do not depend on the machine. Sizes in bytes.
inline constexpr std::uint64_t kDefaultMaxSstableSize = 64ULL << 20;         // 64 MiB
inline constexpr std::uint64_t kDefaultMemtableSizeThreshold = 16ULL << 20;  // 16 MiB
inline constexpr std::uint32_t kDefaultBlockSize = 65536;                    // 64 KiB
inline constexpr std::int32_t kDefaultCompressionLevel = 1;
inline constexpr std::uint32_t kDefaultCompressionMinBlockSize = 1024;
inline constexpr double kDefaultBloomFilterFpRate = 0.01;
inline constexpr std::uint64_t kMaxDefaultIoThreads = 4;  // io_threads is min(processors, this)
// The six storage fields the JSON form may leave out, with the values reading
// gives them.
inline constexpr bool kDefaultUseMmap = false;
inline constexpr std::uint64_t kDefaultMmapMinSizeBytes = 4096;
inline constexpr DiskAccessMode kDefaultDiskAccessMode = DiskAccessMode::Auto;
inline constexpr double kDefaultDirectIoMemoryFraction = 0.5;
inline constexpr PrefetchMode kDefaultPrefetch = PrefetchMode::Auto;
inline constexpr std::uint64_t kDefaultDirectIoPrefetchBytes = 1ULL << 20;  // 1 MiB

inline constexpr std::uint64_t kDefaultMaxMemory = 1ULL << 30;           // 1 GiB
inline constexpr std::uint64_t kDefaultBlockCacheSize = 256ULL << 20;    // 256 MiB
inline constexpr std::uint64_t kDefaultRowCacheSize = 128ULL << 20;      // 128 MiB
inline constexpr std::uint64_t kDefaultQueryCacheBytes = 64ULL << 20;    // 64 MiB
inline constexpr std::uint64_t kDefaultSmallPoolSize = 64ULL << 20;      // 64 MiB
inline constexpr std::uint64_t kDefaultLargePoolSize = 256ULL << 20;     // 256 MiB

inline constexpr TimeSpan kDefaultMaxExecutionTime = TimeSpan::seconds(300);
// The two query fields the JSON form may leave out, with the values reading
// gives them.
inline constexpr std::uint64_t kDefaultMaxResultRows = 1000000;
inline constexpr std::uint64_t kDefaultMaxResultBytes = 64ULL << 20;  // 64 MiB
inline constexpr std::uint64_t kDefaultPlanCacheSize = 1000;
inline constexpr std::uint64_t kDefaultMinParallelRows = 10000;
inline constexpr std::uint64_t kDefaultQueryCacheSize = 100;  // entries
inline constexpr std::uint64_t kDefaultAnalyzeIterations = 5;

inline constexpr TimeSpan kDefaultMetricsInterval = TimeSpan::seconds(60);
inline constexpr TimeSpan kDefaultStatsInterval = TimeSpan::seconds(300);
inline constexpr TimeSpan kDefaultCleanupInterval = TimeSpan::seconds(3600);

// The defaults for a process that may run on `processors` cores (taken as 1
// when below 1). `Config::default_config()` is this with `usable_cores()`
// (base/cpu_count.h): the cores of the process's affinity mask, not the
// machine's online processors, so a process pinned to one core sizes its
// threads for one.
Config default_config_for(std::uint64_t processors);

}  // namespace hx
