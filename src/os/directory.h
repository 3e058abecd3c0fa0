// Directories: listing, creation, the type and canonical form of a path, and
// directories held open to walk a tree by name.
//
// These are plain blocking calls; a caller on a runtime worker that must not
// block hands them to the runtime's blocking pool itself.
#pragma once

#include <dirent.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "os/fault.h"

namespace hx {

struct DirEntry {
  std::filesystem::path path;  // the listed directory joined with the name
  std::string file_name;
  std::filesystem::file_type type = std::filesystem::file_type::unknown;  // of the entry itself, links not followed
};

// The entries of one directory in the order the operating system lists them,
// without "." and "..".
class DirStream {
 public:
  DirStream(const DirStream&) = delete;
  DirStream& operator=(const DirStream&) = delete;
  DirStream(DirStream&& other) noexcept;
  DirStream& operator=(DirStream&& other) noexcept;
  ~DirStream();

  // The next entry, nothing at the end, or the Io error of a failed read.
  Result<std::optional<DirEntry>> next();

 private:
  friend Result<DirStream> open_dir(const std::filesystem::path& path);
  DirStream(std::filesystem::path dir, DIR* handle) : dir_(std::move(dir)), handle_(handle) {}

  std::filesystem::path dir_;
  DIR* handle_ = nullptr;
};

// Opens a directory for listing; failure to open it is an Io error.
Result<DirStream> open_dir(const std::filesystem::path& path);

// The device and inode numbers of a file: what it is, whatever path led to it.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

struct FileIdentityHash {
  std::size_t operator()(const FileIdentity& id) const noexcept {
    return std::hash<std::uint64_t>{}(id.inode) ^ (std::hash<std::uint64_t>{}(id.device) << 1);
  }
};

// One entry of a directory: its name and its own type (links not followed;
// unknown when the system cannot tell it).
struct NamedDirEntry {
  std::string name;
  std::filesystem::file_type type = std::filesystem::file_type::unknown;
};

// A directory held open. What it holds is listed and opened by name, from
// the directory itself: a walk down a tree hands the system one name a step,
// whatever its depth, and a directory opened so is the one listed, never
// another reached through a link put in the place of one of its parents
// since. Each call takes the path of what it acts on, for the fault seam
// (matched as the path-taking calls above are) and nothing else.
class DirHandle {
 public:
  DirHandle(const DirHandle&) = delete;
  DirHandle& operator=(const DirHandle&) = delete;
  DirHandle(DirHandle&& other) noexcept;
  DirHandle& operator=(DirHandle&& other) noexcept;
  ~DirHandle();

  FileIdentity identity() const { return identity_; }

  // Whether the directory has been removed since it was opened (no name
  // leads to it any more); false when that cannot be told.
  bool removed() const;

  // Every entry, in the order the system lists them, without "." and "..";
  // the Io error of a listing that fails part-way, never a shorter list.
  // `path` is this directory's (a ReadDir of the seam, as DirStream::next).
  Result<std::vector<NamedDirEntry>> list(std::string_view path) const;

  // The directory this one holds as `name` (".." its parent), a ReadDir
  // of the seam at `path`. A link there is followed only with
  // `follow_link`; without, it is refused (the Io error ENOTDIR).
  Result<DirHandle> open_child(std::string_view name, std::string_view path, bool follow_link) const;

  // The type of the entry `name`, the link itself when it is one (a Stat
  // at `path`, as entry_type).
  Result<std::filesystem::file_type> child_entry_type(std::string_view name, std::string_view path) const;

  // The type and identity of what `name` names, links followed (a Stat at
  // `path`, as path_type).
  Result<std::pair<std::filesystem::file_type, FileIdentity>> child_target(std::string_view name,
                                                                           std::string_view path) const;

  // The canonical path of what `name` names here, given this directory's
  // own, `real_path` (absolute, holding no link, "." or ".."): `name` and
  // the links it leads through are resolved a component at a time from
  // this directory (from "/" for a link to an absolute path), each a Stat of
  // the seam at the path resolved so far, so neither the work nor the
  // length of a path handed to the system grows with the depth of
  // `real_path`. With the path, the identity of what the resolution
  // reached: a caller that opens the name afterwards tells by it that it
  // opened what the path names, not what a link put in its place since
  // leads to. Io as canonical_path: ENOENT for a component missing, ENOTDIR
  // for one that is no directory, ELOOP past 40 links.
  Result<std::pair<std::string, FileIdentity>> canonical_child(std::string_view name,
                                                               std::string_view real_path) const;

  // The calls below change what the directory holds, each through this
  // descriptor and never through a link at `name`: a writer that holds the
  // directories it checked writes where it checked, whatever is put in
  // their place since. Each consults the seam at `path`, the path of what it
  // acts on as the caller spells it (for the seam and for messages).

  // The directory `name`, made (mode 0777 before the umask) when there is
  // none and then opened without following a link (a Create of the seam at
  // `path`, then a ReadDir as open_child): a link or a file there is the Io
  // error of the open (ELOOP or ENOTDIR).
  Result<DirHandle> make_child(std::string_view name, std::string_view path) const;
  // Removes the file or link `name`; a missing one is success (a Remove).
  Status remove_child(std::string_view name, std::string_view path) const;
  // Removes `name` with everything below it, never following a link: a link
  // or a file is unlinked, a directory emptied through descriptors and
  // removed. A missing one is success; one Remove of the seam at `path`.
  Status remove_child_tree(std::string_view name, std::string_view path) const;
  // Forces the directory's entries to stable storage (a Sync at `path`).
  Status sync(std::string_view path) const;
  // The descriptor, for the *at calls of this layer; owned by the handle.
  int fd() const { return fd_; }

 private:
  friend Result<DirHandle> open_dir_handle(const std::filesystem::path& path);
  DirHandle(int fd, FileIdentity identity) : fd_(fd), identity_(identity) {}
  // The directory an open call gave `fd` of (negative: the call failed,
  // its errno the error), held with its identity (or the one the seam's
  // `fault` reports).
  static Result<DirHandle> held(int fd);
  static Result<DirHandle> held(int fd, const std::optional<FaultAction>& fault);

  int fd_ = -1;
  FileIdentity identity_;
};

// While it lives, the calls of this layer on this thread that name the
// directory `path` or a file directly inside it (open_dir, stat_path,
// entry_exists, and open_regular_file with every open over it) reach them
// through `dir`, held open, and never resolve `path` again: the files a walk
// found in a directory it listed are the ones then read, whatever has been
// put in its place since. `path` is the directory's as those calls spell it
// (a file's path is matched by the text before its last '/'); the seam
// still sees each call at its path. Pins nest, the newest matching one
// serves; `dir` must outlive the pin, which must end on the thread that
// made it.
class ScopedDirectoryPin {
 public:
  ScopedDirectoryPin(const DirHandle& dir, std::string path);
  ~ScopedDirectoryPin();
  ScopedDirectoryPin(const ScopedDirectoryPin&) = delete;
  ScopedDirectoryPin& operator=(const ScopedDirectoryPin&) = delete;

 private:
  friend struct PinnedEntry;
  const DirHandle& dir_;
  std::string path_;
  const ScopedDirectoryPin* outer_;
};

// What a pin of this thread makes of a path: the held directory's
// descriptor and the name to hand an *at call ("." for the directory
// itself); none when no pin covers it.
struct PinnedEntry {
  int dir_fd = -1;
  std::string name;
  static std::optional<PinnedEntry> of(std::string_view path);
};

// Opens a directory to hold, links followed (a ReadDir of the seam, as
// open_dir); Io when it cannot be.
Result<DirHandle> open_dir_handle(const std::filesystem::path& path);

// Creates the directory and every missing parent; an existing directory is
// success. Failures are Io errors carrying the system's error.
Status create_dir_all(const std::filesystem::path& path);

// The type of what `path` names, links followed; Io when it cannot be told.
Result<std::filesystem::file_type> path_type(const std::filesystem::path& path);

// The type of the entry `path` names itself, links not followed; Io when
// it cannot be told (ENOENT when there is none).
Result<std::filesystem::file_type> entry_type(const std::filesystem::path& path);

// What the link `path` holds, as it holds it (relative to the link's own
// directory when not absolute); Io when it cannot be read (EINVAL when
// `path` is no link). A Stat of the seam.
Result<std::filesystem::path> link_target(const std::filesystem::path& path);

// The absolute path with every link and "." or ".." resolved.
Result<std::filesystem::path> canonical_path(const std::filesystem::path& path);

// The canonical form of a path that need not exist, as Java makes it: the
// path made absolute and its "." and ".." taken lexically, then the links of
// its longest leading part that exists resolved and the rest appended.
// Io when that part cannot be resolved.
Result<std::filesystem::path> canonical_path_as_far_as_it_exists(const std::filesystem::path& path);

// The type of a file from its mode bits (st_mode).
std::filesystem::file_type file_type_of_mode(unsigned mode);

// What a file of this type is, for messages: "a regular file", "a
// directory", "a symbolic link", "a FIFO", "a socket", "a character device",
// "a block device", "of an unknown type".
std::string_view file_type_description(std::filesystem::file_type type);

}  // namespace hx
