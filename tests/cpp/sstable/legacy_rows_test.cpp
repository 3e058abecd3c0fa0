// Which generations the block and partition decoders behind our own header
// read: only a Data.db that starts with our own header and carries version
// code 0 to 3 (block entries) or 5 (schema-driven partitions). Every
// generation Cassandra wrote takes the row walk, whatever version code its
// format maps to. And how such a generation hands its partitions on.
#include "sstable/legacy_rows.h"

#include <gtest/gtest.h>

#include <string>

#include "base/crc32.h"
#include "format/legacy/legacy_bytes.h"
#include "format/values/byte_comparable.h"
#include "sstable/fixture_paths.h"
#include "sstable/legacy_partitions.h"
#include "sstable/sstable_reader.h"
#include "test_support/temp_dir.h"

namespace hx {
namespace {

using B = std::vector<std::uint8_t>;
using legacy::testing::ByteBuilder;

std::shared_ptr<SSTableReader> open_reader(const std::string& path) {
  auto reader = SSTableReader::open(path, Config::default_config(), nullptr);
  EXPECT_TRUE(reader.has_value()) << path << ": " << (reader ? "" : reader.error().to_string());
  return reader ? *reader : nullptr;
}

TEST(LegacyRoutes, EveryCassandraGenerationTakesTheRowWalk) {
  std::vector<std::string> files = test::data_files_under("cassandra-generated");
  if (const auto legacy = test::legacy_fixtures_if_present()) {
    const auto shared = legacy->data_files();
    files.insert(files.end(), shared.begin(), shared.end());
  }
  ASSERT_FALSE(files.empty());
  size_t bti = 0;
  for (const auto& file : files) {
    auto reader = SSTableReader::open(file, Config::default_config(), nullptr);
    if (!reader) continue;  // damaged fixtures are refused at open, by design
    const auto& r = **reader;
    if (r.header().version_code == static_cast<std::uint8_t>(SSTableVersion::V5_0Bti)) ++bti;
    EXPECT_EQ(data_layout_of(r), DataLayout::RowWalk) << file;
    EXPECT_TRUE(require_row_walk(r).has_value()) << file;
    auto rows = read_legacy_rows(r, nullptr, KeyRange{}, [](LegacyRow&) -> Status { return {}; });
    ASSERT_FALSE(rows.has_value()) << file;
    EXPECT_EQ(rows.error().kind(), ErrorKind::UnsupportedFormat) << file;
  }
  // The "da" generations carry the same version code as the schema-driven
  // layout; they must be among the files checked.
  EXPECT_GT(bti, 0u);
}

// Our own 35-byte Data.db header for keyspace "ks", table "t".
ByteBuilder own_header(std::uint32_t magic, std::uint16_t version) {
  ByteBuilder b;
  b.be(magic, 4).be(version, 2).raw(B(16, 0xAB)).raw({2, 'k', 's', 1, 't'}).be(1, 8);
  return b;
}

std::string write(const test::TempDir& dir, const B& bytes) {
  const auto path = dir.write("ks/t-1b2c/legacy-Data.db", std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  return path.string();
}

TableSchema text_keyed() { return legacy::testing::id_and_value_table("text", "int"); }

TEST(LegacyRoutes, OwnLegacyGenerationReadsItsEntriesWithAnInclusiveRange) {
  test::TempDir dir;
  ByteBuilder entries;
  for (std::string_view key : {"a", "b", "c"}) entries.sized("t").sized(key).vint(0);
  ByteBuilder file = own_header(0x6F610000, 1);
  file.be(entries.out.size(), 4).be(crc32_ieee(entries.out), 4).raw(entries.out);
  auto reader = open_reader(write(dir, file.out));
  ASSERT_TRUE(reader);
  ASSERT_EQ(data_layout_of(*reader), DataLayout::LegacyEntries);
  const auto schema = text_keyed();
  std::vector<std::string> keys;
  KeyRange range{B{'b'}, B{'c'}};
  auto read = read_legacy_rows(*reader, &schema, range, [&](LegacyRow& row) -> Status {
    keys.emplace_back(row.key.begin(), row.key.end());
    EXPECT_EQ(row.table, "t");
    return {};
  });
  ASSERT_TRUE(read.has_value()) << read.error().to_string();
  EXPECT_EQ(keys, (std::vector<std::string>{"b", "c"}));
  // The row walk refuses the generation instead of reading entries as rows.
  EXPECT_FALSE(require_row_walk(*reader).has_value());
}

TEST(LegacyRoutes, ADamagedLegacyBlockEndsTheReadAfterTheRowsBeforeIt) {
  test::TempDir dir;
  ByteBuilder file = own_header(0xAD010000, 1);
  for (int block = 0; block < 2; ++block) {
    ByteBuilder entries;
    entries.sized("t").sized(block == 0 ? "a" : "b").vint(0);
    file.be(entries.out.size(), 4).be(crc32_ieee(entries.out) ^ (block == 1 ? 1u : 0u), 4).raw(entries.out);
  }
  auto reader = open_reader(write(dir, file.out));
  ASSERT_TRUE(reader);
  ASSERT_EQ(data_layout_of(*reader), DataLayout::LegacyEntries);
  const auto schema = text_keyed();
  std::vector<std::string> keys;
  auto read = read_legacy_rows(*reader, &schema, KeyRange{}, [&](LegacyRow& row) -> Status {
    keys.emplace_back(row.key.begin(), row.key.end());
    return {};
  });
  EXPECT_EQ(keys, (std::vector<std::string>{"a"}));
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().kind(), ErrorKind::Corruption);
  EXPECT_NE(read.error().message().find("checksum"), std::string::npos) << read.error().message();
}

ByteBuilder& schema_partition(ByteBuilder& b, std::string_view key, std::uint32_t v) {
  b.raw({0}).be(1, 8).vint(1).sized(key).raw({0}).vint(1).sized("ck").be(1, 8).raw({0}).vint(1).sized("v").vint(4);
  return b.be(v, 4);
}

TEST(LegacyRoutes, OwnSchemaDrivenGenerationReadsWholePartitions) {
  test::TempDir dir;
  ByteBuilder file = own_header(0x64610000, 2);
  for (auto [k, v] : {std::pair{"p1", 1u}, std::pair{"p2", 2u}}) schema_partition(file, k, v);
  const auto path = write(dir, file.out);
  auto reader = open_reader(path);
  ASSERT_TRUE(reader);
  ASSERT_EQ(data_layout_of(*reader), DataLayout::SchemaPartitions);
  const auto schema = text_keyed();
  std::vector<LegacyRow> rows;
  auto read = read_legacy_rows(*reader, &schema, KeyRange{}, [&](LegacyRow& row) -> Status {
    rows.push_back(row);
    return {};
  });
  ASSERT_TRUE(read.has_value()) << read.error().to_string();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].table, "ks.t");
  EXPECT_EQ(rows[1].key, (B{'p', '2'}));
  ASSERT_EQ(rows[1].cells.size(), 2u);
  EXPECT_TRUE(values_equal(rows[1].cells[0].second, Value::text("p2")));
  EXPECT_TRUE(values_equal(rows[1].cells[1].second, Value::integer(2)));

  // A cut partition is an error naming the file and offset, not fewer rows.
  file.out.resize(file.out.size() - 2);
  test::TempDir cut_dir;
  auto cut = open_reader(write(cut_dir, file.out));
  ASSERT_TRUE(cut);
  size_t seen = 0;
  auto failed = read_legacy_rows(*cut, &schema, KeyRange{}, [&](LegacyRow&) -> Status {
    ++seen;
    return {};
  });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), ErrorKind::Corruption);
  EXPECT_NE(failed.error().message().find("legacy-Data.db"), std::string::npos) << failed.error().message();
  EXPECT_NE(failed.error().message().find("offset"), std::string::npos);
  // Read a partition at a time: the whole one before it was handed on.
  EXPECT_EQ(seen, 1u);
}

// Table ks.t: key (a text, b text), clustering c int, column data text.
TableSchema composite_keyed() {
  TableSchema s;
  s.keyspace = "ks";
  s.table = "t";
  s.partition_keys = {KeyColumn{"a", "text", 0}, KeyColumn{"b", "text", 1}};
  s.clustering_keys.push_back(ClusteringColumn{"c", "int", 0, ClusteringOrder::Asc});
  s.columns = {ColumnSchema{"a", "text"}, ColumnSchema{"b", "text"}, ColumnSchema{"c", "int"},
               ColumnSchema{"data", "text"}};
  return s;
}

struct EntrySpec {
  std::string a;
  std::string b;
  int c;
  std::string data;
};

// Our header, then one block of entries of table t a block.
B entry_blocks(const std::vector<std::vector<EntrySpec>>& blocks) {
  ByteBuilder file = own_header(0x6F610000, 1);
  for (const auto& block : blocks) {
    ByteBuilder entries;
    for (const EntrySpec& e : block) {
      ByteBuilder key;
      key.sized(e.a).sized(e.b).vint(4).be(static_cast<std::uint32_t>(e.c), 4);
      entries.sized("t").sized(key.out).sized(e.data);
    }
    file.be(entries.out.size(), 4).be(crc32_ieee(entries.out), 4).raw(entries.out);
  }
  return file.out;
}

// The serialised key of (a, b): each a 16-bit length, the bytes and a zero.
B composite_key(const std::string& a, const std::string& b) {
  B out;
  for (const std::string* part : {&a, &b}) {
    out.push_back(static_cast<std::uint8_t>(part->size() >> 8));
    out.push_back(static_cast<std::uint8_t>(part->size()));
    out.insert(out.end(), part->begin(), part->end());
    out.push_back(0);
  }
  return out;
}

struct PartitionsRead {
  std::vector<std::pair<B, std::vector<int>>> partitions;  // key, clustering values
  Status status;
};

PartitionsRead read_partitions_of(const std::string& path, const TableSchema& schema) {
  PartitionsRead out;
  auto reader = open_reader(path);
  if (!reader) return out;
  reader->set_table_schema(std::make_shared<const TableSchema>(schema));
  auto decoder = GenerationDecoder::create(*reader, &schema);
  EXPECT_TRUE(decoder) << decoder.error().to_string();
  if (!decoder) return out;
  out.status = read_legacy_partitions(*reader, **decoder, LegacyReadOptions{}, [&](Partition& p) -> Status {
    std::vector<int> rows;
    for (const Unfiltered& u : p.unfiltereds) rows.push_back(std::get<Row>(u).clustering.at(0).get<Value::Kind::Integer>());
    out.partitions.emplace_back(p.key, std::move(rows));
    return {};
  });
  return out;
}

// The entries of one key lie in several blocks, apart, out of clustering
// order: they come out as one partition, its rows in clustering order, and
// the partitions by token, then key bytes, not in the order of the file.
TEST(LegacyRoutes, EntriesComeOutAsPartitionsInTokenOrder) {
  test::TempDir dir;
  const B file = entry_blocks({{{"p", "1", 3, "x"}, {"q", "1", 1, "x"}},
                               {{"r", "2", 1, "x"}, {"p", "1", 2, "x"}},
                               {{"s", "3", 1, "x"}, {"p", "1", 1, "x"}, {"q", "1", 2, "x"}}});
  const PartitionsRead got = read_partitions_of(write(dir, file), composite_keyed());
  ASSERT_TRUE(got.status.has_value()) << got.status.error().to_string();
  std::vector<std::pair<B, std::vector<int>>> want = {{composite_key("p", "1"), {1, 2, 3}},
                                                      {composite_key("q", "1"), {1, 2}},
                                                      {composite_key("r", "2"), {1}},
                                                      {composite_key("s", "3"), {1}}};
  std::sort(want.begin(), want.end(), [](const auto& x, const auto& y) {
    return std::pair{partition_token(x.first), x.first} < std::pair{partition_token(y.first), y.first};
  });
  EXPECT_EQ(got.partitions, want);
}

// Two entries of one row are no row a writer leaves: an error naming the
// file and both entries, never two rows or a silent choice.
TEST(LegacyRoutes, TwoEntriesOfOneRowAreCorruption) {
  test::TempDir dir;
  const B file = entry_blocks({{{"p", "1", 1, "x"}, {"q", "1", 1, "x"}}, {{"p", "1", 1, "y"}}});
  const PartitionsRead got = read_partitions_of(write(dir, file), composite_keyed());
  ASSERT_FALSE(got.status.has_value());
  EXPECT_EQ(got.status.error().kind(), ErrorKind::Corruption);
  const std::string text = got.status.error().to_string();
  EXPECT_NE(text.find("legacy-Data.db: the entries at offsets 43 and "), std::string::npos) << text;
  EXPECT_NE(text.find("hold the same row"), std::string::npos) << text;
}

}  // namespace
}  // namespace hx
