#include "write/wal.h"

#include <utility>

#include <fmt/format.h>

#include "base/crc32.h"
#include "os/file.h"
#include "mutation/wal_payload.h"

namespace hx::write {
namespace {

void put_u32_le(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void append_framed(Bytes& out, std::span<const std::uint8_t> payload) {
  put_u32_le(out, static_cast<std::uint32_t>(payload.size()));
  put_u32_le(out, crc32_ieee(payload));
  out.insert(out.end(), payload.begin(), payload.end());
}

std::string parent_of(const std::filesystem::path& path) {
  const std::filesystem::path parent = path.parent_path();
  return parent.empty() ? std::string(".") : parent.string();
}

constexpr const char* kPoisonedMessage =
    "WAL is poisoned after a failed truncate-restore and must be reopened before further writes: {}";

}  // namespace

Bytes frame_wal_record(std::span<const std::uint8_t> payload) {
  Bytes out;
  out.reserve(payload.size() + kWalHeaderBytes);
  append_framed(out, payload);
  return out;
}

Status fsync_dir(const std::filesystem::path& dir) {
  if (auto s = sync_directory(dir.empty() ? std::string(".") : dir.string()); !s) {
    return fail(Error::storage(fmt::format("Failed to sync directory {}: {}", dir.string(), s.error().message())));
  }
  return {};
}

Result<Wal> Wal::open(const std::filesystem::path& path) {
  const bool existed = path_exists(path.string());
  auto file = WritableFile::open_append(path.string(), kWalFileMode);
  if (!file) {
    return fail(Error::storage(fmt::format("Failed to open WAL at {}: {}", path.string(), file.error().message())));
  }
  if (!existed) {
    // The requested mode passed through the umask; the log is private whatever it says.
    if (auto m = file->set_mode(kWalFileMode); !m) {
      return fail(Error::storage(fmt::format("Failed to set file permissions: {}", m.error().message())));
    }
  }
  // Appends sync the file's data only, so its entry must be durable before
  // the first one: also when a process that created it died before its
  // directory sync.
  HX_TRY(fsync_dir(parent_of(path)));
  auto size = file->size();
  if (!size) return fail(Error::storage(fmt::format("Failed to read WAL metadata: {}", size.error().message())));
  return Wal(path, std::move(*file), *size);
}

Status Wal::refuse_if_poisoned() const {
  if (poisoned_) return fail(Error::storage(fmt::format(kPoisonedMessage, *poisoned_)));
  return {};
}

Status Wal::append_statement(std::span<const Mutation> mutations) {
  HX_TRY(refuse_if_poisoned());
  scratch_.clear();
  for (const Mutation& m : mutations) {
    auto payload = encode_wal_record(m);
    if (!payload) return fail(Error::storage(fmt::format("Failed to encode WAL entry: {}", payload.error().to_string())));
    if (payload->size() > kMaxWalEntryLength) {
      scratch_ = Bytes();  // one huge statement does not keep its buffer alive
      return fail(Error::storage(
          fmt::format("WAL entry exceeds MAX_ENTRY_LENGTH (16 MiB): {} bytes", payload->size())));
    }
    append_framed(scratch_, *payload);
  }
  if (scratch_.empty()) return {};
  if (size_ + scratch_.size() > reserved_) {
    // Best effort: a file system that cannot reserve just allocates as it goes.
    reserved_ = size_ + scratch_.size() + kWalReserveChunk;
    (void)file_.reserve(size_, reserved_ - size_);
  }
  if (auto w = file_.write_all(scratch_); !w) {
    Error e = Error::storage(fmt::format("Failed to write mutation bytes: {}", w.error().message()));
    cut_back(w.error());
    return fail(std::move(e));
  }
  // The log's directory entry was made durable when it was created: the
  // records and the length that reaches them are all an append must sync,
  // not the file's times.
  if (auto s = file_.sync_data(); !s) {
    Error e = Error::storage(fmt::format("Failed to sync WAL to disk: {}", s.error().message()));
    cut_back(s.error());
    return fail(std::move(e));
  }
  size_ += scratch_.size();
  if (scratch_.capacity() > kMaxWalEntryLength) scratch_ = Bytes();
  return {};
}

void Wal::cut_back(const Error& cause) {
  // Whatever part of the statement reached the file goes; the cut is made
  // durable, since a failed sync may still let the bytes reach the disk.
  reserved_ = size_;
  auto cut = [&]() -> Status {
    HX_TRY(file_.truncate(size_));
    return file_.sync();
  };
  if (auto c = cut(); !c) {
    poisoned_ = fmt::format("a failed append ({}) could not be cut back out of the log: {}", cause.message(),
                            c.error().message());
  }
}

Status Wal::sync() {
  HX_TRY(refuse_if_poisoned());
  if (auto s = file_.sync(); !s) {
    return fail(Error::storage(fmt::format("Failed to sync WAL to disk: {}", s.error().message())));
  }
  return {};
}

Status Wal::truncate() {
  if (poisoned_) {
    // The file may still hold a statement that failed; every acknowledged
    // one is now in a durable generation, so emptying the file removes it.
    // Writes stay refused until the engine is reopened.
    auto empty = [&]() -> Status {
      HX_TRY(file_.truncate(0));
      return file_.sync();
    };
    if (auto e = empty(); !e) {
      return fail(Error::storage(fmt::format("WAL is poisoned and cannot be truncated: {}", *poisoned_)));
    }
    size_ = 0;
    reserved_ = 0;
    return {};
  }
  if (size_ == 0) return {};
  if (auto t = file_.truncate(0); !t) {
    // The log keeps its records: replaying them again is harmless, their
    // generation is durable and equal writes reconcile to one.
    return {};
  }
  // Appends go to the end of the file whatever the offset, so an empty file
  // takes the next record at 0: no seek, no sparse gap.
  size_ = 0;
  reserved_ = 0;
  if (auto s = file_.sync(); !s) {
    return fail(Error::storage(fmt::format("Failed to sync after truncate: {}", s.error().message())));
  }
  return {};
}

Status Wal::cut_to(std::uint64_t length) {
  if (auto t = file_.truncate(length); !t) {
    return fail(Error::storage(fmt::format("Failed to trim WAL at {}: {}", path_.string(), t.error().message())));
  }
  if (auto s = file_.sync(); !s) {
    return fail(
        Error::storage(fmt::format("Failed to sync WAL after trim at {}: {}", path_.string(), s.error().message())));
  }
  HX_TRY(fsync_dir(parent_of(path_)));
  size_ = length;
  reserved_ = length;
  return {};
}

}  // namespace hx::write
