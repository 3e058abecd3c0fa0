// The file-system services of one opened database: existence tests,
// recursive directory creation and directory listing. File contents are
// read by the SSTable readers, not here.
//
// These are plain blocking calls; a caller on a runtime worker that must not
// block hands them to the runtime's blocking pool itself.
#pragma once

#include <dirent.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "config/config.h"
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
  friend class PlatformFs;
  DirStream(std::filesystem::path dir, DIR* handle) : dir_(std::move(dir)), handle_(handle) {}

  std::filesystem::path dir_;
  DIR* handle_ = nullptr;
};

// Holds no state: every operation depends only on its arguments.
class PlatformFs {
 public:
  // True when the path's metadata can be read (links followed); false on
  // any failure whatever its cause.
  bool exists(const std::filesystem::path& path) const;
  // Creates the directory and every missing parent; an existing directory is
  // success. Failures are Io errors carrying the system's error.
  Status create_dir_all(const std::filesystem::path& path) const;
  // Opens a directory for listing; failure to open it is an Io error.
  Result<DirStream> read_dir(const std::filesystem::path& path) const;
};

// Built once per opened database from its configuration and shared
// read-only.
class Platform {
 public:
  static Result<std::shared_ptr<const Platform>> create(Config config);

  const Config& config() const { return config_; }
  const PlatformFs& fs() const { return fs_; }

 private:
  explicit Platform(Config config) : config_(std::move(config)) {}

  Config config_;
  PlatformFs fs_;
};

}  // namespace hx
