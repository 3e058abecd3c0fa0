// A whole write-ahead log as recovery finds it: the input is the log file,
// scanned as an engine opened writable scans it, then cut back as recovery
// cuts it, and scanned again.
//
// Input: [mode] [log bytes...]
//   The log is of the current format when it starts with the magic, else of
//   the first format (no file header, one record per mutation).
//   mode bit 0 set: every whole record's checks are made right before the log
//   is written (first format: each record's CRC; current format: the file
//   header's CRC and each whole frame's CRC under the header's salt), so that
//   changed payloads reach the payload decoder rather than all failing their
//   CRC.
//   mode bit 1 set (current format): each whole frame is also stamped with
//   the header's salt, as a frame of the file's present life.
//
// Beyond crashes, the scan's account must hold together:
//   - every frame that checks is replayed: none checks at or after where the
//     scan says the frames end (the valid prefix);
//   - after the valid prefix there are only zeros unless the scan says
//     otherwise (a torn last frame: its header there with the salt, or still
//     zeros; frames of an earlier life; damage, reported);
//   - what it dropped is listed in file order, inside the file, each damaged
//     stretch with at least one statement, and damage is reported exactly
//     when something was dropped for it;
//   - the log as recovery leaves it (written anew with the records kept, or
//     zeroed after the valid prefix) scans again to the same mutations with
//     nothing torn, damaged, undecodable or left after its frames;
//   - every mutation handed over encodes again, and that encoding decodes to
//     the same encoding, so a flush of the memtable sees values it can write.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/crc32.h"
#include "mutation/wal_payload.h"
#include "schema/table_schema.h"
#include "support/fuzz_support.h"
#include "types/value.h"
#include "write/wal.h"
#include "write/wal_layout.h"

namespace {

namespace fs = std::filesystem;
using hx::write::kWalFileHeaderBytes;
using hx::write::kWalFrameHeaderBytes;
using hx::write::kWalLegacyRecordHeaderBytes;
using hx::write::wal_u32_le;
using hx::write::wal_u64_le;

[[noreturn]] void finding(const std::string& what) {
  std::fprintf(stderr, "FINDING: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

// The partition key the engine asks every replayed mutation for: keys of
// two types, so a value of the wrong type or a missing column is met.
const std::vector<hx::KeyColumn>& key_columns() {
  static const std::vector<hx::KeyColumn> columns = {{"id", "int", 0, {}}, {"name", "text", 1, {}}};
  return columns;
}

// The salt a log rewritten by this target carries: any salt serves a log
// with no earlier life.
constexpr std::uint64_t kRewriteSalt = 0x5EED5EED00000001ull;
// Zeros after the frames of a log this target writes: enough to hold a frame
// header, standing in for the preallocated rest of the file.
constexpr std::size_t kZeroTail = 64;

bool current_format(std::span<const std::uint8_t> log) {
  return log.size() >= 4 && wal_u32_le(log.data()) == hx::write::kWalMagic;
}

bool header_checks(std::span<const std::uint8_t> log) {
  return log.size() >= kWalFileHeaderBytes &&
         hx::crc32_ieee(log.first(hx::write::kWalHeaderCheckedBytes)) ==
             wal_u32_le(log.data() + hx::write::kWalHeaderCheckedBytes);
}

// A header the log can be read under: it checks, and its salt is one the
// writer makes (zeros never pass for a frame of it).
bool header_sound(std::span<const std::uint8_t> log) {
  return header_checks(log) && static_cast<std::uint32_t>(wal_u64_le(log.data() + 8)) != 0;
}

// A log of another format version is refused by design, not read.
bool foreign_version(std::span<const std::uint8_t> log) {
  return current_format(log) && header_checks(log) && log[4] != hx::write::kWalFormatVersion;
}

// Whether a frame that checks under `salt` starts at `at`: said plainly,
// apart from the scan's own search, to judge its account by.
bool frame_checks(std::span<const std::uint8_t> log, std::uint64_t salt, std::uint64_t at) {
  if (at > log.size() || log.size() - at < kWalFrameHeaderBytes) return false;
  const std::uint8_t* h = log.data() + at;
  const std::uint64_t length = wal_u32_le(h);
  if (length == 0 || length > log.size() - at - kWalFrameHeaderBytes) return false;
  if (wal_u32_le(h + 4) != static_cast<std::uint32_t>(salt)) return false;
  return hx::write::wal_frame_crc(salt, log.subspan(at + kWalFrameHeaderBytes, length)) == wal_u32_le(h + 8);
}

struct Replayed {
  hx::write::WalScan scan;
  std::vector<hx::Bytes> encodings;  // each mutation encoded again, in file order
  bool refused = false;              // a format version this build does not read
};

Replayed replay(const fs::path& path, std::span<const std::uint8_t> log) {
  Replayed out;
  auto scanned = hx::write::scan_wal(path, [&](hx::Mutation&& m) {
    (void)m.partition_key_bytes(key_columns());
    auto encoded = hx::encode_wal_record(m);
    if (!encoded) {
      // Only a record of an older shape can hold what the current one
      // refuses; the refusal is an error value, which is all asked here.
      out.encodings.emplace_back();
      return;
    }
    auto again = hx::decode_wal_record(*encoded);
    if (!again) finding("a replayed mutation's own encoding does not decode: " + again.error().message());
    auto twice = hx::encode_wal_record(again->mutation);
    if (!twice || *twice != *encoded) finding("a replayed mutation encodes differently after a round trip");
    out.encodings.push_back(std::move(*encoded));
  });
  if (!scanned) {
    if (foreign_version(log)) {
      out.refused = true;
      return out;
    }
    finding("scanning a readable log failed: " + scanned.error().message());
  }
  if (foreign_version(log)) finding("a log of another format version was read");
  out.scan = *scanned;
  return out;
}

void check_legacy(const hx::write::WalScan& scan, const std::string& at) {
  const bool at_end = scan.valid_prefix == scan.file_length;
  if (at_end == (scan.torn_tail || scan.damaged)) finding("how the scan ended does not match where it stopped" + at);
  if (scan.torn_tail && scan.damaged) finding("a scan of the first format ended both torn and damaged" + at);
  if (scan.torn_tail &&
      scan.file_length - scan.valid_prefix >= kWalLegacyRecordHeaderBytes + hx::write::kMaxWalEntryLength) {
    finding("a torn tail longer than any record" + at);
  }
  if (scan.salt) finding("a log of the first format with a salt" + at);
}

bool zeros_from(std::span<const std::uint8_t> log, std::uint64_t from) {
  return std::all_of(log.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(from, log.size())), log.end(),
                     [](std::uint8_t b) { return b == 0; });
}

void check_current(const hx::write::WalScan& scan, std::span<const std::uint8_t> log, const std::string& at) {
  if (!header_sound(log)) {
    if (!scan.damaged || scan.first_dropped_offset != 0u || scan.drops.empty() ||
        scan.drops[0].kind != hx::write::WalDrop::Kind::Header) {
      finding("a damaged file header not reported as damage at offset 0" + at);
    }
    if (!scan.salt) {
      if (scan.valid_prefix != 0) finding("frames kept without a salt to check them by" + at);
      return;
    }
    // The salt was recovered: the first frame checks under it.
    if (!frame_checks(log, *scan.salt, kWalFileHeaderBytes)) finding("a recovered salt the first frame does not carry" + at);
  } else if (scan.salt != wal_u64_le(log.data() + 8)) {
    finding("the scan took another salt than the header's" + at);
  }
  const std::uint64_t salt = *scan.salt;
  if (scan.valid_prefix < kWalFileHeaderBytes) finding("the valid prefix ends inside the file header" + at);
  for (std::uint64_t o = scan.valid_prefix; o + kWalFrameHeaderBytes <= log.size(); ++o) {
    if (frame_checks(log, salt, o)) finding("a frame that checks was not replayed" + at);
  }
  if (scan.tail_dirty == zeros_from(log, scan.valid_prefix)) finding("zeros after the frames misreported" + at);
  if (scan.torn_tail) {
    const std::uint8_t* h = log.data() + scan.valid_prefix;
    const bool whole = scan.valid_prefix + kWalFrameHeaderBytes <= log.size();
    const bool zero_header = whole && std::all_of(h, h + kWalFrameHeaderBytes, [](std::uint8_t b) { return b == 0; });
    const bool present = whole && wal_u32_le(h + 4) == static_cast<std::uint32_t>(salt);
    if (!zero_header && !present) finding("a torn tail that is not a frame of the present life" + at);
  }
}

void check_account(const hx::write::WalScan& scan, std::span<const std::uint8_t> log, const char* which) {
  const std::string at = std::string(" (") + which + ")";
  if (scan.file_length != log.size()) finding("the scan saw another file length" + at);
  if (scan.valid_prefix > scan.file_length) finding("the valid prefix runs past the file" + at);
  if (scan.needs_preserving() != scan.first_dropped_offset.has_value()) {
    finding("a dropped record without its offset, or an offset without one" + at);
  }
  if (scan.drops.size() != std::min<std::uint64_t>(scan.drop_count, hx::write::kMaxReportedWalDrops)) {
    finding("dropped stretches counted and listed differ" + at);
  }
  bool damage = false;
  std::uint64_t records = 0;
  for (std::size_t i = 0; i < scan.drops.size(); ++i) {
    const hx::write::WalDrop& d = scan.drops[i];
    if (d.offset > scan.file_length || d.length > scan.file_length - d.offset) finding("a drop outside the file" + at);
    if (i > 0 && d.offset < scan.drops[i - 1].offset) finding("drops out of file order" + at);
    if (d.kind == hx::write::WalDrop::Kind::Frames && d.statements == 0) finding("damaged frames that lost nothing" + at);
    if (d.kind == hx::write::WalDrop::Kind::Record) ++records; else damage = true;
  }
  if (scan.drop_count == scan.drops.size()) {
    if (damage != scan.damaged) finding("damage reported without a dropped stretch, or missed" + at);
    if (records != scan.undecodable) finding("undecodable records counted and listed differ" + at);
  }
  if (scan.needs_preserving() && hx::write::describe_wal_drops(scan).empty()) finding("a drop without words" + at);
  if (log.empty()) {
    if (scan.legacy || scan.valid_prefix != 0 || scan.torn_tail || scan.damaged) finding("an empty log read as something" + at);
    return;
  }
  if (scan.legacy == current_format(log)) finding("the scan took the log for the other format" + at);
  if (scan.legacy) {
    check_legacy(scan, at);
  } else {
    check_current(scan, log, at);
  }
}

// Sets the CRC of every record of the first format that lies whole in `log`.
void make_legacy_crcs_right(std::vector<std::uint8_t>& log) {
  std::uint64_t offset = 0;
  while (offset + kWalLegacyRecordHeaderBytes <= log.size()) {
    std::uint8_t* h = log.data() + offset;
    const std::uint64_t length = wal_u32_le(h);
    if (length > log.size() - offset - kWalLegacyRecordHeaderBytes) return;
    hx::write::wal_put_u32_le(
        h + 4, hx::crc32_ieee(std::span<const std::uint8_t>(log).subspan(offset + kWalLegacyRecordHeaderBytes, length)));
    offset += kWalLegacyRecordHeaderBytes + length;
  }
}

// Sets the header's CRC and the CRC of every whole frame after it (stamping
// each with the salt when asked), up to the first zero length.
void make_frame_crcs_right(std::vector<std::uint8_t>& log, bool stamp_salt) {
  if (log.size() < kWalFileHeaderBytes) return;
  hx::write::wal_put_u32_le(log.data() + hx::write::kWalHeaderCheckedBytes,
                            hx::crc32_ieee(std::span<const std::uint8_t>(log).first(hx::write::kWalHeaderCheckedBytes)));
  const std::uint64_t salt = wal_u64_le(log.data() + 8);
  std::uint64_t offset = kWalFileHeaderBytes;
  while (offset + kWalFrameHeaderBytes <= log.size()) {
    std::uint8_t* h = log.data() + offset;
    const std::uint64_t length = wal_u32_le(h);
    if (length == 0 || length > log.size() - offset - kWalFrameHeaderBytes) return;
    if (stamp_salt) hx::write::wal_put_u32_le(h + 4, static_cast<std::uint32_t>(salt));
    hx::write::wal_put_u32_le(
        h + 8, hx::write::wal_frame_crc(salt, std::span<const std::uint8_t>(log).subspan(offset + kWalFrameHeaderBytes, length)));
    offset += kWalFrameHeaderBytes + length;
  }
}

// The log as recovery leaves it (Wal::open after the scan, without its
// syncs and renames):
//   - one the scan dropped nothing of, in the current format: the frames
//     kept, zeros from the valid prefix on;
//   - any other (of the first format, damaged, with undecodable records): a
//     new log with the records the scan kept, one frame per statement (the
//     first format's records packed into frames of about kWalSegmentBytes).
// The preallocated rest of a new log is stood in for by a few zeros.
std::vector<std::uint8_t> recovered(const fs::path& path, std::span<const std::uint8_t> log,
                                    const hx::write::WalScan& scan) {
  if (!scan.needs_rewrite() && scan.salt) {
    std::vector<std::uint8_t> out(log.begin(), log.end());
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(scan.valid_prefix), out.end(), 0);
    return out;
  }
  std::vector<std::uint8_t> out = hx::write::wal_file_header(kRewriteSalt);
  hx::Bytes payload;
  std::optional<std::uint64_t> statement;
  auto seal = [&] {
    if (payload.empty()) return;
    hx::write::append_wal_frame(out, kRewriteSalt, payload);
    payload.clear();
  };
  const hx::write::WalRecordConsumer records = [&](std::span<const std::uint8_t> record, std::uint64_t of) {
    if (!scan.legacy && statement && *statement != of) seal();
    statement = of;
    payload.resize(payload.size() + hx::write::kWalRecordLengthBytes);
    hx::write::wal_put_u32_le(payload.data() + payload.size() - hx::write::kWalRecordLengthBytes,
                              static_cast<std::uint32_t>(record.size()));
    payload.insert(payload.end(), record.begin(), record.end());
    if (scan.legacy && payload.size() >= hx::write::kWalSegmentBytes) seal();
  };
  if (scan.legacy || scan.salt) {
    auto again = hx::write::scan_wal(path, [](hx::Mutation&&) {}, &records);
    if (!again) finding("the second reading of a log failed: " + again.error().message());
    if (again->drop_count != scan.drop_count || again->valid_prefix != scan.valid_prefix) {
      finding("a second reading of the same log found otherwise");
    }
  }
  seal();
  out.resize(out.size() + kZeroTail, 0);
  return out;
}

// The first `frames` bytes of frames of a log the writer made, with a few of
// its preallocated zeros.
std::vector<std::uint8_t> trimmed(const fs::path& path, std::uint64_t frames) {
  std::vector<std::uint8_t> bytes = hxfuzz::read_whole_file(path);
  bytes.resize(std::min<std::size_t>(bytes.size(), kWalFileHeaderBytes + frames + kZeroTail));
  return bytes;
}

}  // namespace

// Logs written by the log itself: one statement of several mutations, two
// statements, a log reused after a flush, a torn last frame, damage in the
// middle, a damaged last frame (all its bytes there), damaged lengths (the
// first frame's, the last frame's); and logs of the first format: a record
// of each older payload shape, and a torn last record.
extern "C" void HxFuzzSeedInputs(void (*add)(const std::uint8_t* data, size_t size)) {
  std::vector<hx::Mutation> mutations;
  for (int i = 0; i < 3; ++i) {
    hx::Mutation m;
    m.keyspace = "ks";
    m.table = "t";
    m.partition_key.values = {{"id", hx::Value::integer(i)}, {"name", hx::Value::text("n" + std::to_string(i))}};
    m.clustering_key = hx::ClusteringKey{{{"at", hx::Value::timestamp(1735689600000 + i)}}};
    m.operations.push_back({hx::CellOperation::Write{"v", hx::Value::bigint(i)}});
    m.operations.push_back({hx::CellOperation::WriteWithTtl{"ttl", hx::Value::text("soon"), 60, 1735689660}});
    m.operations.push_back({hx::CellOperation::DeleteColumn{"gone", std::nullopt}});
    m.write_timestamp = 1700000000000000 + i;
    if (i == 2) m.partition_deletion = hx::MutationDeletion{1600000000000000, 1600000000};
    mutations.push_back(std::move(m));
  }
  const fs::path dir = hxfuzz::scratch_dir() / "seeds";
  std::error_code ec;
  fs::create_directories(dir, ec);
  auto add_with_mode = [&](std::uint8_t mode, std::vector<std::uint8_t> bytes) {
    bytes.insert(bytes.begin(), mode);
    add(bytes.data(), bytes.size());
  };
  // `write` returns how many bytes of frames, present or earlier, the file
  // holds; `edit` may change the log's bytes (its frames end at `frames`).
  auto written = [&](const std::string& name, auto&& write, auto&& edit) {
    const fs::path path = dir / name;
    fs::remove(path, ec);
    auto wal = hx::write::Wal::open(path);
    if (!wal) return;
    const std::uint64_t extent = write(*wal);
    std::vector<std::uint8_t> bytes = trimmed(path, extent);
    edit(bytes, wal->size());
    add_with_mode(1, bytes);  // checks made right
    add_with_mode(0, std::move(bytes));
  };
  auto as_written = [](std::vector<std::uint8_t>&, std::uint64_t) {};
  written("one-statement", [&](hx::write::Wal& wal) {
    (void)wal.append_statement(mutations);
    return wal.size();
  }, as_written);
  auto two = [&](hx::write::Wal& wal) {
    (void)wal.append_statement(std::span(mutations).first(1));
    (void)wal.append_statement(std::span(mutations).subspan(1));
    return wal.size();
  };
  written("two-statements", two, as_written);
  written("reused", [&](hx::write::Wal& wal) {
    const std::uint64_t earlier = two(wal);
    (void)wal.truncate();
    (void)wal.append_statement(std::span(mutations).first(1));
    return earlier;
  }, as_written);
  written("torn", two, [](std::vector<std::uint8_t>& bytes, std::uint64_t frames) {
    // The last frame's end never reached the disk (its last bytes may be
    // zeros of their own, so more than a few go).
    const std::size_t end = kWalFileHeaderBytes + frames;
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(end - 40), bytes.begin() + static_cast<std::ptrdiff_t>(end), 0);
  });
  written("damaged", two, [](std::vector<std::uint8_t>& bytes, std::uint64_t) {
    bytes[kWalFileHeaderBytes + kWalFrameHeaderBytes + 2] ^= 0x40;  // inside the first frame's payload
  });
  written("damaged-last-frame", two, [](std::vector<std::uint8_t>& bytes, std::uint64_t frames) {
    bytes[kWalFileHeaderBytes + frames - 30] ^= 0x08;  // inside the last frame's payload, all its bytes there
  });
  written("damaged-length", two, [](std::vector<std::uint8_t>& bytes, std::uint64_t) {
    bytes[kWalFileHeaderBytes] ^= 0x02;  // the first frame's length; the second still checks
  });
  written("damaged-last-length", two, [](std::vector<std::uint8_t>& bytes, std::uint64_t) {
    // The last frame's length made longer, into the zeros after it.
    const std::uint64_t first = wal_u32_le(bytes.data() + kWalFileHeaderBytes);
    bytes[kWalFileHeaderBytes + kWalFrameHeaderBytes + first] ^= 0x10;
  });

  // What every older shape can carry: a key, a write, a column deletion.
  hx::Mutation plain;
  plain.keyspace = "ks";
  plain.table = "t";
  plain.partition_key.values = {{"id", hx::Value::integer(7)}};
  plain.operations.push_back({hx::CellOperation::Write{"v", hx::Value::bigint(7)}});
  plain.operations.push_back({hx::CellOperation::DeleteColumn{"gone", std::nullopt}});
  plain.write_timestamp = 1700000000000000;
  std::vector<std::uint8_t> shapes;
  for (auto shape : {hx::WalShape::UntaggedMutation, hx::WalShape::PreCellWriteTimestamps,
                     hx::WalShape::PreRowTombstone, hx::WalShape::LegacyWithLdt, hx::WalShape::Legacy}) {
    if (auto payload = hx::encode_wal_record(plain, shape)) {
      const hx::Bytes record = hx::write::frame_wal_record(*payload);
      shapes.insert(shapes.end(), record.begin(), record.end());
    }
  }
  for (const hx::Mutation& m : mutations) {
    if (auto payload = hx::encode_wal_record(m)) {
      const hx::Bytes record = hx::write::frame_wal_record(*payload);
      shapes.insert(shapes.end(), record.begin(), record.end());
    }
  }
  add_with_mode(1, shapes);
  add_with_mode(1, std::vector<std::uint8_t>(shapes.begin(), shapes.end() - 3));
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::span<const std::uint8_t> input = hxfuzz::bytes_of(data, size);
  const std::uint8_t mode = hxfuzz::take_byte(input);
  std::vector<std::uint8_t> log(input.begin(), input.end());
  if (mode & 1) {
    if (current_format(log)) {
      make_frame_crcs_right(log, (mode & 2) != 0);
    } else {
      make_legacy_crcs_right(log);
    }
  }
  const fs::path path = hxfuzz::write_scratch(std::string(hx::write::kWalFileName), log);
  const Replayed first = replay(path, log);
  if (first.refused) return 0;
  check_account(first.scan, log, "as found");
  if (log.empty()) return 0;

  // Recovery's cut itself is a truncate or a rename with syncs: the log it
  // leaves is written as a file of its own instead, which spares every input
  // several syncs.
  const std::vector<std::uint8_t> cut_log = recovered(path, log, first.scan);
  const fs::path cut = hxfuzz::write_scratch("cut-" + std::string(hx::write::kWalFileName), cut_log);
  const Replayed again = replay(cut, cut_log);
  if (again.refused) finding("the log recovery leaves is of a format version it does not read");
  check_account(again.scan, cut_log, "recovered");
  if (again.scan.legacy) finding("the log recovery leaves is still of the first format");
  if (again.scan.torn_tail || again.scan.damaged || again.scan.tail_dirty) {
    finding("the log recovery leaves still ends badly");
  }
  if (again.scan.undecodable != 0) finding("the log recovery leaves still holds what replay dropped");
  if (again.encodings != first.encodings) finding("recovery changed the mutations replayed");
  return 0;
}
