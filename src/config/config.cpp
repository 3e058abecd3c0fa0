/*
 * Converts the configuration's enumerations to and from their JSON texts. Each enumeration has one
 * compile-time table of value and text pairs, and both directions search that same table, so a
 * text that is written out is also the text that is read back. The public functions only pick the
 * table; `name_of` and `from_name` do the linear search. The returned views point at string
 * literals and stay valid for the life of the program.
 */
#include "config/config.h"

#include <array>
#include <utility>

namespace hx {
namespace {

// N must equal the number of rows. A spare row would be value-initialised to the enumerator 0 with
// an empty text, and `from_name` would then match an empty name.
template <typename E, std::size_t N>
using NameTable = std::array<std::pair<E, std::string_view>, N>;

constexpr NameTable<CompressionAlgorithm, 5> kCompressionAlgorithmNames = {{
    {CompressionAlgorithm::None, "None"},
    {CompressionAlgorithm::Lz4, "Lz4"},
    {CompressionAlgorithm::Snappy, "Snappy"},
    {CompressionAlgorithm::Deflate, "Deflate"},
    {CompressionAlgorithm::Zstd, "Zstd"},
}};

constexpr NameTable<SyncMode, 3> kSyncModeNames = {{
    {SyncMode::None, "None"},
    {SyncMode::Normal, "Normal"},
    {SyncMode::Full, "Full"},
}};

// These texts are lower case, unlike the two tables above, and matching is exact: "mmap" is found,
// "Mmap" is not.
constexpr NameTable<DiskAccessMode, 4> kDiskAccessModeNames = {{
    {DiskAccessMode::Auto, "auto"},
    {DiskAccessMode::Buffered, "buffered"},
    {DiskAccessMode::Mmap, "mmap"},
    {DiskAccessMode::Direct, "direct"},
}};

constexpr NameTable<PrefetchMode, 4> kPrefetchModeNames = {{
    {PrefetchMode::Off, "off"},
    {PrefetchMode::Sequential, "sequential"},
    {PrefetchMode::WillNeed, "willneed"},
    {PrefetchMode::Auto, "auto"},
}};

constexpr NameTable<CachePolicy, 3> kCachePolicyNames = {{
    {CachePolicy::Lru, "Lru"},
    {CachePolicy::Lfu, "Lfu"},
    {CachePolicy::Arc, "Arc"},
}};

template <typename E, std::size_t N>
std::string_view name_of(const NameTable<E, N>& table, E value) {
  for (const auto& [v, name] : table) {
    if (v == value) return name;
  }
  // Reached only for a value without a row, such as an enumerator added to config.h but not to its
  // table.
  return "?";
}

template <typename E, std::size_t N>
std::optional<E> from_name(const NameTable<E, N>& table, std::string_view name) {
  for (const auto& [v, text] : table) {
    if (text == name) return v;
  }
  return std::nullopt;
}

}  // namespace

std::string_view compression_algorithm_name(CompressionAlgorithm v) { return name_of(kCompressionAlgorithmNames, v); }
std::string_view sync_mode_name(SyncMode v) { return name_of(kSyncModeNames, v); }
std::string_view disk_access_mode_name(DiskAccessMode v) { return name_of(kDiskAccessModeNames, v); }
std::string_view prefetch_mode_name(PrefetchMode v) { return name_of(kPrefetchModeNames, v); }
std::string_view cache_policy_name(CachePolicy v) { return name_of(kCachePolicyNames, v); }

std::optional<CompressionAlgorithm> compression_algorithm_from_name(std::string_view name) {
  return from_name(kCompressionAlgorithmNames, name);
}
std::optional<SyncMode> sync_mode_from_name(std::string_view name) { return from_name(kSyncModeNames, name); }
std::optional<DiskAccessMode> disk_access_mode_from_name(std::string_view name) {
  return from_name(kDiskAccessModeNames, name);
}
std::optional<PrefetchMode> prefetch_mode_from_name(std::string_view name) {
  return from_name(kPrefetchModeNames, name);
}
std::optional<CachePolicy> cache_policy_from_name(std::string_view name) {
  return from_name(kCachePolicyNames, name);
}

}  // namespace hx
