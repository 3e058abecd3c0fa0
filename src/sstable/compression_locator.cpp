/*
 * Derives a sibling path from the data path, then opens, sizes, reads and parses that file into a
 * shared immutable object. Absence is an empty optional inside a successful Result, so callers
 * must test both layers.
 */
#include "sstable/compression_locator.h"

#include <cerrno>
#include <vector>

#include <fmt/format.h>

#include "format/descriptor/descriptor.h"
#include "os/file.h"
#include "format/descriptor/path_parts.h"
#include "os/read_at.h"

namespace hx {

std::optional<std::string> own_compression_info_path(std::string_view data_path) {
  const auto base = sstable_base_name(data_path);
  if (!base) return std::nullopt;
  return sibling_path(data_path, *base + "-CompressionInfo.db");
}

Result<std::optional<std::shared_ptr<const CompressionInfo>>> load_own_compression_info(std::string_view data_path) {
  using Out = std::optional<std::shared_ptr<const CompressionInfo>>;
  const auto path = own_compression_info_path(data_path);
  if (!path) return Out{};
  auto fd = FileDescriptor::open_read_only(*path);
  if (!fd) {
    // Absence is judged from the open itself, so no earlier existence check can go stale; another
    // errno, such as EACCES, stays an error instead of passing for "uncompressed".
    if (fd.error().os_errno() == ENOENT) return Out{};
    return fail(Error::io_at(*path, fd.error()));
  }
  auto st = fd->stat();
  if (!st) return fail(Error::io_at(*path, st.error()));
  std::vector<std::uint8_t> content(static_cast<size_t>(std::min(st->size, kMaxCompressionInfoRead)));
  // The descriptor is moved from here, so the stat has to come first.
  FileReadAt file(std::make_shared<const FileDescriptor>(std::move(*fd)), st->size);
  if (auto read = file.read_exact_at(0, content); !read) return fail(Error::io_at(*path, read.error()));
  auto info = CompressionInfo::read(content);
  if (!info) {
    return fail(
        Error::corruption(fmt::format("Failed to parse CompressionInfo.db at {}: {}", *path, info.error().to_string())));
  }
  return Out{std::make_shared<const CompressionInfo>(std::move(*info))};
}

}  // namespace hx
