// An exclusive advisory lock on a lock file (flock semantics): it belongs to
// the open file description, so a second lock of the same file fails even
// from the same process, and it ends when released or when the descriptor is
// closed (at the latest when the process ends). The process keeps a list of
// the files its FileLocks hold, so a lock that cannot be taken says whether
// it is this process that holds it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "base/error.h"

namespace hx {

class FileLock {
 public:
  FileLock() = default;
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  // Unlocks and closes the descriptor.
  ~FileLock();

  // Opens (creating with permission bits 0666 before the umask, never
  // truncating) the file at `path`; a symbolic link or anything but a
  // regular file is refused without waiting on it. Io with the OS error.
  static Result<FileLock> open(const std::string& path);

  // Takes the exclusive lock without waiting: nothing when taken; when
  // another holder has it, whose it is (ThisProcess when another FileLock of
  // this process holds the same file); Io with the OS error when the lock
  // could not be tried.
  Result<std::optional<LockHolder>> try_lock_exclusive();
  // Gives the lock up; the descriptor stays open. Errors are ignored.
  void unlock();

  bool locked() const { return locked_; }

 private:
  FileLock(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

  int fd_ = -1;
  std::string path_;
  bool locked_ = false;
  // The locked file's device and inode, as the process's list holds them.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> held_file_;
};

}  // namespace hx
