/*
 * Exercises the logic around reading rows for a SELECT, on data built in memory: refusing
 * misplaced token() restrictions, turning clustering restrictions into a slice, assembling
 * partitions into result rows, and testing rows against restrictions. Small builders make the
 * schemas, layouts, restrictions and partitions that the tests feed in. A schema from table() is
 * passed on to layout_of(), so both name the same clustering columns in the same order. The
 * assembler tests also watch ownership: rows are read after their partition, and the rows beside
 * them, are gone.
 */
#include "query/select_fetch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "query/query_test_support.h"
#include "query/token_range.h"

namespace hx::query {
namespace {

using testing::row;

// The token column list stays nullopt, which marks a restriction on a plain column. For BETWEEN
// the first value is the lower bound and the second the upper.
PushedRestriction restriction_on(const char* name, RestrictionOp op, std::vector<Value> values) {
  return PushedRestriction{name, std::move(values), std::nullopt, op};
}

// The column list is what makes this a token() restriction; the target text names no columns, so a
// check of the arguments has to read the list.
PushedRestriction token(std::vector<std::string> columns, RestrictionOp op, std::int64_t bound) {
  return PushedRestriction{"token", {Value::bigint(bound)}, std::move(columns), op};
}

TableSchema table(std::vector<KeyColumn> keys, std::vector<ClusteringColumn> clustering) {
  TableSchema s;
  s.keyspace = "ks";
  s.table = "t";
  s.partition_keys = std::move(keys);
  s.clustering_keys = std::move(clustering);
  return s;
}

// The direction comes from the flag and not from the schema's ClusteringOrder, and it reaches the
// first clustering column alone. Regular and static columns are left for the caller to add.
ColumnLayout layout_of(const TableSchema& s, bool first_descending) {
  ColumnLayout l;
  for (const ClusteringColumn& c : s.clustering_keys) {
    ClusteringInfo info;
    info.name = c.name;
    l.clustering.push_back(info);
  }
  if (!l.clustering.empty()) l.clustering.front().descending = first_descending;
  return l;
}

// Big-endian, four bytes, the form in which Cassandra stores an int: 5 becomes 00 00 00 05 and -1
// becomes ff ff ff ff. The cast to unsigned comes first so that the shifts bring in zeros for
// negative values too; each narrowing cast then keeps the low eight bits.
Bytes int_bytes(std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  return Bytes{static_cast<std::uint8_t>(u >> 24), static_cast<std::uint8_t>(u >> 16),
               static_cast<std::uint8_t>(u >> 8), static_cast<std::uint8_t>(u)};
}

TEST(SelectFetchTest, TokenRestrictionsNameTheWholeKeyInOrder) {
  const TableSchema s = table({{"a", "int", 0}, {"b", "int", 1}}, {});
  EXPECT_TRUE(check_token_restriction({token({"a", "b"}, RestrictionOp::GreaterThan, 0)}, &s));
  // A restriction on a plain column passes even with a null schema, as there are no token()
  // arguments to compare with the key.
  EXPECT_TRUE(check_token_restriction({restriction_on("a", RestrictionOp::Equal, {Value::bigint(1)})}, nullptr));
  struct Case {
    std::vector<PushedRestriction> restrictions;
    const TableSchema* schema;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{token({"b", "a"}, RestrictionOp::GreaterThan, 0)},
       &s,
       "token() must be applied to the entire partition key in declared order (a, b); got token(b, a)"},
      {{token({"a"}, RestrictionOp::GreaterThan, 0)},
       &s,
       "token() must be applied to the entire partition key in declared order (a, b); got token(a)"},
      {{token({"k"}, RestrictionOp::Equal, 0)},
       nullptr,
       "token() restriction requires a known table schema to validate its argument against the partition key"},
  };
  for (const Case& c : cases) {
    auto status = check_token_restriction(c.restrictions, c.schema);
    ASSERT_FALSE(status) << c.message;
    EXPECT_EQ(status.error().kind(), ErrorKind::QueryExecution);
    EXPECT_NE(status.error().message().find(c.message), std::string::npos) << status.error().to_string();
  }
}

// A slice bounds the first clustering column by encoded values. IN names no single range, c2 is
// not the first column, text has no int form, and 2^40 does not fit the four bytes of an int, so
// those cases expect no slice. Nor is a part of the restrictions used: c > 1 would do alone, but
// beside c2 = 3 it gives none.
TEST(SelectFetchTest, ClusteringSlicesOfTheFirstColumn) {
  const TableSchema s = table({{"k", "int", 0}}, {{"c", "int", 0, ClusteringOrder::Asc}, {"c2", "int", 1}});
  struct Case {
    std::string name;
    std::vector<PushedRestriction> restrictions;
    bool descending = false;
    bool sliced = false;
    std::optional<std::pair<std::int32_t, bool>> start;  // value, inclusive
    std::optional<std::pair<std::int32_t, bool>> end;
  };
  // An equality gives the same inclusive bound at both ends, so c = 3 runs from 3 to 3; a
  // one-sided comparison leaves the other end open. The descending case keeps the schema's Asc and
  // flips the layout flag alone, which shows that the swap of bounds follows the layout.
  const std::vector<Case> cases = {
      {"c > 5", {restriction_on("c", RestrictionOp::GreaterThan, {Value::bigint(5)})}, false, true, {{5, false}}, {}},
      {"c >= 5 AND c < 9",
       {restriction_on("c", RestrictionOp::GreaterThanOrEqual, {Value::bigint(5)}),
        restriction_on("c", RestrictionOp::LessThan, {Value::bigint(9)})},
       false, true, {{5, true}}, {{9, false}}},
      {"c = 3", {restriction_on("c", RestrictionOp::Equal, {Value::bigint(3)})}, false, true, {{3, true}}, {{3, true}}},
      {"c BETWEEN 1 AND 4", {restriction_on("c", RestrictionOp::Between, {Value::bigint(1), Value::bigint(4)})}, false,
       true, {{1, true}}, {{4, true}}},
      // A descending column stores larger values first: the bounds swap.
      {"c > 5 descending", {restriction_on("c", RestrictionOp::GreaterThan, {Value::bigint(5)})}, true, true, {},
       {{5, false}}},
      {"c IN (1, 2)", {restriction_on("c", RestrictionOp::In, {Value::bigint(1), Value::bigint(2)})}},
      {"c2 = 3", {restriction_on("c2", RestrictionOp::Equal, {Value::bigint(3)})}},
      {"c > 1 AND c2 = 3",
       {restriction_on("c", RestrictionOp::GreaterThan, {Value::bigint(1)}), restriction_on("c2", RestrictionOp::Equal, {Value::bigint(3)})}},
      {"c > 'x'", {restriction_on("c", RestrictionOp::GreaterThan, {Value::text("x")})}},
      {"c > 2^40", {restriction_on("c", RestrictionOp::GreaterThan, {Value::bigint(1ll << 40)})}},
      {"no clustering restriction", {restriction_on("v", RestrictionOp::Equal, {Value::bigint(1)})}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto slice = clustering_slice(c.restrictions, s, layout_of(s, c.descending));
    ASSERT_EQ(slice.has_value(), c.sliced);
    if (!slice) continue;
    // An ASSERT that fails in here leaves the lambda alone, so the other bound and the later cases
    // are still checked.
    auto expect_bound = [](const std::optional<ClusteringBound>& got,
                           const std::optional<std::pair<std::int32_t, bool>>& want) {
      ASSERT_EQ(got.has_value(), want.has_value());
      if (!got) return;
      ASSERT_EQ(got->values.size(), 1u);
      EXPECT_EQ(got->values[0], std::optional<Bytes>(int_bytes(want->first)));
      EXPECT_EQ(got->inclusive, want->second);
    };
    expect_bound(slice->start, c.start);
    expect_bound(slice->end, c.end);
    // Holds for the descending case as well: its order is expressed by swapped bounds, not by a
    // reversed read.
    EXPECT_FALSE(slice->reverse);
  }
}

ColumnInfo regular(const char* name, bool in_schema = true) {
  ColumnInfo c;
  c.name = name;
  c.in_schema = in_schema;
  return c;
}

std::vector<std::string> names_of(const RowShape& shape) {
  std::vector<std::string> out;
  for (const ColumnName& n : shape.names()) out.push_back(n.str());
  return out;
}

// An assembler given the shape an earlier one built takes it only when it
// is the very shape it would build: the same names in the same slots.
TEST(SelectFetchTest, AssemblersShareAShapeOnlyWhenItIsTheirs) {
  const TableSchema s = table({{"k", "int", 0}}, {{"c", "int", 0, ClusteringOrder::Asc}});
  ColumnLayout base = layout_of(s, false);
  base.regular = {regular("a"), regular("b")};
  // With an empty column list the shape takes the partition key, the clustering columns, then the
  // regular columns in layout order, here k, c, a, b.
  const RowAssembler first(s, base, {}, false);
  const RowShapePtr known = first.shape();
  ASSERT_EQ(names_of(*known), (std::vector<std::string>{"k", "c", "a", "b"}));

  struct Case {
    std::string name;
    std::vector<ColumnInfo> regulars;
    std::vector<std::string> columns;
    bool shared;
    std::vector<std::string> names;
  };
  // The cases after the first each depart from the known layout in one way. The last has the very
  // names of the known shape in the same order, but by way of a column list, and still expects a
  // shape of its own.
  const std::vector<Case> cases = {
      {"same layout", {regular("a"), regular("b")}, {}, true, {"k", "c", "a", "b"}},
      {"columns in another order", {regular("b"), regular("a")}, {}, false, {"k", "c", "b", "a"}},
      {"one column more", {regular("a"), regular("b"), regular("d")}, {}, false, {"k", "c", "a", "b", "d"}},
      {"one column fewer", {regular("a")}, {}, false, {"k", "c", "a"}},
      {"a dropped column", {regular("a"), regular("b", false)}, {}, false, {"k", "c", "a"}},
      {"a column list", {regular("a"), regular("b")}, {"k", "c", "a", "b"}, false, {"k", "c", "a", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ColumnLayout layout = layout_of(s, false);
    layout.regular = c.regulars;
    const RowAssembler assembler(s, layout, c.columns, false, known);
    // Tests identity, not equal names: the column-list case has equal names and expects false
    // here.
    EXPECT_EQ(assembler.shape() == known, c.shared);
    EXPECT_EQ(names_of(*assembler.shape()), c.names);

    // Rows land in the slots of the names they hold, shared shape or not.
    Partition p;
    p.key = int_bytes(7);
    Row r;
    r.clustering = {Value::integer(3)};
    p.unfiltereds.emplace_back(std::move(r));
    std::vector<ResultRow> rows;
    assembler.append(p, rows);
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_NE(rows[0].find("k"), nullptr);
    EXPECT_EQ(rows[0].find("k")->get<Value::Kind::Integer>(), 7);
    ASSERT_NE(rows[0].find("c"), nullptr);
    EXPECT_EQ(rows[0].find("c")->get<Value::Kind::Integer>(), 3);
    // The row has no cells, so the regular columns get no entry although the shape has slots for
    // them; k and c are the two that count.
    EXPECT_EQ(rows[0].values.size(), 2u);
  }
}

// The row holds v as an integer and the restrictions hold bigints, so the comparison goes by
// number and not by kind. An absent column fails its restriction, and so does an empty IN list.
TEST(SelectFetchTest, RestrictionsOnRows) {
  // The row has no value named k: its token is computed from the partition key bytes given as the
  // second argument, not from a column.
  const ResultRow r = row({{"v", Value::integer(5)}, {"t", Value::text("abc")}}, int_bytes(1));
  struct Case {
    std::string name;
    PushedRestriction restriction;
    bool holds;
  };
  // Murmur3 token of the int key 1, as Cassandra computes it.
  constexpr std::int64_t kToken = -4069959284402364209;
  const std::vector<Case> cases = {
      {"v = 5", restriction_on("v", RestrictionOp::Equal, {Value::bigint(5)}), true},
      {"v IN (5)", restriction_on("v", RestrictionOp::In, {Value::bigint(5)}), true},
      {"v IN ()", restriction_on("v", RestrictionOp::In, {}), false},
      {"v > 4", restriction_on("v", RestrictionOp::GreaterThan, {Value::bigint(4)}), true},
      {"v BETWEEN 6 AND 9", restriction_on("v", RestrictionOp::Between, {Value::bigint(6), Value::bigint(9)}), false},
      {"absent = 1", restriction_on("w", RestrictionOp::Equal, {Value::bigint(1)}), false},
      // A comparison that cannot be made is never satisfied.
      {"t >= 5", restriction_on("t", RestrictionOp::GreaterThanOrEqual, {Value::bigint(5)}), false},
      {"t <= 5", restriction_on("t", RestrictionOp::LessThanOrEqual, {Value::bigint(5)}), false},
      {"token = own", token({"k"}, RestrictionOp::Equal, kToken), true},
      {"token > own", token({"k"}, RestrictionOp::GreaterThan, kToken), false},
      {"token >= own", token({"k"}, RestrictionOp::GreaterThanOrEqual, kToken), true},
      {"token < 0", token({"k"}, RestrictionOp::LessThan, 0), true},
  };
  for (const Case& c : cases) EXPECT_EQ(restrictions_match(r, {c.restriction}, TokenSelection({c.restriction})), c.holds) << c.name;
  EXPECT_TRUE(restrictions_match(r, {}, TokenSelection({})));
  // No token holds for a row without a partition key.
  const ResultRow keyless = row({{"v", Value::integer(5)}});
  // The bound admits every token below the maximum, so a false answer comes from the missing key
  // and not from the number.
  const std::vector<PushedRestriction> below_max = {token({"k"}, RestrictionOp::LessThan, INT64_MAX)};
  EXPECT_FALSE(restrictions_match(keyless, below_max, TokenSelection(below_max)));
}

// The token() comparisons select partitions together, as Cassandra reads
// them: over a range of the ring the minimum token bounds nothing (a start
// there is the ring's start, an end there its end); beside a key named by =
// or IN tokens compare as numbers, a start beyond the end wrapping around.
TEST(SelectFetchTest, TokenComparisonsSelectTogether) {
  const ResultRow r = row({{"k", Value::integer(1)}}, int_bytes(1));
  constexpr std::int64_t kToken = -4069959284402364209;  // of the int key 1
  constexpr std::int64_t kMin = INT64_MIN;
  using Op = RestrictionOp;
  const PushedRestriction named = restriction_on("k", Op::Equal, {Value::integer(1)});
  const PushedRestriction listed = restriction_on("k", Op::In, {Value::integer(1), Value::integer(2)});
  struct Case {
    std::string name;
    std::vector<PushedRestriction> restrictions;
    bool holds;
    std::optional<TokenBounds> scanned;  // the range a scan reads; none: the whole ring
  };
  // The scanned bounds are inclusive: > 0 becomes low 1, and > own - 1 becomes low own. A range
  // holding nothing is written as low INT64_MAX with high kMin, and so is > max, above which no
  // token exists. With k named, > 0 AND < own + 1 wraps: it takes tokens from 1 up and those up to
  // own, so the row matches; with < own the second stretch ends one short and it does not. One
  // low-high pair cannot hold two stretches, hence nullopt.
  const std::vector<Case> cases = {
      {"= min", {token({"k"}, Op::Equal, kMin)}, true, std::nullopt},
      {"<= min", {token({"k"}, Op::LessThanOrEqual, kMin)}, true, std::nullopt},
      {"< min", {token({"k"}, Op::LessThan, kMin)}, true, std::nullopt},
      {"> min", {token({"k"}, Op::GreaterThan, kMin)}, true, std::nullopt},
      {">= min AND < min", {token({"k"}, Op::GreaterThanOrEqual, kMin), token({"k"}, Op::LessThan, kMin)}, true,
       std::nullopt},
      {"> own - 1 AND <= min", {token({"k"}, Op::GreaterThan, kToken - 1), token({"k"}, Op::LessThanOrEqual, kMin)},
       true, TokenBounds{kToken, INT64_MAX}},
      {"> 0 AND < min", {token({"k"}, Op::GreaterThan, 0), token({"k"}, Op::LessThan, kMin)}, false,
       TokenBounds{1, INT64_MAX}},
      {"> max AND <= min", {token({"k"}, Op::GreaterThan, INT64_MAX), token({"k"}, Op::LessThanOrEqual, kMin)}, false,
       TokenBounds{INT64_MAX, kMin}},
      {"> 0 AND < own (empty)", {token({"k"}, Op::GreaterThan, 0), token({"k"}, Op::LessThan, kToken)}, false,
       TokenBounds{INT64_MAX, kMin}},
      // A key named by = or IN.
      {"k = 1 AND = min", {named, token({"k"}, Op::Equal, kMin)}, false, TokenBounds{kMin, kMin}},
      {"k = 1 AND <= min", {named, token({"k"}, Op::LessThanOrEqual, kMin)}, false, TokenBounds{kMin, kMin}},
      {"k = 1 AND > min", {named, token({"k"}, Op::GreaterThan, kMin)}, true, TokenBounds{kMin + 1, INT64_MAX}},
      {"k IN (1, 2) AND >= 0 AND <= min",
       {listed, token({"k"}, Op::GreaterThanOrEqual, 0), token({"k"}, Op::LessThanOrEqual, kMin)}, false,
       std::nullopt},
      {"k = 1 AND > 0 AND < own + 1 (wraps)",
       {named, token({"k"}, Op::GreaterThan, 0), token({"k"}, Op::LessThan, kToken + 1)}, true, std::nullopt},
      {"k = 1 AND > 0 AND < own (wraps)", {named, token({"k"}, Op::GreaterThan, 0), token({"k"}, Op::LessThan, kToken)},
       false, std::nullopt},
      {"k = 1 AND >= own AND <= own", {named, token({"k"}, Op::GreaterThanOrEqual, kToken),
                                        token({"k"}, Op::LessThanOrEqual, kToken)}, true, TokenBounds{kToken, kToken}},
      {"k = 1 AND > own AND <= own", {named, token({"k"}, Op::GreaterThan, kToken),
                                       token({"k"}, Op::LessThanOrEqual, kToken)}, false, TokenBounds{INT64_MAX, kMin}},
  };
  // In the last case the start and the end as written are both own, so nothing wraps, even though
  // the inclusive low, own + 1, would lie above the high; the range is empty.
  for (const Case& c : cases) {
    EXPECT_EQ(restrictions_match(r, c.restrictions, TokenSelection(c.restrictions)), c.holds) << c.name;
    const std::optional<TokenBounds> scanned = TokenSelection(c.restrictions).scan_bounds();
    ASSERT_EQ(scanned.has_value(), c.scanned.has_value()) << c.name;
    if (scanned) {
      EXPECT_EQ(scanned->low, c.scanned->low) << c.name;
      EXPECT_EQ(scanned->high, c.scanned->high) << c.name;
    }
  }
  // Keys the statement names by terms no restriction carries (collection
  // literals) are named keys too.
  const std::vector<PushedRestriction> wrapping = {token({"k"}, Op::GreaterThan, 0),
                                                   token({"k"}, Op::LessThan, kToken + 1)};
  // Without a named key the pair reads as a range of the ring from above 0 to own, which is empty.
  // The true flag makes the same list wrap, and own is the last token of the second stretch.
  EXPECT_FALSE(restrictions_match(r, wrapping, TokenSelection(wrapping)));
  EXPECT_TRUE(restrictions_match(r, wrapping, TokenSelection(wrapping, true)));
}

// A partition of key 'p' (text) with a static text, and two rows (clustering
// text) each with a short and a long text value.
struct AssemblyFixture {
  TableSchema schema = table({{"k", "text", 0}}, {{"c", "text", 0}});
  ColumnLayout layout;
  std::string long_value = std::string(300, 'x');

  AssemblyFixture() {
    layout = layout_of(schema, false);
    // This order fixes the column indexes that row_of() relies on: short is 0 and long is 1. The
    // static s, added below, is 0 among the statics.
    for (const char* name : {"short", "long"}) {
      ColumnInfo info;
      info.name = name;
      layout.regular.push_back(info);
    }
    ColumnInfo stat;
    stat.name = "s";
    layout.statics.push_back(stat);
  }

  // Gives value i its own cell and column i, so the position in values chooses the column: one
  // value alone sets short and leaves long unset. For a static row the same index counts among the
  // statics, and clustering is empty.
  static Row row_of(std::vector<Value> clustering, std::vector<Value> values) {
    Row r;
    r.clustering = std::move(clustering);
    for (std::uint32_t i = 0; i < values.size(); ++i) {
      r.columns.push_back(ColumnCells{i, i, 1, std::nullopt});
      Cell cell;
      cell.value = std::move(values[i]);
      r.cells.push_back(std::move(cell));
    }
    return r;
  }

  Partition partition() const {
    Partition p;
    p.key = Bytes{'p'};
    p.static_row = row_of({}, {Value::text("static value")});
    for (const char* c : {"c1", "c2"}) {
      p.unfiltereds.emplace_back(row_of({Value::text(c)}, {Value::text(std::string("short of ") + c),
                                                           Value::text(long_value)}));
    }
    return p;
  }
};

// Writes the values in slot order and then the partition key bytes, which the row holds apart from
// k. Columns without a value leave no trace, so a surplus entry shows up as well as a wrong one.
// The values must be text, as get<Text> is used on each.
std::vector<std::string> dumped(const std::vector<ResultRow>& rows) {
  std::vector<std::string> out;
  for (const ResultRow& r : rows) {
    std::string line;
    for (const auto& [name, value] : r.values) line += name.str() + "=" + value.get<Value::Kind::Text>() + ";";
    out.push_back(line + "key=" + std::string(r.partition_key.bytes().begin(), r.partition_key.bytes().end()));
  }
  return out;
}

// The rows of one partition share their slots' block and its static and
// key values; each row still holds its own values, and the rows outlive the
// partition and each other.
TEST(SelectFetchTest, RowsOfAPartitionEachHoldTheirOwnValues) {
  const AssemblyFixture f;
  const RowAssembler assembler(f.schema, f.layout, {}, false);
  std::vector<ResultRow> rows;
  {
    // Lives in this inner scope only, so it is destroyed before the rows are read; rows that
    // pointed into it would dangle.
    Partition p = f.partition();
    assembler.append(p, rows);
    // A partition of neither rows nor statics makes no row.
    Partition empty;
    empty.key = Bytes{'q'};
    assembler.append(empty, rows);
  }
  const std::vector<std::string> expected = {
      "k=p;c=c1;s=static value;short=short of c1;long=" + f.long_value + ";key=p",
      "k=p;c=c2;s=static value;short=short of c2;long=" + f.long_value + ";key=p",
  };
  EXPECT_EQ(dumped(rows), expected);
  // Equal addresses show that the two rows share one copy of the key bytes.
  EXPECT_EQ(rows[0].partition_key.data(), rows[1].partition_key.data());

  // Changing or dropping one row leaves the other alone.
  rows[0].values.set(rows[0].values.shape()->slot("s"), Value::text("changed"));
  ResultRow second = rows[1];
  rows.clear();
  // The static value is shared between the rows, so a set() that wrote in place would show as
  // s=changed here.
  EXPECT_EQ(dumped({second}), std::vector<std::string>{expected[1]});

  // A partition of only statics makes one row of them.
  Partition statics = f.partition();
  // The static row stays, and the one row made from it has no clustering value, so c is missing
  // from the expected line.
  statics.unfiltereds.clear();
  assembler.append(statics, rows);
  EXPECT_EQ(dumped(rows), std::vector<std::string>{"k=p;s=static value;key=p"});
}

TEST(SelectFetchTest, AWidePartitionsRowsKeepTheirValuesAcrossBlocks) {
  const AssemblyFixture f;
  const RowAssembler assembler(f.schema, f.layout, {}, false);
  // Around and past the rows one block of slots holds.
  for (int width : {1, 63, 64, 65, 150}) {
    SCOPED_TRACE(width);
    Partition p;
    p.key = Bytes{'w'};
    for (int i = 0; i < width; ++i) {
      p.unfiltereds.emplace_back(
          AssemblyFixture::row_of({Value::text("c" + std::to_string(i))}, {Value::text(f.long_value + std::to_string(i))}));
    }
    std::vector<ResultRow> rows;
    assembler.append(p, rows);
    ASSERT_EQ(rows.size(), static_cast<size_t>(width));
    // One row kept of many: its values outlive every other row.
    ResultRow kept = rows[width / 2];
    rows.erase(rows.begin() + width / 2);
    for (size_t i = 0; i < rows.size(); ++i) {
      // Undoes the shift left by the erase: with width 65 row 32 is taken out, so index 31 still
      // holds c31 while index 32 holds c33.
      const int n = static_cast<int>(i < static_cast<size_t>(width / 2) ? i : i + 1);
      EXPECT_EQ(rows[i].find("c")->get<Value::Kind::Text>(), "c" + std::to_string(n));
      EXPECT_EQ(rows[i].find("short")->get<Value::Kind::Text>(), f.long_value + std::to_string(n));
    }
    rows.clear();
    EXPECT_EQ(dumped({kept}), std::vector<std::string>{"k=w;c=c" + std::to_string(width / 2) + ";short=" + f.long_value +
                                                       std::to_string(width / 2) + ";key=w"});
  }
}

}  // namespace
}  // namespace hx::query
