#include "os/platform.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

namespace hx {
namespace {

std::filesystem::file_type entry_type(const std::filesystem::path& path, unsigned char d_type) {
  using std::filesystem::file_type;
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
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(path, ec);
  return ec ? file_type::unknown : status.type();
}

}  // namespace

DirStream::DirStream(DirStream&& other) noexcept
    : dir_(std::move(other.dir_)), handle_(std::exchange(other.handle_, nullptr)) {}

DirStream& DirStream::operator=(DirStream&& other) noexcept {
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
  for (;;) {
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

bool PlatformFs::exists(const std::filesystem::path& path) const {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

Status PlatformFs::create_dir_all(const std::filesystem::path& path) const {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return fail(Error::io_errno(ec.value()));
  return {};
}

Result<DirStream> PlatformFs::read_dir(const std::filesystem::path& path) const {
  DIR* handle = ::opendir(path.c_str());
  if (handle == nullptr) return fail(Error::io_errno(errno));
  return DirStream(path, handle);
}

Result<std::shared_ptr<const Platform>> Platform::create(Config config) {
  return std::shared_ptr<const Platform>(new Platform(std::move(config)));
}

}  // namespace hx
