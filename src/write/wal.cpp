#include "write/wal.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "base/crc32.h"
#include "base/utf8_text.h"
#include "mutation/wal_payload.h"
#include "os/directory.h"
#include "os/file.h"
#include "write/wal_layout.h"

namespace hx::write {
namespace {

namespace fs = std::filesystem;

void put_u32_le(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void append_framed(Bytes& out, std::span<const std::uint8_t> payload) {
  put_u32_le(out, static_cast<std::uint32_t>(payload.size()));
  put_u32_le(out, crc32_ieee(payload));
  out.insert(out.end(), payload.begin(), payload.end());
}

std::string parent_of(const fs::path& path) {
  const fs::path parent = path.parent_path();
  return parent.empty() ? std::string(".") : parent.string();
}

constexpr const char* kPoisonedMessage =
    "WAL is poisoned after a failed truncate-restore and must be reopened before further writes: {}";

// Zeros written a chunk at a time when the file grows or a frame is erased.
constexpr std::size_t kZeroChunk = 1u << 16;
const std::array<std::uint8_t, kZeroChunk> kZeros{};

Status write_zeros(WritableFile& file, std::uint64_t from, std::uint64_t to) {
  while (from < to) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(to - from, kZeroChunk));
    HX_TRY(file.write_all_at(from, std::span<const std::uint8_t>(kZeros.data(), n)));
    from += n;
  }
  return {};
}

std::uint64_t round_up(std::uint64_t v, std::uint64_t unit) { return (v + unit - 1) / unit * unit; }

// A salt for a new file: any value serves, since a new file holds no frames;
// only a reused file needs one its old frames do not carry.
std::uint64_t fresh_salt() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return next_wal_salt(static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
}

// Writes a new log's frames at the front of `file`: those of the records
// the scan of the log at `path` keeps, one frame per statement (the first
// format's records packed into frames of about kWalSegmentBytes), after the
// file header of `salt`. Returns where the frames end.
Result<std::uint64_t> write_kept_frames(WritableFile& file, const fs::path& path, const WalScan& scan,
                                        std::uint64_t salt) {
  Bytes out = wal_file_header(salt);
  std::uint64_t written = 0;
  Status failed;
  auto put = [&] {
    if (!failed || out.empty()) return;
    failed = file.write_all_at(written, out);
    written += out.size();
    out.clear();
  };
  Bytes payload;
  std::optional<std::uint64_t> statement;
  auto seal = [&] {
    if (payload.empty()) return;
    append_wal_frame(out, salt, payload);
    payload.clear();
    if (out.size() >= kWalSegmentBytes) put();
  };
  const WalRecordConsumer records = [&](std::span<const std::uint8_t> record, std::uint64_t of) {
    if (!scan.legacy && statement && *statement != of) seal();
    statement = of;
    put_u32_le(payload, static_cast<std::uint32_t>(record.size()));
    payload.insert(payload.end(), record.begin(), record.end());
    if (scan.legacy && payload.size() >= kWalSegmentBytes) seal();
  };
  if (scan.legacy || scan.salt) {
    // The same file, read the same way: the same records, this time kept.
    HX_ASSIGN_OR_RETURN(const WalScan again, scan_wal(path, [](Mutation&&) {}, &records));
    (void)again;
  }
  seal();
  put();
  if (!failed) return fail(std::move(failed).error());
  return written;
}

}  // namespace

Bytes frame_wal_record(std::span<const std::uint8_t> payload) {
  Bytes out;
  out.reserve(payload.size() + kWalLegacyRecordHeaderBytes);
  append_framed(out, payload);
  return out;
}

namespace {

// Control characters in a path end up in messages and logs, where they
// could pass for something else (U+0000 to U+001F, U+007F to U+009F).
Status refuse_control_characters(const fs::path& canonical) {
  for (char32_t c : utf8::decode_all(canonical.string())) {
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) {
      return fail(Error::invalid_path("WAL directory path contains control characters"));
    }
  }
  return {};
}

}  // namespace

Status check_wal_directory(const fs::path& dir) {
  auto type = entry_type(dir);
  if (!type) {
    if (type.error().os_errno() == ENOENT) {
      return fail(Error::invalid_path(fmt::format("WAL directory does not exist: {}", dir.string())));
    }
    return fail(Error::invalid_path(fmt::format("WAL path is not a directory: {}: {}", dir.string(),
                                                type.error().message())));
  }
  // Through a link the log would be written outside the write directory.
  if (*type == fs::file_type::symlink) {
    return fail(Error::invalid_path(fmt::format(
        "WAL directory is a symbolic link: {}; nothing is written through a link: to keep the log on another disk, "
        "link the write directory itself instead",
        dir.string())));
  }
  if (*type != fs::file_type::directory) {
    return fail(Error::invalid_path(fmt::format("WAL path is not a directory: {}", dir.string())));
  }
  auto canonical = canonical_path(dir);
  if (!canonical) {
    return fail(Error::invalid_path(fmt::format("Failed to canonicalize WAL directory: {}", canonical.error().message())));
  }
  return refuse_control_characters(*canonical);
}

Status check_wal_directory_to_be(const fs::path& dir) {
  auto type = entry_type(dir);
  if (type || type.error().os_errno() != ENOENT) return check_wal_directory(dir);
  auto canonical = canonical_path_as_far_as_it_exists(dir);
  if (!canonical) {
    return fail(Error::invalid_path(fmt::format("Failed to canonicalize WAL directory: {}", canonical.error().message())));
  }
  return refuse_control_characters(*canonical);
}

Status fsync_dir(const fs::path& dir) {
  if (auto s = sync_directory(dir.empty() ? std::string(".") : dir.string()); !s) {
    return fail(Error::storage(fmt::format("Failed to sync directory {}: {}", dir.string(), s.error().message())));
  }
  return {};
}

Result<Wal> Wal::open(const fs::path& path, const WalScan* scanned) {
  HX_TRY(check_wal_directory(parent_of(path)));
  auto failed_open = [&](const Error& e) {
    return Error::storage(fmt::format("Failed to open WAL at {}: {}", path.string(), e.message()));
  };
  // A new log a crash left half-made beside the log is never used.
  const fs::path temp = fs::path(path.string() + ".new");
  (void)remove_file_if_exists(temp.string());
  std::uint64_t length = 0;
  std::optional<WalScan> own;
  // Anything at the log's name is opened, never replaced: a link (dangling
  // or not), a FIFO or a directory there is refused.
  if (entry_exists(path.string())) {
    auto existing = WritableFile::open_existing(path.string());
    if (!existing) return fail(failed_open(existing.error()));
    auto size = existing->size();
    if (!size) return fail(Error::storage(fmt::format("Failed to read WAL metadata: {}", size.error().message())));
    length = *size;
    if (length > 0 && scanned == nullptr) {
      HX_ASSIGN_OR_RETURN(own, scan_wal(path, [](Mutation&&) {}));
      scanned = &*own;
    }
    if (length > 0 && !scanned->needs_rewrite() && scanned->salt) {
      // Appends sync the file's data only, so its entry must be durable
      // before the first one: also when a process that created it died
      // before its directory sync.
      HX_TRY(fsync_dir(parent_of(path)));
      Wal wal(path, std::move(*existing), *scanned->salt, scanned->valid_prefix, length);
      // A torn last frame, or frames of an earlier life a crash left while a
      // flush emptied the log: zeroed, so that what follows the frames is
      // the zeros the scan reads as the end.
      if (scanned->tail_dirty) HX_TRY(wal.discard_from(scanned->valid_prefix));
      if (wal.capacity_ < kWalSegmentBytes) HX_TRY(wal.grow(kWalSegmentBytes));
      return wal;
    }
  }
  // A new file, or the log written anew: of the first format, or without
  // what its scan dropped (damage, undecodable records; the caller kept the
  // log as found aside first). Written whole beside the log, synced, and
  // renamed into place, so a crash leaves the old log or the new one.
  const std::uint64_t salt = fresh_salt();
  // Created with its final permission bits: it holds every unflushed write.
  auto file = WritableFile::create_new(temp.string(), kWalFileMode);
  if (!file) return fail(failed_open(file.error()));
  std::uint64_t position = 0;
  std::uint64_t capacity = 0;
  auto written = [&]() -> Status {
    // Exactly these bits, whatever the umask took away.
    if (auto m = file->set_mode(kWalFileMode); !m) {
      return fail(Error::storage(fmt::format("Failed to set file permissions: {}", m.error().message())));
    }
    const WalScan none;
    auto frames = write_kept_frames(*file, path, length > 0 ? *scanned : none, salt);
    if (!frames) {
      return fail(Error::storage(fmt::format("Failed to write WAL at {}: {}", temp.string(), frames.error().message())));
    }
    position = *frames;
    capacity = round_up(std::max<std::uint64_t>(position, 1), kWalSegmentBytes);
    // Best effort: a file system that cannot reserve allocates as the zeros go in.
    (void)file->reserve(position, capacity - position);
    if (auto z = write_zeros(*file, position, capacity); !z) {
      return fail(Error::storage(
          fmt::format("Failed to preallocate {} bytes of WAL at {}: {}", capacity, temp.string(), z.error().message())));
    }
    if (auto s = file->sync(); !s) {
      return fail(Error::storage(fmt::format("Failed to sync WAL {} to disk: {}", temp.string(), s.error().message())));
    }
    if (auto r = rename_file(temp.string(), path.string()); !r) {
      return fail(Error::storage(
          fmt::format("Failed to move new WAL {} into place: {}", temp.string(), r.error().message())));
    }
    return fsync_dir(parent_of(path));
  }();
  if (!written) {
    (void)file->close();
    (void)remove_file_if_exists(temp.string());
    return fail(std::move(written).error());
  }
  // Opened again under its own name, which the file's errors then carry.
  auto placed = WritableFile::open_existing(path.string());
  if (!placed) return fail(failed_open(placed.error()));
  return Wal(path, std::move(*placed), salt, position, capacity);
}

Status Wal::refuse_if_poisoned() const {
  if (poisoned_) return fail(Error::storage(fmt::format(kPoisonedMessage, *poisoned_)));
  return {};
}

Status Wal::grow(std::uint64_t end) {
  // At least double (up to kWalKeptBytes more at a time), so that a log
  // filling up grows a few times, not once per statement.
  const std::uint64_t target =
      round_up(std::max(end, capacity_ + std::min(std::max(capacity_, kWalSegmentBytes), kWalKeptBytes)),
               kWalSegmentBytes);
  (void)file_.reserve(capacity_, target - capacity_);
  auto zeroed = [&]() -> Status {
    HX_TRY(write_zeros(file_, capacity_, target));
    // The new length and blocks are synced here, once, and not by the
    // appends that use them.
    return file_.sync();
  };
  if (auto z = zeroed(); !z) {
    // What was added holds only zeros: cutting it back is tidiness.
    (void)file_.truncate(capacity_);
    return fail(Error::storage(fmt::format("Failed to preallocate WAL space ({} bytes) at {}: {}", target - capacity_,
                                           path_.string(), z.error().message())));
  }
  capacity_ = target;
  return {};
}

Status Wal::discard_from(std::uint64_t from) {
  const std::uint64_t keep = capacity_;
  if (auto t = file_.truncate(from); !t) {
    return fail(Error::storage(fmt::format("Failed to trim WAL at {}: {}", path_.string(), t.error().message())));
  }
  capacity_ = from;
  position_ = from;
  HX_TRY(grow(std::max(keep, from)));
  return fsync_dir(parent_of(path_));
}

Status WalFrame::encode(std::span<const Mutation> mutations) {
  // The buffer keeps its length from statement to statement: records are
  // written over the last statement's, never zero-filled again.
  if (bytes_.size() < kWalFrameHeaderBytes) bytes_.resize(kWalFrameHeaderBytes);
  std::fill_n(bytes_.begin(), kWalFrameHeaderBytes, std::uint8_t{0});
  size_ = kWalFrameHeaderBytes;
  records_.clear();
  records_.reserve(mutations.size());
  for (const Mutation& m : mutations) {
    // Each record is encoded in place after its length, which is filled in
    // once the record's size is known.
    const std::size_t length_at = size_;
    std::size_t end = length_at + kWalRecordLengthBytes;
    if (bytes_.size() < end) bytes_.resize(std::max(end, 2 * bytes_.size()));
    if (auto encoded = write_wal_record(bytes_, end, m); !encoded) {
      records_.clear();
      size_ = 0;
      return fail(Error::storage(fmt::format("Failed to encode WAL entry: {}", encoded.error().to_string())));
    }
    const std::uint64_t record = end - length_at - kWalRecordLengthBytes;
    if (record > kMaxWalEntryLength) {
      *this = WalFrame();  // one huge statement does not keep its buffer alive
      return fail(Error::storage(fmt::format("WAL entry exceeds MAX_ENTRY_LENGTH (16 MiB): {} bytes", record)));
    }
    wal_put_u32_le(bytes_.data() + length_at, static_cast<std::uint32_t>(record));
    records_.emplace_back(length_at + kWalRecordLengthBytes, static_cast<std::size_t>(record));
    size_ = end;
  }
  const std::uint64_t payload = size_ - kWalFrameHeaderBytes;
  if (payload > kMaxWalFrameLength) {
    *this = WalFrame();
    return fail(Error::storage(fmt::format("WAL statement exceeds 4 GiB: {} bytes", payload)));
  }
  return {};
}

void WalFrame::release_if_large() {
  if (bytes_.capacity() > kMaxWalEntryLength) *this = WalFrame();
}

Status Wal::append_statement(std::span<const Mutation> mutations) {
  HX_TRY(refuse_if_poisoned());
  HX_TRY(scratch_.encode(mutations));
  Status appended = append_frame(scratch_);
  scratch_.release_if_large();
  return appended;
}

Status Wal::append_frame(WalFrame& frame) {
  HX_TRY(refuse_if_poisoned());
  if (frame.empty()) return {};
  const std::span<std::uint8_t> bytes = frame.frame();
  seal_wal_frame(bytes.data(), salt_, std::span<const std::uint8_t>(bytes).subspan(kWalFrameHeaderBytes));
  const std::uint64_t end = position_ + bytes.size();
  if (end > capacity_) HX_TRY(grow(end));
  // What a flush must zero: this frame's bytes, even when its write fails.
  written_end_ = std::max(written_end_, end);
  if (auto w = file_.write_all_at(position_, bytes); !w) {
    Error e = Error::storage(
        fmt::format("Failed to write mutation bytes to WAL {}: {}", path_.string(), w.error().message()));
    erase_failed(bytes.size(), w.error());
    return fail(std::move(e));
  }
  // The file's length and blocks were synced when it was preallocated: the
  // frame is all an append must sync.
  if (auto s = file_.sync_data(); !s) {
    Error e = Error::storage(fmt::format("Failed to sync WAL {} to disk: {}", path_.string(), s.error().message()));
    erase_failed(bytes.size(), s.error());
    return fail(std::move(e));
  }
  position_ = end;
  return {};
}

void Wal::erase_failed(std::uint64_t length, const Error& cause) {
  // Whatever part of the frame reached the file goes; the erasure is made
  // durable, since a failed sync may still let the bytes reach the disk.
  auto erase = [&]() -> Status {
    HX_TRY(write_zeros(file_, position_, position_ + length));
    return file_.sync_data();
  };
  if (auto c = erase(); !c) {
    poisoned_ = fmt::format("a failed append ({}) could not be cut back out of the log: {}", cause.message(),
                            c.error().message());
  }
}

Status Wal::sync() {
  // Writes nothing: a poisoned log is synced too.
  if (auto s = file_.sync(); !s) {
    return fail(Error::storage(fmt::format("Failed to sync WAL {} to disk: {}", path_.string(), s.error().message())));
  }
  return {};
}

Status Wal::truncate() {
  if (position_ == kWalFileHeaderBytes && written_end_ == kWalFileHeaderBytes && !poisoned_) return {};
  const std::uint64_t salt = next_wal_salt(salt_);
  const Bytes header = wal_file_header(salt);
  auto renew = [&]() -> Status {
    HX_TRY(file_.write_all_at(0, header));
    return file_.sync_data();
  };
  if (auto r = renew(); !r) {
    // Which salt the disk now holds is unknown: frames written with either
    // could be lost at replay, so nothing more is written until a reopen
    // reads the header back.
    const bool was_poisoned = poisoned_.has_value();
    if (!was_poisoned) poisoned_ = fmt::format("the log's header could not be renewed: {}", r.error().message());
    return fail(Error::storage(was_poisoned
                                   ? fmt::format("WAL {} is poisoned and cannot be truncated: {}", path_.string(),
                                                 *poisoned_)
                                   : fmt::format("Failed to sync WAL {} after truncate: {}", path_.string(),
                                                 r.error().message())));
  }
  // The log is empty from here on. Its old frames no longer check, and are
  // zeroed too: what follows the last frame is then always the file's
  // zeros (or a torn append), so anything else a scan meets there is damage.
  salt_ = salt;
  position_ = kWalFileHeaderBytes;
  const std::uint64_t used = written_end_;
  written_end_ = kWalFileHeaderBytes;
  if (capacity_ > kWalKeptBytes && file_.truncate(kWalSegmentBytes)) capacity_ = kWalSegmentBytes;
  auto zeroed = [&]() -> Status {
    HX_TRY(write_zeros(file_, kWalFileHeaderBytes, std::min(used, capacity_)));
    return file_.sync_data();
  };
  if (auto z = zeroed(); !z) {
    // A crash or a reopen finds those frames of the earlier life and zeroes
    // them; appending over them meanwhile would leave a torn append
    // indistinguishable from damage.
    if (!poisoned_) poisoned_ = fmt::format("the emptied log's old frames could not be zeroed: {}", z.error().message());
    written_end_ = used;
    return fail(Error::storage(
        fmt::format("Failed to zero the emptied WAL {}: {}", path_.string(), z.error().message())));
  }
  return {};
}

}  // namespace hx::write
