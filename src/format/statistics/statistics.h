// Statistics.db as a whole: the serialization header, the timestamp, local
// deletion time and TTL bounds, the partition and row estimates and the
// TombstoneHistogram. Works on the whole file in memory; no I/O.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "format/statistics/estimated_histogram.h"
#include "format/statistics/serialization_header.h"
#include "format/statistics/stats_cursor.h"

namespace hx {

// The format features that change how STATS is laid out.
struct StatisticsGates {
  bool has_uint_deletion_time = false;  // "oa" and "bti": 12-byte histogram bins, unsigned deletion times
  bool has_improved_min_max = false;    // "oa" and "bti": covered-clustering slice
  bool has_legacy_min_max = true;       // "na", "nb": legacy min/max clustering lists
};

// What the STATS component says of deletions (also read for compaction inputs).
struct TombstoneStats {
  bool has_max_timestamp = false;
  std::optional<std::int64_t> min_timestamp;
  std::int64_t max_timestamp = std::numeric_limits<std::int64_t>::min();
  std::vector<TombstoneBin> tombstone_drop_times;
  std::int64_t max_local_deletion_time = std::numeric_limits<std::int64_t>::max();
  std::optional<std::int64_t> max_ttl;  // absent without a STATS component
};

struct StatisticsMetadata {
  // The first 32 bytes as eight big-endian words, of which seven are kept
  // (the word at bytes 8-11 is dropped).
  std::vector<std::uint32_t> prefix_words;
  bool prefix_flag = false;

  SerializationHeader header;
  std::optional<std::int64_t> min_ttl;
  std::optional<std::int64_t> max_ttl;
  std::int64_t min_timestamp = 0;
  std::int64_t max_timestamp = std::numeric_limits<std::int64_t>::min();
  // The least write timestamp STATS records; absent when STATS cannot be
  // read. The header's min_timestamp above is only a base its deltas are
  // encoded from, at or below it (often a fixed epoch).
  std::optional<std::int64_t> min_write_timestamp;
  std::int64_t min_local_deletion_time = 0;
  std::int64_t max_local_deletion_time = std::numeric_limits<std::int64_t>::max();
  std::uint64_t estimated_partitions = 0;
  // The bytes of data (uncompressed) the partitions take, as the
  // partition-size histogram bounds them (histogram_sum); none when it
  // counts no partition or STATS cannot be read.
  std::optional<HistogramSum> data_length;
  std::uint64_t total_rows = 0;
  double rows_per_partition = 0;
  std::vector<TombstoneBin> tombstone_drop_times;
  // Filled from the VALIDATION component when it can be read; empty otherwise.
  std::string partitioner;
  std::optional<double> bloom_filter_fp_chance;
};

// The bytes a Statistics.db must hold before anything else is read.
inline constexpr size_t kStatisticsPrefixBytes = 32;

// Reads a whole Statistics.db. Without gates the STATS walk stops after the
// two size histograms (row count 0). A file shorter than 32 bytes or one
// whose serialization header cannot be read is a Corruption error; problems
// of the STATS walk only leave its estimates at their defaults.
Result<StatisticsMetadata> parse_statistics(std::span<const std::uint8_t> file,
                                            std::optional<StatisticsGates> gates);

// Maximum timestamp, maximum local deletion time, maximum TTL and TombstoneHistogram of
// the STATS component. Without gates deletion times count as signed.
Result<TombstoneStats> decode_stats_component(std::span<const std::uint8_t> file,
                                              std::optional<StatisticsGates> gates);

}  // namespace hx
