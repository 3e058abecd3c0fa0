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
#include "write/wal_layout.h"

namespace hx::write {
namespace {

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

using Consumer = std::function<void(Mutation&&)>;

void drop_at(WalScan& scan, std::uint64_t at) {
  if (!scan.first_dropped_offset) scan.first_dropped_offset = at;
}

// The first format: records back to back from offset 0.
Status scan_legacy(LogReader& reader, WalScan& scan, const Consumer& consumer) {
  std::uint64_t offset = 0;
  while (offset < scan.file_length) {
    auto h = reader.read(offset, kWalLegacyRecordHeaderBytes);
    if (!h) {
      return fail(Error::storage(fmt::format("Failed to read WAL header at offset {}: {}", offset, h.error().message())));
    }
    if (h->size() < kWalLegacyRecordHeaderBytes) {
      scan.torn_tail = true;
      break;
    }
    const std::uint32_t length = wal_u32_le(h->data());
    const std::uint32_t crc = wal_u32_le(h->data() + 4);
    if (length > kMaxWalEntryLength) {
      scan.damaged = true;
      drop_at(scan, offset);
      break;
    }
    const std::uint64_t end = offset + kWalLegacyRecordHeaderBytes + length;
    if (end > scan.file_length) {
      // Cut inside the last record's payload: a crash during an append that
      // was never acknowledged.
      scan.torn_tail = true;
      break;
    }
    auto p = reader.read(offset + kWalLegacyRecordHeaderBytes, length);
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
      drop_at(scan, offset);
      break;
    }
    auto decoded = decode_wal_record(payload, "WAL record", offset + kWalLegacyRecordHeaderBytes);
    if (decoded) {
      consumer(std::move(decoded->mutation));
    } else {
      ++scan.undecodable;
      drop_at(scan, offset);
    }
    offset = end;
  }
  scan.valid_prefix = offset;
  return {};
}

// Whether a frame that checks under `salt` starts at `offset`; its payload
// length when it does.
Result<std::optional<std::uint32_t>> frame_at(LogReader& reader, std::uint64_t file_length, std::uint64_t salt,
                                              std::uint64_t offset) {
  if (offset + kWalFrameHeaderBytes > file_length) return std::optional<std::uint32_t>();
  auto h = reader.read(offset, kWalFrameHeaderBytes);
  if (!h) {
    return fail(Error::storage(fmt::format("Failed to read WAL frame at offset {}: {}", offset, h.error().message())));
  }
  if (h->size() < kWalFrameHeaderBytes) return std::optional<std::uint32_t>();
  const std::uint32_t length = wal_u32_le(h->data());
  const std::uint32_t tag = wal_u32_le(h->data() + 4);
  const std::uint32_t crc = wal_u32_le(h->data() + 8);
  if (tag != static_cast<std::uint32_t>(salt) || length == 0 ||
      length > file_length - offset - kWalFrameHeaderBytes) {
    return std::optional<std::uint32_t>();
  }
  auto p = reader.read(offset + kWalFrameHeaderBytes, length);
  if (!p) {
    return fail(Error::storage(fmt::format("Failed to read WAL frame at offset {}: {}", offset, p.error().message())));
  }
  if (p->size() < length || wal_frame_crc(salt, *p) != crc) return std::optional<std::uint32_t>();
  return std::optional<std::uint32_t>(length);
}

// Hands on the mutations of a frame that checked.
void replay_frame(std::span<const std::uint8_t> payload, std::uint64_t payload_offset, WalScan& scan,
                  const Consumer& consumer) {
  std::size_t at = 0;
  while (at < payload.size()) {
    const std::uint64_t record_offset = payload_offset + at;
    if (payload.size() - at < kWalRecordLengthBytes) {
      ++scan.undecodable;
      drop_at(scan, record_offset);
      return;
    }
    const std::uint32_t length = wal_u32_le(payload.data() + at);
    at += kWalRecordLengthBytes;
    if (length > kMaxWalEntryLength || length > payload.size() - at) {
      // Checksummed yet malformed: nothing after it in the frame can be placed.
      ++scan.undecodable;
      drop_at(scan, record_offset);
      return;
    }
    auto decoded = decode_wal_record(payload.subspan(at, length), "WAL record", record_offset + kWalRecordLengthBytes);
    if (decoded) {
      consumer(std::move(decoded->mutation));
    } else {
      ++scan.undecodable;
      drop_at(scan, record_offset);
    }
    at += length;
  }
}

Status scan_current(LogReader& reader, WalScan& scan, const Consumer& consumer) {
  auto h = reader.read(0, kWalFileHeaderBytes);
  if (!h) return fail(Error::storage(fmt::format("Failed to read WAL header: {}", h.error().message())));
  const std::span<const std::uint8_t> header = *h;
  if (header.size() < kWalFileHeaderBytes ||
      crc32_ieee(header.first(kWalHeaderCheckedBytes)) != wal_u32_le(header.data() + kWalHeaderCheckedBytes)) {
    // No salt to check a frame against: nothing in the file can be read.
    scan.damaged = true;
    drop_at(scan, 0);
    return {};
  }
  if (header[4] != kWalFormatVersion) {
    return fail(Error::storage(fmt::format("WAL format version {} is not one this build reads (it reads {})",
                                           header[4], kWalFormatVersion)));
  }
  const std::uint64_t salt = wal_u64_le(header.data() + 8);
  if (static_cast<std::uint32_t>(salt) == 0) {
    // No salt the writer makes: the zeros of the preallocated file would
    // carry it, so frames could not be told from them.
    scan.damaged = true;
    drop_at(scan, 0);
    return {};
  }
  scan.salt = salt;
  std::uint64_t offset = kWalFileHeaderBytes;
  for (;;) {
    HX_ASSIGN_OR_RETURN(const std::optional<std::uint32_t> length, frame_at(reader, scan.file_length, salt, offset));
    if (!length) break;
    auto p = reader.read(offset + kWalFrameHeaderBytes, *length);
    if (!p) return fail(Error::storage(fmt::format("Failed to read WAL frame at offset {}: {}", offset, p.error().message())));
    replay_frame(*p, offset + kWalFrameHeaderBytes, scan, consumer);
    offset += kWalFrameHeaderBytes + *length;
  }
  scan.valid_prefix = offset;
  // Zeros, or a frame that does not check. Either ends the log unless a
  // later frame of this file's life checks: then it is damage, not the end
  // or a torn last append. Candidates are found by their salt.
  std::uint8_t tag[4];
  wal_put_u32_le(tag, static_cast<std::uint32_t>(salt));
  for (std::uint64_t from = offset + 1; from + kWalFrameHeaderBytes <= scan.file_length;) {
    auto w = reader.read(from + 4, kScanWindow);
    if (!w) return fail(Error::storage(fmt::format("Failed to read WAL at offset {}: {}", from, w.error().message())));
    if (w->size() < sizeof tag) break;
    const void* hit = ::memmem(w->data(), w->size(), tag, sizeof tag);
    if (hit == nullptr) {
      from += w->size() - (sizeof tag - 1);
      continue;
    }
    const std::uint64_t candidate = from + static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(hit) - w->data());
    HX_ASSIGN_OR_RETURN(const std::optional<std::uint32_t> later, frame_at(reader, scan.file_length, salt, candidate));
    if (later) {
      scan.damaged = true;
      drop_at(scan, offset);
      return {};
    }
    from = candidate + 1;
  }
  // A frame of an earlier life (another salt) is where this life stopped;
  // one of this life is an append the crash cut short.
  auto tail = reader.read(offset, kWalFrameHeaderBytes);
  if (!tail) return fail(Error::storage(fmt::format("Failed to read WAL frame at offset {}: {}", offset, tail.error().message())));
  scan.torn_tail = tail->size() == kWalFrameHeaderBytes && wal_u32_le(tail->data() + 4) == static_cast<std::uint32_t>(salt);
  return {};
}

}  // namespace

Result<WalScan> scan_wal(const std::filesystem::path& path, const Consumer& consumer) {
  auto fd = FileDescriptor::open_read_only(path.string());
  if (!fd) return fail(Error::storage(fmt::format("Failed to open WAL for replay: {}", fd.error().message())));
  auto stat = fd->stat();
  if (!stat) return fail(Error::storage(fmt::format("Failed to read WAL metadata for replay: {}", stat.error().message())));
  WalScan scan;
  scan.file_length = stat->size;
  if (scan.file_length == 0) return scan;
  LogReader reader(*fd);
  auto first = reader.read(0, sizeof(std::uint32_t));
  if (!first) return fail(Error::storage(fmt::format("Failed to read WAL header: {}", first.error().message())));
  if (first->size() == sizeof(std::uint32_t) && wal_u32_le(first->data()) == kWalMagic) {
    HX_TRY(scan_current(reader, scan, consumer));
  } else {
    scan.legacy = true;
    HX_TRY(scan_legacy(reader, scan, consumer));
  }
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
