// Files and positional reads: an owning file descriptor over the POSIX
// calls the readers use, and the identity of a path. Every call here (and in
// the rest of this layer) consults the test fault seam of os/fault.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace hx {

class DirHandle;

// Largest single positional read of buffered and mapped files.
inline constexpr std::uint64_t kMaxPositionalRead = 2147483646;

// File identity as the operating system reports it; a file replaced under
// the same name differs in at least one field.
struct FileStat {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
};

// One open file descriptor, exclusively owned, with the path it was opened
// by (faults are matched on it).
class FileDescriptor {
 public:
  FileDescriptor() = default;
  FileDescriptor(FileDescriptor&& other) noexcept;
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor();

  // Opens read-only; Io with the OS error on failure.
  static Result<FileDescriptor> open_read_only(const std::string& path);
  // Opens `name` of the directory `dir` read-only, refusing a link there;
  // `path` is its path for the seam and for messages.
  static Result<FileDescriptor> open_read_only_in(const DirHandle& dir, std::string_view name, const std::string& path);

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }

  // One positional read of at most kMaxPositionalRead bytes (short reads
  // allowed, 0 at the end).
  Result<size_t> pread_some(std::uint64_t offset, std::span<std::uint8_t> buffer) const;
  Result<FileStat> stat() const;

 private:
  FileDescriptor(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  void close();

  int fd_ = -1;
  std::string path_;
};

// The identity of the file at `path` (links followed).
Result<FileStat> stat_path(const std::string& path);

// True when the path's metadata can be read (links followed); false on any
// failure whatever its cause.
bool path_exists(const std::string& path);

// True when anything at all has the name, a dangling link included (the
// entry's own metadata, links not followed).
bool entry_exists(const std::string& path);

// open(2) for a file that must be a regular one: opened without blocking
// (a FIFO or a device would otherwise wait for a peer for ever), checked to
// be a regular file, and only then allowed to block. `flags` are open(2)'s
// (O_CLOEXEC is added; O_NOFOLLOW where a link is refused). Io with the OS
// error, or Io "<path> is not a regular file (<what it is>)". Retries EINTR.
Result<int> open_regular_file(const std::string& path, int flags, unsigned mode = 0);
// The same for `name` of the directory open as `dir_fd` (openat(2)); `path`
// names it in messages.
Result<int> open_regular_file_at(int dir_fd, std::string_view name, const std::string& path, int flags,
                                 unsigned mode = 0);

}  // namespace hx
