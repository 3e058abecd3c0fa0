/*
 * Lists, inspects, creates and removes directories, either by path or through a descriptor held
 * open in a DirHandle. The handle's calls give the kernel's *at functions a name relative to that
 * descriptor, so a parent swapped for a link in the meantime does not redirect them. A
 * ScopedDirectoryPin puts a handle on a per-thread chain, which PinnedEntry::of searches so that
 * open_dir can list from the held descriptor. Many of the calls first ask take_fs_fault about the
 * operation and path, and a non-zero os_errno there becomes their Io error.
 */
#include "os/directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "os/fault.h"

namespace hx {
namespace {

using std::filesystem::file_type;

// Trusts the type readdir supplied and costs an lstat only when there is none. An entry that lstat
// cannot reach, such as one removed meanwhile, is reported as unknown and does not fail the
// listing.
file_type entry_type(const std::filesystem::path& path, unsigned char d_type) {
  switch (d_type) {
    case DT_REG: return file_type::regular;
    case DT_DIR: return file_type::directory;
    case DT_LNK: return file_type::symlink;
    case DT_FIFO: return file_type::fifo;
    case DT_SOCK: return file_type::socket;
    case DT_CHR: return file_type::character;
    case DT_BLK: return file_type::block;
    default: break;
  }
  // Some file systems do not fill in the type; ask for it.
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? file_type_of_mode(st.st_mode) : file_type::unknown;
}

}  // namespace

// The source is left with a null handle, so its destructor closes nothing and its next() reports
// the end.
DirStream::DirStream(DirStream&& other) noexcept
    : dir_(std::move(other.dir_)), handle_(std::exchange(other.handle_, nullptr)) {}

DirStream& DirStream::operator=(DirStream&& other) noexcept {
  // Without this test a self-move would close the stream and then keep the closed handle.
  if (this != &other) {
    if (handle_ != nullptr) closedir(handle_);
    dir_ = std::move(other.dir_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

DirStream::~DirStream() {
  if (handle_ != nullptr) closedir(handle_);
}

Result<std::optional<DirEntry>> DirStream::next() {
  if (handle_ == nullptr) return std::optional<DirEntry>{};
  if (auto f = take_fs_fault(FsOp::ReadDir, dir_.native()); f && f->os_errno != 0) {
    return fail(Error::io_errno(f->os_errno));
  }
  for (;;) {
    // readdir returns null both at the end and on failure; only errno, cleared beforehand, tells
    // the two apart.
    errno = 0;
    const dirent* entry = readdir(handle_);
    if (entry == nullptr) {
      if (errno != 0) return fail(Error::io_errno(errno));
      return std::optional<DirEntry>{};
    }
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    DirEntry out;
    out.path = dir_ / name;
    out.type = entry_type(out.path, entry->d_type);
    out.file_name = name;
    return std::optional<DirEntry>(std::move(out));
  }
}

namespace {

// A listing of the directory `name` of `dir_fd` (links followed), on a
// descriptor of its own that closedir closes.
Result<DIR*> open_listing_at(int dir_fd, const char* name) {
  const int fd = ::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(Error::io_errno(errno));
  DIR* handle = ::fdopendir(fd);
  if (handle == nullptr) {
    // A failed fdopendir leaves the descriptor with the caller, so it is closed here; errno is
    // saved first because close may change it.
    const int error = errno;
    ::close(fd);
    return fail(Error::io_errno(error));
  }
  return handle;
}

}  // namespace

Result<DirStream> open_dir(const std::filesystem::path& path) {
  if (auto f = take_fs_fault(FsOp::ReadDir, path.native()); f && f->os_errno != 0) {
    return fail(Error::io_errno(f->os_errno));
  }
  // Under a pin the listing starts from the held descriptor, so `path` is not resolved again; the
  // DirStream still keeps it to build the paths of its entries.
  if (auto pinned = PinnedEntry::of(path.native())) {
    HX_ASSIGN_OR_RETURN(DIR* handle, open_listing_at(pinned->dir_fd, pinned->name.c_str()));
    return DirStream(path, handle);
  }
  DIR* handle = ::opendir(path.c_str());
  if (handle == nullptr) return fail(Error::io_errno(errno));
  return DirStream(path, handle);
}

namespace {

// The newest pin of this thread; each holds the one made before it.
thread_local const ScopedDirectoryPin* newest_pin = nullptr;

// Gives equal spellings one form for the pin comparison: "/a//" becomes "/a", while "/" keeps its
// only character.
std::string_view without_trailing_separators(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

}  // namespace

// Pushes this pin on the thread's chain. The chain stores the object's address, and the path is
// stored without trailing separators because PinnedEntry::of compares it as exact text.
ScopedDirectoryPin::ScopedDirectoryPin(const DirHandle& dir, std::string path)
    : dir_(dir), path_(without_trailing_separators(path)), outer_(newest_pin) {
  newest_pin = this;
}

// Restores the previous pin without looking at the current one, so pins must end in the reverse of
// the order they were made.
ScopedDirectoryPin::~ScopedDirectoryPin() { newest_pin = outer_; }

// Walks the chain from the newest pin outwards. With "/d/t" pinned, "/d/t/" gives ".", "/d/t/x"
// gives "x", and "/d/t/s/x" gives none, since its parent is "/d/t/s" and only direct children
// match.
std::optional<PinnedEntry> PinnedEntry::of(std::string_view path) {
  if (newest_pin == nullptr) return std::nullopt;
  path = without_trailing_separators(path);
  const auto slash = path.rfind('/');
  // For "/x" the parent is "/" itself, not the empty text before the slash. A path with no slash
  // has no parent and can match a pin only as a whole.
  const std::string_view parent =
      slash == std::string_view::npos ? std::string_view() : (slash == 0 ? path.substr(0, 1) : path.substr(0, slash));
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  for (const ScopedDirectoryPin* pin = newest_pin; pin != nullptr; pin = pin->outer_) {
    if (path == pin->path_) return PinnedEntry{pin->dir_.fd(), "."};
    // "." and ".." are no children of the pinned directory; ".." handed to an *at call would leave
    // it.
    if (slash != std::string_view::npos && parent == pin->path_ && !name.empty() && name != "." && name != "..") {
      return PinnedEntry{pin->dir_.fd(), std::string(name)};
    }
  }
  return std::nullopt;
}

namespace {

FileIdentity identity_of(const struct stat& st) {
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// A name handed to an *at call: a std::string_view need not end with NUL.
std::string c_name(std::string_view name) { return std::string(name); }

}  // namespace

// Taking the descriptor and leaving -1 behind keeps one owner for it, so it is closed once.
DirHandle::DirHandle(DirHandle&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), identity_(other.identity_) {}

DirHandle& DirHandle::operator=(DirHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    identity_ = other.identity_;
  }
  return *this;
}

DirHandle::~DirHandle() {
  if (fd_ >= 0) ::close(fd_);
}

// An open descriptor keeps the directory's inode alive after its removal, so fstat still succeeds
// and shows a link count of 0.
bool DirHandle::removed() const {
  struct stat st {};
  return ::fstat(fd_, &st) == 0 && st.st_nlink == 0;
}

// Takes ownership of `fd` even on failure. It must be called directly on the result of the open,
// since for a negative `fd` it reads the errno that open left.
Result<DirHandle> DirHandle::held(int fd) {
  if (fd < 0) return fail(Error::io_errno(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    return fail(Error::io_errno(error));
  }
  return DirHandle(fd, identity_of(st));
}

Result<DirHandle> DirHandle::held(int fd, const std::optional<FaultAction>& fault) {
  HX_ASSIGN_OR_RETURN(DirHandle out, held(fd));
  struct stat st {};
  // Replaces only the reported identity, not the descriptor, so a caller comparing identities sees
  // a different directory. If the stat fails, the real identity stays.
  if (fault && !fault->identity_of.empty() && ::stat(fault->identity_of.c_str(), &st) == 0) {
    out.identity_ = identity_of(st);
  }
  return out;
}

Result<DirHandle> open_dir_handle(const std::filesystem::path& path) {
  // Taken once and handed on to held(), because one action can carry either an error or a
  // substitute identity.
  const auto f = take_fs_fault(FsOp::ReadDir, path.native());
  if (f && f->os_errno != 0) return fail(Error::io_errno(f->os_errno));
  return DirHandle::held(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), f);
}

Result<DirHandle> DirHandle::open_child(std::string_view name, std::string_view path, bool follow_link) const {
  const auto f = take_fs_fault(FsOp::ReadDir, path);
  if (f && f->os_errno != 0) return fail(Error::io_errno(f->os_errno));
  // O_DIRECTORY makes the open itself refuse anything but a directory, so no separate type check
  // is needed that could be out of date by the time of the open.
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW);
  return held(::openat(fd_, c_name(name).c_str(), flags), f);
}

Result<std::vector<NamedDirEntry>> DirHandle::list(std::string_view path) const {
  // A listing of its own (its own offset), which closedir closes.
  HX_ASSIGN_OR_RETURN(DIR* handle, open_listing_at(fd_, "."));
  std::vector<NamedDirEntry> entries;
  for (;;) {
    // Asked before each readdir, the ones for "." and ".." included, so a fault can strike
    // part-way through; DirStream::next asks once a call. Either way the names gathered so far are
    // dropped with the error.
    if (auto f = take_fs_fault(FsOp::ReadDir, path); f && f->os_errno != 0) {
      ::closedir(handle);
      return fail(Error::io_errno(f->os_errno));
    }
    errno = 0;
    const dirent* entry = ::readdir(handle);
    if (entry == nullptr) {
      // Saved before closedir, which may change errno and so turn a clean end into an error or
      // hide a real one.
      const int error = errno;
      ::closedir(handle);
      if (error != 0) return fail(Error::io_errno(error));
      return entries;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    NamedDirEntry out{std::string(name), std::filesystem::file_type::unknown};
    switch (entry->d_type) {
      case DT_REG: out.type = std::filesystem::file_type::regular; break;
      case DT_DIR: out.type = std::filesystem::file_type::directory; break;
      case DT_LNK: out.type = std::filesystem::file_type::symlink; break;
      case DT_FIFO: out.type = std::filesystem::file_type::fifo; break;
      case DT_SOCK: out.type = std::filesystem::file_type::socket; break;
      case DT_CHR: out.type = std::filesystem::file_type::character; break;
      case DT_BLK: out.type = std::filesystem::file_type::block; break;
      default: break;  // the caller asks child_entry_type
    }
    entries.push_back(std::move(out));
  }
}

Result<std::filesystem::file_type> DirHandle::child_entry_type(std::string_view name, std::string_view path) const {
  if (auto f = take_fs_fault(FsOp::Stat, path); f && f->os_errno != 0) return fail(Error::io_errno(f->os_errno));
  struct stat st {};
  if (::fstatat(fd_, c_name(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(Error::io_errno(errno));
  return file_type_of_mode(st.st_mode);
}

Result<std::pair<std::filesystem::file_type, FileIdentity>> DirHandle::child_target(std::string_view name,
                                                                                     std::string_view path) const {
  if (auto f = take_fs_fault(FsOp::Stat, path); f && f->os_errno != 0) return fail(Error::io_errno(f->os_errno));
  struct stat st {};
  // Flags of 0 follow links, so a link whose target is missing fails with ENOENT here, where
  // child_entry_type would report a symlink.
  if (::fstatat(fd_, c_name(name).c_str(), &st, 0) != 0) return fail(Error::io_errno(errno));
  return std::pair{file_type_of_mode(st.st_mode), identity_of(st)};
}

// Keeps a stack of components still to resolve, and replaces a link by the components of its
// target. From "/r", "a/b" with `a` a link to "../c" goes: "/r/a" is a link, back to "/r", ".."
// gives "/", then "/c" and "/c/b". `current` and `reached` must move together: the text names the
// directory that the descriptor holds.
Result<std::pair<std::string, FileIdentity>> DirHandle::canonical_child(std::string_view name,
                                                                        std::string_view real_path) const {
  // As the kernel resolves a path: at most 40 links on the way.
  constexpr int kMostLinks = 40;
  // The directory reached so far, held by a descriptor of its own, and its
  // canonical path.
  struct Reached {
    int fd = -1;
    ~Reached() {
      if (fd >= 0) ::close(fd);
    }
    Status move_to(int dir, const char* name, int flags) {
      // O_PATH gives a descriptor that serves only as a starting point for further lookups and
      // needs no read permission on the directory.
      const int next = ::openat(dir, name, O_PATH | O_DIRECTORY | O_CLOEXEC | flags);
      if (next < 0) return fail(Error::io_errno(errno));
      // The old descriptor is closed only after the new one is open, because `dir` is usually that
      // same descriptor; on failure it stays valid.
      if (fd >= 0) ::close(fd);
      fd = next;
      return {};
    }
  } reached;
  // Starts from a second descriptor for this directory, so that `reached` can close what it holds
  // without touching fd_.
  HX_TRY(reached.move_to(fd_, ".", 0));
  std::string current(real_path);
  // The components still to resolve, the next one last.
  std::vector<std::string> pending;
  // Appends the components of `text` in reverse, so the first one is popped next and all of them
  // come before what was pending. Empty parts are dropped: "a//b/" adds b, then a.
  const auto push_components = [&pending](std::string_view text) {
    const std::size_t first = pending.size();
    std::size_t at = 0;
    while (at < text.size()) {
      auto slash = text.find('/', at);
      if (slash == std::string_view::npos) slash = text.size();
      if (slash > at) pending.emplace_back(text.substr(at, slash - at));
      at = slash + 1;
    }
    std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(first), pending.end());
  };
  push_components(name);
  int links = 0;
  std::string target;
  // Set when the last component is no directory (nor a link): the
  // resolution ends at it, not at `reached`.
  std::optional<FileIdentity> last_not_directory;
  while (!pending.empty()) {
    const std::string part = std::move(pending.back());
    pending.pop_back();
    if (part == ".") continue;
    if (part == "..") {
      // `current` holds no link: its parent is its text to the last slash.
      HX_TRY(reached.move_to(reached.fd, "..", 0));
      const auto slash = current.rfind('/');
      // "/a/b" becomes "/a" and "/a" becomes "/". At the root the text stays "/", just as the
      // kernel keeps ".." there.
      current.resize(slash == 0 || slash == std::string::npos ? 1 : slash);
      continue;
    }
    const std::size_t current_size = current.size();
    if (current.empty() || current.back() != '/') current.push_back('/');
    current += part;
    if (auto f = take_fs_fault(FsOp::Stat, current); f && f->os_errno != 0) return fail(Error::io_errno(f->os_errno));
    struct stat st {};
    // Looks at the entry itself, because links have to be expanded here for `current` to stay free
    // of them.
    if (::fstatat(reached.fd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(Error::io_errno(errno));
    if (S_ISDIR(st.st_mode)) {
      // If a link has replaced the directory since the fstatat, O_NOFOLLOW makes this fail, so the
      // walk does not go somewhere that `current` does not name.
      HX_TRY(reached.move_to(reached.fd, part.c_str(), O_NOFOLLOW));
      continue;
    }
    if (!S_ISLNK(st.st_mode)) {
      // Something other than a directory can only be the last component; with more to resolve
      // below it the path is invalid.
      if (!pending.empty()) return fail(Error::io_errno(ENOTDIR));
      last_not_directory = identity_of(st);
      continue;
    }
    // The 40th link is still followed and the 41st fails, which also ends a cycle of links.
    if (++links > kMostLinks) return fail(Error::io_errno(ELOOP));
    // One byte more than the expected length, because readlinkat cuts a long target without an
    // error: only a result shorter than the buffer is known to be whole. Some file systems report
    // a size of 0 for links; those start with 256 bytes.
    target.assign(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    for (;;) {
      const auto n = ::readlinkat(reached.fd, part.c_str(), target.data(), target.size());
      if (n < 0) return fail(Error::io_errno(errno));
      if (static_cast<std::size_t>(n) < target.size()) {
        target.resize(static_cast<std::size_t>(n));
        break;
      }
      target.assign(target.size() * 2, '\0');  // the link grew since its size was read
    }
    if (target.empty()) return fail(Error::io_errno(ENOENT));
    current.resize(current_size);  // the link's own name is no part of the path
    if (target.front() == '/') {
      // An absolute target starts again from the root, so both the descriptor and the text are
      // reset. AT_FDCWD plays no part with an absolute name.
      HX_TRY(reached.move_to(AT_FDCWD, "/", 0));
      current.assign(1, '/');
    }
    // The target's components go on top of the stack, so they are resolved before what followed
    // the link in the name.
    push_components(target);
  }
  // A final file was never opened, so its identity is the one its fstatat gave; for a directory
  // the held descriptor is asked below.
  if (last_not_directory) return std::pair{std::move(current), *last_not_directory};
  struct stat st {};
  if (::fstat(reached.fd, &st) != 0) return fail(Error::io_errno(errno));
  return std::pair{std::move(current), identity_of(st)};
}

Result<DirHandle> DirHandle::make_child(std::string_view name, std::string_view path) const {
  if (auto f = take_fs_fault(FsOp::Create, path); f && f->os_errno != 0) return fail(Error::io_errno(f->os_errno));
  // EEXIST is accepted whatever holds the name, since open_child then decides whether it is a
  // directory. This also lets two callers make the same directory at once.
  if (::mkdirat(fd_, c_name(name).c_str(), 0777) != 0 && errno != EEXIST) return fail(Error::io_errno(errno));
  return open_child(name, path, /*follow_link=*/false);
}

Status DirHandle::remove_child(std::string_view name, std::string_view path) const {
  if (auto f = take_fs_fault(FsOp::Remove, path); f && f->os_errno != 0) return fail(Error::io_errno(f->os_errno));
  // Without AT_REMOVEDIR, unlinkat removes a link itself and refuses a directory.
  if (::unlinkat(fd_, c_name(name).c_str(), 0) != 0 && errno != ENOENT) return fail(Error::io_errno(errno));
  return {};
}

namespace {

// Deepest tree remove_child_tree empties (one descriptor a level): the
// trees removed so are the engine's temporary directories, three levels.
constexpr int kMaxRemovedDepth = 64;

// Removes the entry `name` of the directory `dir_fd` without following a
// link: a directory is emptied through a descriptor of its own first.
Status remove_entry_no_follow(int dir_fd, const std::string& name, int depth) {
  // Trying the unlink first needs no look at the type, so there is no gap in which a file could
  // turn into a link or a directory between check and removal.
  if (::unlinkat(dir_fd, name.c_str(), 0) == 0 || errno == ENOENT) return {};
  if (errno != EISDIR && errno != EPERM) return fail(Error::io_errno(errno));
  // A directory (Linux says EISDIR, POSIX allows EPERM).
  if (depth >= kMaxRemovedDepth) return fail(Error::io_errno(ELOOP));
  // EPERM may also come from a file that cannot be unlinked; O_DIRECTORY then makes this open
  // fail, and its error is returned.
  const int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? Status{} : fail(Error::io_errno(errno));
  DIR* handle = ::fdopendir(fd);
  if (handle == nullptr) {
    const int error = errno;
    ::close(fd);
    return fail(Error::io_errno(error));
  }
  // All names are read before anything is removed, since changing a directory during readdir may
  // or may not affect what is still to be listed.
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(handle);
    if (entry == nullptr) break;
    const std::string_view n = entry->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  const int read_error = errno;
  Status out;
  if (read_error != 0) out = fail(Error::io_errno(read_error));
  for (const std::string& n : names) {
    // A failure does not stop the loop: the other entries are still removed, and the first error
    // is the one kept.
    if (Status removed = remove_entry_no_follow(::dirfd(handle), n, depth + 1); !removed && out) out = removed;
  }
  ::closedir(handle);
  // Returns the original cause; removing a directory that still has entries would only report that
  // it is not empty.
  if (!out) return out;
  if (::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return fail(Error::io_errno(errno));
  return {};
}

}  // namespace

Status DirHandle::remove_child_tree(std::string_view name, std::string_view path) const {
  if (auto f = take_fs_fault(FsOp::Remove, path); f && f->os_errno != 0) return fail(Error::io_errno(f->os_errno));
  // Only the top name passes the seam; the recursion below it works on descriptors and builds no
  // paths.
  return remove_entry_no_follow(fd_, c_name(name), 0);
}

Status DirHandle::sync(std::string_view path) const {
  if (auto f = take_fs_fault(FsOp::Sync, path); f && f->os_errno != 0) return fail(Error::io_errno(f->os_errno));
  int rc = 0;
#ifdef F_FULLFSYNC
  // On macOS fsync does not make the drive flush its own cache, and this does. Where the file
  // system refuses it, the code goes on to plain fsync.
  rc = ::fcntl(fd_, F_FULLFSYNC);
  if (rc == 0) return {};
#endif
  // A signal can interrupt fsync before it is done, so EINTR means try again.
  while ((rc = ::fsync(fd_)) != 0 && errno == EINTR) {
  }
  if (rc != 0) return fail(Error::io_errno(errno));
  return {};
}

Status create_dir_all(const std::filesystem::path& path) {
  if (auto f = take_fs_fault(FsOp::Create, path.native()); f && f->os_errno != 0) {
    return fail(Error::io_errno(f->os_errno));
  }
  std::error_code ec;
  // The std::error_code overload keeps failures out of exceptions, so they can be returned as Io
  // errors.
  std::filesystem::create_directories(path, ec);
  if (ec) return fail(Error::io_errno(ec.value()));
  return {};
}

Result<file_type> path_type(const std::filesystem::path& path) {
  if (auto f = take_fs_fault(FsOp::Stat, path.native()); f && f->os_errno != 0) {
    return fail(Error::io_errno(f->os_errno));
  }
  struct stat st {};
  // stat follows links: a link to a directory counts as a directory, and a dangling one fails with
  // ENOENT. The path overload of entry_type would report a symlink for both.
  if (::stat(path.c_str(), &st) != 0) return fail(Error::io_errno(errno));
  return file_type_of_mode(st.st_mode);
}

Result<file_type> entry_type(const std::filesystem::path& path) {
  if (auto f = take_fs_fault(FsOp::Stat, path.native()); f && f->os_errno != 0) {
    return fail(Error::io_errno(f->os_errno));
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return fail(Error::io_errno(errno));
  return file_type_of_mode(st.st_mode);
}

Result<std::filesystem::path> link_target(const std::filesystem::path& path) {
  if (auto f = take_fs_fault(FsOp::Stat, path.native()); f && f->os_errno != 0) {
    return fail(Error::io_errno(f->os_errno));
  }
  std::error_code ec;
  // Reads one level only: the target may be relative, may be another link and need not exist.
  std::filesystem::path target = std::filesystem::read_symlink(path, ec);
  if (ec) return fail(Error::io_errno(ec.value()));
  return target;
}

file_type file_type_of_mode(unsigned mode) {
  if (S_ISREG(mode)) return file_type::regular;
  if (S_ISDIR(mode)) return file_type::directory;
  if (S_ISLNK(mode)) return file_type::symlink;
  if (S_ISFIFO(mode)) return file_type::fifo;
  if (S_ISSOCK(mode)) return file_type::socket;
  if (S_ISCHR(mode)) return file_type::character;
  if (S_ISBLK(mode)) return file_type::block;
  return file_type::unknown;
}

// The texts are worded to follow "is" in a message.
std::string_view file_type_description(file_type type) {
  switch (type) {
    case file_type::regular: return "a regular file";
    case file_type::directory: return "a directory";
    case file_type::symlink: return "a symbolic link";
    case file_type::fifo: return "a FIFO";
    case file_type::socket: return "a socket";
    case file_type::character: return "a character device";
    case file_type::block: return "a block device";
    default: return "of an unknown type";
  }
}

// Every component must exist, or this fails with ENOENT; canonical_path_as_far_as_it_exists
// accepts a missing tail.
Result<std::filesystem::path> canonical_path(const std::filesystem::path& path) {
  std::error_code ec;
  auto real = std::filesystem::canonical(path, ec);
  if (ec) return fail(Error::io_errno(ec.value()));
  return real;
}

Result<std::filesystem::path> canonical_path_as_far_as_it_exists(const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) return fail(Error::io_errno(ec.value()));
  // lexically_normal runs before any link is resolved, so "/a/l/../x" becomes "/a/x" even if `l`
  // is a link to another directory. canonical_path would go to the parent of the link's target, so
  // the two can differ for one path.
  auto real = std::filesystem::weakly_canonical(absolute.lexically_normal(), ec);
  if (ec) return fail(Error::io_errno(ec.value()));
  return real;
}

}  // namespace hx
