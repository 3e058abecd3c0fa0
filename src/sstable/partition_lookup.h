// Finding and reading one partition by its key.
//
// The index route: the reader's in-memory map of Index.db gives the
// partition's Data.db position (and its size when known). Nothing here
// searches Data.db for a partition header.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "base/error.h"
#include "format/rows/partition_reader.h"
#include "sstable/row_decoder.h"
#include "sstable/sstable_reader.h"

namespace hx {

struct PartitionPosition {
  std::uint64_t offset = 0;  // relative to the reader's data start offset
  std::uint32_t size = 0;    // 0: unknown
};

// The index entry of `key` (exact bytes), none when the reader has no
// index map or the key is not in it.
std::optional<PartitionPosition> lookup_partition(const SSTableReader& reader, std::span<const std::uint8_t> key);

// The partition whose header starts at `offset` (absolute, uncompressed),
// decoded. `size_hint` (0: unknown) is how many bytes to read first.
Result<Partition> read_partition_at(const SSTableReader& reader, const GenerationDecoder& decoder,
                                    std::uint64_t offset, std::uint64_t size_hint,
                                    const PartitionDecodeOptions& options);

// The partition of `key` through the index, none when the index does not
// know it. A partition found at the index's position with another key is
// Corruption.
Result<std::optional<Partition>> read_partition(const SSTableReader& reader, const GenerationDecoder& decoder,
                                                std::span<const std::uint8_t> key,
                                                const PartitionDecodeOptions& options);

}  // namespace hx
