#include "os/pending_file.h"

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "os/fault.h"

namespace hx {
namespace {

// Attempts at a fresh temporary name before giving up; names collide only
// when another writer targets the same file at the same moment.
constexpr int kMaxNameAttempts = 64;

std::atomic<std::uint64_t> g_sequence{0};

Error create_error(const std::string& target, int os_errno) {
  return Error::io_other(fmt::format("failed to create {}: {}", target, Error::io_errno(os_errno).message()));
}

std::string directory_of(const std::string& target) {
  std::string dir = std::filesystem::path(target).parent_path().string();
  return dir.empty() ? std::string(".") : dir;
}

}  // namespace

PendingFile::PendingFile(PendingFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      target_(std::move(other.target_)),
      temp_path_(std::exchange(other.temp_path_, std::string())) {}

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept {
  if (this != &other) {
    discard();
    fd_ = std::exchange(other.fd_, -1);
    target_ = std::move(other.target_);
    temp_path_ = std::exchange(other.temp_path_, std::string());
  }
  return *this;
}

PendingFile::~PendingFile() { discard(); }

void PendingFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_path_.empty()) ::unlink(temp_path_.c_str());
  temp_path_.clear();
}

Result<PendingFile> PendingFile::create_beside(const std::string& target) {
  if (auto f = take_fs_fault(FsOp::Create, target); f && f->os_errno != 0) return fail(create_error(target, f->os_errno));
  const std::filesystem::path path(target);
  const std::string dir = directory_of(target);
  for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
    // A leading dot keeps the unfinished file out of plain listings.
    const std::string temp = (std::filesystem::path(dir) /
                              fmt::format(".{}.{}-{}.tmp", path.filename().string(), ::getpid(),
                                          g_sequence.fetch_add(1, std::memory_order_relaxed)))
                                 .string();
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return PendingFile(fd, target, temp);
    if (errno != EEXIST) return fail(create_error(target, errno));
  }
  return fail(create_error(target, EEXIST));
}

Status PendingFile::commit() {
  if (temp_path_.empty() || fd_ < 0) return fail(Error::invalid_state("pending file already committed or discarded"));
  int sync_errno = 0;
  if (auto f = take_fs_fault(FsOp::Sync, target_); f && f->os_errno != 0) {
    sync_errno = f->os_errno;
  } else if (::fsync(fd_) != 0) {
    sync_errno = errno;
  }
  if (sync_errno != 0) {
    discard();
    return fail(Error::io_errno(sync_errno));
  }
  const int close_rc = ::close(fd_);
  const int close_errno = errno;
  fd_ = -1;
  if (close_rc != 0) {
    discard();
    return fail(Error::io_errno(close_errno));
  }
  int rename_errno = 0;
  if (auto f = take_fs_fault(FsOp::Rename, target_); f && f->os_errno != 0) {
    rename_errno = f->os_errno;
  } else if (::rename(temp_path_.c_str(), target_.c_str()) != 0) {
    rename_errno = errno;
  }
  if (rename_errno != 0) {
    discard();
    return fail(Error::io_errno(rename_errno));
  }
  temp_path_.clear();
  // The rename is durable only once the directory entry is on disk; a
  // failure here leaves the complete file in place, so it is not reported.
  const int dir_fd = ::open(directory_of(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  return {};
}

}  // namespace hx
