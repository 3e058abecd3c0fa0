/*
 * Checks how type names, written as CQL or as marshal class strings, become types, and how
 * serialized bytes become values of those types. Most tests go through type_of and decode, which
 * record a failure and return a fallback; tests that expect an error call the library functions
 * directly, because there the failure is the result. Inputs and expected values are written out by
 * hand, so no fixture files are needed. Counter tests build their bytes with counter_context,
 * which writes its fields through put_be.
 */
#include "format/values/cell_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "test_support/resolved_type.h"
#include "types/cql_type.h"
#include "format/values/counter_context.h"
#include "types/udt_registry.h"
#include "types/value_text.h"

namespace hx {
namespace {

using B = std::vector<std::uint8_t>;
using VK = Value::Kind;

// Ends with the dot, so a class name can be appended directly.
constexpr std::string_view kPackage = "org.apache.cassandra.db.marshal.";

CqlType type_of(std::string_view text) {
  auto t = parse_cql_type(text);
  // A failed parse marks the test failed but does not stop it; the caller then works with a
  // default type.
  EXPECT_TRUE(t) << text << ": " << (t ? "" : t.error().message());
  return t ? *t : CqlType();
}

Value decode(std::string_view type_text, const B& bytes) {
  // Decodes with a default context and the column name "c". On failure the expectation is recorded
  // and null is returned.
  auto v = decode_cassandra_value(type_of(type_text), bytes, {}, "c");
  EXPECT_TRUE(v) << type_text << ": " << (v ? "" : v.error().message());
  return v ? *v : Value::null();
}

void put_be(B& out, std::uint64_t v, int width) {
  // Appends the low width bytes of v, most significant first: a v of 0x0102 with width 2 gives 01
  // 02. Higher bytes are dropped, and width may be at most 8.
  for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// CQL names and marshal classes name the same types; the fixed widths are
// those of Cassandra's serializers (valueLengthIfFixed), not of the value's
// natural size: tinyint, smallint, date, time and counter carry a length.
TEST(FixedValueLength, CqlAndMarshalNamesAgreeWithCassandra) {
  struct Case {
    std::string_view cql;
    std::string_view marshal;
    std::optional<std::uint32_t> length;
  };
  const std::vector<Case> cases = {
      {"boolean", "BooleanType", 1},   {"int", "Int32Type", 4},          {"bigint", "LongType", 8},
      {"float", "FloatType", 4},       {"double", "DoubleType", 8},      {"timestamp", "TimestampType", 8},
      {"uuid", "UUIDType", 16},        {"timeuuid", "TimeUUIDType", 16}, {"tinyint", "ByteType", std::nullopt},
      {"smallint", "ShortType", std::nullopt}, {"date", "SimpleDateType", std::nullopt},
      {"time", "TimeType", std::nullopt},      {"counter", "CounterColumnType", std::nullopt},
      {"text", "UTF8Type", std::nullopt},      {"ascii", "AsciiType", std::nullopt},
      {"blob", "BytesType", std::nullopt},     {"varint", "IntegerType", std::nullopt},
      {"decimal", "DecimalType", std::nullopt}, {"inet", "InetAddressType", std::nullopt},
      {"duration", "DurationType", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fixed_value_length(type_of(c.cql)), c.length) << c.cql;
    EXPECT_EQ(fixed_value_length(type_of(std::string(kPackage) + std::string(c.marshal))), c.length) << c.marshal;
    EXPECT_EQ(fixed_value_length(type_of(c.marshal)), c.length) << c.marshal << " without its package";
    // Compares the whole types and not just their lengths, since many types share the answer "no
    // fixed length".
    EXPECT_EQ(type_of(c.cql), type_of(std::string(kPackage) + std::string(c.marshal))) << c.cql;
  }
  // The old DateType is an 8-byte timestamp, not a date.
  EXPECT_EQ(type_of("org.apache.cassandra.db.marshal.DateType").kind, CqlType::Kind::Timestamp);
  EXPECT_EQ(fixed_value_length(type_of("org.apache.cassandra.db.marshal.DateType")), 8u);
  // A descending clustering column keeps its base type's width.
  EXPECT_EQ(fixed_value_length(type_of("org.apache.cassandra.db.marshal.ReversedType(org.apache.cassandra.db.marshal.DoubleType)")), 8u);
  EXPECT_EQ(fixed_value_length(type_of("frozen<list<int>>")), std::nullopt);
  // A vector is fixed when its element is: 3 floats of 4 bytes make 12, and 2 doubles of 8 bytes
  // make 16. With text elements there is no fixed length.
  EXPECT_EQ(fixed_value_length(type_of("vector<float, 3>")), 12u);
  EXPECT_EQ(fixed_value_length(type_of("org.apache.cassandra.db.marshal.VectorType(org.apache.cassandra.db.marshal.DoubleType,2)")), 16u);
  EXPECT_EQ(fixed_value_length(type_of("vector<text, 2>")), std::nullopt);
  // A fixed length of 0 is an answer of its own, distinct from having no fixed length.
  EXPECT_EQ(fixed_value_length(type_of("org.apache.cassandra.db.marshal.EmptyType")), 0u);
}

TEST(CassandraType, MarshalAndCqlTextMixAndNest) {
  // One expected tree for three spellings: all CQL, all marshal classes with their package, and
  // CQL around marshal classes, some without the package.
  const CqlType expected = CqlType::map(CqlType(CqlType::Kind::Text),
                                        CqlType::frozen(CqlType::list(CqlType(CqlType::Kind::Int))));
  EXPECT_EQ(type_of("map<text, frozen<list<int>>>"), expected);
  EXPECT_EQ(type_of("org.apache.cassandra.db.marshal.MapType(org.apache.cassandra.db.marshal.UTF8Type,"
                    "org.apache.cassandra.db.marshal.FrozenType(org.apache.cassandra.db.marshal.ListType("
                    "org.apache.cassandra.db.marshal.Int32Type)))"),
            expected);
  EXPECT_EQ(type_of("map<text, org.apache.cassandra.db.marshal.FrozenType(ListType(Int32Type))>"), expected);
  // A user type's name and field names are hex in the marshal form.
  const CqlType udt = type_of(
      "org.apache.cassandra.db.marshal.UserType(ks,706f696e74,78:org.apache.cassandra.db.marshal.Int32Type,"
      "79:org.apache.cassandra.db.marshal.SimpleDateType)");
  // 706f696e74 is "point" in ASCII hex, 78 is "x" and 79 is "y". The keyspace is written plainly
  // and does not appear in the expected type.
  EXPECT_EQ(udt, CqlType::udt("point", {{"x", CqlType(CqlType::Kind::Int)}, {"y", CqlType(CqlType::Kind::Date)}}));
  // The failures are a map with one argument instead of two, a vector of dimension zero, and a
  // parenthesis that is never closed.
  EXPECT_FALSE(parse_cql_type("map<int>"));
  EXPECT_FALSE(parse_cql_type("vector<float, 0>"));
  EXPECT_FALSE(parse_cql_type("org.apache.cassandra.db.marshal.ListType(Int32Type"));
}

TEST(CassandraType, NamedUserTypesResolveThroughTheRegistry) {
  UdtRegistry registry;
  registry.register_udt(UdtDefinition{"ks", "point", {{"x", CqlType(CqlType::Kind::Int), true}}});
  auto t = test::resolved_type("frozen<point>", registry, "ks");
  ASSERT_TRUE(t);
  EXPECT_EQ(*t, CqlType::frozen(CqlType::udt("point", {{"x", CqlType(CqlType::Kind::Int)}})));
  // Another keyspace's type of the same name is not taken.
  auto other = test::resolved_type("point", registry, "ks2");
  ASSERT_TRUE(other);
  // An unknown name is not an error: the call succeeds and the type stays Custom, so callers have
  // to look at the kind.
  EXPECT_EQ(other->kind, CqlType::Kind::Custom);
}

TEST(DecodeCassandraValue, NativeTypesDecodeToTheirOwnKinds) {
  EXPECT_TRUE(values_equal(decode("float", {0x3F, 0xC0, 0, 0}), Value::float32(1.5f)));
  EXPECT_TRUE(values_equal(decode("double", {0x3F, 0xF8, 0, 0, 0, 0, 0, 0}), Value::float64(1.5)));
  EXPECT_TRUE(values_equal(decode("tinyint", {0xFF}), Value::tinyint(-1)));
  EXPECT_TRUE(values_equal(decode("smallint", {0x80, 0x00}), Value::smallint(-32768)));
  // Days are stored unsigned with the epoch at 0x80000000, so the byte order follows the date
  // order; 0x7FFFFFFF is the day before, -1.
  EXPECT_TRUE(values_equal(decode("date", {0x80, 0, 0, 0}), Value::date(0)));
  EXPECT_TRUE(values_equal(decode("date", {0x7F, 0xFF, 0xFF, 0xFF}), Value::date(-1)));
  EXPECT_TRUE(values_equal(decode("org.apache.cassandra.db.marshal.DateType", {0, 0, 0, 0, 0, 0, 0x03, 0xE8}),
                           Value::timestamp(1000)));
  // The bytes are kept as they are, here the two's complement form of -256.
  EXPECT_TRUE(values_equal(decode("varint", {0xFF, 0x00}), Value::varint({0xFF, 0x00})));
  EXPECT_TRUE(values_equal(decode("inet", {127, 0, 0, 1}), Value::inet({127, 0, 0, 1})));
  // Four bytes of scale, then the unscaled integer: scale 2 and 0x3039 = 12345 stand for 123.45.
  EXPECT_TRUE(values_equal(decode("decimal", {0, 0, 0, 2, 0x30, 0x39}), Value::decimal(2, {0x30, 0x39})));
  // Three zigzag varints for months, days and nanoseconds; zigzag doubles a non-negative number,
  // so 2, 4, 6 read as 1, 2, 3.
  EXPECT_TRUE(values_equal(decode("duration", {0x02, 0x04, 0x06}), Value::duration(1, 2, 3)));
  EXPECT_TRUE(values_equal(decode("text", {0xC3, 0xA9}), Value::text("\xC3\xA9")));
}

// A zero-length value is neither null nor zero, except where the empty text
// or blob is the value itself.
TEST(DecodeCassandraValue, ZeroLengthValuesAreEmpty) {
  // A tuple or user type of no bytes too: it is not the value whose
  // elements are all null, which Cassandra orders after it.
  for (std::string_view t : {"int", "bigint", "boolean", "float", "double", "timestamp", "uuid", "timeuuid", "date",
                             "time", "tinyint", "smallint", "varint", "decimal", "inet", "duration", "counter",
                             "frozen<list<int>>", "vector<float, 2>", "empty", "tuple<int, text>",
                             "frozen<tuple<int, text>>",
                             "org.apache.cassandra.db.marshal.UserType(ks,70,78:org.apache.cassandra.db.marshal.Int32Type)"}) {
    const Value v = decode(t, {});
    const Value* inner = &v;
    // A frozen type wraps the empty value, so the wrapper is taken off before the kind is
    // compared.
    if (v.kind() == VK::Frozen) inner = &*v.get<VK::Frozen>();
    EXPECT_EQ(inner->kind(), VK::Empty) << t << ": " << debug_value(v);
  }
  EXPECT_TRUE(values_equal(decode("text", {}), Value::text("")));
  EXPECT_TRUE(values_equal(decode("blob", {}), Value::blob({})));
  // Elements cut off at the end of some bytes are null.
  EXPECT_TRUE(values_equal(decode("tuple<int, text>", {0, 0, 0, 4, 0, 0, 0, 1}),
                           Value::tuple({Value::integer(1), Value::null()})));
}

TEST(DecodeCassandraValue, WrongWidthsAndBadBytesAreCorruption) {
  struct Case {
    std::string_view type;
    B bytes;
  };
  // Besides plain wrong widths: an inet is 4 or 16 bytes, a decimal needs 4 bytes for its scale,
  // C3 opens a two-byte UTF-8 sequence that never ends, and a duration must be exactly three
  // varints. The first counter is too short for its 2-byte header count; the second has a count of
  // 0 and then one stray byte, which is no whole shard.
  const std::vector<Case> cases = {
      {"int", {0, 0, 1}},          {"bigint", {0, 0, 0, 0, 0, 0, 0, 0, 0}}, {"boolean", {1, 1}},
      {"inet", {1, 2, 3}},          {"decimal", {0, 0, 1}},                  {"text", {0xC3}},
      {"duration", {0x02, 0x04}},   {"duration", {0x02, 0x04, 0x06, 0x00}},  {"uuid", B(15, 0)},
      {"counter", {0x00}},          {"counter", {0x00, 0x00, 0x01}},
  };
  for (const Case& c : cases) {
    auto v = decode_cassandra_value(type_of(c.type), c.bytes, {}, "col");
    ASSERT_FALSE(v) << c.type << " decoded " << debug_value(*v);
    EXPECT_EQ(v.error().kind(), ErrorKind::Corruption) << c.type;
    // The error has to name the column it was given, so that a reader of the message can find the
    // damaged cell.
    EXPECT_NE(v.error().message().find("col"), std::string::npos) << v.error().message();
  }
}

// Builds a header count, one 2-byte entry per header element and 32 bytes per shard. A count of 1
// with one shard is 2 + 2 + 32 = 36 bytes. The number of shards is independent of the header
// count, which lets tests list fewer in the header than are present.
B counter_context(int header_count, const std::vector<std::int64_t>& counts) {
  B out;
  // A count of -1 is written as FF FF; the loop below uses its absolute value, so it still gets
  // one entry.
  put_be(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(header_count)), 2);
  for (int i = 0; i < std::abs(header_count); ++i) put_be(out, static_cast<std::uint16_t>(i), 2);
  for (size_t i = 0; i < counts.size(); ++i) {
    // The upper half of the 16-byte id is zero and the lower half is i + 1, so each shard has its
    // own id, in ascending order.
    put_be(out, 0, 8);
    put_be(out, i + 1, 8);          // counter id
    put_be(out, 100 + i, 8);        // clock
    put_be(out, static_cast<std::uint64_t>(counts[i]), 8);
  }
  return out;
}

TEST(CounterContext, SumsEveryShardIncludingThoseWithoutHeaderEntries) {
  // Two global shards listed in the header and one remote shard that is not.
  auto total = counter_context_total(counter_context(2, {5, 7, 1}), "c");
  ASSERT_TRUE(total);
  // 5 + 7 + 1: the third shard counts although the header has only two entries. Stopping after the
  // header's count would give 12.
  EXPECT_EQ(*total, 13);
  // A negative header count (local shards to clear) has the same length.
  total = counter_context_total(counter_context(-1, {4}), "c");
  ASSERT_TRUE(total);
  EXPECT_EQ(*total, 4);
  total = counter_context_total(counter_context(0, {}), "c");
  ASSERT_TRUE(total);
  // A context of just the two count bytes is valid and sums to 0, unlike a counter of no bytes at
  // all, which decodes to Empty.
  EXPECT_EQ(*total, 0);
  // Cassandra's sum wraps.
  total = counter_context_total(counter_context(2, {std::numeric_limits<std::int64_t>::max(), 1}), "c");
  ASSERT_TRUE(total);
  EXPECT_EQ(*total, std::numeric_limits<std::int64_t>::min());
  EXPECT_TRUE(values_equal(decode("counter", counter_context(1, {-3})), Value::counter(-3)));
}

TEST(CounterContext, ContextsThatDoNotParseAreCorruption) {
  // Removing one of the 36 bytes leaves the only shard with 31 bytes.
  B torn = counter_context(1, {5});
  torn.pop_back();
  // Announces 5 header entries, which take 10 bytes, but only 2 bytes follow.
  B header_past_end = {0x00, 0x05, 0x00, 0x00};
  for (const B& bytes : {torn, header_past_end, B{0x00}}) {
    auto total = counter_context_total(bytes, "c");
    ASSERT_FALSE(total);
    EXPECT_EQ(total.error().kind(), ErrorKind::Corruption);
  }
}

}  // namespace
}  // namespace hx
