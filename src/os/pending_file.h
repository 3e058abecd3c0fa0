// A file written beside its target that takes the target's name only once it
// is complete: readers of the target see either the old file or the whole new
// one, never a partial write, and a failed write leaves no stray file behind.
// Every step goes through the primitives of os/writable_file.h.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "os/directory.h"
#include "os/writable_file.h"

namespace hx {

// How the name of every temporary file begins (a leading dot keeps an
// unfinished file out of plain listings).
inline constexpr std::string_view kPendingFilePrefix = ".tmp-";

class PendingFile {
 public:
  PendingFile(PendingFile&& other) noexcept;
  PendingFile& operator=(PendingFile&& other) noexcept;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  // Removes the temporary file unless `commit` succeeded.
  ~PendingFile();

  // Creates an empty temporary file in the target's directory (permission
  // bits `mode` before the umask), so that the final rename stays within one
  // file system. Its name ends with the target's file name, so a fault
  // injected for the target also reaches the file that becomes it.
  // Failure: Io "failed to create <target>: <os text>".
  static Result<PendingFile> create_beside(const std::string& target, unsigned mode = kNewFileMode);

  // The descriptor to write through; owned by this object until commit.
  int fd() const { return file_.fd(); }
  // A descriptor of its own for a writer that closes it when done, while
  // this file's stays open for the commit's sync.
  Result<WritableFile> duplicate() const { return file_.duplicate(); }
  const std::string& target() const { return target_; }
  const std::string& temp_path() const { return file_.path(); }

  // Writes every byte at the file's current end; Io on failure.
  Status write_all(std::span<const std::uint8_t> bytes) { return file_.write_all(bytes); }

  // Syncs the written bytes, closes the file and renames it over the target,
  // then syncs the directory so that the new name survives a crash. On a
  // failure before the rename the temporary file is removed and the target
  // is left as it was. A failed sync of the directory after the rename fails
  // the commit too (Io "failed to sync directory <dir> after renaming
  // <target> into place: <os text>"): the new file is then in place, but a
  // crash could still undo the rename, so nothing may count on it.
  Status commit();

 private:
  PendingFile(WritableFile file, std::string target) : file_(std::move(file)), target_(std::move(target)) {}
  void discard();

  WritableFile file_;
  std::string target_;
  bool pending_ = true;  // false once committed or discarded
};

// Replaces `target` with exactly `bytes` through a PendingFile: readers see
// the old file or the whole new one, and a failure leaves no temporary file.
Status write_file_atomically(const std::string& target, std::span<const std::uint8_t> bytes);

// The same for the file `name` of the held directory `dir` (`target` is its
// path, for the seam and for messages): the temporary file is made, renamed
// over `name` and the directory synced through the directory's descriptor,
// never through a link put in its place since.
Status write_file_atomically_in(const DirHandle& dir, std::string_view name, const std::string& target,
                                std::span<const std::uint8_t> bytes);

}  // namespace hx
