#include "os/pending_file.h"

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <utility>

#include <unistd.h>

#include <fmt/format.h>

namespace hx {
namespace {

// Attempts at a fresh temporary name before giving up; names collide only
// when another writer targets the same file at the same moment.
constexpr int kMaxNameAttempts = 64;

std::atomic<std::uint64_t> g_sequence{0};

Error create_error(const std::string& target, const Error& cause) {
  return Error::io_other(fmt::format("failed to create {}: {}", target, cause.message()));
}

std::string directory_of(const std::string& target) {
  std::string dir = std::filesystem::path(target).parent_path().string();
  return dir.empty() ? std::string(".") : dir;
}

}  // namespace

PendingFile::PendingFile(PendingFile&& other) noexcept
    : file_(std::move(other.file_)), target_(std::move(other.target_)), pending_(std::exchange(other.pending_, false)) {}

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept {
  if (this != &other) {
    discard();
    file_ = std::move(other.file_);
    target_ = std::move(other.target_);
    pending_ = std::exchange(other.pending_, false);
  }
  return *this;
}

PendingFile::~PendingFile() { discard(); }

void PendingFile::discard() {
  (void)file_.close();
  if (pending_) (void)remove_file_if_exists(file_.path());
  pending_ = false;
}

Result<PendingFile> PendingFile::create_beside(const std::string& target, unsigned mode) {
  const std::filesystem::path dir(directory_of(target));
  const std::string name = std::filesystem::path(target).filename().string();
  for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
    const std::string temp = (dir / fmt::format("{}{}-{}-{}", kPendingFilePrefix, ::getpid(),
                                                g_sequence.fetch_add(1, std::memory_order_relaxed), name))
                                 .string();
    auto file = WritableFile::create_new(temp, mode);
    if (file) return PendingFile(std::move(*file), target);
    if (file.error().os_errno() != EEXIST) return fail(create_error(target, file.error()));
  }
  return fail(create_error(target, Error::io_errno(EEXIST)));
}

Status PendingFile::commit() {
  if (!pending_ || !file_.valid()) return fail(Error::invalid_state("pending file already committed or discarded"));
  auto publish = [&]() -> Status {
    HX_TRY(file_.sync());
    HX_TRY(file_.close());
    return rename_file(file_.path(), target_);
  };
  if (auto st = publish(); !st) {
    discard();
    return st;
  }
  pending_ = false;
  // The rename is durable only once the directory entry is on disk: until
  // then a crash may take the target back to what it was, so a directory
  // that cannot be synced fails the commit (the new file stays in place).
  const std::string dir = directory_of(target_);
  if (Status synced = sync_directory(dir); !synced) {
    return fail(Error::io_at(fmt::format("failed to sync directory {} after renaming {} into place", dir, target_),
                             synced.error()));
  }
  return {};
}

Status write_file_atomically(const std::string& target, std::span<const std::uint8_t> bytes) {
  HX_ASSIGN_OR_RETURN(PendingFile file, PendingFile::create_beside(target));
  HX_TRY(file.write_all(bytes));
  return file.commit();
}

Status write_file_atomically_in(const DirHandle& dir, std::string_view name, const std::string& target,
                                std::span<const std::uint8_t> bytes) {
  const std::string dir_path = directory_of(target);
  for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
    const std::string temp_name = fmt::format("{}{}-{}-{}", kPendingFilePrefix, ::getpid(),
                                              g_sequence.fetch_add(1, std::memory_order_relaxed), name);
    const std::string temp = (std::filesystem::path(dir_path) / temp_name).string();
    auto file = WritableFile::create_new_in(dir, temp_name, temp);
    if (!file) {
      if (file.error().os_errno() == EEXIST) continue;
      return fail(create_error(target, file.error()));
    }
    const Status written = [&]() -> Status {
      HX_TRY(file->write_all(bytes));
      HX_TRY(file->sync());
      HX_TRY(file->close());
      return rename_at(dir, temp_name, dir, name, target);
    }();
    if (!written) {
      (void)file->close();
      (void)dir.remove_child(temp_name, temp);
      return written;
    }
    // As PendingFile::commit: the rename counts once the directory is synced.
    if (Status synced = dir.sync(dir_path); !synced) {
      return fail(Error::io_at(
          fmt::format("failed to sync directory {} after renaming {} into place", dir_path, target), synced.error()));
    }
    return {};
  }
  return fail(create_error(target, Error::io_errno(EEXIST)));
}

}  // namespace hx
