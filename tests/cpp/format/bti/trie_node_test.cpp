// Hand-built trie nodes and payloads: layouts, and the damage that must be
// reported instead of read as a child at position 0 or as a live deletion.
#include "format/bti/trie_node.h"

#include <gtest/gtest.h>

#include <vector>

#include "format/bti/trie_payload.h"
#include "format/bti/trie_walk.h"

namespace hx::bti {
namespace {

using Bytes = std::vector<std::uint8_t>;

TrieImage image(const Bytes& b) { return {b, "test.db"}; }

struct Children {
  std::vector<std::pair<int, std::uint64_t>> list;
};

Children children_of(const TrieImage& img, std::uint64_t at) {
  Children out;
  auto node = read_node(img, at);
  EXPECT_TRUE(node) << node.error().to_string();
  if (!node) return out;
  for (int i = 0; i < node->slot_count(); ++i) {
    auto c = node->child(i);
    EXPECT_TRUE(c) << c.error().to_string();
    if (c && *c) out.list.emplace_back(node->transition(i), **c);
  }
  return out;
}

TEST(TrieNode, LayoutsOfEveryChildBearingType) {
  struct Case {
    std::string name;
    Bytes bytes;
    std::uint64_t at;
    std::vector<std::pair<int, std::uint64_t>> children;
    std::uint64_t payload_position;
  };
  Bytes pad(300, 0x00);
  auto at_end = [&](Bytes node) {
    Bytes b = pad;
    b.insert(b.end(), node.begin(), node.end());
    return b;
  };
  const std::vector<Case> cases{
      {"single 4-bit", at_end({0x13, 0x61}), 300, {{0x61, 297}}, 302},
      {"single 8-bit with payload flags", at_end({0x29, 0x62, 0x10}), 300, {{0x62, 284}}, 303},
      {"single 12-bit", at_end({0x31, 0x02, 0x63}), 300, {{0x63, 300 - 0x102}}, 303},
      {"single 16-bit", at_end({0x40, 0x64, 0x01, 0x00}), 300, {{0x64, 44}}, 304},
      {"sparse 8-bit", at_end({0x50, 0x02, 0x61, 0x62, 0x05, 0x09}), 300, {{0x61, 295}, {0x62, 291}}, 306},
      // Sparse12 with 3 children: 2 + 3 + ceil(9/2) = 10 bytes; distances 1, 2, 3.
      {"sparse 12-bit", at_end({0x60, 0x03, 0x61, 0x62, 0x63, 0x00, 0x10, 0x02, 0x00, 0x30}), 300,
       {{0x61, 299}, {0x62, 298}, {0x63, 297}}, 310},
      {"sparse 16-bit", at_end({0x70, 0x01, 0x7A, 0x01, 0x2C}), 300, {{0x7A, 0}}, 305},
      {"sparse 24-bit", at_end({0x80, 0x01, 0x7A, 0x00, 0x00, 0x07}), 300, {{0x7A, 293}}, 306},
      {"sparse 40-bit", at_end({0x90, 0x01, 0x7A, 0, 0, 0, 0, 0x08}), 300, {{0x7A, 292}}, 308},
      // Dense12 over 'a'..'c' with the middle slot empty.
      {"dense 12-bit", at_end({0xA0, 0x61, 0x02, 0x00, 0x10, 0x00, 0x00, 0x30}), 300, {{0x61, 299}, {0x63, 297}}, 308},
      {"dense 16-bit", at_end({0xB0, 0x30, 0x01, 0x00, 0x02, 0x00, 0x04}), 300, {{0x30, 298}, {0x31, 296}}, 307},
      {"dense 24-bit", at_end({0xC0, 0x30, 0x00, 0x00, 0x00, 0x09}), 300, {{0x30, 291}}, 306},
      {"dense 32-bit", at_end({0xD0, 0x30, 0x00, 0, 0, 0, 0x0A}), 300, {{0x30, 290}}, 307},
      {"dense 40-bit", at_end({0xE0, 0xFF, 0x00, 0, 0, 0, 0, 0x0B}), 300, {{0xFF, 289}}, 308},
      {"dense 64-bit", at_end({0xF0, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0x0C}), 300, {{0x00, 288}}, 311},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto img = image(c.bytes);
    EXPECT_EQ(children_of(img, c.at).list, c.children);
    auto node = read_node(img, c.at);
    ASSERT_TRUE(node);
    EXPECT_EQ(node->payload_position(), c.payload_position);
  }
}

TEST(TrieNode, DamagedNodesAreCorruptionNotAChildAtZero) {
  struct Case {
    std::string name;
    Bytes bytes;
    std::uint64_t at;
    bool read_fails;  // false: the node reads, its first child fails
  };
  const std::vector<Case> cases{
      {"distance past the start", {0x00, 0x00, 0x20, 0x61, 0x09}, 2, false},
      {"distance 0 names the node itself", {0x20, 0x61, 0x00}, 0, false},
      {"sparse 12-bit one byte short", {0x60, 0x03, 0x61, 0x62, 0x63, 0x00, 0x10, 0x02, 0x00}, 0, true},
      {"single 16-bit cut", {0x40, 0x64, 0x01}, 0, true},
      {"dense slots past 0xFF", {0xB0, 0xF0, 0x1F}, 0, true},
      {"sparse without children", {0x50, 0x00}, 0, true},
      {"sparse transitions out of order", {0x50, 0x02, 0x62, 0x61, 0x01, 0x02}, 0, true},
      {"payload-only node without a payload", {0x00}, 0, true},
      {"position past the end", {0x00}, 5, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto node = read_node(image(c.bytes), c.at);
    if (c.read_fails) {
      ASSERT_FALSE(node);
      EXPECT_EQ(node.error().kind(), ErrorKind::Corruption);
      continue;
    }
    ASSERT_TRUE(node) << node.error().to_string();
    auto child = node->child(0);
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error().kind(), ErrorKind::Corruption);
    EXPECT_NE(child.error().message().find("test.db"), std::string::npos);
  }
}

TEST(TriePayload, PartitionPayloads) {
  struct Case {
    Bytes bytes;
    std::optional<PartitionPayload> expected;
  };
  const std::vector<Case> cases{
      {{0x08, 0xAB, 0x7F}, PartitionPayload{true, 127, 0xAB}},
      {{0x08, 0xAB, 0xFF}, PartitionPayload{false, 0, 0xAB}},
      {{0x0F, 0x01, 0x80, 0, 0, 0, 0, 0, 0, 0}, PartitionPayload{false, 0x7FFFFFFFFFFFFFFFULL, 0x01}},
      {{0x02, 0x01, 0x00}, PartitionPayload{true, 256, std::nullopt}},  // no hash byte
  };
  for (const auto& c : cases) {
    const auto img = image(c.bytes);
    auto node = read_node(img, 0);
    ASSERT_TRUE(node);
    auto p = read_partition_payload(img, *node);
    ASSERT_TRUE(p) << p.error().to_string();
    EXPECT_EQ(*p, c.expected);
  }
  // A payload cut short.
  const Bytes cut{0x0A, 0x01, 0x00};
  auto node = read_node(image(cut), 0);
  ASSERT_TRUE(node);
  EXPECT_FALSE(read_partition_payload(image(cut), *node));
}

TEST(TriePayload, RowIndexPayloadsAndTheirDeletions) {
  const Bytes live{0x09, 0x10, 0x80};
  const Bytes deleted{0x09, 0x10, 0, 0, 0, 0, 0, 0, 0x01, 0x00, 0x66, 0x5A, 0x62, 0x80};
  const Bytes truncated{0x09, 0x10, 0, 0, 0, 0, 0, 0, 0x01, 0x00, 0x66};
  const Bytes bad_flags{0x09, 0x10, 0x81, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const Bytes no_offset{0x08, 0x80};
  auto read = [](const Bytes& b) {
    auto node = read_node(image(b), 0);
    EXPECT_TRUE(node);
    return read_row_index_payload(image(b), *node);
  };
  auto a = read(live);
  ASSERT_TRUE(a);
  EXPECT_EQ(**a, (RowIndexPayload{16, std::nullopt}));
  auto d = read(deleted);
  ASSERT_TRUE(d) << d.error().to_string();
  EXPECT_EQ(**d, (RowIndexPayload{16, DeletionTime{256, 0x665A6280}}));
  for (const Bytes* b : {&truncated, &bad_flags, &no_offset}) {
    auto r = read(*b);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::Corruption);
  }
}

TEST(TriePayload, RowsEntry) {
  // Entry at 100: key "abcd", Data.db 7, root delta -3 (zigzag 5), 2 blocks, live.
  Bytes b(100, 0x00);
  for (std::uint8_t v : Bytes{0x00, 0x04, 'a', 'b', 'c', 'd', 0x07, 0x05, 0x02, 0x80}) b.push_back(v);
  auto e = read_rows_entry(image(b), 100);
  ASSERT_TRUE(e) << e.error().to_string();
  EXPECT_EQ(e->data_position, 7u);
  EXPECT_EQ(e->trie_root, 103u);  // after the key (106) less 3
  EXPECT_EQ(e->block_count, 2u);
  EXPECT_FALSE(e->partition_deletion);
  // The deletion cut short is damage, not a live partition.
  Bytes cut = b;
  cut.back() = 0x00;
  EXPECT_FALSE(read_rows_entry(image(cut), 100));
  // A root outside the file.
  Bytes far = b;
  far[107] = 0x14;  // +10
  far.resize(110);
  EXPECT_FALSE(read_rows_entry(image(far), 100));
}

// Partitions.db = trie, first and last key, footer (first-key offset, count, root).
Bytes partitions_file(Bytes trie, std::uint64_t root, std::uint64_t count) {
  const std::uint64_t trie_end = trie.size();
  for (std::uint8_t v : {0, 0, 0, 0}) trie.push_back(v);
  for (std::uint64_t v : {trie_end, count, root}) {
    for (int s = 56; s >= 0; s -= 8) trie.push_back(static_cast<std::uint8_t>(v >> s));
  }
  return trie;
}

TEST(TrieWalk, EnumerationAndLookupOverAHandBuiltTrie) {
  // Leaves: 'a' -> 10 (at 0), "ab" node with payload at 3, 'b' leaf at 6.
  Bytes trie{
      0x08, 0x00, 0xF5,                    // 0: payload-only, Data.db ~10
      0x28, 0x62, 0x03, 0x00, 0xEB,        // 3: single 'b' -> 0, payload Data.db ~20
      0x08, 0x00, 0xE1,                    // 8: payload-only, Data.db ~30
      0x50, 0x02, 0x61, 0x62, 0x08, 0x03,  // 11: sparse 'a' -> 3, 'b' -> 8
  };
  const Bytes file = partitions_file(trie, 11, 3);
  auto entries = enumerate_partitions(file);
  ASSERT_TRUE(entries) << entries.error().to_string();
  ASSERT_EQ(entries->size(), 3u);
  EXPECT_EQ((*entries)[0].key, (Bytes{0x61}));
  EXPECT_EQ((*entries)[0].payload.position, 20u);
  EXPECT_EQ((*entries)[1].key, (Bytes{0x61, 0x62}));
  EXPECT_EQ((*entries)[1].payload.position, 10u);
  EXPECT_EQ((*entries)[2].key, (Bytes{0x62}));

  struct Case {
    Bytes key;
    std::optional<std::uint64_t> position;
  };
  const std::vector<Case> cases{
      {{0x62, 0x70, 0x71}, 30},  // a leaf reached early is a candidate
      {{0x61, 0x62, 0x38}, 10},
      {{0x61, 0x63}, std::nullopt},  // stops at a node with children
      {{0x63}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto hit = partitions_lookup(file, c.key, std::nullopt);
    ASSERT_TRUE(hit) << hit.error().to_string();
    EXPECT_EQ(hit->has_value(), c.position.has_value());
    if (*hit && c.position) EXPECT_EQ((*hit)->position, *c.position);
  }
  // A different hash byte rules the candidate out.
  auto miss = partitions_lookup(file, Bytes{0x62}, std::uint8_t{0x01});
  ASSERT_TRUE(miss);
  EXPECT_FALSE(*miss);
}

// The successor of a candidate is the next entry in key order: a node's own
// entry is followed by its children's, a subtree by the least entry of the
// next non-empty slot of the deepest node that has one, and the last entry
// by nothing.
TEST(TrieWalk, LookupGivesTheNextEntry) {
  const Bytes sparse = partitions_file(
      {
          0x08, 0x00, 0xF5,                    // 0: payload-only, Data.db ~10
          0x28, 0x62, 0x03, 0x00, 0xEB,        // 3: single 'b' -> 0, payload Data.db ~20
          0x08, 0x00, 0xE1,                    // 8: payload-only, Data.db ~30
          0x50, 0x02, 0x61, 0x62, 0x08, 0x03,  // 11: sparse 'a' -> 3, 'b' -> 8
      },
      11, 3);
  const Bytes dense = partitions_file(
      {
          0x08, 0x00, 0xF5,  // 0: payload-only, Data.db ~10
          0x08, 0x00, 0xE1,  // 3: payload-only, Data.db ~30
          // 6: dense 'a'..'c' with 'b' empty: 'a' -> 0, 'c' -> 3
          0xB0, 0x61, 0x02, 0x00, 0x06, 0x00, 0x00, 0x00, 0x03,
      },
      6, 2);
  // A Dense node whose slots after the path are all empty: the next entry
  // hangs off the node above it.
  const Bytes dense_tail = partitions_file(
      {
          0x08, 0x00, 0xF5,  // 0: payload-only, Data.db ~10
          0x08, 0x00, 0xE1,  // 3: payload-only, Data.db ~30
          // 6: dense 'a'..'c': 'a' -> 0, 'b' and 'c' empty
          0xB0, 0x61, 0x02, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00,
          0x50, 0x02, 0x61, 0x62, 0x09, 0x0C,  // 15: sparse 'a' -> 6, 'b' -> 3
      },
      15, 2);
  struct Case {
    const char* name;
    const Bytes& file;
    Bytes key;
    std::optional<std::uint64_t> position;
    std::optional<std::uint64_t> next;
  };
  const std::vector<Case> cases{
      {"own entry before its children", sparse, {0x61}, 20, 10},
      {"deepest fork", sparse, {0x61, 0x62, 0x38}, 10, 30},
      {"last entry", sparse, {0x62, 0x70}, 30, std::nullopt},
      {"empty dense slot skipped", dense, {0x61, 0x05}, 10, 30},
      {"last slot", dense, {0x63}, 30, std::nullopt},
      {"empty dense slot is no path", dense, {0x62}, std::nullopt, std::nullopt},
      {"only empty dense slots after the path", dense_tail, {0x61, 0x61}, 10, 30},
      {"after a node with only empty slots left", dense_tail, {0x62}, 30, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PartitionsHit hit;
    auto found = partitions_lookup_with_next(c.file, c.key, std::nullopt, hit);
    ASSERT_TRUE(found) << found.error().to_string();
    auto plain = partitions_lookup(c.file, c.key, std::nullopt);
    ASSERT_TRUE(plain) << plain.error().to_string();
    ASSERT_EQ(*found, c.position.has_value());
    ASSERT_EQ(plain->has_value(), c.position.has_value());
    if (!c.position) continue;
    EXPECT_EQ(hit.payload, **plain);
    EXPECT_EQ(hit.payload.position, *c.position);
    EXPECT_EQ(hit.next.has_value(), c.next.has_value());
    if (hit.next && c.next) EXPECT_EQ(hit.next->position, *c.next);
  }
}

// A successor subtree that ends without an entry is damage, reported as
// such rather than read as the last partition.
TEST(TrieWalk, NextEntryThroughDamageIsCorruption) {
  const Bytes file = partitions_file(
      {
          0x08, 0x00, 0xF5,  // 0: payload-only, Data.db ~10
          0x10, 0x00,        // 3: single 4-bit, distance 0: a child at the node itself
          0x50, 0x02, 0x61, 0x62, 0x05, 0x02,  // 5: sparse 'a' -> 0, 'b' -> 3
      },
      5, 2);
  PartitionsHit hit;
  auto found = partitions_lookup_with_next(file, Bytes{0x61}, std::nullopt, hit);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().kind(), ErrorKind::Corruption);
}

TEST(TrieWalk, SharedChildIsReportedNotWalkedTwice) {
  Bytes trie{
      0x08, 0x00, 0x0A,                    // 0: leaf
      0x50, 0x02, 0x61, 0x62, 0x03, 0x03,  // 3: both transitions -> 0
  };
  auto entries = enumerate_partitions(partitions_file(trie, 3, 2));
  ASSERT_FALSE(entries);
  EXPECT_EQ(entries.error().kind(), ErrorKind::Corruption);
}

TEST(TrieWalk, FooterFaults) {
  EXPECT_FALSE(read_partitions_footer(Bytes(23, 0)));
  EXPECT_FALSE(read_partitions_footer(partitions_file({0x08, 0x00, 0x01}, 3, 1)));  // root at the trie end
  Bytes past = partitions_file({0x08, 0x00, 0x01}, 0, 1);
  past[past.size() - 24 + 7] = 0x40;  // trie end past the footer
  EXPECT_FALSE(read_partitions_footer(past));
}

TEST(TrieWalk, RowIndexBlockSelection) {
  std::vector<TrieEntry<RowIndexPayload>> entries{
      {{}, {0, {}}}, {{0x6D}, {4096, {}}}, {{0x74}, {8192, {}}}, {{0x7A}, {9000, {}}}};
  using V = std::vector<size_t>;
  EXPECT_EQ(select_row_index_blocks(entries, Bytes{0x6E}, Bytes{0x70}), (V{1}));
  EXPECT_EQ(select_row_index_blocks(entries, Bytes{0x74}, Bytes{0x74}), (V{2}));
  EXPECT_EQ(select_row_index_blocks(entries, Bytes{}, Bytes(64, 0xFF)), (V{0, 1, 2}));
  EXPECT_EQ(select_row_index_blocks(entries, Bytes{0x7A}, Bytes{0x61}), (V{}));
}

}  // namespace
}  // namespace hx::bti
