// The SERIALIZATION component of Statistics.db (metadata type 3):
//   EncodingStats: uvint min timestamp (- 2015-09-22 epoch, microseconds),
//                  uvint min local deletion time (- same epoch, seconds),
//                  uvint min TTL
//   partition-key type: uvint length + marshal class name
//   clustering types: uvint count, each uvint length + class name
//   static columns, then regular columns: uvint count, each
//                  uvint name length + name, uvint type length + class name
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"
#include "schema/sstable_header.h"

namespace hx {

// Bases the EncodingStats minimums are stored against (2015-09-22T00:00:00Z).
inline constexpr std::int64_t kEncodingStatsTimestampEpoch = 1442880000000000;  // microseconds
inline constexpr std::int64_t kEncodingStatsDeletionEpoch = 1442880000;         // seconds

// Bounds on what one header may hold.
inline constexpr std::uint64_t kMaxHeaderTypeLength = 5000;
inline constexpr std::uint64_t kMaxHeaderColumnNameLength = 200;
inline constexpr std::uint64_t kMaxHeaderClusteringColumns = 1000;
inline constexpr std::uint64_t kMaxHeaderColumns = 10000;

struct EncodingStats {
  std::int64_t min_timestamp = 0;
  std::int64_t min_local_deletion_time = 0;
  std::int64_t min_ttl = 0;

  bool operator==(const EncodingStats&) const = default;
};

struct SerializationHeader {
  EncodingStats encoding_stats;
  std::vector<HeaderColumn> partition_key_columns;  // in key order
  std::vector<HeaderColumn> clustering_columns;     // in clustering order
  std::vector<HeaderColumn> columns;                // static columns, then regular ones
};

// Reads the three EncodingStats uvints from the start of `bytes`; returns the
// stats and how many bytes they took.
Result<std::pair<EncodingStats, size_t>> read_encoding_stats(std::span<const std::uint8_t> bytes);

// Locates the component through the metadata table of contents and reads it.
// A malformed component is a Corruption error naming the field and offset;
// nothing is guessed from the bytes.
Result<SerializationHeader> read_serialization_header(std::span<const std::uint8_t> statistics);

}  // namespace hx
