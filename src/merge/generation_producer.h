// Merge inputs read from generations: each generation is walked by a
// producer task of its own, on the runtime's blocking pool, that hands its
// partitions to the merge through a bounded channel, so reading and decoding
// overlap with the merge while memory stays bounded by the channel.
//
// The producer's end is an explicit message: a clean end only when the walk
// finished, the walk's error otherwise. A producer that stops without either
// (its task failed, or never ran) is an error of the merge, never the end of
// its input. The source waits for its task when destroyed; the task owns
// shared references to the reader and decoder it reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/error.h"
#include "merge/partition_merge.h"
#include "sstable/row_decoder.h"
#include "sstable/sstable_reader.h"

namespace hx {

// Partitions in flight per producer. Few: every partition in flight, and
// the twice as many kept for reuse, is memory the producer decodes into;
// past what the caches hold each decoded cell waits on memory, which cost
// a merge of four generations twice its CPU time at 64.
inline constexpr size_t kProducerChannelCapacity = 8;

// Runs a job on some thread, or says why it cannot. Dropping the job
// without running it is allowed: whoever waits for it learns that it never
// finished. The default is the process runtime's blocking pool; tests
// inject failures here.
using TaskLauncher = std::function<Status(std::function<void()>)>;

// The process runtime's blocking pool.
Status launch_on_blocking_pool(std::function<void()> job);

struct GenerationInput {
  std::shared_ptr<const SSTableReader> reader;
  std::shared_ptr<const GenerationDecoder> decoder;
};

// Orders a merge's inputs newest generation first: by their generation
// numbers, the highest first, inputs of one number kept in their order. A
// row the merge meets in several inputs takes the clustering bytes of the
// first that holds it (values its type's order has equal may differ in
// them), so they come from the newest generation, whatever order the files
// were listed or found in.
void order_newest_first(std::vector<GenerationInput>& inputs);

// Whether a producer keeps each cell's stored bytes. A merge settles ties
// between equal cells of different inputs, and sums counter contexts, on
// them; a merge of one input meets no two versions of a cell, and is spared
// a copy of every value.
enum class StoredBytes : bool { Drop, Keep };

// What a merge of `inputs` needs: Keep when two versions of a cell may meet
// and need the stored bytes, Drop when none can. One input meets no two
// versions; several only meet when their write timestamps may be equal (a
// tie is settled on the stored value) or when a column holds counters
// (their contexts merge) or collections (their paths compare as stored).
// Inputs whose statistics put their write timestamps in ranges apart from
// each other's never hold two cells of one timestamp.
StoredBytes stored_bytes_for(const std::vector<GenerationInput>& inputs);

// The part of a generation a producer walks: Data.db positions as
// WalkOptions takes them, and which partitions it hands on (all when
// `keep` is empty; the others go back to its pool unsent).
struct WalkBounds {
  std::optional<std::uint64_t> from;
  std::optional<std::uint64_t> upto;
  std::function<bool(std::span<const std::uint8_t> key)> keep;
};

// Per input, whether its producer may leave rows' cells undecoded
// (WalkOptions::defer_cells) and with what span: every input but the newest,
// when each input's write timestamps lie apart from every other's and no
// column holds counters or collections. A row of an older input then loses
// every cell to a newer row that has every column, so the merge never
// decodes it.
std::vector<std::optional<CellDeferral>> cell_deferrals_for(const std::vector<GenerationInput>& inputs);

// Starts the producer task of one generation.
std::unique_ptr<PartitionSource> start_generation_producer(GenerationInput input,
                                                           size_t capacity = kProducerChannelCapacity,
                                                           const TaskLauncher& launch = launch_on_blocking_pool,
                                                           StoredBytes stored = StoredBytes::Keep,
                                                           WalkBounds bounds = {},
                                                           std::optional<CellDeferral> defer_cells = std::nullopt);

// The same generation read on the caller's thread instead, a partition at
// a time as the merge asks for it, read ahead as a walk reads: no thread,
// no channel, and each partition merged while its rows are in cache.
std::unique_ptr<PartitionSource> start_generation_reader(GenerationInput input, StoredBytes stored = StoredBytes::Keep,
                                                         WalkBounds bounds = {},
                                                         std::optional<CellDeferral> defer_cells = std::nullopt);

// Where a merge reads its generations. Producers read each generation on a
// task of its own and hand partitions over a channel; on the caller's
// thread each partition is merged while its rows are still in cache. The
// hand-offs cost more than the overlap gains: four generations merge on the
// caller in the wall time the producers take on four cores, at a third of
// the CPU, and a scan split by token range already keeps the cores busy.
// Producers remain for callers that want the reading off their thread, and
// for the tests of the tasks' failures.
enum class GenerationReading : std::uint8_t { Caller, Producers };

// A source fed by `produce` on a task of its own: `produce` hands each
// partition to its argument (false once the merge is gone) and returns how
// the input ended. For inputs other than a whole generation, and for tests.
std::unique_ptr<PartitionSource> start_producer(std::shared_ptr<const ColumnLayout> layout,
                                                std::function<Status(const std::function<bool(Partition&&)>&)> produce,
                                                size_t capacity = kProducerChannelCapacity,
                                                const TaskLauncher& launch = launch_on_blocking_pool);

// Merges every partition of the generations at `options.now`, handing each
// merged partition with a row or a static row left to `visit` (an error of
// `visit` stops the merge). The producers have ended before it returns.
Result<std::uint64_t> merge_generations(const std::vector<GenerationInput>& inputs, const ColumnLayout& layout,
                                        const MergeOptions& options, const std::function<Status(Partition&)>& visit,
                                        const TaskLauncher& launch = launch_on_blocking_pool,
                                        GenerationReading reading = GenerationReading::Caller);

}  // namespace hx
