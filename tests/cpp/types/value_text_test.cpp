#include "types/value_text.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace hx {
namespace {

struct TextCase {
  const char* name;
  Value value;
  std::string expected;
};

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr float kInf32 = std::numeric_limits<float>::infinity();

Uuid sample_uuid() {
  return {0x55, 0x0e, 0x84, 0x00, 0xe2, 0x9b, 0x41, 0xd4, 0xa7, 0x16, 0x44, 0x66, 0x55, 0x44, 0x00, 0x00};
}

Bytes ipv6(std::initializer_list<std::uint8_t> head, std::initializer_list<std::uint8_t> tail = {}) {
  Bytes out(16, 0);
  std::copy(head.begin(), head.end(), out.begin());
  std::copy(tail.begin(), tail.end(), out.end() - static_cast<std::ptrdiff_t>(tail.size()));
  return out;
}

Value udt(std::string type_name, std::vector<UdtField> fields) {
  return Value::udt(UdtValue{std::move(type_name), "ks", std::move(fields)});
}

// Builds `depth` levels of Frozen(List([...])) around Integer(1).
Value deep_value(int depth) {
  Value v = Value::integer(1);
  for (int i = 0; i < depth; ++i) {
    if (i % 2 == 0) {
      std::vector<Value> one;  // not an initializer list: that would copy the whole chain
      one.push_back(std::move(v));
      v = Value::list(std::move(one));
    } else {
      v = Value::frozen(std::move(v));
    }
  }
  return v;
}

// Takes a deep value apart level by level: the value model's destructor
// recurses, and the tests' deep values are deeper than the stack allows.
void dismantle(Value v) {
  while (true) {
    if (v.kind() == Value::Kind::Frozen) {
      Value inner = std::move(*v.get<Value::Kind::Frozen>());
      v = std::move(inner);
    } else if (v.kind() == Value::Kind::List && !v.get<Value::Kind::List>().empty()) {
      Value inner = std::move(v.get<Value::Kind::List>()[0]);
      v = std::move(inner);
    } else {
      return;
    }
  }
}

TEST(ValueTextDebugTest, EveryKind) {
  const std::vector<TextCase> cases = {
      {"null", Value::null(), "Null"},
      {"bool", Value::boolean(true), "Boolean(true)"},
      {"int", Value::integer(5), "Integer(5)"},
      {"negative int", Value::integer(-7), "Integer(-7)"},
      {"bigint min", Value::bigint(std::numeric_limits<std::int64_t>::min()), "BigInt(-9223372036854775808)"},
      {"counter", Value::counter(5), "Counter(5)"},
      {"tinyint", Value::tinyint(-128), "TinyInt(-128)"},
      {"smallint", Value::smallint(300), "SmallInt(300)"},
      {"timestamp", Value::timestamp(-1), "Timestamp(-1)"},
      {"date", Value::date(19000), "Date(19000)"},
      {"time", Value::time(5), "Time(5)"},
      {"float one", Value::float64(1.0), "Float(1.0)"},
      {"float zero", Value::float64(0.0), "Float(0.0)"},
      {"float negative zero", Value::float64(-0.0), "Float(-0.0)"},
      {"float half", Value::float64(0.5), "Float(0.5)"},
      {"float 1e16", Value::float64(1e16), "Float(1e16)"},
      {"float below 1e16", Value::float64(1e15), "Float(1000000000000000.0)"},
      {"float 1.5e-5", Value::float64(1.5e-5), "Float(1.5e-5)"},
      {"float 0.0001", Value::float64(0.0001), "Float(0.0001)"},
      {"float nan", Value::float64(std::nan("")), "Float(NaN)"},
      {"float inf", Value::float64(kInf), "Float(inf)"},
      {"float -inf", Value::float64(-kInf), "Float(-inf)"},
      {"float32 tenth", Value::float32(0.1f), "Float32(0.1)"},
      {"float32 big", Value::float32(3e20f), "Float32(3e20)"},
      {"text", Value::text("a"), "Text(\"a\")"},
      {"text escapes", Value::text("q\"b\\\n"), "Text(\"q\\\"b\\\\\\n\")"},
      {"blob", Value::blob({1, 2, 3}), "Blob([1, 2, 3])"},
      {"empty blob", Value::blob({}), "Blob([])"},
      {"varint", Value::varint({0xff}), "Varint([255])"},
      {"inet", Value::inet({10, 0, 0, 1}), "Inet([10, 0, 0, 1])"},
      {"uuid", Value::uuid(sample_uuid()),
       "Uuid([85, 14, 132, 0, 226, 155, 65, 212, 167, 22, 68, 102, 85, 68, 0, 0])"},
      {"decimal", Value::decimal(2, {1, 2}), "Decimal { scale: 2, unscaled: [1, 2] }"},
      {"duration", Value::duration(1, 2, 3), "Duration { months: 1, days: 2, nanos: 3 }"},
      {"json", Value::json(JsonValue::parse(R"({"k":[1,-2,1.5,"s",true,null]})")),
       "Json(Object {\"k\": Array [Number(1), Number(-2), Number(1.5), String(\"s\"), Bool(true), Null]})"},
      {"json float", Value::json(JsonValue::parse("1.0")), "Json(Number(1.0))"},
      {"list", Value::list({Value::integer(1), Value::text("a")}), "List([Integer(1), Text(\"a\")])"},
      {"empty list", Value::list({}), "List([])"},
      {"set", Value::set({Value::integer(2)}), "Set([Integer(2)])"},
      {"tuple", Value::tuple({Value::null(), Value::boolean(false)}), "Tuple([Null, Boolean(false)])"},
      {"map", Value::map({{Value::integer(1), Value::text("a")}, {Value::integer(2), Value::text("b")}}),
       "Map([(Integer(1), Text(\"a\")), (Integer(2), Text(\"b\"))])"},
      {"frozen", Value::frozen(Value::list({Value::integer(3)})), "Frozen(List([Integer(3)]))"},
      {"udt", udt("t", {{"a", Value::integer(1)}, {"b", std::nullopt}}),
       "Udt(UdtValue { type_name: \"t\", keyspace: \"ks\", fields: [UdtField { name: \"a\", value: "
       "Some(Integer(1)) }, UdtField { name: \"b\", value: None }] })"},
      {"nested udt", Value::list({udt("p", {{"x", Value::frozen(Value::set({Value::integer(1)}))}})}),
       "List([Udt(UdtValue { type_name: \"p\", keyspace: \"ks\", fields: [UdtField { name: \"x\", value: "
       "Some(Frozen(Set([Integer(1)]))) }] })])"},
      {"tombstone",
       Value::tombstone({5, TombstoneType::RowTombstone, 6, std::nullopt, std::nullopt, RowKey{{1, 2}}}),
       "Tombstone(TombstoneInfo { deletion_time: 5, tombstone_type: RowTombstone, local_deletion_time: 6, "
       "ttl: None, range_start: None, range_end: Some(RowKey([1, 2])) })"},
      {"ttl tombstone",
       Value::tombstone({-1, TombstoneType::TtlExpiration, 0, 60, RowKey{{}}, std::nullopt}),
       "Tombstone(TombstoneInfo { deletion_time: -1, tombstone_type: TtlExpiration, local_deletion_time: 0, "
       "ttl: Some(60), range_start: Some(RowKey([])), range_end: None })"},
  };
  for (const auto& c : cases) EXPECT_EQ(debug_value(c.value), c.expected) << c.name;
}

TEST(ValueTextDebugTest, Companions) {
  EXPECT_EQ(debug_udt_value(UdtValue{"t", "k\"s", {}}), "UdtValue { type_name: \"t\", keyspace: \"k\\\"s\", fields: [] }");
  EXPECT_EQ(debug_udt_field(UdtField{"f", Value::text("x")}), "UdtField { name: \"f\", value: Some(Text(\"x\")) }");
  EXPECT_EQ(debug_udt_field(UdtField{"f", std::nullopt}), "UdtField { name: \"f\", value: None }");
  EXPECT_EQ(debug_row_key(RowKey{{0, 255}}), "RowKey([0, 255])");
  const std::vector<std::pair<TombstoneType, std::string>> types = {
      {TombstoneType::RowTombstone, "RowTombstone"},
      {TombstoneType::CellTombstone, "CellTombstone"},
      {TombstoneType::RangeTombstone, "RangeTombstone"},
      {TombstoneType::TtlExpiration, "TtlExpiration"},
      {TombstoneType::PartitionTombstone, "PartitionTombstone"},
  };
  for (const auto& [type, name] : types) EXPECT_EQ(debug_tombstone_type(type), name);
  EXPECT_EQ(debug_tombstone_info({1, TombstoneType::RangeTombstone, 2, 3, RowKey{{7}}, RowKey{{8}}}),
            "TombstoneInfo { deletion_time: 1, tombstone_type: RangeTombstone, local_deletion_time: 2, "
            "ttl: Some(3), range_start: Some(RowKey([7])), range_end: Some(RowKey([8])) }");
}

TEST(ValueTextDebugTest, DeepNestingDoesNotRecurse) {
  // Deep enough that one native stack frame per level would overflow 8 MiB.
  constexpr int kDepth = 200000;
  Value v = deep_value(kDepth);
  std::string expected;
  for (int i = 0; i < kDepth / 2; ++i) expected += "Frozen(List([";
  expected += "Integer(1)";
  for (int i = 0; i < kDepth / 2; ++i) expected += "]))";
  EXPECT_TRUE(debug_value(v) == expected);
  dismantle(std::move(v));
}

}  // namespace
}  // namespace hx
