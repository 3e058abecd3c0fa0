#include "os/file_lock.h"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "os/fault.h"
#include "os/file.h"
#include "os/writable_file.h"

namespace hx {

FileLock::FileLock(FileLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), locked_(std::exchange(other.locked_, false)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    this->~FileLock();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    locked_ = std::exchange(other.locked_, false);
  }
  return *this;
}

FileLock::~FileLock() {
  if (fd_ < 0) return;
  unlock();
  ::close(std::exchange(fd_, -1));
}

Result<FileLock> FileLock::open(const std::string& path) {
  if (auto f = take_fs_fault(FsOp::Create, path); f && f->os_errno != 0) return fail(Error::io_errno(f->os_errno));
  HX_ASSIGN_OR_RETURN(const int fd, open_regular_file(path, O_WRONLY | O_CREAT | O_NOFOLLOW, kNewFileMode));
  return FileLock(fd, path);
}

Status FileLock::try_lock_exclusive() {
  if (auto f = take_fs_fault(FsOp::Lock, path_); f && f->os_errno != 0) return fail(Error::io_errno(f->os_errno));
  int rc = 0;
  do {
    rc = ::flock(fd_, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return fail(Error::io_errno(errno));
  locked_ = true;
  return {};
}

void FileLock::unlock() {
  if (!locked_ || fd_ < 0) return;
  (void)::flock(fd_, LOCK_UN);
  locked_ = false;
}

}  // namespace hx
