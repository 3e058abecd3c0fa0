// Reading the log back at open, and keeping a damaged log aside.
#include <algorithm>
#include <chrono>
#include <cstring>

#include <fmt/format.h>

#include "base/crc32.h"
#include "mutation/wal_payload.h"
#include "os/file.h"
#include "os/writable_file.h"
#include "write/wal.h"

namespace hx::write {
namespace {

std::uint32_t u32_le(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// How much of the log one read brings in: records are small, and one read
// per record would make a replay of millions of them slow.
constexpr std::size_t kScanWindow = 1u << 20;

// Sequential reads of the log through a window of kScanWindow bytes.
class LogReader {
 public:
  explicit LogReader(const FileDescriptor& fd) : fd_(fd) {}

  // The `length` bytes at `offset` (fewer only where the file ends), valid
  // until the next call.
  Result<std::span<const std::uint8_t>> read(std::uint64_t offset, std::size_t length) {
    if (offset < start_ || offset + length > start_ + window_.size()) {
      window_.resize(std::max(length, kScanWindow));
      std::size_t done = 0;
      while (done < window_.size()) {
        HX_ASSIGN_OR_RETURN(const std::size_t n,
                            fd_.pread_some(offset + done, std::span<std::uint8_t>(window_).subspan(done)));
        if (n == 0) break;
        done += n;
      }
      window_.resize(done);
      start_ = offset;
    }
    const std::size_t at = static_cast<std::size_t>(offset - start_);
    return std::span<const std::uint8_t>(window_).subspan(at, std::min(length, window_.size() - at));
  }

 private:
  const FileDescriptor& fd_;
  Bytes window_;
  std::uint64_t start_ = 0;
};

}  // namespace

Result<WalScan> scan_wal(const std::filesystem::path& path, const std::function<void(Mutation&&)>& consumer) {
  auto fd = FileDescriptor::open_read_only(path.string());
  if (!fd) return fail(Error::storage(fmt::format("Failed to open WAL for replay: {}", fd.error().message())));
  auto stat = fd->stat();
  if (!stat) return fail(Error::storage(fmt::format("Failed to read WAL metadata for replay: {}", stat.error().message())));
  WalScan scan;
  scan.file_length = stat->size;
  std::uint64_t offset = 0;
  LogReader reader(*fd);
  auto drop = [&](std::uint64_t at) {
    if (!scan.first_dropped_offset) scan.first_dropped_offset = at;
  };
  while (offset < scan.file_length) {
    auto h = reader.read(offset, kWalHeaderBytes);
    if (!h) {
      return fail(Error::storage(fmt::format("Failed to read WAL header at offset {}: {}", offset, h.error().message())));
    }
    if (h->size() < kWalHeaderBytes) {
      scan.torn_tail = true;
      break;
    }
    const std::uint32_t length = u32_le(h->data());
    const std::uint32_t crc = u32_le(h->data() + 4);
    if (length > kMaxWalEntryLength) {
      scan.damaged = true;
      drop(offset);
      break;
    }
    const std::uint64_t end = offset + kWalHeaderBytes + length;
    if (end > scan.file_length) {
      // Cut inside the last record's payload: a crash during an append that
      // was never acknowledged.
      scan.torn_tail = true;
      break;
    }
    auto p = reader.read(offset + kWalHeaderBytes, length);
    if (!p) {
      return fail(Error::storage(fmt::format("Failed to read WAL entry at offset {}: {}", offset, p.error().message())));
    }
    if (p->size() < length) {  // the file shrank under us
      scan.torn_tail = true;
      break;
    }
    const std::span<const std::uint8_t> payload = *p;
    if (crc32_ieee(payload) != crc) {
      scan.damaged = true;
      drop(offset);
      break;
    }
    auto decoded = decode_wal_record(payload, "WAL record", offset + kWalHeaderBytes);
    if (decoded) {
      consumer(std::move(decoded->mutation));
    } else {
      ++scan.undecodable;
      drop(offset);
    }
    offset = end;
  }
  scan.valid_prefix = offset;
  return scan;
}

Result<std::filesystem::path> preserve_corrupt_wal(const std::filesystem::path& path) {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = since_epoch.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  const std::string name = path.has_filename() ? path.filename().string() : std::string(kWalFileName);
  const std::filesystem::path copy = path.parent_path() / fmt::format("{}.corrupt.{}", name, nanos);
  auto failed = [&](const Error& e) {
    return Error::storage(
        fmt::format("Failed to preserve corrupt WAL {} aside to {}: {}", path.string(), copy.string(), e.message()));
  };
  auto source = FileDescriptor::open_read_only(path.string());
  if (!source) return fail(failed(source.error()));
  auto target = WritableFile::create(copy.string());
  if (!target) return fail(failed(target.error()));
  Bytes chunk(1u << 20);
  std::uint64_t offset = 0;
  for (;;) {
    auto n = source->pread_some(offset, chunk);
    if (!n) return fail(failed(n.error()));
    if (*n == 0) break;
    if (auto w = target->write_all(std::span<const std::uint8_t>(chunk).first(*n)); !w) return fail(failed(w.error()));
    offset += *n;
  }
  if (auto s = target->sync(); !s) {
    return fail(Error::storage(fmt::format("Failed to fsync preserved corrupt WAL {}: {}", copy.string(), s.error().message())));
  }
  HX_TRY(fsync_dir(copy.parent_path()));
  return copy;
}

}  // namespace hx::write
