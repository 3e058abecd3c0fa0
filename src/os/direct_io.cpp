/*
 * Serves byte ranges of a file with reads that bypass the page cache, for callers whose own
 * offsets and lengths need no alignment. DirectReadAt::open sets O_DIRECT on a read-only
 * descriptor; read_at then widens a request to whole 4096-byte blocks, reads them into a fresh
 * AlignedBuffer and copies out the part asked for.
 */
#include "os/direct_io.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <fcntl.h>

namespace hx {

Result<FileDescriptor> open_direct(const std::string& path) {
  HX_ASSIGN_OR_RETURN(FileDescriptor fd, FileDescriptor::open_read_only(path));
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_DIRECT) < 0) return fail(Error::io_errno(errno));
  return fd;
}

void AlignedBuffer::Free::operator()(std::uint8_t* p) const { std::free(p); }

Result<AlignedBuffer> AlignedBuffer::allocate(std::uint64_t size) {
  // std::aligned_alloc is given a multiple of the alignment; the last test matters where size_t is
  // narrower than 64 bits.
  if (size == 0 || size % kDirectIoAlignment != 0 || size > std::numeric_limits<size_t>::max()) {
    return fail(Error::io_other("aligned buffer size must be a non-zero multiple of 4096"));
  }
  void* p = std::aligned_alloc(kDirectIoAlignment, static_cast<size_t>(size));
  if (p == nullptr) return fail(Error::io_other("aligned alloc failed"));
  std::memset(p, 0, static_cast<size_t>(size));
  AlignedBuffer b;
  b.data_.reset(static_cast<std::uint8_t*>(p));
  b.size_ = size;
  return b;
}

Result<std::shared_ptr<const DirectReadAt>> DirectReadAt::open(const std::string& path, std::uint64_t length) {
  HX_ASSIGN_OR_RETURN(FileDescriptor fd, open_direct(path));
  return std::make_shared<const DirectReadAt>(std::make_shared<const FileDescriptor>(std::move(fd)), length);
}

Result<size_t> DirectReadAt::read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const {
  if (offset >= length_ || buffer.empty()) return size_t{0};
  // Checked first so that offset + buffer.size() below cannot wrap round to a small end.
  if (buffer.size() > std::numeric_limits<std::uint64_t>::max() - offset) {
    return fail(Error::corruption("direct read_at: offset+len overflow"));
  }
  const std::uint64_t start = align_down(offset, kDirectIoAlignment);
  std::uint64_t end = std::min<std::uint64_t>(offset + buffer.size(), length_);
  // One call reads at most kMaxDirectRead aligned bytes; the caller gets a
  // short count and reads on, so the buffer never outgrows that cap.
  end = std::min(end, start + kMaxDirectRead);
  // With a file and length_ of 5050 bytes, 100 bytes asked at 5000 give start 4096, end 5050 and
  // span_end 8192; got is 954, delta 904, and 50 bytes are copied.
  const std::uint64_t span_end = align_down(end + kDirectIoAlignment - 1, kDirectIoAlignment);
  const std::uint64_t size = std::max(span_end - start, kDirectIoAlignment);
  HX_ASSIGN_OR_RETURN(AlignedBuffer aligned, AlignedBuffer::allocate(size));
  HX_ASSIGN_OR_RETURN(size_t got, file_->pread_some(start, aligned.span()));
  const std::uint64_t delta = offset - start;
  // The read ended at or before `offset`; without this test got - delta would wrap.
  if (got <= delta) return size_t{0};
  const size_t n = std::min<std::uint64_t>(buffer.size(), got - delta);
  std::memcpy(buffer.data(), aligned.data() + delta, n);
  return n;
}

}  // namespace hx
