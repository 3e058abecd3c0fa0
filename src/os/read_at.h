// Stateless positional reads over one open file. Many threads may read one
// shared ReadAt at once: every read carries its own offset and map reads are
// plain copies, so nothing is locked. The mapped and uncached kinds live in
// os/memory_map.h and os/direct_io.h.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "base/error.h"
#include "config/config.h"
#include "os/file.h"

namespace hx {

class ReadAt {
 public:
  virtual ~ReadAt() = default;
  // Places up to buffer.size() bytes read at `offset` at the start of the
  // buffer and returns their number; 0 at or past the end.
  virtual Result<size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const = 0;
  // The size in bytes.
  virtual std::uint64_t len() const = 0;
  // Fills the whole buffer or fails (Io, unexpected end of file).
  virtual Status read_exact_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const;
};

// Ordinary buffered positional reads.
class FileReadAt final : public ReadAt {
 public:
  FileReadAt(std::shared_ptr<const FileDescriptor> file, std::uint64_t length)
      : file_(std::move(file)), length_(length) {}
  static Result<std::shared_ptr<const FileReadAt>> open(const std::string& path, std::uint64_t length);

  Result<size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const override;
  std::uint64_t len() const override { return length_; }

 private:
  std::shared_ptr<const FileDescriptor> file_;
  std::uint64_t length_;
};

// The positional reader of a file in a concrete access mode: a map that
// cannot be made, or a file system that refuses uncached reads, falls back
// to buffered reads. "auto" is decided by the open; here it reads buffered.
Result<std::shared_ptr<const ReadAt>> open_read_at(const std::string& path, DiskAccessMode mode,
                                                   std::uint64_t file_size, PrefetchMode prefetch = PrefetchMode::Auto);

}  // namespace hx
