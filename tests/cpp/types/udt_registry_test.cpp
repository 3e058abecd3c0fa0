#include "types/udt_registry.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support/doubling_user_types.h"
#include "types/cql_type_parser.h"

namespace hx {
namespace {

UdtDefinition definition(std::string keyspace, std::string name, std::vector<std::string> field_names) {
  UdtDefinition d{std::move(keyspace), std::move(name), {}};
  for (auto& field : field_names) d.fields.push_back({std::move(field), CqlType(CqlType::Kind::Text), true});
  return d;
}

CqlType inline_udt(std::string name) { return CqlType::udt(std::move(name), {{"f", CqlType(CqlType::Kind::Int)}}); }

TEST(UdtRegistryTest, EmptyRegistryFindsNothing) {
  const UdtRegistry registry;
  EXPECT_EQ(registry.lookup_udt("ks", "address"), nullptr);
  EXPECT_FALSE(registry.udt_exists("ks", "address"));
  EXPECT_EQ(registry.keyspace_udts("ks"), nullptr);
}

TEST(UdtRegistryTest, LookupIsExactByKeyspaceAndName) {
  UdtRegistry registry;
  registry.register_udt(definition("ks", "address", {"street", "city"}));
  registry.register_udt(definition("ks", "person", {"name"}));
  registry.register_udt(definition("other", "address", {"zip"}));
  struct Case {
    std::string keyspace;
    std::string name;
    bool found;
    std::string first_field;
  };
  const std::vector<Case> cases = {
      {"ks", "address", true, "street"},
      {"ks", "person", true, "name"},
      {"other", "address", true, "zip"},
      {"ks", "Address", false, ""},
      {"KS", "address", false, ""},
      {"ks", " address", false, ""},
      {"elsewhere", "address", false, ""},
      {"other", "person", false, ""},
  };
  for (const auto& c : cases) {
    const UdtDefinition* d = registry.lookup_udt(c.keyspace, c.name);
    EXPECT_EQ(d != nullptr, c.found) << c.keyspace << "." << c.name;
    EXPECT_EQ(registry.udt_exists(c.keyspace, c.name), c.found) << c.keyspace << "." << c.name;
    if (d != nullptr) {
      EXPECT_EQ(d->keyspace, c.keyspace);
      EXPECT_EQ(d->name, c.name);
      EXPECT_EQ(d->fields.at(0).name, c.first_field);
    }
  }
  const auto* ks = registry.keyspace_udts("ks");
  ASSERT_NE(ks, nullptr);
  EXPECT_EQ(ks->size(), 2u);
  EXPECT_TRUE(ks->contains("address"));
  EXPECT_TRUE(ks->contains("person"));
  EXPECT_EQ(registry.keyspace_udts("Ks"), nullptr);
}

TEST(UdtRegistryTest, LaterRegistrationReplaces) {
  UdtRegistry registry;
  registry.register_udt(definition("ks", "address", {"street"}));
  registry.register_udt(definition("ks", "address", {"zip", "country"}));
  const auto* ks = registry.keyspace_udts("ks");
  ASSERT_NE(ks, nullptr);
  EXPECT_EQ(ks->size(), 1u);
  EXPECT_EQ(*registry.lookup_udt("ks", "address"), definition("ks", "address", {"zip", "country"}));
}

TEST(UdtRegistryTest, DependencyCheck) {
  UdtRegistry registry;
  registry.register_udt(definition("ks", "outer", {"x"}));
  registry.register_udt(definition("ks", "known", {"x"}));
  const std::string missing_address = "Schema error: UDT dependency 'address' not found in keyspace 'ks'";
  struct Case {
    std::string name;
    CqlType type;
    std::string error;  // empty: passes
  };
  const std::vector<Case> cases = {
      {"primitive", CqlType(CqlType::Kind::Int), ""},
      // A name is never looked up, as Custom or as a user type name.
      {"custom map", *parse_cql_type("map<text, frozen<address>>"), ""},
      {"user type name", CqlType::udt_name("Address"), ""},
      {"inline udt", CqlType::map(CqlType(CqlType::Kind::Text), CqlType::frozen(inline_udt("address"))),
       missing_address},
      {"registered inline udt", CqlType::list(inline_udt("known")), ""},
      {"tuple names the first", CqlType::tuple({inline_udt("a"), inline_udt("b")}),
       "Schema error: UDT dependency 'a' not found in keyspace 'ks'"},
      {"map key before value", CqlType::map(inline_udt("k"), inline_udt("v")),
       "Schema error: UDT dependency 'k' not found in keyspace 'ks'"},
      {"set", CqlType::set(inline_udt("s")), "Schema error: UDT dependency 's' not found in keyspace 'ks'"},
      // An inline type's own fields are not examined.
      {"outer with unregistered inner", CqlType::udt("outer", {{"in", inline_udt("inner")}}), ""},
      {"case matters", CqlType::frozen(inline_udt("Known")),
       "Schema error: UDT dependency 'Known' not found in keyspace 'ks'"},
  };
  for (const auto& c : cases) {
    const Status status = registry.check_udt_dependencies(c.type, "ks");
    if (c.error.empty()) {
      EXPECT_TRUE(status.has_value()) << c.name << ": " << status.error().to_string();
    } else {
      ASSERT_FALSE(status.has_value()) << c.name;
      EXPECT_EQ(status.error().kind(), ErrorKind::Schema) << c.name;
      EXPECT_EQ(status.error().to_string(), c.error) << c.name;
    }
  }
  // The same tree passes once the type is registered, and only in its keyspace.
  const CqlType needs_address = CqlType::frozen(inline_udt("address"));
  registry.register_udt(definition("ks", "address", {"street"}));
  EXPECT_TRUE(registry.check_udt_dependencies(needs_address, "ks").has_value());
  EXPECT_EQ(registry.check_udt_dependencies(needs_address, "other").error().to_string(),
            "Schema error: UDT dependency 'address' not found in keyspace 'other'");
}

// A definition that reaches itself through its fields cannot become a tree:
// it is refused, naming the cycle; names no keyspace defines stay names.
TEST(UdtRegistryTest, ResolvingRefusesACycle) {
  UdtRegistry registry;
  registry.register_udt({"ks", "a", {{"b", *parse_cql_type("frozen<b>")}}});
  registry.register_udt({"ks", "b", {{"a", *parse_cql_type("list<frozen<a>>")}}});
  const auto cyclic = registry.resolve_user_types(*parse_cql_type("frozen<a>"), "ks");
  ASSERT_FALSE(cyclic.has_value());
  EXPECT_EQ(cyclic.error().to_string(), "Schema error: Circular UDT reference in keyspace 'ks': a -> b -> a");
  const auto elsewhere = registry.resolve_user_types(*parse_cql_type("frozen<a>"), "other");
  ASSERT_TRUE(elsewhere.has_value());
  EXPECT_EQ(*elsewhere, *parse_cql_type("frozen<a>"));
}

// A type named with its keyspace is that keyspace's, and so are the user
// types its fields name; a frozen type's fields carry no frozen<> of their
// own, a non-frozen one's keep theirs.
TEST(UdtRegistryTest, FieldsResolveInTheDefiningKeyspace) {
  UdtRegistry registry;
  registry.register_udt({"ks1", "point", {{"x", CqlType(CqlType::Kind::Int)}}});
  registry.register_udt({"ks1", "line", {{"a", *parse_cql_type("frozen<point>")}}});
  registry.register_udt({"ks2", "point", {{"y", CqlType(CqlType::Kind::Text)}}});
  const CqlType point = CqlType::udt("point", {{"x", CqlType(CqlType::Kind::Int)}});
  const auto frozen_line = registry.resolve_user_types(*parse_cql_type("frozen<ks1.line>"), "ks2");
  ASSERT_TRUE(frozen_line.has_value()) << frozen_line.error().to_string();
  EXPECT_EQ(*frozen_line, CqlType::frozen(CqlType::udt("line", {{"a", point}}))) << cql_type_debug(*frozen_line);
  const auto line = registry.resolve_user_types(*parse_cql_type("ks1.line"), "ks2");
  ASSERT_TRUE(line.has_value()) << line.error().to_string();
  EXPECT_EQ(*line, CqlType::udt("line", {{"a", CqlType::frozen(point)}})) << cql_type_debug(*line);
}

TEST(UdtRegistryTest, AVectorsElementResolvesAsAnyTypeDoes) {
  UdtRegistry registry;
  registry.register_udt({"ks", "vu", {{"x", CqlType(CqlType::Kind::Double)}}});
  registry.register_udt({"ks", "VU", {{"y", CqlType(CqlType::Kind::Double)}}});
  const CqlType vu = CqlType::udt("vu", {{"x", CqlType(CqlType::Kind::Double)}});
  const CqlType upper = CqlType::udt("VU", {{"y", CqlType(CqlType::Kind::Double)}});
  // A lower-case name reads as a custom name, any other as a user type's:
  // either is the keyspace's type, at any depth of the element.
  for (const auto& [text, element] : std::vector<std::pair<std::string, CqlType>>{
           {"vector<frozen<vu>, 2>", CqlType::frozen(vu)},
           {"vector<vu, 2>", vu},
           {"vector<frozen<\"VU\">, 2>", CqlType::frozen(upper)},
           {"vector<frozen<list<frozen<vu>>>, 2>", CqlType::frozen(CqlType::list(vu))},
           {"vector<frozen<tuple<int, frozen<vu>>>, 2>", CqlType::tuple({CqlType(CqlType::Kind::Int), vu})},
       }) {
    const CqlType parsed = *parse_cql_type(text);
    const auto resolved = registry.resolve_user_types(parsed, "ks");
    ASSERT_TRUE(resolved.has_value()) << text;
    ASSERT_EQ(resolved->args.size(), 1u) << text;
    EXPECT_EQ(resolved->args[0], element) << text << ": " << cql_type_debug(resolved->args[0]);
    // The vector itself stays as read: its text names it.
    EXPECT_EQ(resolved->kind, CqlType::Kind::Custom) << text;
    EXPECT_EQ(resolved->name, parsed.name) << text;
  }
  // A vector inside another type resolves alike.
  const auto nested = registry.resolve_user_types(*parse_cql_type("list<vector<vu, 1>>"), "ks");
  ASSERT_TRUE(nested.has_value()) << nested.error().to_string();
  EXPECT_EQ(nested->args.at(0).args.at(0), vu) << cql_type_debug(*nested);
  // A custom type that is no vector stays as it is.
  const auto custom = registry.resolve_user_types(CqlType::custom("org.example.Type"), "ks");
  ASSERT_TRUE(custom.has_value());
  EXPECT_EQ(*custom, CqlType::custom("org.example.Type"));
}

// A few lines of types that each use the one before twice would fill
// memory once filled in (frozen<u40>: some 2^42 nodes): past the bound of
// resolved types the filling in stops and refuses the type, wherever it
// stands (in a collection, a tuple, a vector's element). Up to the bound a
// type resolves as ever.
TEST(UdtRegistryTest, ATypeThatExpandsPastTheBoundIsRefused) {
  const UdtRegistry registry = test::doubling_user_types(40);
  for (const std::string text :
       {"frozen<u11>", "vector<frozen<u40>, 2>", "map<int, frozen<tuple<int, frozen<u30>>>>"}) {
    const CqlType type = *parse_cql_type(text);
    const auto resolved = registry.resolve_user_types(type, "ks");
    ASSERT_FALSE(resolved.has_value()) << text;
    EXPECT_EQ(resolved.error().to_string(),
              "Schema error: the type " + cql_type_text(type) +
                  " expands past 10000 type nodes once its user types are filled in (every use of a user type "
                  "repeats all its fields)");
    if (text != "frozen<u11>") continue;
    const auto fits = registry.check_resolved_size(type, "ks");
    ASSERT_FALSE(fits.has_value()) << text;
    EXPECT_EQ(fits.error().to_string(), resolved.error().to_string());
  }
  // frozen<u10>, the largest of them within the bound: its 2^11 leaves.
  const auto within = registry.resolve_user_types(*parse_cql_type("frozen<u10>"), "ks");
  ASSERT_TRUE(within.has_value()) << within.error().to_string();
  std::size_t leaves = 0;
  const auto count = [&](const auto& self, const CqlType& t) -> void {
    if (t.kind == CqlType::Kind::Int) ++leaves;
    for (const CqlType& arg : t.args) self(self, arg);
  };
  count(count, *within);
  EXPECT_EQ(leaves, std::size_t{1} << 11);
  EXPECT_TRUE(registry.check_resolved_size(*parse_cql_type("frozen<u10>"), "ks").has_value());
  // What only other checks refuse passes this one: a cycle, a name not defined.
  UdtRegistry cyclic;
  cyclic.register_udt({"ks", "a", {{"a", *parse_cql_type("frozen<a>")}}});
  EXPECT_TRUE(cyclic.check_resolved_size(*parse_cql_type("frozen<a>"), "ks").has_value());
  EXPECT_TRUE(cyclic.check_resolved_size(*parse_cql_type("frozen<nowhere>"), "ks").has_value());
}

// Deeper than the resolver walks, a tree is left as it is below that depth:
// a chain of 40 user types, each the one before's only field, fills in 33
// of them (a type and its field's frozen<> take two levels of the 64) and
// keeps the name below.
TEST(UdtRegistryTest, ATreeDeeperThanTheWalkKeepsItsNamesBelowIt) {
  UdtRegistry registry;
  registry.register_udt({"ks", "c0", {{"x", CqlType(CqlType::Kind::Int)}}});
  for (int i = 1; i <= 40; ++i) {
    registry.register_udt(
        {"ks", "c" + std::to_string(i), {{"in", CqlType::frozen(CqlType::udt_name("c" + std::to_string(i - 1)))}}});
  }
  const auto resolved = registry.resolve_user_types(*parse_cql_type("c40"), "ks");
  ASSERT_TRUE(resolved.has_value()) << resolved.error().to_string();
  const CqlType* at = &*resolved;
  int filled = 0;
  while (at->kind == CqlType::Kind::Udt) {
    ++filled;
    at = &at->args.at(0);
    if (at->kind == CqlType::Kind::Frozen) at = &at->args.at(0);
  }
  EXPECT_EQ(filled, 33);
  EXPECT_EQ(at->kind, CqlType::Kind::UdtName);
  EXPECT_EQ(at->name, "c7");
}

TEST(UdtRegistryTest, AQuotedNameHoldingAFullStopIsTheWholeName) {
  UdtRegistry registry;
  registry.register_udt({"ks", "ud", {{"a", CqlType(CqlType::Kind::Int)}}});
  // Unquoted, ks.ud is the type ud of keyspace ks; quoted, a type named
  // "ks.ud", which is not declared.
  const auto qualified = registry.resolve_user_types(*parse_cql_type("frozen<ks.ud>"), "ks");
  ASSERT_TRUE(qualified.has_value());
  EXPECT_EQ(*qualified, CqlType::frozen(CqlType::udt("ud", {{"a", CqlType(CqlType::Kind::Int)}})));
  const auto quoted = registry.resolve_user_types(*parse_cql_type("frozen<\"ks.ud\">"), "ks");
  ASSERT_TRUE(quoted.has_value());
  EXPECT_EQ(quoted->args.at(0).kind, CqlType::Kind::UdtName) << cql_type_debug(*quoted);
  registry.register_udt({"ks", "ks.ud", {{"n", CqlType(CqlType::Kind::Text)}}});
  const auto declared = registry.resolve_user_types(*parse_cql_type("frozen<\"ks.ud\">"), "ks");
  ASSERT_TRUE(declared.has_value());
  EXPECT_EQ(*declared, CqlType::frozen(CqlType::udt("ks.ud", {{"n", CqlType(CqlType::Kind::Text)}})));
}

}  // namespace
}  // namespace hx
