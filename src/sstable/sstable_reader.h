// One opened SSTable generation: everything the read paths need of it,
// read and checked once at open, then shared read-only by lookups, scans,
// schema discovery and compaction. Only five slots change after the open:
// the registered table schema, the set of verified CRC.db chunks, the
// "bti" partition entries, the walked partitions of a generation without
// an index and the catalogue of a generation in a layout behind our own
// header, the last three built on first need; each is guarded below.
//
// Unlike a reader that keeps quiet about what it dropped, this one keeps a
// list of warnings: an optional component that was present but unusable
// (and therefore left out) and a partitioner other than Murmur3 are stated
// there, because both change what lookups through the generation can find.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "config/config.h"
#include "base/error.h"
#include "format/statistics/statistics.h"
#include "os/platform.h"
#include "schema/table_schema.h"
#include "sstable/block_cache.h"
#include "sstable/index.h"
#include "format/index/index_reader.h"
#include "format/filter/bloom_filter.h"
#include "format/compression/compression_algorithm.h"
#include "format/compression/compression_info.h"
#include "format/compression/crc.h"
#include "sstable/data_source.h"
#include "sstable/generation_files.h"
#include "os/read_at.h"
#include "format/descriptor/version_gate.h"
#include "schema/sstable_header.h"
#include "format/index/summary_reader.h"

namespace hx {

class WalkedPartitions;
struct LegacyCatalogue;

// The partitioner whose token order lookups and merges assume.
inline constexpr std::string_view kMurmur3Partitioner = "org.apache.cassandra.dht.Murmur3Partitioner";

// Read settings of a reader; block reads use `read_buffer_size` and
// `verify_checksums`.
struct ReaderTuning {
  std::uint64_t read_buffer_size = 65536;
  std::uint64_t mmap_min_size_bytes = 4096;
  std::uint64_t small_read_threshold = 1000;
  std::uint64_t large_read_threshold = 131072;
  bool use_mmap = false;
  bool verify_checksums = true;
  bool prefetch_enabled = true;
};

// The chunk compression recorded for a compressed generation.
struct ResolvedCompression {
  CompressionAlgorithm algorithm = CompressionAlgorithm::None;
  std::vector<std::pair<std::string, std::string>> options;
  std::uint32_t chunk_length = 65536;
};

// STATS layout flags of a version, taken from its file-name gates.
StatisticsGates statistics_gates_of(const VersionGates& gates);

// Everything an open gathers about a generation, filled in by the component
// loaders before the reader exists. A reader holds its parts for life and
// shows them read-only.
struct SSTableParts {
  std::string path;
  std::shared_ptr<SharedDataSource> data_source;
  ResolvedAccess access;
  std::shared_ptr<const ReadAt> read_at;
  SSTableHeader header;
  std::optional<SSTableIndex> catalogue;
  // The qualified table whose catalogue `index` gives, built on first use
  // when `catalogue` is not set: a scan never needs a second copy of every
  // key, and a large generation's would cost more than the index itself.
  std::optional<std::string> catalogue_table;
  std::optional<BloomFilter> bloom_filter;
  std::optional<ResolvedCompression> compression;
  std::shared_ptr<const Platform> platform;
  std::shared_ptr<const IndexReader> index;
  std::string index_path;  // the Index.db `index` was read from
  std::optional<SummaryReader> summary;
  std::optional<StatisticsMetadata> statistics;
  std::shared_ptr<const TableSchema> header_schema;
  std::shared_ptr<const CompressionInfo> compression_info;
  std::shared_ptr<const ChunkChecksums> chunk_checksums;
  std::shared_ptr<const VersionGates> gates;
  std::shared_ptr<const std::vector<std::uint8_t>> partitions_db;  // "bti" only
  std::shared_ptr<const std::vector<std::uint8_t>> rows_db;        // "bti" only
  std::shared_ptr<BlockCache> block_cache;  // none when the configuration switches it off
  Config settings;
  ReaderTuning reader_tuning;
  std::uint64_t file_size = 0;
  std::uint64_t generation = 0;
  std::uint64_t data_offset = 0;
  std::uint64_t sstable_id = 0;
  // Data.db and the components TOC.txt lists, as they were at the open.
  std::vector<ComponentStamp> component_stamps;
  bool has_toc = false;  // whether TOC.txt lay beside Data.db at the open
  // What Digest.crc32 says of an uncompressed Data.db as the open read it
  // (none without one), or why it could not be read or parsed: checked by
  // a whole read of Data.db (data_range.h, verify_data_digest).
  Result<std::optional<std::uint32_t>> data_digest = std::optional<std::uint32_t>();
  // Non-fatal findings of the open, in the order they were made.
  std::vector<std::string> warnings;

  // Whether the Statistics metadata names the ByteOrderedPartitioner: its
  // partitions follow their key bytes, not a Murmur3 token, so key
  // comparisons and merges must order them by the bytes alone.
  bool byte_ordered_partitioner() const;
  // The partitioner class the Statistics metadata names; Murmur3's when it
  // names none (a Data.db behind our own header comes without Statistics.db).
  std::string_view partitioner() const;
};

// Built only by open() (or from parts a test assembles): its parts never
// change after construction, so every const call may run on any thread.
class SSTableReader {
 public:
  // A reader over parts gathered without open(): tests that describe a
  // generation by its header alone.
  static std::shared_ptr<SSTableReader> from_parts(SSTableParts parts);

  // What the open found, for the callers that read it; inline, as every
  // block read asks for several. parts() is the whole of it, for a test
  // that builds a damaged copy.
  const SSTableParts& parts() const { return parts_; }
  const std::string& path() const { return parts_.path; }
  const std::shared_ptr<SharedDataSource>& data_source() const { return parts_.data_source; }
  const ResolvedAccess& access() const { return parts_.access; }
  const std::shared_ptr<const ReadAt>& read_at() const { return parts_.read_at; }
  const SSTableHeader& header() const { return parts_.header; }
  // The partition catalogue: the one the open made, or the one of
  // `catalogue_table` built from the index on first use.
  const std::optional<SSTableIndex>& catalogue() const;
  const std::optional<BloomFilter>& bloom_filter() const { return parts_.bloom_filter; }
  const std::optional<ResolvedCompression>& compression() const { return parts_.compression; }
  const std::shared_ptr<const IndexReader>& index() const { return parts_.index; }
  const std::optional<SummaryReader>& summary() const { return parts_.summary; }
  const std::optional<StatisticsMetadata>& statistics() const { return parts_.statistics; }
  const std::shared_ptr<const TableSchema>& header_schema() const { return parts_.header_schema; }
  const std::shared_ptr<const CompressionInfo>& compression_info() const { return parts_.compression_info; }
  const std::shared_ptr<const ChunkChecksums>& chunk_checksums() const { return parts_.chunk_checksums; }
  const std::shared_ptr<const VersionGates>& gates() const { return parts_.gates; }
  const std::shared_ptr<const std::vector<std::uint8_t>>& partitions_db() const { return parts_.partitions_db; }
  const std::shared_ptr<const std::vector<std::uint8_t>>& rows_db() const { return parts_.rows_db; }
  const std::shared_ptr<BlockCache>& block_cache() const { return parts_.block_cache; }
  const ReaderTuning& reader_tuning() const { return parts_.reader_tuning; }
  std::uint64_t file_size() const { return parts_.file_size; }
  std::uint64_t generation() const { return parts_.generation; }
  std::uint64_t data_offset() const { return parts_.data_offset; }
  std::uint64_t sstable_id() const { return parts_.sstable_id; }
  const std::vector<ComponentStamp>& component_stamps() const { return parts_.component_stamps; }
  const std::vector<std::string>& warnings() const { return parts_.warnings; }
  bool byte_ordered_partitioner() const { return parts_.byte_ordered_partitioner(); }
  std::string_view partitioner() const { return parts_.partitioner(); }

  // The registered schema, stored by the SSTable set after the open.
  std::shared_ptr<const TableSchema> table_schema() const;
  void set_table_schema(std::shared_ptr<const TableSchema> schema) const;
  // CRC.db chunks whose checksum a read has already verified.
  bool crc_chunk_verified(std::uint64_t chunk) const;
  void mark_crc_chunk_verified(std::uint64_t chunk) const;
  // "bti": the Data.db offsets (relative to the data start) of every
  // partition, ascending, once a read has needed them. The first list
  // stored stays; a later one is dropped.
  std::shared_ptr<const std::vector<std::uint64_t>> partition_entries() const;
  std::shared_ptr<const std::vector<std::uint64_t>> store_partition_entries(
      std::shared_ptr<const std::vector<std::uint64_t>> entries) const;
  // The stored list without the lock and the reference count: once stored
  // it stays for the reader's life, and every point read asks for it.
  const std::vector<std::uint64_t>* partition_entries_view() const {
    return partition_entries_view_.load(std::memory_order_acquire);
  }

  // A generation without a partition index: where its partitions lie,
  // built by `walk` on first need (walked_partitions.h) while other
  // callers wait for it. A failed walk is not kept.
  Result<std::shared_ptr<const WalkedPartitions>> walked_partitions(
      const std::function<Result<std::shared_ptr<const WalkedPartitions>>()>& walk) const;

  // A generation in a layout behind our own header: where its partitions
  // lie (legacy_partitions.h), read by `build` on first need and again when
  // `serves` says the kept one no longer does, while other callers wait for
  // it. A failed read is not kept.
  Result<std::shared_ptr<const LegacyCatalogue>> legacy_catalogue(
      const std::function<bool(const LegacyCatalogue&)>& serves,
      const std::function<Result<std::shared_ptr<const LegacyCatalogue>>()>& build) const;

  // Bytes of a partition without a block index that a bounded slice views
  // first (see point_lookup.cpp): a small start, raised for good by a read
  // that had to go further, so that a table of large rows stops paying for
  // a second look.
  std::uint64_t first_piece_bytes() const { return first_piece_bytes_.load(std::memory_order_relaxed); }
  void need_first_piece_bytes(std::uint64_t bytes) const;

  // Opens with a fresh block cache of the configured capacity (none when the
  // configuration switches the block cache off).
  static Result<std::shared_ptr<SSTableReader>> open(const std::string& path, const Config& config,
                                                     std::shared_ptr<const Platform> platform);
  // Opens with the storage engine's shared block cache. The file name is
  // parsed once; Data.db is opened in the chosen access mode; the sibling
  // components are loaded (optional ones that are unusable are dropped with
  // a warning); then what they say together completes the reader.
  static Result<std::shared_ptr<SSTableReader>> open(const std::string& path, const Config& config,
                                                     std::shared_ptr<const Platform> platform,
                                                     std::shared_ptr<BlockCache> cache);

 private:
  explicit SSTableReader(SSTableParts parts) : parts_(std::move(parts)) {}

  const SSTableParts parts_;
  mutable std::once_flag catalogue_once_;
  mutable std::optional<SSTableIndex> built_catalogue_;
  mutable std::mutex slots_mutex_;
  mutable std::shared_ptr<const TableSchema> table_schema_;
  mutable std::set<std::uint64_t> verified_crc_chunks_;
  mutable std::shared_ptr<const std::vector<std::uint64_t>> partition_entries_;
  mutable std::atomic<const std::vector<std::uint64_t>*> partition_entries_view_{nullptr};
  // Held through a walk, so that one walk serves every read waiting on it.
  mutable std::mutex walk_mutex_;
  mutable std::shared_ptr<const WalkedPartitions> walked_partitions_;
  mutable std::shared_ptr<const LegacyCatalogue> legacy_catalogue_;
  // A hint shared by the reader's point reads, read and raised without a
  // lock: a stale value costs one read a second look, never a wrong result.
  mutable std::atomic<std::uint64_t> first_piece_bytes_{kInitialFirstPiece};
  static constexpr std::uint64_t kInitialFirstPiece = 512;
};

}  // namespace hx
