// The serialization header's counts, lengths and type nesting come from the
// file: each bound refuses a header past it with an error naming the field
// and the limit, before anything of that size is allocated or recursed into.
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
};

// A Statistics.db holding only a serialization header: the table of
// contents, then the header component.
HeaderBytes header_statistics_with(const HeaderParts& h) {
  HeaderBytes header;
  for (int i = 0; i < 3; ++i) put_unsigned_vint(header, 0);  // encoding stats
  put_header_text(header, h.key_type);
  put_unsigned_vint(header, h.clustering_count);
  for (std::uint64_t i = 0; i < std::min<std::uint64_t>(h.clustering_count, 2); ++i) put_header_text(header, h.clustering_type);
  put_unsigned_vint(header, h.static_count);
  put_unsigned_vint(header, h.column_count);
  for (std::uint64_t i = 0; i < std::min<std::uint64_t>(h.column_count, 2); ++i) {
    put_header_text(header, h.column_name);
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

std::string nested_list_classes(int depth) {
  std::string t = kInt32Class;
  for (int i = 0; i < depth; ++i) t = "org.apache.cassandra.db.marshal.ListType(" + t + ")";
  return t;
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
  HeaderParts columns;
  columns.column_count = kMaxHeaderColumns + 1;
  HeaderParts statics;
  statics.static_count = kMaxHeaderColumns + 1;
  HeaderParts long_type;
  long_type.column_type = std::string(kMaxHeaderTypeLength + 1, 'x');
  HeaderParts long_name;
  long_name.column_name = std::string(kMaxHeaderColumnNameLength + 1, 'n');
  HeaderParts deep_key;
  deep_key.key_type = nested_list_classes(kMaxMarshalNesting + 1);
  HeaderParts deep_column;
  deep_column.column_type = nested_list_classes(kMaxMarshalNesting + 1);
  HeaderParts deepest_column;
  deepest_column.column_type = nested_list_classes(kMaxMarshalNesting);

  const std::vector<BoundCase> cases = {
      {"clustering columns", clustering, "clustering count 1001 at offset 65 above the limit 1000"},
      {"regular columns", columns, "column count 10001 at offset 67 above the limit 10000"},
      {"static columns", statics, "static column count 10001 at offset 66 above the limit 10000"},
      {"type text length", long_type, "column type length 5001 at offset 70 outside 1..5000"},
      {"column name length", long_name, "column name length 201 at offset 68 outside 1..200"},
      {"key type nesting", deep_key, "nesting deeper than 32 levels"},
      {"column type nesting", deep_column, "nesting deeper than 32 levels"},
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

}  // namespace
}  // namespace hx
