// Streaming reads of Data.db with a position: one DataSource serves one read
// or scan at a time, in the access mode its generation was opened with.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/error.h"
#include "os/direct_io.h"
#include "os/file.h"
#include "os/memory_map.h"

namespace hx {

// How an opened generation reads Data.db, fixed at open.
struct ResolvedAccess {
  struct Buffered {};
  struct Mapped {
    std::shared_ptr<const MemoryMap> map;
  };
  struct Direct {
    std::uint64_t window_size = 0;
    std::uint64_t file_size = 0;
  };
  std::variant<Buffered, Mapped, Direct> mode;
};

// Where a seek is taken from.
struct SeekFrom {
  enum class Whence : std::uint8_t { Start, End, Current };
  Whence whence = Whence::Start;
  std::int64_t offset = 0;  // an unsigned offset from the start is stored in `start_offset`
  std::uint64_t start_offset = 0;

  static SeekFrom start(std::uint64_t offset) { return {Whence::Start, 0, offset}; }
  static SeekFrom end(std::int64_t offset) { return {Whence::End, offset, 0}; }
  static SeekFrom current(std::int64_t offset) { return {Whence::Current, offset, 0}; }
};

// An uncached file read through one reusable 4096-aligned window.
class DirectFile {
 public:
  // Opens for uncached reads and allocates a window of the hint rounded up to
  // a multiple of 4096 (at least 4096).
  static Result<DirectFile> open(const std::string& path, std::uint64_t window_size_hint);

  Result<size_t> read(std::span<std::uint8_t> out);
  Result<std::uint64_t> seek(SeekFrom from);
  std::uint64_t len() const { return file_length_; }
  std::uint64_t position() const { return position_; }
  std::uint64_t capacity() const { return buffer_.size(); }
  std::uint64_t window_start() const { return window_start_; }

 private:
  FileDescriptor fd_;
  AlignedBuffer buffer_;
  std::uint64_t file_length_ = 0;
  std::uint64_t position_ = 0;
  std::uint64_t window_start_ = 0;
  std::uint64_t window_length_ = 0;
};

// Ordinary reads through an 8192-byte buffer.
class BufferedFileSource {
 public:
  BufferedFileSource(FileDescriptor fd, std::optional<std::uint64_t> length);

  Result<size_t> read(std::span<std::uint8_t> out);
  Result<std::uint64_t> seek(SeekFrom from);
  Result<std::uint64_t> len();
  std::uint64_t position() const { return position_; }

 private:
  FileDescriptor fd_;
  std::optional<std::uint64_t> length_;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t buffer_start_ = 0;   // file offset of buffer_[0]
  std::uint64_t buffer_length_ = 0;  // valid bytes in buffer_
  std::uint64_t position_ = 0;       // the logical read position
};

// Reads copied out of the generation's shared map.
class MmapSource {
 public:
  explicit MmapSource(std::shared_ptr<const MemoryMap> map) : map_(std::move(map)) {}

  Result<size_t> read(std::span<std::uint8_t> out);
  Result<std::uint64_t> seek(SeekFrom from);
  std::uint64_t len() const { return map_->size(); }
  std::uint64_t position() const { return position_; }

 private:
  std::shared_ptr<const MemoryMap> map_;
  std::uint64_t position_ = 0;
};

struct SharedDataSource;

// One streaming reader of Data.db. A failed read or seek leaves the
// position where it was.
class DataSource {
 public:
  using Variant = std::variant<BufferedFileSource, MmapSource, DirectFile>;
  explicit DataSource(Variant v) : source_(std::move(v)) {}
  // Builds the variant's alternative T in place.
  template <typename T, typename... Args>
  explicit DataSource(std::in_place_type_t<T> t, Args&&... args) : source_(t, std::forward<Args>(args)...) {}

  // Places bytes at the start of `out`; 0 means the end was reached.
  Result<size_t> read(std::span<std::uint8_t> out);
  Result<std::uint64_t> seek(SeekFrom from);
  Result<std::uint64_t> len();
  std::uint64_t position() const;
  const Variant& variant() const { return source_; }

  // A fresh data source for one read or scan of `path` (Data.db of an
  // opened generation), handed out behind its own mutex. A direct open that
  // the file system refuses falls back to buffered reads.
  static Result<std::shared_ptr<SharedDataSource>> open_for_read(const std::string& path, const ResolvedAccess& access,
                                                                 std::uint64_t file_size);

 private:
  Variant source_;
};

// A data source handed to one holder at a time.
struct SharedDataSource {
  template <typename T, typename... Args>
  explicit SharedDataSource(std::in_place_type_t<T> t, Args&&... args) : source(t, std::forward<Args>(args)...) {}
  std::mutex mutex;
  DataSource source;  // guarded by mutex
};

}  // namespace hx
