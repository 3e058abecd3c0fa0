// Direct I/O: files read around the page cache (O_DIRECT), through buffers,
// offsets and lengths aligned to 4096 bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "base/error.h"
#include "os/file.h"
#include "os/read_at.h"

namespace hx {

// Alignment of offsets, lengths and buffers of uncached (O_DIRECT) reads.
inline constexpr std::uint64_t kDirectIoAlignment = 4096;
// Largest single uncached read: the positional-read cap rounded down to the
// direct alignment, so that even the biggest read stays aligned (Linux
// itself never transfers more than this in one call).
inline constexpr std::uint64_t kMaxDirectRead = kMaxPositionalRead / kDirectIoAlignment * kDirectIoAlignment;

inline constexpr std::uint64_t align_down(std::uint64_t v, std::uint64_t a) { return v / a * a; }

// Opens read-only and switches the file to uncached reads; if the switch is
// refused the file is closed and the OS error returned.
Result<FileDescriptor> open_direct(const std::string& path);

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

// Uncached reads: each call reads the 4096-aligned span that covers the
// request into an aligned buffer of its own and copies the asked bytes out.
class DirectReadAt final : public ReadAt {
 public:
  DirectReadAt(std::shared_ptr<const FileDescriptor> file, std::uint64_t length)
      : file_(std::move(file)), length_(length) {}
  static Result<std::shared_ptr<const DirectReadAt>> open(const std::string& path, std::uint64_t length);

  Result<size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const override;
  std::uint64_t len() const override { return length_; }

 private:
  std::shared_ptr<const FileDescriptor> file_;
  std::uint64_t length_;
};

}  // namespace hx
