// Whole-generation reads of Data.db: a sequential scan on the caller's
// thread, a streamed scan through a bounded channel, and the partition
// iteration a compaction reads its inputs with.
//
// Every route walks the same rows the same way: Cassandra writes one
// partition and row format for "big" and "bti" generations alike (only the
// index differs), so each partition is framed from the end of the previous
// one and decoded by the row decoder. Nothing here searches the bytes for
// something that looks like a partition: a partition that does not decode
// ends the read with its error. Deletions (partition, row, range markers)
// are handed on as stored unless the caller asks for the read shadow, so a
// merge above can let them cover rows of older generations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "base/error.h"
#include "format/rows/partition.h"
#include "format/rows/partition_reader.h"
#include "runtime/channel.h"
#include "sstable/partition_walk.h"
#include "sstable/row_decoder.h"
#include "sstable/sstable_reader.h"

namespace hx {

// Partition keys from `start` to `end`, both inclusive, compared as
// unsigned bytes (a proper prefix is smaller); an absent bound is open.
// Every scan route applies this one rule.
struct KeyRange {
  std::optional<Bytes> start;
  std::optional<Bytes> end;

  bool contains(std::span<const std::uint8_t> key) const;
};

struct ScanOptions {
  KeyRange range;
  PartitionDecodeOptions decode;
  // Keep each cell's stored value and path bytes (Cell::raw_value,
  // raw_path): counter contexts, and cells written on unchanged.
  bool keep_raw_values = false;
};

// Every partition of the generation within the range, in Data.db order
// (token order for a Murmur3 table), on the calling thread.
Result<WalkSummary> scan_partitions(const SSTableReader& reader, const GenerationDecoder& decoder,
                                    const ScanOptions& options, const std::function<Status(Partition&)>& visit);

// One item of a streamed scan: a partition, or the error that ends it.
using ScanItem = std::variant<Partition, Error>;

// Verified, decompressed Data.db bytes from offset `start`, as a streamed
// scan reads them ahead of its decoding.
struct DataBlock {
  std::uint64_t start = 0;
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;
};

// A running streamed scan. One blocking-pool task reads (and verifies and
// decompresses) Data.db block by block into a channel of a few blocks; a
// second frames and decodes partitions from the sliding window of those
// blocks into the output channel. Both channels are bounded, so a slow
// consumer holds the reading back. An error is delivered in place, after
// every partition that ends before the damaged block, and is the last item.
class PartitionStream {
 public:
  // Blocks travel in groups of about kGroupBytes, partitions in batches of
  // kBatch: a thread that waits on a channel is woken once a group, not once
  // an item, which on a busy machine costs more than the decoding itself.
  static constexpr std::uint64_t kGroupBytes = 256u << 10;
  static constexpr size_t kBatch = 64;
  // Groups of blocks read ahead of the decoding.
  static constexpr size_t kGroupsAhead = 4;

  PartitionStream(const PartitionStream&) = delete;
  PartitionStream& operator=(const PartitionStream&) = delete;
  // Closes the stream: the tasks see the closed channel at their next send
  // and end without an error; returns once both have ended.
  ~PartitionStream();

  // The next item; none once the scan is over.
  std::optional<ScanItem> next();

  // Closes the stream early (what the destructor does).
  void close();

 private:
  friend Result<std::unique_ptr<PartitionStream>> stream_partitions(std::shared_ptr<const SSTableReader>,
                                                                    std::shared_ptr<const GenerationDecoder>,
                                                                    ScanOptions, size_t);
  PartitionStream() = default;

  std::shared_ptr<runtime::Channel<std::vector<ScanItem>>> output_;
  std::shared_ptr<runtime::Channel<std::vector<Result<DataBlock>>>> blocks_;
  std::vector<ScanItem> batch_;
  size_t taken_ = 0;
  std::future<void> reading_;
  std::future<void> decoding_;
};

// Starts a streamed scan of the generation on the process runtime; about
// `capacity` partitions (whole batches, one at least) wait for the consumer
// at most.
Result<std::unique_ptr<PartitionStream>> stream_partitions(std::shared_ptr<const SSTableReader> reader,
                                                           std::shared_ptr<const GenerationDecoder> decoder,
                                                           ScanOptions options, size_t capacity = 64);

// Every partition of the generation with its deletions as stored and each
// cell's stored bytes kept, for a compaction input. A generation with Index.db is also held to it: each
// partition must start where its index entry says, and the index must list
// every partition, so a Data.db that disagrees with its index is refused
// rather than compacted.
Result<WalkSummary> iterate_partitions(const SSTableReader& reader, const GenerationDecoder& decoder,
                                       const std::function<Status(Partition&)>& visit);

}  // namespace hx
