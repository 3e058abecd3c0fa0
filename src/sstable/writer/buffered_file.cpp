/*
 * Collects appended bytes in memory and passes them on to the file in the order they came.
 * `written_` grows just after a write has succeeded, and together with the buffer's size it gives
 * the position. `finish` ends the file's use, and its order matters: what is still buffered must
 * reach the file before the sync, and the sync must come before the close.
 */
#include "sstable/writer/buffered_file.h"

#include <filesystem>

#include <fmt/format.h>

#include "os/directory.h"

namespace hx {

Error storage_error(std::string_view context, const std::string& path, const Error& cause) {
  return Error::storage(fmt::format("{} {}: {}", context, path, cause.message()));
}

BufferedFile::BufferedFile(WritableFile file, size_t buffer_size) : file_(std::move(file)), capacity_(buffer_size) {
  buffer_.reserve(buffer_size);
}

Result<BufferedFile> BufferedFile::create(const std::string& path, size_t buffer_size, const DirHandle* dir) {
  if (dir != nullptr) {
    auto file = WritableFile::create_in(*dir, std::filesystem::path(path).filename().string(), path);
    if (!file) return fail(storage_error("Failed to create", path, file.error()));
    return BufferedFile(std::move(*file), buffer_size);
  }
  const auto parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) {
    if (auto made = create_dir_all(parent); !made) return fail(storage_error("Failed to create directory", parent.string(), made.error()));
  }
  auto file = WritableFile::create(path);
  if (!file) return fail(storage_error("Failed to create", path, file.error()));
  return BufferedFile(std::move(*file), buffer_size);
}

Status BufferedFile::flush() {
  if (buffer_.empty()) return {};
  if (auto w = file_.write_all(buffer_); !w) return fail(storage_error("Failed to write", path(), w.error()));
  written_ += buffer_.size();
  buffer_.clear();
  return {};
}

Status BufferedFile::append(std::span<const std::uint8_t> bytes) {
  if (buffer_.size() + bytes.size() <= capacity_) {
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    return {};
  }
  // The held bytes go out first, or they would land behind data appended after them. With a
  // capacity of 10, 8 bytes held and 5 new, the 8 are written and the 5 wait in the buffer.
  HX_TRY(flush());
  if (bytes.size() >= capacity_) {
    if (auto w = file_.write_all(bytes); !w) return fail(storage_error("Failed to write", path(), w.error()));
    written_ += bytes.size();
    return {};
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  return {};
}

Status BufferedFile::give_back(std::vector<std::uint8_t> buffer) {
  buffer_ = std::move(buffer);
  // The lent buffer may have grown past the capacity while the caller encoded into it; it then
  // goes out whole, in one write.
  return buffer_.size() >= capacity_ ? flush() : Status{};
}

Status BufferedFile::finish() {
  HX_TRY(flush());
  if (auto s = file_.sync(); !s) return fail(storage_error("Failed to fsync", path(), s.error()));
  if (auto c = file_.close(); !c) return fail(storage_error("Failed to close", path(), c.error()));
  return {};
}

}  // namespace hx
