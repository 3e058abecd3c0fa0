// Which generations the legacy decoders read: only a Data.db that starts
// with this system's own header and carries version code 0 to 3 (entries)
// or 5 (schema-driven partitions). Every generation Cassandra wrote takes
// the row walk, whatever version code its format maps to.
#include "sstable/legacy_rows.h"

#include <gtest/gtest.h>

#include <string>

#include "base/crc32.h"
#include "base/vint.h"
#include "sstable/fixture_paths.h"
#include "sstable/sstable_reader.h"
#include "test_support/temp_dir.h"

namespace hx {
namespace {

using B = std::vector<std::uint8_t>;

std::shared_ptr<SSTableReader> open_reader(const std::string& path) {
  auto reader = SSTableReader::open(path, Config::default_config(), nullptr);
  EXPECT_TRUE(reader.has_value()) << path << ": " << (reader ? "" : reader.error().to_string());
  return reader ? *reader : nullptr;
}

TEST(LegacyRoutes, EveryCassandraGenerationTakesTheRowWalk) {
  std::vector<std::string> files = test::data_files_under("cassandra-generated");
  const auto shared = test::data_files_under("cassandra");
  files.insert(files.end(), shared.begin(), shared.end());
  ASSERT_FALSE(files.empty());
  size_t bti = 0;
  for (const auto& file : files) {
    auto reader = SSTableReader::open(file, Config::default_config(), nullptr);
    if (!reader) continue;  // damaged fixtures are refused at open, by design
    const auto& r = **reader;
    if (r.header.version_code == static_cast<std::uint8_t>(SSTableVersion::V5_0Bti)) ++bti;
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

void put(B& b, std::uint64_t v, int width) {
  for (int i = width - 1; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Our own 35-byte Data.db header for keyspace "ks", table "t".
B own_header(std::uint32_t magic, std::uint16_t version) {
  B b;
  put(b, magic, 4);
  put(b, version, 2);
  b.insert(b.end(), 16, 0xAB);
  b.push_back(2);
  b.push_back('k');
  b.push_back('s');
  b.push_back(1);
  b.push_back('t');
  put(b, 1, 8);
  return b;
}

void sized(B& b, std::string_view text) {
  write_unsigned_vint(text.size(), b);
  b.insert(b.end(), text.begin(), text.end());
}

std::string write(const test::TempDir& dir, const B& bytes) {
  const auto path = dir.write("ks/t-1b2c/legacy-Data.db", std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  return path.string();
}

TableSchema text_keyed() {
  TableSchema s;
  s.keyspace = "ks";
  s.table = "t";
  s.partition_keys.push_back(KeyColumn{"id", "text", 0});
  s.columns.push_back(ColumnSchema{"id", "text"});
  s.columns.push_back(ColumnSchema{"v", "int"});
  return s;
}

TEST(LegacyRoutes, OwnLegacyGenerationReadsItsEntriesWithAnInclusiveRange) {
  test::TempDir dir;
  B entries;
  for (std::string_view key : {"a", "b", "c"}) {
    sized(entries, "t");
    sized(entries, key);
    write_unsigned_vint(0, entries);
  }
  B file = own_header(0x6F610000, 1);
  put(file, entries.size(), 4);
  put(file, crc32_ieee(entries), 4);
  file.insert(file.end(), entries.begin(), entries.end());
  auto reader = open_reader(write(dir, file));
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
  B file = own_header(0xAD010000, 1);
  for (int block = 0; block < 2; ++block) {
    B entries;
    sized(entries, "t");
    sized(entries, block == 0 ? "a" : "b");
    write_unsigned_vint(0, entries);
    put(file, entries.size(), 4);
    put(file, crc32_ieee(entries) ^ (block == 1 ? 1u : 0u), 4);
    file.insert(file.end(), entries.begin(), entries.end());
  }
  auto reader = open_reader(write(dir, file));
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

B schema_partition(std::string_view key, std::uint32_t v) {
  B b = {0};
  put(b, 1, 8);
  write_unsigned_vint(1, b);
  sized(b, key);
  b.push_back(0);
  write_unsigned_vint(1, b);
  sized(b, "ck");
  put(b, 1, 8);
  b.push_back(0);
  write_unsigned_vint(1, b);
  sized(b, "v");
  write_unsigned_vint(4, b);
  put(b, v, 4);
  return b;
}

TEST(LegacyRoutes, OwnSchemaDrivenGenerationReadsWholePartitions) {
  test::TempDir dir;
  B file = own_header(0x64610000, 2);
  for (auto [k, v] : {std::pair{"p1", 1u}, std::pair{"p2", 2u}}) {
    const B p = schema_partition(k, v);
    file.insert(file.end(), p.begin(), p.end());
  }
  const auto path = write(dir, file);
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
  file.resize(file.size() - 2);
  test::TempDir cut_dir;
  auto cut = open_reader(write(cut_dir, file));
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
