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

// What one header may hold. Cassandra writes names and type texts with a
// vint length and no limit of its own (a user type of a few hundred fields
// is tens of kilobytes of text), and counts columns the same way, so a
// length or a count is refused only when the bytes left in the component
// cannot hold it: nothing of a declared size is allocated or looped over
// before the file is seen to have it.
//
// The fewest bytes an entry takes: a clustering type its length and one
// byte of text; a column its name's length, its type's length and one byte
// of type.
inline constexpr std::uint64_t kMinHeaderClusteringTypeBytes = 2;
inline constexpr std::uint64_t kMinHeaderColumnBytes = 3;
// The one fixed bound, Cassandra's own: it writes a clustering prefix's size
// in two bytes (a range tombstone bound in Data.db, the covered clustering
// range in Statistics.db), so no table of more clustering columns has files
// Cassandra reads back.
inline constexpr std::uint64_t kMaxHeaderClusteringColumns = 65535;
// The same for the components of a CompositeType partition key: Cassandra
// refuses a key over 65535 bytes (its writer skips one), and a component
// takes at least three (a two-byte length and an end-of-component byte),
// so no key of more components has files. A table of 21845 text key
// columns takes rows whose components are all empty.
inline constexpr std::uint64_t kMaxHeaderPartitionKeyComponents = 65535 / 3;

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

// Locates the component through the metadata table of contents and reads it,
// within its bytes (up to the next component, or the end of the file, less
// the checksum trailer). A malformed component is a Corruption error naming
// the field and offset; nothing is guessed from the bytes.
Result<SerializationHeader> read_serialization_header(std::span<const std::uint8_t> statistics);

}  // namespace hx
