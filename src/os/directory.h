// Directories: listing, creation, and the type and canonical form of a path.
//
// These are plain blocking calls; a caller on a runtime worker that must not
// block hands them to the runtime's blocking pool itself.
#pragma once

#include <dirent.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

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

// Creates the directory and every missing parent; an existing directory is
// success. Failures are Io errors carrying the system's error.
Status create_dir_all(const std::filesystem::path& path);

// Removes a directory with everything below it; a missing directory is
// success. Io with the system's error otherwise (the fault seam matches it
// as a Remove of the directory's path).
Status remove_tree(const std::filesystem::path& path);

// The type of what `path` names, links followed; Io when it cannot be told.
Result<std::filesystem::file_type> path_type(const std::filesystem::path& path);

// The type of the entry `path` names itself, links not followed; Io when
// it cannot be told (ENOENT when there is none).
Result<std::filesystem::file_type> entry_type(const std::filesystem::path& path);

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
