// Byte-comparable keys: the encoding under which Cassandra 5.0's tries (and
// anything else that orders keys as plain unsigned byte strings) compare
// values, clusterings and partition keys, in its "OSS50" version.
//
// Values are encoded from their serialised (native) bytes, by type:
//   boolean                 1 byte, 00 or 01
//   tinyint smallint int timestamp   the bytes, sign bit of the first flipped
//   bigint                  variable-length signed integer (1..9 bytes)
//   float double            positive: sign bit set; negative: every bit inverted
//   date time               the bytes as they are
//   uuid                    version-first reordering, then the bytes
//   timeuuid                timestamp-first reordering, low half XOR 0x80 per byte
//   varint                  under 7 significant bytes: as bigint; else sign byte,
//                           length - 7 (variable length), the bytes
//   decimal                 sign + base-100 exponent header, base-100 digits, 00
//   text ascii blob inet duration   escaped: 00 -> 00 FE.. FF, ending in 00 (or FE)
//   frozen list/set/map     per element 40 (3E for null) + element, then 38
//   tuple / user type       per field up to the last non-null, 40 or 3E + field, then 38
// Empty values of the fixed-width and numeric types have no encoding (a
// "null" source); their clustering component is written as 3F (41 reversed).
// A descending clustering column inverts every byte of its component.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/murmur3.h"
#include "types/cql_type.h"

namespace hx {

namespace byte_comparable {
inline constexpr std::uint8_t kEscape = 0x00;
inline constexpr std::uint8_t kEscapedZeroMore = 0xFE;
inline constexpr std::uint8_t kEscapedZeroDone = 0xFF;
inline constexpr std::uint8_t kNextComponent = 0x40;
inline constexpr std::uint8_t kNextComponentEmpty = 0x3F;
inline constexpr std::uint8_t kNextComponentEmptyReversed = 0x41;
inline constexpr std::uint8_t kNextComponentNull = 0x3E;
inline constexpr std::uint8_t kTerminator = 0x38;
inline constexpr std::uint8_t kLessThanNext = 0x20;     // inclusive start, exclusive end
inline constexpr std::uint8_t kGreaterThanNext = 0x60;  // exclusive start, inclusive end
inline constexpr std::uint8_t kExcluded = 0x18;         // the static clustering
}  // namespace byte_comparable

using ByteString = std::vector<std::uint8_t>;

// Appends the encoding of one serialised value; returns false (and appends
// nothing) for a value Cassandra encodes as no source at all (the empty value
// of a numeric or fixed-width type). A vector encodes as a list of its
// elements does. Types without an order (counter, a custom type other than a
// vector) are a Schema error; a value that does not fit its type is
// Corruption.
Result<bool> append_byte_comparable(const CqlType& type, std::span<const std::uint8_t> value, ByteString& out);
Result<std::optional<ByteString>> byte_comparable_value(const CqlType& type, std::span<const std::uint8_t> value);

// Decodes one value encoded by `append_byte_comparable` from the start of
// `encoded` into its serialised bytes (Cassandra's canonical form: a decimal
// comes back with the scale of its digits). `consumed` is set to the bytes
// read.
Result<ByteString> decode_byte_comparable_value(const CqlType& type, std::span<const std::uint8_t> encoded,
                                                size_t& consumed);

enum class ClusteringKind : std::uint8_t {
  Clustering,
  Static,
  InclusiveStart,
  ExclusiveStart,
  InclusiveEnd,
  ExclusiveEnd,
};

struct ByteComparableColumn {
  CqlType type;
  bool descending = false;
};

// A clustering or a bound over a prefix of the columns; a component without
// a value is a null component.
Result<ByteString> byte_comparable_clustering(const std::vector<ByteComparableColumn>& columns,
                                              const std::vector<std::optional<std::span<const std::uint8_t>>>& values,
                                              ClusteringKind kind);

// One side of a clustering slice, its values in the table's clustering
// order; no values means unbounded on that side.
struct SliceBound {
  std::vector<std::optional<std::span<const std::uint8_t>>> values;
  bool inclusive = true;
};
// The byte-comparable keys of a slice's two ends, as Cassandra encodes
// bounds: an unbounded start is 20 (before every clustering), an unbounded
// end 60 (after every clustering), whatever their `inclusive`. A slice over a descending column is
// given in the column's own (descending) order, as the table stores it.
Result<std::pair<ByteString, ByteString>> byte_comparable_slice(const std::vector<ByteComparableColumn>& columns,
                                                                const SliceBound& start, const SliceBound& end);

struct DecodedClustering {
  ClusteringKind kind = ClusteringKind::Clustering;
  std::vector<std::optional<ByteString>> values;  // nothing for a null component
};
// The components of an encoded clustering or bound, split only at the
// component separators.
Result<DecodedClustering> decode_byte_comparable_clustering(const std::vector<ByteComparableColumn>& columns,
                                                            std::span<const std::uint8_t> encoded);

// The Murmur3 token Cassandra gives a partition key: the first hash half,
// with the minimum moved to the maximum; the empty key has the minimum.
std::int64_t partition_token(std::span<const std::uint8_t> key);
// The byte that Partitions.db keeps beside each partition: the low byte of
// the second half of the key's Murmur3 hash.
std::uint8_t partition_hash_byte(std::span<const std::uint8_t> key);
// The same two from the key's Murmur3 hash, when it is at hand.
std::int64_t partition_token(std::span<const std::uint8_t> key, const Murmur3Hash& hash);
inline std::uint8_t partition_hash_byte(const Murmur3Hash& hash) { return static_cast<std::uint8_t>(hash.h2 & 0xFF); }
// The key as the Partitions.db trie orders it: 40, the token (sign bit
// flipped, 8 bytes), 40, the escaped key bytes, 38.
ByteString byte_comparable_partition_key(std::span<const std::uint8_t> key);
// The same written into `out` (emptied first) for the key's `token`.
void byte_comparable_partition_key_into(std::span<const std::uint8_t> key, std::int64_t token, ByteString& out);
// The same under the byte-ordered partitioner, whose token is the key.
ByteString byte_comparable_ordered_partition_key(std::span<const std::uint8_t> key);
// The serialised key back out of a Murmur3 trie key; the token must match.
Result<ByteString> decode_byte_comparable_partition_key(std::span<const std::uint8_t> encoded);

}  // namespace hx
