/*
 * Pins down how restrictions on a table become partition keys that can be read directly. Small
 * builders make a schema, the restrictions and the expected key bytes by hand, so the encoding is
 * checked against independent bytes. Cases then go through lookup_partitions, and expect_lookup
 * matches the returned variant against the wanted keys or fallback reason. The later tests ask
 * is_lookup_restriction which restrictions such keys settle, and check that sort_rows_by_token
 * orders rows by token while rows of one key keep their order.
 */
#include "query/key_lookup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "query/select_plan.h"

namespace hx::query {
namespace {

TableSchema schema_with_keys(std::vector<KeyColumn> keys) {
  TableSchema s;
  s.keyspace = "ks";
  s.table = "t";
  s.partition_keys = std::move(keys);
  return s;
}

// The nullopt marks a restriction on a plain column; token restrictions fill that field with the
// column names instead and are built in place.
PushedRestriction column(const char* name, RestrictionOp op, std::vector<Value> values) {
  return PushedRestriction{name, std::move(values), std::nullopt, op};
}

Bytes int_key(std::int32_t v) {
  // Shifting the unsigned copy and keeping the low byte of each shift gives big-endian two's
  // complement: 5 becomes 00 00 00 05, and -1 becomes FF FF FF FF.
  const auto u = static_cast<std::uint32_t>(v);
  return Bytes{static_cast<std::uint8_t>(u >> 24), static_cast<std::uint8_t>(u >> 16),
               static_cast<std::uint8_t>(u >> 8), static_cast<std::uint8_t>(u)};
}

// (int a, text b): per component a 2-byte length, the bytes, a zero byte.
Bytes composite_key(std::int32_t a, const std::string& b) {
  // The length is fixed because an int component is always four bytes. composite_key(1, "x") gives
  // 00 04 00 00 00 01 00, then 00 01 78 00.
  Bytes out{0, 4};
  const Bytes ab = int_key(a);
  out.insert(out.end(), ab.begin(), ab.end());
  out.push_back(0);
  out.push_back(static_cast<std::uint8_t>(b.size() >> 8));
  out.push_back(static_cast<std::uint8_t>(b.size()));
  out.insert(out.end(), b.begin(), b.end());
  out.push_back(0);
  return out;
}

std::vector<Value> bigints(std::initializer_list<std::int64_t> values) {
  std::vector<Value> out;
  for (std::int64_t v : values) out.push_back(Value::bigint(v));
  return out;
}

std::vector<Value> texts(std::initializer_list<const char*> values) {
  std::vector<Value> out;
  for (const char* v : values) out.push_back(Value::text(v));
  return out;
}

// The number of keys picks the expected variant, so `reason` counts only when `keys` is empty.
struct Expected {
  std::vector<Bytes> keys;  // none: NoLookup with `reason`
  LookupFallbackReason reason = LookupFallbackReason::NoPartitionKey;
};

// A failed ASSERT returns from this helper only, so a loop over cases goes on to the next one; the
// trace names the case that failed.
void expect_lookup(const PartitionKeyLookup& got, const Expected& want, const std::string& name) {
  SCOPED_TRACE(name);
  if (want.keys.empty()) {
    const auto* none = std::get_if<NoLookup>(&got);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->reason, want.reason);
  } else if (want.keys.size() == 1) {
    const auto* single = std::get_if<SingleKey>(&got);
    ASSERT_NE(single, nullptr);
    EXPECT_EQ(single->key, want.keys.front());
  } else {
    const auto* multiple = std::get_if<MultipleKeys>(&got);
    ASSERT_NE(multiple, nullptr);
    // Vector equality also compares order, so the sequence of the keys is part of what is checked.
    EXPECT_EQ(multiple->keys, want.keys);
  }
}

TEST(KeyLookupTest, SingleColumnKeys) {
  const TableSchema s = schema_with_keys({{"k", "int", 0}});
  struct Case {
    std::string name;
    std::vector<PushedRestriction> restrictions;
    Expected expected;
  };
  // Values arrive as bigints and are encoded by the column's type, so 2^40 fails for an int.
  // Duplicates drop out at their first place: IN (3, 1, 3) gives 3, 1. With two usable
  // restrictions the first wins without intersecting: IN (1, 2) AND k = 3 still reads keys 1 and
  // 2, which leaves k = 3 to be checked on the rows.
  const std::vector<Case> cases = {
      {"k = 5", {column("k", RestrictionOp::Equal, bigints({5}))}, {{int_key(5)}}},
      {"k IN (3, 1, 3)", {column("k", RestrictionOp::In, bigints({3, 1, 3}))}, {{int_key(3), int_key(1)}}},
      {"k IN (1)", {column("k", RestrictionOp::In, bigints({1}))}, {{int_key(1)}}},
      {"k IN ()", {column("k", RestrictionOp::In, {})}, {{}, LookupFallbackReason::KeyNotRestricted}},
      {"k > 5", {column("k", RestrictionOp::GreaterThan, bigints({5}))}, {{}, LookupFallbackReason::KeyNotRestricted}},
      {"k BETWEEN 1 AND 3",
       {column("k", RestrictionOp::Between, bigints({1, 3}))},
       {{}, LookupFallbackReason::KeyNotRestricted}},
      {"token(k) = 42",
       {PushedRestriction{"token(k)", bigints({42}), std::vector<std::string>{"k"}, RestrictionOp::Equal}},
       {{}, LookupFallbackReason::KeyNotRestricted}},
      {"k > 5 AND k = 7",
       {column("k", RestrictionOp::GreaterThan, bigints({5})), column("k", RestrictionOp::Equal, bigints({7}))},
       {{int_key(7)}}},
      {"k IN (1, 2) AND k = 3",
       {column("k", RestrictionOp::In, bigints({1, 2})), column("k", RestrictionOp::Equal, bigints({3}))},
       {{int_key(1), int_key(2)}}},
      {"K = 5", {column("K", RestrictionOp::Equal, bigints({5}))}, {{}, LookupFallbackReason::KeyNotRestricted}},
      {"k = 'x'", {column("k", RestrictionOp::Equal, texts({"x"}))}, {{}, LookupFallbackReason::KeyEncodingFailed}},
      {"k = 2^40", {column("k", RestrictionOp::Equal, bigints({1ll << 40}))},
       {{}, LookupFallbackReason::KeyEncodingFailed}},
  };
  for (const Case& c : cases) expect_lookup(lookup_partitions(c.restrictions, &s), c.expected, c.name);
  expect_lookup(lookup_partitions({column("k", RestrictionOp::Equal, bigints({5}))}, nullptr),
                {{}, LookupFallbackReason::NoPartitionKey}, "no schema");
  const TableSchema keyless = schema_with_keys({});
  expect_lookup(lookup_partitions({column("k", RestrictionOp::Equal, bigints({5}))}, &keyless),
                {{}, LookupFallbackReason::NoPartitionKey}, "no key column");
}

TEST(KeyLookupTest, CompositeKeysInOdometerOrderUpToSixtyFour) {
  const TableSchema s = schema_with_keys({{"a", "int", 0}, {"b", "text", 1}});
  expect_lookup(lookup_partitions({column("a", RestrictionOp::In, bigints({1, 2})),
                                   column("b", RestrictionOp::In, texts({"x", "y"}))},
                                  &s),
                {{composite_key(1, "x"), composite_key(1, "y"), composite_key(2, "x"), composite_key(2, "y")}},
                "a IN (1, 2) AND b IN ('x', 'y')");
  // A composite key can't be encoded from some of its columns, so leaving b free rules out a
  // lookup altogether.
  expect_lookup(lookup_partitions({column("a", RestrictionOp::Equal, bigints({1}))}, &s),
                {{}, LookupFallbackReason::KeyNotRestricted}, "a = 1 only");

  // Yields the n distinct values 0 to n-1, as decimal text or bigints, so no duplicate shrinks the
  // product of the two lists.
  auto values = [](size_t n, bool text) {
    std::vector<Value> out;
    for (size_t i = 0; i < n; ++i) {
      out.push_back(text ? Value::text(std::to_string(i)) : Value::bigint(static_cast<std::int64_t>(i)));
    }
    return out;
  };
  const auto eight_by_eight = lookup_partitions(
      {column("a", RestrictionOp::In, values(8, false)), column("b", RestrictionOp::In, values(8, true))}, &s);
  ASSERT_TRUE(std::holds_alternative<MultipleKeys>(eight_by_eight));
  EXPECT_EQ(std::get<MultipleKeys>(eight_by_eight).keys.size(), 64u);
  // The last key column advances fastest, so index 1 pairs the first a with the second b.
  EXPECT_EQ(std::get<MultipleKeys>(eight_by_eight).keys[1], composite_key(0, "1"));
  // 9 × 8 = 72 exceeds the limit of 64. The lookup is then given up whole, since a list cut to 64
  // keys would lose rows.
  expect_lookup(lookup_partitions({column("a", RestrictionOp::In, values(9, false)),
                                   column("b", RestrictionOp::In, values(8, true))},
                                  &s),
                {{}, LookupFallbackReason::KeyNotRestricted}, "72 combinations");
}

// The restrictions a lookup reads its keys by are the ones rows need not be
// checked against again: the first = or IN on each key column, nothing else.
TEST(KeyLookupTest, RestrictionsTheLookupAnswers) {
  const TableSchema s = schema_with_keys({{"a", "int", 0}, {"b", "text", 1}});
  struct Case {
    std::string name;
    std::vector<PushedRestriction> restrictions;
    std::vector<bool> answered;  // per restriction
  };
  // It names both key columns but restricts their token, so it supplies no key value and must stay
  // unanswered.
  const PushedRestriction token{"token(a, b)", bigints({42}), std::vector<std::string>{"a", "b"},
                                RestrictionOp::GreaterThan};
  // Each restriction is judged by itself. In the last case b = 'x' counts although A doesn't match
  // a and no full key exists, so a true result alone doesn't mean that a lookup is possible.
  const std::vector<Case> cases = {
      {"a = 1 AND b = 'x'",
       {column("a", RestrictionOp::Equal, bigints({1})), column("b", RestrictionOp::Equal, texts({"x"}))},
       {true, true}},
      {"a IN (1, 2) AND b = 'x' AND c = 3",
       {column("a", RestrictionOp::In, bigints({1, 2})), column("b", RestrictionOp::Equal, texts({"x"})),
        column("c", RestrictionOp::Equal, bigints({3}))},
       {true, true, false}},
      {"a IN (1, 2) AND a = 3 AND b = 'x'",
       {column("a", RestrictionOp::In, bigints({1, 2})), column("a", RestrictionOp::Equal, bigints({3})),
        column("b", RestrictionOp::Equal, texts({"x"}))},
       {true, false, true}},
      {"a > 0 AND a = 1 AND b = 'x'",
       {column("a", RestrictionOp::GreaterThan, bigints({0})), column("a", RestrictionOp::Equal, bigints({1})),
        column("b", RestrictionOp::Equal, texts({"x"}))},
       {false, true, true}},
      {"token(a, b) > 42 AND a = 1 AND b = 'x'",
       {token, column("a", RestrictionOp::Equal, bigints({1})), column("b", RestrictionOp::Equal, texts({"x"}))},
       {false, true, true}},
      {"A = 1 AND b = 'x'",
       {column("A", RestrictionOp::Equal, bigints({1})), column("b", RestrictionOp::Equal, texts({"x"}))},
       {false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.restrictions.size(), c.answered.size());
    for (size_t i = 0; i < c.restrictions.size(); ++i) {
      // The element itself is passed, not a copy, because being a member of the list is what
      // counts.
      EXPECT_EQ(is_lookup_restriction(c.restrictions[i], c.restrictions, s), c.answered[i]) << i;
    }
  }
  // An equal restriction that is not an element of the list is not one.
  const std::vector<PushedRestriction> list = {column("a", RestrictionOp::Equal, bigints({1}))};
  EXPECT_FALSE(is_lookup_restriction(column("a", RestrictionOp::Equal, bigints({1})), list, s));
}

// Cassandra's Murmur3 tokens of int keys 0..3: -3485513579396041028,
// -4069959284402364209, -3248873570005575792, 9010454139840013625.
TEST(KeyLookupTest, RowsOfSeveralPartitionsComeInTokenOrder) {
  EXPECT_EQ(ordering_token(int_key(1)), -4069959284402364209);
  EXPECT_EQ(ordering_token(int_key(3)), 9010454139840013625);
  struct KeyedRow {
    Bytes key;
    int order;
  };
  std::vector<KeyedRow> rows = {{int_key(3), 0}, {int_key(0), 1}, {int_key(1), 2}, {int_key(2), 3},
                                {int_key(0), 4}, {int_key(1), 5}};
  // The span views bytes owned by the row, so the lambda must take the row by reference; a
  // by-value parameter would leave it dangling.
  sort_rows_by_token(rows, [](const KeyedRow& r) { return std::span<const std::uint8_t>(r.key); });
  std::vector<int> order;
  for (const KeyedRow& r : rows) order.push_back(r.order);
  // Tokens compare as signed numbers, giving keys 1, 0, 2, 3. Key 1 was at inputs 2 and 5, key 0
  // at 1 and 4, key 2 at 3 and key 3 at 0; an unstable sort could swap the pairs.
  EXPECT_EQ(order, (std::vector<int>{2, 5, 1, 4, 3, 0}));
}

}  // namespace
}  // namespace hx::query
