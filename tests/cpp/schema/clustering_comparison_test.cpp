/*
 * Checks how single values, whole clusterings and range tombstone bounds are ordered, first on
 * hand-written cases and then on rows dumped from real SSTables. Small helpers build clusterings,
 * columns and schemas, and the tests pass them to the value comparison, the schema comparison, its
 * fallback and ClusteringComparator, which have to agree where they overlap. Bounds and rows are
 * sorted together as positions, and a randomized test checks that this relation is fit for
 * sorting. The SSTable tests take the order of rows in a file as the truth: each row has to
 * compare as -1 against the next one in its partition.
 */
#include "schema/clustering_comparison.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include <gmp.h>
#include <nlohmann/json.hpp>

#include "types/value_text.h"
#include "types/json_value.h"

namespace hx {
namespace {

// Names the values c0, c1 and so on in argument order. Passing fewer values than the schema has
// columns makes a prefix.
Clustering cl(std::initializer_list<Value> values) {
  Clustering c;
  int i = 0;
  for (const Value& v : values) c.emplace_back("c" + std::to_string(i++), v);
  return c;
}

// Takes pairs of type text and direction. The second loop numbers the positions from 0 in list
// order.
std::vector<ClusteringColumn> columns(std::initializer_list<std::pair<const char*, ClusteringOrder>> cols) {
  std::vector<ClusteringColumn> out;
  std::uint64_t pos = 0;
  for (const auto& [type, order] : cols) out.push_back(ClusteringColumn{"c" + std::to_string(pos), type, pos, order});
  for (auto& c : out) c.position = pos++;
  return out;
}

// Dashes are skipped, and the extra increment in the body steps over the second digit of a pair,
// so "6ba7" gives 0x6B and 0xA7. Text with fewer than 32 digits leaves the remaining bytes zero.
Uuid parse_uuid(std::string_view text) {
  Uuid u{};
  size_t j = 0;
  for (size_t i = 0; i + 1 < text.size() && j < 16; ++i) {
    if (text[i] == '-') continue;
    u[j++] = static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16));
    ++i;
  }
  return u;
}

// Some rows hold less obvious rules. The varints are empty, -1, 0 and 256, and decimal(1, {0x05})
// is 0.5, between -1 and 1. The version 1 uuid comes before the version 4 one although its first
// byte, 0x6B, is larger than 0x12. Lists compare element by element before length, so [1, 1, 9]
// comes before [1, 2]. Blobs and text compare as unsigned bytes, which puts 0x80 after 0x7F.
TEST(ClusteringComparisonTest, ValuesInAscendingOrder) {
  // NaN sorts after infinity and equals itself here, unlike with the built-in operators. Negative
  // zero also comes strictly before positive zero.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Each row: values of one kind in strictly ascending order.
  const std::vector<std::vector<Value>> orders = {
      {Value::null(), Value::integer(-5)},
      {Value::boolean(false), Value::boolean(true)},
      {Value::tinyint(-128), Value::tinyint(0), Value::tinyint(127)},
      {Value::smallint(-2), Value::smallint(3)},
      {Value::integer(INT32_MIN), Value::integer(-1), Value::integer(0), Value::integer(INT32_MAX)},
      {Value::date(-1), Value::date(0), Value::date(1)},
      {Value::bigint(-1), Value::bigint(2)},
      {Value::timestamp(-1), Value::timestamp(0)},
      {Value::time(0), Value::time(86399999999999)},
      {Value::float64(-inf), Value::float64(-1), Value::float64(-0.0), Value::float64(0.0), Value::float64(inf),
       Value::float64(nan)},
      {Value::float32(-0.0f), Value::float32(0.0f), Value::float32(std::nanf(""))},
      {Value::text(""), Value::text("ab"), Value::text("abc"), Value::text("abd"), Value::text("z"),
       Value::text("\xC3\xA9")},
      {Value::blob({}), Value::blob({0x00}), Value::blob({0x7F}), Value::blob({0x80}), Value::blob({0xFF})},
      {Value::inet({}), Value::inet({1, 2, 3, 4}), Value::inet({255, 255, 255, 255})},
      {Value::varint({}), Value::varint({0xFF}), Value::varint({0x00}), Value::varint({0x01, 0x00})},
      {Value::decimal(0, {0xFF}), Value::decimal(1, {0x05}), Value::decimal(0, {0x01})},
      {Value::uuid(parse_uuid("6ba7b810-9dad-11d1-80b4-00c04fd430c8")),
       Value::uuid(parse_uuid("123e4567-e89b-42d3-a456-556642440000"))},
      {Value::list({Value::integer(1), Value::integer(1), Value::integer(9)}),
       Value::list({Value::integer(1), Value::integer(2)}),
       Value::list({Value::integer(1), Value::integer(2), Value::integer(0)})},
      {Value::set({}), Value::set({Value::text("a")})},
      {Value::tuple({Value::integer(1), Value::null()}), Value::tuple({Value::integer(1), Value::text("a")})},
      {Value::map({MapEntry{Value::text("a"), Value::integer(2)}}),
       Value::map({MapEntry{Value::text("a"), Value::integer(3)}}),
       Value::map({MapEntry{Value::text("b"), Value::integer(0)}})},
      {Value::frozen(Value::integer(1)), Value::frozen(Value::integer(2))},
      {Value::udt(UdtValue{"p", "ks", {UdtField{"x", std::nullopt}}}),
       Value::udt(UdtValue{"p", "ks", {UdtField{"x", Value::integer(0)}}})},
      {Value::duration(0, 0, 1), Value::duration(0, 1, 0), Value::duration(1, 0, 0)},
  };
  for (const auto& order : orders) {
    for (size_t i = 0; i < order.size(); ++i) {
      auto self = compare_clustering_values(order[i], order[i]);
      ASSERT_TRUE(self);
      EXPECT_EQ(*self, 0) << debug_value(order[i]);
      // Compares a value with all later ones in its row, not just its neighbour, and in both
      // directions, so a relation that is not transitive or not antisymmetric shows up.
      for (size_t j = i + 1; j < order.size(); ++j) {
        auto r = compare_clustering_values(order[i], order[j]);
        ASSERT_TRUE(r) << r.error().to_string();
        EXPECT_EQ(*r, -1) << debug_value(order[i]) << " vs " << debug_value(order[j]);
        EXPECT_EQ(*compare_clustering_values(order[j], order[i]), 1);
      }
    }
  }
  // The sign of a NaN makes no difference.
  EXPECT_EQ(*compare_clustering_values(Value::float64(nan), Value::float64(-nan)), 0);
  // The same number at two scales: 10 with scale 1 and 100 with scale 2 are both 1, so the
  // unscaled bytes must not decide.
  EXPECT_EQ(*compare_clustering_values(Value::decimal(1, {0x0A}), Value::decimal(2, {0x64})), 0);
  EXPECT_EQ(*compare_clustering_values(Value::null(), Value::null()), 0);
}

// Numbers are not widened to a common type: 1 as an int and 1 as a bigint give an error, not
// equality. A mismatch between list elements comes out as the error of the whole comparison.
TEST(ClusteringComparisonTest, DifferentKindsAreRefused) {
  auto r = compare_clustering_values(Value::integer(1), Value::bigint(1));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Invalid input: Cannot compare values of different types: Integer(1) vs BigInt(1)");
  auto nested = compare_clustering_values(Value::list({Value::text("a")}), Value::list({Value::integer(1)}));
  ASSERT_FALSE(nested);
  EXPECT_EQ(nested.error().kind(), ErrorKind::InvalidInput);
}

TEST(ClusteringComparisonTest, SchemaOrder) {
  // The second column descends, so (1, 7) comes before (1, 5), while a difference in the first
  // column decides before the second is looked at.
  const auto cols = columns({{"int", ClusteringOrder::Asc}, {"int", ClusteringOrder::Desc}});
  struct Case {
    Clustering a;
    Clustering b;
    int expected;
  };
  // A missing trailing column counts as null: (1) equals (1, null), and both come before (1, x)
  // even though the second column descends. Direction reverses values but does not move null from
  // the front.
  const std::vector<Case> cases = {
      {cl({Value::integer(1), Value::integer(7)}), cl({Value::integer(1), Value::integer(5)}), -1},
      {cl({Value::integer(1), Value::integer(5)}), cl({Value::integer(2), Value::integer(0)}), -1},
      {cl({Value::integer(1)}), cl({Value::integer(1), Value::integer(5)}), -1},
      {cl({Value::integer(1), Value::null()}), cl({Value::integer(1)}), 0},
      {cl({Value::integer(1), Value::null()}), cl({Value::integer(1), Value::integer(-9)}), -1},  // null first in Desc
      {cl({}), cl({}), 0},
  };
  for (const auto& c : cases) {
    auto r = compare_clusterings(c.a, c.b, cols);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(*r, c.expected);
    // Swapping the arguments has to negate the result exactly, and 0 stays 0.
    EXPECT_EQ(*compare_clusterings(c.b, c.a, cols), -c.expected);
    EXPECT_EQ(compare_clusterings_with_fallback(c.a, c.b, cols), c.expected);
  }
  // One clustering longer than the schema is enough for an error. The message gives both lengths
  // and then the number of columns, here 3 and 1 against 2.
  auto too_many = compare_clusterings(cl({Value::integer(1), Value::integer(2), Value::integer(3)}),
                                      cl({Value::integer(1)}), cols);
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error().to_string(), "Schema error: Clustering key has more columns than schema: 3 / 1 > 2");
  // The schema comparison reports mixed kinds as an error; the two calls below have to produce an
  // order for the same input.
  auto mismatch = compare_clusterings(cl({Value::integer(1)}), cl({Value::bigint(2)}), cols);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().kind(), ErrorKind::InvalidInput);
  // The schema-less order compares the debug renderings: "BigInt(2)" < "Integer(1)".
  EXPECT_EQ(clustering_cmp_checked(cl({Value::integer(1)}), cl({Value::bigint(2)})), 1);
  // The column types cannot order this pair, so the fallback gives the schema-less answer: 1,
  // because "I" comes after "B".
  EXPECT_EQ(compare_clusterings_with_fallback(cl({Value::integer(1)}), cl({Value::bigint(2)}), cols), 1);
  // Without a schema, a prefix still comes before the longer clustering.
  EXPECT_EQ(clustering_cmp_checked(cl({Value::integer(1)}), cl({Value::integer(1), Value::integer(0)})), -1);
}

TEST(ClusteringComparisonTest, TimeuuidColumnsUseTheirOwnOrder) {
  // Equal timestamps: timeuuid compares the last bytes signed (0x80 < 0x00),
  // uuid unsigned.
  const Value high = Value::uuid(parse_uuid("13814000-1dd2-11b2-8080-808080808080"));
  // Both values share their first eight bytes, and with them the timestamp and version, so only
  // the last eight can decide. As a signed byte 0x80 is -128, below 0.
  const Value low = Value::uuid(parse_uuid("13814000-1dd2-11b2-0000-000000000000"));
  EXPECT_EQ(*compare_clusterings(cl({high}), cl({low}), columns({{"timeuuid", ClusteringOrder::Asc}})), -1);
  EXPECT_EQ(*compare_clusterings(cl({high}), cl({low}), columns({{"uuid", ClusteringOrder::Asc}})), 1);
  // The type name is matched whatever its letter case, and Desc turns the -1 of the ascending case
  // into 1.
  EXPECT_EQ(*compare_clusterings(cl({high}), cl({low}), columns({{"TimeUUID", ClusteringOrder::Desc}})), 1);
  // The timeuuid rule has to reach elements inside frozen and list, although the values themselves
  // are plain uuids that do not tell the two types apart.
  const auto nested = columns({{"frozen<list<timeuuid>>", ClusteringOrder::Asc}});
  EXPECT_EQ(*compare_clusterings(cl({Value::frozen(Value::list({high}))}), cl({Value::frozen(Value::list({low}))}), nested),
            -1);
  // The same column type also orders lists that carry no frozen wrapper.
  EXPECT_EQ(ClusteringComparator(nested).compare(cl({Value::list({high})}), cl({Value::list({low})})), -1);
}

// The tests using this compare by clustering keys only, so the keyspace and table names are just
// filled in.
TableSchema schema_with(std::vector<ClusteringColumn> cks) {
  TableSchema s;
  s.keyspace = "ks";
  s.table = "t";
  s.clustering_keys = std::move(cks);
  return s;
}

// Pairs a position with a label, so that a wrong sort order can be read from the failure message.
// Row positions are made from an address, so the tests keep the clusterings in locals that outlive
// the items.
struct Item {
  std::string name;
  ClusteringPosition position;
};

// Sorts a copy, leaving the caller's list in its shuffled order for further checks.
std::vector<std::string> sorted_names(const TableSchema& schema, std::vector<Item> items) {
  sort_by_clustering(schema, items, [](const Item& i) { return i.position; });
  std::vector<std::string> names;
  for (const auto& i : items) names.push_back(i.name);
  return names;
}

// At one clustering, an exclusive end and an inclusive start belong before the row, and an
// inclusive end and an exclusive start after it. That way a range from inclusive start to
// inclusive end encloses the row, and an exclusive one leaves it out.
TEST(ClusteringComparisonTest, BoundsAndRowsAtOneClustering) {
  const TableSchema schema = schema_with(columns({{"int", ClusteringOrder::Asc}}));
  const Clustering five = cl({Value::integer(5)});
  const auto incl = RangeTombstoneBound::inclusive(five);
  const auto excl = RangeTombstoneBound::exclusive(five);
  const auto bottom = RangeTombstoneBound::bottom();
  const auto top = RangeTombstoneBound::top();
  const std::vector<Item> items = {
      {"row", ClusteringPosition::row(&five)},
      {"incl end", ClusteringPosition::bound_of(incl, false)},
      {"excl start", ClusteringPosition::bound_of(excl, true)},
      {"incl start", ClusteringPosition::bound_of(incl, true)},
      {"excl end", ClusteringPosition::bound_of(excl, false)},
      {"boundary 5", ClusteringPosition::boundary(five, 5)},
      {"boundary 2", ClusteringPosition::boundary(five, 2)},
      {"bottom start", ClusteringPosition::bound_of(bottom, true)},
      {"top end", ClusteringPosition::bound_of(top, false)},
  };
  // Of the two boundaries at 5, the one made with 2 lies before the row and the one made with 5
  // after it. The bottom and top bounds enclose everything else.
  const std::vector<std::string> expected = {"bottom start", "excl end",   "incl start", "boundary 2", "row",
                                             "boundary 5",   "incl end",   "excl start", "top end"};
  EXPECT_EQ(sorted_names(schema, items), expected);
  // The free function and the comparator must answer alike for all 81 ordered pairs of the nine
  // items, an item with itself included.
  for (const auto& a : items) {
    for (const auto& b : items) {
      EXPECT_EQ(compare_clustering_bounds(schema, a.position, b.position),
                ClusteringComparator(schema.clustering_keys).position_less(a.position, b.position));
    }
  }
}

TEST(ClusteringComparisonTest, PrefixBoundsCoverTheirRows) {
  // (a Asc, b Desc): bounds on the prefix (1) enclose every row (1, x).
  const TableSchema schema = schema_with(columns({{"int", ClusteringOrder::Asc}, {"int", ClusteringOrder::Desc}}));
  // This clustering leaves out the second column, so its bounds compare equal to any (1, x) on the
  // columns they have. Their kind then puts them before or after all those rows.
  const Clustering one = cl({Value::integer(1)});
  const Clustering r17 = cl({Value::integer(1), Value::integer(7)});
  const Clustering r15 = cl({Value::integer(1), Value::integer(5)});
  const Clustering r05 = cl({Value::integer(0), Value::integer(5)});
  const Clustering r20 = cl({Value::integer(2), Value::integer(0)});
  const auto incl = RangeTombstoneBound::inclusive(one);
  const auto excl = RangeTombstoneBound::exclusive(one);
  const std::vector<Item> items = {
      {"(2,0)", ClusteringPosition::row(&r20)},       {"incl end (1)", ClusteringPosition::bound_of(incl, false)},
      {"(1,5)", ClusteringPosition::row(&r15)},       {"excl start (1)", ClusteringPosition::bound_of(excl, true)},
      {"(1,7)", ClusteringPosition::row(&r17)},       {"incl start (1)", ClusteringPosition::bound_of(incl, true)},
      {"excl end (1)", ClusteringPosition::bound_of(excl, false)}, {"(0,5)", ClusteringPosition::row(&r05)},
      {"static", ClusteringPosition::row(nullptr)},
  };
  // The descending second column puts (1, 7) before (1, 5) but does not move the bounds around
  // them. The static row, made from a null pointer, comes before everything.
  const std::vector<std::string> expected = {"static",       "(0,5)",          "excl end (1)",
                                             "incl start (1)", "(1,7)",        "(1,5)",
                                             "incl end (1)", "excl start (1)", "(2,0)"};
  EXPECT_EQ(sorted_names(schema, items), expected);
}

TEST(ClusteringComparisonTest, SortIsAStrictWeakOrdering) {
  // Random clusterings with mixed kinds, nulls, prefixes and unorderable
  // kinds: the relation must be irreflexive and transitive, and equivalence
  // transitive too, or sorting is undefined.
  std::mt19937 rng(7);
  // Holds values that are close but not the same: a varint 1 in one byte and in two, both zeros,
  // and an int and a bigint of 1. Mixed kinds within one column are where separate comparison
  // rules could contradict each other.
  const std::vector<Value> pool = {Value::null(),         Value::integer(1),      Value::integer(2),
                                   Value::bigint(1),      Value::text("a"),       Value::text(""),
                                   Value::float64(std::nan("")), Value::float64(-0.0), Value::float64(0.0),
                                   Value::json(JsonValue::parse("[1]")), Value::varint({0x00, 0x01}),
                                   Value::varint({0x01})};
  std::vector<Clustering> clusterings;
  for (int i = 0; i < 40; ++i) {
    Clustering c;
    // Gives zero to three columns. Three is one more than the schema has, so clusterings the
    // schema comparison refuses can take part as well.
    const int n = static_cast<int>(rng() % 4);
    for (int j = 0; j < n; ++j) c.emplace_back("c", pool[rng() % pool.size()]);
    clusterings.push_back(std::move(c));
  }
  std::vector<RangeTombstoneBound> bounds;
  for (int i = 0; i < 10; ++i) bounds.push_back(RangeTombstoneBound::inclusive(clusterings[i]));
  bounds.push_back(RangeTombstoneBound::bottom());
  bounds.push_back(RangeTombstoneBound::top());
  std::vector<ClusteringPosition> positions;
  // These positions are made from addresses of the vector's elements, so clusterings must not grow
  // from here on.
  for (const auto& c : clusterings) positions.push_back(ClusteringPosition::row(&c));
  // Even indexes become starts and odd ones ends, which makes bottom (index 10) a start and top
  // (index 11) an end.
  for (size_t i = 0; i < bounds.size(); ++i) positions.push_back(ClusteringPosition::bound_of(bounds[i], i % 2 == 0));
  const TableSchema schema = schema_with(columns({{"int", ClusteringOrder::Desc}, {"text", ClusteringOrder::Asc}}));
  const ClusteringComparator comparator(schema.clustering_keys);
  const auto less = [&](size_t a, size_t b) { return comparator.position_less(positions[a], positions[b]); };
  // Neither before the other: the sense in which a sort treats two items as equal.
  const auto equiv = [&](size_t a, size_t b) { return !less(a, b) && !less(b, a); };
  const size_t n = positions.size();
  // With 40 rows and 12 bounds there are 52 positions, so the three loops check 140,608 triples.
  for (size_t a = 0; a < n; ++a) {
    EXPECT_FALSE(less(a, a));
    for (size_t b = 0; b < n; ++b) {
      for (size_t c = 0; c < n; ++c) {
        if (less(a, b) && less(b, c)) EXPECT_TRUE(less(a, c)) << a << " " << b << " " << c;
        // Transitive less alone is not enough: if a ties with b and b with c while a comes before
        // c, the sorted result would depend on the input order.
        if (equiv(a, b) && equiv(b, c)) EXPECT_TRUE(equiv(a, c)) << a << " " << b << " " << c;
      }
    }
  }
}

// --- Against the row order of real Cassandra SSTables -------------------

Bytes varint_bytes(const std::string& decimal) {
  // Turns decimal text into big-endian two's complement bytes, going through GMP because the
  // numbers may not fit a built-in integer. For example, 127 gives 7F, 128 gives 00 80 and -1
  // gives FF.
  mpz_t v, m;
  mpz_init_set_str(v, decimal.c_str(), 10);
  const bool negative = mpz_sgn(v) < 0;
  // mpz_sizeinbase ignores the sign and returns 1 for zero. The extra bit leaves room for the
  // sign: 128 needs 8 bits plus one, so two bytes, and is not read back as -128.
  size_t bits = mpz_sizeinbase(v, 2) + 1;
  size_t n = (bits + 7) / 8;
  mpz_init(m);
  if (negative) {  // two's complement: 2^(8n) + v
    mpz_ui_pow_ui(m, 2, 8 * n);
    mpz_add(v, v, m);
  }
  Bytes out(n, 0);
  size_t count = 0;
  std::vector<std::uint8_t> raw((mpz_sizeinbase(v, 2) + 7) / 8 + 1);
  // Writes the most significant byte first. Zero exports no bytes at all, so count becomes 0 and
  // the output keeps its single 00.
  mpz_export(raw.data(), &count, 1, 1, 1, 0, v);
  // Aligned to the right, so that a number shorter than n bytes keeps its leading zeros.
  std::copy(raw.begin(), raw.begin() + count, out.end() - count);
  if (negative) std::fill(out.begin(), out.end() - count, 0xFF);
  // GMP numbers hold memory that has to be released by hand.
  mpz_clear(v);
  mpz_clear(m);
  return out;
}

// The type has two uses: it selects how the JSON value is read and becomes the type of the
// one-column schema in the comparison.
struct Column {
  const char* partition;  // the partition whose rows vary this column
  size_t index;           // its place in the clustering
  const char* type;
};

// The varying column's values of each row of one partition, in file order,
// skipping empty values (which this value model does not hold).
std::vector<Value> column_in_file_order(const std::string& path, const Column& col) {
  std::ifstream in(path);
  std::string line;
  std::vector<Value> out;
  // Captures the text between the brackets up to the first closing one, so it suits clusterings
  // without nested arrays. It is needed because parsed JSON no longer has the exact digits of a
  // long varint.
  const std::regex raw_clustering("\"clustering\":\\[([^\\]]*)\\]");
  while (std::getline(in, line)) {
    const auto doc = nlohmann::json::parse(line);
    // Partitions are told apart by the first component of their key, which here is a column name
    // such as "uuid".
    if (doc["partition"]["key"][0] != col.partition) continue;
    auto raw_it = std::sregex_iterator(line.begin(), line.end(), raw_clustering);
    for (const auto& row : doc["rows"]) {
      if (row["type"] != "row") continue;
      // The match advances before the check for empty values, so a skipped row still uses up its
      // own match and the later ones stay aligned. Entries of other types do not advance it. The
      // varint branch takes the text after the last comma, so that column has to be the last of
      // the clustering.
      const std::string raw = (*raw_it++)[1];
      const auto& v = row["clustering"][col.index];
      if (v.is_string() && v.get<std::string>().empty()) continue;
      const std::string type = col.type;
      if (type == "uuid" || type == "timeuuid") {
        out.push_back(Value::uuid(parse_uuid(v.get<std::string>())));
      } else if (type == "text") {
        out.push_back(Value::text(v.get<std::string>()));
      } else if (type == "blob") {
        // Drops the two characters ahead of the hex digits.
        const std::string hex = v.get<std::string>().substr(2);
        Bytes b;
        for (size_t i = 0; i + 1 < hex.size(); i += 2) b.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        out.push_back(Value::blob(std::move(b)));
      } else if (type == "int") {
        out.push_back(Value::integer(v.get<std::int32_t>()));
      } else if (type == "bigint") {
        out.push_back(Value::bigint(v.get<std::int64_t>()));
      } else if (type == "varint") {
        // The raw number text: too long for a double.
        out.push_back(Value::varint(varint_bytes(raw.substr(raw.rfind(',') + 1))));
      } else if (type == "boolean") {
        out.push_back(Value::boolean(v.get<bool>()));
      }
    }
  }
  return out;
}

TEST(ClusteringComparisonTest, MatchesRowOrderOfRealSSTables) {
  const std::vector<Column> cols = {{"uuid", 16, "uuid"},  {"timeuuid", 14, "timeuuid"}, {"varint", 17, "varint"},
                                    {"text", 11, "text"},  {"blob", 2, "blob"},          {"int", 9, "int"},
                                    {"bigint", 1, "bigint"}, {"boolean", 3, "boolean"}};
  const std::string base = std::string(HALVEX_TEST_DATA_DIR) + "/cassandra-generated/";
  for (const std::string version : {"oa", "nb", "da"}) {
    // The dumps of version "da" have a different file name ending from the other two.
    const std::string format = version == "da" ? "-1-bti.jsonl" : "-1-big.jsonl";
    for (const auto& [table, order] : {std::pair{"clustering_asc-c95424e79d9037bba5b5ff9d3979139c", ClusteringOrder::Asc},
                                       std::pair{"clustering_desc-9ea830d0d571378b8a247cbfe8743dcb", ClusteringOrder::Desc}}) {
      const std::string path = base + version + "/set1_types/dump/set1_types/" + table + "/" + version + format;
      for (const auto& col : cols) {
        SCOPED_TRACE(version + " " + table + " " + col.type);
        const auto values = column_in_file_order(path, col);
        // Fewer than two values leave no pair to compare, so a wrong path or partition name fails
        // here instead of passing unnoticed.
        ASSERT_GE(values.size(), 2u);
        // Only one column varies within the partition, so a schema of that column alone, with the
        // table's direction, has to reproduce the file order.
        const std::vector<ClusteringColumn> schema = {ClusteringColumn{"c", col.type, 0, order}};
        for (size_t i = 0; i + 1 < values.size(); ++i) {
          auto r = compare_clusterings(cl({values[i]}), cl({values[i + 1]}), schema);
          ASSERT_TRUE(r);
          // The expected result is -1 for the descending table too: its values fall along the
          // file, and the schema's direction reverses the comparison.
          EXPECT_EQ(*r, -1) << debug_value(values[i]) << " then " << debug_value(values[i + 1]);
        }
      }
    }
  }
}

// frozen_keys (ck1 frozen<list<text>> ASC, ck2 frozen<address> DESC,
// ck3 tuple<int, text> ASC): frozen lists, user types with missing fields and
// tuples with nulls, in the order Cassandra wrote them.
Value address_of(const nlohmann::json& j) {
  // An empty optional marks a field as missing, which differs from a field holding a null value.
  // JSON null is turned into a missing field for street, city, tags and location.
  auto field = [&](const char* name, std::optional<Value> v) { return UdtField{name, std::move(v)}; };
  auto opt_text = [&](const char* name) -> std::optional<Value> {
    return j[name].is_null() ? std::nullopt : std::optional<Value>(Value::text(j[name].get<std::string>()));
  };
  std::optional<Value> tags;
  if (!j["tags"].is_null()) {
    std::vector<Value> elements;
    for (const auto& t : j["tags"]) elements.push_back(Value::text(t.get<std::string>()));
    tags = Value::set(std::move(elements));
  }
  std::optional<Value> location;
  if (!j["location"].is_null()) {
    // Both coordinates are read as numbers, so a location that is present must have x and y.
    location = Value::udt(UdtValue{"point", "set2_collections",
                                   {UdtField{"x", Value::float64(j["location"]["x"].get<double>())},
                                    UdtField{"y", Value::float64(j["location"]["y"].get<double>())}}});
  }
  // Fields keep the same order in each address, so the comparison meets like with like. The zip is
  // read without a null check and has to be present.
  return Value::frozen(Value::udt(UdtValue{"address", "set2_collections",
                                           {field("street", opt_text("street")), field("city", opt_text("city")),
                                            field("zip", Value::integer(j["zip"].get<std::int32_t>())),
                                            field("tags", std::move(tags)), field("location", std::move(location))}}));
}

TEST(ClusteringComparisonTest, FrozenAndTupleKeysMatchRealSSTables) {
  // The user type appears by name only, without its field definitions, so the address columns are
  // compared from what the values themselves carry.
  const std::vector<ClusteringColumn> schema = {
      ClusteringColumn{"ck1", "frozen<list<text>>", 0, ClusteringOrder::Asc},
      ClusteringColumn{"ck2", "frozen<address>", 1, ClusteringOrder::Desc},
      ClusteringColumn{"ck3", "tuple<int, text>", 2, ClusteringOrder::Asc}};
  const std::string path = std::string(HALVEX_TEST_DATA_DIR) +
                           "/cassandra-generated/oa/set2_collections/dump/set2_collections/"
                           "frozen_keys-9aa4435d6104362c88e24fa20ba76e52/oa-1-big.jsonl";
  std::ifstream in(path);
  std::string line;
  size_t checked = 0;
  while (std::getline(in, line)) {
    const auto doc = nlohmann::json::parse(line);
    std::vector<Clustering> rows;
    for (const auto& row : doc["rows"]) {
      if (row["type"] != "row") continue;
      const auto& c = row["clustering"];
      std::vector<Value> list;
      for (const auto& e : c[0]) list.push_back(Value::text(e.get<std::string>()));
      // A null tuple element stays in place as a null value, so the tuple has two elements either
      // way.
      const Value tuple = Value::tuple({Value::integer(c[2][0].get<std::int32_t>()),
                                        c[2][1].is_null() ? Value::null() : Value::text(c[2][1].get<std::string>())});
      rows.push_back({{"ck1", Value::frozen(Value::list(std::move(list)))}, {"ck2", address_of(c[1])}, {"ck3", tuple}});
    }
    // Only neighbours within one partition are compared, because clustering order starts again in
    // the next. A partition with no rows or just one adds nothing.
    for (size_t i = 0; i + 1 < rows.size(); ++i) {
      auto r = compare_clusterings(rows[i], rows[i + 1], schema);
      ASSERT_TRUE(r) << r.error().to_string();
      EXPECT_EQ(*r, -1) << "rows " << i << " and " << i + 1;
      ++checked;
    }
  }
  // Counts the pairs actually compared, so a missing or nearly empty dump cannot pass.
  EXPECT_GE(checked, 20u);
}

}  // namespace
}  // namespace hx
