// The write-ahead log: one file, "commitlog.wal", in the engine's wal
// directory. Every accepted mutation is one record, and a statement's records
// are made durable with one sync before the statement reaches the memtable.
//
// Record: u32 LE payload length L, u32 LE CRC-32 (IEEE) of the payload, then
// the L payload bytes (one mutation, mutation/wal_payload.h). No file header,
// no padding, no trailer. L is at most kMaxWalEntryLength.
//
// A statement whose append or sync fails is cut back out of the file (the
// file is truncated to where the statement began and synced), so a failed
// statement never reappears at replay and a partial record never hides the
// records after it. When the cut itself fails the log is poisoned: it
// refuses every write until the engine is reopened.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "mutation/mutation.h"
#include "os/writable_file.h"

namespace hx::write {

inline constexpr std::string_view kWalFileName = "commitlog.wal";
// Largest payload a record may hold (exactly this much is valid).
inline constexpr std::uint64_t kMaxWalEntryLength = 16u << 20;
// Length and CRC before every payload.
inline constexpr std::uint64_t kWalHeaderBytes = 8;
// Permission bits of a new log: it holds every unflushed write.
inline constexpr unsigned kWalFileMode = 0600;
// Disk space reserved ahead of the log's end, so that an append's sync
// commits a new length rather than new blocks.
inline constexpr std::uint64_t kWalReserveChunk = 4u << 20;

// The framed record of one payload.
Bytes frame_wal_record(std::span<const std::uint8_t> payload);

// Syncs a directory; Storage "Failed to sync directory {dir}: {os text}".
Status fsync_dir(const std::filesystem::path& dir);

class Wal {
 public:
  // Opens the log at `path` for appending, creating it (0600, directory
  // synced) when missing; its size is the file's length.
  static Result<Wal> open(const std::filesystem::path& path);

  // Encodes every mutation (refusing the whole statement, before any byte is
  // written, when one cannot be logged), writes the records and syncs once.
  // On a failed write or sync the statement is cut back out of the log.
  Status append_statement(std::span<const Mutation> mutations);
  // Makes what is in the file durable (close uses it).
  Status sync();
  // Empties the log after a flush made its records durable elsewhere; see
  // the engine's flush for how a failure is reported. A poisoned log is
  // emptied too (the failed statement it may still hold goes with it) but
  // stays poisoned.
  Status truncate();
  // Cuts the file back to `length` bytes and syncs it and its directory
  // (open uses it for a torn or damaged tail).
  Status cut_to(std::uint64_t length);

  const std::filesystem::path& path() const { return path_; }
  // Bytes the log holds as far as the engine knows.
  std::uint64_t size() const { return size_; }
  const std::optional<std::string>& poisoned() const { return poisoned_; }
  // The poisoned refusal, or success when records may be appended.
  Status refuse_if_poisoned() const;

 private:
  Wal(std::filesystem::path path, WritableFile file, std::uint64_t size)
      : path_(std::move(path)), file_(std::move(file)), size_(size) {}
  // Truncates back to `size_` after a failed append; poisons on failure.
  void cut_back(const Error& cause);

  std::filesystem::path path_;
  WritableFile file_;
  std::uint64_t size_ = 0;
  std::optional<std::string> poisoned_;
  Bytes scratch_;  // the statement's framed records, reused
  // End of the space reserved beyond `size_` (truncation frees it).
  std::uint64_t reserved_ = 0;
};

// What a scan of the log found.
struct WalScan {
  std::uint64_t file_length = 0;
  // Length of the records that passed their frame and CRC checks, in order
  // from the start.
  std::uint64_t valid_prefix = 0;
  // The file ends inside the last record (its header or its payload): the
  // trace of a crash during an unacknowledged append, trimmed silently.
  bool torn_tail = false;
  // A record failed its length or CRC check with more bytes after it: the
  // scan stopped there, and what follows cannot be read.
  bool damaged = false;
  // Records that passed their CRC but decode as no known shape.
  std::uint64_t undecodable = 0;
  // Where the first dropped record (undecodable or damaged) starts.
  std::optional<std::uint64_t> first_dropped_offset;

  bool needs_preserving() const { return damaged || undecodable > 0; }
};

// Reads the log at `path` from the start, handing each decoded mutation to
// `consumer` in file order. Storage errors for failed reads.
Result<WalScan> scan_wal(const std::filesystem::path& path, const std::function<void(Mutation&&)>& consumer);

// Copies the log beside itself as "<name>.corrupt.<ns since the epoch>",
// syncs the copy and the directory, and returns the copy's path.
Result<std::filesystem::path> preserve_corrupt_wal(const std::filesystem::path& path);

}  // namespace hx::write
