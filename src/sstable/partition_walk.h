// Walks over the partitions of one generation's Data.db.
//
// A walk starts at the first partition and goes from each partition's end
// to the next one; it never guesses where a partition starts. Data.db is
// read piece by piece (a chunk at a time when compressed), so a walk holds
// only the partitions it is decoding, however large the file.
#pragma once

#include <cstdint>
#include <optional>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "format/rows/partition_reader.h"
#include "sstable/row_decoder.h"
#include "sstable/sstable_reader.h"

namespace hx {

struct WalkOptions {
  PartitionDecodeOptions decode;
  // Off: the first partition that does not decode ends the walk with its
  // Corruption error. On: it becomes a warning naming the partition and the
  // cause, and the walk goes on at the next partition the index knows (with
  // no such partition, the warning says that the rest was not read).
  bool best_effort = false;
  // Keep each cell's stored value and path bytes (Cell::raw_value, raw_path).
  bool keep_raw_values = false;
  // Only the partitions from `from` up to `upto` (Data.db positions as the
  // index gives them, `from` a partition's start): a walk of a token range
  // starts where the index says it does. Data.db is then not checked whole
  // against its digest.
  std::optional<std::uint64_t> from;
  std::optional<std::uint64_t> upto;
  // Rows' cells left as stored for a merge to decode when it needs them
  // (RowDecodeContext::defer_cells). Not with a read shadow, which needs them.
  std::optional<CellDeferral> defer_cells;
};

// The context a walk with `options` decodes rows with.
RowDecodeContext walk_context(const GenerationDecoder& decoder, const WalkOptions& options);

// A whole read of Data.db against the partition count its Statistics.db
// records (one sample a partition in the size histogram): a Data.db cut at
// a partition boundary reads without a decoding error, as a shorter table,
// and only this count tells. Corruption naming the file when they differ.
Status check_partition_count(const SSTableReader& reader, std::uint64_t partitions);

struct WalkSummary {
  std::uint64_t partitions = 0;
  std::uint64_t rows = 0;   // rows and static rows handed on
  std::uint64_t cells = 0;  // cells handed on
  std::uint64_t uncompressed_bytes = 0;
  std::vector<std::string> warnings;
};

// Streams every partition of Data.db, in file order, row by row into
// `sink`; an error of the sink ends the walk. A partition that fails to
// decode part-way is never ended (`end` is not called for it): the walk
// fails, or with best effort warns and goes on with the next partition's
// `begin`. A partition longer than the bytes read ahead of it may also be
// begun a second time, from its start, once they are read: a sink keeps
// only what came after the last `begin`. When the walk reads an uncompressed Data.db whole, it also
// checks it against Digest.crc32.
Result<WalkSummary> walk_partitions(const SSTableReader& reader, const GenerationDecoder& decoder,
                                    const WalkOptions& options, PartitionSink& sink);

// The same walk taken one partition at a time, on the caller's thread: the
// same read-ahead, checks and warnings. Holds on to `reader`.
class PartitionWalker {
 public:
  static Result<PartitionWalker> open(const SSTableReader& reader, const GenerationDecoder& decoder,
                                      const WalkOptions& options);
  PartitionWalker(PartitionWalker&&) noexcept;
  PartitionWalker& operator=(PartitionWalker&&) noexcept;
  ~PartitionWalker();

  // Streams the next partition into `sink` (partitions best effort steps
  // over go by with a warning): true once it ended, false once the walk
  // is over and its end's checks passed. Not called again after an error
  // or the end.
  Result<bool> next(PartitionSink& sink);
  const WalkSummary& summary() const;

 private:
  struct State;
  explicit PartitionWalker(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The same, handing each partition whole to `visit` (which may move from it).
Result<WalkSummary> walk_partitions(const SSTableReader& reader, const GenerationDecoder& decoder,
                                    const WalkOptions& options, const std::function<Status(Partition&)>& visit);

// Decodes every row and cell of the whole Data.db (each cell value into a
// Value) and drops them: the decoding cost of a full scan.
Result<WalkSummary> decode_whole_data_file(const SSTableReader& reader, const GenerationDecoder& decoder);

}  // namespace hx
