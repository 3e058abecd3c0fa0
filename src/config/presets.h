// The two named configuration presets, "memory_optimized" and
// "performance_optimized", as `Config` values. Both start from the defaults
// and change only sizes, the compression algorithm and the I/O thread count.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "config/config.h"

namespace hx {

inline constexpr std::string_view kMemoryOptimizedPresetName = "memory_optimized";
inline constexpr std::string_view kPerformanceOptimizedPresetName = "performance_optimized";

// Small footprint: 256 MiB of memory, Zstd compression, smaller caches.
Config memory_optimized_config();
// Throughput: 4 GiB of memory, Lz4 compression, larger caches, one I/O thread
// per usable core.
Config performance_optimized_config();

// The same for a process that may run on `processors` cores (at least 1).
Config memory_optimized_config_for(std::uint64_t processors);
Config performance_optimized_config_for(std::uint64_t processors);

// The preset named exactly `name` (byte for byte: no trimming, case-sensitive),
// or none.
std::optional<Config> preset_config(std::string_view name);

}  // namespace hx
