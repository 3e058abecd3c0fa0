/*
 * Turns the steps of writing a file (open, write, sync, lock, rename, remove) into system calls
 * whose failures come back as errors keeping the errno. Steps that can be made to fail on purpose
 * first ask the fault seam, by operation and path, and return an injected error before touching
 * the system. A WritableFile owns its descriptor alone: the opening functions go through
 * open_for_write, a move hands the descriptor on, and close or the destructor ends it. For a new
 * file to survive a crash under its final name, the order is write, sync, rename, sync_directory.
 */
#include "os/writable_file.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "os/directory.h"
#include "os/fault.h"
#include "os/file.h"

namespace hx {
namespace {

// The injected error of a fault for `op` on `path`, 0 when none fires.
int injected_errno(FsOp op, const std::string& path) {
  // A fault that only shortens a write has os_errno 0 and reads as none here; the write loops call
  // take_fs_fault themselves to see it.
  auto f = take_fs_fault(op, path);
  return f ? f->os_errno : 0;
}

int full_sync(int fd) {
#ifdef F_FULLFSYNC
  // macOS: fsync only reaches the drive's cache; F_FULLFSYNC flushes it.
  if (::fcntl(fd, F_FULLFSYNC) == 0) return 0;
#endif
  return ::fsync(fd);
}

int data_sync(int fd) {
#if defined(F_FULLFSYNC)
  return full_sync(fd);
#elif defined(__linux__)
  // fdatasync may skip metadata such as timestamps, but still writes out a changed file size,
  // without which appended bytes could not be read back.
  return ::fdatasync(fd);
#else
  return ::fsync(fd);
#endif
}

}  // namespace

// The source is left with -1, so its destructor closes nothing and the descriptor keeps a single
// owner.
WritableFile::WritableFile(WritableFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

// Closes the file held so far, dropping any error of that close. Without the self check, a move
// onto itself would close the descriptor it is meant to keep.
WritableFile& WritableFile::operator=(WritableFile&& other) noexcept {
  if (this != &other) {
    (void)close();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

// A close error is lost here; a caller that needs it calls close() first, which leaves nothing for
// this to do.
WritableFile::~WritableFile() { (void)close(); }

// Every file written is a regular file the directory itself holds: links
// are refused, and a FIFO or a device is refused without waiting on it.
Result<WritableFile> WritableFile::open_for_write(int dir_fd, std::string_view name, const std::string& path,
                                                  int flags, unsigned mode) {
  // The fault is looked up by `path`, while the open uses `name` relative to `dir_fd`; callers
  // passing AT_FDCWD give the same string for both.
  if (int e = injected_errno(FsOp::Create, path); e != 0) return fail(Error::io_errno(e));
  HX_ASSIGN_OR_RETURN(const int fd, open_regular_file_at(dir_fd, name, path, O_WRONLY | O_NOFOLLOW | flags, mode));
  return WritableFile(fd, path);
}

Result<WritableFile> WritableFile::create(const std::string& path) {
  return open_for_write(AT_FDCWD, path, path, O_CREAT | O_TRUNC, kNewFileMode);
}

Result<WritableFile> WritableFile::open_append(const std::string& path, unsigned mode) {
  return open_for_write(AT_FDCWD, path, path, O_CREAT | O_APPEND, mode);
}

// With no extra flags the file is neither created nor emptied, so writes start at offset 0 over
// the old bytes.
Result<WritableFile> WritableFile::open_existing(const std::string& path) {
  return open_for_write(AT_FDCWD, path, path, 0, 0);
}

// O_EXCL makes the existence test and the creation one step: of two callers racing for a name, one
// gets the file and the other an error.
Result<WritableFile> WritableFile::create_new(const std::string& path, unsigned mode) {
  return open_for_write(AT_FDCWD, path, path, O_CREAT | O_EXCL, mode);
}

Result<WritableFile> WritableFile::create_in(const DirHandle& dir, std::string_view name, const std::string& path) {
  return open_for_write(dir.fd(), name, path, O_CREAT | O_TRUNC, kNewFileMode);
}

Result<WritableFile> WritableFile::create_new_in(const DirHandle& dir, std::string_view name, const std::string& path,
                                                 unsigned mode) {
  return open_for_write(dir.fd(), name, path, O_CREAT | O_EXCL, mode);
}

// The copy has its own descriptor number but shares the file offset and any flock with this one,
// so the lock lasts until both are closed or it is released explicitly.
Result<WritableFile> WritableFile::duplicate() const {
  const int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return fail(Error::io_errno(errno));
  return WritableFile(fd, path_);
}

// Loops because write may take fewer bytes than asked. On a failure the bytes already taken stay
// in the file, and the caller is not told how many.
Status WritableFile::write_all(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    size_t want = bytes.size();
    if (auto f = take_fs_fault(FsOp::Write, path_)) {
      if (f->os_errno != 0) return fail(Error::io_errno(f->os_errno));
      // An injected length of 0 is raised to 1 so that the loop still advances: with 10 bytes left
      // and a limit of 4, this round writes 4 and leaves 6.
      if (f->short_read) want = std::min(want, std::max<size_t>(*f->short_read, 1));
    }
    const ssize_t n = ::write(fd_, bytes.data(), want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error::io_errno(errno));
    }
    if (n == 0) return fail(Error::io_other("write returned 0 bytes for " + path_));
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
  return {};
}

// Leaves the descriptor's own offset unmoved. On Linux a file opened with O_APPEND gets the bytes
// at its end whatever `offset` says.
Status WritableFile::write_all_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    size_t want = bytes.size();
    if (auto f = take_fs_fault(FsOp::Write, path_)) {
      if (f->os_errno != 0) return fail(Error::io_errno(f->os_errno));
      if (f->short_read) want = std::min(want, std::max<size_t>(*f->short_read, 1));
    }
    const ssize_t n = ::pwrite(fd_, bytes.data(), want, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error::io_errno(errno));
    }
    if (n == 0) return fail(Error::io_other("write returned 0 bytes for " + path_));
    bytes = bytes.subspan(static_cast<size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

// The fault is asked once, before the loop, so a retry after EINTR repeats the system call alone.
Status WritableFile::sync() {
  if (int e = injected_errno(FsOp::Sync, path_); e != 0) return fail(Error::io_errno(e));
  while (full_sync(fd_) != 0) {
    if (errno != EINTR) return fail(Error::io_errno(errno));
  }
  return {};
}

Status WritableFile::sync_data() {
  if (int e = injected_errno(FsOp::Sync, path_); e != 0) return fail(Error::io_errno(e));
  while (data_sync(fd_) != 0) {
    if (errno != EINTR) return fail(Error::io_errno(errno));
  }
  return {};
}

Status WritableFile::close() {
  if (fd_ < 0) return {};
  // fd_ becomes -1 before the result is known, so a second close, or the destructor after a failed
  // one, cannot close a number since given to another file.
  const int rc = ::close(std::exchange(fd_, -1));
  // After EINTR the descriptor is gone on Linux; retrying could close another.
  if (rc != 0 && errno != EINTR) return fail(Error::io_errno(errno));
  return {};
}

Status WritableFile::truncate(std::uint64_t length) {
  if (int e = injected_errno(FsOp::Truncate, path_); e != 0) return fail(Error::io_errno(e));
  while (::ftruncate(fd_, static_cast<off_t>(length)) != 0) {
    if (errno != EINTR) return fail(Error::io_errno(errno));
  }
  return {};
}

// Asks the open descriptor, so the answer stays right after the file is renamed or its name
// removed.
Result<std::uint64_t> WritableFile::size() const {
  if (int e = injected_errno(FsOp::Stat, path_); e != 0) return fail(Error::io_errno(e));
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return fail(Error::io_errno(errno));
  return static_cast<std::uint64_t>(st.st_size);
}

// Unlike the mode given at creation, these bits are not cut down by the umask.
Status WritableFile::set_mode(unsigned mode) {
  if (::fchmod(fd_, static_cast<mode_t>(mode)) != 0) return fail(Error::io_errno(errno));
  return {};
}

// False means that another open of the file holds the lock, even one in this same process; a
// duplicate() of this file shares the lock and does not conflict.
Result<bool> WritableFile::try_lock_exclusive() {
  if (int e = injected_errno(FsOp::Lock, path_); e != 0) return fail(Error::io_errno(e));
  int rc = 0;
  do {
    rc = ::flock(fd_, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return true;
  if (errno == EWOULDBLOCK) return false;
  return fail(Error::io_errno(errno));
}

// Allocates disk space for the range without changing what size() reports. Where the system lacks
// the call, the answer is EOPNOTSUPP.
Status WritableFile::reserve(std::uint64_t offset, std::uint64_t length) {
#ifdef FALLOC_FL_KEEP_SIZE
  int rc = 0;
  do {
    rc = ::fallocate(fd_, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset), static_cast<off_t>(length));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return fail(Error::io_errno(errno));
  return {};
#else
  (void)offset;
  (void)length;
  return fail(Error::io_errno(EOPNOTSUPP));
#endif
}

// An existing `to` is replaced in one step. The fault is looked up by the new name, not by `from`.
Status rename_file(const std::string& from, const std::string& to) {
  if (int e = injected_errno(FsOp::Rename, to); e != 0) return fail(Error::io_errno(e));
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(Error::io_errno(errno));
  return {};
}

namespace {

// Moves a name without ever replacing `to`: by one atomic call where the system has it, else by
// link and unlink, during which both names briefly exist.
Status no_replace_at(int from_fd, const char* from, int to_fd, const char* to) {
#if defined(__linux__) && defined(SYS_renameat2)
  // Called through syscall(): older C libraries have no wrapper.
  constexpr unsigned kRenameNoReplace = 1;  // RENAME_NOREPLACE of linux/fs.h
  if (::syscall(SYS_renameat2, from_fd, from, to_fd, to, kRenameNoReplace) == 0) return {};
  // These three mean that the kernel or file system does not offer the flag, so the link way is
  // tried; others, such as EEXIST, are the final answer.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return fail(Error::io_errno(errno));
#endif
  // link(2) refuses an existing name as well; the source name is dropped
  // only once the new one exists.
  if (::linkat(from_fd, from, to_fd, to, 0) != 0) return fail(Error::io_errno(errno));
  if (::unlinkat(from_fd, from, 0) != 0) {
    // The new name is taken back so that a failed move leaves just the old one; errno is saved
    // first because this second unlinkat may overwrite it.
    const int saved = errno;
    (void)::unlinkat(to_fd, to, 0);
    return fail(Error::io_errno(saved));
  }
  return {};
}

}  // namespace

Status rename_no_replace(const std::string& from, const std::string& to) {
  if (int e = injected_errno(FsOp::Rename, to); e != 0) return fail(Error::io_errno(e));
  return no_replace_at(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str());
}

Status rename_at(const DirHandle& from_dir, std::string_view from_name, const DirHandle& to_dir,
                 std::string_view to_name, const std::string& to_path) {
  if (int e = injected_errno(FsOp::Rename, to_path); e != 0) return fail(Error::io_errno(e));
  // A string_view need not end in a NUL, which renameat requires, hence the copies.
  const std::string from(from_name);
  const std::string to(to_name);
  if (::renameat(from_dir.fd(), from.c_str(), to_dir.fd(), to.c_str()) != 0) return fail(Error::io_errno(errno));
  return {};
}

Status rename_no_replace_at(const DirHandle& from_dir, std::string_view from_name, const DirHandle& to_dir,
                            std::string_view to_name, const std::string& to_path) {
  if (int e = injected_errno(FsOp::Rename, to_path); e != 0) return fail(Error::io_errno(e));
  const std::string from(from_name);
  const std::string to(to_name);
  return no_replace_at(from_dir.fd(), from.c_str(), to_dir.fd(), to.c_str());
}

Status remove_file_if_exists(const std::string& path) {
  if (int e = injected_errno(FsOp::Remove, path); e != 0) return fail(Error::io_errno(e));
  // A name already gone counts as removed, so the call can be repeated.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(Error::io_errno(errno));
  return {};
}

// Makes names created, renamed or removed in the directory durable; syncing a file alone does not
// promise that its directory entry survives a crash.
Status sync_directory(const std::string& path) {
  if (int e = injected_errno(FsOp::Sync, path); e != 0) return fail(Error::io_errno(e));
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(Error::io_errno(errno));
  int rc = 0;
  while ((rc = full_sync(fd)) != 0 && errno == EINTR) {
  }
  // Kept before close, which may change errno; the value is used only when the sync failed.
  const int saved = errno;
  ::close(fd);
  if (rc != 0) return fail(Error::io_errno(saved));
  return {};
}

}  // namespace hx
