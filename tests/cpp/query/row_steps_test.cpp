#include "query/row_steps.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <limits>

#include "base/interrupt.h"
#include "query/query_test_support.h"
#include "test_support/stop_after.h"
#include "types/value_text.h"

namespace hx::query {
namespace {

using testing::FixedClock;
using testing::parse;
using testing::row;

const FixedClock kStepsClock(0);

// Each row as {name=value, ...} with names sorted, rows in order.
std::string rows_text(const std::vector<ResultRow>& rows) {
  std::string out;
  for (const ResultRow& r : rows) {
    std::map<std::string, std::string> sorted;
    for (const auto& [name, value] : r.values) sorted[name.str()] = debug_value(value);
    out += "{";
    bool first = true;
    for (const auto& [name, value] : sorted) {
      out += (first ? "" : ", ") + name + "=" + value;
      first = false;
    }
    out += "}";
  }
  return out;
}

std::vector<ResultRow> sales() {
  return {
      row({{"k", Value::integer(1)}, {"name", Value::text("a")}, {"v", Value::integer(10)}}, {1}),
      row({{"k", Value::integer(1)}, {"name", Value::text("b")}, {"v", Value::integer(10)}}, {1}),
      row({{"k", Value::integer(2)}, {"name", Value::text("a")}, {"v", Value::integer(20)}}, {2}),
      row({{"k", Value::integer(3)}, {"v", Value::integer(2147483647)}}, {3}),
      row({{"k", Value::integer(3)}, {"name", Value::text("c")}}, {3}),
  };
}

// Runs the plan's in-memory steps over the rows, as the pipeline does.
std::string run(const std::string& query, std::vector<ResultRow> rows, const AggregateArguments& arguments = {}) {
  auto plan = SelectOptimizer::optimize(parse(query));
  if (!plan) return plan.error().to_string();
  for (const SelectPlanStep& step : plan->steps) {
    Result<std::vector<ResultRow>> next = std::move(rows);
    // The fetch's part: rows that pass the restrictions, narrowed to the columns.
    if (const auto* scan = std::get_if<ScanStep>(&step)) {
      std::vector<ResultRow> fetched;
      for (ResultRow& r : *next) {
        bool holds = std::all_of(scan->restrictions.begin(), scan->restrictions.end(),
                                 [&](const PushedRestriction& p) { return column_restriction_holds(r.find(p.target), p); });
        if (!holds) continue;
        if (!scan->columns.empty()) {
          r.values.erase_if([&](const auto& e) {
            return std::find(scan->columns.begin(), scan->columns.end(), e.first.str()) == scan->columns.end();
          });
        }
        fetched.push_back(std::move(r));
      }
      next = std::move(fetched);
    }
    if (!std::holds_alternative<ScanStep>(step)) next = apply_row_step(kStepsClock, step, std::move(*next), arguments);
    if (!next) return next.error().to_string();
    rows = std::move(*next);
  }
  return rows_text(rows);
}

TEST(RowSteps, PipelineTable) {
  struct Case {
    std::string query;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"SELECT * FROM t WHERE k = 1 AND name LIKE 'a%'", "{k=Integer(1), name=Text(\"a\"), v=Integer(10)}"},
      {"SELECT name FROM t WHERE v IN (20)", "{name=Text(\"a\")}"},
      {"SELECT k FROM t WHERE v >= 'x'", ""},
      {"SELECT k FROM t OFFSET 3", "{k=Integer(3)}{k=Integer(3)}"},
      {"SELECT k FROM t LIMIT 2 OFFSET 1", "{k=Integer(1)}{k=Integer(2)}"},
      {"SELECT k FROM t LIMIT 0", ""},
      {"SELECT k FROM t OFFSET 9", ""},
      {"SELECT k, name FROM t PER PARTITION LIMIT 1", "{k=Integer(1), name=Text(\"a\")}{k=Integer(2), name=Text(\"a\")}"
                                                      "{k=Integer(3)}"},
      {"SELECT name FROM t ORDER BY v DESC LIMIT 2", "{}{name=Text(\"a\")}"},
      {"SELECT DISTINCT k FROM t", "{k=Integer(1)}{k=Integer(2)}{k=Integer(3)}"},
      // The limit counts distinct rows.
      {"SELECT DISTINCT k FROM t LIMIT 2", "{k=Integer(1)}{k=Integer(2)}"},
      {"SELECT COUNT(*) FROM t", "{Count(*)=BigInt(5)}"},
      {"SELECT COUNT(*) FROM t WHERE k = 9", "{Count(*)=BigInt(0)}"},
      {"SELECT COUNT(name) AS c, COUNT(DISTINCT name) AS dn, COUNT(DISTINCT v) AS dv FROM t",
       "{c=BigInt(4), dn=BigInt(3), dv=BigInt(3)}"},
      {"SELECT SUM(v) FROM t WHERE k < 3", "{Sum_v=Integer(40)}"},
      {"SELECT SUM(DISTINCT v) FROM t WHERE k < 3", "{Sum_v=Integer(30)}"},
      {"SELECT AVG(v) FROM t WHERE k < 3", "{Avg_v=Integer(13)}"},
      {"SELECT SUM(v) FROM t",
       "Query execution error: Sum of v overflows its type Integer"},
      {"SELECT SUM(name) FROM t",
       "Query execution error: Sum of name needs a numeric argument, got Text"},
      // An argument worked out from each row is named as written.
      {"SELECT AVG(CAST(v AS text)) FROM t",
       "Query execution error: Avg of cast(v as text) needs a numeric argument, got Text"},
      {"SELECT MIN(name), MAX(v) FROM t", "{Max_v=Integer(2147483647), Min_name=Text(\"a\")}"},
      // A group never spans partitions, as Cassandra starts one at each
      // partition key: the two rows of name 'a' lie in two partitions.
      {"SELECT name, COUNT(*) AS n FROM t GROUP BY name",
       "{n=BigInt(1), name=Text(\"a\")}{n=BigInt(1), name=Text(\"b\")}{n=BigInt(1), name=Text(\"a\")}{n=BigInt(1)}"
       "{n=BigInt(1), name=Text(\"c\")}"},
      {"SELECT name AS who, SUM(v) FROM t WHERE k < 3 GROUP BY name",
       "{Sum_v=Integer(10), who=Text(\"a\")}{Sum_v=Integer(10), who=Text(\"b\")}{Sum_v=Integer(20), who=Text(\"a\")}"},
      {"SELECT k, COUNT(*) FROM t GROUP BY k HAVING COUNT(*) > 1",
       "{Count(*)=BigInt(2), k=Integer(1)}{Count(*)=BigInt(2), k=Integer(3)}"},
      {"SELECT name, COUNT(*) AS n FROM t GROUP BY name HAVING n = 1 AND name > 'b'",
       "{n=BigInt(1), name=Text(\"c\")}"},
      {"SELECT name, COUNT(*) FROM t WHERE k = 9 GROUP BY name", ""},
      // Columns outside GROUP BY answer with the group's first row.
      {"SELECT k, name AS first, COUNT(*) FROM t WHERE v > 5", "{Count(*)=BigInt(4), first=Text(\"a\"), k=Integer(1)}"},
      {"SELECT name, k, MAX(v) FROM t GROUP BY name",
       "{Max_v=Integer(10), k=Integer(1), name=Text(\"a\")}{Max_v=Integer(10), k=Integer(1), name=Text(\"b\")}"
       "{Max_v=Integer(20), k=Integer(2), name=Text(\"a\")}{Max_v=Integer(2147483647), k=Integer(3)}"
       "{k=Integer(3), name=Text(\"c\")}"},
      {"SELECT k, COUNT(*) FROM t WHERE k = 9", "{Count(*)=BigInt(0)}"},
      {"SELECT MIN(v), SUM(v), AVG(v) FROM t WHERE k = 9", "{}"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.query, sales()), c.expected) << c.query;
}

// GROUP BY tells clustering prefixes apart as Cassandra's clustering
// comparator does, whatever the values' bytes: two rows of one partition
// whose values of `c` are one by their type's order are one group, shown by
// the first.
TEST(RowSteps, GroupsAreClusteringPrefixesByTheirTypesOrder) {
  const auto decimal = [](std::int32_t scale, Bytes unscaled) { return Value::decimal(scale, std::move(unscaled)); };
  const auto udt = [](std::vector<std::optional<Value>> values) {
    UdtValue u{"u", "ks", {}};
    for (std::size_t i = 0; i < values.size(); ++i) u.fields.push_back({"f" + std::to_string(i), values[i]});
    return Value::frozen(Value::udt(std::move(u)));
  };
  // 10^21 at scale 21 is 1, its unscaled value past 64 bits.
  const Bytes ten_to_21{0x36, 0x35, 0xC9, 0xAD, 0xC5, 0xDE, 0xA0, 0x00, 0x00};
  struct Case {
    std::string what;
    Value first;
    Value second;
    std::size_t groups;
  };
  const std::vector<Case> cases = {
      {"1 and 1.0", decimal(0, {1}), decimal(1, {10}), 1},
      {"1 and 1 at scale 21", decimal(0, {1}), decimal(21, ten_to_21), 1},
      {"1 and 1.1", decimal(0, {1}), decimal(1, {11}), 2},
      {"0 and 0.00", decimal(0, {0}), decimal(2, {0}), 1},
      {"-1 and -1.0", decimal(0, {0xFF}), decimal(1, {0xF6}), 1},
      {"varints 1 and 0x0001", Value::varint({1}), Value::varint({0, 1}), 1},
      {"varints -1 and 0xffff", Value::varint({0xFF}), Value::varint({0xFF, 0xFF}), 1},
      {"varints 255 and 0x00ff", Value::varint({0, 0xFF}), Value::varint({0, 0, 0xFF}), 1},
      {"varints -1 and 255", Value::varint({0xFF}), Value::varint({0, 0xFF}), 2},
      {"doubles 0.0 and -0.0", Value::float64(0.0), Value::float64(-0.0), 2},
      {"NaNs of other bits", Value::float64(std::numeric_limits<double>::quiet_NaN()),
       Value::float64(-std::numeric_limits<double>::quiet_NaN()), 1},
      {"frozen sets", Value::frozen(Value::set({decimal(0, {1}), decimal(0, {2})})),
       Value::frozen(Value::set({decimal(1, {10}), decimal(2, {0, 200})})), 1},
      {"frozen lists of other lengths", Value::frozen(Value::list({decimal(0, {1})})),
       Value::frozen(Value::list({decimal(1, {10}), decimal(0, {0})})), 2},
      {"tuples", Value::frozen(Value::tuple({decimal(0, {1}), Value::integer(1)})),
       Value::frozen(Value::tuple({decimal(1, {10}), Value::integer(1)})), 1},
      {"a tuple and one with a trailing null", Value::frozen(Value::tuple({decimal(0, {1})})),
       Value::frozen(Value::tuple({decimal(2, {100}), Value::null()})), 1},
      {"a tuple and one with a trailing value", Value::frozen(Value::tuple({decimal(0, {1})})),
       Value::frozen(Value::tuple({decimal(0, {1}), Value::integer(0)})), 2},
      {"user types", udt({decimal(0, {1}), Value::integer(1)}), udt({decimal(1, {10}), Value::integer(1)}), 1},
      {"a user type and one with a trailing null", udt({decimal(0, {1})}), udt({decimal(1, {10}), std::nullopt}), 1},
      {"frozen maps", Value::frozen(Value::map({{Value::integer(1), decimal(0, {1})}})),
       Value::frozen(Value::map({{Value::integer(1), decimal(3, {0x03, 0xE8})}})), 1},
  };
  for (const Case& c : cases) {
    std::vector<ResultRow> rows = {row({{"k", Value::integer(0)}, {"c", c.first}, {"v", Value::integer(1)}}, {0}),
                                   row({{"k", Value::integer(0)}, {"c", c.second}, {"v", Value::integer(2)}}, {0})};
    auto plan = SelectOptimizer::optimize(parse("SELECT c, v, COUNT(*) AS n FROM t GROUP BY k, c"));
    ASSERT_TRUE(plan) << plan.error().to_string();
    const auto& aggregate = std::get<AggregateStep>(*std::find_if(plan->steps.begin(), plan->steps.end(), [](const auto& s) {
      return std::holds_alternative<AggregateStep>(s);
    }));
    auto grouped = aggregate_rows(aggregate.spec, std::move(rows));
    ASSERT_TRUE(grouped) << c.what << ": " << grouped.error().to_string();
    ASSERT_EQ(grouped->size(), c.groups) << c.what;
    // The group shows its first row.
    EXPECT_EQ(debug_value(*grouped->front().find("v")), debug_value(Value::integer(1))) << c.what;
    EXPECT_TRUE(values_equal(*grouped->front().find("c"), c.first)) << c.what;
    if (c.groups == 1) EXPECT_EQ(debug_value(*grouped->front().find("n")), debug_value(Value::bigint(2))) << c.what;
  }
}

// Groups whose values differ only in their high bits (integer-valued
// doubles and floats, bigints that are multiples of 2^20, timestamps of
// whole days) spread over the low bits a table of groups takes their slots
// from, as keys drawn at random would: a table that gave them a few slots
// would look each new group up past most of the others, a GROUP BY of n such
// groups taking time in n squared.
TEST(RowSteps, GroupHashesSpreadOverTheBitsATableTakesSlotsFrom) {
  constexpr std::size_t kGroups = 4096;
  constexpr std::size_t kSlots = 2 * kGroups;  // a table of groups at its fullest
  const Bytes partition = {0, 0, 0, 0};
  struct Case {
    std::string what;
    std::function<Value(std::int64_t)> value;
  };
  const std::vector<Case> cases = {
      {"doubles", [](std::int64_t i) { return Value::float64(static_cast<double>(i)); }},
      {"floats", [](std::int64_t i) { return Value::float32(static_cast<float>(i)); }},
      {"bigints", [](std::int64_t i) { return Value::bigint(i << 20); }},
      {"timestamps", [](std::int64_t i) { return Value::timestamp(i * 86'400'000); }},
      {"ints", [](std::int64_t i) { return Value::integer(static_cast<std::int32_t>(i)); }},
  };
  for (const Case& c : cases) {
    std::set<std::size_t> slots;
    for (std::size_t i = 0; i < kGroups; ++i) {
      const Value v = c.value(static_cast<std::int64_t>(i));
      const Value* values[] = {&v};
      slots.insert(group_hash(partition, values) & (kSlots - 1));
    }
    // Keys at random fill 1 - e^-0.5 of the slots, about 3,200.
    EXPECT_GT(slots.size(), kGroups / 2) << c.what;
  }
}

TEST(RowSteps, EmptySumAndAverageAreZeroOfTheArgumentKind) {
  EXPECT_EQ(run("SELECT SUM(v), AVG(v), COUNT(v) FROM t WHERE k = 9", sales(), {{Value::Kind::Integer}, {Value::Kind::Integer}, {}}),
            "{Avg_v=Integer(0), Count_v=BigInt(0), Sum_v=Integer(0)}");
}

// A timeuuid column's MIN and MAX order as TimeUUIDType (after the
// timestamp, the remaining bytes signed), not as a plain uuid (unsigned).
TEST(RowSteps, MinAndMaxOrderByTheArgumentColumnType) {
  // Same timestamp; only the clock sequence byte differs: 0x00, 0x7f, 0x80.
  const auto stamp = [](std::uint8_t clock_seq) {
    return Value::uuid(Uuid{0xd2, 0x17, 0x7d, 0xd0, 0xea, 0xa2, 0x11, 0xde, clock_seq, 0, 0, 0, 0, 0, 0, 0});
  };
  const std::vector<ResultRow> rows = {row({{"t", stamp(0x00)}}), row({{"t", stamp(0x7f)}}),
                                       row({{"t", stamp(0x80)}})};
  const auto text = [](const Value& min, const Value& max) {
    return "{Max_t=" + debug_value(max) + ", Min_t=" + debug_value(min) + "}";
  };
  struct Case {
    std::string name;
    CqlTypeRef type;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"timeuuid", CqlTypeRef(CqlType(CqlType::Kind::TimeUuid)), text(stamp(0x80), stamp(0x7f))},
      {"uuid", CqlTypeRef(CqlType(CqlType::Kind::Uuid)), text(stamp(0x00), stamp(0x80))},
      {"type not known", CqlTypeRef(), text(stamp(0x00), stamp(0x80))},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run("SELECT MIN(t), MAX(t) FROM t", rows, {{std::nullopt, c.type}, {std::nullopt, c.type}}),
              c.expected)
        << c.name;
  }
}

// Cassandra's TimeUUIDType compares version-1 uuids only: MIN and MAX of two
// values, an ORDER BY of two rows and a relation refuse a timeuuid of
// another version (minTimeuuid of a moment before 1582 gives version 15),
// the value compared with first; one value alone is never compared.
TEST(RowSteps, TimeuuidsOfAnotherVersionAreRefusedWhenCompared) {
  const auto stamp = [](std::uint8_t version) {
    return Value::uuid(Uuid{0x1b, 0xcb, 0xc0, 0x00, 0x9d, 0xdc, static_cast<std::uint8_t>(version << 4 | 0x9), 0x12,
                            0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80});
  };
  const CqlTypeRef timeuuid(CqlType(CqlType::Kind::TimeUuid));
  const AggregateArguments typed = {{std::nullopt, timeuuid}, {std::nullopt, timeuuid}};
  const auto rows = [](std::initializer_list<Value> values) {
    std::vector<ResultRow> out;
    for (const Value& v : values) out.push_back(row({{"t", v}}));
    return out;
  };
  const std::string version_15 = "Query execution error: Invalid UUID version 15 for timeuuid";
  EXPECT_EQ(run("SELECT MIN(t), MAX(t) FROM t", rows({stamp(15)}), typed),
            "{Max_t=" + debug_value(stamp(15)) + ", Min_t=" + debug_value(stamp(15)) + "}");
  EXPECT_EQ(run("SELECT MIN(t) FROM t", rows({stamp(1), stamp(15)}), typed), version_15);
  EXPECT_EQ(run("SELECT MAX(t) FROM t", rows({stamp(3), stamp(15)}), typed),
            "Query execution error: Invalid UUID version 3 for timeuuid");
  // A uuid column orders every version.
  EXPECT_EQ(run("SELECT MIN(t) FROM t", rows({stamp(1), stamp(15)})), "{Min_t=" + debug_value(stamp(1)) + "}");

  TableSchema schema;
  schema.columns.push_back(ColumnSchema{"t", "timeuuid", true, false});
  const ColumnTypes types(schema);
  const auto order = *parse("SELECT t FROM t ORDER BY t").order_by;
  EXPECT_TRUE(sort_rows(kStepsClock, order, rows({stamp(15)}), &types));
  const auto sorted = sort_rows(kStepsClock, order, rows({stamp(1), stamp(15)}), &types);
  ASSERT_FALSE(sorted);
  EXPECT_EQ(sorted.error().to_string(), version_15);
  const auto filtered = filter_rows(kStepsClock, testing::where("t > 00000000-0000-1000-8080-808080808080"),
                                    rows({stamp(1), stamp(15)}), &types);
  ASSERT_FALSE(filtered);
  EXPECT_EQ(filtered.error().to_string(), version_15);
}

// Cassandra reads a zero-length int as no number, so SUM and AVG pass over it;
// ordered, it comes before every int.
TEST(RowSteps, ZeroLengthNumbersAreSkippedBySumAndSortFirst) {
  const std::vector<ResultRow> rows = {row({{"id", Value::integer(1)}, {"v", Value::integer(4)}}),
                                       row({{"id", Value::integer(2)}, {"v", Value::empty()}}),
                                       row({{"id", Value::integer(3)}, {"v", Value::integer(2)}})};
  EXPECT_EQ(run("SELECT SUM(v), AVG(v) FROM t", rows), "{Avg_v=Integer(3), Sum_v=Integer(6)}");
  EXPECT_EQ(run("SELECT id FROM t ORDER BY v", rows), "{id=Integer(2)}{id=Integer(3)}{id=Integer(1)}");
  EXPECT_EQ(run("SELECT id FROM t ORDER BY v DESC", rows), "{id=Integer(1)}{id=Integer(3)}{id=Integer(2)}");
}

// A number literal is aggregated as a value of the type Cassandra gives it:
// an int where it fits one, else a bigint, else a varint; a float a double.
// An integer sum that leaves that type is refused, as for a column.
TEST(RowSteps, LiteralArgumentsAreAggregatedInTheirCassandraType) {
  const std::vector<ResultRow> two = {row({{"v", Value::integer(1)}}), row({{"v", Value::integer(2)}})};
  struct Case {
    std::string query;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"SELECT SUM(1), MAX(1), AVG(2147483647) FROM t", "{Avg=Integer(2147483647), Max=Integer(1), Sum=Integer(2)}"},
      {"SELECT SUM(2147483647) FROM t", "Query execution error: Sum of 2147483647 overflows its type Integer"},
      {"SELECT SUM(-2147483648) FROM t", "Query execution error: Sum of -2147483648 overflows its type Integer"},
      {"SELECT SUM(2147483648), MIN(2147483648) FROM t", "{Min=BigInt(2147483648), Sum=BigInt(4294967296)}"},
      {"SELECT SUM(1.5) FROM t", "{Sum=Float(3.0)}"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.query, two), c.expected) << c.query;
}

TEST(RowSteps, SumOfBigIntsIsExactBeyondDoublePrecision) {
  std::vector<ResultRow> rows = {row({{"v", Value::bigint(9007199254740993)}}), row({{"v", Value::bigint(1)}}),
                                 row({{"v", Value::bigint(-1)}})};
  EXPECT_EQ(run("SELECT SUM(v) FROM t", rows), "{Sum_v=BigInt(9007199254740993)}");
  rows.push_back(row({{"v", Value::bigint(9223372036854775807)}}));
  EXPECT_EQ(run("SELECT SUM(v) FROM t", rows), "Query execution error: Sum of v overflows its type BigInt");
}

TEST(RowSteps, FloatSumsCompensateRoundingAsCassandraDoes) {
  // Ten times 0.1 adds up to 0.9999999999999999 without the compensation.
  std::vector<ResultRow> rows(10, row({{"d", Value::float64(0.1)}}));
  EXPECT_EQ(run("SELECT SUM(d) FROM t", rows), "{Sum_d=Float(1.0)}");
  std::vector<ResultRow> infinite = {row({{"d", Value::float64(1e308)}}), row({{"d", Value::float64(1e308)}}),
                                     row({{"d", Value::float64(1e308)}})};
  EXPECT_EQ(run("SELECT SUM(d) FROM t", infinite), "{Sum_d=Float(inf)}");
  // An average goes on exactly once the double sum overflows, as Cassandra's
  // BigDecimal does (the quotient rounded half to even at the sum's scale):
  // the mean of values near the largest double is near them, not infinity.
  EXPECT_EQ(run("SELECT AVG(d) FROM t", infinite), "{Avg_d=Float(1e308)}");
  std::vector<ResultRow> largest(3, row({{"d", Value::float64(std::numeric_limits<double>::max())}}));
  largest.push_back(row({{"d", Value::float64(-std::numeric_limits<double>::max())}}));
  EXPECT_EQ(run("SELECT AVG(d) FROM t", largest), "{Avg_d=Float(8.988465674311578e307)}");
  std::vector<ResultRow> floats = {row({{"f", Value::float32(0.5f)}}), row({{"f", Value::float32(0.25f)}})};
  EXPECT_EQ(run("SELECT SUM(f), AVG(f) FROM t", floats), "{Avg_f=Float32(0.375), Sum_f=Float32(0.75)}");
}

TEST(RowSteps, SortIsStableWithNullsFirst) {
  std::vector<ResultRow> rows = {row({{"id", Value::integer(1)}, {"v", Value::integer(3)}}),
                                 row({{"id", Value::integer(2)}}),
                                 row({{"id", Value::integer(3)}, {"v", Value::integer(1)}}),
                                 row({{"id", Value::integer(4)}, {"v", Value::integer(1)}})};
  EXPECT_EQ(run("SELECT id FROM t ORDER BY v", rows),
            "{id=Integer(2)}{id=Integer(3)}{id=Integer(4)}{id=Integer(1)}");
}

// A sort longer than the pieces it is made of (so that it merges sorted
// runs) keeps rows that tie in the order they came, as one stable sort does.
TEST(RowSteps, SortOfManyRowsIsStable) {
  constexpr int kRows = 40000;
  std::vector<ResultRow> rows;
  std::vector<std::pair<int, int>> expected;
  for (int i = 0; i < kRows; ++i) {
    const int v = (i * 7919) % 13;
    rows.push_back(row({{"id", Value::integer(i)}, {"v", Value::integer(v)}}));
    expected.emplace_back(v, i);
  }
  std::stable_sort(expected.begin(), expected.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  auto plan = SelectOptimizer::optimize(parse("SELECT id, v FROM t ORDER BY v DESC"));
  ASSERT_TRUE(plan);
  const auto& sort = *std::find_if(plan->steps.begin(), plan->steps.end(),
                                   [](const SelectPlanStep& s) { return std::holds_alternative<SortStep>(s); });
  auto sorted = apply_row_step(kStepsClock, sort, std::move(rows));
  ASSERT_TRUE(sorted) << sorted.error().to_string();
  ASSERT_EQ(sorted->size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(sorted->at(i).find("id")->get<Value::Kind::Integer>(), expected[i].second) << i;
  }
}

// Every step over many rows asks whether the caller stops the call (a
// Ctrl-C), and ends Interrupted when it does; asked nothing, it runs.
TEST(RowSteps, StepsOverManyRowsStopWhenTheCallerAsks) {
  constexpr int kRows = 3000;  // more rows than a step goes over between two asks
  std::vector<ResultRow> rows;
  for (int i = 0; i < kRows; ++i) {
    rows.push_back(row({{"k", Value::integer(i % 100)}, {"c", Value::integer(i)}, {"v", Value::integer(i % 7)}},
                       {static_cast<std::uint8_t>(i % 100)}));
  }
  const std::vector<std::string> queries = {
      "SELECT k, c FROM t WHERE v > 2",               // a filter of the rows held
      "SELECT k, COUNT(*), MAX(v) FROM t GROUP BY k, c",  // groups made, aggregated rows built
      "SELECT k, COUNT(*) FROM t",                     // aggregates of one group
      "SELECT c FROM t ORDER BY v",                    // a sort
      "SELECT k FROM t PER PARTITION LIMIT 2",
      "SELECT DISTINCT k FROM t",
      "SELECT k, c + 1 FROM t",                        // a computed projection
      "SELECT k, c FROM t",                            // a plain one
  };
  for (const std::string& query : queries) {
    auto plan = SelectOptimizer::optimize(parse(query));
    ASSERT_TRUE(plan) << query;
    for (const SelectPlanStep& step : plan->steps) {
      if (std::holds_alternative<ScanStep>(step) || std::holds_alternative<LimitStep>(step)) continue;
      EXPECT_TRUE(apply_row_step(kStepsClock, step, rows)) << query;
      test::StopAfter stop(0);
      const ScopedInterruptCheck installed(stop);
      auto stopped = apply_row_step(kStepsClock, step, rows);
      ASSERT_FALSE(stopped) << query << ": step " << step.index();
      EXPECT_EQ(stopped.error().kind(), ErrorKind::Interrupted) << query;
    }
  }
}

// The aggregated rows of many groups are built one by one, asking between
// them: a Ctrl-C after the last row was read stops a large GROUP BY there.
TEST(RowSteps, BuildingTheGroupsStopsWhenTheCallerAsks) {
  auto plan = SelectOptimizer::optimize(parse("SELECT k, SUM(v) FROM t GROUP BY k"));
  ASSERT_TRUE(plan);
  const AggregateArguments arguments;
  RowAggregator aggregator(*plan->aggregation, arguments, &kStepsClock);
  for (int i = 0; i < 5000; ++i) {
    const auto key = static_cast<std::uint8_t>(i % 251);
    ASSERT_TRUE(aggregator.add(row({{"k", Value::integer(i)}, {"v", Value::integer(1)}}, {key, 1})));
  }
  test::StopAfter stop(0);
  const ScopedInterruptCheck installed(stop);
  auto finished = aggregator.finish();
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error().kind(), ErrorKind::Interrupted);
}

TEST(RowSteps, ProjectRowsShareNameObjects) {
  ProjectStep step;
  step.items.push_back(testing::aliased(
      testing::arithmetic(testing::column("k"), cql::ArithmeticOperator::Add, testing::literal(Value::bigint(1))), "j"));
  auto projected = project_rows(kStepsClock, step, sales());
  ASSERT_TRUE(projected);
  ASSERT_EQ(projected->size(), 5u);
  EXPECT_EQ(projected->at(0).values.begin()->first.view().data(), projected->at(4).values.begin()->first.view().data());
  EXPECT_TRUE(projected->at(0).partition_key.empty());
  EXPECT_EQ(rows_text(*projected), "{j=Integer(2)}{j=Integer(2)}{j=Integer(3)}{j=Integer(4)}{j=Integer(4)}");
}

TEST(RowSteps, PlainProjectionNarrowsRowsOfSharedAndOwnShapes) {
  // Rows of one step share a shape; rows built one by one have their own.
  // Each keeps exactly the selected columns it holds, and its partition.
  const auto shared = std::make_shared<const RowShape>(
      std::vector<ColumnName>{ColumnName("k"), ColumnName("a"), ColumnName("b")});
  std::vector<ResultRow> rows(2);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    rows[i].values = RowValues(shared);
    rows[i].values.set(0, Value::integer(static_cast<std::int32_t>(i)));
    rows[i].values.set(2, Value::integer(7));
    rows[i].partition_key = Bytes{static_cast<std::uint8_t>(i)};
  }
  rows.push_back(row({{"b", Value::integer(8)}, {"a", Value::integer(9)}}));
  rows.push_back(row({{"k", Value::integer(5)}}));
  ProjectStep step;
  step.items = {testing::column("b"), testing::column("k")};
  auto projected = project_rows(kStepsClock, step, std::move(rows));
  ASSERT_TRUE(projected);
  EXPECT_EQ(rows_text(*projected), "{b=Integer(7), k=Integer(0)}{b=Integer(7), k=Integer(1)}{b=Integer(8)}{k=Integer(5)}");
  EXPECT_EQ(projected->at(1).partition_key.bytes(), Bytes{1});

  step.distinct = true;
  std::vector<ResultRow> twice;
  twice.push_back(row({{"b", Value::integer(1)}, {"k", Value::integer(2)}, {"a", Value::integer(3)}}));
  twice.push_back(row({{"b", Value::integer(1)}, {"k", Value::integer(2)}, {"a", Value::integer(4)}}));
  auto distinct = project_rows(kStepsClock, step, std::move(twice));
  ASSERT_TRUE(distinct);
  EXPECT_EQ(rows_text(*distinct), "{b=Integer(1), k=Integer(2)}");
}

}  // namespace
}  // namespace hx::query
