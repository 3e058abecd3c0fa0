/*
 * Owns the descriptor of a lock file, and records which files this process has locked so that a
 * refused attempt can tell who holds the lock. Opening takes no lock; try_lock_exclusive() takes
 * it and enters the file in a process-wide set, and unlock() or destruction reverses both. The
 * flock() calls and the set's updates share one mutex.
 */
#include "os/file_lock.h"

#include <cerrno>
#include <mutex>
#include <set>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os/fault.h"
#include "os/file.h"
#include "os/writable_file.h"

namespace hx {
namespace {

using FileId = std::pair<std::uint64_t, std::uint64_t>;  // device, inode

// The files whose lock a FileLock of this process holds. A lock is taken or
// given up under the mutex together with the list, so a lock refused is
// matched against the holders of that moment.
struct HeldLocks {
  std::mutex mu;
  std::set<FileId> files;
};

HeldLocks& held_locks() {
  // Never destroyed: a FileLock may still be released while the process exits.
  static HeldLocks& held = *new HeldLocks();
  return held;
}

// Device and inode identify the file itself, so two paths to one file compare equal.
std::optional<FileId> file_id(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace

// The lock state moves with the descriptor, so destroying the source neither unlocks nor touches
// the set.
FileLock::FileLock(FileLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      locked_(std::exchange(other.locked_, false)),
      held_file_(std::exchange(other.held_file_, std::nullopt)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    this->~FileLock();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    locked_ = std::exchange(other.locked_, false);
    held_file_ = std::exchange(other.held_file_, std::nullopt);
  }
  return *this;
}

FileLock::~FileLock() {
  if (fd_ < 0) return;
  // Closing alone could end the lock but would leave the file listed as held.
  unlock();
  ::close(std::exchange(fd_, -1));
}

Result<FileLock> FileLock::open(const std::string& path) {
  if (auto f = take_fs_fault(FsOp::Create, path); f && f->os_errno != 0) return fail(Error::io_errno(f->os_errno));
  HX_ASSIGN_OR_RETURN(const int fd, open_regular_file(path, O_WRONLY | O_CREAT | O_NOFOLLOW, kNewFileMode));
  return FileLock(fd, path);
}

Result<std::optional<LockHolder>> FileLock::try_lock_exclusive() {
  if (auto f = take_fs_fault(FsOp::Lock, path_); f && f->os_errno != 0) return fail(Error::io_errno(f->os_errno));
  HeldLocks& held = held_locks();
  const std::lock_guard guard(held.mu);
  int rc = 0;
  do {
    rc = ::flock(fd_, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  // Captured before file_id(), whose fstat() may overwrite errno.
  const int os_errno = rc != 0 ? errno : 0;
  const std::optional<FileId> file = file_id(fd_);
  if (rc != 0) {
    if (os_errno != EWOULDBLOCK) return fail(Error::io_errno(os_errno));
    // A second FileLock on a file already locked here finds its pair in the set and gets
    // ThisProcess. If the identity cannot be read, the answer falls back to OtherProcess.
    return file && held.files.contains(*file) ? LockHolder::ThisProcess : LockHolder::OtherProcess;
  }
  if (file) held.files.insert(*file);
  // May be empty when fstat() failed; the lock is still held, and unlock() then has no entry to
  // erase.
  held_file_ = file;
  locked_ = true;
  return std::nullopt;
}

void FileLock::unlock() {
  if (!locked_ || fd_ < 0) return;
  HeldLocks& held = held_locks();
  const std::lock_guard guard(held.mu);
  (void)::flock(fd_, LOCK_UN);
  if (held_file_) held.files.erase(*held_file_);
  held_file_.reset();
  locked_ = false;
}

}  // namespace hx
