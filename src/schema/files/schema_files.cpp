#include "schema/files/schema_files.h"

#include <algorithm>
#include <set>

#include "base/unicode.h"
#include "os/directory.h"

namespace hx {
namespace {

namespace fs = std::filesystem;

bool has_schema_extension(const fs::path& path) {
  const auto ext = path.extension().native();
  if (ext.size() < 2) return false;
  const auto lower = unicode::to_lower(std::string_view(ext).substr(1));
  return lower == "json" || lower == "cql";
}

Status collect(const fs::path& dir, std::vector<fs::path>& out, std::set<fs::path>& walked) {
  if (auto real = canonical_path(dir); real && !walked.insert(*real).second) return {};

  HX_ASSIGN_OR_RETURN(DirStream listing, open_dir(dir));
  std::vector<fs::path> paths;
  // A listing that fails part-way is an error, never a shorter list of files.
  for (;;) {
    HX_ASSIGN_OR_RETURN(auto entry, listing.next());
    if (!entry) break;
    paths.push_back(std::move(entry->path));
  }
  std::sort(paths.begin(), paths.end());
  for (const auto& path : paths) {
    const auto type = path_type(path);
    if (!type) continue;
    if (*type == fs::file_type::regular) {
      if (has_schema_extension(path)) out.push_back(path);
    } else if (*type == fs::file_type::directory) {
      HX_TRY(collect(path, out, walked));
    }
  }
  return {};
}

}  // namespace

Status collect_schema_files(const fs::path& dir, std::vector<fs::path>& out) {
  std::set<fs::path> walked;
  return collect(dir, out, walked);
}

}  // namespace hx
