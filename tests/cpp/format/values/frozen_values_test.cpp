// Hand-built frozen values for the layouts the Cassandra corpus cannot show:
// malformed counts and lengths, nesting beyond the bound, bytes after the
// last element, and user types named through the registry.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "test_support/resolved_type.h"
#include "types/cql_type.h"
#include "format/values/cell_value.h"
#include "types/udt_registry.h"
#include "types/value_text.h"

namespace hx {
namespace {

using B = std::vector<std::uint8_t>;
using VK = Value::Kind;

void put_i32(B& out, std::int32_t v) {
  // Most significant byte first. The value goes through uint32_t so that shifting a negative
  // number brings in no sign bits: 1 gives 00 00 00 01 and -1 gives FF FF FF FF.
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * i)));
}
B i32(std::int32_t v) {
  B out;
  put_i32(out, v);
  return out;
}
B concat(std::initializer_list<B> parts) {
  B out;
  for (const B& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// A four-byte length followed by the bytes, as elements of frozen collections and tuples are laid
// out: element(i32(1)) is 00 00 00 04 00 00 00 01. A null has no bytes, so tests write it as a
// bare i32(-1).
B element(const B& bytes) { return concat({i32(static_cast<std::int32_t>(bytes.size())), bytes}); }

CqlType type_named(std::string_view text) {
  auto t = parse_cql_type(text);
  EXPECT_TRUE(t) << text;
  // ASSERT cannot be used in a function that returns a value, so a bad type text is recorded as a
  // failure and the test carries on with a default type.
  return t ? *t : CqlType();
}

TEST(FrozenValues, MalformedLayoutsAreCorruption) {
  struct Case {
    std::string_view name;
    std::string_view type;
    B bytes;
  };
  // Collections start with a four-byte count; tuples have none, and their elements follow
  // directly. Vectors take their count from the type: int elements are packed without lengths, so
  // vector<int, 2> needs exactly 8 bytes, while text elements each follow an unsigned vint length.
  // In the torn vint row, 0xC0 announces two more bytes and only one is there. Bytes left over
  // after the last element are refused just as missing ones are.
  const std::vector<Case> cases = {
      {"count beyond the bytes", "frozen<list<int>>", concat({i32(0x7FFFFFFF), element(i32(1))})},
      {"negative count", "frozen<set<int>>", i32(-1)},
      {"short count", "frozen<list<int>>", B{0, 0, 1}},
      {"null element", "frozen<list<int>>", concat({i32(1), i32(-1)})},
      {"null map value", "frozen<map<int, int>>", concat({i32(1), element(i32(1)), i32(-1)})},
      {"element past the end", "frozen<list<text>>", concat({i32(1), i32(5), B{'a', 'b'}})},
      {"bytes after the list", "frozen<list<int>>", concat({i32(1), element(i32(1)), B{0}})},
      {"element of the wrong width", "frozen<list<int>>", concat({i32(1), element(B{0, 1})})},
      {"bytes after the tuple", "tuple<int>", concat({element(i32(1)), B{0}})},
      {"torn tuple length", "tuple<int, int>", concat({element(i32(1)), B{0, 0}})},
      {"tuple element past the end", "tuple<text>", concat({i32(3), B{'a'}})},
      {"packed vector too short", "vector<int, 2>", i32(1)},
      {"packed vector too long", "vector<int, 1>", concat({i32(1), i32(2)})},
      {"vector element past the end", "vector<text, 1>", B{0x05, 'a'}},
      {"vector with a torn vint", "vector<text, 1>", B{0xC0, 0x01}},
      {"bytes after the vector", "vector<text, 1>", B{0x01, 'a', 'b'}},
  };
  for (const Case& c : cases) {
    // The empty context gives the decoder no registry and no keyspace, which these types do not
    // need. The last argument is the label that must open each error message, as checked below.
    auto v = decode_cassandra_value(type_named(c.type), c.bytes, {}, "col");
    ASSERT_FALSE(v) << c.name << " decoded as " << debug_value(*v);
    EXPECT_EQ(v.error().kind(), ErrorKind::Corruption) << c.name;
    EXPECT_TRUE(v.error().message().starts_with("col: ")) << c.name << ": " << v.error().message();
  }
}

TEST(FrozenValues, NestingBeyondTheBoundIsRefused) {
  CqlType type(CqlType::Kind::Int);
  B bytes = i32(7);
  // Type and bytes grow together, each pass adding a list of one element around the previous
  // value. The data is thus well formed at every level, and only the 40 levels of depth can cause
  // the refusal.
  for (int i = 0; i < 40; ++i) {
    type = CqlType::list(std::move(type));
    bytes = concat({i32(1), element(bytes)});
  }
  auto v = decode_cassandra_value(type, bytes, {}, "deep");
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().kind(), ErrorKind::Corruption);
}

// Dates keep Cassandra's 2^31 day offset inside user types, and every field
// type decodes to its own kind.
TEST(FrozenValues, UserTypeFieldsDecodeToTheirOwnKinds) {
  // Names in the class string are hex: 74 is "t", the type name checked below, and the fields 61
  // to 68 are "a" to "h". The string lists its own fields, so the context needs no registry.
  const CqlType type = type_named(
      "org.apache.cassandra.db.marshal.UserType(ks,74,"
      "61:org.apache.cassandra.db.marshal.SimpleDateType,62:org.apache.cassandra.db.marshal.ByteType,"
      "63:org.apache.cassandra.db.marshal.ShortType,64:org.apache.cassandra.db.marshal.TimeType,"
      "65:org.apache.cassandra.db.marshal.DecimalType,66:org.apache.cassandra.db.marshal.IntegerType,"
      "67:org.apache.cassandra.db.marshal.FloatType,68:org.apache.cassandra.db.marshal.DateType)");
  // One length-prefixed element per field, in declaration order. The date 80 00 00 01 is 2^31 + 1
  // and decodes to day 1. The decimal is a four-byte scale of 1 followed by the unscaled byte
  // 0x0F, or 1.5. The DateType field holds milliseconds, 0x03E8 being 1000, and becomes a
  // timestamp rather than a date.
  const B bytes = concat({element(B{0x80, 0, 0, 1}), element(B{0xFF}), element(B{0x01, 0x00}),
                       element(B{0, 0, 0, 0, 0, 0, 0, 5}), element(B{0, 0, 0, 1, 0x0F}), element(B{0x80}),
                       element(B{0x3F, 0x80, 0, 0}), element(B{0, 0, 0, 0, 0, 0, 0x03, 0xE8})});
  auto v = decode_cassandra_value(type, bytes, ValueDecodeContext{nullptr, "ks"}, "u");
  ASSERT_TRUE(v) << v.error().message();
  const UdtValue& udt = v->get<VK::Udt>();
  EXPECT_EQ(udt.type_name, "t");
  EXPECT_EQ(udt.keyspace, "ks");
  const std::vector<Value> expected = {Value::date(1),         Value::tinyint(-1),          Value::smallint(256),
                                       Value::time(5),         Value::decimal(1, {0x0F}), Value::varint({0x80}),
                                       Value::float32(1.0f), Value::timestamp(1000)};
  ASSERT_EQ(udt.fields.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    // A field's value is optional and absent when the field is null, so it has to be checked
    // before it is dereferenced.
    ASSERT_TRUE(udt.fields[i].value) << i;
    EXPECT_TRUE(values_equal(*udt.fields[i].value, expected[i])) << i << ": " << debug_value(*udt.fields[i].value);
  }
}

TEST(FrozenValues, UserTypesNamedInCqlTextResolveThroughTheRegistry) {
  UdtRegistry registry;
  registry.register_udt(UdtDefinition{"ks", "point", {{"x", CqlType(CqlType::Kind::Int), true},
                                                      {"y", CqlType(CqlType::Kind::Date), true}}});
  // x holds 3, and y has length -1, so it is null.
  const B bytes = concat({element(i32(3)), i32(-1)});
  // Classified without the registry, the name is resolved when decoding.
  const CqlType named = type_named("frozen<point>");
  auto v = decode_cassandra_value(named, bytes, ValueDecodeContext{&registry, "ks"}, "p");
  ASSERT_TRUE(v) << v.error().message();
  // The type text says frozen<point>, so the user type value sits inside a Frozen value and must
  // be unwrapped first. The class string in the previous test has no such marker and yields the
  // Udt directly.
  ASSERT_EQ(v->kind(), VK::Frozen) << debug_value(*v);
  ASSERT_EQ(v->get<VK::Frozen>()->kind(), VK::Udt) << debug_value(*v);
  const UdtValue& udt = v->get<VK::Frozen>()->get<VK::Udt>();
  EXPECT_EQ(udt.type_name, "point");
  ASSERT_EQ(udt.fields.size(), 2u);
  EXPECT_TRUE(values_equal(*udt.fields[0].value, Value::integer(3)));
  // A null field stays in the list under its position with no value, which is why the size is
  // still 2.
  EXPECT_FALSE(udt.fields[1].value);
  // Classified with it, the same value.
  auto resolved = test::resolved_type("frozen<point>", registry, "ks");
  ASSERT_TRUE(resolved);
  auto again = decode_cassandra_value(*resolved, bytes, ValueDecodeContext{&registry, "ks"}, "p");
  ASSERT_TRUE(again);
  EXPECT_TRUE(values_equal(*v, *again));
  // A name marked as a user type but unknown in this keyspace: a Schema
  // error, never a guess.
  auto missing = decode_cassandra_value(CqlType::udt_name("point"), bytes, ValueDecodeContext{&registry, "other"}, "p");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::Schema);
}

// Inner frozen<> markers are implied inside a frozen value: CQL text that
// repeats them names the same type as the class string that does not.
TEST(FrozenValues, ImpliedFrozenMarkersDoNotChangeTheValue) {
  const CqlType cql = type_named("frozen<map<text, frozen<list<frozen<set<int>>>>>>");
  const CqlType marshal = type_named(
      "org.apache.cassandra.db.marshal.FrozenType(org.apache.cassandra.db.marshal.MapType("
      "org.apache.cassandra.db.marshal.UTF8Type,org.apache.cassandra.db.marshal.ListType("
      "org.apache.cassandra.db.marshal.SetType(org.apache.cassandra.db.marshal.Int32Type))))");
  // The comparison covers the whole type tree, so the parser has to drop the inner markers while
  // reading the text. The outermost frozen stays on both sides.
  EXPECT_EQ(cql, marshal);
  // A non-frozen collection of frozen elements keeps the element's marker.
  EXPECT_EQ(type_named("list<frozen<set<int>>>"),
            CqlType::list(CqlType::frozen(CqlType::set(CqlType(CqlType::Kind::Int)))));
}

// Random bytes never crash the decoder or make it allocate by a count it
// has not checked: each either decodes or is refused as Corruption.
TEST(FrozenValues, RandomBytesDecodeOrAreRefused) {
  // The mix covers fixed-width scalars, variable-width ones, counted collections, tuples, both
  // vector layouts and a user type that spells out its own fields.
  const std::vector<std::string_view> types = {
      "int", "counter", "duration", "decimal", "inet", "text", "frozen<list<int>>", "frozen<map<text, frozen<list<int>>>>",
      "tuple<int, text, frozen<set<bigint>>>", "vector<float, 3>", "vector<text, 2>",
      "org.apache.cassandra.db.marshal.UserType(ks,74,61:org.apache.cassandra.db.marshal.Int32Type,"
      "62:org.apache.cassandra.db.marshal.FrozenType(org.apache.cassandra.db.marshal.ListType("
      "org.apache.cassandra.db.marshal.UTF8Type)))"};
  // The fixed seed makes every run use the same bytes, so a failure can be repeated. One generator
  // serves all types in turn, so adding or moving an entry changes the input of those after it.
  std::mt19937 rng(20240613);
  for (const std::string_view text : types) {
    const CqlType type = type_named(text);
    for (int i = 0; i < 3000; ++i) {
      // Lengths run from 0 to 47, so empty input is covered too.
      B bytes(rng() % 48);
      // About a quarter of the bytes are 0xFF, which makes negative or huge lengths likely. The
      // rest are 0 to 7, so that counts and lengths are often small enough for decoding to get
      // past the first header.
      for (auto& b : bytes) b = static_cast<std::uint8_t>(rng() % 4 == 0 ? 0xFF : rng() % 8);
      auto v = decode_cassandra_value(type, bytes, {}, "fuzz");
      // Either outcome is accepted; only a refusal of another kind fails the test.
      if (!v) EXPECT_EQ(v.error().kind(), ErrorKind::Corruption) << text << ": " << v.error().message();
    }
  }
}

}  // namespace
}  // namespace hx
