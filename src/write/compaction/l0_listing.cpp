#include "write/compaction/l0_listing.h"

#include <string>
#include <string_view>

#include "os/directory.h"
#include "os/file.h"

namespace hx {
namespace {

constexpr std::string_view kNamePrefix = "nb-";
constexpr std::string_view kNameSuffix = "-big-Data.db";
constexpr std::string_view kDataComponent = "-Data.db";
constexpr std::string_view kTocComponent = "-TOC.txt";

bool written_here(std::string_view name) {
  return name.size() >= kNamePrefix.size() + kNameSuffix.size() && name.starts_with(kNamePrefix) &&
         name.ends_with(kNameSuffix);
}

}  // namespace

Status list_l0_data_files(const std::filesystem::path& directory, unsigned depth,
                          std::vector<std::filesystem::path>& out) {
  auto listing = open_dir(directory);
  if (!listing) return fail(Error::storage("Failed to read data directory: " + listing.error().message()));
  for (;;) {
    auto entry = listing->next();
    if (!entry) return fail(Error::storage("Failed to read directory entry: " + entry.error().message()));
    if (!*entry) break;
    const DirEntry& e = **entry;
    if (written_here(e.file_name)) {
      // A matching name is never descended into, whatever it is.
      const std::string toc =
          e.file_name.substr(0, e.file_name.size() - kDataComponent.size()) + std::string(kTocComponent);
      if (path_exists((directory / toc).string())) out.push_back(e.path);
      continue;
    }
    // A link is not followed: what a compaction lists it may later remove,
    // and nothing outside the write directory is ever removed.
    if (depth == 0 || e.type != std::filesystem::file_type::directory) continue;
    HX_TRY(list_l0_data_files(e.path, depth - 1, out));
  }
  return {};
}

}  // namespace hx
