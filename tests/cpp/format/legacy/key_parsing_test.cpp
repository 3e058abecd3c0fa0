// Keys of the legacy entries: byte-comparable splitting at escapes only,
// composite keys keeping their component bytes, per-type checks.
#include "format/legacy/key_parsing.h"

#include <gtest/gtest.h>

#include "legacy_bytes.h"

namespace hx::legacy {
namespace {

using testing::ByteBuilder;
using B = std::vector<std::uint8_t>;

// Checks two ways of taking keys apart: decode_byte_comparable_key, which finds component borders
// from marker bytes, and decode_entry_key, which checks the key of a legacy entry against the
// schema's key types. Both are driven by case tables in which an absent expectation means the call
// must fail. The entry key is handed over apart from the cursor, which supplies the file name seen
// in the errors. Key types come from schema_with, so a case can combine partition and clustering
// types freely.
struct BcCase {
  const char* name;
  B input;
  std::optional<std::vector<B>> components;  // none: the decode fails
  B rest;
};

// In the first case 00 FE stands for a zero byte, 00 FF closes the component, 40 separates and 38
// ends the key, giving {61 00 62} and {63}. A final 00 has no byte to tell which of these it is,
// so decoding fails. A key that simply stops without 38 is still accepted.
TEST(LegacyKeyParsing, ByteComparableKeysSplitOnlyAtEscapes) {
  const std::vector<BcCase> cases = {
      {"escaped zero, terminator, separator, end", {0x61, 0, 0xFE, 0x62, 0, 0xFF, 0x40, 0x63, 0x38},
       std::vector<B>{{0x61, 0, 0x62}, {0x63}}, {}},
      {"rest after the end", {0x61, 0, 0xFF, 0x38, 0x99}, std::vector<B>{{0x61}}, {0x99}},
      {"zero as last byte", {0x61, 0}, std::nullopt, {}},
      {"single byte", {0x61}, std::vector<B>{{0x61}}, {}},
      {"0x3E empties the component", {0x61, 0x62, 0x3E, 0x40, 0x63}, std::vector<B>{{}, {0x63}}, {}},
      {"0x38 alone", {0x38}, std::vector<B>{}, {}},
      {"zero before another byte is data", {0x61, 0, 0x41}, std::vector<B>{{0x61, 0, 0x41}}, {}},
      {"escaped 0x38 0x3E 0x40 are data", {0, 0xFE, 0x38}, std::vector<B>{{0}}, {}},
  };
  for (const auto& c : cases) {
    auto got = decode_byte_comparable_key(c.input);
    ASSERT_EQ(got.has_value(), c.components.has_value()) << c.name;
    if (!got) continue;
    EXPECT_EQ(got->components, *c.components) << c.name;
    EXPECT_EQ(B(got->rest.begin(), got->rest.end()), c.rest) << c.name;
  }
}

// Builds a schema from type names alone, with generated names p0, p1 and c0, c1 and positions
// equal to the index. The general column list stays empty.
TableSchema schema_with(std::vector<std::string> partition_types, std::vector<std::string> clustering_types) {
  TableSchema s;
  s.keyspace = "ks";
  s.table = "t";
  for (size_t i = 0; i < partition_types.size(); ++i) {
    s.partition_keys.push_back(KeyColumn{"p" + std::to_string(i), partition_types[i], i});
  }
  for (size_t i = 0; i < clustering_types.size(); ++i) {
    ClusteringColumn c;
    c.name = "c" + std::to_string(i);
    c.data_type = clustering_types[i];
    c.position = i;
    s.clustering_keys.push_back(c);
  }
  return s;
}

struct LegacyKeyCase {
  const char* name;
  TableSchema schema;
  B key;
  std::optional<B> expected;  // none: fails
  const char* message_part;
};

// A key with one partition column is taken as it stands, as with the 16 uuid bytes. With two or
// more, the key is a run of vint-prefixed components, and the result joins their bytes without the
// prefixes: 9, "ab" and "c" become 00 00 00 09 61 62 63. Bytes after the last declared component,
// here "zz", are dropped, and a composite key may also end early.
TEST(LegacyKeyParsing, EntryKeysAreCheckedAgainstTheSchema) {
  const std::vector<LegacyKeyCase> cases = {
      {"int key of 3 bytes", schema_with({"int"}, {}), {0, 0, 1}, std::nullopt, "Invalid Int key component length"},
      {"uuid key passes", schema_with({"uuid"}, {}), B(16, 7), B(16, 7), ""},
      {"composite key with one component", schema_with({"int", "text"}, {}), ByteBuilder{}.vint(4).be(9, 4).out,
       B{0, 0, 0, 9}, ""},
      {"composite then clustering, extra ignored", schema_with({"int", "text"}, {"text"}),
       ByteBuilder{}.vint(4).be(9, 4).sized("ab").sized("c").sized("zz").out, B{0, 0, 0, 9, 'a', 'b', 'c'}, ""},
      {"component longer than the key", schema_with({"int", "text"}, {}), ByteBuilder{}.vint(9).be(9, 4).out,
       std::nullopt, "Partition key component length 9 exceeds available data 4"},
      {"clustering text not UTF-8", schema_with({"int", "int"}, {"text"}),
       ByteBuilder{}.vint(4).be(1, 4).vint(4).be(2, 4).vint(1).raw({0xFF}).out, std::nullopt,
       "Invalid UTF-8 in text key component"},
  };
  // One dummy byte is enough, because the key under test is passed separately and the cursor
  // serves to place the error.
  const std::vector<std::uint8_t> file(1, 0);
  ByteCursor at(file, "ks/t-1/aa-1-big-Data.db", 100);
  for (const auto& c : cases) {
    auto got = decode_entry_key(at, c.key, &c.schema, SSTableVersion::Legacy);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
    if (got) {
      EXPECT_EQ(*got, *c.expected) << c.name;
    } else {
      EXPECT_NE(got.error().message().find(c.message_part), std::string::npos) << c.name << ": " << got.error().message();
      EXPECT_NE(got.error().message().find("aa-1-big-Data.db"), std::string::npos) << c.name;
    }
  }
}

TEST(LegacyKeyParsing, NoSchemaNoKey) {
  const B key = {1, 2, 3};
  const std::vector<std::uint8_t> file(1, 0);
  ByteCursor at(file, "x-Data.db");
  // Even the Legacy version refuses a key without a schema, and reports it as a Schema error since
  // the bytes themselves are not at fault.
  auto got = decode_entry_key(at, key, nullptr, SSTableVersion::Legacy);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind(), ErrorKind::Schema);
}

}  // namespace
}  // namespace hx::legacy
