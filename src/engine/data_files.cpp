#include "engine/data_files.h"

#include <utility>

#include "base/utf8_validation.h"
#include "format/descriptor/path_parts.h"
#include "format/descriptor/sstable_paths.h"
#include "os/directory.h"

namespace hx {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDataFileSuffix = "-Data.db";
constexpr std::string_view kAppleDoublePrefix = "._";
// The table name placeholder of generations that carry no name of their own.
constexpr std::string_view kPlaceholderTable = "test_table";

bool usable_entry_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && is_valid_utf8(name);
}

std::optional<std::string_view> usable_dir_name(const std::optional<PathParts>& dir) {
  if (!dir) return std::nullopt;
  auto name = dir->file_name();
  if (!name || !is_valid_utf8(*name)) return std::nullopt;
  return name;
}

}  // namespace

bool is_data_file_name(std::string_view name) {
  return name.size() >= kDataFileSuffix.size() && name.ends_with(kDataFileSuffix) &&
         !name.starts_with(kAppleDoublePrefix);
}

Result<std::vector<fs::path>> discover_data_files(const PlatformFs& platform_fs, const fs::path& dir, unsigned depth) {
  std::vector<fs::path> out;
  auto listing = platform_fs.read_dir(dir);
  // An unreadable directory (vanished, no permission) holds nothing we can
  // open; the rest of the walk still counts.
  if (!listing) return out;
  for (;;) {
    HX_ASSIGN_OR_RETURN(std::optional<DirEntry> entry, listing->next());
    if (!entry) break;
    if (!usable_entry_name(entry->file_name)) continue;
    if (is_data_file_name(entry->file_name)) {
      out.push_back(std::move(entry->path));
      continue;
    }
    // The listing's type is the entry's own: a link to a directory is a
    // link, so the walk never leaves the tree or loops through one.
    if (depth == 0 || entry->type != fs::file_type::directory) continue;
    HX_ASSIGN_OR_RETURN(std::vector<fs::path> below, discover_data_files(platform_fs, entry->path, depth - 1));
    for (auto& p : below) out.push_back(std::move(p));
  }
  return out;
}

Result<std::vector<fs::path>> list_table_dir_data_files(const PlatformFs& platform_fs,
                                                        const std::vector<fs::path>& dirs) {
  std::vector<fs::path> out;
  for (const fs::path& dir : dirs) {
    if (!platform_fs.exists(dir)) continue;
    auto listing = platform_fs.read_dir(dir);
    if (!listing) continue;
    for (;;) {
      HX_ASSIGN_OR_RETURN(std::optional<DirEntry> entry, listing->next());
      if (!entry) break;
      if (usable_entry_name(entry->file_name) && is_data_file_name(entry->file_name)) {
        out.push_back(std::move(entry->path));
      }
    }
  }
  return out;
}

std::optional<SSTableKeyspaceTable> sstable_keyspace_table(std::string_view path) {
  auto table = table_name_from_dir(path);
  if (!table) return std::nullopt;
  const auto table_dir = PathParts::split(path).parent();
  const auto keyspace = usable_dir_name(table_dir ? table_dir->parent() : std::nullopt);
  if (!keyspace) return std::nullopt;
  return SSTableKeyspaceTable{std::string(*keyspace), std::move(*table)};
}

std::optional<std::string> sstable_table_key(std::string_view path) {
  if (auto kt = sstable_keyspace_table(path)) return kt->keyspace + "." + kt->table;
  return table_name_from_dir(path);
}

std::optional<std::string> check_sstable_table_key(std::string_view path, std::string_view excluded,
                                                   std::string_view fallback) {
  if (auto kt = sstable_keyspace_table(path); kt && kt->table != excluded) return kt->keyspace + "." + kt->table;
  if (auto table = table_name_from_dir(path); table && *table != excluded) return table;
  if (fallback.empty() || fallback == kPlaceholderTable) return std::nullopt;
  return std::string(fallback);
}

fs::path canonical_path_or_self(const fs::path& path) {
  auto real = canonical_path(path);
  return real ? std::move(*real) : path;
}

}  // namespace hx
