// Block entries, schema-driven partitions read back to back, and the
// table names taken from an SSTable's directories.
#include "format/legacy/block_entries.h"

#include <gtest/gtest.h>

#include "legacy_bytes.h"

namespace hx::legacy {
namespace {

using testing::ByteBuilder;
using B = std::vector<std::uint8_t>;

// Feeds hand-built bytes to split_legacy_entries and parse_partition_rows, and plain paths to
// table_name_from_path, then checks the results and the error texts. The two byte readers take a
// ByteCursor, whose file name and base offset show up in their errors, so a test picks both to
// have something to look for. Entries are split first by their lengths and then have their key
// checked against the schema, while partitions are read back to back until the cursor runs out. A
// fault anywhere turns the whole result into an error, so no partial list comes back.
constexpr std::string_view kEntriesFile = "ks/t-1/aa-1-big-Data.db";

TEST(LegacyEntries, EntriesInOrderWithTheirValues) {
  const auto schema = testing::id_and_value_table("int", "text");
  // An entry is three length-prefixed fields in a row: table id, key, value. The first one holds
  // "users", the int key 1 and a value length of 0, which comes back as no value instead of an
  // empty one.
  auto b = ByteBuilder{}.sized("users").vint(4).be(1, 4).vint(0);
  // The table id FF 01 is not valid UTF-8, so it is reported as "binary_" followed by its bytes in
  // hex. The value is returned as raw bytes and is not decoded as the text column.
  b.raw({2, 0xFF, 0x01}).vint(4).be(2, 4).sized("xyz");
  // Three zero lengths still make an entry. Its empty key is accepted under an int schema,
  // although a key of 3 bytes is refused.
  b.vint(0).vint(0).vint(0);
  ByteCursor in(b.out, kEntriesFile);
  auto got = split_legacy_entries(in, &schema, SSTableVersion::Legacy);
  ASSERT_TRUE(got.has_value()) << got.error().to_string();
  ASSERT_EQ(got->size(), 3u);
  EXPECT_EQ((*got)[0].table, "users");
  EXPECT_EQ((*got)[0].key, (B{0, 0, 0, 1}));
  EXPECT_FALSE((*got)[0].value.has_value());
  EXPECT_EQ((*got)[1].table, "binary_ff01");
  EXPECT_EQ((*got)[1].value, (B{'x', 'y', 'z'}));
  EXPECT_TRUE((*got)[2].key.empty());
  ByteCursor empty(std::span<const std::uint8_t>{}, kEntriesFile);
  EXPECT_TRUE(split_legacy_entries(empty, &schema, SSTableVersion::Legacy)->empty());
}

struct LimitCase {
  const char* name;
  B bytes;
  bool ok;
  const char* message_part;
};

TEST(LegacyEntries, LengthLimitsAndTruncation) {
  const auto schema = testing::id_and_value_table("int", "text");
  // The id bytes are really present, so for 257 the refusal comes from the limit and not from a
  // short buffer.
  auto with_table = [](std::uint64_t n) {
    auto b = ByteBuilder{}.vint(n);
    b.out.resize(b.out.size() + n, 'a');
    return b.vint(0).vint(0).out;
  };
  // The declared length and the bytes present are separate, so a case can promise more than it
  // delivers: with_value(10, 3) declares 10 and leaves 3.
  auto with_value = [](std::uint64_t n, std::uint64_t present) {
    auto b = ByteBuilder{}.vint(0).vint(0).vint(n);
    b.out.resize(b.out.size() + present, 1);
    return b.out;
  };
  const std::vector<LimitCase> cases = {
      {"table id 256", with_table(256), true, ""},
      {"table id 257", with_table(257), false, "Invalid table ID length 257"},
      {"value 16 MiB", with_value(16u << 20, 16u << 20), true, ""},
      {"value 16 MiB + 1", with_value((16u << 20) + 1, 0), false, "Invalid value length 16777217"},
      {"value beyond the block", with_value(10, 3), false, "Invalid value length 10 (limit 16777216, remaining 3)"},
      {"key 65537", ByteBuilder{}.vint(0).vint(65537).out, false, "Invalid key length 65537"},
      {"length vint cut", B{0xC0}, false, "Failed to parse table ID length"},
      {"key of the wrong size", ByteBuilder{}.vint(0).vint(3).raw({1, 2, 3}).vint(0).out, false,
       "Invalid Int key component length"},
  };
  for (const auto& c : cases) {
    // Starting the cursor at 512 makes reported offsets begin with the digit 5 for faults in the
    // first bytes, which the "at offset 5" check below relies on. A much longer prefix before a
    // fault would push the offset past 599 and break that check.
    ByteCursor in(c.bytes, kEntriesFile, 512);
    auto got = split_legacy_entries(in, &schema, SSTableVersion::V5_0Alpha);
    ASSERT_EQ(got.has_value(), c.ok) << c.name;
    if (c.ok) continue;
    EXPECT_EQ(got.error().kind(), ErrorKind::Corruption) << c.name;
    EXPECT_NE(got.error().message().find(c.message_part), std::string::npos) << c.name << ": " << got.error().message();
    EXPECT_NE(got.error().message().find("aa-1-big-Data.db"), std::string::npos) << c.name;
    EXPECT_NE(got.error().message().find("at offset 5"), std::string::npos) << c.name;
  }
}

// Appends one partition without any marker before or after it: flags and timestamp, one key
// component holding the id, a zero parts byte, then one row with clustering key, timestamp, flags
// and two cells. The cell "other" is not declared by the test table.
ByteBuilder& partition(ByteBuilder& b, std::uint32_t id, std::uint32_t v) {
  b.raw({0}).be(1, 8).vint(1).vint(4).be(id, 4).raw({0});
  return b.vint(1).sized("row-text").be(5, 8).raw({0}).vint(2).sized("v").vint(4).be(v, 4).sized("other").sized("x");
}

TEST(LegacyPartitionRows, EachPartitionKeyedByItsPartitionKey) {
  const auto schema = testing::id_and_value_table("int", "int");
  ByteBuilder b;
  partition(b, 1, 10);
  partition(b, 2, 20);
  ByteCursor in(b.out, kEntriesFile);
  auto got = parse_partition_rows(in, SchemaPartitionContext{&schema, SSTableVersion::Legacy});
  ASSERT_TRUE(got.has_value()) << got.error().to_string();
  ASSERT_EQ(got->size(), 2u);
  // The clustering key text "row-text" is never taken for the partition key.
  EXPECT_EQ((*got)[1].key, (B{4, 0, 0, 0, 2}));
  // The cells follow the table's columns: "id" is filled from the partition key and "v" from the
  // row, while the undeclared "other" is left out.
  ASSERT_EQ((*got)[1].cells.size(), 2u);
  EXPECT_EQ((*got)[1].cells[0].first, "id");
  EXPECT_TRUE(values_equal((*got)[1].cells[0].second, Value::integer(2)));
  EXPECT_EQ((*got)[1].cells[1].first, "v");
  EXPECT_TRUE(values_equal((*got)[1].cells[1].second, Value::integer(20)));
}

TEST(LegacyPartitionRows, ADamagedPartitionIsAnErrorNotAShorterList) {
  const auto schema = testing::id_and_value_table("int", "int");
  ByteBuilder b;
  partition(b, 1, 10);
  partition(b, 2, 20);
  // The second partition loses its last three bytes.
  b.out.erase(b.out.end() - 3, b.out.end());
  // The cut takes the value "x", its length byte and the last letter of "other", so a name
  // declared as 5 bytes has 4 left. The first partition is intact, yet the call must fail as a
  // whole.
  ByteCursor in(b.out, kEntriesFile);
  auto got = parse_partition_rows(in, SchemaPartitionContext{&schema, SSTableVersion::Legacy});
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind(), ErrorKind::Corruption);
  EXPECT_NE(got.error().message().find(kEntriesFile), std::string::npos);
  // Seven bytes are fewer than the nine of the flags byte and timestamp, so even the first header
  // cannot be read.
  ByteCursor seven(std::span<const std::uint8_t>(b.out).first(7), kEntriesFile);
  EXPECT_FALSE(parse_partition_rows(seven, SchemaPartitionContext{&schema, SSTableVersion::Legacy}).has_value());
}

// With no schema there is no name for the partition key, so "id" does not appear and undeclared
// cells are kept. The bytes store "v" before "other", which shows that the order comes from
// sorting.
TEST(LegacyPartitionRows, WithoutSchemaEveryCellSortedByName) {
  ByteBuilder b;
  partition(b, 1, 10);
  ByteCursor in(b.out, kEntriesFile);
  auto got = parse_partition_rows(in, SchemaPartitionContext{nullptr, SSTableVersion::Legacy});
  ASSERT_TRUE(got.has_value()) << got.error().to_string();
  ASSERT_EQ((*got)[0].cells.size(), 2u);
  EXPECT_EQ((*got)[0].cells[0].first, "other");
  EXPECT_EQ((*got)[0].cells[1].first, "v");
}

// An absent names pair means the path must be refused, and message is then compared in full.
struct PathCase {
  const char* path;
  std::optional<std::pair<std::string, std::string>> names;
  const char* message;
};

// The directory holding the file gives the table and the one above it the keyspace. The last dash
// splits off the id, so "my-table-1b2c" yields "my-table", and "-1b2c" yields an empty table name
// without an error.
TEST(TableNameFromPath, KeyspaceAndTableFromDirectories) {
  const std::vector<PathCase> cases = {
      {"/data/ks1/users-1b2c/nb-1-big-Data.db", std::pair<std::string, std::string>{"ks1", "users"}, ""},
      {"/data/ks1/my-table-1b2c/nb-1-big-Data.db", std::pair<std::string, std::string>{"ks1", "my-table"}, ""},
      {"ks1/-1b2c/nb-1-big-Data.db", std::pair<std::string, std::string>{"ks1", ""}, ""},
      {"nb-1-big-Data.db", std::nullopt, "SSTable path has no parent directory"},
      {"/data/ks1/users/nb-1-big-Data.db", std::nullopt,
       "Table directory 'users' does not match 'tablename-uuid' format"},
      {"users-1b2c/nb-1-big-Data.db", std::nullopt, "Table directory has no parent (keyspace) directory"},
  };
  for (const auto& c : cases) {
    auto got = table_name_from_path(c.path);
    ASSERT_EQ(got.has_value(), c.names.has_value()) << c.path;
    if (got) {
      EXPECT_EQ(*got, *c.names) << c.path;
    } else {
      EXPECT_EQ(got.error().kind(), ErrorKind::Schema) << c.path;
      EXPECT_EQ(got.error().message(), c.message) << c.path;
    }
  }
}

}  // namespace
}  // namespace hx::legacy
