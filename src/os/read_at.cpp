/*
 * Picks a mapped, uncached or buffered reader for a file, and builds read_exact_at on whichever
 * read_at that reader has, repeating it until the buffer is full.
 */
#include "os/read_at.h"

#include <fmt/format.h>

#include "os/direct_io.h"
#include "os/memory_map.h"

namespace hx {

Status ReadAt::read_exact_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const {
  size_t done = 0;
  while (done < buffer.size()) {
    // A short read is resumed where it stopped: 4096 bytes wanted at offset 100 that first give
    // 4000 go on with 96 at offset 4100.
    HX_ASSIGN_OR_RETURN(size_t n, read_at(offset + done, buffer.subspan(done)));
    if (n == 0) {
      return fail(Error::io_other(fmt::format("read_exact_at: reached EOF after {} of {} bytes at offset 0x{:x}", done,
                                              buffer.size(), offset)));
    }
    done += n;
  }
  return {};
}

Result<std::shared_ptr<const FileReadAt>> FileReadAt::open(const std::string& path, std::uint64_t length) {
  HX_ASSIGN_OR_RETURN(FileDescriptor fd, FileDescriptor::open_read_only(path));
  return std::make_shared<const FileReadAt>(std::make_shared<const FileDescriptor>(std::move(fd)), length);
}

Result<size_t> FileReadAt::read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const {
  return file_->pread_some(offset, buffer);
}

Result<std::shared_ptr<const ReadAt>> open_read_at(const std::string& path, DiskAccessMode mode,
                                                   std::uint64_t file_size, PrefetchMode prefetch) {
  if (mode == DiskAccessMode::Mmap) {
    if (auto m = MmapReadAt::open(path, prefetch)) return std::shared_ptr<const ReadAt>(std::move(*m));
  } else if (mode == DiskAccessMode::Direct) {
    if (auto d = DirectReadAt::open(path, file_size)) return std::shared_ptr<const ReadAt>(std::move(*d));
  }
  // Reached for the other modes and after a failed map or direct open, whose error is dropped: the
  // caller sees the buffered open's own result.
  HX_ASSIGN_OR_RETURN(auto f, FileReadAt::open(path, file_size));
  return std::shared_ptr<const ReadAt>(std::move(f));
}

}  // namespace hx
