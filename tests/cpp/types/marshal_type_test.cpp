/*
 * Checks how Cassandra marshal class text is parsed and turned into CQL type text. Most checks go
 * straight from text to CQL through marshal_type_to_cql; the others call parse_marshal_type first
 * and look at the parsed tree, or hand it to the helpers for partition keys and reversed order.
 * Inputs are built by nesting calls to one small prefixing function, and the tests share no
 * mutable state, so their order does not matter.
 */
#include "types/marshal_type.h"

#include <gtest/gtest.h>

namespace hx {
namespace {

constexpr const char* kMarshalPrefix = "org.apache.cassandra.db.marshal.";

// Qualifies only the outermost name, so each nested parameter needs its own call: a reversed
// timestamp is m("ReversedType(" + m("TimestampType") + ")").
std::string m(std::string_view simple) { return std::string(kMarshalPrefix) + std::string(simple); }

// ReversedType vanishes from the CQL text even when doubled, while FrozenType stays as frozen<>.
// The package prefix is optional and outer blanks are ignored.
TEST(MarshalTypeTest, ToCql) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {m("UTF8Type"), "text"},
      {"UTF8Type", "text"},
      {m("AsciiType"), "ascii"},
      {m("LongType"), "bigint"},
      {m("Int32Type"), "int"},
      {m("IntegerType"), "varint"},
      {m("ShortType"), "smallint"},
      {m("ByteType"), "tinyint"},
      {m("FloatType"), "float"},
      {m("DoubleType"), "double"},
      {m("DecimalType"), "decimal"},
      {m("BooleanType"), "boolean"},
      {m("BytesType"), "blob"},
      {m("UUIDType"), "uuid"},
      {m("TimeUUIDType"), "timeuuid"},
      {m("TimestampType"), "timestamp"},
      {m("SimpleDateType"), "date"},
      {m("DateType"), "timestamp"},
      {m("TimeType"), "time"},
      {m("DurationType"), "duration"},
      {m("InetAddressType"), "inet"},
      {m("CounterColumnType"), "counter"},
      {m("EmptyType"), "empty"},
      {"  " + m("LongType") + " ", "bigint"},
      {m("ReversedType(" + m("TimestampType") + ")"), "timestamp"},
      {m("ReversedType(" + m("ReversedType(" + m("TimestampType") + ")") + ")"), "timestamp"},
      {m("FrozenType(" + m("ListType(" + m("Int32Type") + ")") + ")"), "frozen<list<int>>"},
      {m("MapType(" + m("UTF8Type") + "," + m("LongType") + ")"), "map<text, bigint>"},
      {m("SetType(" + m("UUIDType") + ")"), "set<uuid>"},
      {m("TupleType(" + m("Int32Type") + "," + m("UTF8Type") + ")"), "tuple<int, text>"},
      {m("FrozenType(" + m("TupleType(" + m("Int32Type") + "," + m("UTF8Type") + ")") + ")"),
       "frozen<tuple<int, text>>"},
      {m("VectorType(" + m("FloatType") + ", 3)"), "vector<float, 3>"},
      {m("ListType(" + m("FrozenType(" + m("MapType(" + m("Int32Type") + "," + m("SetType(" + m("UTF8Type") + ")") +
                                           ")") + ")") + ")"),
       "list<frozen<map<int, set<text>>>>"},
  };
  for (const auto& c : cases) {
    auto r = marshal_type_to_cql(c.input);
    // Stops the test before the dereference below; the error text is only built when the result
    // holds no value.
    ASSERT_TRUE(r) << c.input << ": " << r.error().to_string();
    EXPECT_EQ(*r, c.expected) << c.input;
  }
}

TEST(MarshalTypeTest, UserTypesKeepTheirClassText) {
  // The first two arguments carry no colon and land in raw. Each later one is split at its colon,
  // the left part going to labels and the class to params, so labels[1] "7a6970" pairs with
  // params[1], Int32Type.
  const std::string udt = m("UserType(ks,61646472657373,737472656574:" + m("UTF8Type") + ",7a6970:" + m("Int32Type") + ")");
  EXPECT_EQ(marshal_type_to_cql(udt).value(), udt);
  // A user type inside FrozenType keeps the wrapper's class text too, instead of becoming
  // frozen<>.
  const std::string frozen = m("FrozenType(" + udt + ")");
  EXPECT_EQ(marshal_type_to_cql(frozen).value(), frozen);
  auto parsed = parse_marshal_type(udt).value();
  EXPECT_EQ(parsed.name, "UserType");
  ASSERT_EQ(parsed.raw.size(), 2u);
  EXPECT_EQ(parsed.raw[0], "ks");
  EXPECT_EQ(parsed.raw[1], "61646472657373");
  ASSERT_EQ(parsed.labels.size(), 2u);
  EXPECT_EQ(parsed.labels[0], "737472656574");
  EXPECT_EQ(parsed.params[1].name, "Int32Type");
}

TEST(MarshalTypeTest, CompositeKeySplitsIntoComponents) {
  auto key = parse_marshal_type(m("CompositeType(" + m("Int32Type") + "," + m("UTF8Type") + ")")).value();
  auto parts = partition_key_components(key);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(marshal_type_to_cql(*parts[0]).value(), "int");
  EXPECT_EQ(marshal_type_to_cql(*parts[1]).value(), "text");
  // A key that is not composite still yields one component, so callers can loop over either form.
  auto single = parse_marshal_type(m("UUIDType")).value();
  EXPECT_EQ(partition_key_components(single).size(), 1u);
}

TEST(MarshalTypeTest, ReversedDetection) {
  EXPECT_TRUE(marshal_type_is_reversed(parse_marshal_type(m("ReversedType(" + m("Int32Type") + ")")).value()));
  EXPECT_FALSE(marshal_type_is_reversed(parse_marshal_type(m("Int32Type")).value()));
}

TEST(MarshalTypeTest, MalformedTextFailsInsteadOfGuessing) {
  std::string deep = m("Int32Type");
  // Forty balanced list layers are well formed, so only their depth can make this input fail.
  for (int i = 0; i < 40; ++i) deep = m("ListType(" + deep + ")");
  // In order: empty text, an unclosed parenthesis, a surplus one, a map with one parameter, a list
  // with none, parentheses without a class name, and excessive nesting.
  for (const std::string& bad : {std::string(""), m("ListType(") + m("Int32Type"), m("Int32Type") + ")",
                                 m("MapType(") + m("Int32Type") + ")", m("ListType()"), std::string("(("), deep}) {
    auto r = marshal_type_to_cql(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().kind(), ErrorKind::Corruption) << bad;
  }
}

}  // namespace
}  // namespace hx
