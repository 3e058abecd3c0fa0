// Header type texts (CQL, or marshal class text where user types are
// involved) written as CQL, and the user types they carry.
#include "engine/discovered_types.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "format/marshal/marshal_name.h"
#include "types/cql_type.h"

namespace hx {
namespace {

const std::string kMarshal = "org.apache.cassandra.db.marshal.";
const std::string kPoint = kMarshal + "UserType(ks,706f696e74,78:" + kMarshal + "DoubleType,79:" + kMarshal + "DoubleType)";

TEST(DiscoveredTypesTest, HeaderTypesAreWrittenAsCassandraWritesThem) {
  struct Case {
    std::string header;
    std::string cql;
  };
  const std::string& point = kPoint;
  for (const Case& c : std::vector<Case>{
           {"int", "int"},
           {"frozen<map<text, list<set<int>>>>", "frozen<map<text, frozen<list<frozen<set<int>>>>>>"},
           {"list<frozen<map<int, text>>>", "list<frozen<map<int, text>>>"},
           {"set<tuple<int, text>>", "set<tuple<int, text>>"},
           {"tuple<int, list<text>, tuple<text, boolean>>", "tuple<int, frozen<list<text>>, tuple<text, boolean>>"},
           {point, "point"},
           {"org.apache.cassandra.db.marshal.FrozenType(" + point + ")", "frozen<point>"},
           {"org.apache.cassandra.db.marshal.MapType(org.apache.cassandra.db.marshal.UTF8Type,"
            "org.apache.cassandra.db.marshal.FrozenType(" + point + "))",
            "map<text, frozen<point>>"},
           {"vector<float, 3>", "vector<float, 3>"},
       }) {
    auto cql = header_type_to_cql(c.header);
    ASSERT_TRUE(cql) << c.header << ": " << cql.error().to_string();
    EXPECT_EQ(*cql, c.cql) << c.header;
  }
  EXPECT_FALSE(header_type_to_cql("org.apache.cassandra.db.marshal.ListType(org.apache"));
}

TEST(DiscoveredTypesTest, UserTypesAreFoundAtAnyDepthWithTheirFields) {
  // address (street text, tags frozen<set<text>>, location frozen<point>),
  // as a map value of a non-frozen map.
  const std::string address = kMarshal + "UserType(ks,61646472657373,737472656574:" + kMarshal + "UTF8Type,74616773:" +
                              kMarshal + "FrozenType(" + kMarshal + "SetType(" + kMarshal + "UTF8Type)),6c6f636174696f6e:" +
                              kMarshal + "FrozenType(" + kPoint + "))";
  const std::string column = kMarshal + "MapType(" + kMarshal + "Int32Type," + kMarshal + "FrozenType(" + address + "))";
  auto cql = header_type_to_cql(column);
  ASSERT_TRUE(cql) << cql.error().to_string();
  EXPECT_EQ(*cql, "map<int, frozen<address>>");

  auto udts = user_types_in(column, "ks");
  ASSERT_TRUE(udts) << udts.error().to_string();
  ASSERT_EQ(udts->size(), 2u);
  const DiscoveredUdt& a = (*udts)[0];
  EXPECT_EQ(a.keyspace, "ks");
  EXPECT_EQ(a.name, "address");
  ASSERT_EQ(a.fields.size(), 3u);
  EXPECT_EQ(a.fields[0].name, "street");
  EXPECT_EQ(a.fields[0].data_type, "text");
  EXPECT_EQ(a.fields[1].name, "tags");
  EXPECT_EQ(a.fields[1].data_type, "frozen<set<text>>");
  EXPECT_EQ(a.fields[2].name, "location");
  EXPECT_EQ(a.fields[2].data_type, "frozen<point>");
  EXPECT_EQ(a.fields[2].position, 2u);
  const DiscoveredUdt& p = (*udts)[1];
  EXPECT_EQ(p.name, "point");
  ASSERT_EQ(p.fields.size(), 2u);
  EXPECT_EQ(p.fields[0].name, "x");
  EXPECT_EQ(p.fields[0].data_type, "double");

  auto none = user_types_in("map<text, frozen<list<int>>>", "ks");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_FALSE(user_types_in(kMarshal + "UserType(ks,7", "ks"));
}

// The schema handed to the query layer must let the CQL type parser see a
// non-frozen user type as a user type (restrictions on it are refused by
// that); every other type keeps the header text that decodes it.
TEST(DiscoveredTypesTest, OnlyANonFrozenUserTypeIsNamedForTheSchema) {
  const std::string frozen_point = kMarshal + "FrozenType(" + kPoint + ")";
  const std::string points = kMarshal + "ListType(" + frozen_point + ")";
  struct Case {
    std::string header;
    std::string keyspace;
    std::string schema;
  };
  for (const Case& c : std::vector<Case>{
           {kPoint, "ks", "ks.point"},
           {kPoint, "", kPoint},
           {frozen_point, "ks", frozen_point},
           {points, "ks", points},
           {"int", "ks", "int"},
           {"frozen<list<int>>", "ks", "frozen<list<int>>"},
       }) {
    SCOPED_TRACE(c.header + " in '" + c.keyspace + "'");
    auto text = schema_type_text(c.header, c.keyspace);
    ASSERT_TRUE(text) << text.error().to_string();
    EXPECT_EQ(*text, c.schema);
  }
  auto named = schema_type_text(kPoint, "ks");
  ASSERT_TRUE(named);
  auto parsed = parse_cql_type(*named);
  ASSERT_TRUE(parsed) << parsed.error().to_string();
  EXPECT_EQ(parsed->kind, CqlType::Kind::UdtName);
  EXPECT_EQ(parsed->name, "ks.point");
  EXPECT_FALSE(schema_type_text(kMarshal + "UserType(ks,7", "ks"));
}


namespace grown {

// A user type's class-name text: fields as (name, class text).
std::string user_type(const std::string& name, const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out = kMarshal + "UserType(ks," + hex_name(name);
  for (const auto& [field, type] : fields) out += "," + hex_name(field) + ":" + type;
  return out + ")";
}
std::string frozen(const std::string& type) { return kMarshal + "FrozenType(" + type + ")"; }
const std::string kInt = kMarshal + "Int32Type";
const std::string kText = kMarshal + "UTF8Type";

HeaderColumn column(std::string name, std::string type) {
  HeaderColumn c;
  c.name = std::move(name);
  c.column_type = std::move(type);
  return c;
}

// The fields of a merged definition as "name type" texts.
std::vector<std::string> fields_of(const UdtRegistry& merged, const std::string& name) {
  std::vector<std::string> out;
  const UdtDefinition* d = merged.lookup_udt("ks", name);
  if (d == nullptr) return out;
  for (const UdtFieldDefinition& f : d->fields) out.push_back(f.name + " " + cql_type_debug(f.field_type));
  return out;
}

}  // namespace grown

// A type gains fields at its end: the generations written before declare
// the start of the newest declaration, and every generation reads with the
// longest, nested types too.
TEST(DiscoveredTypesTest, EachUserTypeTakesTheLongestFieldListOfTheGenerations) {
  using namespace grown;
  const std::string point1 = user_type("point", {{"x", kInt}});
  const std::string point2 = user_type("point", {{"x", kInt}, {"y", kText}});
  const std::string address1 = user_type("address", {{"street", kText}, {"at", frozen(point1)}});
  const std::vector<HeaderColumn> newest = {column("p", frozen(point2)), column("n", user_type("name", {{"given", kText}}))};
  const std::vector<HeaderColumn> older = {column("p", frozen(point1)), column("a", frozen(address1)),
                                           column("l", kMarshal + "ListType(" + frozen(point1) + ")"),
                                           column("n", user_type("name", {{"first", kText}})), column("i", "int"),
                                           column("sampled", "")};
  auto merged = merged_user_types({{"new-Data.db", &newest}, {"old-Data.db", &older}}, "ks");
  ASSERT_TRUE(merged) << merged.error().to_string();
  EXPECT_EQ(fields_of(*merged, "point"), (std::vector<std::string>{"x Int", "y Text"}));
  EXPECT_EQ(fields_of(*merged, "address"),
            (std::vector<std::string>{"street Text", R"(at Frozen(Udt("point", [("x", Int), ("y", Text)])))"}));
  EXPECT_EQ(fields_of(*merged, "name"), std::vector<std::string>{"given Text"}) << "a renamed field: the newest name";

  struct Case {
    std::string header;
    std::string merged;  // CQL debug text of the merged type
  };
  for (const Case& c : std::vector<Case>{
           {frozen(point1), R"(Frozen(Udt("point", [("x", Int), ("y", Text)])))"},
           {kMarshal + "ListType(" + frozen(point1) + ")", R"(List(Frozen(Udt("point", [("x", Int), ("y", Text)]))))"},
           {frozen(address1),
            R"(Frozen(Udt("address", [("street", Text), ("at", Udt("point", [("x", Int), ("y", Text)]))])))"},
       }) {
    auto text = merged_type_text(c.header, "ks", *merged);
    ASSERT_TRUE(text) << text.error().to_string();
    auto type = parse_cql_type(*text);
    ASSERT_TRUE(type) << *text;
    EXPECT_EQ(cql_type_debug(*type), c.merged) << c.header;
  }
  // What did not grow keeps the header's own text (none: a type to sample).
  for (const std::string& same : {frozen(point2), std::string("int"), std::string("list<int>"), std::string()}) {
    auto text = merged_type_text(same, "ks", *merged);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, same);
  }
}

// Two declarations neither of which is the start of the other cannot both
// be read with one type: refused, naming both generations.
TEST(DiscoveredTypesTest, UserTypeDeclarationsThatDoNotExtendOneAnotherAreRefused) {
  using namespace grown;
  const std::vector<HeaderColumn> newest = {column("p", frozen(user_type("point", {{"x", kText}, {"y", kText}})))};
  const std::vector<HeaderColumn> older = {column("p", frozen(user_type("point", {{"x", kInt}})))};
  auto merged = merged_user_types({{"new-Data.db", &newest}, {"old-Data.db", &older}}, "ks");
  ASSERT_FALSE(merged);
  EXPECT_EQ(merged.error().kind(), ErrorKind::Schema);
  EXPECT_EQ(merged.error().message(),
            "user type 'point' is declared as (x text, y text) in new-Data.db and as (x int) in old-Data.db: neither "
            "is the other with fields added at its end, so no one type reads both; read the table with a schema "
            "file that declares it");
}

// A header carries its user types inline, so its text bounds the tree it
// describes; but each user type is merged to its widest declaration, which
// is put in wherever the type is used. Headers declaring u<i> with two
// fields of u<i-1>, each written with no fields of its own, describe in a
// few kilobytes a tree that doubles at every type: refused once past the
// bound of resolved types, naming the generation, before it is built.
TEST(DiscoveredTypesTest, UserTypesThatWidenPastTheBoundAreRefused) {
  using namespace grown;
  const auto doubling = [](int depth) {
    std::vector<HeaderColumn> columns = {column("c0", frozen(user_type("u0", {{"a", kInt}, {"b", kInt}})))};
    for (int i = 1; i <= depth; ++i) {
      const std::string before = user_type("u" + std::to_string(i - 1), {});
      columns.push_back(column("c" + std::to_string(i),
                               frozen(user_type("u" + std::to_string(i), {{"a", before}, {"b", before}}))));
    }
    return columns;
  };
  // Widened, u<k> holds 2^(k+2) - 1 nodes: u11 is within the bound, u12 past it.
  const std::vector<HeaderColumn> within = doubling(11);
  auto merged = merged_user_types({{"a-Data.db", &within}}, "ks");
  ASSERT_TRUE(merged) << merged.error().to_string();
  ASSERT_NE(merged->lookup_udt("ks", "u11"), nullptr);
  EXPECT_EQ(cql_type_debug(merged->lookup_udt("ks", "u1")->fields.at(0).field_type),
            R"(Frozen(Udt("u0", [("a", Int), ("b", Int)])))");
  const std::vector<HeaderColumn> past = doubling(40);
  merged = merged_user_types({{"b-Data.db", &past}}, "ks");
  ASSERT_FALSE(merged);
  EXPECT_EQ(merged.error().to_string(),
            "Schema error: the user type 'u12' as the headers declare it (the widest declaration in b-Data.db) expands "
            "past 10000 type nodes once its user types are filled in (every use of a user type repeats all its "
            "fields)");
}

}  // namespace
}  // namespace hx
