// Statement literals to typed values: every literal kind against the types
// it converts to, the refusals, and the canonical forms of sets, maps and
// user types.
#include "write/statements/literal_coercion.h"

#include <gtest/gtest.h>

#include "test_support/resolved_type.h"
#include "cql/dml/dml_grammar.h"
#include "types/cql_type.h"
#include "types/value_text.h"
#include "write/statements/statement_test_support.h"

namespace hx::write {
namespace {

using K = CqlType::Kind;

// Parses the text as one literal and checks that the parser used up all of it. Without the check
// on the rest, a parser that stopped early, say after the 1 of 1.5, would make the cases below
// test another literal than the one they name.
cql::CqlLiteral literal_of(std::string_view text) {
  auto parsed = cql::parse_literal(text, 0);
  EXPECT_TRUE(parsed) << text;
  EXPECT_TRUE(parsed->rest.empty()) << text;
  return parsed->value;
}

// Resolves a type name in keyspace ks against the test user types, which is what lets the cases
// write addr as a type. The registry is built anew for each call, and the type is handed back by
// value.
CqlType type_of(std::string_view text) {
  UdtRegistry udts = hx::test::test_udts();
  auto t = hx::test::resolved_type(text, udts, "ks");
  EXPECT_TRUE(t) << text;
  return *t;
}

// One row of the coercion table. The ok flag chooses both the outcome required and what expected
// is compared with; it comes last, with a default, so that accepted rows can leave it out.
struct CoercionCase {
  std::string literal;
  std::string type;
  std::string expected;  // debug text of the value, or the error message
  bool ok = true;
};

// Limits are tried from both sides: 127 is a tinyint and 128 is not, 2147483647 is an int and
// 2147483648 is not. The conversion between number kinds goes one way: the integer literal 5
// becomes the double 5.0, but the float literal 1.5 is refused for an int.
TEST(LiteralCoercion, EachLiteralKindConvertsOnlyToItsTypes) {
  // A date literal is unsigned with its zero at 2^31, so 4294967295 gives 4294967295 - 2147483648
  // = 2147483647. Unscaled decimal bytes are big-endian two's complement: -1.5E-2 is -15 at scale
  // 3, and -15 in one byte is 256 - 15 = 241. The integer 9223372036854775808 is 2^63 and needs a
  // leading 0 byte, since its own top byte, 128, would read as negative.
  const std::vector<CoercionCase> cases = {
      {"127", "tinyint", "TinyInt(127)"},
      {"128", "tinyint", "Unable to make byte from '128'", false},
      {"-5", "tinyint", "TinyInt(-5)"},
      {"-5", "smallint", "SmallInt(-5)"},
      {"-5", "int", "Integer(-5)"},
      {"-5", "bigint", "BigInt(-5)"},
      {"2147483647", "int", "Integer(2147483647)"},
      {"2147483648", "int", "Unable to make int from '2147483648'", false},
      {"2147483648", "date", "Date(0)"},
      {"4294967295", "date", "Date(2147483647)"},
      {"-1", "date", "Unable to make unsigned int (for date) from: '-1'", false},
      {"1.5", "float", "Float32(1.5)"},
      {"1.5", "double", "Float(1.5)"},
      // A decimal takes the float literal's digits and scale as written.
      {"1.5", "decimal", "Decimal { scale: 1, unscaled: [15] }"},
      {"1.0", "decimal", "Decimal { scale: 1, unscaled: [10] }"},
      {"1e3", "decimal", "Decimal { scale: -3, unscaled: [1] }"},
      {"-1.5E-2", "decimal", "Decimal { scale: 3, unscaled: [241] }"},
      {"0.1000000000000000000001", "decimal", "Decimal { scale: 22, unscaled: [54, 53, 201, 173, 197, 222, 160, 0, 1] }"},
      {"NaN", "decimal", "unable to make BigDecimal from 'NaN'", false},
      {"-Infinity", "decimal", "unable to make BigDecimal from '-Infinity'", false},
      // Integers beyond 64 bits fit the wide types only.
      {"18446744073709551616", "varint", "Varint([1, 0, 0, 0, 0, 0, 0, 0, 0])"},
      {"-9223372036854775809", "varint", "Varint([255, 127, 255, 255, 255, 255, 255, 255, 255])"},
      {"9223372036854775808", "decimal", "Decimal { scale: 0, unscaled: [0, 128, 0, 0, 0, 0, 0, 0, 0] }"},
      {"18446744073709551616", "double", "Float(1.8446744073709552e19)"},
      {"9223372036854775808", "bigint", "Unable to make long from '9223372036854775808'", false},
      {"-9223372036854775809", "int", "Unable to make int from '-9223372036854775809'", false},
      {"9223372036854775808", "text", "cannot coerce integer literal to text", false},
      {"1.5", "int", "cannot coerce float literal to int", false},
      {"5", "double", "Float(5.0)"},
      // -0 is -0.0 to a float or double (Double.parseDouble), 0 to an integer.
      {"-0", "double", "Float(-0.0)"},
      {"-00", "float", "Float32(-0.0)"},
      {"0", "double", "Float(0.0)"},
      {"-0", "int", "Integer(0)"},
      {"-0", "varint", "Varint([0])"},
      {"[-0, 0]", "vector<float, 2>", "List([Float32(-0.0), Float32(0.0)])"},
      {"(-0, -0)", "tuple<double, bigint>", "Tuple([Float(-0.0), BigInt(0)])"},
      {"5", "text", "cannot coerce integer literal to text", false},
      {"'x'", "timestamp", "cannot coerce string literal to timestamp", false},
      {"'x'", "uuid", "cannot coerce string literal to uuid", false},
      {"'x'", "ascii", "Text(\"x\")"},
      {"'x'", "varchar", "Text(\"x\")"},
      {"'ü'", "ascii", "Invalid ASCII character in string literal", false},
      {"5", "duration", "Duration type requires a duration literal (e.g. '1h30m'), not an integer", false},
      {"null", "int", "Null"},
      {"'10.0.0.1'", "inet", "Inet([10, 0, 0, 1])"},
      {"'256.0.0.1'", "inet", "Unable to make inet address from '256.0.0.1'", false},
      {"0xCAFE", "blob", "Blob([202, 254])"},
      // A tuple of fewer elements than its type is the elements given, as
      // Cassandra takes it; one of more is refused in its words.
      {"(1, 'a')", "tuple<int, text, int>", "Tuple([Integer(1), Text(\"a\")])"},
      {"(1, 'a', 2, 3)", "tuple<int, text, int>",
       "Invalid tuple literal: too many elements. Type frozen<tuple<int, text, int>> expects 3 but got 4", false},
      {"[1, null]", "list<int>", "null is not supported inside collections", false},
      {"{nope: 1}", "addr", "Unknown field 'nope' in value of user defined type addr", false},
      {"{zip: 1, zip: 2}", "addr", "Field 'zip' given more than once in value of user defined type addr", false},
      {"[1]", "set<int>", "cannot coerce collection literal to set<int>", false},
      {"e48f12b9-6a5d-470a-b9a3-638e5b08a000", "timeuuid",
       "Unsupported UUID version for timeuuid: e48f12b9-6a5d-470a-b9a3-638e5b08a000", false},
      // A vector takes a list literal of its dimension's count of elements,
      // as Cassandra takes it, each element as its type takes it.
      {"[1, 2.5]", "vector<float, 2>", "List([Float32(1.0), Float32(2.5)])"},
      {"[[1, 2], [3, 4]]", "vector<vector<int, 2>, 2>",
       "List([List([Integer(1), Integer(2)]), List([Integer(3), Integer(4)])])"},
      {"[{zip: 1}]", "vector<frozen<addr>, 1>",
       "List([Frozen(Udt(UdtValue { type_name: \"addr\", keyspace: \"\", fields: [UdtField { name: \"street\", value: "
       "None }, UdtField { name: \"zip\", value: Some(Integer(1)) }] }))])"},
      {"[{3, 1}]", "frozen<vector<frozen<set<int>>, 1>>", "Frozen(List([Set([Integer(1), Integer(3)])]))"},
      {"[1]", "vector<float, 2>", "Invalid vector literal of type vector<float, 2>; expected 2 elements, but given 1",
       false},
      {"[1, null]", "vector<float, 2>", "null is not supported inside vectors", false},
      {"{1, 2}", "vector<float, 2>", "cannot coerce collection literal to vector<float, 2>", false},
      {"['a', 1]", "vector<float, 2>", "cannot coerce string literal to float", false},
      {"[1, 2]", "list<vector<int, 2>>", "cannot coerce integer literal to vector<int, 2>", false},
  };
  // An ASSERT returns from the whole test, so a case with the wrong outcome ends the run, while a
  // wrong text only fails its EXPECT and lets the later cases go on. The trace names the literal
  // and type in either report.
  for (const CoercionCase& c : cases) {
    SCOPED_TRACE(c.literal + " as " + c.type);
    auto v = coerce_literal(literal_of(c.literal), type_of(c.type));
    if (c.ok) {
      ASSERT_TRUE(v) << v.error().to_string();
      EXPECT_EQ(debug_value(*v), c.expected);
    } else {
      ASSERT_FALSE(v) << debug_value(*v);
      EXPECT_EQ(v.error().message(), c.expected);
    }
  }
}

// Given the column a value is written to, a refusal names it, and the
// column's type when the refused value is a part of it.
TEST(LiteralCoercion, RefusalsNameTheColumnAndItsType) {
  // When the whole value is refused, as 'x' for a vector, the message ends at the column; when an
  // element or field is refused, the column's type follows. The null inside a vector is the row
  // that names the column without its type.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"'x'", "vector<float, 2>", "cannot coerce string literal to vector<float, 2> for column w"},
      {"[1]", "vector<float, 2>", "Invalid vector literal for w of type vector<float, 2>; expected 2 elements, but given 1"},
      {"[[1]]", "list<vector<float, 2>>",
       "Invalid vector literal of type vector<float, 2> for column w of type list<vector<float, 2>>; expected 2 "
       "elements, but given 1"},
      {"[1, null]", "frozen<vector<float, 2>>", "null is not supported inside vectors for column w"},
      {"['a', 1]", "vector<float, 2>", "cannot coerce string literal to float for column w of type vector<float, 2>"},
      {"[{'a': 'b'}]", "list<frozen<map<text, int>>>",
       "cannot coerce string literal to int for column w of type list<frozen<map<text, int>>>"},
      {"{zip: 'x'}", "frozen<addr>", "cannot coerce string literal to int for column w of type frozen<addr>"},
  };
  for (const auto& [literal, type, expected] : cases) {
    SCOPED_TRACE(literal + " as " + type);
    auto v = coerce_literal(literal_of(literal), type_of(type), "w");
    ASSERT_FALSE(v) << debug_value(*v);
    EXPECT_EQ(v.error().message(), expected);
  }
}

TEST(LiteralCoercion, SetsAndMapsComeOutSortedWithoutRepeats) {
  // The 3 is written twice and out of order, so this one literal shows both the sorting and the
  // dropping of repeats.
  auto set = coerce_literal(literal_of("{3, 1, 3, 2}"), type_of("set<int>"));
  ASSERT_TRUE(set);
  EXPECT_EQ(debug_value(*set), "Set([Integer(1), Integer(2), Integer(3)])");
  // A repeated key keeps the greatest of its values by their serialised
  // bytes, whatever order they are written in (-1 is FFFFFFFF).
  for (const char* literal : {"{'b': 1, 'a': 2, 'b': 3}", "{'b': 3, 'a': 2, 'b': 1}"}) {
    auto map = coerce_literal(literal_of(literal), type_of("map<text, int>"));
    ASSERT_TRUE(map);
    EXPECT_EQ(debug_value(*map), "Map([(Text(\"a\"), Integer(2)), (Text(\"b\"), Integer(3))])") << literal;
  }
  // As int bytes the three values are 00000001, FFFFFFFF and 00000000. Compared as unsigned bytes
  // the greatest is FFFFFFFF, so -1 wins although it is the smallest number and neither the first
  // nor the last written.
  auto negative = coerce_literal(literal_of("{1: 1, 1: -1, 1: 0}"), type_of("map<int, int>"));
  ASSERT_TRUE(negative);
  EXPECT_EQ(debug_value(*negative), "Map([(Integer(1), Integer(-1))])");
  // Empty braces have no entries to tell a set from a map, so the target type decides. The Frozen
  // wrapper stays around the empty map.
  auto frozen = coerce_literal(literal_of("{}"), type_of("frozen<map<int, text>>"));
  ASSERT_TRUE(frozen);
  EXPECT_EQ(debug_value(*frozen), "Frozen(Map([]))");
}

TEST(LiteralCoercion, UserTypesTakeTheDeclaredFieldOrder) {
  // The fields are written in the reverse of the declared order, and ZIP is unquoted, so it folds
  // to zip. The result must follow the type's declaration, street before zip, not the text.
  auto v = coerce_literal(literal_of("{ZIP: 9, \"street\": 'x'}"), type_of("addr"));
  ASSERT_TRUE(v) << v.error().to_string();
  const UdtValue& u = v->get<Value::Kind::Udt>();
  ASSERT_EQ(u.fields.size(), 2u);
  EXPECT_EQ(u.fields[0].name, "street");
  EXPECT_EQ(debug_value(*u.fields[0].value), "Text(\"x\")");
  EXPECT_EQ(u.fields[1].name, "zip");
  // An absent field is null.
  auto partial = coerce_literal(literal_of("{zip: 1}"), type_of("addr"));
  ASSERT_TRUE(partial);
  // The absent street still has its place in the fields, with no value in it, so positions match
  // the type whatever the literal leaves out.
  EXPECT_FALSE(partial->get<Value::Kind::Udt>().fields[0].value.has_value());
  // A quoted name keeps its case, so it names no field here.
  EXPECT_FALSE(coerce_literal(literal_of("{\"ZIP\": 1}"), type_of("addr")));
}

TEST(LiteralCoercion, TextParsers) {
  // This text has the 36 characters and four dashes of a UUID, with only the last dash out of
  // place. A check on the length or on the number of dashes alone would let it through.
  EXPECT_EQ(parse_uuid_text("e48f12b9-6a5d-470a-b9a3638e5b08a000-").error().message(),
            "invalid UUID string (expected 8-4-4-4-12 format): e48f12b9-6a5d-470a-b9a3638e5b08a000-");
  EXPECT_EQ(parse_uuid_text("g48f12b9-6a5d-470a-b9a3-638e5b08a000").error().message(), "invalid hex character: 'g'");
  EXPECT_EQ(parse_uuid_text("g48f12b9-6a5d-470a-b9a3-638e5b08a000").error().kind(), ErrorKind::Parse);
  EXPECT_EQ(parse_inet_text("::1")->get<Value::Kind::Inet>().size(), 16u);
  // An inet text is the address Java's InetAddress.getByName makes of it, as
  // Cassandra writes it: an IPv4-mapped address in any form is its IPv4
  // address, an IPv4-compatible or translated one stays IPv6.
  const Bytes v4{1, 2, 3, 4};
  const Bytes compatible{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4};
  const Bytes translated{0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0, 1, 2, 3, 4};
  // In the short form 1.515 the last number fills the three bytes that remain: 515 = 2 * 256 + 3,
  // so they are 0, 2, 3. Brackets are taken around an IPv6 text even when it yields an IPv4
  // address, whereas the bracketed plain IPv4 text below is refused.
  const std::vector<std::pair<std::string, Bytes>> inets = {
      {"1.2.3.4", v4},           {"::ffff:1.2.3.4", v4},        {"::FFFF:1.2.3.4", v4},
      {"::ffff:0102:0304", v4},  {"0:0:0:0:0:ffff:102:304", v4}, {"[::ffff:1.2.3.4]", v4},
      {"1.515", {1, 0, 2, 3}},   {"::1.2.3.4", compatible},     {"::ffff:0:1.2.3.4", translated},
      // Leading zeros in the embedded IPv4 part, and a numeric scope, which is dropped.
      {"::ffff:01.02.03.04", v4}, {"::ffff:1.2.3.04", v4},
      {"fe80::1%1", {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
  };
  for (const auto& [text, bytes] : inets) {
    auto v = parse_inet_text(text);
    ASSERT_TRUE(v) << text;
    EXPECT_EQ(v->get<Value::Kind::Inet>(), bytes) << text;
  }
  // The text with the NUL is given an explicit length of 5. Read as a C string it would end at
  // ::1, a valid address, so the refusal shows that the parser looks at the full length.
  for (std::string_view refused : {std::string_view("1.2.3.256"), std::string_view("[1.2.3.4]"), std::string_view(""),
                                   std::string_view("::1\0x", 5), std::string_view("fe80::1%eth0")}) {
    EXPECT_EQ(parse_inet_text(refused).error().message(),
              "Unable to make inet address from '" + std::string(refused) + "'");
  }
  EXPECT_EQ(parse_blob_hex("CAFE")->get<Value::Kind::Blob>(), parse_blob_hex("cafe")->get<Value::Kind::Blob>());
  EXPECT_EQ(parse_blob_hex("ABC").error().message(), "blob hex string has odd length: ABC");
  // The digits alone: a 0x before them is no digit.
  EXPECT_EQ(parse_blob_hex("0xCAFE").error().message(), "invalid hex character: 'x'");
  // No digits make an empty blob, which is a value and not an error.
  EXPECT_TRUE(parse_blob_hex("")->get<Value::Kind::Blob>().empty());
}

TEST(LiteralCoercion, VarintBytesAreTheShortestTwosComplement) {
  // A leading byte is added only where the sign needs it: 128 is 00 80 because 80 alone reads as
  // -128, and -129 is FF 7F because 7F alone reads as 127. Zero still takes one byte, and the
  // smallest 64-bit integer takes exactly eight.
  const std::vector<std::pair<std::int64_t, Bytes>> cases = {
      {0, {0x00}},       {127, {0x7F}},       {128, {0x00, 0x80}},
      {-1, {0xFF}},      {-128, {0x80}},      {-129, {0xFF, 0x7F}},
      {std::numeric_limits<std::int64_t>::min(), {0x80, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& [v, bytes] : cases) EXPECT_EQ(integer_to_varint_bytes(v), bytes) << v;
}

TEST(LiteralCoercion, OnlyLiteralsAreValues) {
  // A column reference and a bind marker are both terms the grammar can produce, but neither
  // carries a value at this point. Both must be refused with the same words rather than coerced to
  // a null or a default.
  cql::CqlTerm column{cql::CqlTerm::Column{cql::CqlIdentifier{"j", false}}};
  EXPECT_EQ(coerce_expression(column, CqlType(K::Int)).error().message(),
            "Only literal values are supported in mutations");
  EXPECT_EQ(coerce_expression(cql::CqlTerm{cql::CqlTerm::BindMarker{}}, CqlType(K::Int)).error().message(),
            "Only literal values are supported in mutations");
}

}  // namespace
}  // namespace hx::write
