#include "write/compaction/l0_listing.h"

#include "os/directory.h"
#include "os/file.h"
#include "sstable/writer/component_files.h"

namespace hx {

Status list_l0_data_files(const std::filesystem::path& directory, unsigned depth,
                          std::vector<std::filesystem::path>& out) {
  auto listing = open_dir(directory);
  if (!listing) return fail(Error::storage("Failed to read data directory: " + listing.error().message()));
  for (;;) {
    auto entry = listing->next();
    if (!entry) return fail(Error::storage("Failed to read directory entry: " + entry.error().message()));
    if (!*entry) break;
    const DirEntry& e = **entry;
    if (const auto file = parse_written_file_name(e.file_name); file && file->component == SSTableComponent::Data) {
      // A matching name is never descended into, whatever it is.
      if (path_exists(component_path(directory, file->generation, SSTableComponent::Toc))) out.push_back(e.path);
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
