/*
 * Builds the disk access settings in two steps: copy them from the storage configuration, then lay
 * the environment variables over them. A variable's text is trimmed and lower-cased, then compared
 * as a whole with a table of accepted words. Text that matches no word gives no value, so a
 * misspelt variable leaves the configured setting in place instead of raising an error.
 */
#include "sstable/disk_access.h"

#include <array>
#include <cstdlib>
#include <string>
#include <utility>

#include "format/descriptor/path_parts.h"

namespace hx {
namespace {

constexpr const char* kEnvUseMmap = "HALVEX_USE_MMAP";
constexpr const char* kEnvDiskAccessMode = "HALVEX_DISK_ACCESS_MODE";
constexpr const char* kEnvPrefetch = "HALVEX_PREFETCH";

// Entries here and in the two tables below must be lower case with no outer white space, because
// input is brought to that form before an exact comparison.
constexpr std::array<std::string_view, 4> kTrueWords = {"1", "on", "yes", "true"};

// "auto" is a value like the others: setting it replaces a configured mode such as Direct, whereas
// an unset variable leaves that mode alone.
constexpr std::array<std::pair<std::string_view, DiskAccessMode>, 9> kModeWords = {{
    {"auto", DiskAccessMode::Auto},
    {"buffer", DiskAccessMode::Buffered},
    {"buffered", DiskAccessMode::Buffered},
    {"mmap", DiskAccessMode::Mmap},
    {"mapped", DiskAccessMode::Mmap},
    {"direct", DiskAccessMode::Direct},
    {"directio", DiskAccessMode::Direct},
    {"direct_io", DiskAccessMode::Direct},
    {"o_direct", DiskAccessMode::Direct},
}};

constexpr std::array<std::pair<std::string_view, PrefetchMode>, 9> kPrefetchWords = {{
    {"no", PrefetchMode::Off},
    {"off", PrefetchMode::Off},
    {"none", PrefetchMode::Off},
    {"seq", PrefetchMode::Sequential},
    {"sequential", PrefetchMode::Sequential},
    {"willneed", PrefetchMode::WillNeed},
    {"will_need", PrefetchMode::WillNeed},
    {"will-need", PrefetchMode::WillNeed},
    {"auto", PrefetchMode::Auto},
}};

// Length of the Unicode white-space character at the start of `s`, or 0.
size_t whitespace_prefix(std::string_view s) {
  if (s.empty()) return 0;
  // Reads past the end give 0, which matches none of the continuation bytes below, so a truncated
  // sequence counts as no white space.
  const auto b = [&](size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u; };
  const unsigned c = b(0);
  if ((c >= 0x09 && c <= 0x0D) || c == 0x20) return 1;
  if (c == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;  // U+1680
  if (c == 0xE2 && b(1) == 0x80 && ((b(2) >= 0x80 && b(2) <= 0x8A) || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF))
    return 3;  // U+2000..U+200A, U+2028, U+2029, U+202F
  if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
  return 0;
}

// Length of the Unicode white-space character that ends `s`, or 0.
size_t whitespace_suffix(std::string_view s) {
  for (size_t len = 1; len <= 3 && len <= s.size(); ++len) {
    const std::string_view tail = s.substr(s.size() - len);
    // The match must fill the whole tail, or white space followed by other text would be trimmed
    // too. For a value ending in C2 A0, the tail A0 gives 0 and the tail C2 A0 gives 2, so both
    // bytes go.
    if (whitespace_prefix(tail) == len) return len;
  }
  return 0;
}

// Trimmed and ASCII-lower-cased; none for a value that is not UTF-8.
std::optional<std::string> normalise(std::string_view value) {
  if (!is_valid_utf8(value)) return std::nullopt;
  while (size_t n = whitespace_prefix(value)) value.remove_prefix(n);
  while (size_t n = whitespace_suffix(value)) value.remove_suffix(n);
  // A value of white space alone ends up empty here and matches no table word; " Direct_IO "
  // becomes "direct_io".
  std::string out(value);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::optional<std::string_view> env_value(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  // The view points into the environment's own storage, so it must be parsed before anything
  // changes the environment. A variable set to nothing is returned as an empty view, not as unset.
  return std::string_view(v);
}

}  // namespace

bool parse_env_use_mmap(std::string_view value) {
  const auto v = normalise(value);
  // False covers both an explicit "off" and text that cannot be understood; the caller cannot tell
  // them apart.
  if (!v) return false;
  for (auto w : kTrueWords) {
    if (*v == w) return true;
  }
  return false;
}

std::optional<DiskAccessMode> parse_env_disk_access_mode(std::string_view value) {
  const auto v = normalise(value);
  if (!v) return std::nullopt;
  for (const auto& [word, mode] : kModeWords) {
    if (*v == word) return mode;
  }
  return std::nullopt;
}

std::optional<PrefetchMode> parse_env_prefetch(std::string_view value) {
  const auto v = normalise(value);
  if (!v) return std::nullopt;
  for (const auto& [word, mode] : kPrefetchWords) {
    if (*v == word) return mode;
  }
  return std::nullopt;
}

bool read_env_use_mmap() {
  const auto v = env_value(kEnvUseMmap);
  return v && parse_env_use_mmap(*v);
}

std::optional<DiskAccessMode> read_env_disk_access_mode() {
  const auto v = env_value(kEnvDiskAccessMode);
  return v ? parse_env_disk_access_mode(*v) : std::nullopt;
}

std::optional<PrefetchMode> read_env_prefetch() {
  const auto v = env_value(kEnvPrefetch);
  return v ? parse_env_prefetch(*v) : std::nullopt;
}

// Fields are copied one by one, so a setting added to both structs must also be added here or it
// silently keeps its default.
DiskAccessSettings disk_access_settings_from(const StorageConfig& storage) {
  DiskAccessSettings s;
  s.use_mmap = storage.use_mmap;
  s.mmap_min_size_bytes = storage.mmap_min_size_bytes;
  s.disk_access_mode = storage.disk_access_mode;
  s.direct_io_memory_fraction = storage.direct_io_memory_fraction;
  s.prefetch = storage.prefetch;
  s.direct_io_prefetch_bytes = storage.direct_io_prefetch_bytes;
  return s;
}

DiskAccessSettings apply_disk_access_env(DiskAccessSettings configured) {
  // The three variables are applied independently and conflicts are not settled here:
  // HALVEX_USE_MMAP=1 with HALVEX_DISK_ACCESS_MODE=buffered yields use_mmap true and mode Buffered
  // together.
  if (read_env_use_mmap()) configured.use_mmap = true;
  if (auto mode = read_env_disk_access_mode()) configured.disk_access_mode = *mode;
  if (auto prefetch = read_env_prefetch()) configured.prefetch = *prefetch;
  return configured;
}

}  // namespace hx
