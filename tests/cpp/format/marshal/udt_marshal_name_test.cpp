/*
 * Checks how CQL type text becomes the marshal class names Cassandra writes, with user types
 * spelled out field by field. Most tests fill a UdtRegistry, pass type text through one of two
 * wrappers that turn a refusal into text, and compare the result with a name assembled by hand
 * from kAddress and Pu. The last test instead looks the produced names up in the bytes of
 * Statistics.db files. The remaining tests cover lookup by name, type text, inline user types,
 * self-reference and the limit on expansion.
 */
#include "format/marshal/udt_marshal_name.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "base/vint.h"
#include "format/marshal/marshal_name.h"
#include "test_support/doubling_user_types.h"
#include "test_support/file_bytes.h"

namespace hx {
namespace {

using test::read_file;

// Puts the marshal package before a bare class name, so Pu("Int32Type") is
// org.apache.cassandra.db.marshal.Int32Type. Every nested class in an expected name needs its own
// call, since the package is repeated at each level.
std::string Pu(std::string_view c) { return std::string(kMarshalPackage) + std::string(c); }

CqlType parsed(std::string_view text) {
  auto t = parse_cql_type(text);
  // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot stand in a
  // function that returns one. A text that does not parse is reported here and the caller goes on
  // with a default CqlType.
  EXPECT_TRUE(t) << text;
  return t ? *t : CqlType();
}

UdtRegistry address_registry() {
  UdtRegistry r;
  r.register_udt(UdtDefinition{"ks", "address", {{"street", parsed("text"), true}, {"city", parsed("text"), true}}});
  return r;
}

// The names below, a refusal shown as its message.
std::optional<std::string> marshal_name(std::string_view text, std::string_view keyspace, const UdtRegistry& registry) {
  // Three outcomes fold into one optional: a name, nullopt when the type gets no name here, and
  // "refused: ..." for an error. A refusal therefore also tests as true, so checking that the
  // optional is set does not prove that naming worked.
  auto name = cql_type_marshal_name(text, keyspace, registry);
  return name ? *name : "refused: " + name.error().to_string();
}

// Takes the registry by pointer because column_class_name also works with none. Its result is a
// plain string, with no "nothing to name" outcome: int gives Int32Type here, where marshal_name
// gives nullopt.
std::string class_name(std::string_view text, std::string_view keyspace, const UdtRegistry* registry) {
  auto name = column_class_name(text, keyspace, registry);
  return name ? *name : "refused: " + name.error().to_string();
}

// The keyspace stands in plain text, while the type name and each field name are the hex of their
// bytes: 61646472657373 is "address", 737472656574 "street" and 63697479 "city". A colon joins a
// field to its class.
const std::string kAddress = Pu("UserType(ks,61646472657373,737472656574:") + Pu("UTF8Type") + ",63697479:" +
                             Pu("UTF8Type") + ")";

TEST(SchemaHelpersTest, UserTypeNames) {
  const UdtRegistry registry = address_registry();
  struct Case {
    std::string text;
    std::optional<std::string> expected;
  };
  // Expected names show where FrozenType survives: around the outermost frozen type and inside an
  // unfrozen list or map, but not inside a tuple or something already frozen. Types that involve
  // no known user type, the empty text and a ready class name included, give nullopt.
  const std::vector<Case> cases = {
      {"frozen<address>", Pu("FrozenType(") + kAddress + ")"},
      {"Address", kAddress},
      {"ADDRESS", kAddress},
      {"address", kAddress},
      {"frozen<list<frozen<address>>>", Pu("FrozenType(") + Pu("ListType(") + kAddress + "))"},
      {"list<frozen<address>>", Pu("ListType(") + Pu("FrozenType(") + kAddress + "))"},
      {"map<text, frozen<address>>", Pu("MapType(") + Pu("UTF8Type") + "," + Pu("FrozenType(") + kAddress + "))"},
      {"tuple<int, frozen<address>>", Pu("TupleType(") + Pu("Int32Type") + "," + kAddress + ")"},
      {"int", std::nullopt},
      {"text", std::nullopt},
      {"list<int>", std::nullopt},
      {"frozen<set<text>>", std::nullopt},
      {"org.apache.cassandra.db.marshal.Int32Type", std::nullopt},
      {"unknown_type", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(marshal_name(c.text, "ks", registry), c.expected) << c.text;
  // Another keyspace does not see the definition.
  EXPECT_EQ(marshal_name("frozen<address>", "other", registry), std::nullopt);
}

// Every column type as Cassandra 5.0's writer declared it in the header of
// tests/data/writer/every-type: vectors of user types and of frozen values,
// user types holding vectors, and how freezing shows inside each.
TEST(SchemaHelpersTest, ColumnClassNamesAreCassandras) {
  UdtRegistry registry = address_registry();
  registry.register_udt(UdtDefinition{"ks", "shape", {{"name", parsed("text"), true},
                                                      {"at", parsed("frozen<address>"), true},
                                                      {"dims", parsed("vector<float, 2>"), true}}});
  // A vector puts a space on both sides of the comma before its dimension, unlike the bare comma
  // between the parameters of a map or tuple. The names must match byte for byte, so the spaces
  // count.
  const std::string vector_f2 = Pu("VectorType(") + Pu("FloatType") + " , 2)";
  // The field "at" is declared frozen<address>. Its FrozenType wrapper is written when shape
  // itself is not frozen and dropped when it is, because the outer FrozenType already covers it;
  // the vector field reads the same either way.
  const auto shape = [&](bool frozen_fields) {
    return Pu("UserType(ks,7368617065,6e616d65:") + Pu("UTF8Type") + ",6174:" +
           (frozen_fields ? kAddress : Pu("FrozenType(") + kAddress + ")") + ",64696d73:" + vector_f2 + ")";
  };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"vector<float, 2>", vector_f2},
      {"vector<frozen<address>, 2>", Pu("VectorType(") + Pu("FrozenType(") + kAddress + ") , 2)"},
      {"vector<address, 1>", Pu("VectorType(") + kAddress + " , 1)"},
      {"frozen<list<vector<frozen<address>, 1>>>",
       Pu("FrozenType(") + Pu("ListType(") + Pu("VectorType(") + kAddress + " , 1)))"},
      {"tuple<vector<float, 2>, int>", Pu("TupleType(") + vector_f2 + "," + Pu("Int32Type") + ")"},
      {"map<text, vector<float, 2>>", Pu("MapType(") + Pu("UTF8Type") + "," + vector_f2 + ")"},
      {"shape", shape(false)},
      {"frozen<shape>", Pu("FrozenType(") + shape(true) + ")"},
      {"list<frozen<shape>>", Pu("ListType(") + Pu("FrozenType(") + shape(true) + "))"},
      {"int", Pu("Int32Type")},
      {"varchar", Pu("UTF8Type")},
      {"counter", Pu("CounterColumnType")},
      {"frozen<map<text, frozen<list<int>>>>", Pu("FrozenType(") + Pu("MapType(") + Pu("UTF8Type") + "," +
                                                   Pu("ListType(") + Pu("Int32Type") + ")))"},
      {"  org.apache.cassandra.db.marshal.Int32Type ", Pu("Int32Type")},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(class_name(text, "ks", &registry), expected) << text;
  // Without a registry a user type has no class of its own; the rest are named all the same.
  EXPECT_EQ(class_name("vector<float, 2>", "ks", nullptr), vector_f2);
  // The compaction's name of a column the inputs do not hold: the same.
  EXPECT_EQ(marshal_name("vector<frozen<address>, 2>", "ks", registry),
            Pu("VectorType(") + Pu("FrozenType(") + kAddress + ") , 2)");
  EXPECT_EQ(marshal_name("shape", "ks", registry), shape(false));
}

// An exact spelling wins even when another definition differs only in case. Without an exact
// match, the case-blind match must be unique: "point" fits both Point and POINT, so neither is
// chosen.
TEST(SchemaHelpersTest, AmbiguousCaseMatchesResolveToNothing) {
  UdtRegistry registry;
  registry.register_udt(UdtDefinition{"ks", "Point", {{"x", parsed("int"), true}}});
  registry.register_udt(UdtDefinition{"ks", "POINT", {{"y", parsed("int"), true}}});
  EXPECT_EQ(find_udt_definition("point", "ks", registry), nullptr);
  EXPECT_NE(find_udt_definition("Point", "ks", registry), nullptr);
  EXPECT_EQ(marshal_name("point", "ks", registry), std::nullopt);
  // A keyspace written in the name takes precedence over the one passed in, so ks.Point is found
  // from "elsewhere".
  EXPECT_NE(find_udt_definition("ks.Point", "elsewhere", registry), nullptr);
}

TEST(SchemaHelpersTest, TypeTextAndMentions) {
  const UdtRegistry registry = address_registry();
  // The text comes back without the space after the comma, so it need not equal the text that was
  // parsed.
  EXPECT_EQ(cql_type_text(parsed("map<text, frozen<list<int>>>")), "map<text,frozen<list<int>>>");
  EXPECT_EQ(cql_type_text(parsed("tuple<varint, timeuuid>")), "tuple<varint,timeuuid>");
  EXPECT_EQ(cql_type_text(CqlType::udt("point", {})), "point");
  EXPECT_TRUE(type_mentions_udt(parsed("list<frozen<address>>"), "ks", registry));
  EXPECT_TRUE(type_mentions_udt(parsed("Address"), "ks", registry));  // UdtName("Address")
  // A type built as a user type counts even though no definition of "x" exists. A bare parsed name
  // counts only if the registry knows it, which is why "other" below does not.
  EXPECT_TRUE(type_mentions_udt(CqlType::udt("x", {}), "ks", registry));
  EXPECT_FALSE(type_mentions_udt(parsed("map<text, int>"), "ks", registry));
  EXPECT_FALSE(type_mentions_udt(parsed("other"), "ks", registry));
  const UdtDefinition& address = *registry.lookup_udt("ks", "address");
  EXPECT_EQ(plain_user_type_class_name(address), kAddress);
  EXPECT_EQ(user_type_class_name(address, "ks", registry).value_or("refused"), kAddress);
}

TEST(SchemaHelpersTest, InlineUserTypeWithoutDefinition) {
  const UdtRegistry registry;
  // With an empty registry both parts come from the type itself: "ks2." overrides the keyspace
  // "ks" passed in, and the fields are those given inline. In hex, 7074 is "pt" and 78 is "x".
  const CqlType inline_type = CqlType::udt("ks2.pt", {{"x", parsed("int")}});
  EXPECT_EQ(udt_marshal_name(inline_type, "ks", registry).value_or("refused"),
            Pu("UserType(ks2,7074,78:") + Pu("Int32Type") + ")");
}

// Type a holds b and b holds a, so writing the fields out in full would never end. The name is cut
// off with BytesType instead; looking for it also tells a real name from a refusal, which would
// pass the ASSERT_TRUE as well.
TEST(SchemaHelpersTest, SelfReferencingDefinitionsAreBounded) {
  UdtRegistry registry;
  registry.register_udt(UdtDefinition{"ks", "a", {{"b", parsed("frozen<b>"), true}}});
  registry.register_udt(UdtDefinition{"ks", "b", {{"a", parsed("frozen<a>"), true}}});
  const auto name = marshal_name("frozen<a>", "ks", registry);
  ASSERT_TRUE(name);
  EXPECT_NE(name->find("BytesType"), std::string::npos);
}

// The class name writes every user type in full wherever it is used, and
// finds each by its name, an inline user type's too: types that each use
// the one before twice are refused once the name passes the bound of
// resolved types, before it is built, by every name that fills them in.
TEST(SchemaHelpersTest, NamesThatExpandPastTheBoundAreRefused) {
  const UdtRegistry registry = test::doubling_user_types(40);
  const std::string past = "refused: Schema error: the type frozen<u40> expands past 10000 type nodes once its user "
                           "types are filled in (every use of a user type repeats all its fields)";
  EXPECT_EQ(class_name("frozen<u40>", "ks", &registry), past);
  // The wording depends on the entry point and the type: here the message names the user type u40
  // without its frozen, while class_name above and the list below quote the whole type text.
  EXPECT_EQ(marshal_name("frozen<u40>", "ks", registry),
            "refused: Schema error: the user type u40 expands past 10000 type nodes once its user types are filled "
            "in (every use of a user type repeats all its fields)");
  EXPECT_EQ(marshal_name("list<frozen<u40>>", "ks", registry),
            "refused: Schema error: the type list<frozen<u40>> expands past 10000 type nodes once its user types "
            "are filled in (every use of a user type repeats all its fields)");
  // An inline user type of that name (as a class name holds it) is named by its definition.
  const auto inline_type = udt_marshal_name(CqlType::frozen(CqlType::udt("u40", {})), "ks", registry);
  ASSERT_FALSE(inline_type);
  // message() is the bare text; the "Schema error: " seen in the refusals above comes from
  // to_string().
  EXPECT_EQ(inline_type.error().message(),
            "the type frozen<u40> expands past 10000 type nodes once its user types are filled in (every use of a "
            "user type repeats all its fields)");
  // Within the bound, the name is the whole type: u10 written out holds 2^11 Int32Type fields.
  const std::string within = class_name("frozen<u10>", "ks", &registry);
  std::size_t fields = 0;
  for (std::size_t at = within.find("Int32Type"); at != std::string::npos; at = within.find("Int32Type", at + 1)) {
    ++fields;
  }
  // Each step doubles the count, so u10 has 2048 Int32Type fields, well below the bound of 10000,
  // whereas u40 would need 2^41.
  EXPECT_EQ(fields, std::size_t{1} << 11);
}

// The header writes each type with an unsigned vint length before it.
bool udt_header_holds(const std::vector<std::uint8_t>& file, const std::string& name) {
  std::vector<std::uint8_t> needle;
  write_unsigned_vint(name.size(), needle);
  // With its length in front, the needle matches only a type written whole. The bare address name
  // inside FrozenType(...) follows an opening parenthesis, not its own length, so it does not
  // count as a hit.
  needle.insert(needle.end(), name.begin(), name.end());
  return std::search(file.begin(), file.end(), needle.begin(), needle.end()) != file.end();
}

TEST(SchemaHelpersTest, NamesMatchRealCassandraHeaders) {
  // set2_collections: CREATE TYPE point (x double, y double);
  // CREATE TYPE address (street text, city text, zip int, tags frozen<set<text>>, location frozen<point>);
  UdtRegistry registry;
  registry.register_udt(UdtDefinition{"set2_collections", "point", {{"x", parsed("double"), true},
                                                                    {"y", parsed("double"), true}}});
  // Fields must stand in the order of the CREATE TYPE, since the class name lists them in that
  // order and the search compares exact bytes.
  registry.register_udt(UdtDefinition{"set2_collections", "address",
                                      {{"street", parsed("text"), true},
                                       {"city", parsed("text"), true},
                                       {"zip", parsed("int"), true},
                                       {"tags", parsed("frozen<set<text>>"), true},
                                       {"location", parsed("frozen<point>"), true}}});
  const std::string dir = std::string(HALVEX_TEST_DATA_DIR) + "/cassandra-generated/";
  for (const std::string version : {"oa", "nb", "da"}) {
    SCOPED_TRACE(version);
    // The format is part of the file name: da tables use bti, oa and nb use big.
    const std::string format = version == "da" ? "-bti-" : "-big-";
    const auto file = test::read_file(dir + version +
                                "/set2_collections/data/set2_collections/collections-a0932b7ee56c39f4ae9c325e1034a782/" +
                                version + "-1" + format + "Statistics.db");
    ASSERT_FALSE(file.empty());
    for (const std::string type : {"address", "frozen<address>", "map<text, frozen<point>>"}) {
      const auto name = marshal_name(type, "set2_collections", registry);
      ASSERT_TRUE(name) << type;
      EXPECT_TRUE(udt_header_holds(file, *name)) << type << " -> " << *name;
    }
    // A descending frozen<address> clustering column: the same name inside ReversedType(...).
    const auto keys = test::read_file(dir + version +
                                "/set2_collections/data/set2_collections/frozen_keys-9aa4435d6104362c88e24fa20ba76e52/" +
                                version + "-1" + format + "Statistics.db");
    const auto name = marshal_name("frozen<address>", "set2_collections", registry);
    ASSERT_TRUE(name);
    // The length in the header is that of the whole ReversedType(...) name, so searching for the
    // inner name alone would not find this column.
    const std::string reversed = Pu("ReversedType(") + *name + ")";
    EXPECT_TRUE(udt_header_holds(keys, reversed)) << reversed;
  }
}

}  // namespace
}  // namespace hx
