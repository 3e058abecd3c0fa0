/*
 * Exercises the Index.db path from bytes to lookups: parse_index_data splits a file into entries,
 * IndexReader finds them by key, and decode_promoted_index splits an entry's promoted index into
 * blocks. The entry helper builds the input, so the tests choose the exact vint bytes and can cut
 * or reorder the file. Positions must rise from entry to entry, while duplicate keys are accepted
 * and the last one wins. That same rule is checked for SSTableIndex, both when filled by
 * registration and when built from parsed entries.
 */
#include "format/index/index_reader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "sstable/index.h"
#include "sstable/index_loading.h"
#include "test_support/temp_dir.h"

namespace hx {
namespace {

using Bytes8 = std::vector<std::uint8_t>;

// The position comes ready encoded, so a caller can pick any vint length. The promoted size is
// written as one plain byte, which is a valid vint only below 128, so longer promoted indexes
// would need real encoding here.
void entry(Bytes8& b, std::string key, std::vector<std::uint8_t> position_vint, Bytes8 promoted = {}) {
  b.push_back(static_cast<std::uint8_t>(key.size() >> 8));
  b.push_back(static_cast<std::uint8_t>(key.size()));
  b.insert(b.end(), key.begin(), key.end());
  b.insert(b.end(), position_vint.begin(), position_vint.end());
  b.push_back(static_cast<std::uint8_t>(promoted.size()));
  b.insert(b.end(), promoted.begin(), promoted.end());
}

TEST(IndexReaderTest, DecodesEntries) {
  Bytes8 b;
  entry(b, "a", {0x00});
  entry(b, "", {0x05}, {1, 2, 3, 4, 5});
  // The first byte 0xFF announces eight more bytes. They hold 0x0000000100000000, or 2^32, which
  // would be lost if positions were kept in 32 bits.
  entry(b, "b", {0xFF, 0, 0, 0, 1, 0, 0, 0, 0});  // 9-byte position
  auto r = parse_index_data(b, "Index.db test", {});
  ASSERT_TRUE(r) << r.error().to_string();
  ASSERT_EQ(r->entries.size(), 3u);
  EXPECT_EQ(r->entries[0].position, 0u);
  EXPECT_TRUE(r->entries[0].promoted_index.empty());
  EXPECT_TRUE(r->entries[1].key.empty());
  EXPECT_EQ(Bytes8(r->entries[1].promoted_index.begin(), r->entries[1].promoted_index.end()), (Bytes8{1, 2, 3, 4, 5}));
  EXPECT_EQ(r->entries[2].position, 0x100000000ULL);
  // Entry by entry, by iteration and by the single-part accessors alike.
  const std::vector<std::pair<Bytes8, std::uint64_t>> expected = {{{'a'}, 0}, {{}, 5}, {{'b'}, 0x100000000ULL}};
  // Ordinals count from 0 in file order and index the key and position accessors, so all three
  // ways of reading must agree.
  size_t i = 0;
  for (const IndexEntry& e : r->entries) {
    ASSERT_LT(i, expected.size());
    EXPECT_EQ(e.ordinal, i);
    EXPECT_EQ(Bytes8(e.key.begin(), e.key.end()), expected[i].first);
    EXPECT_EQ(Bytes8(r->entries.key(i).begin(), r->entries.key(i).end()), expected[i].first);
    EXPECT_EQ(e.position, expected[i].second);
    EXPECT_EQ(r->entries.position(i), expected[i].second);
    ++i;
  }
  // Catches an iteration that stops early, which the checks inside the loop would not notice.
  EXPECT_EQ(i, expected.size());
}

TEST(IndexReaderTest, TruncationAndDisorderAreCorruption) {
  Bytes8 good;
  entry(good, "k1", {0x00});
  entry(good, "k2", {0x10}, {9, 9});
  entry(good, "k3", {0x20});
  // Every cut inside the file is an error naming the file, never fewer entries.
  for (size_t n = 1; n < good.size(); ++n) {
    SCOPED_TRACE(n);
    auto r = parse_index_data(std::span(good).first(n), "Index.db /x/nb-1-big-Index.db", {});
    // The entries take 6, 8 and 6 bytes, so cuts at 6 and 14 fall between entries. What remains is
    // a well-formed shorter index, and the parser has no count to compare it with.
    const bool at_entry_boundary = n == 6 || n == 14;
    if (at_entry_boundary) {
      EXPECT_TRUE(r);
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::Corruption);
    EXPECT_TRUE(r.error().to_string().starts_with("Data corruption: Index.db /x/nb-1-big-Index.db: truncated"))
        << r.error().to_string();
    // The limit in the message is the length of the cut input, which tells the reader where the
    // data ran out.
    EXPECT_NE(r.error().to_string().find("limit " + std::to_string(n)), std::string::npos) << r.error().to_string();
  }
  Bytes8 backwards;
  // The second entry starts at offset 6 and drops from position 16 to 5. The message names both
  // positions and the offset.
  entry(backwards, "k1", {0x10});
  entry(backwards, "k2", {0x05});
  auto r = parse_index_data(backwards, "Index.db x", {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(),
            "Data corruption: Index.db x: entry at offset 6 has Data.db position 5, not after the previous entry's 16");
  IndexReadOptions bounded;
  // The third entry's position is 32, equal to the data size. The bound is exclusive, since no
  // partition can start at the end of Data.db.
  bounded.data_size = 0x20;
  auto beyond = parse_index_data(good, "Index.db x", bounded);
  ASSERT_FALSE(beyond);
  EXPECT_NE(beyond.error().to_string().find("beyond the Data.db length 32"), std::string::npos);
}

// Without the option the header bytes are read as entries with empty keys at positions 0, 1 and 0.
// The third does not come after the second, so the parse fails instead of returning made-up
// partitions.
TEST(IndexReaderTest, OwnHeaderOnlyWhenAllowed) {
  Bytes8 b = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 0};  // version 1, 1 entry
  entry(b, "k", {0x00});
  IndexReadOptions own;
  own.allow_own_header = true;
  auto with = parse_index_data(b, "Index.db x", own);
  ASSERT_TRUE(with);
  EXPECT_EQ(with->header_size, 20u);
  ASSERT_EQ(with->entries.size(), 1u);
  EXPECT_EQ(Bytes8(with->entries[0].key.begin(), with->entries[0].key.end()), Bytes8{'k'});
  EXPECT_EQ(with->entries[0].position, 0u);
  // Read as Cassandra's Index.db the same bytes are not an index.
  EXPECT_FALSE(parse_index_data(b, "Index.db x", {}));
}

TEST(IndexReaderTest, LoadAndGet) {
  test::TempDir dir;
  Bytes8 b;
  entry(b, "k1", {0x00});
  entry(b, "k2", {0x10});
  const auto path = dir.write("Index.db", std::string(b.begin(), b.end())).string();
  auto r = load_index(path, {});
  ASSERT_TRUE(r);
  const Bytes8 k2 = {'k', '2'};
  ASSERT_TRUE(r->get(k2));
  EXPECT_EQ(r->get(k2)->position, 0x10u);
  // A key that is a prefix of stored keys must not match: lookup compares whole keys.
  EXPECT_FALSE(r->get(Bytes8{'k'}));
  // A missing file and an empty one are different errors, NotFound and Corruption, and both
  // messages name the path.
  auto missing = load_index((dir.path() / "none").string(), {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "Not found: Index.db file not found: " + (dir.path() / "none").string());
  const auto empty = dir.write("Empty.db", "").string();
  auto e = load_index(empty, {});
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().to_string(), "Data corruption: Index.db file is empty: " + empty);
  // Duplicate keys: both kept, the last one found.
  Bytes8 dup;
  // Equal keys still need rising positions, here 1 and 2, or the parser would refuse the file
  // before the lookup is reached.
  entry(dup, "k", {0x01});
  entry(dup, "k", {0x02});
  auto d = parse_index_data(dup, "x", {});
  ASSERT_TRUE(d);
  IndexReader reader("x", std::move(d->entries));
  EXPECT_EQ(reader.entries().size(), 2u);
  EXPECT_EQ(reader.get(Bytes8{'k'})->position, 2u);
}

// Many keys, among them the empty key, keys that are prefixes of others
// and duplicates: each is found at its last entry, absent keys are not,
// and each entry's next position is the following entry's.
TEST(IndexReaderTest, GetFindsEveryKeyAndTheNextPartition) {
  Bytes8 b;
  std::vector<std::string> keys = {""};
  for (int i = 0; i < 3000; ++i) keys.push_back("key" + std::to_string(i));
  keys.push_back("key1");  // a duplicate: the later entry wins
  std::vector<std::uint64_t> positions;
  // The empty key, 3000 numbered keys and the duplicate make 3002 entries, so the last position is
  // 5 * 3001 = 15005.
  for (size_t i = 0; i < keys.size(); ++i) {
    const std::uint64_t position = 5 * i;  // below 2^14: one or two vint bytes
    positions.push_back(position);
    std::vector<std::uint8_t> vint;
    if (position < 0x80) {
      vint = {static_cast<std::uint8_t>(position)};
    } else {
      // A two-byte vint has the prefix bits 10 and 14 value bits. For 15005, or 0x3A9D, this gives
      // 0xBA 0x9D. From 2^14 on the high byte would run into the prefix, so many more keys would
      // need a longer form.
      vint = {static_cast<std::uint8_t>(0x80 | (position >> 8)), static_cast<std::uint8_t>(position)};
    }
    entry(b, keys[i], vint);
  }
  auto parsed = parse_index_data(b, "x", {});
  ASSERT_TRUE(parsed) << parsed.error().to_string();
  // The file's bytes and 4 bytes an entry, nothing copied out of them.
  EXPECT_LE(parsed->entries.memory_bytes(), b.size() + 4 * keys.size());
  IndexReader reader("x", std::move(parsed->entries));
  ASSERT_EQ(reader.entries().size(), keys.size());
  // The key table is built by the first lookup: threads looking up at once
  // all find their keys.
  {
    std::vector<std::thread> threads;
    std::atomic<size_t> found{0};
    // No lookup may come before this loop, or the table would already exist and the threads would
    // not compete to build it. They look up key0 to key3.
    for (size_t t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        // t is captured by value because the loop changes it while earlier threads run. The
        // counter is atomic, and it is read after all threads have joined.
        const Bytes8 key(keys[t + 1].begin(), keys[t + 1].end());
        if (reader.get(key)) ++found;
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(found.load(), 4u);
  }
  for (size_t i = 0; i < keys.size(); ++i) {
    const Bytes8 key(keys[i].begin(), keys[i].end());
    const std::optional<IndexEntry> found = reader.get(key);
    ASSERT_TRUE(found) << keys[i];
    // key1 sits at indexes 2 and 3001. Both must give 15005, the position of the later entry, and
    // not 10.
    const std::uint64_t expected = keys[i] == "key1" ? positions.back() : positions[i];
    EXPECT_EQ(found->position, expected) << keys[i];
    EXPECT_EQ(Bytes8(found->key.begin(), found->key.end()), key);
  }
  // Covers prefixes of stored keys, the number just past the last one and key1 with a zero byte
  // added. The explicit length 5 keeps that zero byte in the string.
  const std::vector<std::string> absent_keys = {"key", "key3000", "ke", "key00", std::string("key1\0", 5)};
  for (const std::string& absent : absent_keys) {
    EXPECT_FALSE(reader.get(Bytes8(absent.begin(), absent.end()))) << absent;
  }
  for (size_t i = 0; i + 1 < reader.entries().size(); ++i) {
    // The next position follows the entry passed in, not its key: the first key1 entry gives 15,
    // although a lookup of key1 finds the last one.
    ASSERT_EQ(reader.next_position(reader.entries()[i]), std::optional<std::uint64_t>(positions[i + 1]));
  }
  // The last partition has no following entry to bound it, so a caller has to handle nullopt.
  EXPECT_EQ(reader.next_position(reader.entries().back()), std::nullopt);
  // An index without entries finds nothing.
  const IndexReader empty("y", {});
  EXPECT_FALSE(empty.get(Bytes8{}));
}

TEST(IndexReaderTest, PromotedIndexFrame) {
  struct Case {
    const char* name;
    Bytes8 bytes;
    bool improved;
    std::string error;
    size_t blocks;
  };
  // header length 3, live deletion, 2 blocks of 3 and 2 bytes, offsets 0 and 3.
  const Bytes8 oa = {3, 0x80, 2, 'a', 'a', 'a', 'b', 'b', 0, 0, 0, 0, 0, 0, 0, 3};
  // The older form spends 12 bytes on a live deletion where the other needs the single byte 0x80.
  // One block of one byte and its offset 0 follow.
  Bytes8 nb = {14, 0x7F, 0xFF, 0xFF, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0, 1, 'x', 0, 0, 0, 0};
  Bytes8 bad_offset = oa;
  // Offset 9 lies beyond the 5 block bytes, so the decoder must check it before cutting out the
  // block.
  bad_offset.back() = 9;
  Bytes8 too_many = oa;
  // 100 blocks would need 400 bytes of offsets in a 16-byte buffer. The count has to be checked
  // before anything is sized or read by it.
  too_many[2] = 100;
  const std::vector<Case> cases = {
      {"oa live", oa, true, "", 2},
      {"nb live", nb, false, "", 1},
      {"offset outside", bad_offset, true, "promoted index block 1 has offset 9", 0},
      {"count too large", too_many, true, "promoted index block count 100", 0},
      {"truncated deletion", Bytes8{3, 0x00, 1}, true, "truncated partition deletion", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = decode_promoted_index(c.bytes, c.improved, "pi");
    if (!c.error.empty()) {
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().to_string().find(c.error), std::string::npos) << r.error().to_string();
      continue;
    }
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_TRUE(r->partition_deletion.live);
    ASSERT_EQ(r->blocks.size(), c.blocks);
  }
  auto r = decode_promoted_index(oa, true, "pi");
  EXPECT_EQ(std::string(r->blocks[0].begin(), r->blocks[0].end()), "aaa");
  EXPECT_EQ(std::string(r->blocks[1].begin(), r->blocks[1].end()), "bb");
}

TEST(PartitionCatalogueTest, RegistrationAndOrder) {
  SSTableIndex index;
  // Registered out of order and with key {1} twice. The sorted keys list it once, a prefix sorts
  // before the longer key, and the later position 40 replaces 30. The bare name is what follows
  // the last dot, so a.b.c is listed under c.
  index.register_location({"ks1.users", {1, 0}, 10, 0});
  index.register_location({"ks1.users", {2}, 20, 0});
  index.register_location({"ks1.users", {1}, 30, 0});
  index.register_location({"ks1.users", {1}, 40, 0});
  index.register_location({"ks2.users", {9}, 50, 0});
  index.register_location({"a.b.c", {9}, 60, 0});
  EXPECT_EQ(index.sorted_keys().at("ks1.users"), (std::vector<KeyBytes>{{1}, {1, 0}, {2}}));
  EXPECT_EQ(index.find("ks1.users", {1})->position, 40u);
  EXPECT_EQ(index.by_bare_name().at("users"), (std::vector<std::string>{"ks1.users", "ks2.users"}));
  EXPECT_EQ(index.by_bare_name().at("c"), (std::vector<std::string>{"a.b.c"}));

  // Built from Index.db entries by one sort, with the same result.
  Bytes8 file;
  // The keys are unsorted but the positions rise from 1 to 4, as the parser requires. The explicit
  // length in the second key keeps its zero byte.
  entry(file, "\x02", {1});
  entry(file, std::string("\x01\x00", 2), {2});
  entry(file, "\x01", {3});
  entry(file, "\x01", {4});
  auto parsed = parse_index_data(file, "Index.db x", {});
  ASSERT_TRUE(parsed) << parsed.error().to_string();
  const SSTableIndex built = SSTableIndex::from_entries("ks.t", parsed->entries);
  EXPECT_EQ(built.sorted_keys().at("ks.t"), (std::vector<KeyBytes>{{1}, {1, 0}, {2}}));
  EXPECT_EQ(built.find("ks.t", {1})->position, 4u);
  EXPECT_EQ(built.by_bare_name().at("t"), (std::vector<std::string>{"ks.t"}));
}

}  // namespace
}  // namespace hx
