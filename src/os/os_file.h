// A thin owning layer over the POSIX calls the SSTable reads use: file
// descriptors, positional reads, memory maps with access advice, and
// 4096-aligned buffers for uncached reads. Every resource is released by its
// destructor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "base/error.h"
#include "config/config.h"

namespace hx {

// Alignment of offsets, lengths and buffers of uncached (O_DIRECT) reads.
inline constexpr std::uint64_t kDirectIoAlignment = 4096;
// Largest single positional read of buffered and mapped files.
inline constexpr std::uint64_t kMaxPositionalRead = 2147483646;
// Largest single uncached read: the positional-read cap rounded down to the
// direct alignment, so that even the biggest read stays aligned (Linux
// itself never transfers more than this in one call).
inline constexpr std::uint64_t kMaxDirectRead = kMaxPositionalRead / kDirectIoAlignment * kDirectIoAlignment;

inline constexpr std::uint64_t align_down(std::uint64_t v, std::uint64_t a) { return v / a * a; }

// File identity as the operating system reports it; a file replaced under
// the same name differs in at least one field.
struct FileStat {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
};

// One open file descriptor, exclusively owned.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor();

  // Opens read-only; Io with the OS error on failure.
  static Result<FileDescriptor> open_read_only(const std::string& path);
  // Opens read-only and switches the file to uncached reads; if the switch
  // is refused the file is closed and the OS error returned.
  static Result<FileDescriptor> open_direct(const std::string& path);

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

  // One positional read of at most kMaxPositionalRead bytes (short reads
  // allowed, 0 at the end).
  Result<size_t> pread_some(std::uint64_t offset, std::span<std::uint8_t> buffer) const;
  Result<FileStat> stat() const;

 private:
  int fd_ = -1;
};

// The identity of the file at `path`.
Result<FileStat> stat_path(const std::string& path);

// A read-only map of a whole file, released when the last holder lets go.
class MemoryMap {
 public:
  ~MemoryMap();
  MemoryMap(const MemoryMap&) = delete;
  MemoryMap& operator=(const MemoryMap&) = delete;

  // Maps `length` bytes of the open file (an empty file gives an empty map)
  // and applies the access advice of `prefetch`.
  static Result<std::shared_ptr<const MemoryMap>> map(const FileDescriptor& fd, std::uint64_t length,
                                                     PrefetchMode prefetch = PrefetchMode::Auto);

  std::span<const std::uint8_t> bytes() const { return {data_, static_cast<size_t>(length_)}; }
  std::uint64_t size() const { return length_; }

 private:
  // Only map() builds maps; the tag keeps the constructor usable by make_shared.
  struct Key {
    explicit Key() = default;
  };

 public:
  MemoryMap(Key, const std::uint8_t* data, std::uint64_t length) : data_(data), length_(length) {}

 private:
  const std::uint8_t* data_;
  std::uint64_t length_;
};

// A zero-filled buffer aligned for uncached reads, exclusively owned.
class AlignedBuffer {
 public:
  AlignedBuffer() = default;
  // Io (out of memory, "aligned alloc failed") when it cannot be had.
  static Result<AlignedBuffer> allocate(std::uint64_t size);

  std::uint8_t* data() { return data_.get(); }
  const std::uint8_t* data() const { return data_.get(); }
  std::uint64_t size() const { return size_; }
  std::span<std::uint8_t> span() { return {data_.get(), static_cast<size_t>(size_)}; }

 private:
  struct Free {
    void operator()(std::uint8_t* p) const;
  };
  std::unique_ptr<std::uint8_t[], Free> data_;
  std::uint64_t size_ = 0;
};

}  // namespace hx
