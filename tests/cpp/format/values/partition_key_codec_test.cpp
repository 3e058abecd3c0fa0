/*
 * Checks how partition key values become the stored key bytes and how those bytes are read back. A
 * single-column key is the bare component; with several columns each component gets a two-byte
 * big-endian length before it and an end byte after it. Encoding checks the value against the
 * column type, and decoding goes by the column's type tree if it has one, otherwise by its type
 * text. The refusal tests compare complete messages, so they also pin the error kind. The last
 * test hashes encoded keys, since the token depends on the exact bytes.
 */
#include "format/values/partition_key_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "base/murmur3.h"
#include "types/value_text.h"

namespace hx {
namespace {

using B = std::vector<std::uint8_t>;

Uuid uuid_with(std::uint8_t first) {
  Uuid u{};
  // Bytes count up from first, so each position differs and a swapped byte order would show. From
  // 0xF0 the sixteen bytes end exactly at 0xFF.
  for (size_t i = 0; i < u.size(); ++i) u[i] = static_cast<std::uint8_t>(first + i);
  return u;
}

// The component bytes of a value of the type the text names.
Result<B> key_component_of(std::string_view type_text, const Value& value) {
  // A type text that does not parse returns its error to the caller here, before any encoding; the
  // "bad type text" refusal below relies on this.
  HX_ASSIGN_OR_RETURN(const CqlType type, parse_cql_type(type_text));
  return encode_key_component(type, value);
}

// The bytes serve twice: as the expected component and as the expected single-column key.
struct KeyCase {
  std::string type;
  Value value;
  B bytes;
};

TEST(PartitionKeyCodecTest, EveryKeyTypeRoundTrips) {
  const Uuid u = uuid_with(0xF0);
  // Dates are stored with an offset of 2^31, so day 0 is 80 00 00 00 and day -1 is 7F FF FF FF. A
  // decimal is its four-byte scale followed by the unscaled bytes: scale 2 with 0x04D2 (1234) is
  // 12.34. A duration is three zigzag vints, turning 1, -2, 3 into 02 03 06. Varint bytes are
  // written as given.
  const std::vector<KeyCase> cases = {
      {"boolean", Value::boolean(true), {0x01}},
      {"boolean", Value::boolean(false), {0x00}},
      {"tinyint", Value::tinyint(-2), {0xFE}},
      {"smallint", Value::smallint(-2), {0xFF, 0xFE}},
      {"int", Value::integer(1), {0, 0, 0, 1}},
      {"bigint", Value::bigint(-1), B(8, 0xFF)},
      {"counter", Value::counter(5), {0, 0, 0, 0, 0, 0, 0, 5}},
      {"float", Value::float32(1.5f), {0x3F, 0xC0, 0, 0}},
      {"double", Value::float64(-2.5), {0xC0, 0x04, 0, 0, 0, 0, 0, 0}},
      {"text", Value::text("abc"), {0x61, 0x62, 0x63}},
      {"varchar", Value::text(""), {}},
      {"ascii", Value::text("a"), {0x61}},
      {"blob", Value::blob({0x00, 0xFF}), {0x00, 0xFF}},
      {"timestamp", Value::timestamp(1000), {0, 0, 0, 0, 0, 0, 0x03, 0xE8}},
      {"date", Value::date(0), {0x80, 0, 0, 0}},
      {"date", Value::date(-1), {0x7F, 0xFF, 0xFF, 0xFF}},
      {"time", Value::time(7), {0, 0, 0, 0, 0, 0, 0, 7}},
      {"uuid", Value::uuid(u), B(u.begin(), u.end())},
      {"timeuuid", Value::uuid(u), B(u.begin(), u.end())},
      {"varint", Value::varint({0xFF, 0x00}), {0xFF, 0x00}},
      {"decimal", Value::decimal(2, {0x04, 0xD2}), {0, 0, 0, 2, 0x04, 0xD2}},
      {"decimal", Value::decimal(-1, {}), {0xFF, 0xFF, 0xFF, 0xFF}},
      {"duration", Value::duration(1, -2, 3), {0x02, 0x03, 0x06}},
      {"inet", Value::inet({10, 0, 0, 1}), {10, 0, 0, 1}},
      {"inet", Value::inet({}), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    auto bytes = key_component_of(c.type, c.value);
    ASSERT_TRUE(bytes) << bytes.error().to_string();
    EXPECT_EQ(*bytes, c.bytes);
    // A single-column key is the component bytes alone.
    const std::vector<KeyColumn> one = {KeyColumn{"k", c.type, 0}};
    auto key = encode_partition_key({c.value}, one);
    ASSERT_TRUE(key);
    EXPECT_EQ(*key, c.bytes);
    // A counter is never a key column: its stored form is a context, not these bytes.
    if (!c.bytes.empty() && c.value.kind() != Value::Kind::Counter) {
      // Rows that encode to no bytes are left out of the decoding half, because an empty partition
      // key is refused.
      auto decoded = decode_partition_key(*key, one);
      ASSERT_TRUE(decoded) << decoded.error().to_string();
      EXPECT_TRUE(values_equal(decoded->at(0).second, c.value));
    }
  }
}

TEST(PartitionKeyCodecTest, NanFloatsKeepTheirBits) {
  const std::vector<KeyColumn> one = {KeyColumn{"d", "double", 0}};
  auto bytes = encode_partition_key({Value::float64(std::numeric_limits<double>::quiet_NaN())}, one);
  ASSERT_TRUE(bytes);
  auto back = decode_partition_key(*bytes, one);
  ASSERT_TRUE(back);
  // NaN is not equal to itself, so the result is tested with isnan. A double is read out through
  // Kind::Float.
  EXPECT_TRUE(std::isnan(back->at(0).second.get<Value::Kind::Float>()));
}

TEST(PartitionKeyCodecTest, CompositeKeys) {
  const std::vector<KeyColumn> two_ints = {KeyColumn{"a", "int", 0}, KeyColumn{"b", "int", 1}};
  auto key = encode_partition_key({Value::integer(1), Value::integer(2)}, two_ints);
  ASSERT_TRUE(key);
  // Each int takes seven bytes: length 00 04, the four value bytes, then the end byte 00. The last
  // component has its end byte too.
  EXPECT_EQ(*key, (B{0, 4, 0, 0, 0, 1, 0, 0, 4, 0, 0, 0, 2, 0}));
  auto decoded = decode_partition_key(*key, two_ints);
  ASSERT_TRUE(decoded);
  ASSERT_EQ(decoded->size(), 2u);
  // Decoding returns pairs of column name and value, in key column order.
  EXPECT_EQ((*decoded)[0].first, "a");
  EXPECT_TRUE(values_equal((*decoded)[1].second, Value::integer(2)));

  // Any end-of-component byte, no terminator after the last, trailing bytes ignored.
  for (const B& variant : {B{0, 4, 0, 0, 0, 1, 0x7F, 0, 4, 0, 0, 0, 2}, B{0, 4, 0, 0, 0, 1, 0, 0, 4, 0, 0, 0, 2, 0, 9, 9}}) {
    auto r = decode_partition_key(variant, two_ints);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_TRUE(values_equal((*r)[1].second, Value::integer(2)));
  }

  const std::vector<KeyColumn> mixed = {KeyColumn{"t", "text", 0}, KeyColumn{"u", "bigint", 1}};
  auto mixed_key = encode_partition_key({Value::text("é"), Value::integer(7)}, mixed);  // Integer widens to BigInt
  ASSERT_TRUE(mixed_key);
  // The length counts bytes, not characters: "é" is C3 A9 in UTF-8, so its length is 2. The
  // widened 7 takes the full eight bytes of a bigint.
  EXPECT_EQ(*mixed_key, (B{0, 2, 0xC3, 0xA9, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 7, 0}));
}

TEST(PartitionKeyCodecTest, ComponentSizeLimit) {
  const std::vector<KeyColumn> two = {KeyColumn{"a", "blob", 0}, KeyColumn{"b", "int", 1}};
  // A component's length field has two bytes, so 65535 is the largest size it can state and 65536
  // is refused rather than cut short.
  auto too_big = encode_partition_key({Value::blob(B(65536, 1)), Value::integer(1)}, two);
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error().to_string(), "Invalid input: Partition key component too large: 65536 bytes");
  EXPECT_TRUE(encode_partition_key({Value::blob(B(65535, 1)), Value::integer(1)}, two));
  // A single-column key has no length field, so the limit does not apply and 70000 bytes pass.
  auto single = encode_partition_key({Value::blob(B(70000, 1))}, {KeyColumn{"a", "blob", 0}});
  ASSERT_TRUE(single);
  EXPECT_EQ(single->size(), 70000u);
}

// The call is stored as a function so that one table can hold refusals from encode_partition_key
// as well as key_component_of. Each is run inside the loop, under the trace with its name.
struct KeyRefusal {
  const char* name;
  std::function<Result<B>()> run;
  std::string message;
};

TEST(PartitionKeyCodecTest, EncodingRefusals) {
  const std::vector<KeyColumn> tiny = {KeyColumn{"a", "tinyint", 0}};
  const std::vector<KeyColumn> two = {KeyColumn{"a", "int", 0}, KeyColumn{"b", "int", 1}};
  // BigInt(300) fails for tinyint because it is outside -128 to 127, while BigInt(100) is accepted
  // further down. Integer(3) is refused for smallint although the number would fit: there the kind
  // of the value decides, not its size.
  const std::vector<KeyRefusal> cases = {
      {"no key columns", [] { return encode_partition_key({Value::integer(1)}, {}); },
       "Invalid input: Schema has no partition keys"},
      {"count mismatch", [&] { return encode_partition_key({Value::integer(1)}, two); },
       "Invalid input: Partition key column count mismatch: expected 2, got 1"},
      {"bigint out of tinyint range", [&] { return encode_partition_key({Value::bigint(300)}, tiny); },
       "Invalid input: Type mismatch encoding partition key: value BigInt(300) does not match comparator TinyInt"},
      {"integer for smallint", [] { return key_component_of("smallint", Value::integer(3)); },
       "Invalid input: Type mismatch encoding partition key: value Integer(3) does not match comparator SmallInt"},
      {"null", [] { return key_component_of("int", Value::null()); },
       "Invalid input: Type mismatch encoding partition key: value Null does not match comparator Int"},
      {"collection comparator", [] { return key_component_of("frozen<list<int>>", Value::list({})); },
       "Invalid input: Type mismatch encoding partition key: value List([]) does not match comparator "
       "Frozen(List(Int))"},
      {"bad type text", [] { return key_component_of("map<int>", Value::integer(1)); },
       "Schema error: Invalid map type: map<int>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = c.run();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), c.message);
  }
  // The counterpart to the range refusal: the same kind of value passes when it fits, and 100 is
  // stored as the single byte 0x64.
  auto ok = encode_partition_key({Value::bigint(100)}, tiny);
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, B{0x64});
  EXPECT_TRUE(key_component_of("timestamp", Value::bigint(5)));
}

TEST(PartitionKeyCodecTest, DecodingRefusals) {
  const std::vector<KeyColumn> two = {KeyColumn{"a", "int", 0}, KeyColumn{"b", "int", 1}};
  // Hides the KeyCase at namespace scope inside this test; this one holds columns and an expected
  // message instead of a type and value.
  struct KeyCase {
    const char* name;
    B bytes;
    std::vector<KeyColumn> columns;
    std::string message;
  };
  // Broken framing is reported as invalid input, a component whose bytes do not suit its type as
  // data corruption prefixed with the column name. In "truncated" the first component ends at
  // offset 6, where nothing follows. In "beyond data" the length 5 starts at offset 2, so it would
  // need 7 bytes and there are 4. The UTF-8 rows cover a lead byte at the very end and one
  // followed by 0x28, which is not a continuation byte.
  const std::vector<KeyCase> cases = {
      {"empty", {}, two, "Invalid input: Empty partition key bytes"},
      {"no columns", {1}, {}, "Invalid input: Schema has no partition keys"},
      {"truncated", {0, 4, 0, 0, 0, 1}, two, "Invalid input: Truncated multi-component partition key at offset 6"},
      {"one length byte", {0}, two, "Invalid input: Truncated multi-component partition key at offset 0"},
      {"beyond data", {0, 5, 0, 0}, two,
       "Invalid input: Partition key component extends beyond data: offset=2, len=5, data_len=4"},
      {"short date", {1, 2, 3}, {KeyColumn{"d", "date", 0}}, "Data corruption: d: Date value needs 4 bytes, got 3"},
      {"bad utf8", {0x61, 0xC3}, {KeyColumn{"t", "text", 0}}, "Data corruption: t: Text value is not valid UTF-8"},
      {"bad utf8 sequence", {0x61, 0xE2, 0x28, 0xA1}, {KeyColumn{"t", "text", 0}},
       "Data corruption: t: Text value is not valid UTF-8"},
      {"torn frozen key", {0, 0, 0, 1}, {KeyColumn{"f", "frozen<list<int>>", 0}},
       "Data corruption: f: List(Int) value claims 1 elements in 0 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = decode_partition_key(c.bytes, c.columns);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), c.message);
  }
}

// Cassandra allows frozen collections, tuples and zero-length values in keys.
TEST(PartitionKeyCodecTest, FrozenAndEmptyComponentsDecodeAsCassandraWritesThem) {
  // The list keeps its own layout inside the key: count 1, element length 4, then 7. As the only
  // column it has no component length in front.
  auto frozen = decode_partition_key(B{0, 0, 0, 1, 0, 0, 0, 4, 0, 0, 0, 7}, {KeyColumn{"f", "frozen<list<int>>", 0}});
  ASSERT_TRUE(frozen) << frozen.error().to_string();
  EXPECT_TRUE(values_equal(frozen->at(0).second, Value::frozen(Value::list({Value::integer(7)}))));
  const std::vector<KeyColumn> two = {KeyColumn{"a", "int", 0}, KeyColumn{"b", "text", 1}};
  // The int component has length 0 and is followed directly by its end byte. It decodes to
  // Kind::Empty, which is distinct from null: a null value is refused when encoding.
  auto with_empty = decode_partition_key(B{0, 0, 0, 0, 1, 'x', 0}, two);
  ASSERT_TRUE(with_empty) << with_empty.error().to_string();
  EXPECT_EQ(with_empty->at(0).second.kind(), Value::Kind::Empty);
  EXPECT_TRUE(values_equal(with_empty->at(1).second, Value::text("x")));
  // Written back, the empty component is zero bytes again.
  auto encoded = encode_partition_key({Value::empty(), Value::text("x")}, two);
  ASSERT_TRUE(encoded) << encoded.error().to_string();
  EXPECT_EQ(*encoded, (B{0, 0, 0, 0, 1, 'x', 0}));
}

// A vector key component is its elements' bytes, as Cassandra's VectorType
// serialises them: fixed-width elements back to back, others each after an
// unsigned vint length; it decodes back to the same list.
TEST(PartitionKeyCodecTest, VectorComponentsAreTheirElementsBytes) {
  const std::vector<KeyColumn> key = {KeyColumn{"v", "vector<int, 2>", 0}, KeyColumn{"t", "vector<text, 2>", 1}};
  const Value ints = Value::list({Value::integer(1), Value::integer(-1)});
  const Value texts = Value::list({Value::text("a"), Value::text("")});
  auto encoded = encode_partition_key({ints, texts}, key);
  ASSERT_TRUE(encoded) << encoded.error().to_string();
  // The int vector is 8 bytes without element lengths. The text vector is 3 bytes: length 1, 'a',
  // then length 0 for the empty string. The component lengths and end bytes go around each vector
  // as a whole.
  EXPECT_EQ(*encoded, (B{0, 8, 0, 0, 0, 1, 0xff, 0xff, 0xff, 0xff, 0, 0, 3, 1, 'a', 0, 0}));
  auto decoded = decode_partition_key(*encoded, key);
  ASSERT_TRUE(decoded) << decoded.error().to_string();
  EXPECT_TRUE(values_equal(decoded->at(0).second, ints));
  EXPECT_TRUE(values_equal(decoded->at(1).second, texts));
  // The element count is not stored in the bytes, so the encoder checks it against the type.
  auto short_vector = key_component_of("vector<int, 2>", Value::list({Value::integer(1)}));
  ASSERT_FALSE(short_vector);
  EXPECT_EQ(short_vector.error().to_string(), "Invalid input: a vector of 2 elements needs 2, got 1");
}

// A registered key column decodes by the tree its table was registered with,
// user type fields filled in, and not by its text again.
TEST(PartitionKeyCodecTest, ARegisteredKeyDecodesByItsTree) {
  KeyColumn key{"p", "frozen<point>", 0};
  // The tree holds the field names and types that the text "frozen<point>" cannot supply.
  key.type = CqlTypeRef(CqlType::frozen(
      CqlType::udt("point", {{"x", CqlType(CqlType::Kind::Int)}, {"y", CqlType(CqlType::Kind::Int)}})));
  // A user type has no count in front: each field is a four-byte length and its bytes, giving x =
  // 1 and y = 2.
  auto decoded = decode_partition_key(B{0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0, 4, 0, 0, 0, 2}, {key});
  ASSERT_TRUE(decoded) << decoded.error().to_string();
  EXPECT_EQ(debug_value(decoded->at(0).second),
            "Frozen(Udt(UdtValue { type_name: \"point\", keyspace: \"\", fields: [UdtField { name: \"x\", value: "
            "Some(Integer(1)) }, UdtField { name: \"y\", value: Some(Integer(2)) }] }))");
  // Without the tree the text is read, and the name alone gives no fields.
  const B bytes{0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0, 4, 0, 0, 0, 2};
  // Decoding by name alone still succeeds, so a caller that loses the tree gets a different value
  // and not an error.
  auto by_text = decode_partition_key(bytes, {KeyColumn{"p", "frozen<point>", 0}});
  ASSERT_TRUE(by_text) << by_text.error().to_string();
  EXPECT_FALSE(values_equal(by_text->at(0).second, decoded->at(0).second));
}

TEST(PartitionKeyCodecTest, TokenOfAnIntKey) {
  auto key = encode_partition_key({Value::integer(1)}, {KeyColumn{"id", "int", 0}});
  ASSERT_TRUE(key);
  // The token is computed from the encoded bytes, here 00 00 00 01. Any change to the encoding
  // would change the token and with it the place where the key is looked up.
  EXPECT_EQ(murmur3_token(*key), -4069959284402364209LL);
  auto text_key = encode_partition_key({Value::text("abc")}, {KeyColumn{"id", "text", 0}});
  ASSERT_TRUE(text_key);
  EXPECT_EQ(murmur3_token(*text_key), -5434086359492102041LL);
}

}  // namespace
}  // namespace hx
