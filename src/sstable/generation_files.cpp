/*
 * Records the identity, size and modification time of a generation's files, so that two such lists
 * can be compared to detect a change. Data.db is stamped first, then TOC.txt is read and checked,
 * and the components it lists follow in its order. A failed check returns an error and no partial
 * list.
 */
#include "sstable/generation_files.h"

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "format/descriptor/component.h"
#include "format/descriptor/path_parts.h"
#include "os/component_file.h"
#include "os/file.h"

namespace hx {
namespace {

constexpr std::string_view kDataComponent = "Data.db";

Result<ComponentStamp> stamp(const std::string& path, std::string_view why) {
  auto stat = stat_path(path);
  if (!stat) {
    return fail(Error::corruption(fmt::format("{} {}: {}", path, why, stat.error().to_string())));
  }
  return ComponentStamp{path, stat->device, stat->inode, stat->size, stat->mtime_ns};
}

}  // namespace

Result<std::vector<ComponentStamp>> stamp_generation_files(const std::string& data_path) {
  std::vector<ComponentStamp> out;
  HX_ASSIGN_OR_RETURN(ComponentStamp data, stamp(data_path, "cannot be opened"));
  out.push_back(std::move(data));
  // Without the standard ending there is no base name from which to derive siblings, so the data
  // file is the only stamp.
  if (!data_path.ends_with(kDataComponent)) return out;
  // The base keeps its trailing separator: "nb-1-big-Data.db" gives "nb-1-big-", to which a
  // component name is appended directly.
  const std::string base = data_path.substr(0, data_path.size() - kDataComponent.size());
  const std::string toc_path = base + std::string(component_file_name(SSTableComponent::Toc));
  auto content = read_component_file(toc_path);
  if (!content) {
    // The kind of the read error is kept, so a failed read is not turned into corruption as the
    // failures below are.
    return fail(Error::make(content.error().kind(),
                            fmt::format("Failed to read {}: {}", toc_path, content.error().to_string())));
  }
  // An empty optional means that there is no TOC.txt, which is accepted; the list then holds
  // Data.db alone.
  if (!*content) return out;
  const std::string_view text(reinterpret_cast<const char*>((*content)->data()), (*content)->size());
  auto components = parse_toc(text);
  if (!components) {
    return fail(Error::corruption(fmt::format("{}: {}", toc_path, components.error().message())));
  }
  const auto lists = [&](SSTableComponent c) {
    return std::find(components->begin(), components->end(), c) != components->end();
  };
  if (!lists(SSTableComponent::Data)) {
    return fail(Error::corruption(fmt::format("{} does not list {}: the generation has no data to read", toc_path,
                                              kDataComponent)));
  }
  const std::string compression_path = base + std::string(component_file_name(SSTableComponent::CompressionInfo));
  if (!lists(SSTableComponent::CompressionInfo) && entry_exists(compression_path)) {
    return fail(Error::corruption(fmt::format(
        "{} does not list {}, which lies beside: Cassandra would read the compressed {} as plain bytes", toc_path,
        compression_path, data_path)));
  }
  HX_ASSIGN_OR_RETURN(ComponentStamp toc, stamp(toc_path, "cannot be opened"));
  out.push_back(std::move(toc));
  for (SSTableComponent c : *components) {
    // Both are already in the list and would otherwise be stamped twice.
    if (c == SSTableComponent::Data || c == SSTableComponent::Toc) continue;
    const std::string path = base + std::string(component_file_name(c));
    // Only ENOENT counts as absent. Another failure, such as denied permission, says nothing about
    // absence and is returned as an error, as is a missing CompressionInfo.db, without which
    // compressed data cannot be decoded.
    auto stat = stat_path(path);
    if (stat) {
      out.push_back(ComponentStamp{path, stat->device, stat->inode, stat->size, stat->mtime_ns});
    } else if (stat.error().os_errno() == ENOENT && c != SSTableComponent::CompressionInfo) {
      out.push_back(ComponentStamp{path});
    } else {
      return fail(Error::corruption(
          fmt::format("{} is listed in {} but missing: {}", path, toc_path, stat.error().to_string())));
    }
  }
  return out;
}

bool stamps_list(const std::vector<ComponentStamp>& stamps, std::string_view component_path) {
  for (const ComponentStamp& s : stamps) {
    // Compares the text of the paths, so the argument must be spelled as the stamps were built,
    // from the same data path. A component stamped as absent also matches.
    if (s.path == component_path) return true;
  }
  return false;
}

}  // namespace hx
