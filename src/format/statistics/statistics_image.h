// Every field of a "na"/"nb" Statistics.db, and its encoder and decoder, so
// that what one writes the other reads back unchanged.
//
// File: metadata table of contents (statistics_toc.h) listing the four
// components VALIDATION (0), COMPACTION (1), STATS (2) and SERIALIZATION
// HEADER (3), each followed by the CRC-32 of its bytes.
//
// VALIDATION: u16 length + partitioner class name (Java modified UTF-8,
//   plain ASCII for every partitioner) | f64 bloom filter fp chance
// COMPACTION: i32 length + cardinality estimator bytes (HyperLogLog++)
// STATS:
//   EstimatedHistogram partition sizes | EstimatedHistogram cells per
//   partition | commit-log upper bound (i64 segment, i32 position) |
//   i64 min timestamp | i64 max timestamp | i32 min local deletion time |
//   i32 max local deletion time | i32 min TTL | i32 max TTL |
//   f64 compression ratio | TombstoneHistogram | i32 sstable level |
//   i64 repairedAt | i32 count + (u16 length + bytes) min clustering values |
//   the same for the max clustering values | u8 has legacy counter shards |
//   i64 total columns set | i64 total rows | commit-log lower bound |
//   i32 count + (lower, upper) commit-log intervals |
//   u8 flag [+ 16-byte pendingRepair TimeUUID] | u8 isTransient |
//   "nb" only: u8 flag [+ 16-byte originating host id]
// SERIALIZATION HEADER: uvint min timestamp - 1442880000000000 |
//   uvint min local deletion time - 1442880000 | uvint min TTL |
//   uvint length + partition key type | uvint count + (uvint length + type)
//   clustering types | static columns, then regular columns: uvint count +
//   (uvint length + name bytes, uvint length + type) each
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "format/statistics/estimated_histogram.h"
#include "format/statistics/serialization_header.h"
#include "format/statistics/tombstone_histogram.h"

namespace hx {

// The partitioner of every table this system writes.
inline constexpr std::string_view kDefaultPartitioner = "org.apache.cassandra.dht.Murmur3Partitioner";
// STATS compression ratio of an uncompressed generation.
inline constexpr double kNoCompressionRatio = -1.0;

struct CommitLogPosition {
  std::int64_t segment_id = -1;  // -1, 0: no commit log position
  std::int32_t position = 0;
  bool operator==(const CommitLogPosition&) const = default;
};

struct CommitLogInterval {
  CommitLogPosition lower;
  CommitLogPosition upper;
  bool operator==(const CommitLogInterval&) const = default;
};

using Uuid16 = std::array<std::uint8_t, 16>;

struct StatsComponent {
  EstimatedHistogram partition_sizes;
  EstimatedHistogram cells_per_partition;
  CommitLogPosition commit_log_upper_bound;
  std::int64_t min_timestamp = 0;
  std::int64_t max_timestamp = 0;
  std::int32_t min_local_deletion_time = 0;
  std::int32_t max_local_deletion_time = 0;
  std::int32_t min_ttl = 0;
  std::int32_t max_ttl = 0;
  double compression_ratio = kNoCompressionRatio;
  TombstoneHistogramData tombstone_drop_times;
  std::int32_t sstable_level = 0;
  std::int64_t repaired_at = 0;
  std::vector<std::vector<std::uint8_t>> min_clustering_values;
  std::vector<std::vector<std::uint8_t>> max_clustering_values;
  bool has_legacy_counter_shards = false;
  std::int64_t total_columns_set = 0;
  std::int64_t total_rows = 0;
  CommitLogPosition commit_log_lower_bound;
  std::vector<CommitLogInterval> commit_log_intervals;
  std::optional<Uuid16> pending_repair;
  bool is_transient = false;
  std::optional<Uuid16> originating_host_id;  // "nb" only

  bool operator==(const StatsComponent&) const = default;
};

// One static or regular column of the serialization header.
struct HeaderColumnType {
  std::string name;  // the column name's bytes
  std::string type;  // marshal class name
  bool operator==(const HeaderColumnType&) const = default;
};

struct SerializationHeaderFields {
  EncodingStats encoding_stats;  // absolute values, not the stored deltas
  std::string partition_key_type;
  std::vector<std::string> clustering_types;
  std::vector<HeaderColumnType> static_columns;
  std::vector<HeaderColumnType> regular_columns;
  bool operator==(const SerializationHeaderFields&) const = default;
};

struct StatisticsImage {
  std::string partitioner = std::string(kDefaultPartitioner);
  double bloom_filter_fp_chance = 0.01;
  std::vector<std::uint8_t> cardinality;
  StatsComponent stats;
  SerializationHeaderFields header;
  bool operator==(const StatisticsImage&) const = default;
};

// The version features that change the layout.
struct StatisticsLayout {
  bool has_originating_host_id = true;  // "nb"; "na" has no such field
};

// The whole file. InvalidInput when a field does not fit its on-disk width
// (a name over 65535 bytes, an offset beyond 32 bits).
Result<std::vector<std::uint8_t>> encode_statistics(const StatisticsImage& image, StatisticsLayout layout = {});

// Reads every field; checksums are verified first. Corruption naming the
// field and offset for anything that does not fit, and for bytes left over
// in a component.
Result<StatisticsImage> decode_statistics(std::span<const std::uint8_t> file, StatisticsLayout layout = {});

// The serialization header component alone (without its checksum).
std::vector<std::uint8_t> encode_header_component(const SerializationHeaderFields& header);

}  // namespace hx
