/*
 * Checks the complex type parser on type texts it must accept, texts it must refuse and the depth
 * of nesting it allows. Accepted types are compared by their debug text and refusals by the whole
 * error message, so a change of wording fails as well. Several refusals follow from one rule: when
 * a keyword's angle brackets do not parse, the keyword is read as a plain name and the rest is
 * reported as left over.
 */
#include "types/complex_types.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace hx {
namespace {

struct ComplexCase {
  std::string text;
  std::string expected;  // cql_type_debug of the result, or the error's display text
};

// Native names and keywords match in any case, while a user type name keeps its own: TEXT gives
// Text, but Address stays Address. Space around the text is dropped, Unicode spaces included, and
// so is space around brackets and commas. A keyword without brackets, such as frozen, is a user
// type name, as are near misses like bool and long.
TEST(ComplexTypesTest, Accepted) {
  const std::vector<ComplexCase> cases = {
      {"frozen<list<int>>", "Frozen(List(Int))"},
      {"FROZEN < tuple < int , text > >", "Frozen(Tuple([Int, Text]))"},
      {"map<text, frozen<set<uuid>>>", "Map(Text, Frozen(Set(Uuid)))"},
      {"map <\ttext\n,\r\nint >", "Map(Text, Int)"},
      {"varchar", "Text"},
      {"TEXT", "Text"},
      {"timeuuid", "TimeUuid"},
      {"timestamp", "Timestamp"},
      {"time", "Time"},
      {"boolean", "Boolean"},
      {"tinyint", "TinyInt"},
      {"smallint", "SmallInt"},
      {"int", "Int"},
      {"bigint", "BigInt"},
      {"counter", "Counter"},
      {"float", "Float"},
      {"double", "Double"},
      {"decimal", "Decimal"},
      {"ascii", "Ascii"},
      {"blob", "Blob"},
      {"date", "Date"},
      {"uuid", "Uuid"},
      {"inet", "Inet"},
      {"duration", "Duration"},
      {"  \u00a0int\u2003", "Int"},
      {"int  ", "Int"},
      {"address", "Custom(\"address\")"},
      {"Address", "Custom(\"Address\")"},
      {"my_type2", "Custom(\"my_type2\")"},
      {"café", "Custom(\"café\")"},
      {"frozen<my_type>", "Frozen(Custom(\"my_type\"))"},
      {"frozen", "Custom(\"frozen\")"},
      {"settings", "Custom(\"settings\")"},
      {"bool", "Custom(\"bool\")"},
      {"long", "Custom(\"long\")"},
      {"varint", "Varint"},
      {"VarInt", "Varint"},
      // Names are read whole: a native name followed by more name characters
      // is a user type name.
      {"integer", "Custom(\"integer\")"},
      {"text2", "Custom(\"text2\")"},
      {"timeuuid_x", "Custom(\"timeuuid_x\")"},
      {"tuple<int>", "Tuple([Int])"},
      {"tuple<int,text , blob>", "Tuple([Int, Text, Blob])"},
      {"list<frozen<map<int, list<text>>>>", "List(Frozen(Map(Int, List(Text))))"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_complex_type(c.text);
    // The message is evaluated only on failure, which is when an error exists to be read.
    ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error().to_string();
    EXPECT_EQ(cql_type_debug(*parsed), c.expected) << c.text;
  }
}

// Two messages are possible. If a name can be read first, what follows it is reported: "ks.t"
// reads ks and leaves ".t". If the text does not begin with a name, the parse fails at once and
// the message shows the trimmed text twice, as it is and then with quotes, backslashes and
// newlines escaped.
TEST(ComplexTypesTest, Refused) {
  const std::vector<ComplexCase> cases = {
      {"tuple<>", "Schema error: Unexpected content after type definition: '<>'"},
      {"list<int", "Schema error: Unexpected content after type definition: '<int'"},
      {"int  x", "Schema error: Unexpected content after type definition: '  x'"},
      {"ks.t", "Schema error: Unexpected content after type definition: '.t'"},
      {"map<int>", "Schema error: Unexpected content after type definition: '<int>'"},
      {"map<int, text, blob>", "Schema error: Unexpected content after type definition: '<int, text, blob>'"},
      {"tuple<int, >", "Schema error: Unexpected content after type definition: '<int, >'"},
      {"tuple<int,,text>", "Schema error: Unexpected content after type definition: '<int,,text>'"},
      {"frozen <int", "Schema error: Unexpected content after type definition: ' <int'"},
      {"list<int>>", "Schema error: Unexpected content after type definition: '>'"},
      {"", "Schema error: Failed to parse type '': Error(Error { input: \"\", code: TakeWhile1 })"},
      {"   ", "Schema error: Failed to parse type '': Error(Error { input: \"\", code: TakeWhile1 })"},
      {"<int>", "Schema error: Failed to parse type '<int>': Error(Error { input: \"<int>\", code: TakeWhile1 })"},
      {" \"q\\\t ",
       "Schema error: Failed to parse type '\"q\\': Error(Error { input: \"\\\"q\\\\\", code: TakeWhile1 })"},
      {"-x\ny", "Schema error: Failed to parse type '-x\ny': Error(Error { input: \"-x\\ny\", code: TakeWhile1 })"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_complex_type(c.text);
    ASSERT_FALSE(parsed.has_value()) << c.text << " parsed as " << cql_type_debug(*parsed);
    // The kind is checked apart from the text because callers can branch on it without reading the
    // message.
    EXPECT_EQ(parsed.error().kind(), ErrorKind::Schema);
    EXPECT_EQ(parsed.error().to_string(), c.expected) << c.text;
  }
}

// `levels` constructors around int, e.g. map<int, map<int, int>> for map.
std::string nest(const std::string& constructor, int levels) {
  // Each level opens one bracket and closes one, so the text is always balanced and a refusal can
  // only come from its depth. The nested type of a map sits in the value position; zero levels
  // give plain "int".
  std::string text;
  for (int i = 0; i < levels; ++i) text += constructor == "map" ? "map<int, " : constructor + "<";
  text += "int";
  for (int i = 0; i < levels; ++i) text += ">";
  return text;
}

// Puts the limit between 31 and 32 levels around int, the same for each constructor.
TEST(ComplexTypesTest, NestingLimit) {
  for (const std::string constructor : {"frozen", "list", "set", "map", "tuple"}) {
    const std::string ok = nest(constructor, 31);
    EXPECT_TRUE(parse_complex_type(ok).has_value()) << ok;
    // One level too many is refused from the outside in: for list the error quotes everything
    // after the first "list", beginning with "<list<".
    const std::string deep = nest(constructor, 32);
    auto refused = parse_complex_type(deep);
    ASSERT_FALSE(refused.has_value()) << deep;
    // The outermost keyword reads as a name; everything after it is left.
    EXPECT_EQ(refused.error().to_string(),
              "Schema error: Unexpected content after type definition: '" + deep.substr(constructor.size()) + "'");
  }
  // Far past the limit the parser must still return an error rather than use up the stack or run
  // on for very long.
  EXPECT_FALSE(parse_complex_type(nest("list", 5000)).has_value());
}

}  // namespace
}  // namespace hx
