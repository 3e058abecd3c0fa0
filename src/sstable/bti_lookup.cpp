#include "sstable/bti_lookup.h"

#include <fmt/format.h>

#include <algorithm>

#include "format/bti/trie_walk.h"
#include "format/values/byte_comparable.h"

namespace hx {

namespace {

std::span<const std::uint8_t> rows_bytes(const SSTableReader& reader) {
  if (!reader.rows_db()) return {};
  return *reader.rows_db();
}

Result<std::shared_ptr<const std::vector<std::uint64_t>>> build_positions(const SSTableReader& reader) {
  auto entries = bti::enumerate_partitions(*reader.partitions_db());
  if (!entries) {
    return fail(Error::corruption(fmt::format("{}: Partitions.db cannot be enumerated: {}", reader.path(),
                                              entries.error().to_string())));
  }
  auto positions = std::make_shared<std::vector<std::uint64_t>>();
  positions->reserve(entries->size());
  const bti::TrieImage rows{rows_bytes(reader), "Rows.db"};
  for (const auto& entry : *entries) {
    if (!entry.payload.in_rows_db) {
      positions->push_back(entry.payload.position);
      continue;
    }
    if (!reader.rows_db()) {
      return fail(Error::corruption(fmt::format(
          "{}: Partitions.db points at Rows.db offset {} but the generation has no Rows.db", reader.path(),
          entry.payload.position)));
    }
    auto rows_entry = bti::read_rows_entry(rows, entry.payload.position);
    if (!rows_entry) {
      return fail(Error::corruption(fmt::format("{}: Rows.db entry at {} is unreadable: {}", reader.path(),
                                                entry.payload.position, rows_entry.error().to_string())));
    }
    positions->push_back(rows_entry->data_position);
  }
  std::sort(positions->begin(), positions->end());
  return std::shared_ptr<const std::vector<std::uint64_t>>(std::move(positions));
}

// The index of the first element of `items` (sorted by `position_of`)
// whose position is after `position`. Partitions of a table are of much
// the same size, so the position's share of the data range guesses its
// index closely; a gallop from the guess brackets the answer in a few
// steps, where a binary search of a large generation's list misses the
// cache at each of its ~17 steps.
template <typename PositionAt>
size_t first_after(size_t n, std::uint64_t position, PositionAt position_at) {
  if (n == 0 || position < position_at(0)) return 0;
  if (position >= position_at(n - 1)) return n;
  const std::uint64_t low = position_at(0);
  const std::uint64_t span = position_at(n - 1) - low;
  size_t guess = static_cast<size_t>(static_cast<double>(position - low) / static_cast<double>(span) *
                                     static_cast<double>(n - 1));
  guess = std::min(guess, n - 1);
  // The answer lies in (lo, hi]: items[lo] <= position < items[hi].
  size_t lo = 0;
  size_t hi = n - 1;
  if (position_at(guess) <= position) {
    lo = guess;
    for (size_t step = 1; lo + step < n - 1; step *= 2) {
      if (position_at(lo + step) > position) {
        hi = lo + step;
        break;
      }
      lo += step;
    }
  } else {
    hi = guess;
    for (size_t step = 1; step < hi; step *= 2) {
      if (position_at(hi - step) <= position) {
        lo = hi - step;
        break;
      }
      hi -= step;
    }
  }
  // The first in [lo, hi) after `position`, else hi.
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (position < position_at(mid)) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return lo;
}

// The Rows.db entry a Partitions.db payload points at.
Result<bti::RowsEntry> rows_entry(const SSTableReader& reader, std::uint64_t offset) {
  if (!reader.rows_db()) {
    return fail(Error::corruption(fmt::format(
        "{}: Partitions.db points at Rows.db offset {} but the generation has no Rows.db", reader.path(), offset)));
  }
  auto entry = bti::read_rows_entry(bti::TrieImage{rows_bytes(reader), "Rows.db"}, offset);
  if (!entry) {
    return fail(Error::corruption(
        fmt::format("{}: Rows.db entry at {} is unreadable: {}", reader.path(), offset, entry.error().to_string())));
  }
  return *entry;
}

}  // namespace

Result<std::optional<BtiCandidate>> bti_lookup_partition(const SSTableReader& reader,
                                                         std::span<const std::uint8_t> key) {
  if (!reader.partitions_db()) return std::optional<BtiCandidate>{};
  return bti_lookup_partition(reader, key, murmur3_hash(key));
}

Result<std::optional<BtiCandidate>> bti_lookup_partition(const SSTableReader& reader,
                                                         std::span<const std::uint8_t> key, const Murmur3Hash& hash) {
  BtiCandidate candidate;
  HX_ASSIGN_OR_RETURN(const bool found, bti_lookup_partition_into(reader, key, hash, candidate));
  if (!found) return std::optional<BtiCandidate>{};
  return std::optional<BtiCandidate>{std::move(candidate)};
}

Result<bool> bti_lookup_partition_into(const SSTableReader& reader, std::span<const std::uint8_t> key,
                                       const Murmur3Hash& hash, BtiCandidate& out) {
  if (!reader.partitions_db()) return false;
  // Kept by the thread: a lookup builds one trie key and walks it.
  thread_local ByteString trie_key;
  if (reader.byte_ordered_partitioner()) {
    trie_key = byte_comparable_ordered_partition_key(key);
  } else {
    byte_comparable_partition_key_into(key, partition_token(key, hash), trie_key);
  }
  bti::PartitionsHit hit;
  auto found = bti::partitions_lookup_with_next(*reader.partitions_db(), trie_key, partition_hash_byte(hash), hit);
  if (!found) {
    return fail(Error::corruption(fmt::format("{}: Partitions.db lookup of a key of {} bytes failed: {}",
                                              reader.path(), key.size(), found.error().to_string())));
  }
  if (!*found) return false;
  const bti::PartitionPayload& payload = hit.payload;
  if (!payload.in_rows_db) {
    out.position = payload.position;
    out.rows.reset();
  } else {
    HX_ASSIGN_OR_RETURN(const bti::RowsEntry entry, rows_entry(reader, payload.position));
    // The Rows.db entry holds the whole key: a different one is a token (or
    // prefix) neighbour, and the key is absent.
    if (!std::equal(entry.key.begin(), entry.key.end(), key.begin(), key.end())) return false;
    out.position = entry.data_position;
    out.rows = entry;
  }
  out.next_position.reset();
  if (const auto& next = hit.next) {
    if (!next->in_rows_db) {
      out.next_position = next->position;
    } else {
      HX_ASSIGN_OR_RETURN(const bti::RowsEntry entry, rows_entry(reader, next->position));
      out.next_position = entry.data_position;
    }
  }
  return true;
}

Result<std::optional<std::uint64_t>> next_partition_bound(const SSTableReader& reader, std::uint64_t position) {
  if (!reader.partitions_db()) {
    if (!reader.index()) return std::optional<std::uint64_t>{};
    // Index.db lists partitions in Data.db order.
    const IndexEntries& entries = reader.index()->entries();
    const size_t next = first_after(entries.size(), position, [&](size_t i) { return entries.position(i); });
    if (next == entries.size()) return std::optional<std::uint64_t>{};
    return std::optional<std::uint64_t>{entries.position(next)};
  }
  const std::vector<std::uint64_t>* positions = reader.partition_entries_view();
  if (positions == nullptr) {
    HX_ASSIGN_OR_RETURN(auto built, build_positions(reader));
    positions = reader.store_partition_entries(std::move(built)).get();
  }
  const std::vector<std::uint64_t>& all = *positions;
  const size_t next = first_after(all.size(), position, [&](size_t i) { return all[i]; });
  if (next == all.size()) return std::optional<std::uint64_t>{};
  return std::optional<std::uint64_t>{all[next]};
}

}  // namespace hx
