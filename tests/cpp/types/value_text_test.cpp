/*
 * Tests three text forms of a Value and the ordering that draws on one of them. debug_value shows
 * kind names and full structure, display_value gives a shorter form that still marks many kinds,
 * and format_value gives plain cell text with readable dates, numbers and addresses.
 * partial_compare_values falls back to display text when two values differ in kind, and for some
 * matching kinds too. Most tests are tables of rows compared as exact strings. Values from
 * deep_value check that nesting does not exhaust the stack, and they must go through dismantle
 * before they leave scope.
 */
#include "types/value_text.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "types/json_value.h"

namespace hx {
namespace {

// One row for whichever renderer the test calls. The same value can appear in several tables with
// different text: a counter of 5 is Counter(5) for debug, counter:5 for display and 5 for format.
struct TextCase {
  const char* name;
  Value value;
  std::string expected;
};

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr float kInf32 = std::numeric_limits<float>::infinity();

// The bytes of 550e8400-e29b-41d4-a716-446655440000 in written order. Debug prints them as a
// decimal list starting with 85 (0x55), display as 32 plain hex digits, and format with the
// dashes.
Uuid sample_uuid() {
  return {0x55, 0x0e, 0x84, 0x00, 0xe2, 0x9b, 0x41, 0xd4, 0xa7, 0x16, 0x44, 0x66, 0x55, 0x44, 0x00, 0x00};
}

// Builds a 16-byte address with head at the front, tail flush with the end and zeros between:
// ipv6({0xfe, 0x80}, {1}) would be fe80::1. Neither list may be longer than 16 bytes, and where
// the two overlap the tail wins, as it is written last.
Bytes ipv6(std::initializer_list<std::uint8_t> head, std::initializer_list<std::uint8_t> tail = {}) {
  Bytes out(16, 0);
  std::copy(head.begin(), head.end(), out.begin());
  std::copy(tail.begin(), tail.end(), out.end() - static_cast<std::ptrdiff_t>(tail.size()));
  return out;
}

// The keyspace is fixed at ks, which is why the debug rows expect it in their text; the other two
// forms do not print a keyspace.
Value udt(std::string type_name, std::vector<UdtField> fields) {
  return Value::udt(UdtValue{std::move(type_name), "ks", std::move(fields)});
}

// Builds `depth` levels of Frozen(List([...])) around Integer(1).
Value deep_value(int depth) {
  // Even steps wrap in a list and odd steps in Frozen, so an even depth ends with Frozen
  // outermost: deep_value(2) is Frozen(List([Integer(1)])). The deep tests rely on this when they
  // write their expected text as depth / 2 repeated pairs.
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
  // Each round keeps just the child and drops the emptied shell, so destruction stays one level
  // deep. From a list it takes the first element alone, which is enough for the single-element
  // lists of deep_value; further elements would be destroyed the ordinary, recursive way.
  while (true) {
    if (v.kind() == Value::Kind::Frozen) {
      // The child goes through a local because it lives inside v: assigning it to v directly would
      // replace the payload that holds the source of the move.
      Value inner = std::move(*v.get<Value::Kind::Frozen>());
      v = std::move(inner);
    } else if (v.kind() == Value::Kind::List && !v.get<Value::Kind::List>().empty()) {
      Value inner = std::move(v.get<Value::Kind::List>()[0]);
      v = std::move(inner);
    } else {
      // A scalar or an empty list is left, and v can be destroyed normally.
      return;
    }
  }
}

TEST(ValueTextDebugTest, EveryKind) {
  // Finite floats carry a decimal point or an exponent: 1e15 is written out as 1000000000000000.0
  // but 1e16 is not, and at the small end 0.0001 is written out but 1.5e-5 is not. A float32 of
  // 0.1 prints as 0.1; widened to double first, it would read 0.10000000149011612. Optional parts
  // appear as None or Some(...), so an empty row key, Some(RowKey([])), stays distinct from an
  // absent one. Dates, times and timestamps show their raw stored numbers.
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
  // A mismatch reports its row name and the loop goes on, so one run shows each failing row.
  for (const auto& c : cases) EXPECT_EQ(debug_value(c.value), c.expected) << c.name;
}

TEST(ValueTextDebugTest, Companions) {
  // The quote inside the keyspace comes out escaped, as in text values, and an empty field list
  // keeps its brackets.
  EXPECT_EQ(debug_udt_value(UdtValue{"t", "k\"s", {}}), "UdtValue { type_name: \"t\", keyspace: \"k\\\"s\", fields: [] }");
  EXPECT_EQ(debug_udt_field(UdtField{"f", Value::text("x")}), "UdtField { name: \"f\", value: Some(Text(\"x\")) }");
  EXPECT_EQ(debug_udt_field(UdtField{"f", std::nullopt}), "UdtField { name: \"f\", value: None }");
  EXPECT_EQ(debug_row_key(RowKey{{0, 255}}), "RowKey([0, 255])");
  // Debug spells these names in full, whereas display_value shortens them, for example
  // RangeTombstone to RANGE and TtlExpiration to TTL.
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
  // The depth is even, so the text is 100000 openings, the integer, then 100000 closings.
  Value v = deep_value(kDepth);
  std::string expected;
  for (int i = 0; i < kDepth / 2; ++i) expected += "Frozen(List([";
  expected += "Integer(1)";
  for (int i = 0; i < kDepth / 2; ++i) expected += "]))";
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both strings on a mismatch, about
  // 1.6 million characters each.
  EXPECT_TRUE(debug_value(v) == expected);
  // Moved, not copied: a copy would leave the full chain in v for its recursive destructor. The
  // check above is an EXPECT, not an ASSERT, so a failure there still reaches this line.
  dismantle(std::move(v));
}

TEST(ValueTextDisplayTest, EveryKind) {
  // Floats have no exponent: 1e20 gets its zeros and 1e-7 becomes 0.0000001. Time is split by
  // truncating division, so a negative time has a sign on each nonzero part, and the sign counts
  // towards the padding: -3723000000004 ns gives -1:-2:-3.-00000004. Hours may pass 24. User type
  // fields are sorted by name bytes, B (0x42) before a (0x61), and duplicates keep their declared
  // order, a: 2 before a: 4. TtlExpiration appends its ttl as +60, while the cell tombstone's ttl
  // of 9 is not shown. IPv6 groups are printed in full, without shortening.
  const std::vector<TextCase> cases = {
      {"null", Value::null(), "NULL"},
      {"true", Value::boolean(true), "true"},
      {"false", Value::boolean(false), "false"},
      {"int", Value::integer(-7), "-7"},
      {"bigint", Value::bigint(9000000000), "9000000000"},
      {"tinyint", Value::tinyint(-128), "-128"},
      {"smallint", Value::smallint(-32768), "-32768"},
      {"counter", Value::counter(5), "counter:5"},
      {"float one", Value::float64(1.0), "1"},
      {"float 1e20", Value::float64(1e20), "100000000000000000000"},
      {"float tenth", Value::float64(0.1), "0.1"},
      {"float 1e-7", Value::float64(1e-7), "0.0000001"},
      {"float negative", Value::float64(-2.5), "-2.5"},
      {"float negative zero", Value::float64(-0.0), "-0"},
      {"float nan", Value::float64(std::nan("")), "NaN"},
      {"float inf", Value::float64(kInf), "inf"},
      {"float -inf", Value::float64(-kInf), "-inf"},
      {"float32 tenth", Value::float32(0.1f), "0.1"},
      {"float32 1e20", Value::float32(1e20f), "100000000000000000000"},
      {"float32 -inf", Value::float32(-kInf32), "-inf"},
      {"text", Value::text("it's"), "'it's'"},
      {"empty blob", Value::blob({}), "BLOB(0 bytes)"},
      {"blob", Value::blob({1, 2, 3}), "BLOB(3 bytes)"},
      {"timestamp", Value::timestamp(-1234), "TIMESTAMP(-1234)"},
      {"date", Value::date(-1), "DATE(-1)"},
      {"time", Value::time(3'723'000'000'004), "TIME(01:02:03.000000004)"},
      {"time 25 hours", Value::time(90'000'000'000'000), "TIME(25:00:00.000000000)"},
      {"time zero", Value::time(0), "TIME(00:00:00.000000000)"},
      {"time negative", Value::time(-3'723'000'000'004), "TIME(-1:-2:-3.-00000004)"},
      {"time -1", Value::time(-1), "TIME(00:00:00.-00000001)"},
      {"time i64 min", Value::time(std::numeric_limits<std::int64_t>::min()), "TIME(-2562047:-47:-16.-854775808)"},
      {"uuid", Value::uuid(sample_uuid()), "UUID(550e8400e29b41d4a716446655440000)"},
      {"varint", Value::varint({0xff, 0x01}), "VARINT(0xff01)"},
      {"empty varint", Value::varint({}), "VARINT(0x)"},
      {"decimal", Value::decimal(-2, {1, 255}), "DECIMAL(scale=-2, unscaled=[1, 255])"},
      {"duration", Value::duration(1, 2, 3), "DURATION(1M 2D 3ns)"},
      {"negative duration", Value::duration(-1, 0, -5), "DURATION(-1M 0D -5ns)"},
      {"json", Value::json(JsonValue::parse(R"({"a": [1, 2.5, "x\"y"], "b": null})")),
       R"(JSON({"a":[1,2.5,"x\"y"],"b":null}))"},
      {"list", Value::list({Value::integer(1), Value::text("a")}), "[1, 'a']"},
      {"empty list", Value::list({}), "[]"},
      {"set", Value::set({Value::integer(2), Value::integer(1)}), "{2, 1}"},
      {"tuple", Value::tuple({Value::integer(1), Value::null()}), "(1, NULL)"},
      {"map", Value::map({{Value::integer(1), Value::text("a")}, {Value::integer(2), Value::text("b")}}),
       "{1: 'a', 2: 'b'}"},
      {"frozen", Value::frozen(Value::list({Value::integer(1)})), "FROZEN([1])"},
      {"udt sorted", udt("t", {{"b", Value::integer(1)}, {"a", std::nullopt}}), "t{'a': NULL, 'b': 1}"},
      {"udt byte order and stable", udt("t", {{"b", Value::integer(1)}, {"a", Value::integer(2)},
                                              {"B", Value::integer(3)}, {"a", Value::integer(4)}}),
       "t{'B': 3, 'a': 2, 'a': 4, 'b': 1}"},
      {"nested", Value::map({{Value::text("k"), Value::list({udt("p", {{"x", Value::set({Value::float64(1.5)})}})})}}),
       "{'k': [p{'x': {1.5}}]}"},
      {"row tombstone", Value::tombstone({5, TombstoneType::RowTombstone, 0, std::nullopt, std::nullopt, std::nullopt}),
       "TOMBSTONE(ROW@5)"},
      {"cell tombstone", Value::tombstone({5, TombstoneType::CellTombstone, 0, 9, std::nullopt, std::nullopt}),
       "TOMBSTONE(CELL@5)"},
      {"range tombstone", Value::tombstone({-5, TombstoneType::RangeTombstone, 0, std::nullopt, RowKey{{1}}, RowKey{{2}}}),
       "TOMBSTONE(RANGE@-5)"},
      {"partition tombstone",
       Value::tombstone({5, TombstoneType::PartitionTombstone, 0, std::nullopt, std::nullopt, std::nullopt}),
       "TOMBSTONE(PARTITION@5)"},
      {"ttl with ttl", Value::tombstone({5, TombstoneType::TtlExpiration, 0, 60, std::nullopt, std::nullopt}),
       "TOMBSTONE(TTL@5+60)"},
      {"ttl without ttl", Value::tombstone({5, TombstoneType::TtlExpiration, 0, std::nullopt, std::nullopt, std::nullopt}),
       "TOMBSTONE(TTL@5)"},
      {"ipv4", Value::inet({192, 168, 0, 1}), "192.168.0.1"},
      {"ipv6", Value::inet(ipv6({0x20, 0x01, 0x0d, 0xb8})), "2001:0db8:0000:0000:0000:0000:0000:0000"},
      {"ipv6 mapped", Value::inet(ipv6({}, {0xff, 0xff, 10, 0, 0, 1})), "0000:0000:0000:0000:0000:ffff:0a00:0001"},
      {"inet 5 bytes", Value::inet({1, 2, 3, 4, 5}), "INET(5 bytes)"},
  };
  for (const auto& c : cases) EXPECT_EQ(display_value(c.value), c.expected) << c.name;
}

TEST(ValueTextFormatTest, Scalars) {
  // Plain cell text carries no kind marks: strings have no quotes, counters are bare numbers, and
  // null is in lower case. JSON keeps integers and floats apart, so 1.0 does not turn into 1, and
  // control characters stay escaped. For a tombstone the number after the @ is its deletion time,
  // 1234 here.
  const std::vector<TextCase> cases = {
      {"null", Value::null(), "null"},
      {"bool", Value::boolean(false), "false"},
      {"int", Value::integer(-7), "-7"},
      {"counter", Value::counter(5), "5"},
      {"tinyint", Value::tinyint(12), "12"},
      {"smallint", Value::smallint(-3), "-3"},
      {"bigint", Value::bigint(std::numeric_limits<std::int64_t>::max()), "9223372036854775807"},
      {"text", Value::text("a 'b'"), "a 'b'"},
      {"blob", Value::blob({1, 2, 0xff}), "0x0102ff"},
      {"empty blob", Value::blob({}), "0x"},
      {"uuid", Value::uuid(sample_uuid()), "550e8400-e29b-41d4-a716-446655440000"},
      {"json", Value::json(JsonValue::parse(R"({"k":"\u0001\t","n":-3,"f":1e-7,"big":1e16,"one":1.0})")),
       R"({"k":"\u0001\t","n":-3,"f":1e-7,"big":1e16,"one":1.0})"},
      {"tombstone", Value::tombstone({1234, TombstoneType::CellTombstone, 0, std::nullopt, std::nullopt, std::nullopt}),
       "<deleted@1234>"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_value(c.value), c.expected) << c.name;
}

TEST(ValueTextFormatTest, Floats) {
  // Positional notation holds from 1e-6 through 1e10; 1e-7 and 2e10 get an exponent, and zero is
  // written 0e0 with its sign kept. The lower limit needs care for float32: 1e-6f widened to
  // double is about 9.99999997e-7, just under 1e-6, yet it has to print as 0.000001. Infinity is
  // spelled out, where display_value prints inf.
  const std::vector<TextCase> cases = {
      {"zero", Value::float64(0.0), "0e0"},
      {"negative zero", Value::float64(-0.0), "-0e0"},
      {"half", Value::float64(0.5), "0.5"},
      {"1e-7", Value::float64(1e-7), "1e-7"},
      {"1e-6 is positional", Value::float64(1e-6), "0.000001"},
      {"2.5e10", Value::float64(2.5e10), "2.5e10"},
      {"1e10 is positional", Value::float64(1e10), "10000000000"},
      {"tiny negative", Value::float64(-1.5e-300), "-1.5e-300"},
      {"plain", Value::float64(-123.456), "-123.456"},
      {"nan", Value::float64(std::nan("")), "NaN"},
      {"inf", Value::float64(kInf), "Infinity"},
      {"-inf", Value::float64(-kInf), "-Infinity"},
      {"f32 tenth", Value::float32(0.1f), "0.1"},
      {"f32 1e-6 is positional", Value::float32(1e-6f), "0.000001"},
      {"f32 1e10 is positional", Value::float32(1e10f), "10000000000"},
      {"f32 2e10", Value::float32(2e10f), "2e10"},
      {"f32 zero", Value::float32(0.0f), "0e0"},
      {"f32 -inf", Value::float32(-kInf32), "-Infinity"},
      {"f32 nan", Value::float32(std::nanf("")), "NaN"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_value(c.value), c.expected) << c.name;
}

// A time of day is accepted from 0 to 86399999999999 ns, one day less a nanosecond. 86400000000000
// and negative values are reported as invalid, whereas display_value writes hours past 24 and
// signed parts.
TEST(ValueTextFormatTest, TimestampsDatesAndTimes) {
  // The extremes of both integer widths have to end in the invalid marker, without overflow on the
  // way there.
  constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();
  constexpr std::int32_t kI32Max = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t kI32Min = std::numeric_limits<std::int32_t>::min();
  // Timestamps count milliseconds and dates count days from 1970-01-01. Negative ones round down,
  // so -1 ms is 23:59:59.999 on the day before. Day -719528 is 0000-01-01, and -719893 lies 365
  // days earlier, since year -1 is not a leap year while year 0 is. Years above 9999 take a plus
  // sign. Both types stop at the same dates: day 95026236 times 86400000, plus 86399999, is
  // 8210266876799999, the last millisecond that prints. Past a limit, the raw number appears
  // inside an invalid marker.
  const std::vector<TextCase> cases = {
      {"epoch", Value::timestamp(0), "1970-01-01 00:00:00.000+0000"},
      {"before epoch", Value::timestamp(-1), "1969-12-31 23:59:59.999+0000"},
      {"ordinary", Value::timestamp(1717245296789), "2024-06-01 12:34:56.789+0000"},
      {"last of 9999", Value::timestamp(253402300799999), "9999-12-31 23:59:59.999+0000"},
      {"year 10000", Value::timestamp(253402300800000), "+10000-01-01 00:00:00.000+0000"},
      {"year 0", Value::timestamp(-719528LL * 86400000), "0000-01-01 00:00:00.000+0000"},
      {"year -1", Value::timestamp(-719893LL * 86400000 + 1), "-0001-01-01 00:00:00.001+0000"},
      {"last supported", Value::timestamp(8210266876799999), "+262142-12-31 23:59:59.999+0000"},
      {"past last supported", Value::timestamp(8210266876800000), "<invalid-timestamp:8210266876800000>"},
      {"first supported", Value::timestamp(-8334601228800000), "-262143-01-01 00:00:00.000+0000"},
      {"before first supported", Value::timestamp(-8334601228800001), "<invalid-timestamp:-8334601228800001>"},
      {"i64 max", Value::timestamp(kI64Max), "<invalid-timestamp:9223372036854775807>"},
      {"i64 min", Value::timestamp(kI64Min), "<invalid-timestamp:-9223372036854775808>"},
      {"date epoch", Value::date(0), "1970-01-01"},
      {"date -1", Value::date(-1), "1969-12-31"},
      {"date leap 2000", Value::date(11016), "2000-02-29"},
      {"date leap 1600", Value::date(-135081), "1600-02-29"},
      {"date year 1", Value::date(-719162), "0001-01-01"},
      {"date leap year 0", Value::date(-719469), "0000-02-29"},
      {"date year -1", Value::date(-719893), "-0001-01-01"},
      {"date year 10000", Value::date(2932897), "+10000-01-01"},
      {"date last supported", Value::date(95026236), "+262142-12-31"},
      {"date past last", Value::date(95026237), "<invalid-date:95026237>"},
      {"date first supported", Value::date(-96465292), "-262143-01-01"},
      {"date before first", Value::date(-96465293), "<invalid-date:-96465293>"},
      {"date i32 max", Value::date(kI32Max), "<invalid-date:2147483647>"},
      {"date i32 min", Value::date(kI32Min), "<invalid-date:-2147483648>"},
      {"time zero", Value::time(0), "00:00:00.000000000"},
      {"time", Value::time(3'723'000'000'004), "01:02:03.000000004"},
      {"time last", Value::time(86'399'999'999'999), "23:59:59.999999999"},
      {"time one day", Value::time(86'400'000'000'000), "<invalid-time:86400000000000>"},
      {"time negative", Value::time(-1), "<invalid-time:-1>"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_value(c.value), c.expected) << c.name;
}

// Duration parts that are zero are left out, so five days is 5d, but a duration with nothing in it
// still prints 0ns. A sign stays with its own part, as in -1mo.
TEST(ValueTextFormatTest, VarintsDecimalsAndDurations) {
  // 0xff followed by ten zero bytes is -1 times 2 to the 80th, too wide for 64-bit arithmetic.
  const Bytes minus_2_pow_80 = {0xff, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // Sixteen bytes with the top bit clear and the rest set, the largest value of a signed 128-bit
  // integer.
  const Bytes i128_max = {0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                          0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  // Varint bytes are big-endian two's complement: {0x00, 0xff} is 255, while 0xff is -1, and so
  // are nine 0xff bytes, so a long encoding need not be a large number. A decimal's scale places
  // the point: 0x3039 is 12345, which scale 2 makes 123.45, and scale -2 turns 12 into 1200. Empty
  // unscaled bytes give 0 even at scale 7, but a zero byte at scale 2 keeps 0.00. Scale 100000
  // switches to an exponent: 12e-100000 is 1.2E-99999. Negating the smallest scale gives
  // 2147483648, which does not fit in 32 bits.
  const std::vector<TextCase> cases = {
      {"varint -1", Value::varint({0xff}), "-1"},
      {"empty varint", Value::varint({}), "0"},
      {"varint padded", Value::varint({0x00, 0xff}), "255"},
      {"varint -128", Value::varint({0x80}), "-128"},
      {"varint i64 min", Value::varint({0x80, 0, 0, 0, 0, 0, 0, 0}), "-9223372036854775808"},
      {"varint -2^71", Value::varint({0x80, 0, 0, 0, 0, 0, 0, 0, 0}), "-2361183241434822606848"},
      {"varint -2^80", Value::varint(minus_2_pow_80), "-1208925819614629174706176"},
      {"varint 2^127-1", Value::varint(i128_max), "170141183460469231731687303715884105727"},
      {"varint nine ff bytes", Value::varint(Bytes(9, 0xff)), "-1"},
      {"decimal 123.45", Value::decimal(2, {0x30, 0x39}), "123.45"},
      {"decimal 0.005", Value::decimal(3, {5}), "0.005"},
      {"decimal -0.005", Value::decimal(3, {0xfb}), "-0.005"},
      {"decimal 1200", Value::decimal(-2, {12}), "1200"},
      {"decimal 0.00", Value::decimal(2, {0}), "0.00"},
      {"decimal empty", Value::decimal(0, {}), "0"},
      {"decimal empty scaled", Value::decimal(7, {}), "0"},
      {"decimal 0.123", Value::decimal(3, {123}), "0.123"},
      {"decimal big negative scale", Value::decimal(-3, minus_2_pow_80), "-1208925819614629174706176000"},
      {"decimal big fraction", Value::decimal(30, minus_2_pow_80), "-0.000001208925819614629174706176"},
      {"decimal huge scale", Value::decimal(100000, {12}), "1.2E-99999"},
      {"decimal min scale", Value::decimal(std::numeric_limits<std::int32_t>::min(), {0xfb}), "-5E+2147483648"},
      {"duration zero", Value::duration(0, 0, 0), "0ns"},
      {"duration days", Value::duration(0, 5, 0), "5d"},
      {"duration all", Value::duration(1, 2, 3), "1mo2d3ns"},
      {"duration negative months", Value::duration(-1, 0, 0), "-1mo"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_value(c.value), c.expected) << c.name;
  // Scales just inside the padding limit still render every zero.
  const std::string padded = format_value(Value::decimal(-65536, {1}));
  // The result is 65537 characters long, a 1 and 65536 zeros, whereas the scale of 100000 in the
  // table above is already past padding and gets an exponent.
  EXPECT_EQ(padded, "1" + std::string(65536, '0'));
}

TEST(ValueTextFormatTest, Inet) {
  // The longest run of zero groups becomes a double colon: in 1:0:0:2::3 the run of three beats
  // the run of two, and of equal runs the first is taken. A single zero group stays 0, and leading
  // zeros in a group are dropped, 0012 to 12. The dotted tail needs ten zero bytes and then ff ff;
  // with ff ff two bytes earlier, the address stays in hex as ::ffff:0:102:304. A length other
  // than 4 or 16, zero included, gives a marker with the byte count.
  const std::vector<TextCase> cases = {
      {"ipv4", Value::inet({10, 0, 0, 1}), "10.0.0.1"},
      {"unspecified", Value::inet(ipv6({})), "::"},
      {"loopback", Value::inet(ipv6({}, {1})), "::1"},
      {"mapped", Value::inet(ipv6({}, {0xff, 0xff, 10, 0, 0, 1})), "::ffff:10.0.0.1"},
      {"mapped zero", Value::inet(ipv6({}, {0xff, 0xff, 0, 0, 0, 0})), "::ffff:0.0.0.0"},
      {"translated is not mapped", Value::inet(ipv6({}, {0xff, 0xff, 0, 0, 1, 2, 3, 4})), "::ffff:0:102:304"},
      {"documentation", Value::inet(ipv6({0x20, 0x01, 0x0d, 0xb8}, {1})), "2001:db8::1"},
      {"first of equal runs", Value::inet(ipv6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 1}, {1})),
       "2001:db8::1:0:0:1"},
      {"longest run wins", Value::inet(ipv6({0, 1, 0, 0, 0, 0, 0, 2}, {3})), "1:0:0:2::3"},
      {"single zero group kept", Value::inet(ipv6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1})),
       "2001:db8:0:1:1:1:1:1"},
      {"trailing run", Value::inet(ipv6({0xfe, 0x80})), "fe80::"},
      {"no zeros", Value::inet({0xab, 0xcd, 0, 0x12, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}),
       "abcd:12:102:304:506:708:90a:b0c"},
      {"three bytes", Value::inet({1, 2, 3}), "<invalid-inet:3-bytes>"},
      {"empty", Value::inet({}), "<invalid-inet:0-bytes>"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_value(c.value), c.expected) << c.name;
}

TEST(ValueTextFormatTest, Collections) {
  // Strings inside collections are not quoted either, so the first list has two elements although
  // its text, [a, b, c], looks like three; the output cannot be parsed back reliably. User types
  // print their fields in declared order and without the type name, unlike display_value, which
  // sorts them and puts the name first. Frozen leaves no trace, and an absent field reads null. In
  // the nested row the outer braces belong to the map, the next pair to the set and the innermost
  // to the user type.
  const std::vector<TextCase> cases = {
      {"list", Value::list({Value::text("a, b"), Value::text("c")}), "[a, b, c]"},
      {"set", Value::set({Value::integer(1), Value::integer(2)}), "{1, 2}"},
      {"tuple", Value::tuple({Value::integer(1), Value::null(), Value::timestamp(0)}),
       "(1, null, 1970-01-01 00:00:00.000+0000)"},
      {"map", Value::map({{Value::text("k"), Value::float64(0.5)}, {Value::text("z"), Value::list({})}}),
       "{k: 0.5, z: []}"},
      {"udt", udt("t", {{"a", Value::text("x")}, {"b", std::nullopt}}), "{a: x, b: null}"},
      {"udt declared order", udt("t", {{"b", Value::integer(1)}, {"a", Value::integer(2)}}), "{b: 1, a: 2}"},
      {"frozen", Value::frozen(Value::integer(3)), "3"},
      {"nested", Value::frozen(Value::map({{Value::integer(1), Value::frozen(Value::set({udt("p", {{"n", Value::varint({0xff})}})}))}})),
       "{1: {{n: -1}}}"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_value(c.value), c.expected) << c.name;
}

TEST(ValueTextTest, DeepNestingInDisplayAndFormat) {
  constexpr int kDepth = 200000;
  // 200000 levels make 100000 Frozen and list pairs. Display shows both wrappers, but format shows
  // just the list brackets, which is why the two expected strings grow by different pieces.
  Value v = deep_value(kDepth);
  std::string display;
  std::string formatted;
  for (int i = 0; i < kDepth / 2; ++i) {
    display += "FROZEN([";
    formatted += "[";
  }
  display += "1";
  formatted += "1";
  for (int i = 0; i < kDepth / 2; ++i) {
    display += "])";
    formatted += "]";
  }
  // As in the debug test, the strings are compared inside EXPECT_TRUE to keep megabytes of text
  // out of a failure message.
  EXPECT_TRUE(display_value(v) == display);
  EXPECT_TRUE(format_value(v) == formatted);
  // Comparing has to survive the same depth as rendering. Both sides are the same value, so the
  // answer is equivalent.
  EXPECT_EQ(partial_compare_values(v, v), std::partial_ordering::equivalent);
  // Needed even though the checks are done: v would otherwise be destroyed by recursion at the end
  // of the test.
  dismantle(std::move(v));
}

TEST(ValueTextTest, DeepJson) {
  constexpr int kDepth = 200000;
  // Each array level adds one opening and one closing bracket, so the text is 200000 of each with
  // nothing between them.
  std::string text(kDepth, '[');
  text += std::string(kDepth, ']');
  // Built by hand: the JSON parser bounds nesting far below this depth.
  JsonValue doc = JsonValue::array();
  // Starts at 1 because doc is already one empty array; after 199999 wraps the depth is kDepth.
  // The move hands the inner document on, where a copy would clone the whole chain at each step.
  for (int i = 1; i < kDepth; ++i) doc = JsonValue::array({std::move(doc)});
  // This value is not dismantled, as dismantle looks at Frozen and List alone. The JSON document
  // is freed by its own destructor, which therefore has to cope with this depth too.
  const Value v = Value::json(std::move(doc));
  EXPECT_TRUE(format_value(v) == text);
  EXPECT_TRUE(display_value(v) == "JSON(" + text + ")");
}

// expected is a partial ordering because NaN has no place in the order and gives unordered.
struct CompareCase {
  const char* name;
  Value a;
  Value b;
  std::partial_ordering expected;
};

// Within one kind, scalars compare by value and null precedes the other kinds, even empty text.
// Float rules differ from values_equal and compare_floats_total: NaN is unordered even against
// itself, and the two zeros are equivalent. With NaN present this is therefore no ordering to hand
// to std::sort.
TEST(ValueTextCompareTest, Cases) {
  using PO = std::partial_ordering;
  const Uuid low = {};
  Uuid high = {};
  // The two uuids differ in the last byte alone. 0x80 also tells signed from unsigned comparison:
  // as a signed byte it would be -128 and sort below zero.
  high[15] = 0x80;
  // Rows marked by text compare display_value strings byte by byte. Integer 10 precedes BigInt 9
  // because the character 1 is below 9, and text a precedes Integer 1 because its display form
  // starts with a quote (0x27), below the digit 1 (0x31). Decimals with scales 1 and 10 part at
  // the comma after scale=1 (0x2c) against the 0 in scale=10 (0x30), which gives less, although
  // 0.1 is greater than 1e-10. Text and blobs compare as unsigned bytes, so 0xc3 sorts after z
  // (0x7a), and a proper prefix comes first.
  const std::vector<CompareCase> cases = {
      {"null first", Value::null(), Value::integer(0), PO::less},
      {"null last", Value::integer(0), Value::null(), PO::greater},
      {"null equal", Value::null(), Value::null(), PO::equivalent},
      {"null before text", Value::null(), Value::text(""), PO::less},
      {"bool", Value::boolean(false), Value::boolean(true), PO::less},
      {"int", Value::integer(-5), Value::integer(3), PO::less},
      {"bigint", Value::bigint(10), Value::bigint(9), PO::greater},
      {"counter", Value::counter(1), Value::counter(1), PO::equivalent},
      {"tinyint", Value::tinyint(-1), Value::tinyint(1), PO::less},
      {"smallint", Value::smallint(2), Value::smallint(-2), PO::greater},
      {"date", Value::date(-1), Value::date(0), PO::less},
      {"timestamp", Value::timestamp(100), Value::timestamp(-100), PO::greater},
      {"time", Value::time(5), Value::time(6), PO::less},
      {"float nan", Value::float64(std::nan("")), Value::float64(1), PO::unordered},
      {"float nan nan", Value::float64(std::nan("")), Value::float64(std::nan("")), PO::unordered},
      {"float32 nan", Value::float32(1), Value::float32(std::nanf("")), PO::unordered},
      {"float zeros", Value::float64(0.0), Value::float64(-0.0), PO::equivalent},
      {"float order", Value::float64(-kInf), Value::float64(-1e300), PO::less},
      {"float32 order", Value::float32(2.5f), Value::float32(2.25f), PO::greater},
      {"text prefix", Value::text("b"), Value::text("ab"), PO::greater},
      {"text proper prefix", Value::text("a"), Value::text("ab"), PO::less},
      {"text unsigned bytes", Value::text("\xc3\xa9"), Value::text("z"), PO::greater},
      {"blob unsigned", Value::blob({0x80}), Value::blob({0x01}), PO::greater},
      {"blob prefix", Value::blob({1}), Value::blob({1, 0}), PO::less},
      {"inet", Value::inet({10, 0, 0, 1}), Value::inet({9, 255, 255, 255}), PO::greater},
      {"uuid", Value::uuid(low), Value::uuid(high), PO::less},
      {"int vs bigint by text", Value::integer(10), Value::bigint(9), PO::less},
      {"int vs bigint equal text", Value::integer(9), Value::bigint(9), PO::equivalent},
      {"text vs int by text", Value::text("a"), Value::integer(1), PO::less},
      {"varint by hex text", Value::varint({0xff}), Value::varint({0x01}), PO::greater},
      {"list by text", Value::list({Value::integer(2)}), Value::list({Value::integer(10)}), PO::greater},
      {"decimal by text, not numerically", Value::decimal(1, {1}), Value::decimal(10, {1}), PO::less},
      {"frozen by text", Value::frozen(Value::integer(1)), Value::frozen(Value::integer(1)), PO::equivalent},
      {"float vs float32 by text", Value::float64(1.5), Value::float32(1.5f), PO::equivalent},
      {"nan vs int by text", Value::float64(std::nan("")), Value::integer(1), PO::greater},
  };
  for (const auto& c : cases) EXPECT_EQ(partial_compare_values(c.a, c.b), c.expected) << c.name;
}

}  // namespace
}  // namespace hx
