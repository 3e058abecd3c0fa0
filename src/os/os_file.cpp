/*
 * Wraps POSIX file calls in owning types and turns their failures into Error values carrying
 * errno. A descriptor is opened first and then serves positional reads, identity queries or a
 * whole-file map. Aligned buffers come from the C heap and are freed to match.
 */
#include "os/os_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hx {
namespace {

FileStat to_file_stat(const struct stat& st) {
  FileStat s;
  s.device = static_cast<std::uint64_t>(st.st_dev);
  s.inode = static_cast<std::uint64_t>(st.st_ino);
  s.size = static_cast<std::uint64_t>(st.st_size);
  // Widened to 64 bits before the multiplication; 1 s and 500000000 ns give 1500000000.
  s.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return s;
}

}  // namespace

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  // Without this test, self-assignment would close the descriptor and then keep its dead number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

Result<FileDescriptor> FileDescriptor::open_read_only(const std::string& path) {
  // O_CLOEXEC keeps the descriptor out of programs this process executes.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(Error::io_errno(errno));
  return FileDescriptor(fd);
}

Result<FileDescriptor> FileDescriptor::open_direct(const std::string& path) {
  HX_ASSIGN_OR_RETURN(FileDescriptor fd, open_read_only(path));
  const int flags = ::fcntl(fd.get(), F_GETFL);
  // The current flags are kept and O_DIRECT is added. errno is read before `fd` is destroyed, so
  // its close cannot overwrite it.
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_DIRECT) < 0) return fail(Error::io_errno(errno));
  return fd;
}

Result<size_t> FileDescriptor::pread_some(std::uint64_t offset, std::span<std::uint8_t> buffer) const {
  // Such an offset would turn negative as an off_t; it is answered like a read at the end of the
  // file.
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return size_t{0};
  const size_t want = static_cast<size_t>(std::min<std::uint64_t>(buffer.size(), kMaxPositionalRead));
  const ssize_t n = ::pread(fd_, buffer.data(), want, static_cast<off_t>(offset));
  if (n < 0) return fail(Error::io_errno(errno));
  return static_cast<size_t>(n);
}

// Asks about the open file itself, so the answer holds even if its path now names another file.
Result<FileStat> FileDescriptor::stat() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return fail(Error::io_errno(errno));
  return to_file_stat(st);
}

// Follows symbolic links, and reports whatever file the path names at this moment.
Result<FileStat> stat_path(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(Error::io_errno(errno));
  return to_file_stat(st);
}

MemoryMap::~MemoryMap() {
  if (length_ > 0) ::munmap(const_cast<std::uint8_t*>(data_), length_);
}

Result<std::shared_ptr<const MemoryMap>> MemoryMap::map(const FileDescriptor& fd, std::uint64_t length,
                                                        PrefetchMode prefetch) {
  // mmap refuses a length of 0; the null map made here is skipped by the destructor too.
  if (length == 0) return std::make_shared<const MemoryMap>(Key{}, nullptr, 0);
  if (length > std::numeric_limits<size_t>::max()) return fail(Error::io_errno(ENOMEM));
  void* p = ::mmap(nullptr, static_cast<size_t>(length), PROT_READ, MAP_SHARED, fd.get(), 0);
  if (p == MAP_FAILED) return fail(Error::io_errno(errno));
  // Owned from here on, so an advice failure cannot leak the map.
  auto m = std::make_shared<const MemoryMap>(Key{}, static_cast<const std::uint8_t*>(p), length);
  // Advice is a hint; the kernel refusing it changes nothing about the reads.
  if (prefetch == PrefetchMode::Sequential) {
    ::madvise(p, static_cast<size_t>(length), MADV_SEQUENTIAL);
  } else if (prefetch == PrefetchMode::WillNeed) {
    ::madvise(p, static_cast<size_t>(length), MADV_WILLNEED);
  }
  return m;
}

// Memory from aligned_alloc must go back through free, not the delete[] that unique_ptr would use
// by default.
void AlignedBuffer::Free::operator()(std::uint8_t* p) const { std::free(p); }

Result<AlignedBuffer> AlignedBuffer::allocate(std::uint64_t size) {
  // For example, 8192 passes, while 6000 is refused because it leaves a remainder of 1904.
  if (size == 0 || size % kDirectIoAlignment != 0 || size > std::numeric_limits<size_t>::max()) {
    return fail(Error::io_other("aligned buffer size must be a non-zero multiple of 4096"));
  }
  void* p = std::aligned_alloc(kDirectIoAlignment, static_cast<size_t>(size));
  if (p == nullptr) return fail(Error::io_other("aligned alloc failed"));
  // After a short read, the rest of a fresh buffer is zeros rather than old heap contents.
  std::memset(p, 0, static_cast<size_t>(size));
  AlignedBuffer b;
  b.data_.reset(static_cast<std::uint8_t*>(p));
  b.size_ = size;
  return b;
}

}  // namespace hx
