/*
 * Pins the exact byte estimates given to mutations and to single values. A mutation's estimate is
 * a fixed share plus its key columns, clustering columns and operations, and the values inside
 * them are measured by the value estimate. The last test covers the limit on that walk, past which
 * both estimates answer kUnboundedSize.
 */
#include <gtest/gtest.h>

#include "write/mutation_size.h"

namespace hx::write {
namespace {

// Builds a mutation with one partition key column and no operations, the base the other cases add
// to.
Mutation keyed(std::string name, Value v) {
  Mutation m;
  m.partition_key.values = {{std::move(name), std::move(v)}};
  return m;
}

TEST(MutationSize, Vectors) {
  struct Case {
    const char* what;
    Mutation mutation;
    std::uint64_t expected;
  };
  std::vector<Case> cases;
  // The name gives 2 bytes and the integer 4, which leaves a fixed share of 48.
  cases.push_back({"two-letter Integer key", keyed("pk", Value::integer(1)), 54});
  {
    Mutation m = keyed("pk", Value::integer(1));
    m.operations.push_back({CellOperation::Write{"name", Value::text("abc")}});
    // 4 for the column name, 3 for the text and 8 for the operation make 15.
    cases.push_back({"plus a Write of three bytes to a four-letter column", std::move(m), 54 + 15});
  }
  {
    Mutation m = keyed("pk", Value::integer(1));
    m.clustering_key = ClusteringKey{{{"c", Value::bigint(7)}}};
    m.operations.push_back({CellOperation::WriteWithTtl{"ab", Value::boolean(true), 10, std::nullopt}});
    m.operations.push_back({CellOperation::DeleteColumn{"xyz", std::nullopt}});
    m.operations.push_back({CellOperation::DeleteRow{}});
    m.operations.push_back({CellOperation::WriteComplexElement{"m", Bytes{1, 2, 3}, Value::text("q"), 5, {}, {}, false}});
    m.operations.push_back({CellOperation::WriteComplexElement{"m", Bytes{1}, std::nullopt, 5, {}, 9, true}});
    m.operations.push_back({CellOperation::DeleteComplexColumn{"m", 5, 9}});
    // 54 + ck 1+8 + ttl 2+1+16 + del 3+8 + row 8 + elem 1+3+1+16 + elem 1+1+16 + complex 1+16
    cases.push_back({"every operation kind", std::move(m), 54 + 9 + 19 + 11 + 8 + 21 + 18 + 17});
  }
  {
    Mutation m = keyed("pk", Value::integer(1));
    m.ttl = 5;
    m.partition_deletion = MutationDeletion{1, 2};
    m.range_tombstones.push_back({});
    m.keyspace = "a long keyspace name";
    cases.push_back({"keyspace, TTL and deletions add nothing", std::move(m), 54});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(estimate_mutation_size(c.mutation), c.expected);
  }
}

TEST(MutationSize, ValueVectors) {
  UdtValue udt{"t", "ks", {{"a", Value::integer(1)}, {"b", std::nullopt}}};
  struct Case {
    const char* what;
    Value value;
    std::uint64_t expected;
  };
  // A list or map costs 16 plus its contents, and a frozen wrapper 8 more: three bigints give 8 +
  // 16 + 24 = 48. A null adds nothing, so the map's second entry counts only its one-byte key.
  const std::vector<Case> cases = {
      {"frozen list of three bigints", Value::frozen(Value::list({Value::bigint(1), Value::bigint(2), Value::bigint(3)})),
       48},
      {"udt with a valued and an empty field", Value::udt(udt), 22},
      {"map of two entries", Value::map({{Value::integer(1), Value::text("ab")}, {Value::tinyint(1), Value::null()}}),
       16 + 4 + 2 + 1},
      {"decimal", Value::decimal(2, Bytes{1, 2}), 6},
      {"uuid", Value::uuid(Uuid{}), 16},
      {"null", Value::null(), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(estimate_value_size(c.value), c.expected);
  }
}

TEST(MutationSize, WalkGivesUpPastItsBudget) {
  // The elements are empty and add no bytes, so only the number of values visited matters. With
  // the list itself, 999,999 elements make exactly 1,000,000 values, and one element more passes
  // the budget.
  EXPECT_EQ(estimate_value_size(Value::list(std::vector<Value>(999'999))), 16u);
  EXPECT_EQ(estimate_value_size(Value::list(std::vector<Value>(1'000'000))), kUnboundedSize);
  // Depth costs no stack: a deep chain of frozen values.
  Value deep = Value::integer(1);
  for (int i = 0; i < 10'000; ++i) deep = Value::frozen(std::move(deep));
  // Each wrapper adds 8 and the integer at the centre 4, giving 80,004.
  EXPECT_EQ(estimate_value_size(deep), 10'000u * 8 + 4);
  Mutation m = keyed("pk", Value::list(std::vector<Value>(1'000'000)));
  // The unbounded answer for a value must carry through to the mutation, without the fixed share
  // and the name being added on top of it.
  EXPECT_EQ(estimate_mutation_size(m), kUnboundedSize);
}

}  // namespace
}  // namespace hx::write
