/*
 * Holds the type-text parser to tables of inputs, comparing the debug text of each accepted type
 * and the full error text of each refused one. The remaining tests pin the nesting limit, the
 * depth a caller can start from, and the two argument splitters, which treat empty parts
 * differently. The tables share no state, so a row can be added or removed without touching the
 * others.
 */
#include "types/cql_type_parser.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace hx {
namespace {

// Wraps `inner` in `levels` list<...> constructors.
std::string nested_lists(int levels, const std::string& inner) {
  // nested_lists(2, "int") gives "list<list<int>>", and zero levels give back the inner text
  // unchanged. One closing bracket is written per opening one, so a refusal of this text comes
  // from its depth and not from its brackets.
  std::string text;
  for (int i = 0; i < levels; ++i) text += "list<";
  text += inner;
  for (int i = 0; i < levels; ++i) text += ">";
  return text;
}

struct ParseCase {
  std::string text;
  std::string expected;  // cql_type_debug of the result
};

// The rows fix how a word that is no native type is classed. Plain lower-case ASCII letters, as in
// "address", give a Custom, while a capital, digit, underscore, full stop or non-ASCII letter, as
// in "Address", "type2", "my_type", "ks.address" or "café", gives a UdtName.
TEST(CqlTypeParserTest, AcceptedTypeTexts) {
  // A list takes everything between its first "<" and its final ">" as one argument. So "list<int,
  // text>" holds a Custom of "int, text", and "list<int>>" loses only its last bracket and holds a
  // Custom of "int>". "list<int" has no final bracket, so the whole text becomes the Custom.
  const std::vector<ParseCase> cases = {
      // Every native type name.
      {"boolean", "Boolean"},
      {"tinyint", "TinyInt"},
      {"smallint", "SmallInt"},
      {"int", "Int"},
      {"bigint", "BigInt"},
      {"counter", "Counter"},
      {"float", "Float"},
      {"double", "Double"},
      {"decimal", "Decimal"},
      {"text", "Text"},
      {"varchar", "Text"},
      {"ascii", "Ascii"},
      {"blob", "Blob"},
      {"timestamp", "Timestamp"},
      {"date", "Date"},
      {"time", "Time"},
      {"uuid", "Uuid"},
      {"timeuuid", "TimeUuid"},
      {"inet", "Inet"},
      {"duration", "Duration"},
      {"varint", "Varint"},
      // Case and surrounding whitespace.
      {"INT", "Int"},
      {" Int ", "Int"},
      {"\t\nVarChar\r\n", "Text"},
      {"\u00a0int\u2003", "Int"},  // no-break space, em space: Unicode White_Space
      {"BOOLEAN", "Boolean"},
      {"TimeUUID", "TimeUuid"},
      // Constructors.
      {"FROZEN<List<TEXT>>", "Frozen(List(Text))"},
      {"map< text , frozen<list<int>> >", "Map(Text, Frozen(List(Int)))"},
      {"set<uuid>", "Set(Uuid)"},
      {"list< int >", "List(Int)"},
      {"map<text,int>", "Map(Text, Int)"},
      {"map<frozen<map<int, text>>, set<bigint>>", "Map(Frozen(Map(Int, Text)), Set(BigInt))"},
      // Freezing as Cassandra implies it: a tuple is always frozen, and so is
      // everything inside a frozen value.
      {"frozen<tuple<int, text, frozen<list<double>>>>", "Tuple([Int, Text, List(Double)])"},
      {"frozen<list<frozen<map<int, frozen<set<text>>>>>>", "Frozen(List(Map(Int, Set(Text))))"},
      {"list<frozen<tuple<int>>>", "List(Tuple([Int]))"},
      {"tuple<int>", "Tuple([Int])"},
      {"list<int, text>", "List(Custom(\"int, text\"))"},
      // Vectors and the empty type.
      {"vector<float, 3>", "Custom(\"vector<float, 3>\")"},
      {"VECTOR< Float ,2 >", "Custom(\"vector<float, 2>\")"},
      {"EMPTY", "Custom(\"empty\")"},
      // Marshal class names, alone or inside CQL text.
      {"org.apache.cassandra.db.marshal.Int32Type", "Int"},
      {"Int32Type", "Int"},
      {"org.apache.cassandra.db.marshal.FrozenType(org.apache.cassandra.db.marshal.ListType(UTF8Type))",
       "Frozen(List(Text))"},
      {"org.apache.cassandra.db.marshal.ReversedType(org.apache.cassandra.db.marshal.LongType)", "BigInt"},
      {"list<org.apache.cassandra.db.marshal.UUIDType>", "List(Uuid)"},
      {"set<map<int,text>>", "Set(Map(Int, Text))"},
      // Names.
      {"Address", "UdtName(\"Address\")"},
      {"address", "Custom(\"address\")"},
      // Not type names in CQL: in a type position they name user types.
      {"bool", "Custom(\"bool\")"},
      {"integer", "Custom(\"integer\")"},
      {"long", "Custom(\"long\")"},
      {"BOOL", "UdtName(\"BOOL\")"},
      {"ks.address", "UdtName(\"ks.address\")"},
      {"my_type", "UdtName(\"my_type\")"},
      {"type2", "UdtName(\"type2\")"},
      {"café", "UdtName(\"café\")"},
      {"frozen<Address>", "Frozen(UdtName(\"Address\"))"},
      // A name in double quotes is a user type's, whatever it holds.
      {"\"int\"", "UdtName(\"int\")"},
      {"\"int\"\"\"", "UdtName(\"int\\\"\")"},
      {"\"Int32Type\"", "UdtName(\"Int32Type\")"},
      {"map<frozen<\"a, b>\">, int>", "Map(Frozen(UdtName(\"a, b>\")), Int)"},
      {"list<frozen<ks.Point>>", "List(Frozen(UdtName(\"ks.Point\")))"},
      // Malformed outside a map or tuple stays a Custom of the trimmed text.
      {"frozen <int>", "Custom(\"frozen <int>\")"},
      {"list<int", "Custom(\"list<int\")"},
      {" list<int ", "Custom(\"list<int\")"},
      {"frozen<", "Custom(\"frozen<\")"},
      {"list>", "Custom(\"list>\")"},
      {"my type", "Custom(\"my type\")"},
      {"a-b", "Custom(\"a-b\")"},
      {"list<int>>", "List(Custom(\"int>\"))"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_cql_type(c.text);
    // The assertion has to come before the dereference below, and it ends the test at the first
    // row that fails to parse. The streamed error is evaluated only on failure, so error() is not
    // called on a successful result.
    ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error().to_string();
    EXPECT_EQ(cql_type_debug(*parsed), c.expected) << c.text;
  }
}

// The alias is folded to Text at the top level and also as a map key and as a list element inside
// a map value. The second check compares whole type trees, so a varchar left at one of those
// places would show up as a difference.
TEST(CqlTypeParserTest, VarcharIsNeverProduced) {
  auto parsed = parse_cql_type("varchar");
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->kind, CqlType::Kind::Text);
  EXPECT_EQ(*parse_cql_type("map<varchar, list<varchar>>"),
            CqlType::map(CqlType(CqlType::Kind::Text), CqlType::list(CqlType(CqlType::Kind::Text))));
}

TEST(CqlTypeParserTest, MalformedTextMessages) {
  // The message is the complete display text with its "Schema error: " prefix, so a change of
  // wording in the parser has to be made here too.
  struct FailCase {
    std::string text;
    std::string message;  // the error's display text
  };
  // The wording depends on which check fails first. "map<text, int>>" loses its outer brackets and
  // leaves "text, int>", where a bracket closes nothing: invalid syntax. "tuple<list<int, text>"
  // leaves "list<int, text", where one stays open: unbalanced. "MAP<,int,>" splits into three
  // parts, so the count is refused before the empty ones are, while "map<int, >" has its two parts
  // and fails on the empty second.
  const std::vector<FailCase> cases = {
      {"map<>", "Schema error: Invalid map type: map<>"},
      {"map<int>", "Schema error: Invalid map type: map<int>"},
      {"  map<int, text, blob> ", "Schema error: Invalid map type: map<int, text, blob>"},
      {"MAP<,int,>", "Schema error: Invalid map type: MAP<,int,>"},
      {"map<text, int>>", "Schema error: Invalid nested type syntax: text, int>"},
      {"tuple<list<int, text>", "Schema error: Unbalanced nested type syntax: list<int, text"},
      {"tuple<int>, text>", "Schema error: Invalid nested type syntax: int>, text"},
      // Every type and argument names a type, as in Cassandra's grammar.
      {"", "Schema error: Empty type text"},
      {"   ", "Schema error: Empty type text"},
      {"list<>", "Schema error: Empty type text"},
      {"frozen< >", "Schema error: Empty type text"},
      {"tuple<>", "Schema error: Empty type argument: tuple<>"},
      {"tuple<int,,text>", "Schema error: Empty type argument: tuple<int,,text>"},
      {"tuple<,int,>", "Schema error: Empty type argument: tuple<,int,>"},
      {"map<int, >", "Schema error: Empty type argument: map<int, >"},
      {"vector<float>", "Schema error: vector needs an element type and a dimension: vector<float>"},
      // A dimension that is not positive, in Cassandra's words; one that is
      // no 32-bit integer, as its grammar refuses it.
      {"vector<float, 0>", "Schema error: vectors may only have positive dimensions; given 0"},
      {"vector<float, -3>", "Schema error: vectors may only have positive dimensions; given -3"},
      {"org.apache.cassandra.db.marshal.VectorType(FloatType, 0)",
       "Schema error: vectors may only have positive dimensions; given 0"},
      {"vector<float, 2147483648>", "Schema error: invalid vector dimension: vector<float, 2147483648>"},
      {"vector<float, +3>", "Schema error: invalid vector dimension: vector<float, +3>"},
      {"vector<float, 1.5>", "Schema error: invalid vector dimension: vector<float, 1.5>"},
      {"\"int", "Schema error: Invalid quoted type name: \"int"},
      {"\"int\"x\"", "Schema error: Invalid quoted type name: \"int\"x\""},
      {"\"\"", "Schema error: Invalid quoted type name: \"\""},
      {"map<list<int, text>", "Schema error: Unbalanced nested type syntax: list<int, text"},
      // Errors of nested arguments come up unchanged.
      {"list<map<int>>", "Schema error: Invalid map type: map<int>"},
      {"frozen<tuple<int, map<a,b,c>>>", "Schema error: Invalid map type: map<a,b,c>"},
      // The key's error stops before the value is looked at.
      {"map<map<int>, map<text>>", "Schema error: Invalid map type: map<int>"},
      {"tuple<map<a>, map<b>>", "Schema error: Invalid map type: map<a>"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_cql_type(c.text);
    // The debug text is built only when the assertion fails, which is just when there is a value
    // to dereference. Passing this line also makes the error() calls below valid.
    ASSERT_FALSE(parsed.has_value()) << c.text << " parsed as " << cql_type_debug(*parsed);
    EXPECT_EQ(parsed.error().kind(), ErrorKind::Schema) << c.text;
    EXPECT_EQ(parsed.error().to_string(), c.message) << c.text;
  }
}

// Depth counts the constructors around a type, starting from 0 for the outermost. With 32 lists
// the innermost int sits at depth 32 and is accepted; with 33 it sits at depth 33 and the whole
// text is refused.
TEST(CqlTypeParserTest, NestingLimit) {
  struct DepthCase {
    std::string text;
    bool ok;
  };
  // Nests in the value position, so two levels give "map<int, map<int, int>>". This shows that a
  // map's second argument counts towards the depth just as a list's only one does.
  auto nested_maps = [](int levels) {
    std::string text;
    for (int i = 0; i < levels; ++i) text += "map<int, ";
    text += "int";
    for (int i = 0; i < levels; ++i) text += ">";
    return text;
  };
  // The prefix must end in its opening bracket and open exactly one, because a single ">" is
  // appended for each level.
  auto nested = [](const std::string& prefix, int levels) {
    std::string text;
    for (int i = 0; i < levels; ++i) text += prefix;
    text += "int";
    for (int i = 0; i < levels; ++i) text += ">";
    return text;
  };
  // Pairs of 32 and 33 sit on either side of the limit for several constructors, so an off-by-one
  // in one of them is caught. The 1000-level row must give the same message as 33 levels do.
  const std::vector<DepthCase> cases = {
      {nested_lists(32, "int"), true},
      {nested_lists(33, "int"), false},
      {nested_maps(32), true},
      {nested_maps(33), false},
      {nested("frozen<", 32), true},
      {nested("frozen<", 33), false},
      {nested("tuple<", 32), true},
      {nested("tuple<", 33), false},
      {nested("set<", 33), false},
      {nested_lists(1000, "int"), false},
  };
  for (const auto& c : cases) {
    auto parsed = parse_cql_type(c.text);
    EXPECT_EQ(parsed.has_value(), c.ok) << c.text;
    if (!parsed) EXPECT_EQ(parsed.error().to_string(), "Schema error: type nesting too deep (max 32)");
  }
  // The innermost argument of 32 lists is still a full type.
  auto deepest = parse_cql_type(nested_lists(32, "int"));
  ASSERT_TRUE(deepest.has_value());
  // Points into the tree owned by `deepest`, which has to stay alive and unchanged during the walk
  // down.
  const CqlType* node = &*deepest;
  for (int i = 0; i < 32; ++i) {
    // Stops the walk as soon as a level is not a list. Together with at(), which throws when there
    // is no argument, this keeps the loop from stepping into a child that does not exist.
    ASSERT_EQ(node->kind, CqlType::Kind::List);
    node = &node->args.at(0);
  }
  EXPECT_EQ(node->kind, CqlType::Kind::Int);
}

// A type at depth 32 is still read and one at 33 is not. "list<int>" fails at 32 because its
// element would be at 33, so the starting level is added to the nesting of the text itself.
TEST(CqlTypeParserTest, DepthIsCountedFromTheGivenLevel) {
  EXPECT_TRUE(parse_cql_type_at_depth("int", 32).has_value());
  EXPECT_FALSE(parse_cql_type_at_depth("int", 33).has_value());
  EXPECT_FALSE(parse_cql_type_at_depth("list<int>", 32).has_value());
}

// This splitter trims each part and drops those left empty: "int,,text" gives two parts and ",,"
// none. A comma inside angle brackets does not separate, so "map<int, text>, list<int>" gives two
// parts and not three.
TEST(CqlTypeParserTest, SplitTypeArguments) {
  struct SplitCase {
    std::string inner;
    std::vector<std::string> parts;
  };
  const std::vector<SplitCase> cases = {
      {"", {}},
      {"  ", {}},
      {",,", {}},
      {"int", {"int"}},
      {" int , text ", {"int", "text"}},
      {"int,,text", {"int", "text"}},
      {"map<int, text>, list<int>", {"map<int, text>", "list<int>"}},
      {"frozen<tuple<a, b>>,c", {"frozen<tuple<a, b>>", "c"}},
      {"\u3000a\u3000,b", {"a", "b"}},  // ideographic space is White_Space
  };
  for (const auto& c : cases) {
    auto parts = split_type_arguments(c.inner);
    ASSERT_TRUE(parts.has_value()) << c.inner;
    EXPECT_EQ(std::vector<std::string>(parts->begin(), parts->end()), c.parts) << c.inner;
  }
  // "a>b<" has as many closing brackets as opening ones, yet is refused because the first one
  // closes nothing: the order counts and not just the totals. "<<>" never goes below zero but ends
  // with one bracket open, which is the other error.
  EXPECT_EQ(split_type_arguments("a>b<").error().to_string(), "Schema error: Invalid nested type syntax: a>b<");
  EXPECT_EQ(split_type_arguments("<<>").error().to_string(), "Schema error: Unbalanced nested type syntax: <<>");
}

// The byte 0xff cannot occur in UTF-8. Such text is neither refused nor taken for a user type's
// name, as "café" is, but kept byte for byte.
TEST(CqlTypeParserTest, InvalidUtf8StaysCustom) {
  const std::string text = "ab\xff";
  auto parsed = parse_cql_type(text);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(*parsed, CqlType::custom(text));
}

// The one splitter keeps empty parts and nests on both bracket kinds; each
// caller decides what an empty part means.
TEST(SplitTypeArgumentList, KeepsEmptyPartsAndNestsOnBothBrackets) {
  using F = TypeArgumentSplit::Failure;
  struct Case {
    std::string_view inner;
    std::vector<std::string_view> parts;
    F failure;
  };
  // Inside double quotes a comma, a bracket and a doubled quote are plain characters, so "a,""b>"
  // splits nothing and closes nothing. A quote never closed counts as LeftOpen, just like an open
  // bracket. The empty text gives one empty part here, where split_type_arguments gives none.
  const std::vector<Case> cases = {
      {"int, text", {"int", "text"}, F::None},
      {"int,,text", {"int", "", "text"}, F::None},
      {"map<int, text>, 'org.X(a,b)'", {"map<int, text>", "'org.X(a,b)'"}, F::None},
      {"MapType(Int32Type,UTF8Type),BytesType", {"MapType(Int32Type,UTF8Type)", "BytesType"}, F::None},
      {"frozen<\"a,\"\"b>\">, int", {"frozen<\"a,\"\"b>\">", "int"}, F::None},
      {"\"a, int", {}, F::LeftOpen},
      {"", {""}, F::None},
      {"a)b", {}, F::ClosedTooOften},
      {"tuple<int", {}, F::LeftOpen},
  };
  for (const Case& c : cases) {
    const TypeArgumentSplit split = split_type_argument_list(c.inner);
    EXPECT_EQ(split.failure, c.failure) << c.inner;
    // The parts are compared only for a successful split; what they hold after a failure is left
    // open.
    if (c.failure == F::None) EXPECT_EQ(split.parts, c.parts) << c.inner;
  }
}

}  // namespace
}  // namespace hx
