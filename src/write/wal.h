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
//   then zeros (a crash may leave one torn frame, or, while a flush was
//   emptying the log, frames of its previous life).
//
// After a flush the file is reused: a new header with the salt plus one is
// synced, which turns every older frame into one that cannot check, so
// nothing from the file's previous life is ever replayed; then the old
// frames are zeroed. One frame per statement keeps a statement whole at
// replay: a torn one checks not at all.
//
// At open every frame that checks is replayed. After the last one there are
// zeros (the end), a torn append (a frame of this life whose payload ends
// in the file's zeros, or whose header is still zeros: never acknowledged,
// dropped silently), or damage: a frame whose bytes are all there and whose
// checksum fails, a damaged length, bytes that are no frame before a frame
// that checks. Damage is skipped (the next frame is found by its salt and
// its checksum), counted one statement per frame, reported, and the log is
// written anew without it after the caller kept a copy (wal_scan.cpp).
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
#include <vector>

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

// The checks of the directory a log is opened or made in, each an
// InvalidPath error: "WAL directory does not exist: <dir>", "WAL directory
// is a symbolic link: <dir>" (the log would be written outside the write
// directory), "WAL path is not a directory: <dir>", "Failed to
// canonicalize WAL directory: <os text>", "WAL directory path contains
// control characters" (U+0000 to U+001F or U+007F to U+009F in the
// canonical path read as UTF-8).
Status check_wal_directory(const std::filesystem::path& dir);
// check_wal_directory of a directory that may not be made yet: one that is
// not there is refused only for control characters in the path it will
// have (its canonical form as far as it exists).
Status check_wal_directory_to_be(const std::filesystem::path& dir);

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
  // Opens the log at `path` for writing, after check_wal_directory of its
  // directory. A missing or empty file becomes a new preallocated log (0600,
  // directory synced); anything else at the name that is not a regular file
  // (a link, dangling or not, a FIFO) is refused. `scanned` is what scan_wal
  // found in the file (scanned here when none): a log of the first format,
  // or one the scan dropped something of, is written anew (beside it,
  // synced, renamed into place) with the records the scan kept; after a
  // torn frame, or frames of an earlier life, the rest of the file is
  // zeroed.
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
  // Makes what is in the file durable (close uses it), poisoned or not;
  // Storage "Failed to sync WAL <path> to disk: <os text>".
  Status sync();
  // Empties the log after a flush made its frames durable elsewhere: a new
  // salt is synced into the header, then the old frames are zeroed and
  // synced (so that after the last frame there are only zeros, or a torn
  // append). A failure poisons the log: a failed header write leaves it
  // unknown which salt the file holds, a failed zeroing leaves old bytes an
  // append could be torn over. A poisoned log is emptied too (the failed
  // statement it may still hold goes with it) but stays poisoned.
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
      : path_(std::move(path)),
        file_(std::move(file)),
        salt_(salt),
        position_(position),
        written_end_(position),
        capacity_(capacity) {}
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
  // The end of everything written since the log was last emptied (failed
  // frames included): truncate zeroes up to it.
  std::uint64_t written_end_ = kWalFileHeaderBytes;
  std::uint64_t capacity_ = 0;
  std::optional<std::string> poisoned_;
  WalFrame scratch_;  // the statement's frame, reused
};

// A stretch of the log that replay could not use.
struct WalDrop {
  enum class Kind : std::uint8_t {
    Header,  // the file header is damaged
    Frames,  // frames that fail their checks (or, in the first format, records)
    Record,  // a record that passes its checksum but decodes as no mutation
  };
  Kind kind = Kind::Frames;
  std::uint64_t offset = 0;  // where the dropped bytes begin
  std::uint64_t length = 0;  // how many bytes were dropped
  // Statements lost with it (Frames; Header when the salt could not be
  // recovered); 0 for a Record, whose statement's other records replay.
  std::uint64_t statements = 0;
  // Whether `statements` is exact; otherwise it is a least count (the
  // damaged bytes do not show where every frame began).
  bool exact = true;
};

// What a scan of the log found.
struct WalScan {
  std::uint64_t file_length = 0;
  // The file is of the first format (no file header).
  bool legacy = false;
  // The salt the frames were checked under: the file header's, or, when the
  // header is damaged, the one recovered from the first frame.
  std::optional<std::uint64_t> salt;
  // Where the last frame (record, in the first format) that passed its
  // checks ends, counted from the start of the file: where appends go on.
  std::uint64_t valid_prefix = 0;
  // The log ends in the trace of a crash during an append that was never
  // acknowledged: a frame of the present life whose header is there but
  // whose tail is still the zeros the file was filled with, or whose header
  // is still zeros while its payload is there (in the first format: a
  // record cut short by the end of the file). Dropped silently.
  bool torn_tail = false;
  // Bytes after the valid prefix are not all zeros: a torn frame, frames of
  // the file's earlier lives left by a crash while a flush emptied it, or
  // damage. Zeroed when the log is opened for writing.
  bool tail_dirty = false;
  // Some frame failed its checks with bytes of its own there (a frame whose
  // bytes are all there and whose checksum fails, one whose length is
  // damaged, damage before a frame that checks), or the file header is
  // damaged. Every frame that passes its checks, before or after the damage,
  // is replayed.
  bool damaged = false;
  // Records that passed their checksum but decode as no known shape.
  std::uint64_t undecodable = 0;
  // Statements lost in damaged frames (a least count unless
  // `statements_lost_exact`).
  std::uint64_t statements_lost = 0;
  bool statements_lost_exact = true;
  // The first kMaxReportedWalDrops stretches dropped, in file order, and how
  // many there were in all.
  std::vector<WalDrop> drops;
  std::uint64_t drop_count = 0;
  // Where the first dropped stretch starts.
  std::optional<std::uint64_t> first_dropped_offset;

  bool needs_preserving() const { return damaged || undecodable > 0; }
  // The log is written anew at open: with what replay read, without what it
  // dropped, in the current format.
  bool needs_rewrite() const { return legacy || needs_preserving(); }
};

// How many dropped stretches a scan lists (and a warning names) one by one.
inline constexpr std::size_t kMaxReportedWalDrops = 8;

// One record replay read, handed to the log's rewrite: its bytes and the
// ordinal of the frame (first format: the record) it came from.
using WalRecordConsumer = std::function<void(std::span<const std::uint8_t> record, std::uint64_t statement)>;

// Reads the log at `path` from the start, handing each decoded mutation to
// `consumer` in file order (and, when given, its record's bytes to
// `records`). Storage errors for failed reads, and for a log of a format
// version this build does not know.
Result<WalScan> scan_wal(const std::filesystem::path& path, const std::function<void(Mutation&&)>& consumer,
                         const WalRecordConsumer* records = nullptr);

// What a scan dropped, in words: how many statements and records, and where
// each dropped stretch lies. Empty when nothing was dropped.
std::string describe_wal_drops(const WalScan& scan);

// What names a kept copy of a damaged log: "<log's name>.corrupt.<ns>".
inline constexpr std::string_view kKeptCopyInfix = ".corrupt.";

// Copies the log beside itself as "<name>.corrupt.<ns since the epoch>"
// (written under a temporary name, synced, renamed into place and the
// directory synced), and returns the copy's path.
Result<std::filesystem::path> preserve_corrupt_wal(const std::filesystem::path& path);

// Whether `file_name` is that of a kept copy of the log ("commitlog.wal.corrupt."
// and digits).
bool is_kept_wal_copy_name(std::string_view file_name);

// The kept copies beside the log that hold exactly the bytes it holds now,
// newest first; one that cannot be read is not among them.
std::vector<std::filesystem::path> kept_copies_like_wal(const std::filesystem::path& path);

}  // namespace hx::write
