// Which generations the legacy decoders read: only a Data.db that starts
// with this system's own header and carries version code 0 to 3 (entries)
// or 5 (schema-driven partitions). Every generation Cassandra wrote takes
// the row walk, whatever version code its format maps to.
#include "sstable/legacy_rows.h"

#include <gtest/gtest.h>

#include <string>

#include "base/crc32.h"
#include "format/legacy/legacy_bytes.h"
#include "sstable/fixture_paths.h"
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
  EXPECT_EQ(seen, 0u);
}

}  // namespace
}  // namespace hx
