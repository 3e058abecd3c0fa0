/*
 * Checks how a type tree is turned back into text and how vectors are recognised. Types come from
 * parse_cql_type or, where a user type needs its fields, are built by hand, and then pass through
 * one of three writers: the message text, its variant for types inside a frozen value, and the
 * text that can be parsed again. The vector test uses the type tree alone and needs no parsing.
 */
#include "types/cql_type.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace hx {
namespace {

// The texts are Cassandra's own, as its messages print the columns of
// set2_collections.collections.
TEST(CqlTypeTest, MessageTextIsCassandras) {
  // One user type has a bare name and the other a keyspace before it. The message drops the
  // keyspace, so the second is printed as "point". It also gains frozen<> inside the map, while
  // `address` on its own is printed without it.
  const CqlType address = CqlType::udt("address", {{"street", CqlType(CqlType::Kind::Text)}});
  const CqlType point = CqlType::udt("set2_collections.point", {{"x", CqlType(CqlType::Kind::Double)}});
  struct Case {
    std::string text;  // read with parse_cql_type, unless empty
    CqlType type;
    std::string expected;
  };
  // The parser leaves out freezing that is implied, and the message has to restore it.
  // "frozen<map<text, frozen<list<frozen<set<int>>>>>>" keeps only its outer Frozen in the tree,
  // yet both inner ones appear in the expected text. A bare tuple likewise comes out as
  // frozen<tuple<...>>.
  const std::vector<Case> cases = {
      {"int", {}, "int"},
      {"varchar", {}, "text"},
      {"timeuuid", {}, "timeuuid"},
      {"list<int>", {}, "list<int>"},
      {"map<text, int>", {}, "map<text, int>"},
      {"frozen<list<text>>", {}, "frozen<list<text>>"},
      {"tuple<int, text, double>", {}, "frozen<tuple<int, text, double>>"},
      {"tuple<int, frozen<list<text>>, tuple<text, boolean>>", {},
       "frozen<tuple<int, frozen<list<text>>, frozen<tuple<text, boolean>>>>"},
      {"list<frozen<map<int, text>>>", {}, "list<frozen<map<int, text>>>"},
      {"frozen<map<text, frozen<list<frozen<set<int>>>>>>", {},
       "frozen<map<text, frozen<list<frozen<set<int>>>>>>"},
      {"vector<float, 3>", {}, "vector<float, 3>"},
      {"", address, "address"},
      {"", CqlType::frozen(address), "frozen<address>"},
      {"", CqlType::map(CqlType(CqlType::Kind::Text), point), "map<text, frozen<point>>"},
      // A name in double quotes is the whole name, a full stop and all.
      {"frozen<\"ks.ud\">", {}, "frozen<\"ks.ud\">"},
      {"frozen<ks.ud>", {}, "frozen<ud>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    // The row is const, so its type is copied to a local that the parsed one can replace.
    CqlType type = c.type;
    if (!c.text.empty()) {
      auto parsed = parse_cql_type(c.text);
      ASSERT_TRUE(parsed) << parsed.error().to_string();
      type = *parsed;
    }
    EXPECT_EQ(cql_type_message_text(type), c.expected);
  }
}

TEST(CqlTypeTest, AFrozenValuesTypesSayTheyAreFrozen) {
  // A user type's field, as its CREATE TYPE writes it.
  const CqlType point = CqlType::udt("point", {{"x", CqlType(CqlType::Kind::Double)}});
  // The vector is a temporary bound directly as the loop's range, so it lives until the loop ends
  // and the structured bindings stay valid.
  for (const auto& [text, expected] : std::vector<std::pair<std::string, std::string>>{
           {"int", "int"},
           {"set<text>", "frozen<set<text>>"},
           {"map<int, frozen<list<text>>>", "frozen<map<int, frozen<list<text>>>>"},
           {"tuple<int, text>", "frozen<tuple<int, text>>"},
           {"vector<float, 3>", "vector<float, 3>"},
       }) {
    auto parsed = parse_cql_type(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(cql_type_frozen_message_text(*parsed), expected) << text;
  }
  EXPECT_EQ(cql_type_frozen_message_text(point), "frozen<point>");
  // Freezing reaches every level: both the list and the user type in it are printed as frozen,
  // though neither is wrapped in the tree.
  EXPECT_EQ(cql_type_frozen_message_text(CqlType::list(point)), "frozen<list<frozen<point>>>");
}

// The trees are compared rather than the texts, so the writer may choose its own spelling as long
// as the name survives. The second name holds a quote character, which must be doubled again on
// writing or the second parse would read another name.
TEST(CqlTypeTest, AQuotedNameReadsBackAsItself) {
  for (const std::string text : {"frozen<\"ks.ud\">", "list<frozen<\"my \"\"type\"\"\">>"}) {
    auto parsed = parse_cql_type(text);
    ASSERT_TRUE(parsed) << text;
    auto again = parse_cql_type(cql_type_text(*parsed));
    ASSERT_TRUE(again) << cql_type_text(*parsed);
    EXPECT_EQ(*again, *parsed) << cql_type_text(*parsed);
  }
}

// A vector is told by its one argument and its name, and its dimension read
// from the name, whatever its element holds (commas of a tuple included).
TEST(CqlTypeTest, AVectorIsToldWithItsDimension) {
  const CqlType floats = vector_type(CqlType(CqlType::Kind::Float), 2);
  EXPECT_TRUE(is_vector_type(floats));
  EXPECT_EQ(vector_dimension_text(floats), "2");
  const CqlType tuples =
      vector_type(CqlType::tuple({CqlType(CqlType::Kind::Int), CqlType(CqlType::Kind::Text)}), 1024);
  EXPECT_TRUE(is_vector_type(tuples));
  EXPECT_EQ(vector_dimension_text(tuples), "1024");
  // The frozen wrapper is not itself a vector, so a caller has to step into its argument before
  // asking.
  EXPECT_TRUE(is_vector_type(CqlType::frozen(floats).args[0]));
  EXPECT_FALSE(is_vector_type(CqlType::frozen(floats)));
  EXPECT_FALSE(is_vector_type(CqlType::custom("vector<float, 2>")));  // without its element
  EXPECT_FALSE(is_vector_type(CqlType::custom(std::string(kEmptyTypeName))));
  EXPECT_FALSE(is_vector_type(CqlType::list(CqlType(CqlType::Kind::Float))));
  // A type that is no vector gives an empty text rather than an error, so the caller must tell the
  // two apart.
  EXPECT_EQ(vector_dimension_text(CqlType::list(CqlType(CqlType::Kind::Float))), "");
}

}  // namespace
}  // namespace hx
