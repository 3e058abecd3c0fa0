#include "schema/files/schema_files.h"

#include <algorithm>
#include <set>
#include <system_error>

#include "base/unicode.h"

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
  std::error_code ec;
  const auto real = fs::canonical(dir, ec);
  if (!ec && !walked.insert(real).second) return {};

  fs::directory_iterator it(dir, ec);
  if (ec) return fail(Error::io_errno(ec.value()));
  std::vector<fs::path> paths;
  // A listing that fails part-way is an error, never a shorter list of files.
  while (it != fs::directory_iterator()) {
    paths.push_back(it->path());
    it.increment(ec);
    if (ec) return fail(Error::io_errno(ec.value()));
  }
  std::sort(paths.begin(), paths.end());
  for (const auto& path : paths) {
    const auto status = fs::status(path, ec);
    if (ec) continue;
    if (fs::is_regular_file(status)) {
      if (has_schema_extension(path)) out.push_back(path);
    } else if (fs::is_directory(status)) {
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
