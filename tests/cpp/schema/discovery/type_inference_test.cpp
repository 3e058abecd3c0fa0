/*
 * Checks how a column's type is inferred from sampled values and how type names given as text are
 * read. infer_column_type picks the kind that dominates the sample and describes its members by
 * name in parameters, by nested results, or both. The other functions are called on their own:
 * alias normalising, the most common type name, the splitting of collection type text, and a
 * stable sort of what that splitting yields.
 */
#include "schema/discovery/type_inference.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>
#include "types/json_value.h"

namespace hx {
namespace {

// n must not be negative: the cast would turn it into a huge element count.
std::vector<Value> repeat(const Value& v, int n) { return std::vector<Value>(static_cast<size_t>(n), v); }

// The first list is taken by value, so the caller's own vector is not changed by the insert.
std::vector<Value> concat(std::vector<Value> a, const std::vector<Value>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct InferCase {
  std::string label;
  std::vector<Value> sample;
  std::string type_name;
  std::vector<std::string> parameters;
};

TEST(TypeInferenceTest, InfersTheDominantKind) {
  const auto ints = Value::list({Value::integer(1), Value::integer(2)});
  // A majority decides: three ints against two texts give int, and two lists against three ints
  // give int with no parameters. An empty sample gives text, but a sample of nulls gives null.
  // Tuples of different lengths are merged by position, so the third parameter, bigint, comes from
  // the one tuple that has a third member.
  const std::vector<InferCase> cases = {
      {"empty", {}, "text", {}},
      {"nulls", repeat(Value::null(), 3), "null", {}},
      {"ints beat texts", concat(repeat(Value::integer(1), 3), repeat(Value::text("a"), 2)), "int", {}},
      {"float32", repeat(Value::float32(1.5F), 2), "float", {}},
      {"float64", repeat(Value::float64(1.5), 2), "double", {}},
      {"json is text", {Value::json(JsonValue::object())}, "text", {}},
      {"inet passes through", {Value::inet({127, 0, 0, 1})}, "inet", {}},
      {"empty lists", repeat(Value::list({}), 2), "list", {"text"}},
      {"lists of ints", repeat(ints, 2), "list", {"int"}},
      {"sets of texts", {Value::set({Value::text("a")}), Value::set({Value::text("b")})}, "set", {"text"}},
      {"lists lose to ints", concat(repeat(ints, 2), repeat(Value::integer(4), 3)), "int", {}},
      {"maps",
       {Value::map({MapEntry{Value::integer(1), Value::text("a")}}),
        Value::map({MapEntry{Value::integer(2), Value::text("b")}})},
       "map",
       {"int", "text"}},
      {"empty map", {Value::map({})}, "map", {"text", "text"}},
      {"tuples of two arities",
       {Value::tuple({Value::integer(1), Value::text("a")}),
        Value::tuple({Value::integer(2), Value::text("b"), Value::bigint(3)})},
       "tuple",
       {"int", "text", "bigint"}},
  };
  // One inferencer serves all cases, so anything a call left behind in it would show in the next.
  TypeInferencer inferencer;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto inferred = inferencer.infer_column_type(c.sample);
    ASSERT_TRUE(inferred.has_value());
    EXPECT_EQ(inferred->type_name, c.type_name);
    EXPECT_EQ(inferred->parameters, c.parameters);
  }
}

TEST(TypeInferenceTest, NestedMembersBelongToTheTypeName) {
  TypeInferencer inferencer;
  auto list = inferencer.infer_column_type({Value::list({Value::bigint(1)})});
  ASSERT_TRUE(list.has_value());
  ASSERT_TRUE(list->element.has_value());
  // element is an optional around something pointer-like, hence the two dereferences after the
  // check above.
  EXPECT_EQ((*list->element)->type_name, "bigint");
  EXPECT_FALSE(list->key_type.has_value());
  EXPECT_FALSE(list->tuple_elements.has_value());

  auto tuple = inferencer.infer_column_type(
      {Value::tuple({Value::integer(1)}), Value::tuple({Value::integer(2), Value::boolean(true)})});
  ASSERT_TRUE(tuple.has_value());
  ASSERT_TRUE(tuple->tuple_elements.has_value());
  ASSERT_EQ(tuple->tuple_elements->size(), 2U);
  EXPECT_EQ((*tuple->tuple_elements)[1].type_name, "boolean");

  // The second value has no street, so that field's type can come only from the first, while zip
  // is seen in both.
  UdtValue a{"address", "ks", {UdtField{"street", Value::text("x")}, UdtField{"zip", Value::integer(1)}}};
  UdtValue b{"address", "ks", {UdtField{"street", std::nullopt}, UdtField{"zip", Value::integer(2)}}};
  auto udt = inferencer.infer_column_type({Value::udt(a), Value::udt(b)});
  ASSERT_TRUE(udt.has_value());
  EXPECT_EQ(udt->type_name, "udt");
  EXPECT_TRUE(udt->parameters.empty());
  ASSERT_TRUE(udt->udt_fields.has_value());
  ASSERT_EQ(udt->udt_fields->size(), 2U);
  EXPECT_EQ((*udt->udt_fields)[0].first, "street");
  EXPECT_EQ((*udt->udt_fields)[0].second.type_name, "text");
  EXPECT_EQ((*udt->udt_fields)[1].second.type_name, "int");
}

TEST(TypeInferenceTest, NormalizesAliases) {
  // A name that is no alias comes back as it was given, its case included: "Inet" stays "Inet",
  // while the aliases match in any case.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"DateTime", "timestamp"}, {"BOOL", "boolean"}, {"Inet", "Inet"},   {"integer", "int"},
      {"VarChar", "text"},       {"string", "text"},  {"bytes", "blob"},  {"float32", "float"},
      {"Float64", "double"},     {"BigInteger", "bigint"}, {"date", "date"}, {"counter", "counter"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_type_alias(in), out) << in;
}

TEST(TypeInferenceTest, MostCommonTypeName) {
  EXPECT_EQ(most_common_type_name({}), "text");
  // The three uuids outnumber the single counter and the single date.
  const std::vector<Value> values = {Value::counter(1), Value::uuid({}), Value::uuid({}), Value::date(1), Value::uuid({})};
  EXPECT_EQ(most_common_type_name(values), "uuid");
  const std::vector<Value> texts = {Value::null(), Value::integer(1), Value::time(1)};
  EXPECT_EQ(most_common_type_name(texts), "text");
}

struct CollectionCase {
  std::string text;
  std::optional<CollectionTypeInfo> expected;
};

TEST(TypeInferenceTest, ParsesCollectionTypeText) {
  // The keyword matches in any case, but the inner text keeps its own: LIST<Int> gives "Int". A
  // map's text is split at its first comma, and a map with no comma gets text as its value type. A
  // frozen wrapper sets the flag only around a collection, so frozen<int> yields nothing.
  const std::vector<CollectionCase> cases = {
      {"LIST<Int>", CollectionTypeInfo{"Int", std::nullopt, std::nullopt, false, CollectionKind::List}},
      {"map< text , int >", CollectionTypeInfo{std::nullopt, "text", "int", false, CollectionKind::Map}},
      {"map<text>", CollectionTypeInfo{std::nullopt, "text", "text", false, CollectionKind::Map}},
      {"map<frozen<map<int, int>>, text>",
       CollectionTypeInfo{std::nullopt, "frozen<map<int", "int>>, text", false, CollectionKind::Map}},
      {"frozen<set<uuid>>", CollectionTypeInfo{"uuid", std::nullopt, std::nullopt, true, CollectionKind::Set}},
      {"tuple<int, text>", CollectionTypeInfo{std::nullopt, std::nullopt, std::nullopt, false, CollectionKind::Tuple}},
      {"frozen<int>", std::nullopt},
      {"varchar", std::nullopt},
      {"lis", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = parse_collection_type(c.text);
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    // Both are empty here, as the check above made them agree, so there is nothing to compare.
    if (!got) continue;
    EXPECT_EQ(got->kind, c.expected->kind);
    EXPECT_EQ(got->element_type, c.expected->element_type);
    EXPECT_EQ(got->key_type, c.expected->key_type);
    EXPECT_EQ(got->value_type, c.expected->value_type);
    EXPECT_EQ(got->frozen, c.expected->frozen);
  }
  // Ten thousand wrappers make 70,000 characters of nesting; the call has to return with no result
  // and not exhaust the stack.
  std::string deep;
  for (int i = 0; i < 10000; ++i) deep += "frozen<";
  EXPECT_FALSE(parse_collection_type(deep + "list<int>").has_value());
  EXPECT_EQ(extract_inner_type("list"), "text");
  // The blanks stay here, whereas parse_collection_type trims the parts it returns.
  EXPECT_EQ(extract_inner_type("list< int >"), " int ");
}

TEST(TypeInferenceTest, SortsCandidatesStablyByKindText) {
  // The order expected is list, map, set, as the kinds' names sort. The two lists compare equal
  // and have to stay in the order they came, "first" before "second".
  std::vector<CollectionTypeInfo> c = {
      {"a", {}, {}, false, CollectionKind::Set},
      {"first", {}, {}, false, CollectionKind::List},
      {{}, {}, {}, false, CollectionKind::Map},
      {"second", {}, {}, false, CollectionKind::List},
  };
  sort_collection_candidates(c);
  ASSERT_EQ(c.size(), 4U);
  EXPECT_EQ(c[0].element_type, "first");
  EXPECT_EQ(c[1].element_type, "second");
  EXPECT_EQ(c[2].kind, CollectionKind::Map);
  EXPECT_EQ(c[3].kind, CollectionKind::Set);
}

}  // namespace
}  // namespace hx
