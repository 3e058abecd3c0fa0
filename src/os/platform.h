// The file-system services of one opened database: existence tests,
// recursive directory creation and directory listing, over the calls of
// os/file.h and os/directory.h. File contents are read by the SSTable
// readers, not here.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "config/config.h"
#include "base/error.h"
#include "os/directory.h"

namespace hx {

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
