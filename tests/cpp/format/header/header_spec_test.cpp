/*
 * Tests two header parsers on bytes built here. parse_component_header follows a spec looked up by
 * component and names the failing field in its error, while parse_sstable_header reads one fixed
 * layout and returns a parse code, or the header with the unread rest.
 * header_from_component_header turns a result of the first into an SSTableHeader. The builders
 * write valid headers, and the tests change a byte, cut the input or pass a bad value to reach one
 * check at a time.
 */
#include "format/header/header_spec.h"

#include <gtest/gtest.h>

#include "format/header/fixed_header.h"

namespace hx {
namespace {

using Bytes8 = std::vector<std::uint8_t>;

// Appends the low n bytes of v, highest first: put(b, 0x0102, 2) adds 01 02. n may be at most 8,
// since shifting a 64-bit value by 64 or more is undefined.
void put(Bytes8& b, std::uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Lengths here are plain single bytes. With the default ks the fields end at 4 + 2 + 16 + 1 + 2 +
// 1 + 1 + 8 = 35, and the padding to 40 shows that header_size leaves it out. A ks longer than 7
// bytes would make the resize cut into the generation.
Bytes8 data_header(std::uint32_t magic, std::uint16_t version, std::uint64_t generation, std::string ks = "ks") {
  Bytes8 b;
  put(b, magic, 4);
  put(b, version, 2);
  b.insert(b.end(), 16, 0xAB);
  b.push_back(static_cast<std::uint8_t>(ks.size()));
  b.insert(b.end(), ks.begin(), ks.end());
  b.push_back(1);
  b.push_back('t');
  put(b, generation, 8);
  b.resize(40, 0);
  return b;
}

Bytes8 index_header(std::uint32_t version, std::uint64_t data_size, size_t size = 20) {
  Bytes8 b;
  put(b, version, 4);
  put(b, 3, 4);
  put(b, data_size, 8);
  put(b, 0xDEADBEEF, 4);
  // A size below 20 cuts the header: 17 leaves one byte of the four-byte checksum.
  b.resize(size);
  return b;
}

TEST(HeaderSpecTest, DataAndIndexHeaders) {
  struct Case {
    const char* name;
    HeaderComponent component;
    Bytes8 input;
    std::string error;  // prefix of the error; empty for success
    size_t header_size;
    std::uint16_t version;
    std::uint8_t version_code;
  };
  Bytes8 ks_past_end = data_header(0x6f610000, 1, 5);
  // Byte 22 is the keyspace length, after magic, version and table id; 200 is more than the 17
  // bytes that follow it.
  ks_past_end[22] = 200;
  Bytes8 ks_not_utf8 = data_header(0x6f610000, 1, 5);
  // Byte 23 is the first keyspace character, and 0xFF never occurs in UTF-8.
  ks_not_utf8[23] = 0xFF;
  // The allowed versions depend on the magic: 2 is refused for 0x6f610000 and accepted for
  // 0x64610000. The code in the error tells the cause: Tag for an unknown magic, Verify for a
  // value that breaks a rule, Eof for input that runs out.
  const std::vector<Case> cases = {
      {"valid data header", HeaderComponent::Data, data_header(0x6f610000, 1, 5), "", 35, 1, 0},
      {"31 bytes", HeaderComponent::Data, Bytes8(31, 0), "Data corruption: Insufficient data for Data header: need 32 bytes, have 31", 0, 0, 0},
      {"legacy version 2", HeaderComponent::Data, data_header(0x6f610000, 2, 5),
       "Data corruption: Failed to parse magic/version: ParseFailure { code: Verify", 0, 0, 0},
      {"bti version 2", HeaderComponent::Data, data_header(0x64610000, 2, 5), "", 35, 2, 5},
      {"bti version 0", HeaderComponent::Data, data_header(0x64610000, 0, 5),
       "Data corruption: Failed to parse magic/version: ParseFailure { code: Verify", 0, 0, 0},
      {"unknown magic", HeaderComponent::Data, data_header(0x12345678, 1, 5),
       "Data corruption: Failed to parse magic/version: ParseFailure { code: Tag", 0, 0, 0},
      {"generation 0", HeaderComponent::Data, data_header(0x6f610000, 1, 0),
       "Data corruption: Failed to parse field 'generation': ParseFailure { code: Verify", 0, 0, 0},
      {"keyspace past the end", HeaderComponent::Data, ks_past_end,
       "Data corruption: Failed to parse field 'keyspace': ParseFailure { code: Eof", 0, 0, 0},
      {"keyspace not UTF-8", HeaderComponent::Data, ks_not_utf8,
       "Data corruption: Failed to parse field 'keyspace': ParseFailure { code: Verify", 0, 0, 0},
      {"valid index header", HeaderComponent::Index, index_header(4, 1000), "", 20, 4, 0},
      {"index version 11", HeaderComponent::Index, index_header(11, 1000),
       "Data corruption: Failed to parse field 'version'", 0, 0, 0},
      {"index data size too large", HeaderComponent::Index, index_header(1, 1000000000001ULL),
       "Data corruption: Failed to parse field 'data_size'", 0, 0, 0},
      {"index 17 bytes", HeaderComponent::Index, index_header(1, 5, 17),
       "Data corruption: Failed to parse field 'checksum': ParseFailure { code: Eof", 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto spec = get_header_spec(c.component);
    ASSERT_TRUE(spec);
    auto r = parse_component_header(c.input, **spec);
    if (!c.error.empty()) {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().to_string().starts_with(c.error)) << r.error().to_string();
      continue;
    }
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->header_size, c.header_size);
    EXPECT_EQ(r->version, c.version);
    EXPECT_EQ(r->version_code, c.version_code);
    // A data header keeps magic and version apart from its fields, which leaves table id,
    // keyspace, table and generation; in an index header the version is itself one of the four.
    EXPECT_EQ(r->fields.size(), 4u);
  }
}

TEST(HeaderSpecTest, RegistryAndSummary) {
  auto stats = get_header_spec(HeaderComponent::Statistics);
  ASSERT_FALSE(stats);
  EXPECT_EQ(stats.error().to_string(), "Unsupported format: No specification for component: Statistics");
  auto summary = get_header_spec(HeaderComponent::Summary);
  ASSERT_TRUE(summary);
  Bytes8 b(35, 0);
  b[3] = 1;  // version 1; sampling_rate 0 then fails its bound
  auto r = parse_component_header(b, **summary);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().to_string().find("'sampling_rate'"), std::string::npos);
  // The registry is one object and is not built anew for each call.
  EXPECT_EQ(&header_specs(), &header_specs());
}

TEST(HeaderSpecTest, FieldConstraints) {
  const FieldType varint = FieldType::of(FieldType::Kind::VarInt);
  // The lower bound compares the signed value, so -3 fails against 2, while the list below
  // compares magnitudes, so -3 passes for 3.
  const FieldConstraints lower{std::uint64_t{2}, std::nullopt, std::nullopt, std::nullopt};
  const FieldConstraints listed{std::nullopt, std::nullopt, std::nullopt, std::vector<std::uint64_t>{3}};
  // -3 zigzag-encodes as 5, 3 as 6.
  const Bytes8 minus_three = {5};
  const Bytes8 three = {6};
  EXPECT_FALSE(parse_field_value(minus_three, varint, lower));
  EXPECT_TRUE(parse_field_value(three, varint, lower));
  EXPECT_TRUE(parse_field_value(minus_three, varint, listed));  // by magnitude
  const Bytes8 two = {4};
  EXPECT_FALSE(parse_field_value(two, varint, listed));
  // Bytes above 2^30 are TooLarge at the field.
  const Bytes8 huge = {0xF0, 0x40, 0x00, 0x00, 0x01};
  // 0xF0 announces four more bytes, which give 1073741825, one above 2^30. No content follows, yet
  // the error is not Eof, so the length is judged before the bytes are sought.
  auto r = parse_field_value(huge, FieldType::of(FieldType::Kind::Bytes), std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ParseCode::TooLarge);
}

// Text lengths in this layout are zigzag integers, so a length of 3 is written as 6, unlike the
// plain bytes of data_header.
Bytes8 fixed_header(std::uint16_t version, std::int64_t parameter_count = 0) {
  Bytes8 b;
  put(b, 0x6f610000, 4);
  put(b, version, 2);
  b.insert(b.end(), 16, 1);
  b.push_back(4);  // length 2 (zigzag)
  b.insert(b.end(), {'k', 's'});
  b.push_back(2);  // length 1
  b.push_back('t');
  put(b, 9, 8);
  b.push_back(6);  // length 3
  b.insert(b.end(), {'L', 'Z', '4'});
  put(b, 16384, 4);
  // Zigzag by hand: 0 gives 0 and -1 gives 1. Only one byte is written, so this holds for counts
  // from -64 to 63.
  b.push_back(static_cast<std::uint8_t>((parameter_count << 1) ^ (parameter_count >> 63)));
  put(b, 0, 8);                // stats count
  b.insert(b.end(), {0, 0, 0});  // three signed vints
  put(b, 0, 8);                // ratio
  b.push_back(0);              // values
  b.push_back(4);              // two columns
  // The byte after name and type holds flags: 5 marks a key and clustering column and is followed
  // by its two-byte position, while the 2 of the static column has no position after it.
  b.insert(b.end(), {2, 'a', 6, 'i', 'n', 't', 5, 0, 1});  // key clustering column with position 1
  b.insert(b.end(), {2, 'b', 6, 'i', 'n', 't', 2});        // static column
  b.push_back(0);              // properties
  return b;
}

TEST(FixedHeaderTest, Layout) {
  Bytes8 input = fixed_header(1);
  input.push_back(0x99);
  auto r = parse_sstable_header(input);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->rest.size(), 1u);
  EXPECT_EQ(r->value.keyspace, "ks");
  EXPECT_EQ(r->value.table_name, "t");
  EXPECT_EQ(r->value.generation, 9u);
  EXPECT_EQ(r->value.compression.algorithm, "LZ4");
  EXPECT_EQ(r->value.compression.chunk_length, 16384u);
  ASSERT_EQ(r->value.columns.size(), 2u);
  EXPECT_TRUE(r->value.columns[0].is_key_column && r->value.columns[0].is_clustering_column);
  EXPECT_EQ(r->value.columns[0].key_position, std::optional<std::uint16_t>(1));
  EXPECT_TRUE(r->value.columns[1].is_static);
  EXPECT_FALSE(r->value.columns[1].key_position);

  auto v2 = parse_sstable_header(fixed_header(2));
  ASSERT_FALSE(v2);
  EXPECT_EQ(v2.error().code, ParseCode::Verify);
  auto negative = parse_sstable_header(fixed_header(1, -1));
  ASSERT_FALSE(negative);
  EXPECT_EQ(negative.error().code, ParseCode::Verify);
  // Every truncation fails; none reads as a shorter header.
  const Bytes8 full = fixed_header(1);
  for (size_t n = 0; n < full.size(); ++n) {
    auto t = parse_sstable_header(std::span(full).first(n));
    EXPECT_FALSE(t) << n;
  }
}

TEST(FixedHeaderTest, PlaceholderAndMagics) {
  Bytes8 b;
  put(b, 0x8080015c, 4);
  put(b, 3, 2);
  b.resize(100, 0x42);
  // For this magic the 0x42 filler is not read as fields: all 100 bytes are consumed and fixed
  // values come back.
  auto r = parse_sstable_header(b);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->rest.empty());
  EXPECT_EQ(r->value.keyspace, "test_keyspace");
  EXPECT_EQ(r->value.compression.chunk_length, 65536u);
  EXPECT_EQ(supported_magic_list().size(), 20u);
  EXPECT_EQ(supported_magic_list().front(), "0x6f610000");
  EXPECT_TRUE(is_supported_magic(0x2c000000));
  // The whole number has to match here, although sstable_version_from_magic also accepts
  // 0x6F61FFFF.
  EXPECT_FALSE(is_supported_magic(0x6f610001));
  auto unknown = require_known_version(std::nullopt, 0x2c000000, "/x/Data.db");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().to_string(),
            "Data corruption: Failed to map magic number 0x2c000000 to Cassandra version. File: /x/Data.db");
  ComponentHeader ch;
  // An id of 15 bytes, one short, leaves table_id all zero instead of partly filled. Absent fields
  // get defaults without an error.
  ch.fields["table_id"] = FieldValue{FieldValue::Kind::Bytes, 0, 0, "", Bytes8(15, 1), {}, {}};
  const SSTableHeader h = header_from_component_header(ch);
  EXPECT_EQ(h.table_id, (std::array<std::uint8_t, 16>{}));
  EXPECT_EQ(h.keyspace, "unknown");
  EXPECT_EQ(h.compression.algorithm, "NONE");
}

}  // namespace
}  // namespace hx
