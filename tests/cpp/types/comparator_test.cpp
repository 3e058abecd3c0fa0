/*
 * Checks how CQL types turn into comparator types by comparing the debug text of the result with
 * an exact expected string. Two helpers do the conversion, one without a registry and one with a
 * registry and a keyspace, and both turn a failure into text beginning with "error: ", so one
 * comparison covers success and refusal alike. Without a registry a user type name stays Custom;
 * with one it is looked up in the given keyspace, through collections and the fields of other
 * types. The tests share no state: those that need a registry fill their own first.
 */
#include "types/comparator.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "types/cql_type_parser.h"

namespace hx {
namespace {

using TK = CqlType::Kind;
using CK = ComparatorType::Kind;

// The type is built directly rather than parsed, so a failure here points at the conversion or its
// debug text and not at the parser.
struct Case {
  CqlType type;
  std::string expected;  // comparator_type_debug of the conversion
};

// A failed conversion becomes text too, so a case that wrongly fails shows its error in the
// mismatch instead of ending the test.
std::string converted(const CqlType& type) {
  auto c = ComparatorType::from_cql_type(type);
  if (!c) return "error: " + c.error().to_string();
  return comparator_type_debug(*c);
}

// Several kinds share a comparator: Text, Ascii and Varchar give Text, Uuid and TimeUuid give
// Uuid. The float names shift by one: CQL Float is Float32, while CQL Double is Float. Time and
// Inet come out as Custom with their type name, and the last case pins how quotes and backslashes
// in a name are escaped.
TEST(ComparatorTest, EveryCqlTypeKind) {
  // Built inline with its fields, so it converts without a registry, and its keyspace prints as
  // None.
  const CqlType point = CqlType::udt("point", {{"x", CqlType(TK::Int)}, {"y", CqlType(TK::Ascii)}});
  const std::vector<Case> cases = {
      {CqlType(TK::Boolean), "Boolean"},
      {CqlType(TK::TinyInt), "TinyInt"},
      {CqlType(TK::SmallInt), "SmallInt"},
      {CqlType(TK::Int), "Int"},
      {CqlType(TK::BigInt), "BigInt"},
      {CqlType(TK::Counter), "Counter"},
      {CqlType(TK::Float), "Float32"},
      {CqlType(TK::Double), "Float"},
      {CqlType(TK::Decimal), "Decimal"},
      {CqlType(TK::Text), "Text"},
      {CqlType(TK::Ascii), "Text"},
      {CqlType(TK::Varchar), "Text"},
      {CqlType(TK::Blob), "Blob"},
      {CqlType(TK::Timestamp), "Timestamp"},
      {CqlType(TK::Date), "Date"},
      {CqlType(TK::Time), "Custom(\"time\")"},
      {CqlType(TK::Uuid), "Uuid"},
      {CqlType(TK::TimeUuid), "Uuid"},
      {CqlType(TK::Inet), "Custom(\"inet\")"},
      {CqlType(TK::Duration), "Duration"},
      {CqlType(TK::Varint), "Varint"},
      {CqlType::list(CqlType(TK::Text)), "List(Text)"},
      {CqlType::set(CqlType(TK::TimeUuid)), "Set(Uuid)"},
      {CqlType::map(CqlType(TK::Varchar), CqlType(TK::Double)), "Map(Text, Float)"},
      {CqlType::tuple({}), "Tuple([])"},
      {CqlType::tuple({CqlType(TK::Int), CqlType(TK::Text)}), "Tuple([Int, Text])"},
      {point, "Udt { type_name: \"point\", keyspace: None, field_comparators: [(\"x\", Int), (\"y\", Text)] }"},
      {CqlType::udt("empty", {}), "Udt { type_name: \"empty\", keyspace: None, field_comparators: [] }"},
      {CqlType::frozen(CqlType::set(CqlType(TK::Uuid))), "Frozen(Set(Uuid))"},
      {CqlType::custom("udt:address"), "Custom(\"udt:address\")"},
      {CqlType::custom("say \"hi\"\\"), "Custom(\"say \\\"hi\\\"\\\\\")"},
  };
  for (const auto& c : cases) EXPECT_EQ(converted(c.type), c.expected) << cql_type_debug(c.type);
}

// Takes the path through the parser, where an unknown name such as Address gains the "udt:" prefix
// and keeps its capital letter. The prefix then shows in the Custom text.
TEST(ComparatorTest, FromTypeText) {
  struct TextCase {
    std::string text;
    std::string expected;
  };
  const std::vector<TextCase> cases = {
      {"text", "Text"},
      {"ascii", "Text"},
      {"varchar", "Text"},
      {"uuid", "Uuid"},
      {"timeuuid", "Uuid"},
      {"float", "Float32"},
      {"double", "Float"},
      {"time", "Custom(\"time\")"},
      {"inet", "Custom(\"inet\")"},
      {"frozen<list<time>>", "Frozen(List(Custom(\"time\")))"},
      {"map<text, frozen<tuple<int, inet>>>", "Map(Text, Frozen(Tuple([Int, Custom(\"inet\")])))"},
      {"Address", "Custom(\"udt:Address\")"},
  };
  for (const auto& c : cases) {
    auto type = parse_cql_type(c.text);
    // Must stop the test on failure, since the next line dereferences the parsed type.
    ASSERT_TRUE(type.has_value()) << c.text;
    EXPECT_EQ(converted(*type), c.expected) << c.text;
  }
}

// Pins the numbers of the kinds: Boolean first, Json at 16 and Custom last. Adding a kind before
// Json or after Custom, or moving one of these, fails here. Json is built directly because no CQL
// type in the tables above converts to it.
TEST(ComparatorTest, KindOrderAndNames) {
  EXPECT_EQ(static_cast<int>(CK::Boolean), 0);
  EXPECT_EQ(static_cast<int>(CK::Json), 16);
  EXPECT_EQ(static_cast<int>(CK::Custom), ComparatorType::kKindCount - 1);
  EXPECT_EQ(comparator_kind_name(CK::Float32), "Float32");
  EXPECT_EQ(comparator_kind_name(CK::Json), "Json");
  EXPECT_EQ(comparator_type_debug(ComparatorType(CK::Json)), "Json");
  EXPECT_EQ(comparator_type_debug(ComparatorType::udt("a", "ks", {})),
            "Udt { type_name: \"a\", keyspace: Some(\"ks\"), field_comparators: [] }");
}

// Keeps the fields in the order given, which the expected texts rely on. The arguments are taken
// by value so that names and types can be moved out of them.
UdtDefinition udt_definition(std::string keyspace, std::string name,
                             std::vector<std::pair<std::string, CqlType>> fields) {
  UdtDefinition d{std::move(keyspace), std::move(name), {}};
  for (auto& [field_name, type] : fields) d.fields.push_back({std::move(field_name), std::move(type), true});
  return d;
}

// The keyspace decides which definitions a name can reach, so the same type may resolve in one
// keyspace and stay Custom in another.
std::string converted_in(const CqlType& type, const UdtRegistry& registry, std::string_view keyspace) {
  auto c = ComparatorType::from_cql_type_in_keyspace(type, registry, keyspace);
  if (!c) return "error: " + c.error().to_string();
  return comparator_type_debug(*c);
}

// A name is looked up in the given keyspace alone and with its case as written. "udt:address" and
// "address" both find the type in ks, but neither does in "other", and "Address" misses in ks too.
// A miss is no error: the name stays Custom, with its prefix if it had one.
TEST(ComparatorTest, UdtResolutionInKeyspace) {
  UdtRegistry registry;
  registry.register_udt(
      udt_definition("ks", "address", {{"street", CqlType(TK::Varchar)}, {"at", CqlType(TK::Time)}}));
  // The field `home` refers to address by name only, so the expected text of person shows that the
  // lookup goes on into the fields of a type it has found.
  registry.register_udt(udt_definition(
      "ks", "person", {{"name", CqlType(TK::Text)}, {"home", CqlType::frozen(CqlType::custom("address"))}}));
  // These two names look like the prefix itself. For "udt:odd" the first lookup, "odd", finds
  // nothing and the second, with the full name, succeeds.
  registry.register_udt(udt_definition("ks", "udt:odd", {{"v", CqlType(TK::Int)}}));
  registry.register_udt(udt_definition("ks", "udt", {{"u", CqlType(TK::Int)}}));
  const std::string address_ks =
      "Udt { type_name: \"address\", keyspace: Some(\"ks\"), field_comparators: [(\"street\", Text), "
      "(\"at\", Custom(\"time\"))] }";
  struct ResolveCase {
    CqlType type;
    std::string keyspace;
    std::string expected;
  };
  const std::vector<ResolveCase> cases = {
      {CqlType::custom("udt:address"), "ks", address_ks},
      {CqlType::custom("address"), "ks", address_ks},
      {CqlType::custom("udt:address"), "other", "Custom(\"udt:address\")"},
      {CqlType::custom("address"), "other", "Custom(\"address\")"},
      {CqlType::custom("udt:Address"), "ks", "Custom(\"udt:Address\")"},
      {CqlType::custom("Address"), "ks", "Custom(\"Address\")"},
      // Shorter than the prefix: looked up unchanged.
      {CqlType::custom("udt"), "ks",
       "Udt { type_name: \"udt\", keyspace: Some(\"ks\"), field_comparators: [(\"u\", Int)] }"},
      {CqlType::custom("ud"), "ks", "Custom(\"ud\")"},
      // The candidate without its prefix misses, the whole name is tried next.
      {CqlType::custom("udt:odd"), "ks",
       "Udt { type_name: \"udt:odd\", keyspace: Some(\"ks\"), field_comparators: [(\"v\", Int)] }"},
      // Names inside collections and definitions resolve too.
      {*parse_cql_type("map<text, frozen<list<address>>>"), "ks", "Map(Text, Frozen(List(" + address_ks + ")))"},
      {CqlType::custom("person"), "ks",
       "Udt { type_name: \"person\", keyspace: Some(\"ks\"), field_comparators: [(\"name\", Text), (\"home\", "
       "Frozen(" + address_ks + "))] }"},
      // An inline UDT keeps its order and takes the keyspace, and its fields resolve.
      {CqlType::udt("inline", {{"b", CqlType(TK::Inet)}, {"a", CqlType::custom("address")}}), "ks",
       "Udt { type_name: \"inline\", keyspace: Some(\"ks\"), field_comparators: [(\"b\", Custom(\"inet\")), "
       "(\"a\", " + address_ks + ")] }"},
  };
  // Each case names its own keyspace, and the failure message repeats it because the same type
  // appears under both.
  for (const auto& c : cases) {
    EXPECT_EQ(converted_in(c.type, registry, c.keyspace), c.expected) << cql_type_debug(c.type) << " in "
                                                                        << c.keyspace;
  }
  // Without a registry nothing resolves, even a registered name.
  EXPECT_EQ(converted(CqlType::custom("udt:address")), "Custom(\"udt:address\")");
}

// Definitions that refer back to themselves must end in an error that spells out the loop, not in
// endless recursion. Registering such definitions is allowed here; it is the conversion that
// refuses them.
TEST(ComparatorTest, CyclesAreRefused) {
  UdtRegistry registry;
  registry.register_udt(udt_definition("ks", "self", {{"me", CqlType::frozen(CqlType::custom("self"))}}));
  // a, b and c form one loop, with each link written differently: a prefixed name, a name inside a
  // list and a bare name. The conversion has to follow all three forms to find it.
  registry.register_udt(udt_definition("ks", "a", {{"b", CqlType::custom("udt:b")}}));
  registry.register_udt(udt_definition("ks", "b", {{"x", CqlType(TK::Int)}, {"c", CqlType::list(CqlType::custom("c"))}}));
  registry.register_udt(udt_definition("ks", "c", {{"a", CqlType::custom("a")}}));
  registry.register_udt(udt_definition("ks", "top", {{"into", CqlType::custom("b")}}));
  // The same type used twice side by side is no cycle.
  registry.register_udt(udt_definition("ks", "leaf", {{"v", CqlType(TK::Int)}}));
  // Guards against a check that remembers every type seen: `leaf` is finished before its second
  // use, so only types still being resolved may count as a cycle.
  registry.register_udt(
      udt_definition("ks", "pair", {{"l", CqlType::custom("leaf")}, {"r", CqlType::custom("leaf")}}));
  struct CycleCase {
    CqlType type;
    std::string expected;
  };
  // The loop is named from the type where it was entered, so the same three types read "a -> b ->
  // c -> a" from a and "c -> a -> b -> c" from c. From top the walk is top, b, c, a, b; the text
  // starts at the first b and drops top.
  const std::vector<CycleCase> cases = {
      {CqlType::custom("self"), "error: Schema error: Circular UDT reference in keyspace 'ks': self -> self"},
      {CqlType::custom("a"), "error: Schema error: Circular UDT reference in keyspace 'ks': a -> b -> c -> a"},
      {CqlType::map(CqlType(TK::Int), CqlType::custom("c")),
       "error: Schema error: Circular UDT reference in keyspace 'ks': c -> a -> b -> c"},
      // The cycle named is the loop, not the path that led into it.
      {CqlType::custom("top"), "error: Schema error: Circular UDT reference in keyspace 'ks': b -> c -> a -> b"},
      {CqlType::custom("pair"),
       "Udt { type_name: \"pair\", keyspace: Some(\"ks\"), field_comparators: [(\"l\", Udt { type_name: \"leaf\", "
       "keyspace: Some(\"ks\"), field_comparators: [(\"v\", Int)] }), (\"r\", Udt { type_name: \"leaf\", keyspace: "
       "Some(\"ks\"), field_comparators: [(\"v\", Int)] })] }"},
  };
  for (const auto& c : cases) EXPECT_EQ(converted_in(c.type, registry, "ks"), c.expected) << cql_type_debug(c.type);
  // Without a registry the names stay Custom and nothing loops.
  EXPECT_EQ(converted(CqlType::custom("self")), "Custom(\"self\")");
}

}  // namespace
}  // namespace hx
