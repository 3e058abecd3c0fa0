// The serialization header's counts, lengths and type nesting come from the
// file: a length or count the component's remaining bytes cannot hold, a
// clustering count past Cassandra's two-byte one and a type nested past the
// limit are refused with an error naming the field and its offset, before
// anything of that size is allocated or recursed into; anything the bytes do
// hold is read, however long.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "types/marshal_type.h"
#include "format/statistics/serialization_header.h"
#include "format/statistics/statistics_toc.h"

namespace hx {
namespace {

using HeaderBytes = std::vector<std::uint8_t>;

void put_be32_bytes(HeaderBytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// Cassandra's unsigned vint: the count of extra bytes as leading one bits.
void put_unsigned_vint(HeaderBytes& out, std::uint64_t v) {
  int extra = 0;
  while (extra < 8 && v >= (std::uint64_t{1} << (7 * (extra + 1)))) ++extra;
  if (extra == 8) {
    out.push_back(0xFF);
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
    return;
  }
  const std::uint8_t first_mask = static_cast<std::uint8_t>(0xFF << (8 - extra));
  out.push_back(static_cast<std::uint8_t>(first_mask | (v >> (8 * extra))));
  for (int i = extra - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void put_header_text(HeaderBytes& out, const std::string& text) {
  put_unsigned_vint(out, text.size());
  out.insert(out.end(), text.begin(), text.end());
}

const std::string kInt32Class = "org.apache.cassandra.db.marshal.Int32Type";

struct HeaderParts {
  std::string key_type = kInt32Class;
  std::uint64_t clustering_count = 0;
  std::string clustering_type = kInt32Class;
  std::uint64_t static_count = 0;
  std::uint64_t column_count = 1;
  std::string column_name = "v";
  std::string column_type = kInt32Class;
  // Every entry the counts declare is written, not only the first two.
  bool write_all = false;
};

// A Statistics.db holding only a serialization header: the table of
// contents, then the header component.
HeaderBytes header_statistics_with(const HeaderParts& h) {
  HeaderBytes header;
  for (int i = 0; i < 3; ++i) put_unsigned_vint(header, 0);  // encoding stats
  put_header_text(header, h.key_type);
  put_unsigned_vint(header, h.clustering_count);
  const auto written = [&](std::uint64_t count) { return h.write_all ? count : std::min<std::uint64_t>(count, 2); };
  for (std::uint64_t i = 0; i < written(h.clustering_count); ++i) put_header_text(header, h.clustering_type);
  put_unsigned_vint(header, h.static_count);
  put_unsigned_vint(header, h.column_count);
  for (std::uint64_t i = 0; i < written(h.column_count); ++i) {
    put_header_text(header, h.write_all ? h.column_name + std::to_string(i) : h.column_name);
    put_header_text(header, h.column_type);
  }
  HeaderBytes file;
  put_be32_bytes(file, 1);
  put_be32_bytes(file, 0);  // the count's checksum, not checked here
  const std::uint32_t offset = static_cast<std::uint32_t>(kMetadataTocHeaderBytes + kMetadataTocEntryBytes + 4);
  put_be32_bytes(file, kMetadataTypeHeader);
  put_be32_bytes(file, offset);
  put_be32_bytes(file, 0);  // the entries' checksum
  file.insert(file.end(), header.begin(), header.end());
  put_be32_bytes(file, 0);
  return file;
}

// A CompositeType of `count` Int32Type components, as a key of that many
// columns is written.
std::string composite_of(std::size_t count) {
  std::string key = "org.apache.cassandra.db.marshal.CompositeType(";
  for (std::size_t i = 0; i < count; ++i) key += (i > 0 ? "," : "") + std::string("Int32Type");
  return key + ")";
}

std::string nested_list_classes(int depth) {
  std::string t = kInt32Class;
  for (int i = 0; i < depth; ++i) t = "org.apache.cassandra.db.marshal.ListType(" + t + ")";
  return t;
}

// Cassandra's header writer puts a vint before a declared length of any size.
void put_declared_length(HeaderBytes& file, size_t at, std::uint64_t length) {
  HeaderBytes vint;
  put_unsigned_vint(vint, length);
  file.insert(file.begin() + static_cast<std::ptrdiff_t>(at), vint.begin(), vint.end());
}

TEST(SerializationHeaderBoundsTest, EachBoundRefusesWithItsName) {
  ASSERT_TRUE(read_serialization_header(header_statistics_with({}))) << "the plain header must read";

  struct BoundCase {
    std::string label;
    HeaderParts parts;
    std::string message;  // a part of the error text
  };
  HeaderParts clustering;
  clustering.clustering_count = kMaxHeaderClusteringColumns + 1;
  HeaderParts clustering_short;
  clustering_short.clustering_count = 1000;  // two written
  HeaderParts columns;
  columns.column_count = std::uint64_t{1} << 40;
  HeaderParts statics;
  statics.static_count = std::uint64_t{1} << 62;
  HeaderParts few_columns;
  few_columns.column_count = 30;  // two written, 60 bytes left after the count
  HeaderParts empty_name;
  empty_name.column_name = "";
  HeaderParts deep_key;
  deep_key.key_type = nested_list_classes(kMaxMarshalNesting + 1);
  HeaderParts deep_column;
  deep_column.column_type = nested_list_classes(kMaxMarshalNesting + 1);
  HeaderParts deepest_column;
  deepest_column.column_type = nested_list_classes(kMaxMarshalNesting);
  HeaderParts wide_key;
  wide_key.key_type = composite_of(kMaxHeaderPartitionKeyComponents + 1);

  const std::vector<BoundCase> cases = {
      {"clustering columns past Cassandra's", clustering, "clustering count 65536 at offset 65 above the limit 65535"},
      {"clustering columns past the bytes", clustering_short,
       "clustering count 1000 at offset 65 cannot fit in the 130 bytes left in the component (each takes at least 2)"},
      {"regular columns", columns,
       "column count 1099511627776 at offset 67 cannot fit in the 88 bytes left in the component (each takes at least "
       "3)"},
      {"static columns", statics,
       "static column count 4611686018427387904 at offset 66 cannot fit in the 45 bytes left in the component"},
      {"regular columns past the bytes", few_columns, "column count 30 at offset 67 cannot fit in the 88 bytes left"},
      {"empty column name", empty_name, "column name at offset 68 is empty"},
      {"key type nesting", deep_key, "nesting deeper than 32 levels"},
      {"column type nesting", deep_column, "nesting deeper than 32 levels"},
      {"partition key components past Cassandra's", wide_key,
       "partition key type at offset 23 has 21846 components, above the limit 21845"},
  };
  for (const BoundCase& c : cases) {
    auto header = read_serialization_header(header_statistics_with(c.parts));
    ASSERT_FALSE(header.has_value()) << c.label;
    EXPECT_NE(header.error().to_string().find(c.message), std::string::npos)
        << c.label << ": " << header.error().to_string();
  }
  // The limit itself still reads.
  EXPECT_TRUE(read_serialization_header(header_statistics_with(deepest_column))) << "nesting of exactly the limit";
}

// A declared length far past the file (up to 2^62 bytes) is refused naming
// the field, its offset and the bytes left; the check comes before any copy,
// so nothing of that size is allocated.
TEST(SerializationHeaderBoundsTest, HugeDeclaredLengthsAreRefusedBeforeAnyCopy) {
  const HeaderBytes plain = header_statistics_with({});
  // Offsets in the plain file: the key type's length at 23 (after the table
  // of contents and the three encoding stats), the column name's at 68, the
  // column type's at 70.
  ASSERT_EQ(plain[23], kInt32Class.size());
  ASSERT_EQ(plain[68], 1);
  ASSERT_EQ(plain[70], kInt32Class.size());
  struct LengthCase {
    size_t at;
    std::uint64_t length;
    std::string message;
  };
  const std::vector<LengthCase> cases = {
      {23, std::uint64_t{1} << 62, "partition key type length 4611686018427387904 at offset 23 runs past the 88 bytes "
                                   "left in the component"},
      {68, std::uint64_t{1} << 40, "column name length 1099511627776 at offset 68 runs past the 43 bytes left"},
      {70, std::uint64_t{3} << 30, "column type length 3221225472 at offset 70 runs past the 41 bytes left"},
      // One byte more than the component holds: the checksum trailer after
      // it is not the component's.
      {70, kInt32Class.size() + 1, "column type length 42 at offset 70 runs past the 41 bytes left"},
  };
  for (const LengthCase& c : cases) {
    HeaderBytes file = plain;
    file.erase(file.begin() + static_cast<std::ptrdiff_t>(c.at));  // the one-byte length written
    put_declared_length(file, c.at, c.length);
    auto header = read_serialization_header(file);
    ASSERT_FALSE(header.has_value()) << c.message;
    EXPECT_NE(header.error().to_string().find(c.message), std::string::npos) << header.error().to_string();
  }
}

// What Cassandra writes for wide tables reads: type texts and names of any
// length, and more columns and clustering columns than a few thousand.
TEST(SerializationHeaderBoundsTest, LongTextsAndManyColumnsRead) {
  std::string wide_tuple = "org.apache.cassandra.db.marshal.TupleType(";
  for (int i = 0; i < 500; ++i) wide_tuple += (i ? "," : "") + kInt32Class;
  wide_tuple += ")";
  ASSERT_GT(wide_tuple.size(), 20000u);

  HeaderParts long_type;
  long_type.column_type = wide_tuple;
  auto header = read_serialization_header(header_statistics_with(long_type));
  ASSERT_TRUE(header) << header.error().to_string();
  ASSERT_EQ(header->columns.size(), 1u);
  EXPECT_TRUE(header->columns[0].column_type.starts_with("tuple<int, int, "));

  HeaderParts long_name;
  long_name.column_name = std::string(70000, 'n');
  header = read_serialization_header(header_statistics_with(long_name));
  ASSERT_TRUE(header) << header.error().to_string();
  EXPECT_EQ(header->columns[0].name, long_name.column_name);

  HeaderParts many;
  many.write_all = true;
  many.clustering_count = 1001;
  many.column_count = 10001;
  many.clustering_type = "Int32Type";
  many.column_type = "Int32Type";
  header = read_serialization_header(header_statistics_with(many));
  ASSERT_TRUE(header) << header.error().to_string();
  EXPECT_EQ(header->clustering_columns.size(), 1001u);
  EXPECT_EQ(header->clustering_columns.back().key_position, 1000);
  ASSERT_EQ(header->columns.size(), 10001u);
  EXPECT_EQ(header->columns.back().name, "v10000");

  // The widest key Cassandra writes, each column named by its place.
  HeaderParts widest_key;
  widest_key.key_type = composite_of(kMaxHeaderPartitionKeyComponents);
  header = read_serialization_header(header_statistics_with(widest_key));
  ASSERT_TRUE(header) << header.error().to_string();
  ASSERT_EQ(header->partition_key_columns.size(), 21845u);
  EXPECT_EQ(header->partition_key_columns.back().name, "partition_key_21844");
  EXPECT_EQ(header->partition_key_columns.back().key_position, 21844);
  EXPECT_EQ(header->partition_key_columns.back().column_type, "int");
}

}  // namespace
}  // namespace hx
