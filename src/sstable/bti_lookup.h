// Finding a partition of a "bti" generation through its Partitions.db trie
// (and, for a partition with a row index, its Rows.db entry).
//
// The trie stores each partition under the shortest prefix of its
// byte-comparable key that tells it from its neighbours, so what it gives
// is a candidate: the caller confirms the key in the partition header.
// Partitions whose keys share a token have different trie paths (the key
// bytes follow the token), so each one is found.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "base/error.h"
#include "base/murmur3.h"
#include "format/bti/trie_payload.h"
#include "sstable/sstable_reader.h"

namespace hx {

struct BtiCandidate {
  std::uint64_t position = 0;             // Data.db offset, relative to the data start
  std::optional<bti::RowsEntry> rows;     // the partition's row index, when it has one (views into Rows.db)
  // The Data.db offset (relative) of the next partition, where this one
  // ends; none for the last partition.
  std::optional<std::uint64_t> next_position;
};

// The candidate for `key`, none when the generation has no Partitions.db or
// the trie has no entry for the key. A payload that points into a Rows.db the
// generation lacks, or an unreadable trie or Rows.db entry, is Corruption.
Result<std::optional<BtiCandidate>> bti_lookup_partition(const SSTableReader& reader,
                                                         std::span<const std::uint8_t> key);
// The same for a key whose Murmur3 hash the caller has at hand.
Result<std::optional<BtiCandidate>> bti_lookup_partition(const SSTableReader& reader,
                                                         std::span<const std::uint8_t> key, const Murmur3Hash& hash);
// The same written into `out`: whether there is a candidate. A point read
// is short enough that moving the candidate out through a Result showed.
Result<bool> bti_lookup_partition_into(const SSTableReader& reader, std::span<const std::uint8_t> key,
                                       const Murmur3Hash& hash, BtiCandidate& out);

// The Data.db offset of the partition after the one at `position` (both
// relative to the data start), none for the last partition. "bti" builds
// the list of positions from the trie once per reader (a point read of
// "bti" has the bound from its candidate instead); "big" takes the next
// Index.db entry.
Result<std::optional<std::uint64_t>> next_partition_bound(const SSTableReader& reader, std::uint64_t position);

}  // namespace hx
