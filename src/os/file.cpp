#include "os/file.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os/fault.h"

namespace hx {
namespace {

FileStat to_file_stat(const struct stat& st) {
  FileStat s;
  s.device = static_cast<std::uint64_t>(st.st_dev);
  s.inode = static_cast<std::uint64_t>(st.st_ino);
  s.size = static_cast<std::uint64_t>(st.st_size);
  s.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return s;
}

}  // namespace

FileDescriptor::FileDescriptor(FileDescriptor&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

FileDescriptor::~FileDescriptor() { close(); }

void FileDescriptor::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Result<FileDescriptor> FileDescriptor::open_read_only(const std::string& path) {
  if (auto f = take_fs_fault(FsOp::Open, path); f && f->os_errno != 0) return fail(Error::io_errno(f->os_errno));
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(Error::io_errno(errno));
  return FileDescriptor(fd, path);
}

Result<size_t> FileDescriptor::pread_some(std::uint64_t offset, std::span<std::uint8_t> buffer) const {
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return size_t{0};
  size_t want = static_cast<size_t>(std::min<std::uint64_t>(buffer.size(), kMaxPositionalRead));
  if (auto f = take_fs_fault(FsOp::Read, path_)) {
    if (f->os_errno != 0) return fail(Error::io_errno(f->os_errno));
    if (f->short_read) want = std::min(want, *f->short_read);
  }
  if (want == 0) return size_t{0};
  const ssize_t n = ::pread(fd_, buffer.data(), want, static_cast<off_t>(offset));
  if (n < 0) return fail(Error::io_errno(errno));
  return static_cast<size_t>(n);
}

Result<FileStat> FileDescriptor::stat() const {
  if (auto f = take_fs_fault(FsOp::Stat, path_); f && f->os_errno != 0) return fail(Error::io_errno(f->os_errno));
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return fail(Error::io_errno(errno));
  return to_file_stat(st);
}

Result<FileStat> stat_path(const std::string& path) {
  if (auto f = take_fs_fault(FsOp::Stat, path); f && f->os_errno != 0) return fail(Error::io_errno(f->os_errno));
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(Error::io_errno(errno));
  return to_file_stat(st);
}

bool path_exists(const std::string& path) { return stat_path(path).has_value(); }

}  // namespace hx
