// Merge inputs read from generations: each generation is walked by a
// producer thread of its own that hands its partitions to the merge through
// a bounded channel, so reading and decoding overlap with the merge while
// memory stays bounded by the channel.
//
// The producer's end is an explicit message: a clean end only when the walk
// finished, the walk's error otherwise. A producer that stops without either
// (its thread failed) is an error of the merge, never the end of its input.
// The source owns its thread and joins it when destroyed; the thread owns
// shared references to the reader and decoder it reads.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "base/error.h"
#include "merge/partition_merge.h"
#include "sstable/row_decoder.h"
#include "sstable/sstable_reader.h"

namespace hx {

// Partitions in flight per producer.
inline constexpr size_t kProducerChannelCapacity = 64;

struct GenerationInput {
  std::shared_ptr<const SSTableReader> reader;
  std::shared_ptr<const GenerationDecoder> decoder;
};

// Starts the producer thread of one generation.
std::unique_ptr<PartitionSource> start_generation_producer(GenerationInput input,
                                                           size_t capacity = kProducerChannelCapacity);

// A source fed by `produce` on a thread of its own: `produce` hands each
// partition to its argument (false once the merge is gone) and returns how
// the input ended. For inputs other than a generation, and for tests.
std::unique_ptr<PartitionSource> start_producer(std::shared_ptr<const ColumnLayout> layout,
                                                std::function<Status(const std::function<bool(Partition&&)>&)> produce,
                                                size_t capacity = kProducerChannelCapacity);

// Merges every partition of the generations at `options.now`, handing each
// merged partition with a row or a static row left to `visit` (an error of
// `visit` stops the merge). The producers are joined before it returns.
Result<std::uint64_t> merge_generations(const std::vector<GenerationInput>& inputs, const ColumnLayout& layout,
                                        const MergeOptions& options, const std::function<Status(Partition&)>& visit);

}  // namespace hx
