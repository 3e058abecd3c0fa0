#include "query/select_executor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cql/select/select_parser.h"
#include "engine/engine_fixtures.h"
#include "engine/storage_engine.h"
#include "query/generated_answers.h"
#include "query/query_test_support.h"
#include "test_support/cassandra_rows_json.h"
#include "test_support/temp_dir.h"
#include "types/value_text.h"

namespace hx::query {
namespace {

namespace fs = std::filesystem;
using test::Json;
using testing::expect_rows;
using testing::only_columns;
using testing::rows_where;

// The reference time of live-rows.jsonl (2025-01-01T00:00:00Z).
constexpr std::int64_t kReferenceNow = 1735689600;
const std::vector<std::string> kFormats = {"oa", "nb", "da"};
const std::vector<std::string> kSets = {"set1_types", "set2_collections", "set3_deletions", "set4_compression",
                                        "set5_sizes"};

// One generated set opened as a database, with Cassandra's answers.
struct Database {
  fs::path set_dir;
  std::shared_ptr<StorageEngine> engine;
  std::unique_ptr<SelectExecutor> executor;

  Database(const std::string& format, const std::string& set_name)
      : set_dir(test::generated_set(format, set_name)),
        engine(testing::open_generated(set_dir)),
        executor(std::make_unique<SelectExecutor>(engine, std::make_shared<testing::FixedClock>(kReferenceNow))) {}

  std::vector<Json> live_rows(const std::string& key) const { return testing::live_rows(set_dir, key); }
  std::map<std::string, CqlType> column_types(const std::string& key) const {
    return testing::column_types(*engine, key);
  }
};

ResultSet run_select(const Database& db, const std::string& query) {
  auto result = db.executor->execute(query);
  EXPECT_TRUE(result) << query << ": " << result.error().to_string();
  return result ? std::move(*result) : ResultSet{};
}

TEST(SelectExecutorTest, SelectStarOfEveryTableIsCassandrasSelect) {
  size_t tables = 0;
  for (const std::string& format : kFormats) {
    for (const std::string& set_name : kSets) {
      SCOPED_TRACE(format + " " + set_name);
      const Database db(format, set_name);
      ASSERT_TRUE(db.engine);
      for (const std::string& key : db.engine->table_keys()) {
        const std::string table = key.substr(key.find('.') + 1);
        if (!db.engine->registry()->get_table_schema(set_name, table)) continue;  // vector columns: no schema
        ++tables;
        const ResultSet result = run_select(db, "SELECT * FROM " + key);
        expect_rows(result, db.live_rows(key), db.column_types(key), format + " SELECT * FROM " + key);
        EXPECT_EQ(result.access_path, AccessPath::FallbackKeyNotRestricted);
        EXPECT_EQ(result.plan_type, "TableScan");
      }
    }
  }
  EXPECT_GT(tables, 80u);
}

// Queries whose answer is a part of the table's SELECT *: Cassandra's rows
// filtered, cut or reordered as CQL defines.
TEST(SelectExecutorTest, KeyLookupsSlicesAndLimitsGiveCassandrasRows) {
  for (const std::string& format : kFormats) {
    SCOPED_TRACE(format);
    {
      const Database db(format, "set3_deletions");
      const std::string t = "set3_deletions.events";
      const auto all = db.live_rows(t);
      const auto types = db.column_types(t);
      ASSERT_FALSE(all.empty());
      auto pk_is = [](std::set<std::string> keys) {
        return [keys](const Json& r) { return keys.contains(r.at("pk").get<std::string>()); };
      };
      struct Case {
        std::string query;
        std::vector<Json> expected;
        AccessPath path;
      };
      std::vector<Json> p0 = rows_where(all, pk_is({"p0"}));
      std::vector<Json> p0_desc(p0.rbegin(), p0.rend());
      std::vector<Json> first_each;
      std::set<std::string> seen;
      for (const Json& r : all) {
        if (seen.insert(r.at("pk").get<std::string>()).second) first_each.push_back(r);
      }
      const std::vector<Case> cases = {
          {"SELECT * FROM " + t + " WHERE pk = 'p0'", p0, AccessPath::PartitionLookup},
          {"SELECT * FROM " + t + " WHERE pk = 'nothing'", {}, AccessPath::PartitionLookup},
          // Partitions of an IN list come in the order of their keys.
          {"SELECT * FROM " + t + " WHERE pk IN ('p1', 'p0', 'p1')",
           [&] {
             auto rows = rows_where(all, pk_is({"p0"}));
             for (const Json& r : rows_where(all, pk_is({"p1"}))) rows.push_back(r);
             return rows;
           }(),
           AccessPath::MultiPartitionLookup},
          {"SELECT * FROM " + t + " WHERE pk = 'p0' AND ck > 0",
           rows_where(p0, [](const Json& r) { return r.at("ck").get<int>() > 0; }), AccessPath::ClusteringSlice},
          {"SELECT * FROM " + t + " WHERE pk = 'p0' AND ck >= 1 AND ck < 3",
           rows_where(p0, [](const Json& r) { return r.at("ck").get<int>() >= 1 && r.at("ck").get<int>() < 3; }),
           AccessPath::ClusteringSlice},
          {"SELECT * FROM " + t + " WHERE pk = 'p0' AND ck IN (2, 0)",
           rows_where(p0, [](const Json& r) { return r.at("ck").get<int>() == 0 || r.at("ck").get<int>() == 2; }),
           AccessPath::PartitionLookup},
          {"SELECT * FROM " + t + " WHERE pk = 'p0' ORDER BY ck DESC", p0_desc, AccessPath::PartitionLookup},
          {"SELECT * FROM " + t + " WHERE pk = 'p0' ORDER BY ck DESC LIMIT 2",
           std::vector<Json>(p0_desc.begin(), p0_desc.begin() + std::min<size_t>(2, p0_desc.size())),
           AccessPath::PartitionLookup},
          {"SELECT * FROM " + t + " LIMIT 3", std::vector<Json>(all.begin(), all.begin() + std::min<size_t>(3, all.size())),
           AccessPath::FallbackKeyNotRestricted},
          {"SELECT * FROM " + t + " PER PARTITION LIMIT 1", first_each, AccessPath::FallbackKeyNotRestricted},
          {"SELECT * FROM " + t + " WHERE v = 'long ttl' ALLOW FILTERING",
           rows_where(all, [](const Json& r) { return r.at("v") == Json("long ttl"); }),
           AccessPath::FallbackKeyNotRestricted},
          {"SELECT pk, ck FROM " + t + " WHERE n >= 1 ALLOW FILTERING",
           only_columns(rows_where(all, [](const Json& r) { return r.at("n").is_number() && r.at("n").get<int>() >= 1; }),
                {"pk", "ck"}),
           AccessPath::FallbackKeyNotRestricted},
          {"SELECT DISTINCT pk FROM " + t, only_columns(first_each, {"pk"}), AccessPath::FallbackKeyNotRestricted},
      };
      for (const Case& c : cases) {
        const ResultSet result = run_select(db, c.query);
        expect_rows(result, c.expected, types, c.query);
        EXPECT_EQ(result.access_path, c.path) << c.query;
      }

      // Aggregates over an int column, as Cassandra computes them: COUNT a
      // bigint, SUM and AVG exact in the column's type.
      std::int64_t count = 0, sum = 0, min = INT64_MAX, max = INT64_MIN, with_n = 0;
      for (const Json& r : p0) {
        ++count;
        if (!r.at("n").is_number()) continue;
        const std::int64_t n = r.at("n").get<std::int64_t>();
        ++with_n;
        sum += n;
        min = std::min(min, n);
        max = std::max(max, n);
      }
      ASSERT_GT(with_n, 0);
      const std::vector<std::pair<std::string, Value>> aggregates = {
          {"COUNT(*)", Value::bigint(count)},
          {"COUNT(n)", Value::bigint(with_n)},
          {"SUM(n)", Value::integer(static_cast<std::int32_t>(sum))},
          {"AVG(n)", Value::integer(static_cast<std::int32_t>(sum / with_n))},
          {"MIN(n)", Value::integer(static_cast<std::int32_t>(min))},
          {"MAX(n)", Value::integer(static_cast<std::int32_t>(max))},
      };
      for (const auto& [call, value] : aggregates) {
        const std::string query = "SELECT " + call + " FROM " + t + " WHERE pk = 'p0'";
        const ResultSet result = run_select(db, query);
        ASSERT_EQ(result.rows.size(), 1u) << query;
        ASSERT_EQ(result.rows[0].values.size(), 1u) << query;
        EXPECT_TRUE(values_equal(result.rows[0].values.begin()->second, value)) << query;
        EXPECT_EQ(result.plan_type, "Aggregation");
      }
      const ResultSet none = run_select(db, "SELECT COUNT(*) FROM " + t + " WHERE pk = 'nothing'");
      ASSERT_EQ(none.rows.size(), 1u);
      EXPECT_TRUE(values_equal(none.rows[0].values.begin()->second, Value::bigint(0)));
    }
    {
      // Mixed clustering order (a ASC, b DESC, c ASC).
      const Database db(format, "set1_types");
      const std::string t = "set1_types.clustering_mixed";
      const auto all = db.live_rows(t);
      const auto types = db.column_types(t);
      ASSERT_FALSE(all.empty());
      const Json first_pk = all.front().at("pk");
      const std::string pk = first_pk.dump();
      const auto part = rows_where(all, [&](const Json& r) { return r.at("pk") == first_pk; });
      std::vector<Json> part_desc(part.rbegin(), part.rend());
      const std::vector<std::pair<std::string, std::vector<Json>>> cases = {
          {"SELECT * FROM " + t + " WHERE pk = " + pk + " AND a = 0",
           rows_where(part, [](const Json& r) { return r.at("a").get<int>() == 0; })},
          {"SELECT * FROM " + t + " WHERE pk = " + pk + " AND a > 0",
           rows_where(part, [](const Json& r) { return r.at("a").get<int>() > 0; })},
          {"SELECT * FROM " + t + " WHERE pk = " + pk + " AND a <= 0",
           rows_where(part, [](const Json& r) { return r.at("a").get<int>() <= 0; })},
          {"SELECT * FROM " + t + " WHERE pk = " + pk + " ORDER BY a DESC", part_desc},
          {"SELECT * FROM " + t + " WHERE pk = " + pk + " AND a = 0 AND b = 'é'",
           rows_where(part, [](const Json& r) { return r.at("a").get<int>() == 0 && r.at("b") == Json("é"); })},
      };
      for (const auto& [query, expected] : cases) expect_rows(run_select(db, query), expected, types, query);

      // A descending first clustering column: slices and both orders.
      const std::string d = "set1_types.clustering_desc";
      const auto desc_all = db.live_rows(d);
      const auto desc_types = db.column_types(d);
      for (const std::string pk : {"ascii", "mixed"}) {
        const auto p = rows_where(desc_all, [&](const Json& r) { return r.at("pk") == Json(pk); });
        ASSERT_GT(p.size(), 5u);
        auto ascii = [](const Json& r) { return r.at("c_ascii").get<std::string>(); };
        const std::string head = "SELECT * FROM " + d + " WHERE pk = '" + pk + "'";
        const std::vector<std::pair<std::string, std::vector<Json>>> desc_cases = {
            {head + " AND c_ascii > 'J'", rows_where(p, [&](const Json& r) { return ascii(r) > "J"; })},
            {head + " AND c_ascii >= 'J' AND c_ascii <= 'T'",
             rows_where(p, [&](const Json& r) { return ascii(r) >= "J" && ascii(r) <= "T"; })},
            {head + " AND c_ascii < 'a'", rows_where(p, [&](const Json& r) { return ascii(r) < "a"; })},
            {head + " AND c_ascii = 'abc'", rows_where(p, [&](const Json& r) { return ascii(r) == "abc"; })},
            {head + " ORDER BY c_ascii DESC", p},
            {head + " ORDER BY c_ascii ASC", std::vector<Json>(p.rbegin(), p.rend())},
            {head + " AND c_ascii < 'a' ORDER BY c_ascii ASC LIMIT 3",
             [&] {
               auto below = rows_where(std::vector<Json>(p.rbegin(), p.rend()), [&](const Json& r) { return ascii(r) < "a"; });
               below.resize(std::min<size_t>(3, below.size()));
               return below;
             }()},
        };
        for (const auto& [query, expected] : desc_cases) expect_rows(run_select(db, query), expected, desc_types, query);
      }
    }
    {
      // Static columns: a partition with only static values is one row.
      const Database db(format, "set2_collections");
      const std::string t = "set2_collections.statics";
      const auto all = db.live_rows(t);
      const auto types = db.column_types(t);
      for (const std::string pk : {"static only", "both", "rows only"}) {
        const std::string query = "SELECT * FROM " + t + " WHERE pk = '" + pk + "'";
        expect_rows(run_select(db, query), rows_where(all, [&](const Json& r) { return r.at("pk") == Json(pk); }), types, query);
      }
      const std::string query = "SELECT pk, st FROM " + t + " WHERE st = 42 ALLOW FILTERING";
      expect_rows(run_select(db, query), only_columns(rows_where(all, [](const Json& r) { return r.at("st") == Json(42); }), {"pk", "st"}),
                  types, query);
    }
  }
}

// Write times and TTLs are those of the cells that win across generations:
// a newer expired write hides an older live one, a deleted cell has none.
TEST(SelectExecutorTest, WriteTimeAndTtlAreTheReconciledCells) {
  for (const std::string& format : kFormats) {
    SCOPED_TRACE(format);
    const Database db(format, "set3_deletions");
    const std::int64_t long_ttl = format == "nb" ? 315360000 : 630720000;
    struct Case {
      std::string where;
      std::optional<std::int64_t> wa, wb, ta, tb;
    };
    // Written at 1717200000 (+ micros); the reference time is 1735689600.
    const std::vector<Case> cases = {
        {"pk = 3", 1717200000001003, 1717200000002001, 1717200000 + 31536000 - kReferenceNow,
         1717200000 + 31536000 - kReferenceNow},
        {"pk = 4", 1717200000001004, std::nullopt, 1717200000 + long_ttl - kReferenceNow, std::nullopt},
        {"pk = 10", std::nullopt, 1717200000001005, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
      const std::string query =
          "SELECT writetime(a) AS wa, writetime(b) AS wb, ttl(a) AS ta, ttl(b) AS tb FROM set3_deletions.ttl_cells "
          "WHERE " + c.where;
      const ResultSet result = run_select(db, query);
      ASSERT_EQ(result.rows.size(), 1u) << query;
      EXPECT_EQ(result.access_path, AccessPath::MetadataPartitionLookup);
      auto expect = [&](const char* name, std::optional<std::int64_t> want) {
        const Value* v = result.rows[0].find(name);
        if (!want) {
          EXPECT_TRUE(v == nullptr || v->is_null()) << query << " " << name;
        } else {
          ASSERT_TRUE(v != nullptr && !v->is_null()) << query << " " << name;
          Value expected = std::string_view(name).starts_with("w") ? Value::bigint(*want)
                                                                  : Value::integer(static_cast<std::int32_t>(*want));
          EXPECT_TRUE(values_equal(*v, expected)) << query << " " << name;
        }
      };
      expect("wa", c.wa);
      expect("wb", c.wb);
      expect("ta", c.ta);
      expect("tb", c.tb);
    }
    // The whole-table route reconciles as well: one row per live row.
    const ResultSet all = run_select(db, "SELECT pk, writetime(b) FROM set3_deletions.ttl_cells");
    EXPECT_EQ(all.access_path, AccessPath::FallbackMetadataScan);
    EXPECT_EQ(all.rows.size(), db.live_rows("set3_deletions.ttl_cells").size());
  }
}

// A partition ordered against its clustering order is read backwards: rows
// that tie on the ORDER BY columns come in reversed clustering order, as
// Cassandra reads them, whatever the select list holds (WRITETIME or TTL,
// some clustering columns or none), under LIMIT, IN, and beside aggregates.
TEST(SelectExecutorTest, RowsTiedOnTheOrderComeAsTheReversedReadGivesThem) {
  auto column_of = [](const ResultSet& result, const char* name) {
    std::vector<Value> out;
    for (const ResultRow& row : result.rows) {
      const Value* v = row.find(name);
      out.push_back(v != nullptr ? *v : Value::null());
    }
    return out;
  };
  auto expect_column = [&](const Database& db, const std::string& query, const char* name,
                           const std::vector<Value>& expected) {
    const std::vector<Value> got = column_of(run_select(db, query), name);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), expected.begin(), expected.end(),
                           [](const Value& x, const Value& y) { return values_equal(x, y); }))
        << query;
  };
  for (const std::string& format : kFormats) {
    SCOPED_TRACE(format);
    const Database db(format, "set1_types");
    // Mixed clustering order (a ASC, b DESC, c ASC); each row's v written at its own time.
    const std::string t = "set1_types.clustering_mixed";
    const ResultSet stored = run_select(db, "SELECT a, b, c, WRITETIME(v) AS w FROM " + t + " WHERE pk = 1");
    const auto live = rows_where(db.live_rows(t), [](const Json& r) { return r.at("pk") == Json(1); });
    ASSERT_EQ(stored.rows.size(), live.size());
    ASSERT_GT(live.size(), 5u);
    for (size_t i = 0; i < live.size(); ++i) {
      ASSERT_TRUE(values_equal(*stored.rows[i].find("a"), Value::integer(live[i].at("a").get<int>()))) << i;
      ASSERT_TRUE(values_equal(*stored.rows[i].find("b"), Value::text(live[i].at("b").get<std::string>()))) << i;
    }
    const std::vector<Value> a_stored = column_of(stored, "a");
    const std::vector<Value> w_stored = column_of(stored, "w");
    // The write times of the rows read backwards whose a passes `keep`, at most `limit` of them.
    auto reversed = [&](const std::function<bool(int)>& keep, size_t limit) {
      std::vector<Value> out;
      for (size_t i = live.size(); i-- > 0 && out.size() < limit;) {
        if (keep(live[i].at("a").get<int>())) out.push_back(w_stored[i]);
      }
      return out;
    };
    const auto any = [](int) { return true; };
    const size_t all = live.size();
    struct Case {
      std::string rest;
      std::vector<Value> expected;
    };
    const std::vector<Case> cases = {
        {"WHERE pk = 1 ORDER BY a DESC", reversed(any, all)},
        {"WHERE pk = 1 ORDER BY a DESC LIMIT 3", reversed(any, 3)},
        {"WHERE pk = 1 ORDER BY a DESC, b ASC LIMIT 4", reversed(any, 4)},
        {"WHERE pk = 1 ORDER BY a DESC, b ASC, c DESC LIMIT 5", reversed(any, 5)},
        {"WHERE pk = 1 AND a = 1 ORDER BY b ASC", reversed([](int a) { return a == 1; }, all)},
        {"WHERE pk = 1 AND a IN (0, 2) ORDER BY a DESC LIMIT 4", reversed([](int a) { return a != 1; }, 4)},
        {"WHERE pk = 1 AND a >= 1 ORDER BY a DESC LIMIT 4", reversed([](int a) { return a >= 1; }, 4)},
        {"WHERE pk IN (1, 2) ORDER BY a DESC LIMIT 3", reversed(any, 3)},
    };
    for (const std::string items :
         {"WRITETIME(v) AS w", "a, WRITETIME(v) AS w", "a, c, TTL(v), WRITETIME(v) AS w", "a, b, c, WRITETIME(v) AS w"}) {
      for (const Case& c : cases) {
        expect_column(db, "SELECT " + items + " FROM " + t + " " + c.rest, "w", c.expected);
      }
    }
    // Beside an aggregate, a group's items take its first row as read.
    for (const std::string group : {"", " GROUP BY a"}) {
      const std::string query = "SELECT a, WRITETIME(v) AS w, COUNT(*) FROM " + t + " WHERE pk = 1" + group + " ORDER BY a DESC";
      std::vector<Value> expected;
      std::optional<int> last;
      for (size_t i = live.size(); i-- > 0;) {
        const int a = live[i].at("a").get<int>();
        if (!last || (!group.empty() && a != *last)) expected.push_back(w_stored[i]);
        last = a;
      }
      expect_column(db, query, "w", expected);
    }

    // Partitions named by IN: each read backwards, one after the other, the
    // ties kept in that order whether the rows hold the other clustering
    // columns or not.
    const std::string d = "set1_types.clustering_desc";
    const auto desc = db.live_rows(d);
    std::vector<Value> expected;
    for (const std::string pk : {"inet", "varint"}) {
      const auto p = rows_where(desc, [&](const Json& r) { return r.at("pk") == Json(pk); });
      ASSERT_GT(p.size(), 5u);
      for (auto r = p.rbegin(); r != p.rend(); ++r) expected.push_back(Value::integer(r->at("v").get<int>()));
    }
    for (const std::string items : {"*", "pk, v", "pk, v, WRITETIME(v)"}) {
      expect_column(db, "SELECT " + items + " FROM " + d + " WHERE pk IN ('varint', 'inet') ORDER BY c_ascii ASC", "v",
                    expected);
    }
    // A clustering column fixed by = left out of the ORDER BY: still read backwards.
    expected.clear();
    const auto time = rows_where(desc, [](const Json& r) { return r.at("pk") == Json("time") && r.at("c_ascii") == Json("a"); });
    ASSERT_GT(time.size(), 2u);
    for (auto r = time.rbegin(); r != time.rend(); ++r) expected.push_back(Value::integer(r->at("v").get<int>()));
    for (const std::string items : {"*", "v"}) {
      expect_column(db, "SELECT " + items + " FROM " + d + " WHERE pk = 'time' AND c_ascii = 'a' ORDER BY c_bigint ASC",
                    "v", expected);
    }
  }
}

// Items beside the aggregates that read a row (a write time, a TTL) answer
// with the first row's value, as Cassandra answers them, not with null.
TEST(SelectExecutorTest, ItemsBesideAggregatesTakeTheFirstRowsValue) {
  for (const std::string& format : kFormats) {
    SCOPED_TRACE(format);
    const Database db(format, "set3_deletions");
    for (const std::string where : {"pk = 3", "pk = 4"}) {
      const std::string items = "writetime(a) AS wa, ttl(a) AS ta FROM set3_deletions.ttl_cells WHERE " + where;
      const ResultSet plain = run_select(db, "SELECT " + items);
      const ResultSet aggregated = run_select(db, "SELECT count(*) AS n, max(a) AS m, " + items);
      ASSERT_FALSE(plain.rows.empty()) << where;
      ASSERT_EQ(aggregated.rows.size(), 1u) << where;
      for (const char* name : {"wa", "ta"}) {
        const Value* want = plain.rows[0].find(name);
        const Value* got = aggregated.rows[0].find(name);
        ASSERT_TRUE(want != nullptr && !want->is_null()) << where << " " << name;
        ASSERT_TRUE(got != nullptr) << where << " " << name;
        EXPECT_TRUE(values_equal(*got, *want)) << where << " " << name;
      }
    }
  }
}

// Every item beside an aggregate that is no aggregate itself (a function,
// arithmetic, a cast, a literal) takes the group's first row, and an item
// that computes on aggregates works on the group's aggregates, as Cassandra
// answers them.
TEST(SelectExecutorTest, ComputedItemsBesideAggregatesWorkOnTheGroup) {
  for (const std::string& format : kFormats) {
    SCOPED_TRACE(format);
    const Database db(format, "set1_types");
    const std::string from = " FROM set1_types.scalars WHERE pk IN (1, 2, 114)";
    const ResultSet plain = run_select(db, "SELECT pk, c_int" + from);
    ASSERT_EQ(plain.rows.size(), 3u);
    const Value* first_int = plain.rows[0].find("c_int");
    ASSERT_NE(first_int, nullptr);
    for (const std::string item : {"token(pk)", "c_int + 1", "CAST(c_int AS text)", "toJson(c_int)", "c_bigint - 1",
                                   "blobAsInt(intAsBlob(c_int))", "[c_int, 1]", "WRITETIME(c_int) + 1",
                                   "toJson(TTL(c_int))"}) {
      SCOPED_TRACE(item);
      const ResultSet alone = run_select(db, "SELECT " + item + " AS v" + from);
      const ResultSet beside = run_select(db, "SELECT " + item + " AS v, COUNT(*) AS n" + from);
      ASSERT_FALSE(alone.rows.empty());
      ASSERT_EQ(beside.rows.size(), 1u);
      const Value* want = alone.rows[0].find("v");
      const Value* got = beside.rows[0].find("v");
      ASSERT_TRUE(want != nullptr && !want->is_null());
      ASSERT_NE(got, nullptr);
      EXPECT_TRUE(values_equal(*got, *want));
      // Each group answers with its own first row.
      const ResultSet grouped = run_select(db, "SELECT pk, " + item + " AS v, COUNT(*) AS n" + from + " GROUP BY pk");
      const ResultSet rows = run_select(db, "SELECT pk, " + item + " AS v" + from);
      ASSERT_EQ(grouped.rows.size(), rows.rows.size());
      for (std::size_t i = 0; i < rows.rows.size(); ++i) {
        const Value* row_value = rows.rows[i].find("v");
        const Value* group_value = grouped.rows[i].find("v");
        ASSERT_EQ(row_value == nullptr, group_value == nullptr) << i;
        if (row_value != nullptr) EXPECT_TRUE(values_equal(*group_value, *row_value)) << i;
      }
    }
    // Items on aggregates, with the first row's value beside them.
    const ResultSet on_aggregates =
        run_select(db, "SELECT COUNT(*) + 1 AS a, CAST(COUNT(*) AS text) AS b, MAX(c_int) * 2 AS c, "
                       "c_int - MIN(c_int) AS d, toJson(MAX(c_int)) AS e" + from);
    ASSERT_EQ(on_aggregates.rows.size(), 1u);
    const ResultRow& row = on_aggregates.rows[0];
    EXPECT_EQ(row.values.size(), 5u);
    ASSERT_TRUE(row.find("a") && row.find("b") && row.find("c") && row.find("d") && row.find("e"));
    EXPECT_TRUE(values_equal(*row.find("a"), Value::bigint(4)));
    EXPECT_TRUE(values_equal(*row.find("b"), Value::text("3")));
    // The largest int of pk 1 doubled wraps, as Cassandra's int does.
    EXPECT_TRUE(values_equal(*row.find("c"), Value::integer(-2)));
    EXPECT_TRUE(values_equal(*row.find("e"), Value::text("2147483647")));
    const ResultSet minimum = run_select(db, "SELECT MIN(c_int) AS m" + from);
    ASSERT_EQ(minimum.rows.size(), 1u);
    const std::int32_t difference = static_cast<std::int32_t>(
        static_cast<std::uint32_t>(first_int->get<Value::Kind::Integer>()) -
        static_cast<std::uint32_t>(minimum.rows[0].find("m")->get<Value::Kind::Integer>()));
    EXPECT_TRUE(values_equal(*row.find("d"), Value::integer(difference)));
    // Over no rows the count is 0 and what reads a row is null.
    const ResultSet empty = run_select(db, "SELECT token(pk) AS t, COUNT(*) + 1 AS n FROM set1_types.scalars WHERE pk = 999999");
    ASSERT_EQ(empty.rows.size(), 1u);
    EXPECT_EQ(empty.rows[0].find("t"), nullptr);
    ASSERT_NE(empty.rows[0].find("n"), nullptr);
    EXPECT_TRUE(values_equal(*empty.rows[0].find("n"), Value::bigint(1)));
  }
}

// The value in the row's k-th slot named `name`.
const Value* kth_value(const ResultRow& row, const std::string& name, std::size_t k) {
  const RowShapePtr& shape = row.values.shape();
  for (std::size_t slot = 0, seen = 0; shape != nullptr && slot < shape->size(); ++slot) {
    if (shape->name(slot).view() == name && seen++ == k) return row.values.at_slot(slot);
  }
  return nullptr;
}

// Select items of one name, whether the statement names them so or their
// computed names meet, each keep their own value: the i-th column answers
// what its item alone answers, in the row's slot of its place among the
// columns of its name.
TEST(SelectExecutorTest, ItemsOfOneNameKeepTheirOwnValues) {
  const Database db("oa", "set1_types");
  const std::string one = " FROM set1_types.scalars WHERE pk = 114";
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {" FROM set1_types.scalars", {"MIN(c_int + 1)", "MIN(c_bigint + 1)", "MAX(c_int)", "MAX(c_int)", "COUNT(1)"}},
      {one, {"MIN(c_int) AS x", "MAX(c_bigint) AS x", "SUM(c_tinyint + 1)", "SUM(c_smallint + 1)"}},
      {one, {"pk", "c_int AS pk", "COUNT(*)", "toJson(c_int)", "toJson(c_bigint)"}},
      {one + " GROUP BY pk", {"c_int AS pk", "pk", "pk AS b", "pk AS b", "COUNT(*)", "c_bigint + 1"}},
      // Counts alone are counted from the scan, not aggregated row by row.
      {" FROM set1_types.scalars", {"COUNT(*) AS n", "COUNT(1) AS n", "COUNT(*)"}},
      {" FROM set1_types.scalars", {"COUNT(c_int + 1)", "COUNT(c_int)", "MIN(c_int)"}},
      {one, {"c_int AS x", "c_text AS x", "c_bigint AS x"}},
  };
  for (const auto& [from, items] : cases) {
    std::string list;
    for (const std::string& item : items) list += (list.empty() ? "" : ", ") + item;
    SCOPED_TRACE(list + from);
    const ResultSet all = run_select(db, "SELECT " + list + from);
    ASSERT_EQ(all.rows.size(), 1u);
    ASSERT_EQ(all.columns.size(), items.size());
    std::map<std::string, std::size_t> seen;
    for (std::size_t i = 0; i < items.size(); ++i) {
      const ResultSet alone = run_select(db, "SELECT " + items[i] + from);
      ASSERT_EQ(alone.rows.size(), 1u) << items[i];
      const Value* want = alone.rows[0].find(alone.columns[0].name);
      const Value* got = kth_value(all.rows[0], all.columns[i].name, seen[all.columns[i].name]++);
      ASSERT_EQ(got == nullptr, want == nullptr) << items[i];
      if (want != nullptr) EXPECT_TRUE(values_equal(*got, *want)) << items[i] << ": " << format_value(*got);
    }
  }
  // A JSON answer holds each item's own value under Cassandra's key.
  const ResultSet json = run_select(db, "SELECT JSON pk, c_int AS pk, MIN(c_int) AS pk" + one);
  ASSERT_EQ(json.rows.size(), 1u);
  EXPECT_EQ(format_value(*json.rows[0].find("[json]")), R"({"pk": 114, "pk": 2030123079, "pk": 2030123079})");
}

// SELECT JSON * lists the columns of SELECT *: the key, the clustering
// columns, the static and then the regular columns.
TEST(SelectExecutorTest, JsonOfEveryColumnFollowsSelectStar) {
  const Database db("oa", "set3_deletions");
  const ResultSet star = run_select(db, "SELECT * FROM set3_deletions.events");
  const ResultSet json = run_select(db, "SELECT JSON * FROM set3_deletions.events");
  ASSERT_FALSE(json.rows.empty());
  std::vector<std::string> names;
  for (const ResultColumn& c : star.columns) names.push_back(c.name);
  EXPECT_EQ(names, (std::vector<std::string>{"pk", "ck", "st", "m", "n", "s", "v"}));
  for (const ResultRow& row : json.rows) {
    const Json object = Json::parse(format_value(*row.find("[json]")));
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    EXPECT_EQ(keys, names);
  }
}

// SELECT JSON keys each value by the name Cassandra gives its item (the
// answers of Cassandra 5.0): an expression's text with the parentheses it
// was written with, system.<function>(...) and cast(x as type) (but for a
// cast to x's own type, which is x), aggregates over expressions, count for
// COUNT(*) and COUNT(1), literals as written; in double quotes where the
// name is not lower case.
TEST(SelectExecutorTest, JsonKeysAreCassandrasColumnNames) {
  struct Case {
    std::string set;
    std::string query;
    std::string json;
  };
  const std::vector<Case> cases = {
      {"set1_types",
       "SELECT JSON pk, (c_int + 2) * 3, -(c_tinyint), - -c_smallint, c_int + (c_int * 2), c_int % 7 * 2 "
       "FROM set1_types.scalars WHERE pk = 1",
       R"j({"pk": 1, "(c_int + 2) * 3": -2147483645, "-(c_tinyint)": -127, "--c_smallint": 32767, )j"
       R"j("c_int + (c_int * 2)": 2147483645, "c_int % 7 * 2": 2})j"},
      {"set1_types",
       "SELECT JSON c_int * 1E-2, c_int + 1.10, c_int / -1, c_float + nan, 1 + 2 FROM set1_types.scalars WHERE pk = 1",
       R"j({"\"c_int * 1E-2\"": 2.147483647E7, "c_int + 1.10": 2.1474836481E9, "c_int / -1": -2147483647, )j"
       R"j("\"c_float + NaN\"": null, "1 + 2": 3})j"},
      {"set1_types",
       "SELECT JSON Cast(c_int AS TEXT), CAST(c_tinyint * 100 AS text), blobAsInt(0X0000000A), intAsBlob(01), "
       "textAsBlob('it''s'), textAsBlob('Λ'), intAsBlob(null) FROM set1_types.scalars WHERE pk = 1",
       R"j({"cast(c_int as text)": "2147483647", "cast(c_tinyint * 100 as text)": "12700", )j"
       R"j("\"system.blobasint(0X0000000A)\"": 10, "system.intasblob(01)": "0x00000001", )j"
       R"j("system.textasblob('it's')": "0x69742773", "\"system.textasblob('Λ')\"": "0xce9b", )j"
       R"j("\"system.intasblob(NULL)\"": null})j"},
      {"set1_types",
       "SELECT JSON toJson(c_int), writetime(c_int) AS w, c_int + 1 AS \"X y\" FROM set1_types.scalars WHERE pk = 1",
       R"j({"system.tojson(c_int)": "2147483647", "w": 1717200000000001, "\"X y\"": -2147483648})j"},
      {"set1_types",
       "SELECT JSON COUNT(*), COUNT(*) + 1, MAX(c_tinyint) * 100, MIN(c_int + 1), MAX(WRITETIME(c_int)), "
       "MAX(toJson(c_int)) FROM set1_types.scalars",
       R"j({"count": 38, "count + 1": 39, "system.max(c_tinyint) * 100": 12700, )j"
       R"j("system.min(c_int + 1)": -2147483648, )j"
       R"j("system.max(writetime(c_int))": 1717200000000037, "system.max(system.tojson(c_int))": "null"})j"},
      {"set1_types", "SELECT JSON pk, COUNT(1), MIN(c_int - 1) FROM set1_types.scalars WHERE pk = 114 GROUP BY pk",
       R"j({"pk": 114, "count": 1, "system.min(c_int - 1)": 2030123078})j"},
      {"set2_collections",
       "SELECT JSON u.city, fm[-1], CAST(u.zip AS text), m[..'s'] FROM set2_collections.collections "
       "WHERE pk = 1 AND ck = 1",
       R"j({"u.city": "Zürich", "fm[-1]": "b", "cast(u.zip as text)": "8001", "m[..'s']": {"one": 1}})j"},
      {"set2_collections",
       "SELECT JSON MAX(u.zip), SUM(fu.zip + 1), toJson(m['a']) FROM set2_collections.collections",
       R"j({"system.max(u.zip)": 12345, "system.sum(fu.zip + 1)": 656284, "system.tojson(m['a'])": "null"})j"},
      // A CAST to its argument's own type is the argument: its name, and its
      // value, an empty one too (varchar is text).
      {"set2_collections", "SELECT JSON CAST(v AS text) FROM set2_collections.statics LIMIT 1", R"j({"v": "r1"})j"},
      {"set1_types",
       "SELECT JSON pk, CAST(c_int AS int), CAST(c_int AS bigint), CAST(c_varchar AS text), CAST(c_text AS varchar), "
       "CAST(c_ascii AS text), CAST(c_blob AS blob), CAST(c_uuid AS uuid) AS u, -CAST(c_int AS int) "
       "FROM set1_types.scalars WHERE pk = 4",
       R"j({"pk": 4, "c_int": "", "cast(c_int as bigint)": null, "c_varchar": "", "c_text": "", )j"
       R"j("cast(c_ascii as text)": "", "c_blob": "0x", "u": "", "-c_int": null})j"},
      {"set1_types",
       "SELECT JSON CAST(MAX(c_int) AS int), MAX(CAST(c_int AS int)), CAST(CAST(c_int AS bigint) AS bigint) "
       "FROM set1_types.scalars WHERE pk = 1",
       R"j({"system.max(c_int)": 2147483647, "system.max(c_int)": 2147483647, "cast(c_int as bigint)": 2147483647})j"},
      // So is a CAST of WRITETIME, TTL or MAXWRITETIME to its own type (the
      // name after WRITETIME(v) inside a CAST is the type).
      {"set3_deletions",
       "SELECT JSON CAST(WRITETIME(v) AS bigint) AS w, CAST(TTL(v) AS INT), CAST(WRITETIME(st) AS BigInt), "
       "CAST(MAXWRITETIME(s) AS bigint), MAX(CAST(TTL(n) AS int)) FROM set3_deletions.events WHERE pk = 'p6' AND ck = 1",
       R"j({"w": 1717200000001068, "ttl(v)": 612230400, "writetime(st)": 1717200000001066, )j"
       R"j("maxwritetime(s)": 1717200000001068, "system.max(ttl(n))": 612230400})j"},
  };
  std::map<std::string, std::unique_ptr<Database>> databases;
  for (const Case& c : cases) {
    auto& db = databases[c.set];
    if (db == nullptr) db = std::make_unique<Database>("oa", c.set);
    const ResultSet result = run_select(*db, c.query);
    ASSERT_EQ(result.rows.size(), 1u) << c.query;
    EXPECT_EQ(format_value(*result.rows[0].find("[json]")), c.json) << c.query;
  }
}

// Aggregates over no rows answer as Cassandra's do: SUM and AVG of a
// user-type field are a zero of the field's type, and an item beside them
// is worked out on no values (toJson of nothing is the text null).
TEST(SelectExecutorTest, AggregatesOverNoRows) {
  const Database types("oa", "set1_types");
  const ResultSet json = run_select(types, "SELECT toJson(c_int), COUNT(*), c_int FROM set1_types.scalars WHERE pk = -12345");
  ASSERT_EQ(json.rows.size(), 1u);
  ASSERT_NE(json.rows[0].find("col_0"), nullptr);
  EXPECT_TRUE(values_equal(*json.rows[0].find("col_0"), Value::text("null")));
  EXPECT_TRUE(values_equal(*json.rows[0].find("Count(*)"), Value::bigint(0)));
  EXPECT_EQ(json.rows[0].find("c_int"), nullptr);
  const Database collections("oa", "set2_collections");
  const ResultSet sums = run_select(collections, "SELECT SUM(u.zip) AS a, AVG(u.zip) AS b, SUM(fu.zip) AS c, "
                                                 "AVG(fu.zip) AS d, MAX(u.zip) AS e FROM set2_collections.collections "
                                                 "WHERE pk = -1");
  ASSERT_EQ(sums.rows.size(), 1u);
  for (const char* name : {"a", "b", "c", "d"}) {
    const Value* v = sums.rows[0].find(name);
    ASSERT_NE(v, nullptr) << name;
    EXPECT_TRUE(values_equal(*v, Value::integer(0))) << name;
  }
  EXPECT_EQ(sums.rows[0].find("e"), nullptr);
  const ResultSet element =
      run_select(collections, "SELECT SUM(m['a']) AS a, AVG(m['a'] + 1) AS b FROM set2_collections.collections "
                              "WHERE pk = -1");
  ASSERT_EQ(element.rows.size(), 1u);
  for (const char* name : {"a", "b"}) {
    ASSERT_NE(element.rows[0].find(name), nullptr) << name;
    EXPECT_TRUE(values_equal(*element.rows[0].find(name), Value::integer(0))) << name;
  }
  // SUM and AVG of an expression: a zero of the type the expression
  // computes, known from the schema and the literals without a row; MIN and
  // MAX of one have no value, COUNT counts none.
  const std::vector<std::pair<std::string, Value>> zeros = {
      {"SUM(c_int + 1)", Value::integer(0)},
      {"AVG(c_float + 1)", Value::float32(0)},
      {"SUM(c_double + 1)", Value::float64(0)},
      {"SUM(c_decimal + 1)", Value::decimal(0, Bytes{0})},
      {"SUM(c_varint + 1)", Value::varint(Bytes{0})},
      {"AVG(c_tinyint + c_smallint)", Value::smallint(0)},
      {"SUM(c_int + 1.5)", Value::float64(0)},
      {"SUM(c_tinyint + 3000000000)", Value::bigint(0)},
      {"SUM(c_int + 100000000000000000000)", Value::varint(Bytes{0})},
      {"AVG(c_int * 1.00000000000000000001)", Value::decimal(0, Bytes{0})},
      {"SUM(-c_tinyint)", Value::tinyint(0)},
      {"SUM((c_tinyint + 1) * 2)", Value::integer(0)},
      {"SUM(1 + 2)", Value::integer(0)},
      {"SUM(blobAsInt(intAsBlob(c_int)))", Value::integer(0)},
      {"AVG(token(pk))", Value::bigint(0)},
      {"SUM(toUnixTimestamp(c_timestamp))", Value::bigint(0)},
      {"SUM(CAST(c_int AS float) * 2)", Value::float32(0)},
      {"COUNT(c_int + 1)", Value::bigint(0)},
  };
  for (const auto& [item, zero] : zeros) {
    const ResultSet none = run_select(types, "SELECT " + item + " AS z FROM set1_types.scalars WHERE pk = -12345");
    ASSERT_EQ(none.rows.size(), 1u) << item;
    const Value* v = none.rows[0].find("z");
    ASSERT_NE(v, nullptr) << item;
    EXPECT_TRUE(values_equal(*v, zero)) << item << ": " << debug_value(*v);
  }
  for (const char* item : {"MIN(c_int + 1)", "MAX(c_decimal * 2)"}) {
    const ResultSet none =
        run_select(types, std::string("SELECT ") + item + " AS z FROM set1_types.scalars WHERE pk = -12345");
    ASSERT_EQ(none.rows.size(), 1u) << item;
    EXPECT_EQ(none.rows[0].find("z"), nullptr) << item;
  }
}

// MIN and MAX order durations as Cassandra 5.0's DurationType compares
// them, by their serialized bytes (months, days and nanoseconds as zigzag
// vints): the zero duration first, -1ns before 1ns, both before a day, and
// 178956970y7mo (the largest month count) last.
TEST(SelectExecutorTest, MinAndMaxOfDurationsInTheirBytesOrder) {
  const Database db("oa", "set1_types");
  struct Case {
    std::string pks;
    Value min;
    Value max;
  };
  const std::vector<Case> cases = {
      {"1, 6, 7, 8, 9, 10, 11, 12, 14, 15, 16, 17", Value::duration(0, 0, -1), Value::duration(2147483647, 0, 0)},
      {"6, 7", Value::duration(0, 0, -1), Value::duration(0, 0, 1)},
      {"9, 17, 7", Value::duration(0, 0, -1), Value::duration(0, -1, -43'200'000'000'000)},
      {"0, 1, 5, 7", Value::duration(0, 0, 0), Value::duration(2147483647, 0, 0)},
  };
  for (const Case& c : cases) {
    const ResultSet r = run_select(db, "SELECT MIN(c_duration) AS lo, MAX(c_duration) AS hi FROM set1_types.scalars "
                                       "WHERE pk IN (" + c.pks + ")");
    ASSERT_EQ(r.rows.size(), 1u) << c.pks;
    ASSERT_NE(r.rows[0].find("lo"), nullptr) << c.pks;
    ASSERT_NE(r.rows[0].find("hi"), nullptr) << c.pks;
    EXPECT_TRUE(values_equal(*r.rows[0].find("lo"), c.min)) << c.pks << ": " << debug_value(*r.rows[0].find("lo"));
    EXPECT_TRUE(values_equal(*r.rows[0].find("hi"), c.max)) << c.pks << ": " << debug_value(*r.rows[0].find("hi"));
  }
}

// token() of a partition key of several columns beside an aggregate: over
// no rows it is null, as token() of a missing key part is; over rows it is
// the token of the group's first row.
TEST(SelectExecutorTest, TokenOfACompositeKeyBesideAggregates) {
  const Database db("oa", "set1_types");
  const std::string token =
      "token(k_ascii, k_bigint, k_blob, k_boolean, k_date, k_decimal, k_double, k_float, k_inet, k_int, k_smallint, "
      "k_text, k_time, k_timestamp, k_timeuuid, k_tinyint, k_uuid, k_varint)";
  const ResultSet none = run_select(
      db, "SELECT " + token + " AS t, COUNT(*) AS n FROM set1_types.composite_key WHERE v = -12345 ALLOW FILTERING");
  ASSERT_EQ(none.rows.size(), 1u);
  EXPECT_EQ(none.rows[0].find("t"), nullptr);
  ASSERT_NE(none.rows[0].find("n"), nullptr);
  EXPECT_TRUE(values_equal(*none.rows[0].find("n"), Value::bigint(0)));
  const ResultSet json = run_select(
      db, "SELECT JSON " + token + ", COUNT(*) FROM set1_types.composite_key WHERE v = -12345 ALLOW FILTERING");
  ASSERT_EQ(json.rows.size(), 1u);
  EXPECT_EQ(format_value(*json.rows[0].find("[json]")),
            R"j({"system.token(k_ascii, k_bigint, k_blob, k_boolean, k_date, k_decimal, k_double, k_float, k_inet, )j"
            R"j(k_int, k_smallint, k_text, k_time, k_timestamp, k_timeuuid, k_tinyint, k_uuid, k_varint)": null, )j"
            R"j("count": 0})j");
  const ResultSet first = run_select(db, "SELECT " + token + " AS t FROM set1_types.composite_key LIMIT 1");
  const ResultSet some = run_select(db, "SELECT " + token + " AS t, COUNT(*) AS n FROM set1_types.composite_key");
  ASSERT_EQ(first.rows.size(), 1u);
  ASSERT_EQ(some.rows.size(), 1u);
  ASSERT_NE(some.rows[0].find("t"), nullptr);
  EXPECT_TRUE(values_equal(*some.rows[0].find("t"), *first.rows[0].find("t")));
}

// GROUP BY may leave out a partition key that = fixes, also when the key is
// given as a collection literal; a clustering column that nothing fixes may
// not be left out.
TEST(SelectExecutorTest, GroupByAfterAKeyGivenAsACollectionLiteral) {
  const Database db("oa", "set2_collections");
  const std::string table = " FROM set2_collections.frozen_keys WHERE pk = {'a': 1}";
  const ResultSet groups = run_select(db, "SELECT ck1, COUNT(*) AS n" + table + " GROUP BY ck1");
  const std::vector<Value> lists = {
      Value::frozen(Value::list({})),
      Value::frozen(Value::list({Value::text("x")})),
      Value::frozen(Value::list({Value::text("x"), Value::text("y")})),
      Value::frozen(Value::list({Value::text("y")})),
  };
  ASSERT_EQ(groups.rows.size(), lists.size());
  for (std::size_t i = 0; i < lists.size(); ++i) {
    ASSERT_NE(groups.rows[i].find("ck1"), nullptr);
    EXPECT_TRUE(values_equal(*groups.rows[i].find("ck1"), lists[i])) << debug_value(*groups.rows[i].find("ck1"));
    EXPECT_TRUE(values_equal(*groups.rows[i].find("n"), Value::bigint(6))) << i;
  }
  const ResultSet within = run_select(db, "SELECT ck2, COUNT(*) AS n" + table + " AND ck1 = ['x'] GROUP BY ck2");
  ASSERT_EQ(within.rows.size(), 2u);
  for (const ResultRow& row : within.rows) EXPECT_TRUE(values_equal(*row.find("n"), Value::bigint(3)));
  auto refused = db.executor->execute("SELECT ck2, COUNT(*)" + table + " GROUP BY ck2");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("Group by currently only support groups of columns following their "
                                           "declared order in the PRIMARY KEY"),
            std::string::npos);
}

TEST(SelectExecutorTest, AccessPathsAndRefusals) {
  const Database db("oa", "set3_deletions");
  struct Case {
    std::string query;
    AccessPath path;
    std::string plan;
  };
  const std::vector<Case> cases = {
      {"SELECT * FROM set3_deletions.events WHERE pk = 'p0'", AccessPath::PartitionLookup, "PointLookup"},
      {"SELECT * FROM set3_deletions.events WHERE pk = 'p0' AND ck = 1", AccessPath::ClusteringSlice, "RangeScan"},
      {"SELECT * FROM set3_deletions.events WHERE pk IN ('p0', 'p1')", AccessPath::MultiPartitionLookup,
       "PointLookup"},
      {"SELECT * FROM set3_deletions.events WHERE ck = 1 ALLOW FILTERING", AccessPath::FallbackKeyNotRestricted,
       "TableScan"},
      {"SELECT * FROM set3_deletions.ttl_cells WHERE pk IN (5)", AccessPath::PartitionLookup, "PointLookup"},
      {"SELECT * FROM set3_deletions.events WHERE token(pk) > 0", AccessPath::FallbackKeyNotRestricted, "TableScan"},
      {"SELECT ttl(v) FROM set3_deletions.events WHERE pk = 'p0'", AccessPath::MetadataPartitionLookup,
       "PointLookup"},
  };
  for (const Case& c : cases) {
    const ResultSet result = run_select(db, c.query);
    EXPECT_EQ(result.access_path, c.path) << c.query;
    EXPECT_EQ(result.plan_type, c.plan) << c.query;
  }
  // A table the data directory does not hold does not exist.
  auto missing = db.executor->execute("SELECT * FROM nowhere.none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::QueryExecution);
  EXPECT_NE(missing.error().message().find("table nowhere.none does not exist"), std::string::npos);
  // Cassandra's refusals once the table is known.
  for (const char* refused : {
           "SELECT * FROM set3_deletions.events WHERE v = 'x'",
           "SELECT * FROM set3_deletions.events WHERE ck = 1",
           "SELECT nosuch FROM set3_deletions.events",
           "SELECT * FROM set3_deletions.events ORDER BY ck",
           "SELECT * FROM set3_deletions.events WHERE pk = 'p0' ORDER BY v",
           "SELECT ttl(pk) FROM set3_deletions.events",
           "SELECT * FROM set3_deletions.ranges WHERE pk = 1 AND c2 = 'a'",
           // A constant that does not fit the column's type.
           "SELECT * FROM set3_deletions.events WHERE pk = 5",
       }) {
    auto r = db.executor->execute(refused);
    EXPECT_FALSE(r) << refused;
    if (!r) EXPECT_EQ(r.error().kind(), ErrorKind::QueryExecution) << refused;
  }
  // token() names the whole key in order.
  auto refused = db.executor->execute("SELECT * FROM set3_deletions.events WHERE token(ck) > 0");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::QueryExecution);
  EXPECT_NE(refused.error().message().find("The token() function must be applied to all partition key components or "
                                           "none of them"),
            std::string::npos)
      << refused.error().to_string();
}

// Cassandra's refusals, with its messages.
TEST(SelectExecutorTest, RefusalsCarryCassandrasMessages) {
  const Database db("oa", "set3_deletions");
  struct Case {
    std::string query;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"SELECT DISTINCT pk, count(pk) FROM set3_deletions.ranges GROUP BY pk, c1",
       "Grouping on clustering columns is not allowed for SELECT DISTINCT queries"},
      {"SELECT * FROM set3_deletions.ranges WHERE pk = 1 AND c1 = (1, 2)", "Invalid tuple type literal for c1 of type int"},
      {"SELECT * FROM set3_deletions.ranges WHERE (pk) = (1)",
       "Multi-column relations can only be applied to clustering columns but was applied to: pk"},
      {"SELECT token(ck) FROM set3_deletions.events",
       "Type error: ck cannot be passed as argument 0 of function system.token of type text"},
      {"SELECT maxwritetime(c2) FROM set3_deletions.ranges",
       "Cannot use selection function maxwritetime on PRIMARY KEY part c2"},
      // A write time or TTL of a key column at any depth of an item.
      {"SELECT WRITETIME(pk) + 1 FROM set3_deletions.ranges", "Cannot use selection function writetime on PRIMARY KEY part pk"},
      {"SELECT toJson(TTL(c1)) AS x FROM set3_deletions.ranges", "Cannot use selection function ttl on PRIMARY KEY part c1"},
      {"SELECT MAX(WRITETIME(c2) - 1) FROM set3_deletions.ranges", "Cannot use selection function writetime on PRIMARY KEY part c2"},
      {"SELECT CAST(maxwritetime(pk) AS text) FROM set3_deletions.ranges",
       "Cannot use selection function maxwritetime on PRIMARY KEY part pk"},
      // A term nothing gives a type to, alone, aliased, beside an aggregate
      // or cast; a table has no constant column.
      {"SELECT 1 FROM set3_deletions.ranges", "Cannot infer type for term 1 in selection clause (try using a cast to force a type)"},
      {"SELECT 1, COUNT(*) FROM set3_deletions.ranges", "Cannot infer type for term 1 in selection clause"},
      {"SELECT pk, 'a' AS v FROM set3_deletions.ranges", "Cannot infer type for term 'a' in selection clause"},
      {"SELECT null FROM set3_deletions.ranges", "Cannot infer type for term NULL in selection clause"},
      {"SELECT [1, 2] FROM set3_deletions.ranges", "Cannot infer type for term [1, 2] in selection clause"},
      {"SELECT ? FROM set3_deletions.ranges", "Cannot infer type for term ? in selection clause"},
      {"SELECT toJson(CAST(1 AS text)) FROM set3_deletions.ranges", "Cannot infer type for term 1 in selection clause"},
      // A tuple whose components do not all give their types, a map, and
      // anything in parentheses (Cassandra cannot tell `(x)` from a tuple of
      // one), where the place gives no type: as an item, aliased, a CAST's
      // argument, whatever the rows.
      {"SELECT pk, (textAsBlob('e'), 1) FROM set3_deletions.ranges",
       "Cannot infer type for term (system.textasblob('e'), 1) in selection clause (try using a cast to force a type)"},
      {"SELECT (pk) FROM set3_deletions.ranges", "Cannot infer type for term (pk) in selection clause"},
      {"SELECT (pk, 1) AS t FROM set3_deletions.ranges WHERE pk = -1",
       "Cannot infer type for term (pk, 1) in selection clause"},
      {"SELECT CAST((c1) AS text) FROM set3_deletions.ranges", "Cannot infer type for term (c1) in selection clause"},
      {"SELECT {pk: 1} FROM set3_deletions.ranges", "Cannot infer type for term {pk: 1} in selection clause"},
      // The constants of a value whose type its elements give are read as
      // values of their element's type.
      {"SELECT [pk, 'a'] FROM set3_deletions.ranges", "Invalid STRING constant (a) for \"[selection]\" of type int"},
      {"SELECT [(pk, c2), (1, 2)] FROM set3_deletions.ranges",
       "Invalid INTEGER constant (2) for \"[selection]\" of type text"},
      // A cast whose argument's type the target does not take, even where no
      // row is read.
      {"SELECT CAST(pk AS varchar) FROM set3_deletions.ranges WHERE pk = -1", "pk cannot be cast to varchar"},
      {"SELECT CAST(c2 AS ascii) FROM set3_deletions.ranges WHERE pk = -1",
       "Invalid call to function system.cast_as_ascii, none of its type signatures match (known type signatures: "
       "system.cast_as_ascii : (bigint) -> ascii, "},
      // A CAST of WRITETIME or TTL to another type than its own: refused
      // as Cassandra refuses it, and where Cassandra answers it, as not
      // supported; a key column or an unknown one is refused first.
      {"SELECT CAST(WRITETIME(v) AS text) FROM set3_deletions.events", "CAST of WRITETIME(v) is not supported"},
      {"SELECT pk, CAST(TTL(v) AS bigint) AS t FROM set3_deletions.events", "CAST of TTL(v) is not supported"},
      {"SELECT CAST(WRITETIME(v) AS blob) FROM set3_deletions.events", "v cannot be cast to blob"},
      {"SELECT CAST(WRITETIME(v) AS timestamp) FROM set3_deletions.events",
       "Invalid call to function system.cast_as_timestamp, none of its type signatures match"},
      {"SELECT CAST(WRITETIME(s) AS bigint) FROM set3_deletions.events",
       "Invalid call to function system.cast_as_bigint, none of its type signatures match"},
      {"SELECT CAST(TTL(m) AS int) FROM set3_deletions.events",
       "Invalid call to function system.cast_as_int, none of its type signatures match"},
      {"SELECT CAST(WRITETIME(ck) AS text) FROM set3_deletions.events",
       "Cannot use selection function writetime on PRIMARY KEY part ck"},
      {"SELECT CAST(TTL(nosuch) AS int) FROM set3_deletions.events",
       "Undefined column name nosuch in table set3_deletions.events"},
      {"SELECT * FROM set3_deletions.ranges WHERE pk = 1 AND (c1, c2) IN ((0, 'a'), (0, 'b')) ORDER BY c2",
       "Order by currently only supports the ordering of columns following their declared order in the PRIMARY KEY"},
  };
  for (const Case& c : cases) {
    auto r = db.executor->execute(c.query);
    ASSERT_FALSE(r) << c.query;
    EXPECT_EQ(r.error().kind(), ErrorKind::QueryExecution) << c.query;
    EXPECT_NE(r.error().message().find(c.message), std::string::npos) << c.query << ": " << r.error().to_string();
  }
}

// A value in the select list whose type its parts give is answered, its
// constants typed by their element's type; one of another shape than the
// type its place gives it is refused (Cassandra fails inside its own code on
// one).
TEST(SelectExecutorTest, SelectedValuesTakeTheTypesTheirPlacesGive) {
  const Database db("oa", "set3_deletions");
  for (const std::string query :
       {"SELECT pk, [(c1, c2), (1, 'a')], (textAsBlob(c2), c1), [c1, (2)] FROM set3_deletions.ranges",
        "SELECT (c1) + 1, token((pk)), -(c1) FROM set3_deletions.ranges"}) {
    auto r = db.executor->execute(query);
    ASSERT_TRUE(r) << query << ": " << r.error().to_string();
    EXPECT_FALSE(r->rows.empty()) << query;
  }
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"SELECT [c1, [1]] FROM set3_deletions.ranges", "Cannot read [1] as a value of type int in selection clause"},
      {"SELECT [(c1, c2), (1, 'a', 3)] FROM set3_deletions.ranges",
       "Cannot read (1, 'a', 3) as a value of type frozen<tuple<int, text>> in selection clause"},
  };
  for (const auto& [query, message] : refused) {
    auto r = db.executor->execute(query);
    ASSERT_FALSE(r) << query;
    EXPECT_EQ(r.error().message(), message) << query;
  }
}

// A field the column's type does not have is refused, with Cassandra's
// message, wherever the select list names it; a field that is there reads.
TEST(SelectExecutorTest, FieldsTheTypeLacksAreRefused) {
  struct Case {
    std::string item;
    std::string message;  // empty: answered
  };
  const std::vector<Case> cases = {
      {"u.nosuch", "u of type address has no field nosuch"},
      {"fu.nosuch", "fu of type frozen<address> has no field nosuch"},
      {"u.\"City\"", "u of type address has no field City"},
      {"l.x", "Invalid field selection: l of type list<int> is not a user type"},
      {"t.x", "Invalid field selection: t of type frozen<tuple<int, text, double>> is not a user type"},
      {"mp.x", "Invalid field selection: mp of type map<text, frozen<point>> is not a user type"},
      {"s.x", "Invalid field selection: s of type set<text> is not a user type"},
      {"nosuch.x", "Undefined column name nosuch in table set2_collections.collections"},
      {"CAST(u.nosuch AS text)", "u of type address has no field nosuch"},
      {"u.nosuch, COUNT(*)", "u of type address has no field nosuch"},
      {"MAX(u.nosuch)", "u of type address has no field nosuch"},
      // The table's own name is no qualifier: Cassandra reads it as a column.
      {"collections.u", "Undefined column name collections in table set2_collections.collections"},
      {"collections.pk", "Undefined column name collections in table set2_collections.collections"},
      {"CAST(u.tags AS text)",
       "Invalid call to function system.cast_as_text, none of its type signatures match (known type signatures: "
       "system.cast_as_text : (ascii) -> text, system.cast_as_text : (bigint) -> text, system.cast_as_text : "
       "(boolean) -> text, system.cast_as_text : (counter) -> text, system.cast_as_text : (date) -> text, "
       "system.cast_as_text : (decimal) -> text, system.cast_as_text : (double) -> text, system.cast_as_text : "
       "(float) -> text, system.cast_as_text : (inet) -> text, system.cast_as_text : (int) -> text, "
       "system.cast_as_text : (smallint) -> text, system.cast_as_text : (time) -> text, system.cast_as_text : "
       "(timestamp) -> text, system.cast_as_text : (timeuuid) -> text, system.cast_as_text : (tinyint) -> text, "
       "system.cast_as_text : (uuid) -> text, system.cast_as_text : (varint) -> text)"},
      {"u.city", ""},
      {"fu.zip", ""},
      {"u.CITY", ""},
      {"CAST(u.zip AS text), CAST(fu.zip AS ascii), CAST(u.city AS text)", ""},
  };
  for (const std::string& format : kFormats) {
    const Database db(format, "set2_collections");
    for (const Case& c : cases) {
      const std::string query = "SELECT " + c.item + " FROM set2_collections.collections WHERE pk = 1";
      auto r = db.executor->execute(query);
      if (c.message.empty()) {
        EXPECT_TRUE(r) << format << " " << query << ": " << r.error().to_string();
        continue;
      }
      ASSERT_FALSE(r) << format << " " << query;
      EXPECT_EQ(r.error().kind(), ErrorKind::QueryExecution) << query;
      EXPECT_EQ(r.error().message(), c.message) << format << " " << query;
    }
  }
}

// Statements of set2_collections and Cassandra's refusal of each, or ""
// where it answers; a plan refuses what execute refuses.
void expect_refusals(const std::vector<std::pair<std::string, std::string>>& cases) {
  const Database db("oa", "set2_collections");
  for (const auto& [query, message] : cases) {
    auto statement = cql::parse_select(query);
    ASSERT_TRUE(statement) << query;
    auto plan = db.executor->plan(std::move(*statement));
    const Result<ResultSet> planned = plan ? db.executor->run(*plan) : Result<ResultSet>(fail(plan.error()));
    for (const Result<ResultSet>& r : {planned, db.executor->execute(query)}) {
      if (message.empty()) {
        EXPECT_TRUE(r) << query << ": " << r.error().to_string();
        continue;
      }
      if (r) {
        ADD_FAILURE() << query << ": answered, where Cassandra refuses it";
        continue;
      }
      EXPECT_EQ(r.error().kind(), ErrorKind::QueryExecution) << query;
      EXPECT_EQ(r.error().message(), message) << query;
    }
  }
}

// Selecting static columns only (and partition key columns) reads one row
// a partition: Cassandra refuses a clustering restriction beside it,
// whatever the item does with the static column. A clustering or regular
// column selected beside it, or no column at all, keeps the rows.
TEST(SelectExecutorTest, OnlyStaticColumnsSelectedTakeNoClusteringRestriction) {
  const std::string refused = "Cannot restrict clustering columns when selecting only static columns";
  const std::string both = " FROM set2_collections.statics WHERE pk = 'both' AND ";
  expect_refusals({
      {"SELECT st" + both + "ck = 1", refused},
      {"SELECT st" + both + "ck > 1", refused},
      {"SELECT st" + both + "ck IN (1, 2)", refused},
      {"SELECT st" + both + "(ck) = (1)", refused},
      {"SELECT st FROM set2_collections.statics WHERE ck = 1", refused},
      {"SELECT COUNT(st)" + both + "ck = 1", refused},
      {"SELECT MAX(st)" + both + "ck >= 1", refused},
      {"SELECT WRITETIME(st)" + both + "ck = 1", refused},
      {"SELECT JSON st" + both + "ck = 1", refused},
      {"SELECT pk, st" + both + "ck = 1 GROUP BY pk", refused},
      {"SELECT DISTINCT pk, st" + both + "ck = 1", refused},
      {"SELECT st + 1, sm['a'], toJson(sfs) AS j" + both + "ck < 2", refused},
      {"SELECT COUNT(*), st" + both + "ck = 1", refused},
      {"SELECT pk, st" + both + "ck = 1 AND v = 'row 1' ALLOW FILTERING", refused},
      {"SELECT st, ck" + both + "ck = 1", ""},
      {"SELECT st, v" + both + "ck > 1", ""},
      {"SELECT COUNT(*)" + both + "ck = 1", ""},
      {"SELECT COUNT(1)" + both + "ck = 1", ""},
      {"SELECT pk" + both + "ck = 1", ""},
      {"SELECT *" + both + "ck = 1", ""},
      {"SELECT st FROM set2_collections.statics WHERE pk = 'both' ORDER BY ck DESC", ""},
      {"SELECT st, sm FROM set2_collections.statics WHERE pk = 'both' AND st = 42 ALLOW FILTERING", ""},
  });
}

// A collection that is not frozen is stored cell by cell: it is restricted
// by its elements (CONTAINS, CONTAINS KEY, a map entry), never as a whole.
TEST(SelectExecutorTest, AWholeCollectionThatIsNotFrozenIsNoRestriction) {
  auto refused = [](const std::string& column, const std::string& type, const std::string& op) {
    return "Collection column '" + column + "' (" + type + ") cannot be restricted by a '" + op + "' relation";
  };
  const std::string collections = "SELECT pk, ck FROM set2_collections.collections WHERE ";
  expect_refusals({
      {collections + "s = {'a'} ALLOW FILTERING", refused("s", "set<text>", "=")},
      {collections + "s = {'a'}", refused("s", "set<text>", "=")},
      {collections + "l = [1, 2] ALLOW FILTERING", refused("l", "list<int>", "=")},
      {collections + "m = {'a': 1} ALLOW FILTERING", refused("m", "map<text, int>", "=")},
      {collections + "lfm = [{1: 'a'}] ALLOW FILTERING", refused("lfm", "list<frozen<map<int, text>>>", "=")},
      {collections + "sft = {(1, 'a')} ALLOW FILTERING", refused("sft", "set<frozen<tuple<int, text>>>", "=")},
      {collections + "mp = {'a': {x: 1, y: 2}} ALLOW FILTERING", refused("mp", "map<text, frozen<point>>", "=")},
      {collections + "pk = 1 AND ck = 1 AND s = {'a'} ALLOW FILTERING", refused("s", "set<text>", "=")},
      {collections + "s IN ({'a'}, {'b'}) ALLOW FILTERING", refused("s", "set<text>", "IN")},
      {collections + "s > {'a'} ALLOW FILTERING", refused("s", "set<text>", ">")},
      {collections + "l <= [1] ALLOW FILTERING", refused("l", "list<int>", "<=")},
      {collections + "s = null ALLOW FILTERING", refused("s", "set<text>", "=")},
      {collections + "m = {} ALLOW FILTERING", refused("m", "map<text, int>", "=")},
      {collections + "s LIKE 'a%' ALLOW FILTERING", refused("s", "set<text>", "LIKE")},
      {"SELECT pk, ck FROM set2_collections.statics WHERE sm = {'a': 'b'} ALLOW FILTERING",
       refused("sm", "map<text, text>", "=")},
      {collections + "fs = {1, 2, 3} ALLOW FILTERING", ""},
      {collections + "fl = ['a', 'b'] ALLOW FILTERING", ""},
      {collections + "fm = {1: 'one'} ALLOW FILTERING", ""},
      {collections + "fs IN ({1, 2, 3}, {4}) ALLOW FILTERING", ""},
      {collections + "s CONTAINS 'a' AND m CONTAINS KEY 'a' AND m['a'] = 1 ALLOW FILTERING", ""},
      {"SELECT pk, ck FROM set2_collections.statics WHERE sfs = {1, 2} ALLOW FILTERING", ""},
  });
}

// execute() runs the plan plan() makes: a float literal compared with a
// decimal is that decimal as written, every digit, and NaN is no decimal.
TEST(SelectExecutorTest, ExecuteRunsThePlanOfPlan) {
  const Database db("oa", "set1_types");
  const std::string exact = "SELECT pk FROM set1_types.scalars WHERE c_decimal = 5670.0518536680060448 ALLOW FILTERING";
  const ResultSet executed = run_select(db, exact);
  ASSERT_EQ(executed.rows.size(), 1u);
  EXPECT_EQ(executed.rows[0].find("pk")->get<Value::Kind::Integer>(), 114);
  auto statement = cql::parse_select(exact);
  ASSERT_TRUE(statement);
  auto plan = db.executor->plan(std::move(*statement));
  ASSERT_TRUE(plan);
  auto ran = db.executor->run(*plan);
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran->rows.size(), executed.rows.size());
  auto nan = db.executor->execute("SELECT pk FROM set1_types.scalars WHERE c_decimal = NaN ALLOW FILTERING");
  ASSERT_FALSE(nan);
  EXPECT_EQ(nan.error().message(), "unable to make BigDecimal from 'NaN'");
}

// What Cassandra answers: a clustering column fixed by IN of one value may
// be left out of ORDER BY as one fixed by = may, and IN () reads nothing.
TEST(SelectExecutorTest, SingleValueInAndEmptyInAreAnswered) {
  const Database db("oa", "set3_deletions");
  auto c2s = [&](const std::string& query) {
    std::vector<std::string> out;
    for (const ResultRow& row : run_select(db, query).rows) {
      const Value* v = row.find("c2");
      out.push_back(v != nullptr && v->kind() == Value::Kind::Text ? v->get<Value::Kind::Text>() : "?");
    }
    return out;
  };
  const std::string ranges = "SELECT c2 FROM set3_deletions.ranges WHERE pk = 1 AND ";
  for (const char* order : {"ASC", "DESC"}) {
    const auto expected = c2s(ranges + "c1 = 0 ORDER BY c2 " + order);
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(c2s(ranges + "c1 IN (0) ORDER BY c2 " + order), expected) << order;
  }
  EXPECT_TRUE(c2s(ranges + "c1 IN ()").empty());
  EXPECT_TRUE(c2s(ranges + "(c1) IN ()").empty());
}

// token() of a frozen collection literal is the token of the key Cassandra
// wrote for it, whatever the order its map entries are written in.
TEST(SelectExecutorTest, TokenOfACollectionLiteralIsItsKeysToken) {
  const Database db("oa", "set2_collections");
  for (const char* literal : {"{}", "{'a': 1}", "{'b': 2, 'a': 1}"}) {
    const std::string from = "SELECT token(pk) AS t FROM set2_collections.frozen_keys WHERE ";
    const ResultSet by_key = run_select(db, from + "pk = " + literal);
    const ResultSet by_token = run_select(db, from + "token(pk) = token(" + literal + ")");
    ASSERT_FALSE(by_key.rows.empty()) << literal;
    ASSERT_EQ(by_token.rows.size(), by_key.rows.size()) << literal;
    for (std::size_t i = 0; i < by_key.rows.size(); ++i) {
      const Value* token = by_token.rows[i].find("t");
      const Value* key_token = by_key.rows[i].find("t");
      ASSERT_TRUE(token != nullptr && key_token != nullptr && token->kind() == Value::Kind::BigInt &&
                  key_token->kind() == Value::Kind::BigInt);
      EXPECT_EQ(token->get<Value::Kind::BigInt>(), key_token->get<Value::Kind::BigInt>()) << literal;
    }
  }
}

// A partition key named by a vector literal is read by its key's bytes, as
// Cassandra reads it: [0.0, 0.0] and [-0.0, 0.0] are two keys of two tokens
// (Float.compare keeps the zeros apart), and a point read finds the one
// named. A tuple key names its partition alike. The rows as Cassandra 5.0
// wrote them (big and bti).
TEST(SelectExecutorTest, LiteralKeysAreReadByTheirBytes) {
  const fs::path set = fs::path(HALVEX_TEST_DATA_DIR) / "cassandra-generated" / "signed-zeros";
  struct Case {
    std::string where;
    std::set<std::int32_t> v;
    std::optional<AccessPath> path;  // none: any
  };
  const std::vector<Case> cases = {
      {"vk WHERE k = [0.0, 0.0]", {1}, AccessPath::PartitionLookup},
      {"vk WHERE k = [-0.0, 0.0]", {3}, AccessPath::PartitionLookup},
      {"vk WHERE k = [-0, 0]", {3}, AccessPath::PartitionLookup},
      {"vk WHERE k = [NaN, 1.5]", {5}, AccessPath::PartitionLookup},
      {"vk WHERE k IN ([0.0, 0.0], [-0.0, -0.0])", {1, 4}, AccessPath::MultiPartitionLookup},
      {"vk WHERE token(k) = token([-0.0, 0.0])", {3}, std::nullopt},
      {"vm WHERE k = 0.0 AND k2 = [2.0, 3.0]", {1}, AccessPath::PartitionLookup},
      {"vm WHERE k IN (0.0, -0.0) AND k2 = [2.0, 3.0]", {1, 2}, AccessPath::MultiPartitionLookup},
      {"fk WHERE k = (-0.0, 0.0)", {21, 22, 23, 24}, std::nullopt},
      {"fk WHERE token(k) = token((0.0, 0.0))", {11, 12, 13, 14}, std::nullopt},
  };
  for (const char* format : {"oa", "da"}) {
    auto engine = testing::open_generated(set, set / format / "data");
    ASSERT_TRUE(engine);
    const SelectExecutor executor(engine, std::make_shared<testing::FixedClock>(kReferenceNow));
    for (const Case& c : cases) {
      const std::string query = "SELECT v FROM zeros." + c.where;
      auto result = executor.execute(query);
      ASSERT_TRUE(result) << format << " " << query << ": " << result.error().to_string();
      std::set<std::int32_t> v;
      for (const ResultRow& row : result->rows) v.insert(row.find("v")->get<Value::Kind::Integer>());
      EXPECT_EQ(v, c.v) << format << " " << query;
      if (c.path) EXPECT_EQ(result->access_path, *c.path) << format << " " << query;
    }
  }
}

// The int column `column` of each row `query` answers, in order, on the
// rows of a set as Cassandra 5.0 wrote them, big (oa) and bti (da): each
// format's answer beside the format.
std::vector<std::pair<std::string, std::vector<std::int32_t>>> int_column_answers(const std::string& set_name,
                                                                                  const std::string& query,
                                                                                  const std::string& column) {
  const fs::path set = fs::path(HALVEX_TEST_DATA_DIR) / "cassandra-generated" / set_name;
  std::vector<std::pair<std::string, std::vector<std::int32_t>>> out;
  for (const char* format : {"oa", "da"}) {
    auto engine = testing::open_generated(set, set / format / "data");
    if (!engine) continue;
    const SelectExecutor executor(engine, std::make_shared<testing::FixedClock>(kReferenceNow));
    auto result = executor.execute(query);
    EXPECT_TRUE(result) << format << " " << query << ": " << result.error().to_string();
    std::vector<std::int32_t> values;
    for (const ResultRow& row : result ? result->rows : std::vector<ResultRow>{}) {
      values.push_back(row.find(column)->get<Value::Kind::Integer>());
    }
    out.emplace_back(format, std::move(values));
  }
  return out;
}

// A partition of static values only answers one row whose clustering
// columns are null; ORDER BY puts it first in its column's declared order,
// as Cassandra's comparator over a DESC column's reversed type does, so
// last under ASC of a DESC column and first under ASC of an ASC one (LIMIT
// takes another row). Cassandra 5.0's answers on the rows it wrote.
TEST(SelectExecutorTest, StaticOnlyRowComesFirstInItsColumnsDeclaredOrder) {
  const std::vector<std::pair<std::string, std::vector<std::int32_t>>> cases = {
      {"sd WHERE pk IN (5, 1) ORDER BY c1 ASC", {1, 1, 1, 1, 1, 1, 5}},
      {"sd WHERE pk IN (5, 1) ORDER BY c1 DESC", {5, 1, 1, 1, 1, 1, 1}},
      {"sd WHERE pk IN (5, 1) ORDER BY c1 ASC, c2 DESC LIMIT 1", {1}},
      {"sd WHERE pk IN (1, 6, 7) ORDER BY c1 DESC, c2 ASC LIMIT 3", {6, 7, 1}},
      {"sa WHERE pk IN (5, 1) ORDER BY c1 ASC LIMIT 1", {5}},
      {"sa WHERE pk IN (5, 1) ORDER BY c1 DESC", {1, 1, 1, 1, 1, 1, 5}},
  };
  for (const auto& [where, pks] : cases) {
    for (const auto& [format, got] : int_column_answers("static-order", "SELECT pk FROM so." + where, "pk")) {
      EXPECT_EQ(got, pks) << format << " " << where;
    }
  }
}

// A relation of an OR on a partition-key column names the partition of its
// literal's bytes, as = does, where the relations beside it fix the whole
// key: over a decimal key holding 1.0, 1.00 and 1 (and NaNs of other bits),
// k = 1.0 OR k = 1.0 is the partition 1.0 alone. A part of a composite key
// so restricted alone is a filter its type's order decides. The rows as
// Cassandra 5.0 wrote them; each answer in token order.
TEST(SelectExecutorTest, OrRelationsOnTheKeyNameThePartitionsOfTheirBytes) {
  const std::vector<std::pair<std::string, std::multiset<std::int32_t>>> cases = {
      {"dk WHERE k = 1.0 OR k = 1.0", {11, 12}},
      {"dk WHERE k = 1.00 OR k IN (1, 2.5)", {21, 22, 31, 32, 41, 42}},
      {"dk WHERE (k = 1.0 OR k = 2.5) AND c = 1 ALLOW FILTERING", {11, 41}},
      {"tk WHERE k = ('a', 1.0) OR k = ('b', 2.5)", {11, 41}},
      {"uk WHERE k = {t: 'a', d: 1} OR k = {t: 'a', d: 1}", {31}},
      {"nk WHERE k = NaN OR k = 1.5", {11, 61}},
      {"ck WHERE (a = 1.0 AND b = 1) OR (a = 1.0 AND b = 2)", {11, 51}},
      {"ck WHERE a = 1.0 OR a = 2.5 ALLOW FILTERING", {11, 21, 31, 41, 51}},
  };
  for (const auto& [where, rs] : cases) {
    for (const auto& [format, got] : int_column_answers("static-order-keys", "SELECT r FROM sok." + where, "r")) {
      EXPECT_EQ(std::multiset<std::int32_t>(got.begin(), got.end()), rs) << format << " " << where;
    }
  }
}

// A slice's bound written -0 is -0.0 where the collection's keys are
// doubles, so m[-0..0.0] holds both zeros and m[0.0..0.0] only 0.0, as
// Cassandra 5.0 answers these statements on these rows (Double.compare
// keeps the zeros apart).
TEST(SelectExecutorTest, SliceBoundsWrittenMinusZeroAreNegativeZero) {
  const fs::path set = fs::path(HALVEX_TEST_DATA_DIR) / "cassandra-generated" / "signed-zeros";
  const Value neg = Value::float64(-0.0);
  const Value pos = Value::float64(0.0);
  struct Case {
    std::string item;
    std::map<std::int32_t, Value> by_pk;  // pks left out select null
  };
  const std::vector<Case> cases = {
      {"md[-0..0.0]",
       {{1, Value::map({{pos, Value::float32(1.5F)}})},
        {2, Value::map({{neg, Value::float32(1.5F)}})},
        {4, Value::map({{neg, Value::float32(0.0F)}, {pos, Value::float32(-0.0F)}})}}},
      {"md[0.0..0.0]",
       {{1, Value::map({{pos, Value::float32(1.5F)}})}, {4, Value::map({{pos, Value::float32(-0.0F)}})}}},
      {"sd[-0..0.0]", {{1, Value::set({pos})}, {2, Value::set({neg})}, {4, Value::set({neg, pos})}}},
      {"sd[-0..-0]", {{2, Value::set({neg})}, {4, Value::set({neg})}}},
  };
  for (const char* format : {"oa", "da"}) {
    auto engine = testing::open_generated(set, set / format / "data");
    ASSERT_TRUE(engine);
    const SelectExecutor executor(engine, std::make_shared<testing::FixedClock>(kReferenceNow));
    for (const Case& c : cases) {
      const std::string query = "SELECT pk, " + c.item + " AS s FROM zeros.coll";
      auto result = executor.execute(query);
      ASSERT_TRUE(result) << format << " " << query << ": " << result.error().to_string();
      ASSERT_FALSE(result->rows.empty()) << format << " " << query;
      for (const ResultRow& row : result->rows) {
        ASSERT_NE(row.find("pk"), nullptr) << query;
        const std::int32_t pk = row.find("pk")->get<Value::Kind::Integer>();
        const auto expected = c.by_pk.find(pk);
        // A row holds no null value.
        const Value got = row.find("s") != nullptr ? *row.find("s") : Value::null();
        EXPECT_TRUE(values_equal(got, expected == c.by_pk.end() ? Value::null() : expected->second))
            << format << " " << query << " pk " << pk << ": " << debug_value(got);
      }
    }
  }
}

// token() bounds keep the rows whose partition token is in range, in token
// order: the two halves of the ring together are the whole table.
TEST(SelectExecutorTest, TokenRangesSplitTheTable) {
  const Database db("da", "set3_deletions");
  const std::string t = "set3_deletions.events";
  const auto all = db.live_rows(t);
  const auto types = db.column_types(t);
  const ResultSet low = run_select(db, "SELECT * FROM " + t + " WHERE token(pk) <= 0");
  const ResultSet high = run_select(db, "SELECT * FROM " + t + " WHERE token(pk) > 0");
  ASSERT_EQ(low.rows.size() + high.rows.size(), all.size());
  expect_rows(low, std::vector<Json>(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(low.rows.size())), types,
              "token(pk) <= 0");
  expect_rows(high, std::vector<Json>(all.begin() + static_cast<std::ptrdiff_t>(low.rows.size()), all.end()), types,
              "token(pk) > 0");
}

// A full scan that only a LIMIT (and OFFSET) follows stops reading once it
// holds their rows. The table's copy fails its digest only when a scan
// reads past its last partition, so a scan that stopped early answers and
// one that reads on fails.
TEST(SelectExecutorTest, ALimitEndsTheFullScanOnceItsRowsAreRead) {
  test::TempDir dir;
  const fs::path data_dir = testing::copy_failing_its_digest(dir.path());
  ASSERT_FALSE(data_dir.empty());
  const SelectExecutor damaged(testing::open_generated(test::generated_set("oa", "set4_compression"), data_dir),
                               std::make_shared<testing::FixedClock>(kReferenceNow));
  const Database intact("oa", "set4_compression");
  const std::string t = "set4_compression.c_none";
  const auto all = intact.live_rows(t);
  const auto types = intact.column_types(t);
  // 4 partitions of 40 rows.
  ASSERT_EQ(all.size(), 160u);
  struct Case {
    std::string query;
    std::optional<std::vector<Json>> rows;  // none: the digest fails
  };
  const std::vector<Case> cases = {
      {"SELECT * FROM " + t + " LIMIT 3", std::vector<Json>(all.begin(), all.begin() + 3)},
      {"SELECT * FROM " + t + " LIMIT 40", std::vector<Json>(all.begin(), all.begin() + 40)},
      {"SELECT pk, ck FROM " + t + " LIMIT 2 OFFSET 1",
       only_columns(std::vector<Json>(all.begin() + 1, all.begin() + 3), {"pk", "ck"})},
      // Every row is needed: the whole file is read.
      {"SELECT * FROM " + t, std::nullopt},
      {"SELECT * FROM " + t + " LIMIT 1000", std::nullopt},
      {"SELECT COUNT(*) FROM " + t + " LIMIT 3", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    auto result = damaged.execute(c.query);
    if (c.rows) {
      ASSERT_TRUE(result) << result.error().to_string();
      expect_rows(*result, *c.rows, types, c.query);
    } else {
      ASSERT_FALSE(result) << "answered with " << result->rows.size() << " rows";
      EXPECT_NE(result.error().to_string().find("Digest"), std::string::npos) << result.error().to_string();
    }
  }
}

}  // namespace
}  // namespace hx::query
