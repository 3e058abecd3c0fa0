// The single-entry searches of a Rows.db row index (first, last, floor and
// the entry after a key) against the enumeration of the same trie, on every
// row index of every real "bti" generation, probed at each separator and
// just around it.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "format/bti/trie_walk.h"
#include "sstable/fixture_paths.h"
#include "sstable/sstable_reader.h"
#include "test_support/legacy_fixtures.h"

namespace hx {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Entries = std::vector<bti::TrieEntry<bti::RowIndexPayload>>;

bool less(const Bytes& a, const Bytes& b) { return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end()); }

// The index of the greatest entry not after `key`, from the enumeration.
std::optional<size_t> floor_of(const Entries& entries, const Bytes& key) {
  std::optional<size_t> out;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!less(key, entries[i].key)) out = i;
  }
  return out;
}

// The index of the least entry after `key`, from the enumeration.
std::optional<size_t> after_of(const Entries& entries, const Bytes& key) {
  for (size_t i = 0; i < entries.size(); ++i) {
    if (less(key, entries[i].key)) return i;
  }
  return std::nullopt;
}

// Keys at, just before, just after and inside each separator.
std::vector<Bytes> probes(const Entries& entries) {
  std::vector<Bytes> out{Bytes{}, Bytes{0x00}, Bytes{0xFF, 0xFF, 0xFF}};
  for (const auto& e : entries) {
    out.push_back(e.key);
    for (const std::uint8_t tail : {std::uint8_t{0x00}, std::uint8_t{0x38}, std::uint8_t{0xFF}}) {
      Bytes longer = e.key;
      longer.push_back(tail);
      out.push_back(longer);
    }
    if (!e.key.empty()) {
      out.emplace_back(e.key.begin(), e.key.end() - 1);
      Bytes lower = e.key;
      if (lower.back() > 0) {
        --lower.back();
        out.push_back(lower);
      }
      Bytes higher = e.key;
      if (higher.back() < 0xFF) {
        ++higher.back();
        out.push_back(higher);
      }
    }
  }
  return out;
}

TEST(BtiRowIndexSearch, SearchesAgreeWithTheEnumerationOnEveryRealRowIndex) {
  auto files = test::data_files_under("cassandra-generated/da");
  const auto legacy = test::legacy_fixtures_if_present();
  if (legacy) {
    for (const auto& f : legacy->data_files("da")) files.push_back(f);
  }
  ASSERT_FALSE(files.empty());
  size_t indexes = 0;
  size_t probed = 0;
  for (const auto& path : files) {
    SCOPED_TRACE(path);
    auto opened = SSTableReader::open(path, Config::default_config(), nullptr);
    ASSERT_TRUE(opened) << opened.error().to_string();
    const SSTableReader& reader = **opened;
    if (!reader.partitions_db() || !reader.rows_db()) continue;
    const bti::TrieImage rows{*reader.rows_db(), "Rows.db"};
    auto partitions = bti::enumerate_partitions(*reader.partitions_db());
    ASSERT_TRUE(partitions) << partitions.error().to_string();
    for (const auto& p : *partitions) {
      if (!p.payload.in_rows_db) continue;
      auto entry = bti::read_rows_entry(rows, p.payload.position);
      ASSERT_TRUE(entry) << entry.error().to_string();
      auto entries = bti::enumerate_row_index(rows, entry->trie_root);
      ASSERT_TRUE(entries) << entries.error().to_string();
      ASSERT_FALSE(entries->empty());
      ++indexes;
      const std::uint64_t root = entry->trie_root;
      auto first = bti::row_index_first(rows, root);
      auto last = bti::row_index_last(rows, root);
      ASSERT_TRUE(first) << first.error().to_string();
      ASSERT_TRUE(last) << last.error().to_string();
      EXPECT_EQ(first->payload, entries->front().payload);
      EXPECT_EQ(last->payload, entries->back().payload);
      EXPECT_EQ(first->node == last->node, entries->size() == 1);
      for (const Bytes& key : probes(*entries)) {
        ++probed;
        auto floor = bti::row_index_floor(rows, root, key);
        auto after = bti::row_index_after(rows, root, key);
        ASSERT_TRUE(floor) << floor.error().to_string();
        ASSERT_TRUE(after) << after.error().to_string();
        const auto want_floor = floor_of(*entries, key);
        const auto want_after = after_of(*entries, key);
        ASSERT_EQ(floor->has_value(), want_floor.has_value());
        ASSERT_EQ(after->has_value(), want_after.has_value());
        if (want_floor) EXPECT_EQ((*floor)->payload, (*entries)[*want_floor].payload);
        if (want_after) EXPECT_EQ((*after)->payload, (*entries)[*want_after].payload);
        if (want_floor && want_after) EXPECT_NE((*floor)->node, (*after)->node);
      }
    }
  }
  if (!legacy) return;  // the counts below include the shared legacy tables
  // The wide tables hold row indexes of many blocks.
  EXPECT_GE(indexes, 3u);
  EXPECT_GE(probed, 1000u);
}

}  // namespace
}  // namespace hx
