#include "write/deferred_delete.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/utf8_validation.h"
#include "os/directory.h"
#include "os/file.h"
#include "os/writable_file.h"

namespace hx {
namespace {

constexpr std::string_view kDataSuffix = "-Data.db";

// TOC.txt first; the rest in no order that matters once it is gone.
constexpr std::array<std::string_view, 9> kRemovalOrder = {
    "TOC.txt", "Data.db", "Index.db", "Summary.db", "Statistics.db", "CompressionInfo.db", "CRC.db", "Filter.db",
    "Digest.crc32"};

}  // namespace

namespace {

// The base name of the generation whose Data.db is `data_path`, or why the
// path names none.
Result<std::string> generation_base(const std::filesystem::path& data_path) {
  const std::string name = data_path.filename().string();
  if (!is_valid_utf8(name)) return fail(Error::storage("Invalid SSTable path"));
  if (name.size() <= kDataSuffix.size() || !name.ends_with(kDataSuffix)) {
    return fail(Error::storage("Invalid Data.db filename"));
  }
  if (data_path.parent_path().empty()) {
    return fail(Error::storage(fmt::format("Data.db path has no parent directory: {}", data_path.string())));
  }
  return name.substr(0, name.size() - kDataSuffix.size());
}

}  // namespace

Status delete_components_deferred(const std::filesystem::path& data_path) {
  HX_TRY(generation_base(data_path));
  auto dir = open_dir_handle(data_path.parent_path());
  if (!dir) {
    if (dir.error().os_errno() == ENOENT) return {};  // nothing left to remove
    return fail(Error::storage(fmt::format("Deferred delete could not open {}: {}", data_path.parent_path().string(),
                                           dir.error().message())));
  }
  return delete_components_deferred(*dir, data_path);
}

Status delete_components_deferred(const DirHandle& dir_handle, const std::filesystem::path& data_path) {
  HX_ASSIGN_OR_RETURN(const std::string base, generation_base(data_path));
  const std::filesystem::path dir = data_path.parent_path();
  std::vector<std::string> failures;
  for (std::string_view component : kRemovalOrder) {
    const std::string name = base + "-" + std::string(component);
    const std::string path = (dir / name).string();
    if (!dir_handle.child_entry_type(name, path)) continue;
    if (Status removed = dir_handle.remove_child(name, path); !removed) {
      failures.push_back(path + ": " + removed.error().to_string());
      continue;
    }
    if (component == kRemovalOrder.front()) {
      // The unpublishing must be on disk before any data file goes: were the
      // order lost in a crash, a TOC.txt could come back beside a
      // generation that has lost files.
      if (Status synced = dir_handle.sync(dir.string()); !synced) {
        return fail(Error::storage(fmt::format(
            "Deferred delete left the generation {} in place: the directory {} could not be synced after its TOC.txt "
            "was removed: {}",
            base, dir.string(), synced.error().to_string())));
      }
    }
  }
  if (!failures.empty()) {
    return fail(Error::storage(
        fmt::format("Deferred delete left {} orphaned component(s) (unpublished, reclaimed on next startup): {}",
                    failures.size(), fmt::join(failures, "; "))));
  }
  return {};
}

}  // namespace hx
