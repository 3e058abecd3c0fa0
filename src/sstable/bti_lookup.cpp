#include "sstable/bti_lookup.h"

#include <fmt/format.h>

#include <algorithm>

#include "format/bti/trie_walk.h"
#include "format/values/byte_comparable.h"

namespace hx {

namespace {

std::span<const std::uint8_t> rows_bytes(const SSTableReader& reader) {
  if (!reader.rows_db) return {};
  return *reader.rows_db;
}

Result<std::shared_ptr<const std::vector<std::uint64_t>>> build_positions(const SSTableReader& reader) {
  auto entries = bti::enumerate_partitions(*reader.partitions_db);
  if (!entries) {
    return fail(Error::corruption(fmt::format("{}: Partitions.db cannot be enumerated: {}", reader.path,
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
    if (!reader.rows_db) {
      return fail(Error::corruption(fmt::format(
          "{}: Partitions.db points at Rows.db offset {} but the generation has no Rows.db", reader.path,
          entry.payload.position)));
    }
    auto rows_entry = bti::read_rows_entry(rows, entry.payload.position);
    if (!rows_entry) {
      return fail(Error::corruption(fmt::format("{}: Rows.db entry at {} is unreadable: {}", reader.path,
                                                entry.payload.position, rows_entry.error().to_string())));
    }
    positions->push_back(rows_entry->data_position);
  }
  std::sort(positions->begin(), positions->end());
  return std::shared_ptr<const std::vector<std::uint64_t>>(std::move(positions));
}

}  // namespace

Result<std::optional<BtiCandidate>> bti_lookup_partition(const SSTableReader& reader,
                                                         std::span<const std::uint8_t> key) {
  if (!reader.partitions_db) return std::optional<BtiCandidate>{};
  const ByteString trie_key =
      reader.byte_ordered_partitioner() ? byte_comparable_ordered_partition_key(key) : byte_comparable_partition_key(key);
  auto payload = bti::partitions_lookup(*reader.partitions_db, trie_key, partition_hash_byte(key));
  if (!payload) {
    return fail(Error::corruption(fmt::format("{}: Partitions.db lookup of a key of {} bytes failed: {}",
                                              reader.path, key.size(), payload.error().to_string())));
  }
  if (!*payload) return std::optional<BtiCandidate>{};
  if (!(*payload)->in_rows_db) return std::optional<BtiCandidate>{BtiCandidate{(*payload)->position, {}}};
  if (!reader.rows_db) {
    return fail(Error::corruption(fmt::format(
        "{}: Partitions.db points at Rows.db offset {} but the generation has no Rows.db", reader.path,
        (*payload)->position)));
  }
  auto entry = bti::read_rows_entry(bti::TrieImage{rows_bytes(reader), "Rows.db"}, (*payload)->position);
  if (!entry) {
    return fail(Error::corruption(fmt::format("{}: Rows.db entry at {} is unreadable: {}", reader.path,
                                              (*payload)->position, entry.error().to_string())));
  }
  // The Rows.db entry holds the whole key: a different one is a token (or
  // prefix) neighbour, and the key is absent.
  if (!std::equal(entry->key.begin(), entry->key.end(), key.begin(), key.end())) {
    return std::optional<BtiCandidate>{};
  }
  return std::optional<BtiCandidate>{BtiCandidate{entry->data_position, *entry}};
}

Result<std::optional<std::uint64_t>> next_partition_bound(const SSTableReader& reader, std::uint64_t position) {
  if (!reader.partitions_db) {
    if (!reader.index) return std::optional<std::uint64_t>{};
    // Index.db lists partitions in Data.db order.
    const auto& entries = reader.index->entries();
    const auto next = std::upper_bound(entries.begin(), entries.end(), position,
                                       [](std::uint64_t p, const IndexEntry& e) { return p < e.position; });
    if (next == entries.end()) return std::optional<std::uint64_t>{};
    return std::optional<std::uint64_t>{next->position};
  }
  auto positions = reader.partition_entries();
  if (!positions) {
    HX_ASSIGN_OR_RETURN(auto built, build_positions(reader));
    positions = reader.store_partition_entries(std::move(built));
  }
  const auto next = std::upper_bound(positions->begin(), positions->end(), position);
  if (next == positions->end()) return std::optional<std::uint64_t>{};
  return std::optional<std::uint64_t>{*next};
}

}  // namespace hx
