#include "format/descriptor/sstable_paths.h"

#include <array>
#include <vector>

#include <fmt/format.h>

#include "format/descriptor/descriptor.h"
#include "format/descriptor/path_parts.h"

namespace hx {
namespace {

constexpr std::string_view kUnknown = "unknown";
// Length of the hexadecimal table id that Cassandra appends to table directories.
constexpr size_t kTableIdHexDigits = 32;
// Version words a generation number may follow in a file name.
constexpr std::array<std::string_view, 4> kVersionWords = {"na", "nb", "oa", "da"};
// The fallback rule takes only small bare numbers as a generation.
constexpr std::uint64_t kMaxBareGeneration = 999999;

// The returned view points into the original path text rather than into `parts`, so callers may
// pass a temporary.
std::optional<std::string_view> usable_name(const std::optional<PathParts>& parts) {
  if (!parts) return std::nullopt;
  auto name = parts->file_name();
  if (!name || !is_valid_utf8(*name)) return std::nullopt;
  return name;
}

bool is_version_word(std::string_view s) {
  for (auto w : kVersionWords) {
    if (w == s) return true;
  }
  return false;
}

}  // namespace

std::string keyspace_from_path(std::string_view path) {
  const auto parts = PathParts::split(path);
  const auto parent = parts.parent();
  if (!parent) return std::string(kUnknown);
  const auto name = usable_name(parent->parent());
  return name ? std::string(*name) : std::string(kUnknown);
}

std::string table_from_path(std::string_view path) {
  return table_name_from_dir(path).value_or(std::string(kUnknown));
}

std::uint64_t generation_from_path(std::string_view path) {
  const auto parts = PathParts::split(path);
  std::string_view name;
  if (auto n = parts.file_name(); n && is_valid_utf8(*n)) name = *n;
  std::vector<std::string_view> segs;
  size_t pos = 0;
  while (true) {
    const size_t next = name.find('-', pos);
    segs.push_back(name.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos));
    if (next == std::string_view::npos) break;
    pos = next + 1;
  }
  // The usual form, with the version first: nb-7-big-Data.db gives 7. A generation that is not a
  // number falls through to the rules below.
  if (segs.size() >= 3 && is_version_word(segs[0])) {
    if (auto g = generation_number(segs[1])) return *g;
  }
  // Longer names may carry other pieces before the version: ks-t-nb-5-Data.db has its version word
  // at index 2 and gives 5. A version word counts only with at least two pieces after it.
  if (segs.size() >= 5) {
    for (size_t k = 0; k + 3 <= segs.size(); ++k) {
      if (!is_version_word(segs[k])) continue;
      if (auto g = generation_number(segs[k + 1])) return *g;
    }
  }
  // Last resort, the first bare number from 1 to kMaxBareGeneration: backup-0-12-x.db skips 0 and
  // gives 12. The extension is still attached to the last piece, so "12.db" is no number.
  for (auto s : segs) {
    if (auto g = generation_number(s)) {
      if (*g >= 1 && *g <= kMaxBareGeneration) return *g;
    }
  }
  // Zero stands for no number found, but nb-0-big-Data.db also returns 0 through the first rule.
  return 0;
}

std::optional<std::string> table_name_from_dir(std::string_view path) {
  const auto name = usable_name(PathParts::split(path).parent());
  if (!name) return std::nullopt;
  // Only the text after the last dash can be the table id. With 32 hexadecimal digits there, the
  // id and its dash are cut off; "users-abc" stays whole.
  const size_t dash = name->rfind('-');
  if (dash != std::string_view::npos) {
    const std::string_view suffix = name->substr(dash + 1);
    bool hex = suffix.size() == kTableIdHexDigits;
    for (char c : suffix) {
      hex = hex && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
    }
    if (hex) return std::string(name->substr(0, dash));
  }
  return std::string(*name);
}

Result<KeyspaceAndTable> extract_keyspace_and_table(std::string_view path) {
  auto table = table_name_from_dir(path);
  if (!table) {
    return fail(Error::invalid_path(fmt::format("Cannot extract table name from SSTable path: {}", path)));
  }
  const auto parts = PathParts::split(path);
  const auto table_dir = parts.parent();
  // The table directory may have nothing above it, as in "users/nb-1-big-Data.db": the table is
  // found, but the keyspace is not, and the call fails.
  const auto keyspace = usable_name(table_dir ? table_dir->parent() : std::nullopt);
  if (!keyspace) {
    return fail(Error::invalid_path(fmt::format(
        "Cannot extract keyspace from SSTable path: {}. Expected Cassandra directory structure: "
        "<data_dir>/<keyspace>/<table-uuid>/file",
        path)));
  }
  return KeyspaceAndTable{std::string(*keyspace), std::move(*table)};
}

}  // namespace hx
