#include "format/statistics/statistics.h"

#include <bit>

#include <fmt/format.h>

#include "format/statistics/covered_clustering.h"
#include "format/statistics/statistics_toc.h"
#include "base/byte_cursor.h"
#include "base/saturating.h"

namespace hx {
namespace {

// Widths of the STATS fields that are skipped between the ones we read.
constexpr std::uint64_t kCommitLogPositionBytes = 12;  // i64 segment id + i32 position
constexpr std::uint64_t kTimestampBytes = 8;
constexpr std::uint64_t kDeletionTimePairBytes = 8;    // min + max local deletion time
constexpr std::uint64_t kTtlPairBytes = 8;             // min + max TTL
constexpr std::uint64_t kCompressionRatioBytes = 8;
constexpr std::uint64_t kLevelAndRepairedAtBytes = 12;  // i32 level + i64 repairedAt
constexpr std::uint64_t kCounterFlagBytes = 1;
constexpr std::uint64_t kColumnsSetBytes = 8;
// "No deletion" markers of the maximum local deletion time.
constexpr std::uint32_t kNoDeletionUnsigned = 0xFFFFFFFFu;
constexpr std::int32_t kNoDeletionSigned = 0x7FFFFFFF;

struct Estimates {
  std::uint64_t partitions = 0;
  std::optional<HistogramSum> data_length;
  std::uint64_t rows = 0;
};

std::int64_t normalise_deletion_time(std::int32_t raw, bool has_uint_deletion_time) {
  if (has_uint_deletion_time) {
    const auto u = static_cast<std::uint32_t>(raw);
    return u == kNoDeletionUnsigned ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(u);
  }
  return raw == kNoDeletionSigned ? std::numeric_limits<std::int64_t>::max() : raw;
}

// `b` comes from parse_statistics_toc, which checked it against the file.
StatsCursor open_stats(std::span<const std::uint8_t> file, const StatsBounds& b) {
  return StatsCursor(file.subspan(static_cast<size_t>(b.start), static_cast<size_t>(b.end - b.start)));
}

// The partition estimate (sum of the size histogram's bucket values), the
// data length the histogram bounds and the row count; any problem of the
// walk is returned to the caller, who keeps 0.
Result<Estimates> walk_estimates(std::span<const std::uint8_t> file, const std::optional<StatisticsGates>& gates) {
  Estimates est;
  HX_ASSIGN_OR_RETURN(const auto bounds, parse_statistics_toc(file));
  if (!bounds) return est;
  StatsCursor c = open_stats(file, *bounds);

  HX_ASSIGN_OR_RETURN(const EstimatedHistogram sizes, read_estimated_histogram(c));
  for (const std::int64_t count : sizes.counts) {
    if (count < 0) return fail(Error::corruption(fmt::format("negative EstimatedHistogram bucket value {}", count)));
    est.partitions = saturating_add(est.partitions, static_cast<std::uint64_t>(count));
  }
  est.data_length = histogram_sum(sizes);
  HX_TRY(c.skip_estimated_histogram());
  if (!gates) return est;

  HX_TRY(c.skip(kCommitLogPositionBytes + kTimestampBytes * 2 + kDeletionTimePairBytes + kTtlPairBytes +
                kCompressionRatioBytes));
  HX_TRY(c.skip_tombstone_histogram(gates->has_uint_deletion_time));
  HX_TRY(c.skip(kLevelAndRepairedAtBytes));
  if (gates->has_improved_min_max) {
    HX_ASSIGN_OR_RETURN(const bool reached_end, skip_covered_clustering(c));
    if (!reached_end) return est;
  } else if (gates->has_legacy_min_max) {
    HX_TRY(c.skip_legacy_min_max());
  }
  HX_TRY(c.skip(kCounterFlagBytes + kColumnsSetBytes));
  HX_ASSIGN_OR_RETURN(const std::int64_t rows, c.read_i64());
  est.rows = rows < 0 ? 0 : static_cast<std::uint64_t>(rows);
  return est;
}

// The VALIDATION component: the partitioner class name (u16 length + bytes)
// and the bloom filter false-positive chance (f64).
void read_validation(std::span<const std::uint8_t> file, StatisticsMetadata& meta) {
  auto entries = read_statistics_toc_entries(file);
  if (!entries) return;
  for (const auto& e : *entries) {
    if (e.type != kMetadataTypeValidation || e.offset >= file.size()) continue;
    ByteCursor c(file.subspan(e.offset), "Statistics.db validation", e.offset);
    auto len = c.u16_be();
    if (!len) return;
    auto name = c.bytes(*len);
    if (!name) return;
    meta.partitioner.assign(reinterpret_cast<const char*>(name->data()), name->size());
    auto chance = c.u64_be();
    if (chance) meta.bloom_filter_fp_chance = std::bit_cast<double>(*chance);
    return;
  }
}

}  // namespace

Result<TombstoneStats> decode_stats_component(std::span<const std::uint8_t> file,
                                              std::optional<StatisticsGates> gates) {
  const bool uint_times = gates && gates->has_uint_deletion_time;
  TombstoneStats out;
  HX_ASSIGN_OR_RETURN(const auto bounds, parse_statistics_toc(file));
  if (!bounds) return out;
  StatsCursor c = open_stats(file, *bounds);
  HX_TRY(c.skip_estimated_histogram());
  HX_TRY(c.skip_estimated_histogram());
  HX_TRY(c.skip(kCommitLogPositionBytes));
  HX_ASSIGN_OR_RETURN(const std::int64_t min_timestamp, c.read_i64());
  out.min_timestamp = min_timestamp;
  HX_ASSIGN_OR_RETURN(out.max_timestamp, c.read_i64());
  out.has_max_timestamp = out.max_timestamp != std::numeric_limits<std::int64_t>::min();
  HX_TRY(c.read_i32());  // minimum local deletion time: EncodingStats has it
  HX_ASSIGN_OR_RETURN(const std::int32_t max_ldt, c.read_i32());
  out.max_local_deletion_time = normalise_deletion_time(max_ldt, uint_times);
  HX_TRY(c.read_i32());  // minimum TTL: EncodingStats has it
  HX_ASSIGN_OR_RETURN(out.max_ttl, c.read_i32());
  HX_TRY(c.skip(kCompressionRatioBytes));
  HX_ASSIGN_OR_RETURN(out.tombstone_drop_times, c.read_tombstone_histogram(uint_times));
  return out;
}

Result<StatisticsMetadata> parse_statistics(std::span<const std::uint8_t> file, std::optional<StatisticsGates> gates) {
  if (file.size() < kStatisticsPrefixBytes) {
    return fail(Error::corruption(fmt::format("Statistics.db truncated: need {} bytes at offset 0, limit {}",
                                              kStatisticsPrefixBytes, file.size())));
  }
  StatisticsMetadata meta;
  ByteCursor prefix(file.first(kStatisticsPrefixBytes), "Statistics.db");
  for (int i = 0; i < 8; ++i) {
    const std::uint32_t word = prefix.u32_be().value();  // 32 bytes are there
    if (i != 2) meta.prefix_words.push_back(word);
  }

  HX_ASSIGN_OR_RETURN(meta.header, read_serialization_header(file));
  const EncodingStats& enc = meta.header.encoding_stats;
  meta.min_timestamp = enc.min_timestamp;
  meta.min_local_deletion_time = enc.min_local_deletion_time;
  meta.min_ttl = enc.min_ttl;
  if (auto est = walk_estimates(file, gates)) {
    meta.estimated_partitions = est->partitions;
    meta.data_length = est->data_length;
    meta.total_rows = est->rows;
  }
  if (auto stats = decode_stats_component(file, gates)) {
    meta.max_timestamp = stats->max_timestamp;
    meta.min_write_timestamp = stats->min_timestamp;
    meta.tombstone_drop_times = std::move(stats->tombstone_drop_times);
    meta.max_local_deletion_time = stats->max_local_deletion_time;
    // The maximum TTL lives in STATS only; when STATS cannot be read it stays
    // unknown (the minimum says nothing of it).
    meta.max_ttl = stats->max_ttl;
  } else {
    meta.max_local_deletion_time = meta.min_local_deletion_time;
  }
  if (meta.estimated_partitions != 0 && meta.total_rows != 0) {
    meta.rows_per_partition = static_cast<double>(meta.total_rows) / static_cast<double>(meta.estimated_partitions);
  }
  read_validation(file, meta);
  return meta;
}

}  // namespace hx
