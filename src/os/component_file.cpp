#include "os/component_file.h"

#include <cerrno>
#include <memory>

#include <fmt/format.h>

#include "os/os_file.h"
#include "os/read_at.h"

namespace hx {

Result<std::optional<std::vector<std::uint8_t>>> read_component_file(const std::string& path, std::uint64_t max_size) {
  using Out = std::optional<std::vector<std::uint8_t>>;
  auto fd = FileDescriptor::open_read_only(path);
  if (!fd) {
    if (fd.error().os_errno() == ENOENT) return Out{};
    return fail(fd.error());
  }
  HX_ASSIGN_OR_RETURN(FileStat st, fd->stat());
  if (st.size > max_size) {
    return fail(Error::corruption(
        fmt::format("{}: file size {} exceeds the limit of {} bytes for a metadata component", path, st.size, max_size)));
  }
  std::vector<std::uint8_t> content(static_cast<size_t>(st.size));
  FileReadAt file(std::make_shared<const FileDescriptor>(std::move(*fd)), st.size);
  HX_TRY(file.read_exact_at(0, content));
  return Out{std::move(content)};
}

}  // namespace hx
