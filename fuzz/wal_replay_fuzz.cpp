// A whole write-ahead log as recovery finds it: the input is the log file,
// scanned as an engine opened writable scans it, then cut back to what was
// readable, as the engine cuts it, and scanned again.
//
// Input: [mode] [log bytes...]
//   mode bit 0 set: every whole record's CRC is made right before the log is
//   written, so that changed payloads reach the payload decoder rather than
//   all failing their CRC.
//
// Beyond crashes, the scan's account must hold together:
//   - it ends in exactly one way: at the file's end, inside the last record
//     (a torn tail: an append that was never acknowledged, not an error), or
//     at a record whose length or CRC fails (damaged);
//   - what it keeps (the valid prefix) is whole records, so the log cut back
//     to it scans again to the same mutations with nothing torn or damaged;
//   - a dropped record is reported where preserving the log depends on it;
//   - every mutation handed over encodes again, and that encoding decodes to
//     the same encoding, so a flush of the memtable sees values it can write.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/crc32.h"
#include "mutation/wal_payload.h"
#include "schema/table_schema.h"
#include "support/fuzz_support.h"
#include "types/value.h"
#include "write/wal.h"

namespace {

namespace fs = std::filesystem;

[[noreturn]] void finding(const std::string& what) {
  std::fprintf(stderr, "FINDING: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

// The partition key the engine asks every replayed mutation for: keys of
// two types, so a value of the wrong type or a missing column is met.
const std::vector<hx::KeyColumn>& key_columns() {
  static const std::vector<hx::KeyColumn> columns = {{"id", "int", 0}, {"name", "text", 1}};
  return columns;
}

struct Replayed {
  hx::write::WalScan scan;
  std::vector<hx::Bytes> encodings;  // each mutation encoded again, in file order
};

Replayed replay(const fs::path& path) {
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
  if (!scanned) finding("scanning a readable log failed: " + scanned.error().message());
  out.scan = *scanned;
  return out;
}

void check_account(const hx::write::WalScan& scan, std::uint64_t size, const char* which) {
  const std::string at = std::string(" (") + which + ")";
  if (scan.file_length != size) finding("the scan saw another file length" + at);
  if (scan.valid_prefix > scan.file_length) finding("the valid prefix runs past the file" + at);
  if (scan.torn_tail && scan.damaged) finding("a scan ended both torn and damaged" + at);
  const bool at_end = scan.valid_prefix == scan.file_length;
  if (at_end == (scan.torn_tail || scan.damaged)) finding("how the scan ended does not match where it stopped" + at);
  if (scan.needs_preserving() != scan.first_dropped_offset.has_value()) {
    finding("a dropped record without its offset, or an offset without one" + at);
  }
  if (scan.first_dropped_offset && *scan.first_dropped_offset > scan.valid_prefix) {
    finding("the first dropped record lies past where the scan stopped" + at);
  }
  if (scan.torn_tail && scan.file_length - scan.valid_prefix >= hx::write::kWalHeaderBytes + hx::write::kMaxWalEntryLength) {
    finding("a torn tail longer than any record" + at);
  }
}

// Sets the CRC of every record that lies whole in `log`.
void make_crcs_right(std::vector<std::uint8_t>& log) {
  const std::uint64_t header = hx::write::kWalHeaderBytes;
  std::uint64_t offset = 0;
  while (offset + header <= log.size()) {
    std::uint8_t* h = log.data() + offset;
    const std::uint64_t length = static_cast<std::uint64_t>(h[0]) | (static_cast<std::uint64_t>(h[1]) << 8) |
                                 (static_cast<std::uint64_t>(h[2]) << 16) | (static_cast<std::uint64_t>(h[3]) << 24);
    if (length > log.size() - offset - header) return;
    const std::uint32_t crc = hx::crc32_ieee(std::span<const std::uint8_t>(log).subspan(offset + header, length));
    for (int i = 0; i < 4; ++i) h[4 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
    offset += header + length;
  }
}

}  // namespace

// Logs written by the log itself: one statement of several mutations, two
// statements, a record of each older payload shape, and a torn last record.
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
  auto written = [&](const std::string& name, auto&& write) {
    const fs::path path = dir / name;
    fs::remove(path, ec);
    auto wal = hx::write::Wal::open(path);
    if (!wal) return;
    write(*wal);
    std::vector<std::uint8_t> bytes = hxfuzz::read_whole_file(path);
    bytes.insert(bytes.begin(), 1);  // mode: CRCs made right
    add(bytes.data(), bytes.size());
    if (bytes.size() > 4) add(bytes.data(), bytes.size() - 3);
  };
  written("one-statement", [&](hx::write::Wal& wal) { (void)wal.append_statement(mutations); });
  written("two-statements", [&](hx::write::Wal& wal) {
    (void)wal.append_statement(std::span(mutations).first(1));
    (void)wal.append_statement(std::span(mutations).subspan(1));
  });
  // What every older shape can carry: a key, a write, a column deletion.
  hx::Mutation plain;
  plain.keyspace = "ks";
  plain.table = "t";
  plain.partition_key.values = {{"id", hx::Value::integer(7)}};
  plain.operations.push_back({hx::CellOperation::Write{"v", hx::Value::bigint(7)}});
  plain.operations.push_back({hx::CellOperation::DeleteColumn{"gone", std::nullopt}});
  plain.write_timestamp = 1700000000000000;
  hx::Bytes shapes{1};
  for (auto shape : {hx::WalShape::UntaggedMutation, hx::WalShape::PreCellWriteTimestamps,
                     hx::WalShape::PreRowTombstone, hx::WalShape::LegacyWithLdt, hx::WalShape::Legacy}) {
    if (auto payload = hx::encode_wal_record(plain, shape)) {
      const hx::Bytes record = hx::write::frame_wal_record(*payload);
      shapes.insert(shapes.end(), record.begin(), record.end());
    }
  }
  add(shapes.data(), shapes.size());
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::span<const std::uint8_t> input = hxfuzz::bytes_of(data, size);
  const std::uint8_t mode = hxfuzz::take_byte(input);
  std::vector<std::uint8_t> log(input.begin(), input.end());
  if (mode & 1) make_crcs_right(log);
  const fs::path path = hxfuzz::write_scratch(std::string(hx::write::kWalFileName), log);
  const Replayed first = replay(path);
  check_account(first.scan, log.size(), "as found");
  if (first.scan.valid_prefix == log.size()) return 0;

  // Recovery keeps the readable records and cuts the rest away (the cut
  // itself is a truncate and a sync: the prefix is written as a file of its
  // own instead, which spares every input three syncs).
  const fs::path cut = hxfuzz::write_scratch("cut-" + std::string(hx::write::kWalFileName),
                                             std::span<const std::uint8_t>(log).first(first.scan.valid_prefix));
  const Replayed again = replay(cut);
  check_account(again.scan, first.scan.valid_prefix, "cut back");
  if (again.scan.torn_tail || again.scan.damaged) finding("the log cut back to its valid prefix still ends badly");
  if (again.scan.undecodable != first.scan.undecodable) finding("the cut changed which records decode");
  if (again.encodings != first.encodings) finding("the cut changed the mutations replayed");
  return 0;
}
