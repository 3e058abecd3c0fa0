#include "os/read_at.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include <fmt/format.h>

namespace hx {
namespace {

Error eof_error(std::uint64_t done, std::uint64_t wanted, std::uint64_t offset) {
  return Error::io_other(
      fmt::format("read_exact_at: reached EOF after {} of {} bytes at offset 0x{:x}", done, wanted, offset));
}

}  // namespace

Status ReadAt::read_exact_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const {
  size_t done = 0;
  while (done < buffer.size()) {
    HX_ASSIGN_OR_RETURN(size_t n, read_at(offset + done, buffer.subspan(done)));
    if (n == 0) return fail(eof_error(done, buffer.size(), offset));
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

Status FileReadAt::read_exact_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const {
  size_t done = 0;
  while (done < buffer.size()) {
    HX_ASSIGN_OR_RETURN(size_t n, file_->pread_some(offset + done, buffer.subspan(done)));
    if (n == 0) return fail(eof_error(done, buffer.size(), offset));
    done += n;
  }
  return {};
}

Result<std::shared_ptr<const MmapReadAt>> MmapReadAt::open(const std::string& path, PrefetchMode prefetch) {
  HX_ASSIGN_OR_RETURN(FileDescriptor fd, FileDescriptor::open_read_only(path));
  HX_ASSIGN_OR_RETURN(FileStat st, fd.stat());
  HX_ASSIGN_OR_RETURN(auto map, MemoryMap::map(fd, st.size, prefetch));
  return std::make_shared<const MmapReadAt>(std::move(map));
}

Result<size_t> MmapReadAt::read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const {
  const auto bytes = map_->bytes();
  if (offset >= bytes.size()) return size_t{0};
  const size_t n = std::min<std::uint64_t>(buffer.size(), bytes.size() - offset);
  std::memcpy(buffer.data(), bytes.data() + offset, n);
  return n;
}

Result<std::shared_ptr<const DirectReadAt>> DirectReadAt::open(const std::string& path, std::uint64_t length) {
  HX_ASSIGN_OR_RETURN(FileDescriptor fd, FileDescriptor::open_direct(path));
  return std::make_shared<const DirectReadAt>(std::make_shared<const FileDescriptor>(std::move(fd)), length);
}

Result<size_t> DirectReadAt::read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const {
  if (offset >= length_ || buffer.empty()) return size_t{0};
  if (buffer.size() > std::numeric_limits<std::uint64_t>::max() - offset) {
    return fail(Error::corruption("direct read_at: offset+len overflow"));
  }
  const std::uint64_t start = align_down(offset, kDirectIoAlignment);
  std::uint64_t end = std::min<std::uint64_t>(offset + buffer.size(), length_);
  // One call reads at most kMaxDirectRead aligned bytes; the caller gets a
  // short count and reads on, so the buffer never outgrows that cap.
  end = std::min(end, start + kMaxDirectRead);
  const std::uint64_t span_end = align_down(end + kDirectIoAlignment - 1, kDirectIoAlignment);
  const std::uint64_t size = std::max(span_end - start, kDirectIoAlignment);
  HX_ASSIGN_OR_RETURN(AlignedBuffer aligned, AlignedBuffer::allocate(size));
  HX_ASSIGN_OR_RETURN(size_t got, file_->pread_some(start, aligned.span()));
  const std::uint64_t delta = offset - start;
  if (got <= delta) return size_t{0};
  const size_t n = std::min<std::uint64_t>(buffer.size(), got - delta);
  std::memcpy(buffer.data(), aligned.data() + delta, n);
  return n;
}

Result<std::shared_ptr<const ReadAt>> open_read_at(const std::string& path, DiskAccessMode mode,
                                                   std::uint64_t file_size, PrefetchMode prefetch) {
  if (mode == DiskAccessMode::Mmap) {
    if (auto m = MmapReadAt::open(path, prefetch)) return std::shared_ptr<const ReadAt>(std::move(*m));
  } else if (mode == DiskAccessMode::Direct) {
    if (auto d = DirectReadAt::open(path, file_size)) return std::shared_ptr<const ReadAt>(std::move(*d));
  }
  HX_ASSIGN_OR_RETURN(auto f, FileReadAt::open(path, file_size));
  return std::shared_ptr<const ReadAt>(std::move(f));
}

}  // namespace hx
