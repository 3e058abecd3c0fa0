/*
 * Reads a whole file into memory, up to a size limit set by the caller. The public functions open
 * the file, by path or within a directory, and hand the descriptor to read_open_file, which sizes,
 * checks and reads it. Only read_component_file treats a missing file as an empty result.
 */
#include "os/component_file.h"

#include <cerrno>
#include <memory>
#include <span>

#include <fmt/format.h>

#include "os/file.h"
#include "os/read_at.h"

namespace hx {
namespace {

// Sizes and reads the open file into a container of bytes.
template <typename Bytes>
Result<Bytes> read_open_file(FileDescriptor fd, std::uint64_t max_size, std::string_view what) {
  HX_ASSIGN_OR_RETURN(FileStat st, fd.stat());
  // Checked before the buffer is allocated, so an oversized file costs no memory. A file of
  // exactly max_size passes.
  if (st.size > max_size) {
    return fail(Error::corruption(
        fmt::format("{}: file size {} exceeds the limit of {} bytes{}", fd.path(), st.size, max_size, what)));
  }
  Bytes content(static_cast<size_t>(st.size), 0);
  // Takes the descriptor over, so `fd` must not be used after this line.
  FileReadAt file(std::make_shared<const FileDescriptor>(std::move(fd)), st.size);
  const std::span<std::uint8_t> bytes(reinterpret_cast<std::uint8_t*>(content.data()), content.size());
  HX_TRY(file.read_exact_at(0, bytes));
  return content;
}

}  // namespace

Result<std::optional<std::vector<std::uint8_t>>> read_component_file(const std::string& path, std::uint64_t max_size) {
  using Out = std::optional<std::vector<std::uint8_t>>;
  auto fd = FileDescriptor::open_read_only(path);
  if (!fd) {
    // Only a missing file counts as absent; other failures to open, such as denied permission,
    // stay errors.
    if (fd.error().os_errno() == ENOENT) return Out{};
    return fail(fd.error());
  }
  HX_ASSIGN_OR_RETURN(auto content,
                      read_open_file<std::vector<std::uint8_t>>(std::move(*fd), max_size, " for a metadata component"));
  return Out{std::move(content)};
}

Result<std::string> read_whole_file_in(const DirHandle& dir, std::string_view name, const std::string& path,
                                       std::uint64_t max_size) {
  HX_ASSIGN_OR_RETURN(FileDescriptor fd, FileDescriptor::open_read_only_in(dir, name, path));
  return read_open_file<std::string>(std::move(fd), max_size, "");
}

Result<std::string> read_whole_file(const std::string& path, std::uint64_t max_size) {
  HX_ASSIGN_OR_RETURN(FileDescriptor fd, FileDescriptor::open_read_only(path));
  return read_open_file<std::string>(std::move(fd), max_size, "");
}

}  // namespace hx
