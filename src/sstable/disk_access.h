// How an opened SSTable reads its files: the requested access mode, memory
// map advice, and the settings that go with them, resolved from explicit
// values (normally the configuration's storage section) and the
// environment variables HALVEX_USE_MMAP, HALVEX_DISK_ACCESS_MODE and
// HALVEX_PREFETCH.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "config/config.h"

namespace hx {

// DiskAccessMode ("auto", "buffered", "mmap", "direct") and PrefetchMode
// ("off", "sequential", "willneed", "auto") come with the configuration.

// The storage settings that decide the access of a generation, with their
// configuration defaults.
struct DiskAccessSettings {
  bool use_mmap = false;
  std::uint64_t mmap_min_size_bytes = 4096;
  DiskAccessMode disk_access_mode = DiskAccessMode::Auto;
  double direct_io_memory_fraction = 0.5;
  PrefetchMode prefetch = PrefetchMode::Auto;
  std::uint64_t direct_io_prefetch_bytes = 1048576;

  bool operator==(const DiskAccessSettings&) const = default;
};

// Each reads its variable now (nothing is cached); an unset, non-UTF-8 or
// unrecognised value is none (false).
bool read_env_use_mmap();
std::optional<DiskAccessMode> read_env_disk_access_mode();
std::optional<PrefetchMode> read_env_prefetch();

// The parsers behind the three readers, on a value already read.
bool parse_env_use_mmap(std::string_view value);
std::optional<DiskAccessMode> parse_env_disk_access_mode(std::string_view value);
std::optional<PrefetchMode> parse_env_prefetch(std::string_view value);

// The settings as the configuration's storage section holds them.
DiskAccessSettings disk_access_settings_from(const StorageConfig& storage);

// `configured` with the environment applied: a recognised mode or prefetch
// value replaces the configured one; HALVEX_USE_MMAP can only switch
// memory-mapped reads on, never off.
DiskAccessSettings apply_disk_access_env(DiskAccessSettings configured);

}  // namespace hx
