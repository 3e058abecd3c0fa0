// The partitions of a generation in one of the Data.db layouts behind our
// own header (block entries, schema-driven partitions; see legacy_rows.h),
// in the row model every other generation decodes to, and in the order
// every other generation hands its partitions on: by Murmur3 token, then
// key bytes. Scans, point reads, slices, merges and compactions read them
// as they read Cassandra's.
//
// What each layout becomes:
// - Schema-driven partitions: the key components are the partition key;
//   each stored row a row (its clustering key holds the clustering values:
//   the one column's bytes, or one vint-length-prefixed component a
//   column), live at its timestamp, with its row deletion and one cell a
//   named column (a collection value becomes the column's element cells);
//   the static cells the static row, at the partition's timestamp. A TTL
//   and expiration time in the partition's header make every cell and row
//   expiring. A cell stored empty is a deletion of its column at the row's
//   timestamp. Cells of columns outside the table are left out.
// - Block entries: each entry (of this table) a row, keyed by its key's
//   partition and clustering components; the entries of one partition key
//   make one partition, wherever they lie in the file. An entry stores no
//   write time: its rows are live from timestamp 0, older than any write.
//   Its value names no column and is kept in the table's column "data" (the
//   name the system gives a row's undecoded bytes); a table without one
//   cannot hold it, and reading such an entry fails naming the file and
//   offset.
//
// A partition's rows come in clustering order; two of one clustering in one
// partition are corruption, as is a key two schema-driven partitions hold.
//
// Neither layout keeps its partitions in token order, so a generation is
// first read once, block by block, for where each partition lies (its
// catalogue, kept with the reader); its partitions are then read one at a
// time, in order, from those places. Memory holds the catalogue (keys and
// places, no values) and one block or partition, never the whole Data.db.
// A block whose checksum fails fails that first read, before any row is
// handed on; every fault names the file and offset.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/error.h"
#include "format/rows/partition.h"
#include "format/rows/partition_reader.h"
#include "sstable/row_decoder.h"
#include "sstable/sstable_reader.h"

namespace hx {

// Where one partition of a generation behind our own header lies: runs of Data.db bytes
// [offset, end), in file order (whole entries of its key, or the one
// schema-driven partition).
struct LegacyPiece {
  std::uint64_t offset = 0;
  std::uint64_t end = 0;
};

struct LegacyPlace {
  std::int64_t token = 0;  // of `key`, as partition_token gives it
  Bytes key;               // the serialised partition key
  std::vector<LegacyPiece> pieces;
};

struct LegacyCatalogue {
  // The table schema the keys were read with: a catalogue serves the
  // reader only while it reads by this schema.
  std::shared_ptr<const TableSchema> schema;
  // By token, then key bytes.
  std::vector<LegacyPlace> places;

  // The place of exactly `key`, or null.
  const LegacyPlace* find(std::span<const std::uint8_t> key) const;
};

// The reader's catalogue, read on the first need (and again when the
// reader's table schema changed). The table schema is the reader's
// (registered, else the one its header gives); without one the read fails
// with a Schema error. UnsupportedFormat for a generation of the row walk.
Result<std::shared_ptr<const LegacyCatalogue>> legacy_catalogue(const SSTableReader& reader);

// How partitions are read: deletions as stored unless `decode.shadow_now`
// applies the read shadow (partitions left with nothing are then not
// handed on); with `keep_raw_values` each cell carries its value as
// Cassandra serialises it, which settles ties between equal cells of two
// generations.
struct LegacyReadOptions {
  PartitionDecodeOptions decode;
  bool keep_raw_values = false;
};

// The partitions of a generation behind our own header one at a time, in (token, key)
// order. Holds on to the reader and the decoder.
class LegacyPartitions {
 public:
  static Result<LegacyPartitions> open(const SSTableReader& reader, const GenerationDecoder& decoder,
                                       LegacyReadOptions options);
  LegacyPartitions(LegacyPartitions&&) noexcept;
  LegacyPartitions& operator=(LegacyPartitions&&) noexcept;
  ~LegacyPartitions();

  // The next partition (with anything left when shadowed), none at the end.
  Result<std::optional<Partition>> next();
  // The partition of exactly `key`, none when the generation does not hold
  // it (or, shadowed, holds nothing live under it).
  Result<std::optional<Partition>> find(std::span<const std::uint8_t> key) const;

 private:
  struct State;
  explicit LegacyPartitions(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Every partition of a generation behind our own header, in (token, key)
// order.
Status read_legacy_partitions(const SSTableReader& reader, const GenerationDecoder& decoder,
                              const LegacyReadOptions& options, const std::function<Status(Partition&)>& visit);

// The partition of exactly `key` (the serialised partition key), read as
// above, none when the generation does not hold it.
Result<std::optional<Partition>> find_legacy_partition(const SSTableReader& reader, const GenerationDecoder& decoder,
                                                       std::span<const std::uint8_t> key,
                                                       const LegacyReadOptions& options);

// Hands a whole partition to `sink`, as a decoding would: begin, the
// static row, its rows and markers, end.
Status replay_partition(Partition& partition, PartitionSink& sink);

}  // namespace hx
