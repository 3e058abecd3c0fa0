#include "os/pending_file.h"

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <tuple>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "os/directory.h"
#include "os/fault.h"
#include "os/file.h"
#include "os/process.h"

namespace hx {
namespace {

// Attempts at a fresh temporary name before giving up; names collide only
// when another writer targets the same file at the same moment.
constexpr int kMaxNameAttempts = 64;

std::atomic<std::uint64_t> g_sequence{0};

// The system's error number stays with the text.
Error create_error(const std::string& target, const Error& cause) {
  return Error::io_at(fmt::format("failed to create {}", target), cause);
}

std::string directory_of(const std::string& target) {
  std::string dir = std::filesystem::path(target).parent_path().string();
  return dir.empty() ? std::string(".") : dir;
}

// The temporary files of this process's live PendingFiles, by directory
// (whatever path led to it) and name: a sweep never takes one of them, even
// between its creation and its lock, or between its close and its rename.
// Creating, forgetting and sweeping take the mutex.
using LiveKey = std::tuple<std::uint64_t, std::uint64_t, std::string>;

LiveKey live_key(const DirHandle& dir, const std::string& name) {
  return {dir.identity().device, dir.identity().inode, name};
}

struct LiveTemporaries {
  std::mutex mu;
  std::set<LiveKey> files;
};

LiveTemporaries& live_temporaries() {
  // Never destroyed: a PendingFile may still be dropped while the process exits.
  static LiveTemporaries& live = *new LiveTemporaries();
  return live;
}

void forget_live(const DirHandle& dir, const std::string& name) {
  LiveTemporaries& live = live_temporaries();
  const std::lock_guard lock(live.mu);
  live.files.erase(live_key(dir, name));
}

// Digits of a process id and of a count in a temporary's name, at most.
constexpr std::size_t kMaxPidDigits = 10;
constexpr std::size_t kMaxCountDigits = 20;
// How far a process's start time, read to about a second, must lie after a
// file's last write for the process to be told apart from the file's writer.
constexpr std::int64_t kStartTimeSlackNs = 2'000'000'000;

// Leading decimal digits (1 to `max`) taken off `text`, as a number is
// written: no 0 before another digit; nothing otherwise.
std::optional<std::int64_t> take_number(std::string_view& text, std::size_t max) {
  std::size_t n = 0;
  while (n < text.size() && n <= max && text[n] >= '0' && text[n] <= '9') ++n;
  if (n == 0 || n > max || (n > 1 && text[0] == '0')) return std::nullopt;
  std::int64_t value = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (value > (std::numeric_limits<std::int64_t>::max() - 9) / 10) return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  text.remove_prefix(n);
  return value;
}

// The writer's process id of a temporary named as create_beside names one
// for a target of file name `target_name`; nothing for any other name.
std::optional<std::int64_t> temporary_writer(std::string_view entry, std::string_view target_name) {
  if (!entry.starts_with(kPendingFilePrefix)) return std::nullopt;
  entry.remove_prefix(kPendingFilePrefix.size());
  const std::optional<std::int64_t> pid = take_number(entry, kMaxPidDigits);
  if (!pid || *pid == 0 || !entry.starts_with('-')) return std::nullopt;
  entry.remove_prefix(1);
  if (!take_number(entry, kMaxCountDigits) || !entry.starts_with('-')) return std::nullopt;
  entry.remove_prefix(1);
  if (entry != target_name) return std::nullopt;
  return pid;
}

// Whether a temporary of writer `pid`, last written at `mtime_ns`, may be
// written by a running process: this process's own while a PendingFile of
// it lives (checked by the caller), another running process that was
// already running when the file was last written, or one the system does
// not tell about.
bool writer_may_run(std::int64_t pid, std::int64_t mtime_ns) {
  if (pid == current_process_id()) return false;
  switch (process_presence(pid)) {
    case ProcessPresence::Gone: return false;
    case ProcessPresence::Running:
    case ProcessPresence::Unknown: break;
  }
  const std::optional<std::int64_t> started = process_start_ns(pid);
  return !started || *started <= mtime_ns + kStartTimeSlackNs;
}

// Removes one abandoned temporary `name` of the held directory `dir` (a
// name of the pattern, of writer `pid`; `path` names it for the seam) when
// no process can be writing it; anything else stays. The file is opened,
// checked and removed through `dir`: a link put in the place of the
// directory meanwhile leads nothing astray.
void remove_if_abandoned(const DirHandle& dir, const std::string& name, const std::string& path, std::int64_t pid) {
  if (auto f = take_fs_fault(FsOp::Open, path); f && f->os_errno != 0) return;
  auto opened = open_regular_file_at(dir.fd(), name, path, O_RDONLY | O_NOFOLLOW);
  if (!opened) return;  // gone, a link, or not a regular file
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } file{*opened};
  struct stat held {};
  if (::fstat(file.fd, &held) != 0) return;
  const std::int64_t mtime_ns = static_cast<std::int64_t>(held.st_mtim.tv_sec) * 1'000'000'000 + held.st_mtim.tv_nsec;
  if (writer_may_run(pid, mtime_ns)) return;
  LiveTemporaries& live = live_temporaries();
  const std::lock_guard lock(live.mu);
  if (live.files.contains(live_key(dir, name))) return;
  // A writer holds its temporary's lock while it writes: one held is written
  // by a running process the checks above could not see (one of another
  // process namespace, say).
  if (auto f = take_fs_fault(FsOp::Lock, path); f && f->os_errno != 0) return;
  int rc = 0;
  do {
    rc = ::flock(file.fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return;
  // Still the file that was checked under that name.
  struct stat named {};
  if (::fstatat(dir.fd(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != held.st_dev ||
      named.st_ino != held.st_ino) {
    return;
  }
  (void)dir.remove_child(name, path);
}

// A failed sync of the directory after the rename, naming both.
Error unsynced_rename_error(const std::string& dir_path, const std::string& target, const Error& cause) {
  return Error::io_at(fmt::format("failed to sync directory {} after renaming {} into place", dir_path, target),
                      cause);
}

// The path of the entry `name` of the directory `dir_path`, for the seam and
// for messages.
std::string path_in(const std::string& dir_path, std::string_view name) {
  return (std::filesystem::path(dir_path) / name).string();
}

}  // namespace

PendingFile::PendingFile(PendingFile&& other) noexcept
    : file_(std::move(other.file_)),
      dir_(std::move(other.dir_)),
      temp_name_(std::move(other.temp_name_)),
      target_(std::move(other.target_)),
      pending_(std::exchange(other.pending_, false)) {}

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept {
  if (this != &other) {
    discard();
    file_ = std::move(other.file_);
    dir_ = std::move(other.dir_);
    temp_name_ = std::move(other.temp_name_);
    target_ = std::move(other.target_);
    pending_ = std::exchange(other.pending_, false);
  }
  return *this;
}

PendingFile::~PendingFile() { discard(); }

void PendingFile::discard() {
  (void)file_.close();
  if (pending_) {
    // Through the directory it was made in, wherever that lies now.
    (void)dir_.remove_child(temp_name_, file_.path());
    forget_live(dir_, temp_name_);
  }
  pending_ = false;
}

Result<DirHandle> PendingFile::open_directory_of(const std::string& target) {
  auto dir = open_dir_handle(directory_of(target));
  if (!dir) return fail(create_error(target, dir.error()));
  return std::move(*dir);
}

Result<PendingFile> PendingFile::create_beside(const std::string& target, unsigned mode) {
  HX_ASSIGN_OR_RETURN(DirHandle dir, open_directory_of(target));
  return create_in(std::move(dir), target, mode);
}

Result<PendingFile> PendingFile::create_in(DirHandle dir, const std::string& target, unsigned mode) {
  const std::string dir_path = directory_of(target);
  const std::string name = std::filesystem::path(target).filename().string();
  LiveTemporaries& live = live_temporaries();
  for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
    std::string temp_name = fmt::format("{}{}-{}-{}", kPendingFilePrefix, ::getpid(),
                                        g_sequence.fetch_add(1, std::memory_order_relaxed), name);
    const std::lock_guard lock(live.mu);
    auto file = WritableFile::create_new_in(dir, temp_name, path_in(dir_path, temp_name), mode);
    if (file) {
      // The lock tells other processes the file is being written; a file
      // system without locks leaves them the writer's process id to go by.
      (void)file->try_lock_exclusive();
      live.files.insert(live_key(dir, temp_name));
      return PendingFile(std::move(*file), std::move(dir), std::move(temp_name), target);
    }
    if (file.error().os_errno() != EEXIST) return fail(create_error(target, file.error()));
  }
  return fail(create_error(target, Error::io_errno(EEXIST)));
}

void PendingFile::remove_abandoned_in(const DirHandle& dir, const std::string& target) {
  const std::string dir_path = directory_of(target);
  const std::string name = std::filesystem::path(target).filename().string();
  if (name.empty()) return;
  auto listing = dir.list(dir_path);
  if (!listing) return;
  for (const NamedDirEntry& e : *listing) {
    // Regular files only; a system that does not tell the type leaves it to
    // the open, which refuses anything else.
    if (e.type != std::filesystem::file_type::regular && e.type != std::filesystem::file_type::unknown) continue;
    const std::optional<std::int64_t> pid = temporary_writer(e.name, name);
    if (pid) remove_if_abandoned(dir, e.name, path_in(dir_path, e.name), *pid);
  }
}

void PendingFile::remove_abandoned_beside(const std::string& target) {
  if (std::filesystem::path(target).filename().empty()) return;
  auto dir = open_dir_handle(directory_of(target));
  if (dir) remove_abandoned_in(*dir, target);
}

Status PendingFile::commit(const std::function<Status()>& before_rename) {
  if (!pending_ || !file_.valid()) return fail(Error::invalid_state("pending file already committed or discarded"));
  auto publish = [&]() -> Status {
    HX_TRY(file_.sync());
    HX_TRY(file_.close());
    if (before_rename) HX_TRY(before_rename());
    return rename_at(dir_, temp_name_, dir_, std::filesystem::path(target_).filename().string(), target_);
  };
  if (auto st = publish(); !st) {
    discard();
    return st;
  }
  forget_live(dir_, temp_name_);
  pending_ = false;
  // The rename is durable only once the directory entry is on disk: until
  // then a crash may take the target back to what it was, so a directory
  // that cannot be synced fails the commit (the new file stays in place).
  const std::string dir_path = directory_of(target_);
  if (Status synced = dir_.sync(dir_path); !synced) {
    return fail(unsynced_rename_error(dir_path, target_, synced.error()));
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
    const std::string temp = path_in(dir_path, temp_name);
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
      return fail(unsynced_rename_error(dir_path, target, synced.error()));
    }
    return {};
  }
  return fail(create_error(target, Error::io_errno(EEXIST)));
}

}  // namespace hx
