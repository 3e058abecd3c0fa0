// Reading the log back at open, and keeping a damaged log aside.
//
// How the scan tells the end of the log, a torn last append and damage
// apart (the file's layout is in wal.h):
//   - after the last frame that checks, nothing but zeros: the end;
//   - a frame of the present life whose header is there and whose payload
//     ends in at least kTornTailZeros zeros, nothing but zeros after it, and
//     no shorter length under which it checks: an append cut short by a
//     crash (its tail never left the zeros the file was filled with);
//     likewise a frame header still all zeros with the payload's bytes
//     after it. Never acknowledged, so dropped silently;
//   - with no frame of the present life at all, frames of an earlier life
//     (a flush emptied the log and a crash came before their zeroing was
//     done): left over, dropped silently;
//   - anything else that fails its checks is damage: a frame whose bytes
//     are all there and whose checksum fails, a damaged length, bytes that
//     are no frame before a frame that checks. Damage is counted (one
//     statement per frame), reported, and skipped: the next frame is found
//     by its salt and its checksum, and every frame that checks, before or
//     after the damage, is replayed.
#include <algorithm>
#include <chrono>
#include <cstring>

#include <fmt/format.h>

#include "base/crc32.h"
#include "mutation/wal_payload.h"
#include "os/directory.h"
#include "os/file.h"
#include "os/pending_file.h"
#include "os/read_at.h"
#include "os/writable_file.h"
#include "write/wal.h"
#include "write/wal_layout.h"

namespace hx::write {
namespace {

// Bytes one read of a copy (or of a log compared with one) brings in.
constexpr std::size_t kCopyChunk = 1u << 20;
// How much of the log one read brings in: records are small, and one read
// per record would make a replay of millions of them slow.
constexpr std::size_t kScanWindow = 1u << 20;
// The zeros a torn append's payload ends in at least. A record of this
// writer ends in at most about 21 zero bytes of its own (absent optional
// fields, an empty list, the top byte of a timestamp; more only with a
// timestamp near 0 and zero-valued values), so a tail of zeros this long
// is the file's fill, not the frame's; a damaged frame that ends this way
// is taken for torn.
constexpr std::uint64_t kTornTailZeros = 32;
// Earlier lives of the file whose frames the scan recognises as left over.
constexpr std::uint32_t kEarlierLivesRecognised = 1u << 16;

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
        auto n = fd_.pread_some(offset + done, std::span<std::uint8_t>(window_).subspan(done));
        if (!n) {
          window_.clear();
          start_ = 0;
          return fail(Error::storage(fmt::format("Failed to read WAL at offset {}: {}", offset, n.error().message())));
        }
        if (*n == 0) break;
        done += *n;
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

void record_drop(WalScan& scan, const WalDrop& drop) {
  if (!scan.first_dropped_offset) scan.first_dropped_offset = drop.offset;
  ++scan.drop_count;
  if (scan.drops.size() < kMaxReportedWalDrops) scan.drops.push_back(drop);
  if (drop.kind != WalDrop::Kind::Record) {
    scan.damaged = true;
    scan.statements_lost += drop.statements;
    if (!drop.exact) scan.statements_lost_exact = false;
  }
}

// The first format: records back to back from offset 0.
Status scan_legacy(LogReader& reader, WalScan& scan, const Consumer& consumer, const WalRecordConsumer* records) {
  std::uint64_t offset = 0;
  std::uint64_t ordinal = 0;
  while (offset < scan.file_length) {
    HX_ASSIGN_OR_RETURN(const std::span<const std::uint8_t> h, reader.read(offset, kWalLegacyRecordHeaderBytes));
    if (h.size() < kWalLegacyRecordHeaderBytes) {
      scan.torn_tail = true;
      break;
    }
    const std::uint32_t length = wal_u32_le(h.data());
    const std::uint32_t crc = wal_u32_le(h.data() + 4);
    const std::uint64_t end = offset + kWalLegacyRecordHeaderBytes + length;
    const bool fits = length <= kMaxWalEntryLength;
    if (fits && end > scan.file_length) {
      // Cut inside the last record's payload: a crash during an append that
      // was never acknowledged.
      scan.torn_tail = true;
      break;
    }
    std::span<const std::uint8_t> payload;
    if (fits) {
      HX_ASSIGN_OR_RETURN(payload, reader.read(offset + kWalLegacyRecordHeaderBytes, length));
      if (payload.size() < length) {  // the file shrank under us
        scan.torn_tail = true;
        break;
      }
    }
    if (!fits || crc32_ieee(payload) != crc) {
      // No salt to find the next record by: what follows cannot be placed.
      record_drop(scan, WalDrop{WalDrop::Kind::Frames, offset, scan.file_length - offset, 1, false});
      break;
    }
    auto decoded = decode_wal_record(payload, "WAL record", offset + kWalLegacyRecordHeaderBytes);
    if (decoded) {
      if (records != nullptr) (*records)(payload, ordinal);
      consumer(std::move(decoded->mutation));
    } else {
      ++scan.undecodable;
      record_drop(scan, WalDrop{WalDrop::Kind::Record, offset, kWalLegacyRecordHeaderBytes + length, 0, true});
    }
    ++ordinal;
    offset = end;
  }
  scan.valid_prefix = offset;
  scan.tail_dirty = offset < scan.file_length;
  return {};
}

// Whether a frame that checks under `salt` starts at `offset`; its payload
// length when it does.
Result<std::optional<std::uint32_t>> frame_at(LogReader& reader, std::uint64_t file_length, std::uint64_t salt,
                                              std::uint64_t offset) {
  if (offset + kWalFrameHeaderBytes > file_length) return std::optional<std::uint32_t>();
  HX_ASSIGN_OR_RETURN(const std::span<const std::uint8_t> h, reader.read(offset, kWalFrameHeaderBytes));
  if (h.size() < kWalFrameHeaderBytes) return std::optional<std::uint32_t>();
  const std::uint32_t length = wal_u32_le(h.data());
  const std::uint32_t tag = wal_u32_le(h.data() + 4);
  const std::uint32_t crc = wal_u32_le(h.data() + 8);
  if (tag != static_cast<std::uint32_t>(salt) || length == 0 ||
      length > file_length - offset - kWalFrameHeaderBytes) {
    return std::optional<std::uint32_t>();
  }
  HX_ASSIGN_OR_RETURN(const std::span<const std::uint8_t> p, reader.read(offset + kWalFrameHeaderBytes, length));
  if (p.size() < length || wal_frame_crc(salt, p) != crc) return std::optional<std::uint32_t>();
  return std::optional<std::uint32_t>(length);
}

// The first offset in [from, to) whose frame header carries `tag`, found by
// the tag (4 bytes into the header).
Result<std::optional<std::uint64_t>> next_tagged(LogReader& reader, std::uint64_t file_length, std::uint32_t tag,
                                                 std::uint64_t from, std::uint64_t to) {
  std::uint8_t needle[4];
  wal_put_u32_le(needle, tag);
  while (from < to && from + kWalFrameHeaderBytes <= file_length) {
    HX_ASSIGN_OR_RETURN(const std::span<const std::uint8_t> w,
                        reader.read(from + 4, static_cast<std::size_t>(std::min<std::uint64_t>(kScanWindow, to - from + 3))));
    if (w.size() < sizeof needle) break;
    const void* hit = ::memmem(w.data(), w.size(), needle, sizeof needle);
    if (hit == nullptr) {
      from += w.size() - (sizeof needle - 1);
      continue;
    }
    const std::uint64_t at = from + static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(hit) - w.data());
    if (at >= to) break;
    return std::optional<std::uint64_t>(at);
  }
  return std::optional<std::uint64_t>();
}

// The first frame at or after `from` that checks under `salt`.
Result<std::optional<std::uint64_t>> next_frame(LogReader& reader, std::uint64_t file_length, std::uint64_t salt,
                                                std::uint64_t from) {
  for (;;) {
    HX_ASSIGN_OR_RETURN(const std::optional<std::uint64_t> candidate,
                        next_tagged(reader, file_length, static_cast<std::uint32_t>(salt), from, file_length));
    if (!candidate) return std::optional<std::uint64_t>();
    HX_ASSIGN_OR_RETURN(const std::optional<std::uint32_t> length, frame_at(reader, file_length, salt, *candidate));
    if (length) return candidate;
    from = *candidate + 1;
  }
}

// The end of the last byte that is not zero in [from, file_length), or
// `from` when all are zero.
Result<std::uint64_t> nonzero_end(LogReader& reader, std::uint64_t file_length, std::uint64_t from) {
  std::uint64_t end = from;
  for (std::uint64_t at = from; at < file_length;) {
    HX_ASSIGN_OR_RETURN(const std::span<const std::uint8_t> w,
                        reader.read(at, static_cast<std::size_t>(std::min<std::uint64_t>(kScanWindow, file_length - at))));
    if (w.empty()) break;
    for (std::size_t i = w.size(); i > 0; --i) {
      if (w[i - 1] != 0) {
        end = at + i;
        break;
      }
    }
    at += w.size();
  }
  return end;
}

// Frames that do not check, from `from` on, chained by their lengths while
// their headers carry the salt and a length that fits: how many such
// headers there are before the chain reaches `to` (exactly, when
// `exact_end`; at or past it otherwise), whether it did, and where it
// stopped.
struct Chain {
  std::uint64_t frames = 0;
  std::uint64_t end = 0;
  bool reached = false;
};

Result<Chain> chain_frames(LogReader& reader, std::uint64_t file_length, std::uint32_t tag, std::uint64_t from,
                           std::uint64_t to, bool exact_end) {
  Chain c;
  c.end = from;
  while (c.end < to) {
    if (c.end + kWalFrameHeaderBytes > file_length) return c;
    HX_ASSIGN_OR_RETURN(const std::span<const std::uint8_t> h, reader.read(c.end, kWalFrameHeaderBytes));
    if (h.size() < kWalFrameHeaderBytes) return c;
    const std::uint64_t length = wal_u32_le(h.data());
    if (wal_u32_le(h.data() + 4) != tag || length == 0 || length > file_length - c.end - kWalFrameHeaderBytes) return c;
    const std::uint64_t next = c.end + kWalFrameHeaderBytes + length;
    if (exact_end && next > to) return c;
    ++c.frames;
    c.end = next;
  }
  c.reached = exact_end ? c.end == to : c.end >= to;
  return c;
}

// Counts the statements lost in the damaged bytes [from, to), one per
// frame: the frames chained from `from` when the chain leads to `to`.
// Otherwise the frames of the first header carrying the salt from which a
// chain does lead to `to`, and what lies before it as one frame more (as
// many as the chain from `from` reaches it with, when it does). Exact when
// every frame is placed, or when a single frame whose header still carries
// the salt (its length alone is damaged) spans the stretch; a least count
// otherwise.
Result<WalDrop> damaged_stretch(LogReader& reader, std::uint64_t file_length, std::uint64_t salt, std::uint64_t from,
                                std::uint64_t to, bool exact_end) {
  const std::uint32_t tag = static_cast<std::uint32_t>(salt);
  WalDrop drop{WalDrop::Kind::Frames, from, to - from, 1, false};
  HX_ASSIGN_OR_RETURN(const Chain whole, chain_frames(reader, file_length, tag, from, to, exact_end));
  if (whole.reached) {
    drop.statements = std::max<std::uint64_t>(whole.frames, 1);
    drop.exact = true;
    return drop;
  }
  bool tagged_inside = false;
  for (std::uint64_t at = from + 1;;) {
    HX_ASSIGN_OR_RETURN(const std::optional<std::uint64_t> candidate, next_tagged(reader, file_length, tag, at, to));
    if (!candidate) break;
    tagged_inside = true;
    HX_ASSIGN_OR_RETURN(const Chain rest, chain_frames(reader, file_length, tag, *candidate, to, exact_end));
    if (rest.reached) {
      HX_ASSIGN_OR_RETURN(const Chain before, chain_frames(reader, file_length, tag, from, *candidate, true));
      drop.statements = (before.reached ? before.frames : 1) + rest.frames;
      drop.exact = before.reached;
      return drop;
    }
    at = *candidate + 1;
  }
  HX_ASSIGN_OR_RETURN(const std::span<const std::uint8_t> h, reader.read(from, kWalFrameHeaderBytes));
  drop.exact = !tagged_inside && h.size() == kWalFrameHeaderBytes && wal_u32_le(h.data() + 4) == tag;
  return drop;
}

// Whether a frame of one of the file's earlier lives (a salt a little below
// `salt`) checks somewhere in [from, to).
Result<bool> earlier_life_frame(LogReader& reader, std::uint64_t file_length, std::uint64_t salt, std::uint64_t from,
                                std::uint64_t to) {
  const std::uint32_t present = static_cast<std::uint32_t>(salt);
  for (std::uint64_t at = from; at < to && at + kWalFrameHeaderBytes <= file_length;) {
    HX_ASSIGN_OR_RETURN(const std::span<const std::uint8_t> read,
                        reader.read(at, static_cast<std::size_t>(std::min<std::uint64_t>(kScanWindow, to - at + 7))));
    if (read.size() < 8) break;
    const Bytes w(read.begin(), read.end());  // frame_at below moves the reader's window
    const std::size_t positions = w.size() - 7;
    for (std::size_t i = 0; i < positions; ++i) {
      const std::uint32_t tag = wal_u32_le(w.data() + i + 4);
      const std::uint32_t lives = present - tag;  // wraps as the salts do
      if (tag == 0 || lives == 0 || lives > kEarlierLivesRecognised) continue;
      // The salt of that life: as many steps back as the low halves differ
      // (the salts advance by one, so their difference is the tags').
      HX_ASSIGN_OR_RETURN(const std::optional<std::uint32_t> length,
                          frame_at(reader, file_length, salt - lives, at + i));
      if (length) return true;
    }
    at += positions;
  }
  return false;
}

// Whether the frame at `offset` (of the present salt, nothing but zeros
// after `nonzero`) is an append cut short: its payload ends in the file's
// zeros and no shorter length makes it check.
Result<bool> torn_frame(LogReader& reader, std::uint64_t file_length, std::uint64_t salt, std::uint64_t offset,
                        std::uint64_t nonzero) {
  HX_ASSIGN_OR_RETURN(const std::span<const std::uint8_t> h, reader.read(offset, kWalFrameHeaderBytes));
  if (h.size() < kWalFrameHeaderBytes) return false;
  const std::uint64_t length = wal_u32_le(h.data());
  const std::uint32_t crc = wal_u32_le(h.data() + 8);
  const std::uint64_t payload_at = offset + kWalFrameHeaderBytes;
  // The file is grown (and synced) before a frame is written into it, so no
  // append runs past its end: a length that does is damaged.
  if (length == 0 || length > file_length - payload_at) return false;
  const std::uint64_t end = payload_at + length;
  if (nonzero > end) return false;  // bytes after the frame: not the last append
  const std::uint64_t written = std::max(nonzero, payload_at) - payload_at;
  if (length - written < kTornTailZeros) return false;
  // A damaged length over a whole frame: some length that ends among the
  // frame's own trailing zeros makes it check.
  HX_ASSIGN_OR_RETURN(const std::span<const std::uint8_t> p, reader.read(payload_at, static_cast<std::size_t>(length)));
  if (p.size() < length) return false;
  for (std::uint64_t shorter = std::max<std::uint64_t>(written, 1);
       shorter < length && shorter <= written + kTornTailZeros; ++shorter) {
    if (wal_frame_crc(salt, p.first(static_cast<std::size_t>(shorter))) == crc) return false;
  }
  return true;
}

// Hands on the mutations of a frame that checked.
void replay_frame(std::span<const std::uint8_t> payload, std::uint64_t payload_offset, std::uint64_t statement,
                  WalScan& scan, const Consumer& consumer, const WalRecordConsumer* records) {
  std::size_t at = 0;
  while (at < payload.size()) {
    const std::uint64_t record_offset = payload_offset + at;
    if (payload.size() - at < kWalRecordLengthBytes) {
      ++scan.undecodable;
      record_drop(scan, WalDrop{WalDrop::Kind::Record, record_offset, payload.size() - at, 0, true});
      return;
    }
    const std::uint32_t length = wal_u32_le(payload.data() + at);
    at += kWalRecordLengthBytes;
    if (length > kMaxWalEntryLength || length > payload.size() - at) {
      // Checksummed yet malformed: nothing after it in the frame can be placed.
      ++scan.undecodable;
      record_drop(scan, WalDrop{WalDrop::Kind::Record, record_offset, payload.size() - at + kWalRecordLengthBytes, 0,
                                true});
      return;
    }
    const std::span<const std::uint8_t> record = payload.subspan(at, length);
    auto decoded = decode_wal_record(record, "WAL record", record_offset + kWalRecordLengthBytes);
    if (decoded) {
      if (records != nullptr) (*records)(record, statement);
      consumer(std::move(decoded->mutation));
    } else {
      ++scan.undecodable;
      record_drop(scan, WalDrop{WalDrop::Kind::Record, record_offset, kWalRecordLengthBytes + length, 0, true});
    }
    at += length;
  }
}

// The salt of a log whose file header fails its check: the header's own
// salt field, or its high half with the first frame's tag, when the first
// frame checks under it (the damage then took no frame with it).
Result<std::optional<std::uint64_t>> recover_salt(LogReader& reader, std::uint64_t file_length,
                                                  std::span<const std::uint8_t> header) {
  const std::uint64_t stored = wal_u64_le(header.data() + 8);
  std::vector<std::uint64_t> candidates{stored};
  if (file_length >= kWalFileHeaderBytes + kWalFrameHeaderBytes) {
    HX_ASSIGN_OR_RETURN(const std::span<const std::uint8_t> h, reader.read(kWalFileHeaderBytes, kWalFrameHeaderBytes));
    if (h.size() == kWalFrameHeaderBytes) {
      const std::uint64_t with_tag = (stored & ~std::uint64_t{0xFFFFFFFF}) | wal_u32_le(h.data() + 4);
      candidates.push_back(with_tag);
      // One flipped bit of the high half.
      for (int bit = 32; bit < 64; ++bit) candidates.push_back(with_tag ^ (std::uint64_t{1} << bit));
    }
  }
  for (std::uint64_t salt : candidates) {
    if (static_cast<std::uint32_t>(salt) == 0) continue;
    HX_ASSIGN_OR_RETURN(const std::optional<std::uint32_t> length,
                        frame_at(reader, file_length, salt, kWalFileHeaderBytes));
    if (length) return std::optional<std::uint64_t>(salt);
  }
  return std::optional<std::uint64_t>();
}

// What lies after the last frame that checks (at `offset`).
Status scan_tail(LogReader& reader, WalScan& scan, std::uint64_t salt, std::uint64_t offset) {
  HX_ASSIGN_OR_RETURN(const std::uint64_t nonzero, nonzero_end(reader, scan.file_length, offset));
  if (nonzero == offset) return {};  // zeros: the end
  scan.tail_dirty = true;
  HX_ASSIGN_OR_RETURN(const std::span<const std::uint8_t> h, reader.read(offset, kWalFrameHeaderBytes));
  const bool header_zero = h.size() == kWalFrameHeaderBytes &&
                           std::all_of(h.begin(), h.end(), [](std::uint8_t b) { return b == 0; });
  if (header_zero) {
    // The payload of the last append reached the disk, its header did not.
    scan.torn_tail = true;
    return {};
  }
  const bool present = h.size() >= 8 && wal_u32_le(h.data() + 4) == static_cast<std::uint32_t>(salt);
  if (present) {
    HX_ASSIGN_OR_RETURN(const bool torn, torn_frame(reader, scan.file_length, salt, offset, nonzero));
    if (torn) {
      scan.torn_tail = true;
      return {};
    }
  } else {
    HX_ASSIGN_OR_RETURN(const bool earlier, earlier_life_frame(reader, scan.file_length, salt, offset, nonzero));
    if (earlier) return {};  // left over from before the log was last emptied
  }
  HX_ASSIGN_OR_RETURN(const WalDrop drop, damaged_stretch(reader, scan.file_length, salt, offset, nonzero, false));
  record_drop(scan, drop);
  return {};
}

Status scan_current(LogReader& reader, WalScan& scan, const Consumer& consumer, const WalRecordConsumer* records) {
  HX_ASSIGN_OR_RETURN(const std::span<const std::uint8_t> read_header, reader.read(0, kWalFileHeaderBytes));
  const Bytes header(read_header.begin(), read_header.end());
  const bool checks =
      header.size() == kWalFileHeaderBytes &&
      crc32_ieee(std::span<const std::uint8_t>(header).first(kWalHeaderCheckedBytes)) ==
          wal_u32_le(header.data() + kWalHeaderCheckedBytes);
  std::optional<std::uint64_t> salt;
  if (checks) {
    if (header[4] != kWalFormatVersion) {
      return fail(Error::storage(fmt::format("WAL format version {} is not one this build reads (it reads {})",
                                             header[4], kWalFormatVersion)));
    }
    // A salt with a zero low half is none the writer makes: the zeros of the
    // preallocated file would carry it, so frames could not be told from
    // them.
    if (static_cast<std::uint32_t>(wal_u64_le(header.data() + 8)) != 0) salt = wal_u64_le(header.data() + 8);
  } else if (header.size() == kWalFileHeaderBytes) {
    HX_ASSIGN_OR_RETURN(salt, recover_salt(reader, scan.file_length, header));
  }
  if (!checks || !salt) {
    const std::uint64_t header_bytes = std::min<std::uint64_t>(scan.file_length, kWalFileHeaderBytes);
    if (!salt) {
      // No salt to check a frame against: nothing in the file can be read.
      HX_ASSIGN_OR_RETURN(const std::uint64_t nonzero, nonzero_end(reader, scan.file_length, header_bytes));
      WalDrop drop{WalDrop::Kind::Header, 0, std::max(nonzero, header_bytes), 0, true};
      if (nonzero > header_bytes) {
        std::uint32_t tag = 0;  // the first frame's, which the others of its life share
        HX_ASSIGN_OR_RETURN(const std::span<const std::uint8_t> first, reader.read(kWalFileHeaderBytes + 4, 4));
        if (first.size() == 4) tag = wal_u32_le(first.data());
        HX_ASSIGN_OR_RETURN(const Chain c,
                            chain_frames(reader, scan.file_length, tag, kWalFileHeaderBytes, nonzero, false));
        drop.statements = std::max<std::uint64_t>(c.frames, 1);
        drop.exact = c.reached && c.frames > 0;
      }
      record_drop(scan, drop);
      scan.tail_dirty = nonzero > header_bytes;
      return {};
    }
    record_drop(scan, WalDrop{WalDrop::Kind::Header, 0, kWalFileHeaderBytes, 0, true});
  }
  scan.salt = salt;
  std::uint64_t offset = kWalFileHeaderBytes;
  std::uint64_t statement = 0;
  for (;;) {
    HX_ASSIGN_OR_RETURN(const std::optional<std::uint32_t> length, frame_at(reader, scan.file_length, *salt, offset));
    if (length) {
      HX_ASSIGN_OR_RETURN(const std::span<const std::uint8_t> payload,
                          reader.read(offset + kWalFrameHeaderBytes, *length));
      replay_frame(payload, offset + kWalFrameHeaderBytes, statement++, scan, consumer, records);
      offset += kWalFrameHeaderBytes + *length;
      continue;
    }
    // Not a frame that checks. Damage when a later frame of this life
    // checks; the end of the log (or damage of its last frame) otherwise.
    HX_ASSIGN_OR_RETURN(const std::optional<std::uint64_t> later, next_frame(reader, scan.file_length, *salt, offset + 1));
    if (!later) break;
    HX_ASSIGN_OR_RETURN(const WalDrop drop, damaged_stretch(reader, scan.file_length, *salt, offset, *later, true));
    record_drop(scan, drop);
    offset = *later;
  }
  scan.valid_prefix = offset;
  return scan_tail(reader, scan, *salt, offset);
}

// "1 statement(s)", "at least 2 statement(s)".
std::string statements_text(std::uint64_t n, bool exact) {
  return fmt::format("{}{} statement(s)", exact ? "" : "at least ", n);
}

std::string describe_drop(const WalDrop& d) {
  switch (d.kind) {
    case WalDrop::Kind::Header:
      if (d.length <= kWalFileHeaderBytes) return "the damaged file header at offset 0 (no frame was lost with it)";
      return fmt::format("{} behind the damaged file header, bytes 0 to {}", statements_text(d.statements, d.exact),
                         d.offset + d.length);
    case WalDrop::Kind::Frames:
      return fmt::format("{} in the damaged bytes {} to {}", statements_text(d.statements, d.exact), d.offset,
                         d.offset + d.length);
    case WalDrop::Kind::Record:
      return fmt::format("a record at offset {} ({} bytes) that decodes as no mutation", d.offset, d.length);
  }
  return {};
}

}  // namespace

Result<WalScan> scan_wal(const std::filesystem::path& path, const Consumer& consumer, const WalRecordConsumer* records) {
  auto fd = FileDescriptor::open_read_only(path.string());
  if (!fd) return fail(Error::storage(fmt::format("Failed to open WAL for replay: {}", fd.error().message())));
  auto stat = fd->stat();
  if (!stat) return fail(Error::storage(fmt::format("Failed to read WAL metadata for replay: {}", stat.error().message())));
  WalScan scan;
  scan.file_length = stat->size;
  if (scan.file_length == 0) return scan;
  LogReader reader(*fd);
  HX_ASSIGN_OR_RETURN(const std::span<const std::uint8_t> first, reader.read(0, sizeof(std::uint32_t)));
  if (first.size() == sizeof(std::uint32_t) && wal_u32_le(first.data()) == kWalMagic) {
    HX_TRY(scan_current(reader, scan, consumer, records));
  } else {
    scan.legacy = true;
    HX_TRY(scan_legacy(reader, scan, consumer, records));
  }
  return scan;
}

std::string describe_wal_drops(const WalScan& scan) {
  if (!scan.needs_preserving()) return {};
  std::vector<std::string> counts;
  if (scan.damaged && (scan.statements_lost > 0 || !scan.statements_lost_exact)) {
    counts.push_back(statements_text(scan.statements_lost, scan.statements_lost_exact));
  }
  if (scan.undecodable > 0) counts.push_back(fmt::format("{} record(s) that decode as no mutation", scan.undecodable));
  std::string text = counts.empty() ? std::string("WAL replay dropped nothing but a damaged file header")
                                    : "WAL replay dropped " + counts[0];
  if (counts.size() > 1) text += " and " + counts[1];
  text += ": ";
  for (std::size_t i = 0; i < scan.drops.size(); ++i) {
    if (i > 0) text += "; ";
    text += describe_drop(scan.drops[i]);
  }
  if (scan.drop_count > scan.drops.size()) {
    text += fmt::format("; and {} more stretch(es)", scan.drop_count - scan.drops.size());
  }
  return text;
}

Result<std::filesystem::path> preserve_corrupt_wal(const std::filesystem::path& path) {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = since_epoch.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  const std::string name = path.has_filename() ? path.filename().string() : std::string(kWalFileName);
  const std::filesystem::path copy = path.parent_path() / fmt::format("{}{}{}", name, kKeptCopyInfix, nanos);
  auto failed = [&](const Error& e) {
    return Error::storage(
        fmt::format("Failed to preserve corrupt WAL {} aside to {}: {}", path.string(), copy.string(), e.message()));
  };
  auto source = FileDescriptor::open_read_only(path.string());
  if (!source) return fail(failed(source.error()));
  // Written under a temporary name that the next open removes, and renamed
  // once whole and synced: a copy under its own name is always whole.
  auto target = PendingFile::create_beside(copy.string(), kWalFileMode);
  if (!target) return fail(failed(target.error()));
  Bytes chunk(kCopyChunk);
  for (std::uint64_t offset = 0;;) {
    auto n = source->pread_some(offset, chunk);
    if (!n) return fail(failed(n.error()));
    if (*n == 0) break;
    if (auto w = target->write_all(std::span<const std::uint8_t>(chunk).first(*n)); !w) return fail(failed(w.error()));
    offset += *n;
  }
  if (auto committed = target->commit(); !committed) {
    // Renamed in, but not durably: only a copy that is counted on stays.
    (void)remove_file_if_exists(copy.string());
    return fail(failed(committed.error()));
  }
  return copy;
}

bool is_kept_wal_copy_name(std::string_view file_name) {
  const std::string prefix = fmt::format("{}{}", kWalFileName, kKeptCopyInfix);
  if (!file_name.starts_with(prefix)) return false;
  const std::string_view stamp = file_name.substr(prefix.size());
  return !stamp.empty() && std::all_of(stamp.begin(), stamp.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<std::filesystem::path> kept_copies_like_wal(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> out;
  const auto log_stat = stat_path(path.string());
  if (!log_stat) return out;
  const std::uint64_t size = log_stat->size;
  auto log = FileReadAt::open(path.string(), size);
  if (!log) return out;
  auto dir = open_dir(path.parent_path());
  if (!dir) return out;
  std::vector<std::filesystem::path> candidates;
  for (;;) {
    auto next = dir->next();
    if (!next || !*next) break;
    const DirEntry& e = **next;
    if (e.type != std::filesystem::file_type::regular || !is_kept_wal_copy_name(e.file_name)) continue;
    if (auto st = stat_path(e.path.string()); st && st->size == size) candidates.push_back(e.path);
  }
  Bytes mine(kCopyChunk);
  Bytes theirs(kCopyChunk);
  auto holds_the_log = [&](const ReadAt& copy) {
    for (std::uint64_t offset = 0; offset < size; offset += kCopyChunk) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kCopyChunk, size - offset));
      const auto a = std::span<std::uint8_t>(mine).first(n);
      const auto b = std::span<std::uint8_t>(theirs).first(n);
      if (!(*log)->read_exact_at(offset, a) || !copy.read_exact_at(offset, b) || !std::ranges::equal(a, b)) {
        return false;
      }
    }
    return true;
  };
  for (std::filesystem::path& candidate : candidates) {
    auto copy = FileReadAt::open(candidate.string(), size);
    if (copy && holds_the_log(**copy)) out.push_back(std::move(candidate));
  }
  // Newest first: the stamps have the same number of digits for centuries.
  std::sort(out.begin(), out.end(), [](const std::filesystem::path& a, const std::filesystem::path& b) {
    const std::string x = a.filename().string();
    const std::string y = b.filename().string();
    return x.size() != y.size() ? x.size() > y.size() : x > y;
  });
  return out;
}

}  // namespace hx::write
