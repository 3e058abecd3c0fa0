// Partitions of the schema-driven format: row counts of every size are read
// as counts, the optional parts only by their flag byte, and every cut or
// oversized count is a Corruption naming the file and offset.
#include "format/legacy/schema_partition.h"

#include <gtest/gtest.h>

#include "legacy_bytes.h"

namespace hx::legacy {
namespace {

using testing::ByteBuilder;
using B = std::vector<std::uint8_t>;

// Builds partitions byte by byte and checks what read_schema_partition makes of them, from the
// header through the optional parts to the rows and their cells. header_and_key and row write the
// common pieces, and a test adds or replaces the bytes it is about. The read helper wraps them in
// a cursor and, on success, also checks that nothing is left over. The version passed in matters:
// it decides how clustering keys are framed and how strictly cells are held to the schema.
constexpr std::string_view kFile = "ks/t-1/aa-1-bti-Data.db";

// The column list repeats the key columns and adds a regular column v and a static column s, so
// cells can be typed in both the static part and the rows.
TableSchema table() {
  TableSchema s;
  s.keyspace = "ks";
  s.table = "t";
  s.partition_keys.push_back(KeyColumn{"id", "int", 0});
  ClusteringColumn c;
  c.name = "ck";
  c.data_type = "text";
  s.clustering_keys.push_back(c);
  s.columns.push_back(ColumnSchema{"id", "int"});
  s.columns.push_back(ColumnSchema{"ck", "text"});
  s.columns.push_back(ColumnSchema{"v", "int"});
  ColumnSchema st{"s", "text"};
  st.is_static = true;
  s.columns.push_back(st);
  return s;
}

// Header without TTL, one int key component.
ByteBuilder header_and_key(std::uint32_t id = 7) {
  ByteBuilder b;
  // Flags 0, an 8-byte timestamp, one component, its length and the id: 15 bytes in total. The
  // parts byte comes next and is left to the caller.
  b.raw({0}).be(1000, 8).vint(1).vint(4).be(id, 4);
  return b;
}

ByteBuilder& row(ByteBuilder& b, std::uint32_t v) {
  // A row made here is 19 bytes: 2 for the clustering key, 8 for the timestamp, 1 for flags, 1 for
  // the cell count, 2 for the name and 5 for the value with its length. The truncation test below
  // counts on this layout.
  return b.sized("r").be(5, 8).raw({0}).vint(1).sized("v").vint(4).be(v, 4);
}

Result<ParsedPartition> read(const B& bytes, const TableSchema* schema, SSTableVersion version,
                             std::uint64_t base = 0) {
  ByteCursor in(bytes, kFile, base);
  SchemaPartitionContext context{schema, version};
  auto p = read_schema_partition(in, context);
  // A partition has no end marker, so a reader that stopped too early or too late would misplace
  // the next one. EXPECT is needed here because gtest's ASSERT macros return without a value,
  // which a function returning a result does not allow.
  if (p) {
    EXPECT_TRUE(in.at_end());
  }
  return p;
}

TEST(SchemaPartition, RowCountsOfEverySizeAreCounts) {
  const auto schema = table();
  // The sizes sit around values that could be mistaken for flags: a count of 64 is the single byte
  // 40, the same as the static bit in the parts byte. 128 is the first count to need two bytes,
  // and 10000 is the limit itself.
  for (std::uint64_t count : {0u, 1u, 63u, 64u, 127u, 128u, 10000u}) {
    // The chained calls return a reference into a temporary builder. Plain auto makes a copy,
    // while auto& would dangle after this statement.
    auto b = header_and_key().raw({0}).vint(count);
    for (std::uint64_t i = 0; i < count; ++i) row(b, static_cast<std::uint32_t>(i));
    auto p = read(b.out, &schema, SSTableVersion::V5_0Bti);
    ASSERT_TRUE(p.has_value()) << count << ": " << p.error().to_string();
    EXPECT_EQ(p->rows.size(), count);
    EXPECT_FALSE(p->deletion.has_value()) << count;
    EXPECT_FALSE(p->static_cells.has_value()) << count;
    // Row i carries v = i, so the last of 128 rows must hold 127. With zero rows, calling back()
    // would be undefined.
    if (count > 0) {
      EXPECT_TRUE(values_equal(p->rows.back().cells.at("v"), Value::integer(static_cast<int>(count - 1))));
    }
  }
}

TEST(SchemaPartition, OptionalPartsFollowTheirFlags) {
  const auto schema = table();
  // C0 sets both part bits, so a deletion comes first (8-byte signed time, then 4-byte local time)
  // and the static cells follow it. The row count comes after both.
  auto b = header_and_key().raw({0xC0}).be(static_cast<std::uint64_t>(-5), 8).be(77, 4);
  b.vint(1).sized("s").sized("hi");
  // Row flag 80 puts a row deletion of 9 and 10 between the flags and the cell count. The cell "v"
  // has length 0 and reads as null.
  b.vint(1).sized("r").be(5, 8).raw({0x80}).be(9, 8).be(10, 4).vint(1).sized("v").vint(0);
  auto p = read(b.out, &schema, SSTableVersion::V5_0Bti);
  ASSERT_TRUE(p.has_value()) << p.error().to_string();
  ASSERT_TRUE(p->deletion.has_value());
  EXPECT_EQ(p->deletion->marked_for_delete_at, -5);
  EXPECT_EQ(p->deletion->local_deletion_time, 77u);
  ASSERT_TRUE(p->static_cells.has_value());
  EXPECT_TRUE(values_equal(p->static_cells->at("s"), Value::text("hi")));
  ASSERT_EQ(p->rows.size(), 1u);
  EXPECT_EQ(p->rows[0].deletion, (SchemaDeletion{9, 10}));
  EXPECT_TRUE(p->rows[0].cells.at("v").is_null());
  // The key keeps the length byte in front of the component, while components holds the bare
  // bytes.
  EXPECT_EQ(p->key, (B{4, 0, 0, 0, 7}));
  EXPECT_EQ(p->components, (std::vector<B>{{0, 0, 0, 7}}));
}

TEST(SchemaPartition, HeaderTtlAndLocalDeletionTime) {
  const auto schema = table();
  ByteBuilder b;
  // Flag bit 1 announces the TTL and bit 2 the local deletion time. Both are 4 bytes and follow
  // the timestamp in that order.
  b.raw({3}).be(1, 8).be(60, 4).be(99, 4).vint(1).vint(4).be(1, 4).raw({0}).vint(0);
  auto p = read(b.out, &schema, SSTableVersion::V5_0Bti);
  ASSERT_TRUE(p.has_value()) << p.error().to_string();
  EXPECT_EQ(p->ttl, 60u);
  EXPECT_EQ(p->local_deletion_time, 99u);
}

struct SchemaFaultCase {
  const char* name;
  B bytes;
  const char* message_part;
};

TEST(SchemaPartition, DamagedPartitionsAreCorruptionWithFileAndOffset) {
  const auto schema = table();
  // An intact partition whose last row is cut further down: removing 15 of its 19 bytes leaves the
  // clustering key and 2 of the 8 timestamp bytes.
  auto full = header_and_key().raw({0}).vint(1);
  row(full, 3);
  // Counts above a limit are refused as soon as they are read, since no components, rows or cells
  // follow them here. A count of 9000 rows is within the limit, so it passes and the fault shows
  // in the first row, whose key claims 1 byte where none is left.
  std::vector<SchemaFaultCase> cases = {
      {"8 header bytes", B(8, 0), "partition header"},
      {"TTL cut", ByteBuilder{}.raw({1}).be(1, 8).raw({0, 0}).out, "partition TTL"},
      {"local deletion time cut", ByteBuilder{}.raw({3}).be(1, 8).be(1, 4).raw({0}).out,
       "partition local deletion time"},
      {"257 key components", ByteBuilder{}.raw({0}).be(1, 8).vint(257).out,
       "partition key component count 257 exceeds the limit 256"},
      {"key component past the end", ByteBuilder{}.raw({0}).be(1, 8).vint(1).vint(200).raw({1}).out,
       "partition key component length 200 exceeds available data 1"},
      {"unknown parts bits", header_and_key().raw({0x01}).out, "unknown partition parts 0x01"},
      {"deletion cut", header_and_key().raw({0x80}).be(1, 8).out, "deletion time"},
      {"10001 rows", header_and_key().raw({0}).vint(10001).out, "row count 10001 exceeds the limit 10000"},
      {"huge row count over few bytes", header_and_key().raw({0}).vint(9000).raw({1}).out, "clustering key length"},
      {"1001 columns", header_and_key().raw({0}).vint(1).sized("r").be(5, 8).raw({0}).vint(1001).out,
       "column count 1001 exceeds the limit 1000"},
      {"unknown row flags", header_and_key().raw({0}).vint(1).sized("r").be(5, 8).raw({0x10}).out,
       "unknown row flags 0x10"},
      {"column name not UTF-8", header_and_key().raw({0}).vint(1).sized("r").be(5, 8).raw({0}).vint(1).vint(1).raw({0xFF}).out,
       "Invalid UTF-8 in column name"},
      {"value past the end", header_and_key().raw({0}).vint(1).sized("r").be(5, 8).raw({0}).vint(1).sized("v").vint(4).raw({1}).out,
       "column value length 4 exceeds available data 1"},
      {"row cut in its timestamp", B(full.out.begin(), full.out.end() - 15), "row timestamp"},
  };
  for (const auto& c : cases) {
    // Base 4096 makes offsets start with 4, which the "offset 4" check below looks for. The inputs
    // must stay short enough for offsets to remain below 5000.
    auto p = read(c.bytes, &schema, SSTableVersion::V5_0Bti, 4096);
    ASSERT_FALSE(p.has_value()) << c.name;
    EXPECT_EQ(p.error().kind(), ErrorKind::Corruption) << c.name;
    const auto& m = p.error().message();
    EXPECT_NE(m.find(c.message_part), std::string::npos) << c.name << ": " << m;
    EXPECT_NE(m.find(kFile), std::string::npos) << c.name << ": " << m;
    EXPECT_NE(m.find("offset 4"), std::string::npos) << c.name << ": " << m;
  }
}

TEST(SchemaPartition, LimitsThemselvesAreAccepted) {
  const auto schema = table();
  ByteBuilder b;
  // The 256 components are empty ones, and the reader accepts them although the table has a single
  // int key.
  b.raw({0}).be(1, 8).vint(256);
  for (int i = 0; i < 256; ++i) b.vint(0);
  b.raw({0}).vint(1).sized("r").be(5, 8).raw({0}).vint(1000);
  // The same name is written 1000 times with values 0 to 999. The last one wins, so 999 is
  // expected.
  for (int i = 0; i < 1000; ++i) b.sized("v").vint(4).be(static_cast<std::uint64_t>(i), 4);
  auto p = read(b.out, &schema, SSTableVersion::V5_0Bti);
  ASSERT_TRUE(p.has_value()) << p.error().to_string();
  EXPECT_EQ(p->components.size(), 256u);
  EXPECT_TRUE(values_equal(p->rows[0].cells.at("v"), Value::integer(999)));
}

TEST(SchemaPartition, CellRulesByVersion) {
  const auto schema = table();
  // The table has no column "zz". Legacy keeps such a cell as a blob, while V5_0Bti treats it as a
  // Schema error.
  auto undeclared = header_and_key().raw({0}).vint(1).sized("r").be(5, 8).raw({0}).vint(1).sized("zz").sized("ab");
  auto legacy = read(undeclared.out, &schema, SSTableVersion::Legacy);
  ASSERT_TRUE(legacy.has_value());
  EXPECT_TRUE(values_equal(legacy->rows[0].cells.at("zz"), Value::blob({'a', 'b'})));
  auto modern = read(undeclared.out, &schema, SSTableVersion::V5_0Bti);
  ASSERT_FALSE(modern.has_value());
  EXPECT_EQ(modern.error().kind(), ErrorKind::Schema);

  // Three bytes cannot be an int. V5_0Alpha falls back to a blob of those bytes, and V5_0Bti
  // fails.
  auto bad_int = header_and_key().raw({0}).vint(1).sized("r").be(5, 8).raw({0}).vint(1).sized("v").sized("abc");
  EXPECT_TRUE(values_equal(read(bad_int.out, &schema, SSTableVersion::V5_0Alpha)->rows[0].cells.at("v"),
                           Value::blob({'a', 'b', 'c'})));
  EXPECT_FALSE(read(bad_int.out, &schema, SSTableVersion::V5_0Bti).has_value());

  // Without a schema the Legacy version still reads the partition, whereas V5_0Alpha refuses it.
  EXPECT_TRUE(read(bad_int.out, nullptr, SSTableVersion::Legacy).has_value());
  auto no_schema = read(bad_int.out, nullptr, SSTableVersion::V5_0Alpha);
  ASSERT_FALSE(no_schema.has_value());
  EXPECT_EQ(no_schema.error().kind(), ErrorKind::Schema);
}

TEST(SchemaPartition, ByteComparableClusteringKeys) {
  const auto schema = table();
  // In this version the clustering key has no length in front and runs up to the 38 byte. The
  // escaped zero and the separator 40 are resolved, so the components {61 00} and {62} are joined
  // into 61 00 62.
  auto b = header_and_key().raw({0}).vint(1).raw({0x61, 0, 0xFE, 0x40, 0x62, 0x38}).be(5, 8).raw({0}).vint(0);
  auto p = read(b.out, &schema, SSTableVersion::V5_0NewBigFormat);
  ASSERT_TRUE(p.has_value()) << p.error().to_string();
  EXPECT_EQ(p->rows[0].clustering, (B{0x61, 0, 0x62}));
  // The key ends on a zero whose escape byte is absent, so it fails as a byte-comparable key.
  auto cut = header_and_key().raw({0}).vint(1).raw({0x61, 0});
  EXPECT_NE(read(cut.out, &schema, SSTableVersion::V5_0NewBigFormat).error().message().find("byte-comparable"),
            std::string::npos);
}

}  // namespace
}  // namespace hx::legacy
