// The Partitions.db and Rows.db tries of every real "bti" generation,
// enumerated and walked, against the partitions Cassandra's own dump lists
// for that generation.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <random>
#include <atomic>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "format/bti/trie_walk.h"
#include "format/compression/decompress.h"
#include "format/values/byte_comparable.h"
#include "sstable/block_io.h"
#include "sstable/fixture_paths.h"
#include "sstable/sstable_reader.h"
#include "test_support/legacy_fixtures.h"

namespace hx {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Lines of a dump, gzipped or not.
std::vector<nlohmann::json> dump_lines(const fs::path& plain) {
  std::vector<nlohmann::json> out;
  fs::path path = plain;
  // The plain file wins if both exist. gzopen also reads files that are not compressed, so one
  // loop serves both.
  if (!fs::exists(path)) path += ".gz";
  gzFile f = gzopen(path.string().c_str(), "rb");
  // An unreadable dump gives an empty list instead of an error; callers have to check that they
  // got lines.
  if (f == nullptr) return out;
  std::string text;
  char buf[65536];
  int n = 0;
  while ((n = gzread(f, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  gzclose(f);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // The last line may lack its newline. Empty lines are skipped because they are not valid JSON.
    if (end == std::string::npos) end = text.size();
    if (end > start) out.push_back(nlohmann::json::parse(text.substr(start, end - start)));
    start = end + 1;
  }
  return out;
}

// Cassandra's dump of the generation a Data.db belongs to.
fs::path trie_dump_of(const std::string& data_file) {
  const fs::path p(data_file);
  const std::string name = p.filename().string();
  // Cuts the 8 characters of "-Data.db", so da-1-bti-Data.db becomes da-1-bti.jsonl.
  const std::string stem = name.substr(0, name.size() - std::string("-Data.db").size()) + ".jsonl";
  const std::string s = p.string();
  // The last "/data/" is taken, so a directory of that name higher up in the path does no harm.
  // The part before it is shared by the data and dump trees, which have the same two directory
  // levels below.
  const auto data = s.rfind("/data/");
  if (data != std::string::npos && s.find("cassandra-generated") != std::string::npos) {
    return fs::path(s.substr(0, data)) / "dump" / p.parent_path().parent_path().filename() / p.parent_path().filename() / stem;
  }
  // <legacy fixtures>/da/legacy_tables/<table>/ -> legacy-dumps/da/legacy_tables/<table>/
  return test::test_data_dir() / "cassandra-generated" / "legacy-dumps" / "da" / "legacy_tables" /
         p.parent_path().filename() / stem;
}

// Returns the uncompressed contents of Data.db, since the positions stored in the tries and dumps
// count uncompressed bytes. After a failed read it records the failure and returns what it has,
// because gtest's ASSERT macros cannot be used in a function that returns a value.
Bytes whole_data(const SSTableReader& reader) {
  Bytes all;
  std::atomic<std::uint64_t> cursor{0};
  while (true) {
    auto block = read_chunk(reader, cursor);
    EXPECT_TRUE(block) << block.error().to_string();
    if (!block || !*block) break;
    if (reader.compression_info()) {
      auto plain = decompress_chunk(reader.compression()->algorithm, **block);
      EXPECT_TRUE(plain) << plain.error().to_string();
      if (!plain) break;
      all.insert(all.end(), plain->begin(), plain->end());
    } else {
      all.insert(all.end(), (*block)->begin(), (*block)->end());
    }
  }
  return all;
}

bool is_prefix(std::span<const std::uint8_t> prefix, std::span<const std::uint8_t> of) {
  // The size comparison comes first and keeps std::equal from reading past the end of `of`. An
  // empty prefix matches everything.
  return prefix.size() <= of.size() && std::equal(prefix.begin(), prefix.end(), of.begin());
}

// Follows each trie entry to the partition it points at, directly or through Rows.db, and reads
// the key there. That key is encoded again and compared with the trie path, then looked up. At the
// end the positions found are matched with those of the dump.
TEST(BtiTrieFiles, EveryPartitionOfEveryGenerationIsInItsTrie) {
  auto files = test::data_files_under("cassandra-generated/da");
  const auto legacy = test::legacy_fixtures_if_present();
  if (legacy) {
    for (const auto& f : legacy->data_files("da")) files.push_back(f);
  }
  ASSERT_GE(files.size(), 30u);
  size_t wide_partitions = 0;
  size_t ordered_generations = 0;
  for (const auto& path : files) {
    SCOPED_TRACE(path);
    auto opened = SSTableReader::open(path, Config::default_config(), nullptr);
    ASSERT_TRUE(opened) << opened.error().to_string();
    const SSTableReader& reader = **opened;
    ASSERT_TRUE(reader.partitions_db());
    const Bytes& partitions = *reader.partitions_db();
    // Used when a generation has no Rows.db, so that the image below can be built in either case.
    const Bytes empty;
    const Bytes& rows = reader.rows_db() ? *reader.rows_db() : empty;
    const bti::TrieImage rows_image{rows, "Rows.db"};
    // The partitioner decides how keys are encoded in the trie: with a byte-ordered one the key
    // itself gives the order, so the other encoding would not match the paths.
    const bool ordered = reader.statistics() && reader.statistics()->partitioner.find("ByteOrdered") != std::string::npos;
    ordered_generations += ordered;
    const Bytes data = whole_data(reader);

    auto footer = bti::read_partitions_footer(partitions);
    ASSERT_TRUE(footer) << footer.error().to_string();
    auto entries = bti::enumerate_partitions(partitions);
    ASSERT_TRUE(entries) << entries.error().to_string();
    // The footer stores its own key count, which catches entries that the enumeration skipped or
    // returned twice.
    EXPECT_EQ(entries->size(), footer->key_count);

    std::vector<std::uint64_t> positions;
    Bytes previous_full;
    for (const auto& entry : *entries) {
      // The position refers to Data.db unless in_rows_db is set. Then it refers to an entry in
      // Rows.db, which holds the real data position.
      std::uint64_t data_position = entry.payload.position;
      if (entry.payload.in_rows_db) {
        auto rows_entry = bti::read_rows_entry(rows_image, entry.payload.position);
        ASSERT_TRUE(rows_entry) << rows_entry.error().to_string();
        data_position = rows_entry->data_position;
        ++wide_partitions;
        auto blocks = bti::enumerate_row_index(rows_image, rows_entry->trie_root);
        ASSERT_TRUE(blocks) << blocks.error().to_string();
        // One entry per block, and one past the end of the partition.
        EXPECT_EQ(blocks->size(), std::size_t{rows_entry->block_count} + 1);
        for (size_t i = 1; i < blocks->size(); ++i) {
          // Strictly increasing separators and offsets are what lets a search pick one block and
          // rules out empty or repeated blocks.
          EXPECT_LT((*blocks)[i - 1].key, (*blocks)[i].key) << "separator " << i;
          EXPECT_LT((*blocks)[i - 1].payload.offset, (*blocks)[i].payload.offset) << "block " << i;
        }
        ASSERT_FALSE(blocks->empty());
        // The first separator is empty, so every clustering key sorts at or after it and falls
        // into some block.
        EXPECT_TRUE(blocks->front().key.empty());
        // Offsets count from the start of the partition, so the partition's position is added
        // before comparing with the file size.
        EXPECT_LE(data_position + static_cast<std::uint64_t>(blocks->back().payload.offset), data.size());
      }
      ASSERT_LE(data_position + 2, data.size());
      // The key length is a big-endian 16-bit number: the bytes 1 and 4 mean 260.
      const std::uint64_t key_length = (std::uint64_t{data[data_position]} << 8) | data[data_position + 1];
      // Two length bytes, the key and at least one byte of deletion time must fit, hence the 3.
      ASSERT_LE(data_position + 3 + key_length, data.size());
      const std::span<const std::uint8_t> key(data.data() + data_position + 2, key_length);
      if (entry.payload.in_rows_db) {
        auto rows_entry = bti::read_rows_entry(rows_image, entry.payload.position);
        // Rows.db repeats the partition key, and it must be the one stored in Data.db.
        EXPECT_TRUE(std::equal(key.begin(), key.end(), rows_entry->key.begin(), rows_entry->key.end()));
      }
      const Bytes full = ordered ? byte_comparable_ordered_partition_key(key) : byte_comparable_partition_key(key);
      // The trie stores only as much of a key as it needs to tell it from the others, so the path
      // is a prefix and seldom proves a match by itself.
      EXPECT_TRUE(is_prefix(entry.key, full)) << "trie key is not a prefix of the key's encoding";
      // previous_full starts empty, which sorts before any encoded key, so the first partition
      // passes as well.
      EXPECT_LT(previous_full, full) << "partitions out of trie order";
      previous_full = full;
      // The hash byte is optional in a payload. Where present, it lets a lookup turn down most
      // keys that merely share the stored prefix.
      if (entry.payload.hash_byte) EXPECT_EQ(*entry.payload.hash_byte, partition_hash_byte(key));
      auto found = bti::partitions_lookup(partitions, full, partition_hash_byte(key));
      ASSERT_TRUE(found) << found.error().to_string();
      ASSERT_TRUE(found->has_value());
      // The lookup by the full key must reach the same payload that the enumeration listed.
      EXPECT_EQ(**found, entry.payload);
      positions.push_back(data_position);
    }

    std::vector<std::uint64_t> dumped;
    for (const auto& line : dump_lines(trie_dump_of(path))) dumped.push_back(line["partition"]["position"]);
    ASSERT_FALSE(dumped.empty()) << trie_dump_of(path);
    std::sort(dumped.begin(), dumped.end());
    // Both lists are sorted so that equal indexes mean the same partition in the loop below.
    std::sort(positions.begin(), positions.end());
    // The dump gives the position of a partition's first row (its static row
    // left out), so each must fall after the header of the partition the trie
    // points at and before the next one: the header's key and deletion time
    // (one 0x80 byte when live, else 12 bytes).
    ASSERT_EQ(positions.size(), dumped.size());
    for (size_t i = 0; i < positions.size(); ++i) {
      const std::uint64_t start = positions[i];
      // With a partition at 100 and a 4-byte key, the deletion time is at 106. The header then
      // ends at 107 when the partition is live and at 118 when it is deleted.
      const std::uint64_t deletion_at = start + 2 + ((std::uint64_t{data[start]} << 8) | data[start + 1]);
      ASSERT_LT(deletion_at, data.size());
      const std::uint64_t header_end = deletion_at + (data[deletion_at] == 0x80 ? 1 : 12);
      // The last partition has no successor, so the end of the data bounds it.
      const std::uint64_t next = i + 1 < positions.size() ? positions[i + 1] : data.size();
      EXPECT_LE(header_end, dumped[i]) << "partition " << i;
      EXPECT_LT(dumped[i], next) << "partition " << i;
    }
  }
  EXPECT_GT(wide_partitions, 0u);
  if (legacy) EXPECT_EQ(ordered_generations, 4u);  // the shared legacy tables
}

// Keys that are not in the generation are not found, even when they share
// most of a present key's trie path.
TEST(BtiTrieFiles, AbsentKeysAreNotFound) {
  const auto files = test::data_files_under("cassandra-generated/da/set5_sizes");
  const auto many = std::find_if(files.begin(), files.end(), [](const std::string& f) { return f.find("/many-") != std::string::npos; });
  ASSERT_NE(many, files.end());
  auto opened = SSTableReader::open(*many, Config::default_config(), nullptr);
  ASSERT_TRUE(opened) << opened.error().to_string();
  const Bytes& partitions = *(*opened)->partitions_db();
  size_t found = 0;
  // Steps of 97 below 20000 give 207 keys spread over the whole range, which is why more than 200
  // must be found.
  for (int i = 0; i < 20000; i += 97) {
    char key[16];
    std::snprintf(key, sizeof key, "key-%05d", i);
    // Length 9 covers "key-" and five digits and leaves out the terminating zero that snprintf
    // writes. The absent keys have 10 characters.
    const std::span<const std::uint8_t> present(reinterpret_cast<const std::uint8_t*>(key), 9);
    auto hit = bti::partitions_lookup(partitions, byte_comparable_partition_key(present), partition_hash_byte(present));
    ASSERT_TRUE(hit) << hit.error().to_string();
    EXPECT_TRUE(hit->has_value()) << key;
    found += hit->has_value();
    std::snprintf(key, sizeof key, "nokey%05d", i);
    const std::span<const std::uint8_t> absent(reinterpret_cast<const std::uint8_t*>(key), 10);
    auto miss = bti::partitions_lookup(partitions, byte_comparable_partition_key(absent), partition_hash_byte(absent));
    ASSERT_TRUE(miss) << miss.error().to_string();
    // A miss or, rarely, a candidate the caller rejects on its key: never a
    // candidate whose hash byte disagrees.
    if (*miss && (*miss)->hash_byte) EXPECT_EQ(*(*miss)->hash_byte, partition_hash_byte(absent));
  }
  EXPECT_GT(found, 200u);
}

TEST(BtiTrieFiles, WidePartitionRowIndexHasManyOrderedBlocks) {
  const auto files = test::data_files_under("cassandra-generated/da/set5_sizes");
  const auto wide = std::find_if(files.begin(), files.end(), [](const std::string& f) { return f.find("/wide-") != std::string::npos; });
  ASSERT_NE(wide, files.end());
  auto opened = SSTableReader::open(*wide, Config::default_config(), nullptr);
  ASSERT_TRUE(opened) << opened.error().to_string();
  const SSTableReader& reader = **opened;
  ASSERT_TRUE(reader.rows_db());
  // Partition 1 (int key) holds 4000 rows.
  const Bytes key{0, 0, 0, 1};
  // The lookup takes the encoded key for the path and the hash of the raw key for the check, so
  // both must come from the same bytes.
  auto hit = bti::partitions_lookup(*reader.partitions_db(), byte_comparable_partition_key(key), partition_hash_byte(key));
  ASSERT_TRUE(hit) << hit.error().to_string();
  ASSERT_TRUE(hit->has_value());
  ASSERT_TRUE((*hit)->in_rows_db);
  const bti::TrieImage rows{*reader.rows_db(), "Rows.db"};
  auto entry = bti::read_rows_entry(rows, (*hit)->position);
  ASSERT_TRUE(entry) << entry.error().to_string();
  // The partition starts the file. The slice checks below depend on this, because they compare
  // offsets within the partition with positions in Data.db.
  EXPECT_EQ(entry->data_position, 0u);
  EXPECT_FALSE(entry->partition_deletion);
  // As many blocks as the promoted index of the same partition in "big" (1 KiB column index).
  EXPECT_EQ(entry->block_count, 174u);
  auto blocks = bti::enumerate_row_index(rows, entry->trie_root);
  ASSERT_TRUE(blocks) << blocks.error().to_string();
  ASSERT_EQ(blocks->size(), std::size_t{entry->block_count} + 1);
  // Separators ordered like the clustering (int c ascending) they separate.
  const std::vector<ByteComparableColumn> columns{{CqlType(CqlType::Kind::Int), false}};
  // Covers the first two rows, one in the middle and the last.
  for (std::int32_t c : {0, 1, 2000, 3999}) {
    const Bytes v{static_cast<std::uint8_t>(c >> 24), static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 8),
                  static_cast<std::uint8_t>(c)};
    auto point = byte_comparable_clustering(columns, {std::span<const std::uint8_t>(v)}, ClusteringKind::Clustering);
    ASSERT_TRUE(point);
    // A single clustering value is a slice whose two bounds are equal, and it must need exactly
    // one block.
    const auto selected = bti::select_row_index_blocks(*blocks, *point, *point);
    EXPECT_EQ(selected.size(), 1u) << "clustering " << c;
  }
  for (size_t i = 1; i < blocks->size(); ++i) EXPECT_LT((*blocks)[i - 1].key, (*blocks)[i].key);

  // Slices against the rows Cassandra's dump places in each block: every
  // block holding a row of the slice is selected, and at most one more (a
  // bound between a block's last row and the next separator).
  std::vector<std::pair<std::int32_t, std::uint64_t>> dumped_rows;  // (ck, Data.db position)
  for (const auto& line : dump_lines(trie_dump_of(*wide))) {
    // The dump writes key values as strings, so the int key 1 is compared as text.
    if (line["partition"]["key"][0] != "1") continue;
    for (const auto& row : line["rows"]) dumped_rows.emplace_back(row["clustering"][0].get<std::int32_t>(), row["position"]);
  }
  ASSERT_EQ(dumped_rows.size(), 4000u);
  auto be = [](std::int32_t c) {
    return Bytes{static_cast<std::uint8_t>(c >> 24), static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 8),
                 static_cast<std::uint8_t>(c)};
  };
  // An unset bound leaves that side of the slice open.
  struct Slice {
    std::optional<std::int32_t> start;
    bool start_inclusive;
    std::optional<std::int32_t> end;
    bool end_inclusive;
  };
  // The slices cover an excluded start, a single row, each side open, both sides open, and ranges
  // wholly before and after the rows.
  const std::vector<Slice> slices{{1000, true, 1100, false}, {1000, false, 1000, true}, {1000, true, 1000, true},
                                  {std::nullopt, true, 10, true}, {3990, false, std::nullopt, true},
                                  {std::nullopt, true, std::nullopt, true}, {-5, true, -1, true}, {5000, true, 6000, true}};
  for (const auto& slice : slices) {
    // -999 and 9999 merely label an open side in the trace; they take no part in the search.
    SCOPED_TRACE(::testing::Message() << (slice.start ? *slice.start : -999) << ".." << (slice.end ? *slice.end : 9999));
    // The encoded values are named variables declared before the bounds, so they outlive whatever
    // the bounds keep of them. For an open side the 0 is never added to the bound.
    const Bytes start_value = be(slice.start.value_or(0)), end_value = be(slice.end.value_or(0));
    SliceBound start, end;
    if (slice.start) start.values.emplace_back(start_value);
    if (slice.end) end.values.emplace_back(end_value);
    start.inclusive = slice.start_inclusive;
    end.inclusive = slice.end_inclusive;
    auto keys = byte_comparable_slice(columns, start, end);
    ASSERT_TRUE(keys) << keys.error().to_string();
    const auto selected = bti::select_row_index_blocks(*blocks, keys->first, keys->second);
    std::vector<size_t> needed;
    for (const auto& [ck, position] : dumped_rows) {
      // Works out from the slice alone whether a row belongs to it, independently of the byte
      // encoding under test.
      const bool after_start = !slice.start || ck > *slice.start || (slice.start_inclusive && ck == *slice.start);
      const bool before_end = !slice.end || ck < *slice.end || (slice.end_inclusive && ck == *slice.end);
      if (!after_start || !before_end) continue;
      // Moves to the last block that starts at or before the row. With starts at 0, 1000 and 2000,
      // a row at 1500 is in block 1, since 2000 is already beyond it.
      size_t block = 0;
      while (block + 1 < blocks->size() && static_cast<std::uint64_t>((*blocks)[block + 1].payload.offset) <= position) ++block;
      // A block's rows come one after another in the dump, so comparing with the last entry is
      // enough to list each block once.
      if (needed.empty() || needed.back() != block) needed.push_back(block);
    }
    for (size_t b : needed) EXPECT_NE(std::find(selected.begin(), selected.end(), b), selected.end()) << "block " << b;
    // For the two ranges outside the rows nothing is needed, so at most one block may be selected.
    EXPECT_LE(selected.size(), needed.size() + 1);
  }
}

}  // namespace
}  // namespace hx

namespace hx {
namespace {

// Damaged copies of real tries end in a result or an error, never a crash,
// a hang or a read outside the image (the sanitizer build checks the last).
TEST(BtiTrieFiles, DamagedTriesFailCleanly) {
  const auto files = test::data_files_under("cassandra-generated/da/set5_sizes");
  const auto wide = std::find_if(files.begin(), files.end(), [](const std::string& f) { return f.find("/wide-") != std::string::npos; });
  ASSERT_NE(wide, files.end());
  auto opened = SSTableReader::open(*wide, Config::default_config(), nullptr);
  ASSERT_TRUE(opened) << opened.error().to_string();
  const Bytes partitions = *(*opened)->partitions_db();
  const Bytes rows = *(*opened)->rows_db();
  const Bytes key{0, 0, 0, 1};
  const Bytes trie_key = byte_comparable_partition_key(key);
  auto entries = bti::enumerate_partitions(partitions);
  ASSERT_TRUE(entries);
  // Taken from the undamaged trie, so Rows.db is entered at a real entry even when that image is
  // the damaged one. The last such partition wins.
  std::uint64_t rows_offset = 0;
  for (const auto& e : *entries) {
    if (e.payload.in_rows_db) rows_offset = e.payload.position;
  }
  // The standard fixes the sequence of mt19937, so a round that fails can be repeated with the
  // same damage.
  std::mt19937 random(20240601);
  size_t failures = 0;
  for (int round = 0; round < 3000; ++round) {
    Bytes p = partitions, r = rows;
    // Even rounds damage Partitions.db and odd rounds Rows.db. The other image stays intact.
    Bytes& target = round % 2 == 0 ? p : r;
    const int edits = 1 + static_cast<int>(random() % 3);
    for (int e = 0; e < edits; ++e) target[random() % target.size()] = static_cast<std::uint8_t>(random());
    // Cuts the image to between 0 and size - 1 bytes, so an empty image can occur too. As 7 is
    // odd, the cut rounds alternate between the two images.
    if (round % 7 == 0) target.resize(random() % target.size());
    auto listed = bti::enumerate_partitions(p);
    auto found = bti::partitions_lookup(p, trie_key, partition_hash_byte(key));
    const bti::TrieImage image{r, "Rows.db"};
    auto entry = bti::read_rows_entry(image, rows_offset);
    // The row index is walked only if its entry could be read, because the root of the trie comes
    // from that entry.
    if (entry) {
      auto blocks = bti::enumerate_row_index(image, entry->trie_root);
      failures += !blocks;
    }
    // Adds one for each call that returned an error. The values of successful calls are not
    // compared, since damage may leave a readable trie with other contents.
    failures += !listed + !found + !entry;
  }
  // An edit can miss every byte that the calls read, so a single round proves nothing. Over 3000
  // rounds some errors must appear, or the damage never reached the parsers.
  EXPECT_GT(failures, 0u);
}

}  // namespace
}  // namespace hx
