/*
 * Maps whole files read-only, has each non-empty map watched for lost pages, and copies bytes out
 * on request. A map is made, then watched, then given to a shared MemoryMap, and the destructor
 * undoes this in reverse. Reads copy first and check for damage afterwards.
 */
#include "os/memory_map.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include <sys/mman.h>
#include <unistd.h>

#include <fmt/format.h>

#include "os/fault.h"

namespace hx {

MemoryMap::~MemoryMap() {
  // An empty map holds a null pointer and no watch, and munmap refuses a length of 0.
  if (length_ == 0) return;
  // Unwatched first: a watched range is always a map of ours.
  if (watch_) watch_->unwatch();
  ::munmap(const_cast<std::uint8_t*>(data_), length_);
}

Result<std::shared_ptr<const MemoryMap>> MemoryMap::map(const FileDescriptor& fd, std::uint64_t length,
                                                        PrefetchMode prefetch) {
  if (auto f = take_fs_fault(FsOp::Map, fd.path()); f && f->os_errno != 0) return fail(Error::io_errno(f->os_errno));
  // mmap refuses a length of 0, so an empty file must not reach it.
  if (length == 0) return std::make_shared<const MemoryMap>(Key{}, fd.path(), nullptr, 0, std::nullopt);
  if (length > std::numeric_limits<size_t>::max()) return fail(Error::io_errno(ENOMEM));
  void* p = ::mmap(nullptr, static_cast<size_t>(length), PROT_READ, MAP_SHARED, fd.get(), 0);
  if (p == MAP_FAILED) return fail(Error::io_errno(errno));
  auto watch = MapWatch::watch(p, static_cast<size_t>(length));
  // No MemoryMap owns the pages yet, so a failed watch unmaps them by hand.
  if (!watch) {
    ::munmap(p, static_cast<size_t>(length));
    return fail(std::move(watch.error()));
  }
  // Owned from here on, so an advice failure cannot leak the map.
  auto m = std::make_shared<const MemoryMap>(Key{}, fd.path(), static_cast<const std::uint8_t*>(p), length,
                                             std::move(*watch));
  // Advice is a hint; the kernel refusing it changes nothing about the reads.
  if (prefetch == PrefetchMode::Sequential) {
    ::madvise(p, static_cast<size_t>(length), MADV_SEQUENTIAL);
  } else if (prefetch == PrefetchMode::WillNeed) {
    ::madvise(p, static_cast<size_t>(length), MADV_WILLNEED);
  }
  return m;
}

// The offset means something only after damage, which intact() establishes before calling this.
Error MemoryMap::damage_error() const {
  return Error::io_other(fmt::format(
      "{} was cut short while it was mapped: it ends before offset {} now, of the {} bytes mapped; reads of "
      "it fail until it is opened again",
      path_, watch_ ? watch_->lost_from() : 0, length_));
}

// Rounds both ends inward, so pages shared with bytes outside the range stay. With 4096-byte pages
// and a 10000-byte map, release(1, 20000) drops only 4096 to 8192.
void MemoryMap::release(std::uint64_t from, std::uint64_t to) const {
  static const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  to = std::min(to, length_);
  from = (from + page - 1) / page * page;
  to = to / page * page;
  if (from >= to) return;
  // Advice only: a refusal leaves the pages resident and the bytes the same.
  ::madvise(const_cast<std::uint8_t*>(data_) + from, static_cast<size_t>(to - from), MADV_DONTNEED);
}

// Rounds addresses rather than lengths, since a heap buffer may start mid-page: with 4096-byte
// pages, 10000 bytes at address 4100 give 8192 to 12288, one page.
void populate_for_writing(std::span<std::uint8_t> buffer) {
#ifdef MADV_POPULATE_WRITE
  static const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(buffer.data());
  const std::uintptr_t from = (start + page - 1) / page * page;
  const std::uintptr_t to = (start + buffer.size()) / page * page;
  if (from >= to) return;
  // A kernel without the advice refuses it, and the pages fault in as used.
  ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#else
  (void)buffer;
#endif
}

Result<std::shared_ptr<const MmapReadAt>> MmapReadAt::open(const std::string& path, PrefetchMode prefetch) {
  HX_ASSIGN_OR_RETURN(FileDescriptor fd, FileDescriptor::open_read_only(path));
  HX_ASSIGN_OR_RETURN(FileStat st, fd.stat());
  // The map outlives `fd`, which closes on return.
  HX_ASSIGN_OR_RETURN(auto map, MemoryMap::map(fd, st.size, prefetch));
  return std::make_shared<const MmapReadAt>(std::move(map));
}

Result<size_t> MmapReadAt::read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const {
  const auto bytes = map_->bytes();
  if (offset >= bytes.size()) return size_t{0};
  const size_t n = std::min<std::uint64_t>(buffer.size(), bytes.size() - offset);
  std::memcpy(buffer.data(), bytes.data() + offset, n);
  // The copy itself is what meets lost pages, so a check before it would miss them. On failure the
  // buffer may hold zeros that are not file data.
  HX_TRY(map_->intact());
  return n;
}

}  // namespace hx
