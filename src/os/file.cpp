/*
 * Opens, reads and stats files through POSIX calls, and turns errno into Error values. The
 * FileDescriptor calls and the path queries ask take_fs_fault() first, and go on to the real
 * system call unless the fault carries an error. Both open_regular_file() functions leave that
 * question to their callers, and end in one routine that returns a raw descriptor the caller must
 * close. Paths covered by a PinnedEntry are resolved against its directory descriptor instead of
 * from the full path.
 */
#include "os/file.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "os/directory.h"
#include "os/fault.h"

namespace hx {
namespace {

std::string_view kind_of(mode_t mode) { return file_type_description(file_type_of_mode(mode)); }

FileStat to_file_stat(const struct stat& st) {
  FileStat s;
  s.device = static_cast<std::uint64_t>(st.st_dev);
  s.inode = static_cast<std::uint64_t>(st.st_ino);
  s.size = static_cast<std::uint64_t>(st.st_size);
  // Widened before multiplying, so the product is computed in 64 bits: 2 s and 5 ns give
  // 2000000005.
  s.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return s;
}

}  // namespace

// The source is left with -1, so just one of the two objects closes the descriptor.
FileDescriptor::FileDescriptor(FileDescriptor&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  // Without this test a self-move would close the descriptor it is meant to keep.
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
  // Forgetting the number matters: the system may hand it out again, and a second close would then
  // hit another file.
  fd_ = -1;
}

Result<FileDescriptor> FileDescriptor::open_read_only(const std::string& path) {
  // A fault without an error number, such as one that only runs a hook, lets the real open
  // proceed.
  if (auto f = take_fs_fault(FsOp::Open, path); f && f->os_errno != 0) return fail(Error::io_errno(f->os_errno));
  HX_ASSIGN_OR_RETURN(const int fd, open_regular_file(path, O_RDONLY));
  return FileDescriptor(fd, path);
}

Result<size_t> FileDescriptor::pread_some(std::uint64_t offset, std::span<std::uint8_t> buffer) const {
  // Such an offset would not survive the cast to off_t below. It counts as past the end of the
  // file, and the fault seam is not consulted.
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return size_t{0};
  size_t want = static_cast<size_t>(std::min<std::uint64_t>(buffer.size(), kMaxPositionalRead));
  if (auto f = take_fs_fault(FsOp::Read, path_)) {
    if (f->os_errno != 0) return fail(Error::io_errno(f->os_errno));
    // For a 4096-byte buffer, a short_read of 10 asks the system for 10 bytes; a short_read of 0
    // returns 0 just below, which the caller sees as end of file.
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

namespace {

// stat(2) or lstat(2) of `path`, through the directory a pin holds when one
// covers it.
int stat_of(const std::string& path, struct stat& st, bool follow_link) {
  if (auto pinned = PinnedEntry::of(path)) {
    return ::fstatat(pinned->dir_fd, pinned->name.c_str(), &st, follow_link ? 0 : AT_SYMLINK_NOFOLLOW);
  }
  return follow_link ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
}

}  // namespace

Result<FileStat> stat_path(const std::string& path) {
  // Kept for the whole function, because identity_of is applied only after the real stat has
  // succeeded.
  const auto f = take_fs_fault(FsOp::Stat, path);
  if (f && f->os_errno != 0) return fail(Error::io_errno(f->os_errno));
  struct stat st {};
  if (stat_of(path, st, true) != 0) return fail(Error::io_errno(errno));
  FileStat out = to_file_stat(st);
  // Only device and inode are swapped; size and time remain those of `path`. If the other path
  // cannot be read, the real identity stands. Reusing `st` is fine, as `out` already holds its
  // values.
  if (f && !f->identity_of.empty() && ::stat(f->identity_of.c_str(), &st) == 0) {
    out.device = static_cast<std::uint64_t>(st.st_dev);
    out.inode = static_cast<std::uint64_t>(st.st_ino);
  }
  return out;
}

bool path_exists(const std::string& path) { return stat_path(path).has_value(); }

bool entry_exists(const std::string& path) {
  if (auto f = take_fs_fault(FsOp::Stat, path); f && f->os_errno != 0) return false;
  struct stat st {};
  return stat_of(path, st, false) == 0;
}

Result<int> open_regular_file(const std::string& path, int flags, unsigned mode) {
  // The pinned name is what gets opened; the full path goes along for messages.
  if (auto pinned = PinnedEntry::of(path)) return open_regular_file_at(pinned->dir_fd, pinned->name, path, flags, mode);
  return open_regular_file_at(AT_FDCWD, path, path, flags, mode);
}

Result<FileDescriptor> FileDescriptor::open_read_only_in(const DirHandle& dir, std::string_view name,
                                                         const std::string& path) {
  if (auto f = take_fs_fault(FsOp::Open, path); f && f->os_errno != 0) return fail(Error::io_errno(f->os_errno));
  // O_NOFOLLOW refuses a link in the last component only, here the entry itself.
  HX_ASSIGN_OR_RETURN(const int fd, open_regular_file_at(dir.fd(), name, path, O_RDONLY | O_NOFOLLOW));
  return FileDescriptor(fd, path);
}

Result<int> open_regular_file_at(int dir_fd, std::string_view name, const std::string& path, int flags,
                                 unsigned mode) {
  // A string_view need not end in a null byte, which openat() requires.
  const std::string entry(name);
  int fd = -1;
  do {
    fd = ::openat(dir_fd, entry.c_str(), flags | O_NONBLOCK | O_CLOEXEC, static_cast<mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // O_NOFOLLOW meeting a link fails with ELOOP, whose text speaks of too
    // many levels of links: say what is there instead.
    const int saved = errno;
    if (saved == ELOOP && (flags & O_NOFOLLOW) != 0) {
      return fail(Error::io_other(fmt::format("{} is not a regular file (a symbolic link)", path)));
    }
    // A FIFO opened for writing without a reader fails with ENXIO, whose
    // text names no file.
    struct stat st {};
    // This fstatat() may change errno, so the error returned below comes from `saved`.
    if (saved == ENXIO && ::fstatat(dir_fd, entry.c_str(), &st, 0) == 0 && !S_ISREG(st.st_mode)) {
      return fail(Error::io_other(fmt::format("{} is not a regular file ({})", path, kind_of(st.st_mode))));
    }
    return fail(Error::io_errno(saved));
  }
  struct stat st {};
  // Checked on the open descriptor, not the name, so the verdict holds for the very file that was
  // opened even if the name is replaced meanwhile.
  if (::fstat(fd, &st) != 0) {
    // Saved first, since close() may overwrite errno.
    const int saved = errno;
    ::close(fd);
    return fail(Error::io_errno(saved));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    // A directory keeps the number its read would have failed with.
    if (S_ISDIR(st.st_mode)) return fail(Error::io_errno(EISDIR));
    return fail(Error::io_other(fmt::format("{} is not a regular file ({})", path, kind_of(st.st_mode))));
  }
  const int status = ::fcntl(fd, F_GETFL);
  // Clears O_NONBLOCK alone; other status flags the caller asked for, such as O_APPEND, are
  // written back unchanged.
  if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) < 0) {
    const int saved = errno;
    ::close(fd);
    return fail(Error::io_errno(saved));
  }
  return fd;
}

}  // namespace hx
