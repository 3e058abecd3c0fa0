// The write-ahead log: one file, "commitlog.wal", in the engine's wal
// directory. Every accepted statement is one frame, made durable with one
// sync before the statement reaches the memtable.
//
// The file is preallocated and zero-filled, and frames are written in place:
// a sync then carries only the frame's data, never a new file length or new
// blocks, which is most of what a durable write costs.
//
// Layout (format version 2), integers little-endian:
//   file header, kWalFileHeaderBytes at offset 0:
//     u32 magic kWalMagic, u8 version, 3 zero bytes, u64 salt,
//     u32 CRC-32 (IEEE) of the 16 bytes before it, 12 zero bytes
//   frames from kWalFileHeaderBytes on, back to back:
//     u32 payload length L (> 0), u32 low half of the salt,
//     u32 CRC-32 of (u64 salt, u32 L, payload), then L payload bytes;
//     the payload is the statement's mutations, each a u32 length (at most
//     kMaxWalEntryLength) and one mutation (mutation/wal_payload.h)
//   then zeros, or frames of the file's previous life (see below).
//
// The log ends at the first frame that does not check. A frame that does not
// check while a later one does is damage in the middle, never an end. After
// a flush the file is reused: a new header with the salt plus one is synced,
// which turns every older frame into one that cannot check, so nothing from
// the file's previous life is ever replayed. One frame per statement keeps a
// statement whole at replay: a torn one checks not at all.
//
// The first format (no file header; per mutation a u32 length, a u32 CRC-32
// of the payload, the payload) is still read; a log in it is rewritten in
// the current format at open (a new file synced and renamed into place).
//
// A statement whose write or sync fails is zeroed back out of the file and
// synced, so a failed statement never reappears at replay. When that fails
// the log is poisoned: it refuses every write until the engine is reopened.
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
// Largest mutation a record may hold (exactly this much is valid).
inline constexpr std::uint64_t kMaxWalEntryLength = 16u << 20;
// Largest statement frame: its length field is 32 bits.
inline constexpr std::uint64_t kMaxWalFrameLength = 0xFFFFFFFFu;
// "HWAL": no log of the first format starts with it, since its first four
// bytes are a record length of at most kMaxWalEntryLength.
inline constexpr std::uint32_t kWalMagic = 0x4C415748;
inline constexpr std::uint8_t kWalFormatVersion = 2;
inline constexpr std::uint64_t kWalFileHeaderBytes = 32;
// Length, salt and CRC before every frame's payload.
inline constexpr std::uint64_t kWalFrameHeaderBytes = 12;
// The length before each mutation inside a frame.
inline constexpr std::uint64_t kWalRecordLengthBytes = 4;
// Length and CRC before every payload of the first format.
inline constexpr std::uint64_t kWalLegacyRecordHeaderBytes = 8;
// Size of a new log, and the unit it grows by; a log that grew past
// kWalKeptBytes is cut back to kWalSegmentBytes when a flush empties it.
inline constexpr std::uint64_t kWalSegmentBytes = 4u << 20;
inline constexpr std::uint64_t kWalKeptBytes = 64u << 20;
// Permission bits of a new log: it holds every unflushed write.
inline constexpr unsigned kWalFileMode = 0600;

// The framed record of one payload in the first format (tests build logs of
// that format with it).
Bytes frame_wal_record(std::span<const std::uint8_t> payload);

// Syncs a directory; Storage "Failed to sync directory {dir}: {os text}".
Status fsync_dir(const std::filesystem::path& dir);

struct WalScan;

// One statement's frame as the log writes it: room for the frame header,
// then each mutation's u32 length and tagged record. Its buffer is reused
// from statement to statement.
class WalFrame {
 public:
  // Encodes `mutations` in order, refusing the whole statement when one
  // cannot be logged (the frame is then empty).
  Status encode(std::span<const Mutation> mutations);
  bool empty() const { return records_.empty(); }
  std::size_t size() const { return size_; }
  // The record of mutation `i` of the last encode, without its length.
  std::span<const std::uint8_t> record(std::size_t i) const {
    return std::span<const std::uint8_t>(bytes_).subspan(records_[i].first, records_[i].second);
  }
  // Lets go of a buffer one huge statement grew.
  void release_if_large();

 private:
  friend class Wal;
  std::span<std::uint8_t> frame() { return std::span<std::uint8_t>(bytes_).first(size_); }

  Bytes bytes_;        // the frame, then room kept for the next one
  std::size_t size_ = 0;  // the frame's length
  std::vector<std::pair<std::size_t, std::size_t>> records_;  // offset, length
};

class Wal {
 public:
  // Opens the log at `path` for writing. A missing or empty file becomes a
  // new preallocated log (0600, directory synced). `scanned` is what
  // scan_wal found in the file (scanned here when none): a log of the first
  // format is rewritten in the current one with the records that scan
  // kept; after a torn or damaged frame the rest of the file is zeroed.
  static Result<Wal> open(const std::filesystem::path& path, const WalScan* scanned = nullptr);

  // Encodes every mutation (refusing the whole statement, before any byte is
  // written, when one cannot be logged), writes the statement's frame and
  // syncs once. On a failed write or sync the frame is zeroed back out.
  // Growing the file past its preallocated end fails cleanly (ENOSPC
  // included), before the frame is written.
  Status append_statement(std::span<const Mutation> mutations);
  // The same for a statement already encoded: writes its frame (sealing
  // its header) and syncs once. An empty frame writes nothing.
  Status append_frame(WalFrame& frame);
  // Makes what is in the file durable (close uses it).
  Status sync();
  // Empties the log after a flush made its frames durable elsewhere: a new
  // salt is synced into the header. A failure poisons the log, since it is
  // then unknown which salt the file holds. A poisoned log is emptied too
  // (the failed statement it may still hold goes with it) but stays
  // poisoned.
  Status truncate();

  const std::filesystem::path& path() const { return path_; }
  // Bytes of frames the log holds as far as the engine knows.
  std::uint64_t size() const { return position_ - kWalFileHeaderBytes; }
  // The file's length, preallocated space included.
  std::uint64_t capacity() const { return capacity_; }
  std::uint64_t salt() const { return salt_; }
  const std::optional<std::string>& poisoned() const { return poisoned_; }
  // The poisoned refusal, or success when records may be appended.
  Status refuse_if_poisoned() const;

 private:
  Wal(std::filesystem::path path, WritableFile file, std::uint64_t salt, std::uint64_t position,
      std::uint64_t capacity)
      : path_(std::move(path)), file_(std::move(file)), salt_(salt), position_(position), capacity_(capacity) {}
  // Makes the file at least `end` bytes long, zero-filled and synced.
  Status grow(std::uint64_t end);
  // Zeroes [from, capacity) by cutting the file there and growing it back.
  Status discard_from(std::uint64_t from);
  // Zeroes a failed statement's frame; poisons on failure.
  void erase_failed(std::uint64_t length, const Error& cause);

  std::filesystem::path path_;
  WritableFile file_;
  std::uint64_t salt_ = 0;
  std::uint64_t position_ = kWalFileHeaderBytes;  // where the next frame goes
  std::uint64_t capacity_ = 0;
  std::optional<std::string> poisoned_;
  WalFrame scratch_;  // the statement's frame, reused
};

// What a scan of the log found.
struct WalScan {
  std::uint64_t file_length = 0;
  // The file is of the first format (no file header).
  bool legacy = false;
  // The salt of the file header (current format with a sound header).
  std::optional<std::uint64_t> salt;
  // Where the frames (records, in the first format) that passed their checks
  // end, counted from the start of the file.
  std::uint64_t valid_prefix = 0;
  // The log ends in a frame of its own that does not check, nothing after
  // it checking: the trace of a crash during an unacknowledged append,
  // dropped silently.
  bool torn_tail = false;
  // A frame failed its checks and a later one passes them (in the first
  // format: a record failed its length or CRC check with more bytes after
  // it), or the file header is damaged (its CRC fails, or its salt has a
  // zero low half, which no writer makes): the scan stopped there, and what
  // follows cannot be read.
  bool damaged = false;
  // Records that passed their CRC but decode as no known shape.
  std::uint64_t undecodable = 0;
  // Where the first dropped record (undecodable or damaged) starts.
  std::optional<std::uint64_t> first_dropped_offset;

  bool needs_preserving() const { return damaged || undecodable > 0; }
};

// Reads the log at `path` from the start, handing each decoded mutation to
// `consumer` in file order. Storage errors for failed reads, and for a log
// of a format version this build does not know.
Result<WalScan> scan_wal(const std::filesystem::path& path, const std::function<void(Mutation&&)>& consumer);

// Copies the log beside itself as "<name>.corrupt.<ns since the epoch>",
// syncs the copy and the directory, and returns the copy's path.
Result<std::filesystem::path> preserve_corrupt_wal(const std::filesystem::path& path);

}  // namespace hx::write
