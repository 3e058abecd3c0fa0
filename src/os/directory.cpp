#include "os/directory.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "os/fault.h"

namespace hx {
namespace {

using std::filesystem::file_type;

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
  if (auto f = take_fs_fault(FsOp::ReadDir, dir_.native()); f && f->os_errno != 0) {
    return fail(Error::io_errno(f->os_errno));
  }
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

Result<DirStream> open_dir(const std::filesystem::path& path) {
  if (auto f = take_fs_fault(FsOp::ReadDir, path.native()); f && f->os_errno != 0) {
    return fail(Error::io_errno(f->os_errno));
  }
  DIR* handle = ::opendir(path.c_str());
  if (handle == nullptr) return fail(Error::io_errno(errno));
  return DirStream(path, handle);
}

Status create_dir_all(const std::filesystem::path& path) {
  if (auto f = take_fs_fault(FsOp::Create, path.native()); f && f->os_errno != 0) {
    return fail(Error::io_errno(f->os_errno));
  }
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return fail(Error::io_errno(ec.value()));
  return {};
}

Status remove_tree(const std::filesystem::path& path) {
  if (auto f = take_fs_fault(FsOp::Remove, path.native()); f && f->os_errno != 0) {
    return fail(Error::io_errno(f->os_errno));
  }
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec) return fail(Error::io_errno(ec.value()));
  return {};
}

Result<file_type> path_type(const std::filesystem::path& path) {
  if (auto f = take_fs_fault(FsOp::Stat, path.native()); f && f->os_errno != 0) {
    return fail(Error::io_errno(f->os_errno));
  }
  struct stat st {};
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
  auto real = std::filesystem::weakly_canonical(absolute.lexically_normal(), ec);
  if (ec) return fail(Error::io_errno(ec.value()));
  return real;
}

}  // namespace hx
