// The value encoder against Cassandra's own serialised values: every value of
// the corpus Cassandra wrote (tests/data/cassandra-generated/values) decodes
// and encodes back to the same bytes, and frozen collections given out of
// order or with repeats come out in the canonical form Cassandra writes.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "types/cql_type.h"
#include "format/values/cell_value.h"
#include "format/values/value_encoder.h"
#include "types/cql_type.h"
#include "types/value_text.h"

namespace hx {
namespace {

Bytes hex_bytes(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

CqlType parsed_type(std::string_view text) {
  auto t = parse_cql_type(text);
  EXPECT_TRUE(t) << text;
  return t ? *t : CqlType{};
}

TEST(ValueEncoder, CassandraCorpusEncodesBackToItsBytes) {
  std::ifstream in(std::string(HALVEX_TEST_DATA_DIR) + "/cassandra-generated/values/values.jsonl");
  std::string line;
  int checked = 0;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    const auto j = nlohmann::json::parse(line);
    const std::string marshal = j.at("marshal").get<std::string>();
    if (marshal.find("CounterColumnType") != std::string::npos) continue;  // contexts are not written
    const Bytes bytes = hex_bytes(j.at("hex").get<std::string>());
    auto type = parse_cql_type(marshal);
    ASSERT_TRUE(type) << marshal;
    auto value = decode_cassandra_value(*type, bytes, ValueDecodeContext{nullptr, "values"});
    ASSERT_TRUE(value) << "line " << n << ": " << value.error().message();
    auto encoded = encode_cassandra_value(*type, *value, ValueDecodeContext{nullptr, "values"});
    ASSERT_TRUE(encoded) << "line " << n << ": " << encoded.error().message();
    // A user type or tuple cut short (written before fields were added, or
    // the zero-length value) comes back with every field, the missing ones
    // null, which reads back the same.
    if (*encoded != bytes &&
        (marshal.find("UserType") != std::string::npos || marshal.find("TupleType") != std::string::npos)) {
      auto again = decode_cassandra_value(*type, *encoded, ValueDecodeContext{nullptr, "values"});
      ASSERT_TRUE(again);
      EXPECT_EQ(debug_value(*again), debug_value(*value)) << "line " << n;
      continue;
    }
    EXPECT_EQ(*encoded, bytes) << "line " << n << " " << marshal << " " << debug_value(*value);
    ++checked;
  }
  EXPECT_GT(checked, 200);
}

Bytes encode_as(std::string_view type, const Value& v) {
  auto out = encode_cassandra_value(parsed_type(type), v);
  EXPECT_TRUE(out) << out.error().message();
  return out ? *out : Bytes{};
}

TEST(ValueEncoder, FrozenSetsAreSortedByTheElementTypeAndDeduplicated) {
  struct Case {
    std::string type;
    Value given;
    Value canonical;
  };
  const Uuid early = {0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x11, 0xef, 0x80, 0, 0, 0, 0, 0, 0, 1};
  const Uuid late = {0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x11, 0xf0, 0x80, 0, 0, 0, 0, 0, 0, 1};
  const std::vector<Case> cases = {
      {"frozen<set<int>>", Value::set({Value::integer(3), Value::integer(-1), Value::integer(1), Value::integer(3)}),
       Value::set({Value::integer(-1), Value::integer(1), Value::integer(3)})},
      {"frozen<set<text>>", Value::set({Value::text("b"), Value::text("B"), Value::text("ab"), Value::text("a")}),
       Value::set({Value::text("B"), Value::text("a"), Value::text("ab"), Value::text("b")})},
      // TimeUUIDType orders by the time in the UUID, not by its first bytes.
      {"frozen<set<timeuuid>>", Value::set({Value::uuid(late), Value::uuid(early)}),
       Value::set({Value::uuid(early), Value::uuid(late)})},
      {"frozen<set<double>>", Value::set({Value::float64(2.5), Value::float64(-0.0), Value::float64(-7)}),
       Value::set({Value::float64(-7), Value::float64(-0.0), Value::float64(2.5)})},
      {"frozen<map<int, text>>",
       Value::map({{Value::integer(2), Value::text("x")}, {Value::integer(-5), Value::text("y")},
                   {Value::integer(2), Value::text("z")}}),
       Value::map({{Value::integer(-5), Value::text("y")}, {Value::integer(2), Value::text("z")}})},
      // A repeated key keeps the greatest of its values by their bytes, in
      // any order; equal keys of other bytes keep the first written.
      {"frozen<map<int, text>>",
       Value::map({{Value::integer(2), Value::text("z")}, {Value::integer(2), Value::text("x")},
                   {Value::integer(2), Value::text("")}}),
       Value::map({{Value::integer(2), Value::text("z")}})},
      {"frozen<map<decimal, int>>",
       Value::map({{Value::decimal(1, {0x0A}), Value::integer(1)}, {Value::decimal(2, {0x64}), Value::integer(-1)}}),
       Value::map({{Value::decimal(1, {0x0A}), Value::integer(-1)}})},
      {"frozen<set<decimal>>", Value::set({Value::decimal(2, {0x64}), Value::decimal(1, {0x0A})}),
       Value::set({Value::decimal(2, {0x64})})},
  };
  for (const Case& c : cases) {
    const Bytes got = encode_as(c.type, c.given);
    // The canonical value, written in order, is its own encoding.
    EXPECT_EQ(got, encode_as(c.type, c.canonical)) << c.type;
    auto back = decode_cassandra_value(parsed_type(c.type), got, {});
    ASSERT_TRUE(back);
    EXPECT_EQ(debug_value(*back), debug_value(Value::frozen(c.canonical))) << c.type;
  }
}

TEST(ValueEncoder, FixedBytesOfScalars) {
  EXPECT_EQ(encode_as("int", Value::integer(-2)), (Bytes{0xff, 0xff, 0xff, 0xfe}));
  EXPECT_EQ(encode_as("date", Value::date(0)), (Bytes{0x80, 0, 0, 0}));
  EXPECT_EQ(encode_as("smallint", Value::smallint(258)), (Bytes{1, 2}));
  EXPECT_EQ(encode_as("decimal", Value::decimal(2, {0x04, 0xd2})), (Bytes{0, 0, 0, 2, 0x04, 0xd2}));
  EXPECT_EQ(encode_as("duration", Value::duration(1, -1, 3)), (Bytes{2, 1, 6}));
  EXPECT_EQ(encode_as("int", Value::empty()), Bytes{});
  EXPECT_EQ(encode_as("frozen<tuple<int, text>>", Value::tuple({Value::null(), Value::text("a")})),
            (Bytes{0xff, 0xff, 0xff, 0xff, 0, 0, 0, 1, 'a'}));
}

// A tuple of fewer elements than its type, a literal Cassandra takes, is
// written as the elements it gives, as Cassandra writes it (Cassandra 5.0
// and 4.1 read the writer's files of tests/data/cassandra-generated/
// short-tuples as their own: a frozen list's CONTAINS, which compares the
// bytes, tells (1) from (1, null)). Its type's order has it equal to the
// tuple whose further elements are null, which is how it reads back.
TEST(ValueEncoder, ShortTuplesAreTheElementsGiven) {
  const CqlType type = parsed_type("frozen<tuple<int, int, int>>");
  const Value given = Value::tuple({Value::integer(1)});
  const Value padded = Value::tuple({Value::integer(1), Value::null(), Value::null()});
  const Value longer = Value::tuple({Value::integer(1), Value::integer(2)});
  EXPECT_EQ(encode_as("frozen<tuple<int, int, int>>", given), (Bytes{0, 0, 0, 4, 0, 0, 0, 1}));
  EXPECT_EQ(encode_as("frozen<list<frozen<tuple<int, int>>>>", Value::list({given})),
            (Bytes{0, 0, 0, 1, 0, 0, 0, 8, 0, 0, 0, 4, 0, 0, 0, 1}));
  auto null_padded = encode_cassandra_value(type, given, {}, {}, ShortTuples::NullPadded);
  ASSERT_TRUE(null_padded);
  EXPECT_EQ(*null_padded, encode_as("frozen<tuple<int, int, int>>", padded));
  EXPECT_EQ(compare_typed_values(type, given, padded), 0);
  EXPECT_EQ(compare_typed_values(type, padded, given), 0);
  EXPECT_EQ(compare_typed_values(type, given, longer), -1);
  EXPECT_EQ(compare_typed_values(type, longer, given), 1);
  auto back = decode_cassandra_value(type, encode_as("frozen<tuple<int, int, int>>", given), {});
  ASSERT_TRUE(back);
  EXPECT_EQ(debug_value(*back), debug_value(padded));
}

TEST(ValueEncoder, UserTypeFieldsInDeclaredOrderMissingAsNull) {
  const CqlType point = CqlType::udt("point", {{"x", CqlType(CqlType::Kind::Int)}, {"y", CqlType(CqlType::Kind::Int)},
                                               {"z", CqlType(CqlType::Kind::Text)}});
  UdtValue v{"point", "ks", {{"y", Value::integer(2)}, {"x", Value::integer(1)}}};
  auto got = encode_cassandra_value(CqlType::frozen(point), Value::udt(v));
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (Bytes{0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0, 4, 0, 0, 0, 2, 0xff, 0xff, 0xff, 0xff}));
  v.fields.push_back({"w", Value::integer(3)});
  auto refused = encode_cassandra_value(point, Value::udt(v));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::InvalidInput);
}

TEST(ValueEncoder, RefusesWhatTheTypeCannotHold) {
  const std::vector<std::pair<std::string, Value>> cases = {
      {"int", Value::text("1")},
      {"text", Value::integer(1)},
      {"bigint", Value::integer(1)},
      {"counter", Value::counter(1)},
      {"inet", Value::inet({1, 2, 3})},
      {"frozen<list<int>>", Value::list({Value::integer(1), Value::null()})},
      {"frozen<tuple<int>>", Value::tuple({Value::integer(1), Value::integer(2)})},
  };
  for (const auto& [type, value] : cases) {
    auto got = encode_cassandra_value(parsed_type(type), value);
    ASSERT_FALSE(got) << type;
    EXPECT_EQ(got.error().kind(), ErrorKind::InvalidInput) << type << ": " << got.error().message();
  }
}

}  // namespace
}  // namespace hx
