// A file written beside its target that takes the target's name only once it
// is complete: readers of the target see either the old file or the whole new
// one, never a partial write, and a failed write leaves no stray file behind.
// Every step goes through the primitives of os/writable_file.h.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "os/directory.h"
#include "os/writable_file.h"

namespace hx {

// How the name of every temporary file begins (a leading dot keeps an
// unfinished file out of plain listings). The whole name is
// .tmp-<pid>-<n>-<target's file name>: the id of the process that writes it
// and the process's count of temporaries so far.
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
  // injected for the target also reaches the file that becomes it. The
  // file is locked (flock) while it is open, and this process counts it as
  // its own until it is renamed or removed: remove_abandoned_in tells so
  // that it is being written. The directory is opened here (a link to it
  // followed, once) and held: the file is made, renamed over the target's
  // name, synced and removed through it, so a link put in the place of the
  // directory since leads none of these elsewhere.
  // Failure: Io "failed to create <target>: <os text>", its error number kept.
  static Result<PendingFile> create_beside(const std::string& target, unsigned mode = kNewFileMode);
  // The same in `dir`, the target's directory as the caller holds it (from
  // its checks of the target on), which the file then holds.
  static Result<PendingFile> create_in(DirHandle dir, const std::string& target, unsigned mode = kNewFileMode);

  // The target's directory opened to hold (a link to it followed, once), for
  // create_in and remove_abandoned_in; Io "failed to create <target>: <os
  // text>" when it cannot be.
  static Result<DirHandle> open_directory_of(const std::string& target);

  // Removes the temporary files of `target` that writers left in its
  // directory `dir` (killed before they could remove them) and that no
  // running process writes: regular files named exactly as create_beside
  // names them for that target, whose lock nobody holds, and that are either
  // this process's own but of no PendingFile of it (a process of this id
  // wrote it before), or of a process that is gone, or that started after the
  // file was last written (a process that took the id of the writer since).
  // Anything else is left: another target's temporaries, other names, links,
  // directories, the files of running writers, those of a process the
  // system does not tell about. Each file is opened, checked and removed
  // through `dir`, and removed only while its name there still names the
  // file checked: nothing outside the directory held is touched, whatever
  // is put in its place meanwhile. Best effort: what cannot be listed,
  // read or removed stays.
  static void remove_abandoned_in(const DirHandle& dir, const std::string& target);
  // The same in the target's directory, opened for the sweep.
  static void remove_abandoned_beside(const std::string& target);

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
  // is left as it was. `before_rename`, when given, is asked last, once the
  // file is whole and synced, right before the rename: its failure is the
  // commit's, the file removed and the target as it was (a caller that may
  // be stopped looks once more there). A failed sync of the directory after
  // the rename fails the commit too (Io "failed to sync directory <dir>
  // after renaming <target> into place: <os text>"): the new file is then
  // in place, but a crash could still undo the rename, so nothing may count
  // on it.
  Status commit(const std::function<Status()>& before_rename = {});

 private:
  PendingFile(WritableFile file, DirHandle dir, std::string temp_name, std::string target)
      : file_(std::move(file)), dir_(std::move(dir)), temp_name_(std::move(temp_name)), target_(std::move(target)) {}
  void discard();

  WritableFile file_;
  DirHandle dir_;          // the target's directory, held from the creation on
  std::string temp_name_;  // the temporary's name in it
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
