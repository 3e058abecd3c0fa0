// Whole-trie operations over the in-memory Partitions.db and Rows.db.
//
// Partitions.db = [trie nodes][first key][last key][footer], the footer
// being three u64 BE: offset of the first key (= end of the trie), key
// count, root node offset. Each partition is stored under the shortest
// prefix of its byte-comparable key (token, then key bytes) that tells it
// from its neighbours, so a hit is only a candidate: the caller confirms the
// key in Data.db (or in the Rows.db entry).
//
// A Rows.db row index holds one entry per block under a separator that is
// greater than the last clustering of the previous block and not greater
// than the first clustering of its own block (the first block's separator
// is empty), and a last entry past the end of the partition whose offset is
// where the partition ends.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/error.h"
#include "format/bti/trie_node.h"
#include "format/bti/trie_payload.h"

namespace hx::bti {

struct PartitionsFooter {
  std::uint64_t trie_end = 0;  // the trie is bytes [0, trie_end)
  std::uint64_t key_count = 0;
  std::uint64_t root = 0;
};

// The footer of a whole Partitions.db, checked against the file size.
Result<PartitionsFooter> read_partitions_footer(std::span<const std::uint8_t> partitions_db);

// The candidate payload for a byte-comparable partition key, or nothing when
// the trie has no entry on the key's path or the stored hash byte differs
// from `hash_byte`.
Result<std::optional<PartitionPayload>> partitions_lookup(std::span<const std::uint8_t> partitions_db,
                                                          std::span<const std::uint8_t> key,
                                                          std::optional<std::uint8_t> hash_byte);

// A candidate with the payload of the entry that follows it in key order
// (none for the trie's last entry). Partitions are written in key order,
// so that entry's partition is the next one in Data.db: its start is where
// the candidate's partition ends.
struct PartitionsHit {
  PartitionPayload payload;
  std::optional<PartitionPayload> next;
};
// What partitions_lookup finds, with its successor. The successor is found
// from the nodes the descent has read: the deepest of them with a child
// after the path holds it as its least entry, which lies next to the
// candidate in the file.
// Whether there is a candidate; it is written into `hit`.
Result<bool> partitions_lookup_with_next(std::span<const std::uint8_t> partitions_db,
                                         std::span<const std::uint8_t> key, std::optional<std::uint8_t> hash_byte,
                                         PartitionsHit& hit);

template <typename Payload>
struct TrieEntry {
  std::vector<std::uint8_t> key;  // the transitions from the root to the node
  Payload payload;
};

// Every payload of the trie below `root`, in ascending key order (a node's
// own payload before those of its children). Each node is visited once; a
// node reached twice is damage.
Result<std::vector<TrieEntry<PartitionPayload>>> enumerate_partitions(std::span<const std::uint8_t> partitions_db);
Result<std::vector<TrieEntry<RowIndexPayload>>> enumerate_row_index(const TrieImage& rows_db, std::uint64_t root);

// Single entries of a row-index trie, found by one descent each instead of
// an enumeration of every block: a slice of a wide partition needs only
// the block of its start, the block after its end and the trie's ends.
struct RowIndexEntry {
  std::uint64_t node = 0;  // the position of the entry's node: equal nodes, equal entries
  RowIndexPayload payload;
};
// The least and the greatest entry below `root`.
Result<RowIndexEntry> row_index_first(const TrieImage& rows_db, std::uint64_t root);
Result<RowIndexEntry> row_index_last(const TrieImage& rows_db, std::uint64_t root);
// The greatest entry whose key is not greater than `key`; none when every
// key is greater.
Result<std::optional<RowIndexEntry>> row_index_floor(const TrieImage& rows_db, std::uint64_t root,
                                                     std::span<const std::uint8_t> key);
// The least entry whose key is greater than `key`; none when there is none.
Result<std::optional<RowIndexEntry>> row_index_after(const TrieImage& rows_db, std::uint64_t root,
                                                     std::span<const std::uint8_t> key);

// Indices of the row-index entries whose blocks can hold clusterings in
// [lower, upper] (byte-comparable, compared as unsigned bytes): entry j
// covers [separator j, separator j+1). The last entry only marks the end.
std::vector<size_t> select_row_index_blocks(const std::vector<TrieEntry<RowIndexPayload>>& entries,
                                            std::span<const std::uint8_t> lower, std::span<const std::uint8_t> upper);

}  // namespace hx::bti
