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
  // Streamed scans: about how many Data.db bytes the reading hands to the
  // decoding at a time (whole chunks, one at least). Large groups wake the
  // two threads rarely; small ones are for tests of partitions that span
  // groups.
  std::uint64_t stream_group_bytes = 256u << 10;
};

// Every partition of the generation within the range, in Data.db order
// (token order for a Murmur3 table), on the calling thread.
Result<WalkSummary> scan_partitions(const SSTableReader& reader, const GenerationDecoder& decoder,
                                    const ScanOptions& options, const std::function<Status(Partition&)>& visit);

// One item of a streamed scan: a partition, or the error that ends it.
using ScanItem = std::variant<Partition, Error>;

// Verified, decompressed Data.db bytes from offset `start` (the chunks of a
// group joined end to end), as a streamed scan reads them ahead of its
// decoding; `error`, when set, is what stopped the reading right after them.
struct DataBlock {
  std::uint64_t start = 0;
  std::vector<std::uint8_t> bytes;
  std::optional<Error> error;
};

// A running streamed scan. One blocking-pool task reads (and verifies and
// decompresses) Data.db ahead into a bounded channel of block groups, so a
// slow consumer holds the reading back; `next` frames and decodes the
// partitions on the caller's thread, straight from those blocks. Decoding
// where the partitions are used means they are built and freed by one
// thread (allocation across threads cost more than the decoding) and a
// partition costs no channel hop. An error is delivered in place, after
// every partition that ends before the damaged block, and is the last item.
//
// Blocks travel in groups (ScanOptions::stream_group_bytes): the reading
// thread and the consumer meet once a group, not once a chunk. `next` and
// `recycle` are for one consumer thread at a time.
class PartitionStream {
 public:
  // Groups of blocks read ahead of the decoding, at most.
  static constexpr size_t kGroupsAhead = 4;

  PartitionStream(const PartitionStream&) = delete;
  PartitionStream& operator=(const PartitionStream&) = delete;
  // Closes the stream: the reading task sees the closed channel at its next
  // send and ends without an error; returns once it has ended.
  ~PartitionStream();

  // The next item; none once the scan is over.
  std::optional<ScanItem> next();

  // Hands back a partition the caller is done with: the next ones are
  // decoded into its buffers instead of new ones. Optional; a consumer that
  // keeps its partitions simply never calls it.
  void recycle(Partition&& done);

  // Closes the stream early (what the destructor does).
  void close();

 private:
  friend Result<std::unique_ptr<PartitionStream>> stream_partitions(std::shared_ptr<const SSTableReader>,
                                                                    std::shared_ptr<const GenerationDecoder>,
                                                                    ScanOptions, size_t);
  class Decoding;

  PartitionStream();

  std::shared_ptr<runtime::Channel<DataBlock>> blocks_;
  std::unique_ptr<Decoding> decoding_;
  std::future<void> reading_;
};

// Starts a streamed scan of the generation on the process runtime. At most
// `capacity` groups of blocks wait for the consumer (one at least, and no
// more than kGroupsAhead: a group holds many partitions).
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
