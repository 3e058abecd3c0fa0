// A new uncompressed "nb" big-format generation: partitions appended in
// token order, then finished into Data.db, Index.db, Statistics.db,
// Filter.db (unless the table's bloom_filter_fp_chance is 1), Summary.db,
// Digest.crc32, CRC.db and, last, TOC.txt, which publishes the generation.
//
// The encoding minima are fixed before the first partition and are the ones
// the serialization header records; a caller that has all its partitions
// takes them from `EncodingMinimaCollector` (or uses `write_generation`).
// The clock is read at most once, at set-up, for cells that arrive without
// an expiry of their own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "format/descriptor/component.h"
#include "format/rows/column_layout.h"
#include "format/rows/partition.h"
#include "format/rows/row_encoder.h"
#include "format/statistics/repair_state.h"
#include "mutation/mutation.h"
#include "schema/table_schema.h"
#include "sstable/writer/partition_builder.h"

namespace hx {

class DirHandle;
class UdtRegistry;

struct SSTableWriterOptions {
  // Sizes the bloom filter (at least one key).
  std::uint64_t expected_partitions = 1;
  // For a writer that cannot know its partition count up front (the output
  // of a compaction, whose merge drops what is shadowed or purged): the
  // filter is built at finish, sized for the partitions written, from the
  // keys' hashes kept until then (16 bytes a partition).
  bool size_filter_at_finish = false;
  // Resolves user types named in the schema's column types.
  const UdtRegistry* udts = nullptr;
  std::uint64_t column_index_size = kDefaultColumnIndexSize;
  // The generation's clock in seconds; read from the system once when unset.
  std::optional<std::uint32_t> now_seconds;
  // Compaction output carries its inputs' repair state; a flush the default.
  RepairMetadata repair;
  // The directory the files go into, held open: every file is made there
  // through it (the directory path names them in messages and for the
  // fault seam), wherever it lies now. None: by the path, the directory made
  // when missing.
  std::shared_ptr<const DirHandle> directory_handle;
};

struct FinishedGeneration {
  std::string data_path;
  std::vector<SSTableComponent> components;  // as TOC.txt lists them
  std::uint64_t partitions = 0;
  std::uint64_t data_length = 0;
};

// Cassandra's EncodingStats collector: the smallest timestamp, local
// deletion time and TTL any row, cell or deletion holds; Cassandra's epochs
// for what nothing set.
class EncodingMinimaCollector {
 public:
  void add(const Partition& partition);
  EncodingMinima minima() const;

 private:
  void timestamp(std::int64_t ts) { min_ts_ = std::min(min_ts_, ts); }
  void local_time(std::int64_t t) { min_ldt_ = std::min(min_ldt_, t); }
  void ttl(std::int64_t t) { min_ttl_ = std::min(min_ttl_, t); }
  void deletion(const DeletionTime& d);
  void row(const Row& r);

  std::int64_t min_ts_ = std::numeric_limits<std::int64_t>::max();
  std::int64_t min_ldt_ = std::numeric_limits<std::int64_t>::max();
  std::int64_t min_ttl_ = std::numeric_limits<std::int64_t>::max();
};

class SSTableWriter {
 public:
  // Files go into `directory` (the table's directory), created when needed.
  static Result<std::unique_ptr<SSTableWriter>> create(std::filesystem::path directory, std::uint64_t generation,
                                                       const TableSchema& schema, const EncodingMinima& minima,
                                                       SSTableWriterOptions options = {});
  ~SSTableWriter();
  SSTableWriter(const SSTableWriter&) = delete;
  SSTableWriter& operator=(const SSTableWriter&) = delete;

  // The partition `key` holds after `mutations`; InvalidInput when a
  // partition is not after the previous one in token order.
  Status append(std::span<const std::uint8_t> key, std::span<const Mutation> mutations);
  // The same, taking the values out of `mutations` instead of copying them.
  // Plain writes (INSERTs and UPDATEs of simple columns, one per row, rows in
  // clustering order, no deletion, TTL or column time) are encoded straight
  // from `mutations`, which they leave as they were; the bytes are the ones
  // the built partition gives.
  Status append_consuming(std::span<const std::uint8_t> key, std::span<Mutation> mutations);
  // A partition already built (by `builder()`, or read from a generation of
  // the same table).
  Status append_partition(const Partition& partition);
  // Writes the remaining components, TOC.txt last. The writer is spent.
  Result<FinishedGeneration> finish();
  // The same in two steps, for a caller that makes the directory entries
  // durable between them: every component but TOC.txt (the generation is
  // complete on disk but unpublished), then TOC.txt, which publishes it.
  Result<FinishedGeneration> finish_unpublished();
  Status publish(const FinishedGeneration& finished);

  const PartitionBuilder& builder() const;
  const ColumnLayout& layout() const;

 private:
  struct State;
  explicit SSTableWriter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// One partition's key and its mutations, in any order of partitions.
struct PartitionMutations {
  Bytes key;
  std::vector<Mutation> mutations;
};

// A whole generation in one call: the partitions are built (entries of one
// key together, in their order), put in token order, the minima taken over
// them, and written.
Result<FinishedGeneration> write_generation(const std::filesystem::path& directory, std::uint64_t generation,
                                            const TableSchema& schema, std::span<const PartitionMutations> partitions,
                                            SSTableWriterOptions options = {});

// Murmur3 token order of serialised keys (token, then key bytes).
bool partition_key_less(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

}  // namespace hx
