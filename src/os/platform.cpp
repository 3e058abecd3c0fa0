/*
 * Passes PlatformFs calls on to the os layer's free functions, and builds the shared const
 * Platform with plain new because make_shared cannot reach the private constructor.
 */
#include "os/platform.h"

#include <utility>

#include "os/file.h"

namespace hx {

bool PlatformFs::exists(const std::filesystem::path& path) const { return path_exists(path.native()); }

Status PlatformFs::create_dir_all(const std::filesystem::path& path) const { return hx::create_dir_all(path); }

Result<DirStream> PlatformFs::read_dir(const std::filesystem::path& path) const { return open_dir(path); }

Result<std::shared_ptr<const Platform>> Platform::create(Config config) {
  return std::shared_ptr<const Platform>(new Platform(std::move(config)));
}

}  // namespace hx
