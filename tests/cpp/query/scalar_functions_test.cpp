#include "query/scalar_functions.h"

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "types/exact_number.h"
#include "types/value_text.h"

namespace hx::query {
namespace {

std::string call(const char* name, std::vector<Value> args) {
  auto v = call_scalar_function(name, args, ResultRow{});
  return v ? debug_value(*v) : v.error().to_string();
}

TEST(ScalarFunctions, CastsAsJavaNarrows) {
  EXPECT_EQ(call("cast", {Value::integer(-2147483647 - 1), Value::text("text")}), "Text(\"-2147483648\")");
  EXPECT_EQ(call("CAST", {Value::integer(7), Value::text("bigint")}), "BigInt(7)");
  // A double truncates toward zero and saturates; a long wraps into an int.
  EXPECT_EQ(call("cast", {Value::float64(-845.9), Value::text("int")}), "Integer(-845)");
  EXPECT_EQ(call("cast", {Value::float64(-1e300), Value::text("int")}), "Integer(-2147483648)");
  EXPECT_EQ(call("cast", {Value::bigint(4294967297), Value::text("int")}), "Integer(1)");
  EXPECT_EQ(call("cast", {Value::null(), Value::text("int")}), "Null");
  EXPECT_EQ(call("cast", {Value::text("x"), Value::text("int")}), "Query execution error: Function cast does not take these arguments");
}

Value decimal(const char* text) { return ExactNumber::parse(text)->as_decimal(); }
Value varint(const char* text) { return ExactNumber::parse(text)->as_varint(); }

// CAST(value AS target) as Cassandra writes the result (its text), or the
// refusal's message.
std::string cast_text(const Value& value, const std::string& target) {
  auto cast = call_scalar_function("cast", {value, Value::text(target)}, ResultRow{});
  if (!cast) return cast.error().message();
  auto text = call_scalar_function("cast", {*cast, Value::text("text")}, ResultRow{});
  return text ? std::string(text->get<Value::Kind::Text>()) : text.error().message();
}

// A decimal or varint cast to a number type is Java's Number conversion of
// the BigDecimal or BigInteger, as Cassandra's cast functions call it: the
// integer types take the low bits of the integer part (intValue,
// longValue), floats and doubles the nearest value (rounded once, never
// through a double on the way to a float), varint the integer part's
// low 64 bits (BigInteger.valueOf(longValue())) but for a varint, which is
// itself. The expected answers are Java 17's. A scale of any size costs no
// more than a small one.
TEST(ScalarFunctions, CastsOfDecimalsAndVarintsAreJavasConversions) {
  const std::vector<std::string> targets = {"tinyint", "smallint", "int", "bigint", "varint", "float", "double"};
  struct Case {
    Value value;
    std::vector<std::string> expected;  // one per target, in the order above
  };
  const std::vector<Case> cases = {
      {decimal("1.5E+3"), {"-36", "1500", "1500", "1500", "1500", "1500.0", "1500.0"}},
      {decimal("1E+10"), {"0", "-7168", "1410065408", "10000000000", "10000000000", "1.0E10", "1.0E10"}},
      {decimal("-9.876543210987654E+49"),
       {"0", "0", "0", "-6471963313558257664", "-6471963313558257664", "-Infinity", "-9.876543210987654E49"}},
      {decimal("-12345678901234567890.99"),
       {"46", "-2770", "350287150", "6101065172474983726", "6101065172474983726", "-1.2345679E19",
        "-1.2345678901234567E19"}},
      {decimal("0.99"), {"0", "0", "0", "0", "0", "0.99", "0.99"}},
      {decimal("-0.99"), {"0", "0", "0", "0", "0", "-0.99", "-0.99"}},
      {decimal("1.000000059604644776257986737988403547205962240695953369140625"),
       {"1", "1", "1", "1", "1", "1.0000001", "1.0000000596046448"}},
      // The extreme scales, as INSERT takes them.
      {decimal("1E-2147483647"), {"0", "0", "0", "0", "0", "0.0", "0.0"}},
      {decimal("-1E-2147483647"), {"0", "0", "0", "0", "0", "-0.0", "-0.0"}},
      {decimal("123456789E-2147483647"), {"0", "0", "0", "0", "0", "0.0", "0.0"}},
      {decimal("1E+2147483647"), {"0", "0", "0", "0", "0", "Infinity", "Infinity"}},
      {decimal("-1E+2147483648"), {"0", "0", "0", "0", "0", "-Infinity", "-Infinity"}},
      {decimal("3E+63"), {"0", "0", "0", "-9223372036854775808", "-9223372036854775808", "Infinity", "3.0E63"}},
      {decimal("3E+64"), {"0", "0", "0", "0", "0", "Infinity", "3.0E64"}},
      {decimal("3E+62"), {"0", "0", "0", "-4611686018427387904", "-4611686018427387904", "Infinity", "3.0E62"}},
      {varint("9223372036854775808"),
       {"0", "0", "0", "-9223372036854775808", "9223372036854775808", "9.223372E18", "9.223372036854776E18"}},
      {varint("-9223372036854775809"),
       {"-1", "-1", "-1", "9223372036854775807", "-9223372036854775809", "-9.223372E18", "-9.223372036854776E18"}},
      {varint("128"), {"-128", "128", "128", "128", "128", "128.0", "128.0"}},
      {varint("1606938044258990275541962092341162602522202993782792835301376"),
       {"0", "0", "0", "0", "1606938044258990275541962092341162602522202993782792835301376", "Infinity",
        "1.6069380442589903E60"}},
      {varint("4611686293305294849"),
       {"1", "1", "1", "4611686293305294849", "4611686293305294849", "4.6116866E18", "4.6116862933052948E18"}},
      {Value::bigint(4611686293305294849), {"1", "1", "1", "4611686293305294849", "4611686293305294849",
                                            "4.6116866E18", "4.6116862933052948E18"}},
      {Value::float64(-1e300), {"0", "0", "-2147483648", "-9223372036854775808", "-9223372036854775808",
                                "-Infinity", "-1.0E300"}},
      {Value::float32(3e9F), {"-1", "-1", "2147483647", "3000000000", "3000000000", "3.0E9", "3.0E9"}},
  };
  for (const Case& c : cases) {
    for (std::size_t i = 0; i < targets.size(); ++i) {
      EXPECT_EQ(cast_text(c.value, targets[i]), c.expected[i]) << debug_value(c.value) << " AS " << targets[i];
    }
  }
  // Each target's own kind.
  const Value v = decimal("1.5E+3");
  for (const auto& [target, kind] : std::vector<std::pair<std::string, Value::Kind>>{
           {"tinyint", Value::Kind::TinyInt}, {"smallint", Value::Kind::SmallInt}, {"int", Value::Kind::Integer},
           {"bigint", Value::Kind::BigInt}, {"varint", Value::Kind::Varint}, {"float", Value::Kind::Float32},
           {"double", Value::Kind::Float}, {"decimal", Value::Kind::Decimal}}) {
    auto cast = call_scalar_function("cast", {v, Value::text(target)}, ResultRow{});
    ASSERT_TRUE(cast) << target << ": " << cast.error().to_string();
    EXPECT_EQ(cast->kind(), kind) << target;
  }
}

// CAST(x AS decimal) is BigDecimal.valueOf of an integer's long, a
// varint's own integer, and the decimal a float or double writes
// (Float.toString, Double.toString); a NaN or an infinity has none.
TEST(ScalarFunctions, CastsToDecimalAreJavasBigDecimals) {
  struct Case {
    Value value;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {Value::integer(-2147483647 - 1), "-2147483648"},
      {Value::tinyint(-5), "-5"},
      {Value::counter(7), "7"},
      {varint("-1606938044258990275541962092341162602522202993782792835301376"),
       "-1606938044258990275541962092341162602522202993782792835301376"},
      {decimal("1.5E+3"), "1.5E+3"},
      {Value::float64(0.1), "0.1"},
      {Value::float64(1e300), "1.0E+300"},
      {Value::float64(-0.0), "0.0"},
      {Value::float64(5e-324), "4.9E-324"},
      {Value::float64(1e-7), "1.0E-7"},
      {Value::float32(206.62181F), "206.62181"},
      {Value::float64(std::numeric_limits<double>::quiet_NaN()),
       "Character N is neither a decimal digit number, decimal point, nor \"e\" notation exponential mark."},
      {Value::float32(-std::numeric_limits<float>::infinity()),
       "Character I is neither a decimal digit number, decimal point, nor \"e\" notation exponential mark."},
  };
  for (const Case& c : cases) EXPECT_EQ(cast_text(c.value, "decimal"), c.expected) << debug_value(c.value);
}

// CAST(x AS text) and AS ascii give the text Cassandra 5.0 gives (its
// answers on set1_types.scalars): ISO timestamps, Java's numbers, addresses
// as getHostAddress writes them; an empty value casts to null.
TEST(ScalarFunctions, CastToTextIsCassandrasText) {
  const std::int64_t kLongMin = std::numeric_limits<std::int64_t>::min();
  const std::int64_t kLongMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    Value value;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {Value::timestamp(1717200000000), "2024-06-01T00:00:00.000Z"},
      {Value::timestamp(-1), "1969-12-31T23:59:59.999Z"},
      {Value::timestamp(kLongMin), "+292275056-05-16T16:47:04.192Z"},
      {Value::timestamp(kLongMax), "+292278994-08-17T07:12:55.807Z"},
      {Value::date(-1), "1969-12-31"},
      {Value::date(std::numeric_limits<std::int32_t>::min()), "-5877641-06-23"},
      {Value::date(std::numeric_limits<std::int32_t>::max()), "+5881580-07-11"},
      {Value::time(1), "00:00:00.000000001"},
      {Value::time(86'399'999'999'999), "23:59:59.999999999"},
      {Value::uuid({0x6b, 0xa7, 0xb8, 0x10, 0x9d, 0xad, 0x11, 0xd1, 0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8}),
       "6ba7b810-9dad-11d1-80b4-00c04fd430c8"},
      {Value::inet({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}), "0:0:0:0:0:0:0:1"},
      {Value::inet({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0xff, 0, 0, 0x42, 0x83, 0x29}), "2001:db8:0:0:0:ff00:42:8329"},
      {Value::inet({1, 2, 3, 4}), "1.2.3.4"},
      {Value::boolean(true), "true"},
      {Value::float32(std::numeric_limits<float>::quiet_NaN()), "NaN"},
      {Value::float32(-std::numeric_limits<float>::infinity()), "-Infinity"},
      {Value::float32(0.0F), "0.0"},
      {Value::float32(3.4028235e38F), "3.4028235E38"},
      {Value::float64(-5.81395248762003e14), "-5.81395248762003E14"},
      {Value::float64(4.9e-324), "4.9E-324"},
      {Value::float64(std::numeric_limits<double>::infinity()), "Infinity"},
      {Value::decimal(300, {1}), "1E-300"},
      {Value::decimal(-10, {1}), "1E+10"},
      {Value::decimal(2, {0}), "0.00"},
      {Value::varint({0xff, 0x7f}), "-129"},
      {Value::tinyint(-128), "-128"},
      {Value::counter(5), "5"},
      {Value::text("λtyor"), "λtyor"},
  };
  for (const Case& c : cases) {
    for (const char* target : {"text", "ascii"}) {
      EXPECT_EQ(call("cast", {c.value, Value::text(target)}), "Text(\"" + c.expected + "\")") << debug_value(c.value);
    }
  }
  EXPECT_EQ(call("cast", {Value::empty(), Value::text("text")}), "Null");
  // Kinds Cassandra has no cast to text for.
  for (const Value& v : {Value::blob({1}), Value::duration(1, 2, 3), Value::list({Value::integer(1)}),
                         Value::tuple({Value::integer(1)})}) {
    EXPECT_EQ(call("cast", {v, Value::text("text")}).rfind("Query execution error: Invalid call to function "
                                                           "system.cast_as_text, none of its type signatures match",
                                                           0),
              0U)
        << debug_value(v);
  }
  EXPECT_EQ(call("cast", {Value::integer(1), Value::text("varchar")}), "Query execution error: Cannot cast a Integer to varchar");
  EXPECT_EQ(call("cast", {Value::text("a"), Value::text("varchar")}), "Text(\"a\")");
}

// What the argument's type decides before any row is read.
TEST(ScalarFunctions, CastArgumentTypes) {
  using C = CqlType::Kind;
  struct Case {
    CqlType argument;
    const char* target;
    std::string expected;  // empty: taken
  };
  const std::string no_text = "Invalid call to function system.cast_as_text, none of its type signatures match";
  const std::string no_ascii = "Invalid call to function system.cast_as_ascii, none of its type signatures match";
  const std::vector<Case> cases = {
      {CqlType(C::Timestamp), "text", ""},
      {CqlType(C::TimeUuid), "ascii", ""},
      {CqlType(C::Ascii), "text", ""},
      {CqlType(C::Ascii), "ascii", ""},
      {CqlType(C::Text), "text", ""},
      {CqlType(C::Text), "varchar", ""},
      {CqlType(C::Text), "ascii", no_ascii},
      {CqlType(C::Int), "varchar", "c cannot be cast to varchar"},
      {CqlType(C::Blob), "text", no_text},
      {CqlType(C::Duration), "ascii", no_ascii},
      {CqlType::list(CqlType(C::Int)), "text", no_text},
      {CqlType::frozen(CqlType::set(CqlType(C::Text))), "text", no_text},
      {CqlType::tuple({CqlType(C::Int)}), "text", no_text},
      {CqlType::udt("point", {{"x", CqlType(C::Double)}}), "text", no_text},
      // Any type casts to itself; the number types to each other; date and
      // timestamp from each other and from a timeuuid.
      {CqlType(C::Boolean), "boolean", ""},
      {CqlType(C::TimeUuid), "timeuuid", ""},
      {CqlType(C::Varint), "varint", ""},
      {CqlType(C::Counter), "decimal", ""},
      {CqlType(C::Double), "tinyint", ""},
      {CqlType(C::TimeUuid), "date", ""},
      {CqlType(C::Date), "timestamp", ""},
      {CqlType(C::Timestamp), "date", ""},
      {CqlType(C::Blob), "int", "Invalid call to function system.cast_as_int, none of its type signatures match"},
      // A type one of the casts reads as its own argument's.
      {CqlType(C::Timestamp), "bigint", ""},
      {CqlType(C::Timestamp), "varint", ""},
      {CqlType(C::BigInt), "date", ""},
      {CqlType(C::Timestamp), "int",
       "Ambiguous call to function system.cast_as_int (can be matched by following signatures: system.cast_as_int : "
       "(bigint) -> int, system.cast_as_int : (varint) -> int): use type casts to disambiguate"},
      {CqlType(C::Date), "bigint", "Invalid call to function system.cast_as_bigint, none of its type signatures match"},
      {CqlType(C::Uuid), "date",
       "Invalid call to function system.cast_as_date, none of its type signatures match (known type signatures: "
       "system.cast_as_date : (timestamp) -> date, system.cast_as_date : (timeuuid) -> date)"},
      {CqlType(C::Int), "timestamp", "Invalid call to function system.cast_as_timestamp, none of its type signatures"},
      {CqlType(C::TimeUuid), "uuid", "c cannot be cast to uuid"},
      {CqlType(C::Int), "boolean", "c cannot be cast to boolean"},
      {CqlType(C::BigInt), "counter", "c cannot be cast to counter"},
  };
  for (const Case& c : cases) {
    const Status status = check_cast_argument(c.argument, c.target, "c");
    const std::string got = status ? "" : status.error().message();
    EXPECT_EQ(got.substr(0, c.expected.size()), c.expected) << cql_type_text(c.argument) << " AS " << c.target;
    EXPECT_EQ(got.empty(), c.expected.empty()) << cql_type_text(c.argument) << " AS " << c.target << ": " << got;
  }
}

// A function Cassandra has and that is not computed here says so, whatever
// its arguments, and so does a blob conversion of a value that is no blob
// (Cassandra reads any value's bytes); an unknown name, or arguments a
// function does not take, are refused as such.
TEST(ScalarFunctions, FunctionsNotComputedHereAreNotSupported) {
  const std::vector<std::pair<std::string, std::vector<Value>>> calls = {
      {"now", {}},
      {"now", {Value::integer(1)}},
      {"currenttimestamp", {}},
      {"current_timeuuid", {}},
      {"uuid", {}},
      {"abs", {Value::integer(-1)}},
      {"round", {Value::float64(1.5)}},
      {"floor", {Value::timestamp(1), Value::text("1h")}},
      {"log10", {Value::float64(10)}},
      {"map_keys", {Value::map({})}},
      {"collection_count", {Value::list({})}},
      {"mask_null", {Value::integer(1)}},
      {"similarity_cosine", {Value::list({}), Value::list({})}},
      {"fromjson", {Value::text("1")}},
      {"blobasdouble", {Value::blob({0})}},
      {"blob_as_boolean", {Value::blob({1})}},
      {"doubleasblob", {Value::float64(1)}},
      {"uuid_as_blob", {Value::null()}},
      {"countRows", {}},
  };
  for (const auto& [name, args] : calls) {
    EXPECT_EQ(call(name.c_str(), args), "Query execution error: Function " + name + " is not supported") << name;
  }
  EXPECT_EQ(call("blobastext", {Value::integer(1)}),
            "Query execution error: Function blobastext is not supported for a Integer argument");
  for (const char* name : {"textasblob", "todate"}) {
    EXPECT_EQ(call(name, {Value::integer(1)}),
              "Query execution error: Function " + std::string(name) + " does not take these arguments");
  }
  EXPECT_EQ(call("castasint", {Value::bigint(1)}), "Query execution error: Unknown function castasint");
  // The cast functions are CAST.
  EXPECT_EQ(call("cast_as_int", {Value::bigint(4294967297)}), "Integer(1)");
  EXPECT_EQ(call("castAsSmallint", {decimal("1.5E+3")}), "SmallInt(1500)");
  EXPECT_EQ(call("cast_as_varint", {Value::null()}), "Null");
}

TEST(ScalarFunctions, BlobConversions) {
  EXPECT_EQ(call("blobAsText", {Value::blob({0x68, 0x69})}), "Text(\"hi\")");
  EXPECT_EQ(call("textAsBlob", {Value::text("hi")}), "Blob([104, 105])");
  EXPECT_EQ(call("intAsBlob", {Value::integer(1)}), "Blob([0, 0, 0, 1])");
  EXPECT_EQ(call("intAsBlob", {Value::integer(-2)}), "Blob([255, 255, 255, 254])");
  EXPECT_EQ(call("blobAsText", {Value::integer(1)}),
            "Query execution error: Function blobAsText is not supported for a Integer argument");
}

// A text is made of bytes only when they are one of the type the function
// names: UTF-8 (no overlong form, surrogate or sequence cut short) for text
// and varchar, bytes below 0x80 for ascii. Anything else is refused, naming
// the function as Cassandra names it (Cassandra's own check lets a
// surrogate's bytes through, which no driver reads as text).
TEST(ScalarFunctions, BlobsAsTextAreTextOfTheirType) {
  struct Case {
    const char* name;
    Bytes bytes;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"blobAsText", {0xc9, 0x7f},
       "Query execution error: In call to function system.blobastext, value 0xc97f is not a valid binary "
       "representation for type text"},
      {"blob_as_text", {0x61, 0xed, 0xa0, 0x80},
       "Query execution error: In call to function system.blob_as_text, value 0x61eda080 is not a valid binary "
       "representation for type text"},
      {"blobAsVarchar", {0xe2, 0x82},
       "Query execution error: In call to function system.blobasvarchar, value 0xe282 is not a valid binary "
       "representation for type varchar"},
      {"blobasascii", {0xc3, 0xa9},
       "Query execution error: In call to function system.blobasascii, value 0xc3a9 is not a valid binary "
       "representation for type ascii"},
      // An int or a bigint of another width than its own is refused the same way.
      {"blobAsInt", {0x01, 0x02},
       "Query execution error: In call to function system.blobasint, value 0x0102 is not a valid binary "
       "representation for type int"},
      {"blob_as_bigint", {0x00, 0x00, 0x00, 0x01},
       "Query execution error: In call to function system.blob_as_bigint, value 0x00000001 is not a valid binary "
       "representation for type bigint"},
      {"blobAsText", {0xc3, 0xa9}, "Text(\"é\")"},
      {"blob_as_varchar", {0xf0, 0x9f, 0x98, 0x80}, "Text(\"😀\")"},
      {"blobAsAscii", {0x7f, 0x41}, "Text(\"\\u{7f}A\")"},
      {"blobAsAscii", {}, "Text(\"\")"},
  };
  for (const Case& c : cases) EXPECT_EQ(call(c.name, {Value::blob(c.bytes)}), c.expected) << c.name;
}

TEST(ScalarFunctions, DatesAndTimeUuids) {
  // toDate truncates toward zero: a moment before 1970 lands on the next day.
  EXPECT_EQ(call("toDate", {Value::timestamp(86'400'000 + 5)}), "Date(1)");
  EXPECT_EQ(call("toDate", {Value::timestamp(-1)}), "Date(0)");
  EXPECT_EQ(call("toUnixTimestamp", {Value::timestamp(-57345264099501)}), "BigInt(-57345264099501)");
  // 2000-01-01 in milliseconds, as the first and last uuids of that millisecond.
  auto max = call_scalar_function("maxTimeuuid", {Value::text("2000-01-01")}, ResultRow{});
  auto min = call_scalar_function("minTimeuuid", {Value::text("2000-01-01")}, ResultRow{});
  ASSERT_TRUE(max && min);
  EXPECT_EQ(call("toUnixTimestamp", {*max}), "BigInt(946684800000)");
  EXPECT_EQ(call("toUnixTimestamp", {*min}), "BigInt(946684800000)");
  EXPECT_EQ(display_value(*min), "UUID(63b00000bfde11d38080808080808080)");
  EXPECT_EQ(display_value(*max), "UUID(63b0270fbfde11d37f7f7f7f7f7f7f7f)");
  EXPECT_EQ(call("toTimestamp", {*max}), "Timestamp(946684800000)");
  EXPECT_EQ(call("nosuch", {Value::integer(1)}), "Query execution error: Unknown function nosuch");
}

Value timeuuid(const char* hex) {
  Uuid u{};
  for (std::size_t i = 0; i < u.size(); ++i) {
    u[i] = static_cast<std::uint8_t>(std::stoi(std::string(hex + 2 * i, 2), nullptr, 16));
  }
  return Value::uuid(u);
}

// The time of a timeuuid is Cassandra's: its count since 1582 in whole
// microseconds, moved to 1970, in milliseconds truncated toward zero, so
// that before 1970 a part of a microsecond is dropped before the
// milliseconds round up; a moment's day is that of its whole seconds,
// rounded down, then truncated toward zero. The expected answers are
// Cassandra 5.0's.
TEST(ScalarFunctions, TimeUuidsBefore1970) {
  struct Case {
    const char* uuid;  // hex
    std::int64_t millis;
    std::int32_t day;
  };
  const std::vector<Case> cases = {
      {"00000001000010008000000000000000", -12'219'292'800'000, -141'427},  // 100 ns after 1582-10-15
      {"00003a98000010008000000000000000", -12'219'292'799'998, -141'427},  // 1.5 ms after it
      {"00002715000010008000000000000000", -12'219'292'799'999, -141'427},
      {"0000270f000010008000000000000000", -12'219'292'799'999, -141'427},
      {"138118f51dd211b28000000000000000", -1, 0},  // 999.5 microseconds before 1970
      {"13813ffb1dd211b28000000000000000", 0, 0},   // half a microsecond before 1970
      {"138167151dd211b28000000000000000", 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uuid);
    const Value u = timeuuid(c.uuid);
    EXPECT_EQ(call("toUnixTimestamp", {u}), "BigInt(" + std::to_string(c.millis) + ")");
    EXPECT_EQ(call("toTimestamp", {u}), "Timestamp(" + std::to_string(c.millis) + ")");
    EXPECT_EQ(call("cast", {u, Value::text("timestamp")}), "Timestamp(" + std::to_string(c.millis) + ")");
    EXPECT_EQ(call("toDate", {u}), "Date(" + std::to_string(c.day) + ")");
    EXPECT_EQ(call("cast", {u, Value::text("date")}), "Date(" + std::to_string(c.day) + ")");
  }
  // Round trips through the first and last uuids of a millisecond: the
  // last one of a millisecond before 1970 reads as the next millisecond.
  for (const std::int64_t ms : {-5LL, -1LL, 0LL, 5LL, -12'219'292'800'000LL}) {
    auto min = call_scalar_function("minTimeuuid", {Value::bigint(ms)}, ResultRow{});
    auto max = call_scalar_function("maxTimeuuid", {Value::bigint(ms)}, ResultRow{});
    ASSERT_TRUE(min && max);
    EXPECT_EQ(call("toUnixTimestamp", {*min}), "BigInt(" + std::to_string(ms) + ")");
    EXPECT_EQ(call("toUnixTimestamp", {*max}), "BigInt(" + std::to_string(ms < 0 ? ms + 1 : ms) + ")");
  }
  // The first second of 1969-12-31 is on that day; the rest of it on the next.
  EXPECT_EQ(call("toDate", {Value::timestamp(-86'400'000)}), "Date(-1)");
  EXPECT_EQ(call("toDate", {Value::timestamp(-86'399'001)}), "Date(-1)");
  EXPECT_EQ(call("toDate", {Value::timestamp(-86'399'000)}), "Date(0)");
  EXPECT_EQ(call("toDate", {Value::timestamp(-86'400'001)}), "Date(-1)");
  auto late = call_scalar_function("maxTimeuuid", {Value::bigint(-86'399'999)}, ResultRow{});
  ASSERT_TRUE(late);
  EXPECT_EQ(call("toDate", {*late}), "Date(-1)");
}

// A millisecond outside the 60 bits of a timeuuid's time (before 1582, after
// 5236) makes a uuid whose version nibble holds the top bits of its count,
// as Cassandra's TimeUUID writes it; its time reads back as Cassandra's does,
// the whole 64-bit count with only the version bit cleared: before 1582 the
// count is negative and that bit is set in it, so the time read is 2^60
// hundred-nanosecond intervals earlier, while a count with that bit clear
// reads back whole. Every function and cast of a timeuuid's time agrees. The
// expected answers are Cassandra 5.0's (and 4.1's).
TEST(ScalarFunctions, TimeUuidsOutsideTheirRange) {
  struct Case {
    const char* function;  // minTimeuuid or maxTimeuuid
    Value moment;
    std::int64_t millis;  // toUnixTimestamp of the uuid
    std::int32_t day;     // its toDate
  };
  const std::vector<Case> cases = {
      {"minTimeuuid", Value::text("0001-01-01 00:00:00.000Z"), -177'427'747'260'684, -2'053'561},
      {"maxTimeuuid", Value::text("0001-01-01 00:00:00.000Z"), -177'427'747'260'683, -2'053'561},
      {"maxTimeuuid", Value::text("9665-01-09 09:02:38.733Z"), 242'831'552'558'733, 2'810'550},
      {"maxTimeuuid", Value::bigint(-12'219'292'800'001), -127'511'443'260'684, -1'475'826},
      {"maxTimeuuid", Value::bigint(103'072'857'660'684), -12'219'292'799'999, -141'427},
      {"minTimeuuid", Value::bigint(103'072'857'660'685), -12'219'292'799'999, -141'427},
      {"minTimeuuid", Value::bigint(-922'337'203'685'477), -922'337'203'685'477, -10'675'199},
      {"minTimeuuid", Value::bigint(922'337'203'685'477), -922'337'203'685'478, -10'675'199},
      {"minTimeuuid", Value::bigint(INT64_MIN), 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.function) + "(" + display_value(c.moment) + ")");
    auto u = call_scalar_function(c.function, {c.moment}, ResultRow{});
    ASSERT_TRUE(u);
    EXPECT_EQ(call("toUnixTimestamp", {*u}), "BigInt(" + std::to_string(c.millis) + ")");
    EXPECT_EQ(call("toTimestamp", {*u}), "Timestamp(" + std::to_string(c.millis) + ")");
    EXPECT_EQ(call("cast", {*u, Value::text("timestamp")}), "Timestamp(" + std::to_string(c.millis) + ")");
    EXPECT_EQ(call("toDate", {*u}), "Date(" + std::to_string(c.day) + ")");
    EXPECT_EQ(call("cast", {*u, Value::text("date")}), "Date(" + std::to_string(c.day) + ")");
  }
  // The uuids themselves are Cassandra's.
  auto first = call_scalar_function("minTimeuuid", {Value::text("0001-01-01 00:00:00.000Z")}, ResultRow{});
  ASSERT_TRUE(first);
  EXPECT_EQ(display_value(*first), "UUID(1bcbc0009ddcf9128080808080808080)");
}

// An empty value (an empty int read from its cell) keeps its emptiness
// through the blob conversions, as Cassandra's bytes do: intAsBlob gives no
// bytes, and blobAsInt of no bytes is the empty int. Cassandra 5.0 writes it
// in JSON as null; other functions give null.
TEST(ScalarFunctions, EmptyValuesAreCassandras) {
  EXPECT_EQ(call("intAsBlob", {Value::empty()}), "Blob([])");
  EXPECT_EQ(call("bigintAsBlob", {Value::empty()}), "Blob([])");
  EXPECT_EQ(call("blobAsInt", {Value::blob({})}), "Empty");
  EXPECT_EQ(call("toJson", {Value::empty()}), "Text(\"null\")");
  EXPECT_EQ(call("toDate", {Value::empty()}), "Null");
  EXPECT_EQ(call("cast", {Value::empty(), Value::text("int")}), "Null");
}

TEST(ScalarFunctions, ToJsonWritesCassandrasJson) {
  EXPECT_EQ(call("toJson", {Value::null()}), "Text(\"null\")");
  EXPECT_EQ(call("toJson", {Value::blob({0xAB})}), "Text(\"\\\"0xab\\\"\")");
  EXPECT_EQ(call("toJson", {Value::map({{Value::integer(1), Value::list({Value::float64(2.5)})}})}),
            "Text(\"{\\\"1\\\": [2.5]}\")");
}

}  // namespace
}  // namespace hx::query
