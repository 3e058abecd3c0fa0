// How the open of a generation reads its Data.db: buffered, memory-mapped
// or uncached, from the configuration, the environment, the file's size and
// the machine's physical memory.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "config/config.h"
#include "os/read_at.h"
#include "sstable/data_source.h"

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

// Data.db opened in the chosen mode: the streaming source and the
// positional reader of the open generation.
struct OpenedData {
  ResolvedAccess access;
  std::shared_ptr<SharedDataSource> source;
  std::shared_ptr<const ReadAt> read_at;
};

// A map that cannot be made, or an uncached open the file system refuses,
// falls back to buffered reads; only a buffered open that fails is an error.
Result<OpenedData> open_data(const std::string& path, std::uint64_t file_size, const AccessChoice& choice);

}  // namespace hx
