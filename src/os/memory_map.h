// Memory maps: a read-only map of a whole file with access advice, and
// positional reads copied out of it; and the advice that backs a fresh
// buffer with pages before it is filled.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "base/error.h"
#include "config/config.h"
#include "os/file.h"
#include "os/map_guard.h"
#include "os/read_at.h"

namespace hx {

// A read-only map of a whole file, released when the last holder lets go.
//
// Another process may cut the file short while it is mapped. A read that
// reaches the lost pages then reads zeros instead of ending the process
// (os/map_guard.h), and the map is damaged from then on: whoever hands on
// bytes read from bytes() checks intact() once they are read (a copy
// taken, a chunk summed and decoded), and fails with its error.
class MemoryMap {
 public:
  ~MemoryMap();
  MemoryMap(const MemoryMap&) = delete;
  MemoryMap& operator=(const MemoryMap&) = delete;

  // Maps `length` bytes of the open file (an empty file gives an empty map)
  // and applies the access advice of `prefetch`.
  static Result<std::shared_ptr<const MemoryMap>> map(const FileDescriptor& fd, std::uint64_t length,
                                                     PrefetchMode prefetch = PrefetchMode::Auto);

  // The mapped bytes, for a read about to be made (the SIGBUS handler is
  // put back first where a statement has started since: os/map_guard.h).
  std::span<const std::uint8_t> bytes() const {
    guard_before_read();
    return {data_, static_cast<size_t>(length_)};
  }
  std::uint64_t size() const { return length_; }

  // Whether a read has found pages of the map that the file no longer
  // holds; once set, for good. One atomic load.
  bool damaged() const { return watch_ && watch_->damaged(); }
  // Ok while the map is not damaged; then the Io error naming the file and
  // where its bytes end, for every read of it.
  Status intact() const {
    if (!damaged()) [[likely]] return {};
    return fail(damage_error());
  }
  Error damage_error() const;

  // Lets go of the resident pages that lie wholly within [from, to): they
  // leave this process's resident set but keep their contents, and the next
  // touch maps them again from the page cache. A reader that has passed a
  // range for good calls this so that a scan keeps a window resident, not
  // the file.
  void release(std::uint64_t from, std::uint64_t to) const;

 private:
  // Only map() builds maps; the tag keeps the constructor usable by make_shared.
  struct Key {
    explicit Key() = default;
  };

 public:
  MemoryMap(Key, std::string path, const std::uint8_t* data, std::uint64_t length, std::optional<MapWatch> watch)
      : path_(std::move(path)), data_(data), length_(length), watch_(std::move(watch)) {}

 private:
  std::string path_;
  const std::uint8_t* data_;
  std::uint64_t length_;
  std::optional<MapWatch> watch_;  // none for an empty map
};

// Copies out of one shared read-only map of the whole file.
class MmapReadAt final : public ReadAt {
 public:
  explicit MmapReadAt(std::shared_ptr<const MemoryMap> map) : map_(std::move(map)) {}
  // Opens and maps the whole file.
  static Result<std::shared_ptr<const MmapReadAt>> open(const std::string& path,
                                                       PrefetchMode prefetch = PrefetchMode::Auto);

  Result<size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const override;
  std::uint64_t len() const override { return map_->size(); }
  const std::shared_ptr<const MemoryMap>& map() const { return map_; }

 private:
  std::shared_ptr<const MemoryMap> map_;
};

// Backs the whole pages of a fresh buffer (heap memory about to be written
// from end to end) with writable pages in one call, instead of one page
// fault per page as the writes first reach each. Advice only: where the
// kernel refuses it the pages come by faults as before, and the contents
// are whatever the buffer held.
void populate_for_writing(std::span<std::uint8_t> buffer);

}  // namespace hx
