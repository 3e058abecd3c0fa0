/*
 * Turns a StatisticsImage into the bytes of a Statistics.db and back. Encoding builds the four
 * components separately, derives their offsets from their sizes, and then writes the table of
 * contents and the components with their checksums. Decoding verifies the checksums and the table
 * first, then hands each component's bytes to its own reader. The formats carry no field tags, so
 * the order of writes in an encoder and of reads in its decoder must change together. Readers
 * bound counts by the bytes left and refuse leftover bytes, which keeps a wrong layout from
 * passing unnoticed.
 */
#include "format/statistics/statistics_image.h"

#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "base/byte_cursor.h"
#include "base/byte_writer.h"
#include "base/crc32.h"
#include "format/statistics/statistics_checksums.h"
#include "format/statistics/statistics_toc.h"

namespace hx {
namespace {

// Serves as the number of table entries written, the number required on reading, and the limit of
// the type ids, which run from 0 to 3.
constexpr std::uint32_t kComponentCount = 4;
constexpr std::uint64_t kUuidBytes = 16;
// Bounds on decoded lists: a clustering value list holds one value per
// clustering column (two bytes of length at least), and no more commit-log
// intervals than fit in the bytes left.
constexpr std::int32_t kMaxCommitLogIntervals = 1 << 20;
// An empty value still takes its u16 length, so 10 bytes left can hold at most 5 values.
constexpr std::uint64_t kMinClusteringValueBytes = 2;
constexpr std::uint64_t kImageCommitLogIntervalBytes = 24;  // two (i64, i32) positions
constexpr std::string_view kImageWhat = "Statistics.db";

// Guards the narrowing cast to a u16 length that follows each call: 65535 bytes pass, 65536 give
// InvalidInput instead of a length that wrapped to 0.
Status check_u16(size_t n, std::string_view field) {
  if (n > std::numeric_limits<std::uint16_t>::max()) {
    return fail(Error::invalid_input(fmt::format("Statistics.db {} of {} bytes exceeds 65535", field, n)));
  }
  return {};
}

void append_position(const CommitLogPosition& p, ByteWriter& out) {
  out.i64_be(p.segment_id);
  out.i32_be(p.position);
}

// A value that is too long ends the list halfway, with the count already in `out`; encode_stats
// then returns the error and gives up the whole buffer.
Status append_clustering_values(const std::vector<std::vector<std::uint8_t>>& values, ByteWriter& out) {
  out.i32_be(static_cast<std::int32_t>(values.size()));
  for (const auto& v : values) {
    HX_TRY(check_u16(v.size(), "clustering value"));
    out.u16_be(static_cast<std::uint16_t>(v.size()));
    out.bytes(v);
  }
  return {};
}

// An absent id takes one byte, a present one 17, so whatever follows shifts with the flag.
void append_optional_uuid(const std::optional<Uuid16>& id, ByteWriter& out) {
  out.u8(id ? 1 : 0);
  if (id) out.bytes(*id);
}

// For the default partitioner, a name of 43 characters, this gives 2 + 43 + 8 = 53 bytes.
Result<std::vector<std::uint8_t>> encode_validation(const StatisticsImage& image) {
  HX_TRY(check_u16(image.partitioner.size(), "partitioner name"));
  ByteWriter out;
  out.u16_be(static_cast<std::uint16_t>(image.partitioner.size()));
  out.text(image.partitioner);
  out.f64_be(image.bloom_filter_fp_chance);
  return out.take();
}

// The length is written even for an empty estimator, which makes the smallest component 4 bytes
// long.
std::vector<std::uint8_t> encode_compaction(const StatisticsImage& image) {
  ByteWriter out;
  out.i32_be(static_cast<std::int32_t>(image.cardinality.size()));
  out.bytes(image.cardinality);
  return out.take();
}

// Mirrors decode_stats field by field. A field added, dropped or moved here without the same
// change there shifts all later reads.
Result<std::vector<std::uint8_t>> encode_stats(const StatsComponent& s, StatisticsLayout layout) {
  ByteWriter out;
  append_estimated_histogram(s.partition_sizes, out);
  append_estimated_histogram(s.cells_per_partition, out);
  append_position(s.commit_log_upper_bound, out);
  out.i64_be(s.min_timestamp);
  out.i64_be(s.max_timestamp);
  out.i32_be(s.min_local_deletion_time);
  out.i32_be(s.max_local_deletion_time);
  out.i32_be(s.min_ttl);
  out.i32_be(s.max_ttl);
  out.f64_be(s.compression_ratio);
  append_tombstone_histogram(s.tombstone_drop_times, out);
  out.i32_be(s.sstable_level);
  out.i64_be(s.repaired_at);
  HX_TRY(append_clustering_values(s.min_clustering_values, out));
  HX_TRY(append_clustering_values(s.max_clustering_values, out));
  out.u8(s.has_legacy_counter_shards ? 1 : 0);
  out.i64_be(s.total_columns_set);
  out.i64_be(s.total_rows);
  append_position(s.commit_log_lower_bound, out);
  out.i32_be(static_cast<std::int32_t>(s.commit_log_intervals.size()));
  for (const auto& i : s.commit_log_intervals) {
    append_position(i.lower, out);
    append_position(i.upper, out);
  }
  append_optional_uuid(s.pending_repair, out);
  out.u8(s.is_transient ? 1 : 0);
  // For "na" not even the absent flag is written, and a host id set in the image is left out.
  if (layout.has_originating_host_id) append_optional_uuid(s.originating_host_id, out);
  return out.take();
}

// Header texts carry a variable-length integer as length, unlike the u16 lengths of the
// partitioner and the clustering values, so no 65535-byte limit applies here.
void append_text(std::string_view text, ByteWriter& out) {
  out.unsigned_vint(text.size());
  out.text(text);
}

void append_columns(const std::vector<HeaderColumnType>& columns, ByteWriter& out) {
  out.unsigned_vint(columns.size());
  for (const auto& c : columns) {
    append_text(c.name, out);
    append_text(c.type, out);
  }
}

// Decoding ------------------------------------------------------------------

Result<CommitLogPosition> read_position(StatsCursor& c) {
  CommitLogPosition p;
  HX_ASSIGN_OR_RETURN(p.segment_id, c.read_i64());
  HX_ASSIGN_OR_RETURN(p.position, c.read_i32());
  return p;
}

Result<std::vector<std::vector<std::uint8_t>>> read_clustering_values(StatsCursor& c) {
  // Taken before the count is read, so that the error names where the count starts and not where
  // it ends.
  const std::uint64_t at = c.position();
  HX_ASSIGN_OR_RETURN(const std::int32_t count, c.read_i32());
  // The count is bounded before the loop runs, so a damaged one cannot drive it. With 10 bytes
  // left a count of 6 fails, since 10 / 2 = 5.
  if (count < 0 || static_cast<std::uint64_t>(count) > kMaxHeaderClusteringColumns ||
      static_cast<std::uint64_t>(count) > c.remaining() / kMinClusteringValueBytes) {
    return fail(Error::corruption(
        fmt::format("{}: clustering value count {} at STATS offset {} outside 0..{} or past the {} bytes left",
                    kImageWhat, count, at, kMaxHeaderClusteringColumns, c.remaining())));
  }
  std::vector<std::vector<std::uint8_t>> out;
  for (std::int32_t i = 0; i < count; ++i) {
    HX_ASSIGN_OR_RETURN(const std::uint16_t len, c.read_u16());
    HX_ASSIGN_OR_RETURN(auto bytes, c.read_bytes(len));
    // The bytes are copied, so the image does not depend on the file buffer staying alive.
    out.emplace_back(bytes.begin(), bytes.end());
  }
  return out;
}

Result<bool> read_flag(StatsCursor& c, std::string_view field) {
  const std::uint64_t at = c.position();
  HX_ASSIGN_OR_RETURN(const std::uint8_t b, c.read_u8());
  // Only 0 and 1 are accepted. Any other value would be written back as 1, and the file would not
  // survive a round trip unchanged.
  if (b > 1) return fail(Error::corruption(fmt::format("{}: {} flag {} at STATS offset {}", kImageWhat, field, b, at)));
  return b == 1;
}

Result<std::optional<Uuid16>> read_optional_uuid(StatsCursor& c, std::string_view field) {
  HX_ASSIGN_OR_RETURN(const bool present, read_flag(c, field));
  // A zero flag has no id bytes behind it, so the cursor already stands on the next field.
  if (!present) return std::optional<Uuid16>{};
  HX_ASSIGN_OR_RETURN(auto bytes, c.read_bytes(kUuidBytes));
  Uuid16 id;
  std::memcpy(id.data(), bytes.data(), id.size());
  return std::optional<Uuid16>(id);
}

// The cursor is given the component's bytes alone, so the offsets in its errors count from the
// start of STATS, not from the start of the file.
Result<StatsComponent> decode_stats(std::span<const std::uint8_t> bytes, StatisticsLayout layout) {
  StatsCursor c(bytes);
  StatsComponent s;
  HX_ASSIGN_OR_RETURN(s.partition_sizes, read_estimated_histogram(c));
  HX_ASSIGN_OR_RETURN(s.cells_per_partition, read_estimated_histogram(c));
  HX_ASSIGN_OR_RETURN(s.commit_log_upper_bound, read_position(c));
  HX_ASSIGN_OR_RETURN(s.min_timestamp, c.read_i64());
  HX_ASSIGN_OR_RETURN(s.max_timestamp, c.read_i64());
  HX_ASSIGN_OR_RETURN(s.min_local_deletion_time, c.read_i32());
  HX_ASSIGN_OR_RETURN(s.max_local_deletion_time, c.read_i32());
  HX_ASSIGN_OR_RETURN(s.min_ttl, c.read_i32());
  HX_ASSIGN_OR_RETURN(s.max_ttl, c.read_i32());
  HX_ASSIGN_OR_RETURN(const std::int64_t ratio_bits, c.read_i64());
  // The eight bytes are taken over as a bit pattern, not converted as a number: 0xbff0000000000000
  // becomes -1.0, the ratio of an uncompressed generation.
  s.compression_ratio = std::bit_cast<double>(ratio_bits);
  HX_ASSIGN_OR_RETURN(s.tombstone_drop_times, read_tombstone_histogram_data(c));
  HX_ASSIGN_OR_RETURN(s.sstable_level, c.read_i32());
  HX_ASSIGN_OR_RETURN(s.repaired_at, c.read_i64());
  HX_ASSIGN_OR_RETURN(s.min_clustering_values, read_clustering_values(c));
  HX_ASSIGN_OR_RETURN(s.max_clustering_values, read_clustering_values(c));
  HX_ASSIGN_OR_RETURN(s.has_legacy_counter_shards, read_flag(c, "legacy counter shards"));
  HX_ASSIGN_OR_RETURN(s.total_columns_set, c.read_i64());
  HX_ASSIGN_OR_RETURN(s.total_rows, c.read_i64());
  HX_ASSIGN_OR_RETURN(s.commit_log_lower_bound, read_position(c));
  const std::uint64_t at = c.position();
  HX_ASSIGN_OR_RETURN(const std::int32_t intervals, c.read_i32());
  // Dividing the bytes left avoids multiplying an unchecked count. With 100 bytes left, 100 / 24 =
  // 4, so a count of 5 is refused before any interval is read; 1048576 is the limit however large
  // the component is.
  if (intervals < 0 || intervals > kMaxCommitLogIntervals ||
      c.remaining() / kImageCommitLogIntervalBytes < static_cast<std::uint64_t>(intervals)) {
    return fail(Error::corruption(fmt::format("{}: commit-log interval count {} at STATS offset {} does not fit", kImageWhat,
                                              intervals, at)));
  }
  for (std::int32_t i = 0; i < intervals; ++i) {
    CommitLogInterval interval;
    HX_ASSIGN_OR_RETURN(interval.lower, read_position(c));
    HX_ASSIGN_OR_RETURN(interval.upper, read_position(c));
    s.commit_log_intervals.push_back(interval);
  }
  HX_ASSIGN_OR_RETURN(s.pending_repair, read_optional_uuid(c, "pendingRepair"));
  HX_ASSIGN_OR_RETURN(s.is_transient, read_flag(c, "isTransient"));
  // The flag must match the version of the file, as nothing in STATS itself tells whether this
  // field is there.
  if (layout.has_originating_host_id) {
    HX_ASSIGN_OR_RETURN(s.originating_host_id, read_optional_uuid(c, "originating host id"));
  }
  // Also catches a wrong layout: "nb" bytes read as "na" leave at least the host id's flag byte
  // over.
  if (c.remaining() != 0) {
    return fail(Error::corruption(
        fmt::format("{}: {} bytes left over at the end of STATS (offset {})", kImageWhat, c.remaining(), c.position())));
  }
  return s;
}

Result<std::string> read_vint_text(ByteCursor& c, std::string_view field) {
  const std::uint64_t at = c.offset();
  HX_ASSIGN_OR_RETURN(const std::uint64_t len, c.unsigned_vint());
  // The length can be any 64-bit value, so it is compared with the bytes left before it is used to
  // read or to build the string.
  if (len > c.remaining()) {
    return fail(Error::corruption(
        fmt::format("{}: {} of {} bytes at offset {} runs past the {} bytes left", kImageWhat, field, len, at, c.remaining())));
  }
  HX_ASSIGN_OR_RETURN(auto bytes, c.bytes(len));
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Called twice in a row by decode_header, for static and then regular columns. An empty list is a
// single zero count, so both lists are present even when a table has no static columns.
Result<std::vector<HeaderColumnType>> read_header_columns(ByteCursor& c) {
  const std::uint64_t at = c.offset();
  HX_ASSIGN_OR_RETURN(const std::uint64_t count, c.unsigned_vint());
  // Every column takes at least two bytes: its name's length and its type's.
  if (count > c.remaining() / 2) {
    return fail(Error::corruption(fmt::format("{}: column count {} at offset {} does not fit", kImageWhat, count, at)));
  }
  std::vector<HeaderColumnType> out;
  for (std::uint64_t i = 0; i < count; ++i) {
    HeaderColumnType col;
    HX_ASSIGN_OR_RETURN(col.name, read_vint_text(c, "column name"));
    HX_ASSIGN_OR_RETURN(col.type, read_vint_text(c, "column type"));
    out.push_back(std::move(col));
  }
  return out;
}

// `base` is the component's offset in the file. It only shifts the positions that the cursor
// reports, so that errors name file offsets.
Result<SerializationHeaderFields> decode_header(std::span<const std::uint8_t> bytes, std::uint64_t base) {
  SerializationHeaderFields h;
  HX_ASSIGN_OR_RETURN(auto stats, read_encoding_stats(bytes));
  h.encoding_stats = stats.first;
  // read_encoding_stats returns the values and the number of bytes they took; the cursor starts
  // behind them, and its base moves by the same amount.
  ByteCursor c(bytes.subspan(stats.second), kImageWhat, base + stats.second);
  HX_ASSIGN_OR_RETURN(h.partition_key_type, read_vint_text(c, "partition key type"));
  const std::uint64_t at = c.offset();
  HX_ASSIGN_OR_RETURN(const std::uint64_t clusterings, c.unsigned_vint());
  // Each type takes at least the one byte of its length, so the count may not exceed the bytes
  // left. Columns need two lengths, hence the halved bound in read_header_columns.
  if (clusterings > kMaxHeaderClusteringColumns || clusterings > c.remaining()) {
    return fail(Error::corruption(fmt::format("{}: clustering count {} at offset {} does not fit", kImageWhat, clusterings, at)));
  }
  for (std::uint64_t i = 0; i < clusterings; ++i) {
    HX_ASSIGN_OR_RETURN(auto type, read_vint_text(c, "clustering type"));
    h.clustering_types.push_back(std::move(type));
  }
  HX_ASSIGN_OR_RETURN(h.static_columns, read_header_columns(c));
  HX_ASSIGN_OR_RETURN(h.regular_columns, read_header_columns(c));
  if (!c.at_end()) {
    return fail(c.corruption(fmt::format("{} bytes left over after the serialization header", c.remaining())));
  }
  return h;
}

}  // namespace

// Cannot fail, as the lengths and counts here are variable-length integers with no narrow width to
// overflow. The order of writes is the one decode_header reads.
std::vector<std::uint8_t> encode_header_component(const SerializationHeaderFields& h) {
  ByteWriter out;
  // Deltas in wrapping 64-bit arithmetic, as the reader adds them back.
  out.unsigned_vint(static_cast<std::uint64_t>(h.encoding_stats.min_timestamp) -
                    static_cast<std::uint64_t>(kEncodingStatsTimestampEpoch));
  // A minimum of 1442880060 is stored as 60. One below the epoch wraps to a value near 2^64, which
  // costs more bytes but comes back exact when the epoch is added.
  out.unsigned_vint(static_cast<std::uint64_t>(h.encoding_stats.min_local_deletion_time) -
                    static_cast<std::uint64_t>(kEncodingStatsDeletionEpoch));
  // The TTL has no epoch to subtract; the value itself is stored.
  out.unsigned_vint(static_cast<std::uint64_t>(h.encoding_stats.min_ttl));
  append_text(h.partition_key_type, out);
  out.unsigned_vint(h.clustering_types.size());
  for (const auto& t : h.clustering_types) append_text(t, out);
  append_columns(h.static_columns, out);
  append_columns(h.regular_columns, out);
  return out.take();
}

// All components are encoded before the table is written, because the table holds offsets that
// depend on their sizes.
Result<std::vector<std::uint8_t>> encode_statistics(const StatisticsImage& image, StatisticsLayout layout) {
  HX_ASSIGN_OR_RETURN(const auto validation, encode_validation(image));
  const auto compaction = encode_compaction(image);
  HX_ASSIGN_OR_RETURN(const auto stats, encode_stats(image.stats, layout));
  const auto header = encode_header_component(image.header);
  // The position in this array becomes the type id in the table, so the order is part of the
  // format. The pointers refer to the local buffers above, which live until the function returns.
  const std::vector<std::uint8_t>* components[kComponentCount] = {&validation, &compaction, &stats, &header};

  ByteWriter out;
  out.u32_be(kComponentCount);
  // At this point `out` holds just the 4 count bytes, so this must come before anything else is
  // appended.
  out.u32_be(crc32_ieee(out.view()));
  // One running checksum covers the count and then the entries.
  std::uint32_t toc_crc = crc32_ieee(std::span(out.view()).first(4));
  // The count and its checksum take 8 bytes, four entries of 8 take 32 and the table's checksum 4,
  // so the first component starts at 44.
  std::uint64_t position = kMetadataTocHeaderBytes + kMetadataTocEntryBytes * kComponentCount + kMetadataTrailerBytes;
  ByteWriter entries;
  for (std::uint32_t type = 0; type < kComponentCount; ++type) {
    // Tests where a component starts, as that is the number the table stores in 32 bits.
    if (position > std::numeric_limits<std::uint32_t>::max()) {
      return fail(Error::invalid_input(fmt::format("Statistics.db component {} at offset {} beyond 32 bits", type, position)));
    }
    entries.u32_be(type);
    entries.u32_be(static_cast<std::uint32_t>(position));
    // With a validation component of 53 bytes at 44, the next one starts at 44 + 53 + 4 = 101. The
    // trailer has to be counted, or verify_statistics_checksums would find the components out of
    // step.
    position += components[type]->size() + kMetadataTrailerBytes;
  }
  // Continues from the CRC of the count, leaving out the count's own stored checksum, which lies
  // between the two in the file.
  toc_crc = crc32_ieee(entries.view(), toc_crc);
  out.bytes(entries.view());
  out.u32_be(toc_crc);
  // Must follow the same order as the loop that worked out the offsets.
  for (const auto* component : components) {
    out.bytes(*component);
    out.u32_be(crc32_ieee(*component));
  }
  return out.take();
}

// The checks run from the outside in: checksums and spans, number of components, their types, then
// the contents. A failure at any stage returns the error and no partly filled image.
Result<StatisticsImage> decode_statistics(std::span<const std::uint8_t> file, StatisticsLayout layout) {
  HX_TRY(verify_statistics_checksums(file, kImageWhat));
  HX_ASSIGN_OR_RETURN(const auto entries, read_statistics_toc_entries(file));
  // Comes before the loop and the reads below, which index entries 0 to 3 directly.
  if (entries.size() != kComponentCount) {
    return fail(Error::corruption(fmt::format("{}: {} components, expected {}", kImageWhat, entries.size(), kComponentCount)));
  }
  // verify_statistics_checksums has checked that the components follow one
  // another inside the file.
  auto component = [&](std::uint32_t i) {
    const std::uint64_t start = entries[i].offset;
    // The same bounds as in verify_statistics_checksums, so the length below cannot wrap. With
    // offsets 44 and 101 the component is the 101 - 4 - 44 = 53 bytes from 44 on, without its
    // checksum.
    const std::uint64_t next = i + 1 < entries.size() ? entries[i + 1].offset : file.size();
    return file.subspan(start, next - kMetadataTrailerBytes - start);
  };
  for (std::uint32_t i = 0; i < kComponentCount; ++i) {
    // The components are picked by position below, so position and type have to agree. A file
    // listing them in another order is refused, as the encoder could not reproduce it.
    if (entries[i].type != i) {
      return fail(Error::corruption(fmt::format("{}: component {} has type {}, expected {}", kImageWhat, i, entries[i].type, i)));
    }
  }
  StatisticsImage image;
  {
    // The component's file offset is the cursor's base, so errors point into the file.
    ByteCursor c(component(0), kImageWhat, entries[0].offset);
    HX_ASSIGN_OR_RETURN(const std::uint16_t len, c.u16_be());
    HX_TRY(c.require(len, "partitioner name"));
    HX_ASSIGN_OR_RETURN(auto name, c.bytes(len));
    image.partitioner.assign(reinterpret_cast<const char*>(name.data()), name.size());
    HX_ASSIGN_OR_RETURN(const std::uint64_t bits, c.u64_be());
    image.bloom_filter_fp_chance = std::bit_cast<double>(bits);
    if (!c.at_end()) return fail(c.corruption("bytes left over after the validation component"));
  }
  {
    ByteCursor c(component(1), kImageWhat, entries[1].offset);
    HX_ASSIGN_OR_RETURN(const std::int32_t len, c.i32_be());
    // The estimator must fill the rest of the component exactly, which is why no check for
    // leftover bytes follows. The sign is tested first, before the length is cast to unsigned.
    if (len < 0 || static_cast<std::uint64_t>(len) != c.remaining()) {
      return fail(c.corruption(fmt::format("cardinality estimator of {} bytes in a component of {}", len, c.remaining())));
    }
    HX_ASSIGN_OR_RETURN(auto bytes, c.bytes(static_cast<std::uint64_t>(len)));
    image.cardinality.assign(bytes.begin(), bytes.end());
  }
  HX_ASSIGN_OR_RETURN(image.stats, decode_stats(component(2), layout));
  // Unlike decode_stats, this takes the component's file offset, since its errors report positions
  // in the file.
  HX_ASSIGN_OR_RETURN(image.header, decode_header(component(3), entries[3].offset));
  return image;
}

}  // namespace hx
