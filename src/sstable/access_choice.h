// How the open of a generation reads its Data.db: buffered, memory-mapped
// or uncached, from the configuration, the environment, the file's size and
// the machine's physical memory.
#pragma once

#include <cstdint>
#include <optional>

#include "config/config.h"

namespace hx {

struct AccessChoice {
  DiskAccessMode mode = DiskAccessMode::Buffered;  // never Auto
  PrefetchMode prefetch = PrefetchMode::Auto;
  std::uint64_t direct_window = 1;
  bool use_mmap = false;
};

// Physical memory as page count times page size; none when unknown.
std::optional<std::uint64_t> physical_memory_bytes();

// The environment variables are read here (HALVEX_USE_MMAP can only switch
// memory-mapped reads on).
AccessChoice choose_access(std::uint64_t file_size, const StorageConfig& storage,
                           std::optional<std::uint64_t> physical_memory);

}  // namespace hx
