// A file written beside its target that takes the target's name only once it
// is complete: readers of the target see either the old file or the whole new
// one, never a partial write, and a failed write leaves no stray file behind.
#pragma once

#include <string>

#include "base/error.h"

namespace hx {

class PendingFile {
 public:
  PendingFile(PendingFile&& other) noexcept;
  PendingFile& operator=(PendingFile&& other) noexcept;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  // Removes the temporary file unless `commit` succeeded.
  ~PendingFile();

  // Creates an empty temporary file in the target's directory (permission
  // bits 0666 before the umask), so that the final rename stays within one
  // file system. Failure: Io "failed to create <target>: <os text>".
  static Result<PendingFile> create_beside(const std::string& target);

  // The descriptor to write through; owned by this object until commit.
  int fd() const { return fd_; }
  const std::string& target() const { return target_; }
  const std::string& temp_path() const { return temp_path_; }

  // Syncs the written bytes, closes the file and renames it over the target,
  // then syncs the directory so that the new name survives a crash. On
  // failure the temporary file is removed and the target is left as it was.
  Status commit();

 private:
  PendingFile(int fd, std::string target, std::string temp_path)
      : fd_(fd), target_(std::move(target)), temp_path_(std::move(temp_path)) {}
  void discard();

  int fd_ = -1;
  std::string target_;
  std::string temp_path_;  // empty once committed or discarded
};

}  // namespace hx
