/*
 * Decides how a data file is read, then opens it that way. choose_access settles one concrete mode
 * from settings, environment and sizes; open_data turns it into a streaming source and a
 * positional reader, and records the mode that took effect. That recorded mode can differ from the
 * choice, as a failed map or uncached open drops to buffered reads.
 */
#include "sstable/access_choice.h"

#include <unistd.h>

#include <cmath>
#include <limits>

#include "os/direct_io.h"
#include "os/file.h"
#include "os/memory_map.h"
#include "sstable/disk_access.h"

namespace hx {
namespace {

// Share of physical memory above which a file is read uncached, when the
// configured share is unusable.
constexpr double kDefaultDirectFraction = 0.5;

}  // namespace

std::optional<std::uint64_t> physical_memory_bytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return std::nullopt;
  std::uint64_t product = 0;
  // A product past 64 bits becomes the largest value rather than wrapping to a small one, which
  // would make files look too big to map.
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(pages), static_cast<std::uint64_t>(page_size), &product)) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return product;
}

AccessChoice choose_access(std::uint64_t file_size, const StorageConfig& storage,
                           std::optional<std::uint64_t> physical_memory) {
  AccessChoice out;
  out.use_mmap = storage.use_mmap || read_env_use_mmap();
  const DiskAccessMode requested = read_env_disk_access_mode().value_or(storage.disk_access_mode);
  out.prefetch = read_env_prefetch().value_or(storage.prefetch);
  out.direct_window = out.prefetch == PrefetchMode::Off ? 1 : storage.direct_io_prefetch_bytes;
  // An empty file comes first because a mapping of zero bytes cannot be made, whatever mode is
  // asked for.
  if (file_size == 0) {
    out.mode = DiskAccessMode::Buffered;
  } else if (requested == DiskAccessMode::Buffered && out.use_mmap) {
    // The switch only upgrades a requested Buffered; a requested Direct is kept below.
    out.mode = DiskAccessMode::Mmap;
  } else if (requested != DiskAccessMode::Auto) {
    out.mode = requested;
  } else if (!physical_memory || file_size < storage.mmap_min_size_bytes) {
    out.mode = file_size < storage.mmap_min_size_bytes ? DiskAccessMode::Buffered : DiskAccessMode::Mmap;
  } else {
    double fraction = storage.direct_io_memory_fraction;
    // With 16 GiB of memory and a share of 0.5 the limit is 8 GiB: a file of exactly 8 GiB is
    // mapped and one byte more is read uncached. Shares above 1 count as 1.
    if (!std::isfinite(fraction) || fraction <= 0) fraction = kDefaultDirectFraction;
    fraction = std::min(fraction, 1.0);
    const double threshold = fraction * static_cast<double>(*physical_memory);
    // Converting a double of 2^64 or more to a 64-bit integer is undefined, so such a threshold is
    // capped first.
    const std::uint64_t limit = threshold >= 18446744073709551615.0 ? std::numeric_limits<std::uint64_t>::max()
                                                                    : static_cast<std::uint64_t>(threshold);
    out.mode = file_size > limit ? DiskAccessMode::Direct : DiskAccessMode::Mmap;
  }
  return out;
}

Result<OpenedData> open_data(const std::string& path, std::uint64_t file_size, const AccessChoice& choice) {
  OpenedData out;
  if (choice.mode == DiskAccessMode::Mmap) {
    if (auto fd = FileDescriptor::open_read_only(path)) {
      if (auto map = MemoryMap::map(*fd, file_size, choice.prefetch)) {
        out.access.mode = ResolvedAccess::Mapped{*map};
        out.source = std::make_shared<SharedDataSource>(std::in_place_type<MmapSource>, *map);
        out.read_at = std::make_shared<const MmapReadAt>(*map);
        return out;
      }
    }
  }
  if (choice.mode == DiskAccessMode::Direct) {
    if (auto f = DirectFile::open(path, choice.direct_window)) {
      out.access.mode = ResolvedAccess::Direct{choice.direct_window, file_size};
      out.source = std::make_shared<SharedDataSource>(std::in_place_type<DirectFile>, std::move(*f));
      // Only the positional reader falls back here; the streaming source stays uncached.
      if (auto r = DirectReadAt::open(path, file_size)) {
        out.read_at = *r;
      } else {
        HX_ASSIGN_OR_RETURN(out.read_at, FileReadAt::open(path, file_size));
      }
      return out;
    }
  }
  // Buffered, and the fallback of a map or an uncached open that failed.
  out.access.mode = ResolvedAccess::Buffered{};
  HX_ASSIGN_OR_RETURN(FileDescriptor fd, FileDescriptor::open_read_only(path));
  out.source = std::make_shared<SharedDataSource>(std::in_place_type<BufferedFileSource>, std::move(fd), file_size);
  HX_ASSIGN_OR_RETURN(out.read_at, FileReadAt::open(path, file_size));
  return out;
}

}  // namespace hx
