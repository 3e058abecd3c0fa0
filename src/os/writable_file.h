// Writing files: an owning descriptor opened for writing, whole writes that
// survive short writes, a full device sync, and the directory-level steps of
// publishing a file (rename into place, remove, sync a directory). Every
// call consults the fault seam of os/fault.h, so a failed write, ENOSPC, a
// failed fsync or a failed rename can be driven from a test.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace hx {

class DirHandle;

// Permission bits of a new file before the umask, as Cassandra's files get.
inline constexpr unsigned kNewFileMode = 0666;

// One file open for writing, exclusively owned; closed by the destructor
// (a close without a sync promises nothing about durability).
class WritableFile {
 public:
  WritableFile() = default;
  WritableFile(WritableFile&& other) noexcept;
  WritableFile& operator=(WritableFile&& other) noexcept;
  WritableFile(const WritableFile&) = delete;
  WritableFile& operator=(const WritableFile&) = delete;
  ~WritableFile();

  // Every open below refuses a symbolic link at the path and anything that
  // is not a regular file (a FIFO, a device: refused without waiting on it),
  // with an Io error naming the path.
  //
  // Creates the file or truncates an existing one; Io with the OS error.
  static Result<WritableFile> create(const std::string& path);
  // Creates the file with `mode` (before the umask) only if no file has the
  // name yet; Io EEXIST otherwise.
  static Result<WritableFile> create_new(const std::string& path, unsigned mode = kNewFileMode);
  // Opens for appending, every write going to the end of the file; a missing
  // file is created with `mode` (before the umask) and existing bytes are
  // kept. Io with the OS error.
  static Result<WritableFile> open_append(const std::string& path, unsigned mode = kNewFileMode);
  // Opens an existing file for positional writes, keeping its bytes; a
  // missing file is ENOENT.
  static Result<WritableFile> open_existing(const std::string& path);
  // `create` and `create_new` of the file `name` of the directory `dir`,
  // through its descriptor: a writer holding the directory writes there
  // whatever is put in its place since. `path` is the file's path, for the
  // seam and for messages.
  static Result<WritableFile> create_in(const DirHandle& dir, std::string_view name, const std::string& path);
  static Result<WritableFile> create_new_in(const DirHandle& dir, std::string_view name, const std::string& path,
                                            unsigned mode = kNewFileMode);

  const std::string& path() const { return path_; }
  bool valid() const { return fd_ >= 0; }
  // The open descriptor, for a writer that needs one of its own (dup it);
  // it stays owned by this object.
  int fd() const { return fd_; }

  // A second descriptor of the same open file (dup(2), close-on-exec), for a
  // writer that closes its own descriptor while this one stays open to be
  // synced; Io with the OS error.
  Result<WritableFile> duplicate() const;
  // Gives up the descriptor without closing it: its new owner closes it.
  int release() { return std::exchange(fd_, -1); }

  // Writes every byte, retrying short writes and EINTR; Io on failure.
  Status write_all(std::span<const std::uint8_t> bytes);
  // Writes every byte at `offset` (pwrite), retrying short writes and EINTR;
  // the file offset is left alone. Io on failure.
  Status write_all_at(std::uint64_t offset, std::span<const std::uint8_t> bytes);
  // Forces contents and metadata to stable storage (F_FULLFSYNC where the
  // platform has it), retrying EINTR; Io on failure.
  Status sync();
  // Forces the contents and the metadata needed to read them back (the
  // length among them) to stable storage, leaving out times (fdatasync on
  // Linux; as `sync` elsewhere); Io on failure. Enough for a file whose
  // directory entry is already durable.
  Status sync_data();
  // Closes and reports the close error, which a plain destructor would lose.
  Status close();
  // Cuts (or extends with zeros) the file to `length` bytes, retrying EINTR.
  Status truncate(std::uint64_t length);
  // The file's current length.
  Result<std::uint64_t> size() const;
  // Sets the permission bits (fchmod).
  Status set_mode(unsigned mode);
  // Takes an exclusive advisory lock on the file (flock) without waiting:
  // true when taken, false when another open of the file holds it; Io when
  // the lock cannot be tried. It lasts until every descriptor of this open
  // (duplicates included) is closed.
  Result<bool> try_lock_exclusive();
  // Reserves disk blocks for [offset, offset + length) without changing the
  // file's length (fallocate KEEP_SIZE), so later appends there allocate
  // nothing. Io where the file system cannot.
  Status reserve(std::uint64_t offset, std::uint64_t length);

 private:
  WritableFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  static Result<WritableFile> open_for_write(int dir_fd, std::string_view name, const std::string& path, int flags,
                                             unsigned mode);

  int fd_ = -1;
  std::string path_;
};

// rename(2): replaces `to` atomically within one file system.
Status rename_file(const std::string& from, const std::string& to);
// Moves `from` to `to` only if no file has that name yet (renameat2 with
// RENAME_NOREPLACE; where the file system lacks it, a hard link then the
// unlink of `from`, which fails the same way on an existing name). Io
// EEXIST when `to` exists; nothing is replaced, ever.
Status rename_no_replace(const std::string& from, const std::string& to);
// rename_file and rename_no_replace between two held directories (renameat):
// `from_name` of `from_dir` becomes `to_name` of `to_dir`, wherever either
// directory lies now and whatever link is put in its place. The seam matches
// `to_path`, the target's path.
Status rename_at(const DirHandle& from_dir, std::string_view from_name, const DirHandle& to_dir,
                 std::string_view to_name, const std::string& to_path);
Status rename_no_replace_at(const DirHandle& from_dir, std::string_view from_name, const DirHandle& to_dir,
                            std::string_view to_name, const std::string& to_path);
// Removes a file; a missing file is success.
Status remove_file_if_exists(const std::string& path);
// Syncs a directory, so that the names created or renamed in it are durable.
Status sync_directory(const std::string& path);

}  // namespace hx
