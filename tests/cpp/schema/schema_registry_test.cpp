/*
 * Exercises the registry that keeps table schemas by keyspace and table name, along with their
 * status, compiled types, version history and the user types their columns refer to. The tests get
 * no result from register_table; what became of a schema shows afterwards in entry_status and in
 * the errors of get_table_schema. Each test builds its own registry, so nothing carries over
 * between them. make_table supplies a minimal schema that validates, and ManualClock stands in for
 * system time where age matters. User types live behind a separate mutex, which readers take in
 * shared mode.
 */
#include "schema/schema_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace hx {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;
using std::chrono::system_clock;

// The key column id is listed in columns as well, because validation rejects a key that is not
// declared there. Extra columns follow it, so the first extra is columns[1].
TableSchema make_table(std::string keyspace, std::string table, std::vector<ColumnSchema> extra = {}) {
  TableSchema s;
  s.keyspace = std::move(keyspace);
  s.table = std::move(table);
  s.partition_keys = {{"id", "int", 0}};
  s.columns = {{"id", "int", false, false}};
  for (auto& c : extra) s.columns.push_back(std::move(c));
  return s;
}

std::shared_ptr<const Platform> platform() { return *Platform::create(Config::default_config()); }

// A clock the test moves by hand.
struct ManualClock {
  // Held by shared_ptr so that the functions made by fn() and this struct use one counter. It is
  // atomic, counts in system_clock ticks and starts at the real current time.
  std::shared_ptr<std::atomic<system_clock::rep>> now =
      std::make_shared<std::atomic<system_clock::rep>>(system_clock::now().time_since_epoch().count());
  SchemaRegistry::Clock fn() const {
    // The lambda captures its own copy of the pointer, not this struct, so a registry may go on
    // calling it after the ManualClock is gone and still sees each advance().
    auto n = now;
    return [n] { return system_clock::time_point(system_clock::duration(n->load())); };
  }
  // A negative duration moves the clock back.
  void advance(system_clock::duration d) { *now += d.count(); }
};

TEST(SchemaRegistryTest, LooksUpByExactKeyspaceAndTable) {
  SchemaRegistry registry(Config::default_config(), SchemaRegistryConfig::standard(), platform());
  const auto users = make_table("ks", "users");
  registry.register_table(users);
  auto found = registry.get_table_schema("ks", "users");
  ASSERT_TRUE(found.has_value());
  // Equality has to hold even though registration also fills in the resolved type of each column,
  // which the local users schema was never given.
  EXPECT_EQ(*found, users);
  struct Miss {
    std::string keyspace, table;
  };
  // A difference in case alone, in either name, is a miss, and the error repeats the names as they
  // were asked for.
  for (const auto& m : std::vector<Miss>{{"ks", "Users"}, {"KS", "users"}, {"ks2", "users"}}) {
    auto missing = registry.get_table_schema(m.keyspace, m.table);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().to_string(), "Schema error: No SSTables found for " + m.keyspace + "." + m.table);
  }
  auto status = registry.entry_status("ks", "users");
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->compiled);
  EXPECT_EQ(status->validation, ValidationStatus::Valid);
}

TEST(SchemaRegistryTest, SchemaForSstableHonoursAutoDiscovery) {
  auto settings = SchemaRegistryConfig::standard();
  // With discovery off, schema_for_sstable reports a plain "Schema not found" for an unregistered
  // table, while get_table_schema keeps its own "No SSTables found" message. Registering the table
  // makes schema_for_sstable succeed under the same setting.
  settings.auto_discovery = false;
  SchemaRegistry registry(Config::default_config(), settings, platform());
  auto missing = registry.schema_for_sstable("ks", "t");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().to_string(), "Schema error: Schema not found: ks.t");
  EXPECT_EQ(registry.get_table_schema("ks", "t").error().to_string(), "Schema error: No SSTables found for ks.t");
  registry.register_table(make_table("ks", "t"));
  EXPECT_TRUE(registry.schema_for_sstable("ks", "t").has_value());
}

TEST(SchemaRegistryTest, RegisteredSchemasDoNotExpireByDefault) {
  ManualClock clock;
  SchemaRegistry registry(Config::default_config(), SchemaRegistryConfig::standard(), platform(), clock.fn());
  registry.register_table(make_table("ks", "t"));
  // A day is far beyond the 3600 seconds at which the next test sees an entry expire, so this
  // would fail if the standard settings looked at age.
  clock.advance(seconds(24 * 3600));
  EXPECT_TRUE(registry.get_table_schema("ks", "t").has_value());
}

TEST(SchemaRegistryTest, ExpiryWhenSwitchedOn) {
  ManualClock clock;
  auto settings = SchemaRegistryConfig::standard();
  settings.expire_entries = true;
  SchemaRegistry registry(Config::default_config(), settings, platform(), clock.fn());
  registry.register_table(make_table("ks", "t"));
  // The limit is inclusive: an entry aged exactly 3600 s is still served, and one nanosecond more
  // makes it expire.
  clock.advance(seconds(3600));
  EXPECT_TRUE(registry.get_table_schema("ks", "t").has_value());
  clock.advance(nanoseconds(1));
  auto expired = registry.get_table_schema("ks", "t");
  ASSERT_FALSE(expired.has_value());
  EXPECT_EQ(expired.error().to_string(), "Schema error: No SSTables found for ks.t");
  // Expiry withholds the schema from lookup but does not remove the entry, so listing still counts
  // it.
  EXPECT_EQ(registry.list_tables().size(), 1U);
  // The clock now stands at 3600 s + 1 ns - 7200 s, almost an hour before the registration. The
  // age is negative, and the same entry is served again without being registered anew.
  clock.advance(-seconds(2 * 3600));  // a clock step back counts as fresh
  EXPECT_TRUE(registry.get_table_schema("ks", "t").has_value());
}

TEST(SchemaRegistryTest, InvalidSchemasAreKeptButNotServed) {
  SchemaRegistry registry(Config::default_config(), SchemaRegistryConfig::standard(), platform());
  auto bad = make_table("ks", "bad");
  // Without a partition key the schema fails validation, yet registration still stores it, so its
  // status can be asked for.
  bad.partition_keys.clear();
  registry.register_table(bad);
  auto status = registry.entry_status("ks", "bad");
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->validation, ValidationStatus::Invalid);
  // The lookup error names the table and repeats the validation message, so a caller can tell a
  // rejected schema from one that was never registered.
  auto lookup = registry.get_table_schema("ks", "bad");
  ASSERT_FALSE(lookup.has_value());
  EXPECT_EQ(lookup.error().to_string(),
            "Schema error: Schema for ks.bad failed validation: Table must have at least one partition key");
  EXPECT_TRUE(registry.list_tables().empty());
  // Its compiled form carries the schema too: not handed out either.
  EXPECT_FALSE(registry.compiled_table("ks", "bad").has_value());

  // The same schema with checking switched off is marked NotChecked and is served in both forms.
  // What withholds a schema is a recorded Invalid result, so callers using this setting must cope
  // with unvalidated schemas.
  auto unchecked = SchemaRegistryConfig::standard();
  unchecked.validate_on_register = false;
  SchemaRegistry lenient(Config::default_config(), unchecked, platform());
  lenient.register_table(bad);
  EXPECT_EQ(lenient.entry_status("ks", "bad")->validation, ValidationStatus::NotChecked);
  EXPECT_TRUE(lenient.get_table_schema("ks", "bad").has_value());
  EXPECT_TRUE(lenient.compiled_table("ks", "bad").has_value());
}

TEST(SchemaRegistryTest, TypesThatDoNotCompileLeaveNoComparators) {
  SchemaRegistry registry(Config::default_config(), SchemaRegistryConfig::standard(), platform());
  // A map takes a key type and a value type; with just one argument the text does not parse, and
  // the whole table is left without a compiled form.
  auto s = make_table("ks", "t", {{"v", "map<int>", true, false}});
  registry.register_table(s);
  EXPECT_FALSE(registry.entry_status("ks", "t")->compiled);
  EXPECT_FALSE(registry.compiled_table("ks", "t").has_value());

  auto good = make_table("ks", "g", {{"c", "text", true, false}, {"v", "list<int>", true, false}});
  good.clustering_keys = {{"c", "text", 0, ClusteringOrder::Desc}};
  registry.register_table(good);
  auto compiled = registry.compiled_table("ks", "g");
  ASSERT_TRUE(compiled.has_value());
  EXPECT_EQ(compiled->partition_types->size(), 1U);
  EXPECT_EQ(compiled->clustering_types->size(), 1U);
  // column_types covers the key columns too: id, c and v make three. The partition and clustering
  // lists hold one type each, for id and c.
  EXPECT_EQ(compiled->column_types->size(), 3U);
  EXPECT_EQ(compiled->column_types->at("v")->kind, CqlType::Kind::List);
}

TEST(SchemaRegistryTest, KeepsAVersionHistory) {
  SchemaRegistry registry(Config::default_config(), SchemaRegistryConfig::standard(), platform());
  registry.register_table(make_table("ks", "t"));
  // The first registration leaves no history. The second creates version 1, described as the
  // initial version and not as the addition of c. From then on a version lists the differences
  // from the schema before it, so the third registration gives version 2 with c going from int to
  // text.
  EXPECT_TRUE(registry.versions("ks", "t").empty());
  registry.register_table(make_table("ks", "t", {{"c", "int", true, false}}));
  registry.register_table(make_table("ks", "t", {{"c", "text", true, false}}));
  auto versions = registry.versions("ks", "t");
  ASSERT_EQ(versions.size(), 2U);
  EXPECT_EQ(versions[0].version, 1U);
  ASSERT_EQ(versions[0].changes.size(), 1U);
  EXPECT_EQ(versions[0].changes[0].description, "Initial schema version");
  EXPECT_EQ(versions[0].changes[0].column, "initial");
  EXPECT_EQ(versions[0].changed_by, "registry");
  EXPECT_EQ(versions[1].version, 2U);
  ASSERT_EQ(versions[1].changes.size(), 1U);
  EXPECT_EQ(versions[1].changes[0].kind, SchemaChangeKind::TypeChanged);
  EXPECT_EQ(versions[1].changes[0].description, "Column 'c' type changed");
  EXPECT_EQ(versions[1].changes[0].old_type, "int");
  EXPECT_EQ(versions[1].changes[0].new_type, "text");

  // Replacing c with d counts as two changes, one removal and one addition. The descriptions are
  // sorted before comparison so that the test does not depend on the order in which they are
  // reported.
  registry.register_table(make_table("ks", "t", {{"d", "blob", true, false}}));
  versions = registry.versions("ks", "t");
  ASSERT_EQ(versions.size(), 3U);
  std::vector<std::string> descriptions;
  for (const auto& c : versions[2].changes) descriptions.push_back(c.description);
  std::sort(descriptions.begin(), descriptions.end());
  EXPECT_EQ(descriptions, (std::vector<std::string>{"Column 'c' removed", "Column 'd' added with type 'blob'"}));
}

TEST(SchemaRegistryTest, SevenRegistrationsKeepFiveVersions) {
  SchemaRegistry registry(Config::default_config(), SchemaRegistryConfig::standard(), platform());
  // Identical schemas still count as new versions. Seven registrations produce versions 1 to 6, as
  // the first adds none, and keeping the latest five leaves 2 to 6, hence i + 2.
  for (int i = 0; i < 7; ++i) registry.register_table(make_table("ks", "t"));
  const auto versions = registry.versions("ks", "t");
  ASSERT_EQ(versions.size(), 5U);
  for (std::uint32_t i = 0; i < 5; ++i) EXPECT_EQ(versions[i].version, i + 2);
}

TEST(SchemaRegistryTest, ListsWithFilters) {
  SchemaRegistry registry(Config::default_config(), SchemaRegistryConfig::standard(), platform());
  // Registered out of order on purpose: the expected lists are sorted by keyspace, then by table.
  for (const auto& [ks, t] : std::vector<std::pair<std::string, std::string>>{
           {"ks2", "users"}, {"ks", "users"}, {"ks", "accounts"}, {"k", "zeta"}, {"ks", "superusers"}}) {
    registry.register_table(make_table(ks, t));
  }
  auto names = [](const std::vector<TableSchema>& v) {
    std::vector<std::string> out;
    for (const auto& s : v) out.push_back(s.keyspace + "." + s.table);
    return out;
  };
  struct Case {
    std::optional<TableFilter> filter;
    std::vector<std::string> expected;
  };
  // A filter part that is absent matches everything, and so does the table pattern "*". Any other
  // table pattern is a case-sensitive substring, so "users" also finds superusers while "Users"
  // finds nothing. The keyspace must match in full: "ks" does not bring in ks2.
  const std::vector<Case> cases = {
      {std::nullopt, {"k.zeta", "ks.accounts", "ks.superusers", "ks.users", "ks2.users"}},
      {TableFilter{std::nullopt, "*"}, {"k.zeta", "ks.accounts", "ks.superusers", "ks.users", "ks2.users"}},
      {TableFilter{std::nullopt, "ser"}, {"ks.superusers", "ks.users", "ks2.users"}},
      {TableFilter{"ks", std::nullopt}, {"ks.accounts", "ks.superusers", "ks.users"}},
      {TableFilter{"ks", "users"}, {"ks.superusers", "ks.users"}},
      {TableFilter{"ks", "Users"}, {}},
      {TableFilter{"missing", "*"}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(names(registry.list_tables(c.filter)), c.expected);
}

TEST(SchemaRegistryTest, ConcurrentLookupsAndRegistrations) {
  SchemaRegistry registry(Config::default_config(), SchemaRegistryConfig::standard(), platform());
  constexpr int kThreads = 8;
  constexpr int kTablesPerThread = 50;
  std::atomic<int> failed_lookups{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it while the threads run. The rest
    // is captured by reference and outlives the threads, which are joined before the test returns.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kTablesPerThread; ++i) {
        const auto name = "t" + std::to_string(t) + "_" + std::to_string(i);
        registry.register_table(make_table("ks", name));
        // All threads re-register this one table, each with its own column name, so that they
        // compete for a single entry and its history.
        registry.register_table(make_table("ks", "shared", {{"c" + std::to_string(t), "int", true, false}}));
        // A thread must see its own registration at once, whatever the others are doing.
        if (!registry.get_table_schema("ks", name).has_value()) ++failed_lookups;
        (void)registry.list_tables(TableFilter{"ks", "_1"});
        (void)registry.versions("ks", "shared");
        UdtDefinition udt{"ks", "type" + std::to_string(t), {}};
        registry.register_udt(udt);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failed_lookups.load(), 0);
  // 8 threads times 50 tables is 400, plus the one shared table: 401.
  EXPECT_EQ(registry.list_tables().size(), static_cast<size_t>(kThreads * kTablesPerThread + 1));
  const auto versions = registry.versions("ks", "shared");
  ASSERT_EQ(versions.size(), 5U);
  // The shared table is registered 400 times and the first time adds no version, so the last
  // number must be 399. A lower one would mean that an update was lost between threads.
  EXPECT_EQ(versions.back().version, static_cast<std::uint32_t>(kThreads * kTablesPerThread - 1));
  std::shared_lock read(registry.udts()->mutex);
  for (int t = 0; t < kThreads; ++t) EXPECT_TRUE(registry.udts()->registry.udt_exists("ks", "type" + std::to_string(t)));
}

}  // namespace
}  // namespace hx

namespace hx {
namespace {

// Registration resolves every column's type once, with the keyspace's user
// types filled in (nested ones and names qualified by keyspace too), and the
// columns that name one type share one tree.
TEST(SchemaRegistryTest, RegistrationResolvesColumnTypes) {
  SchemaRegistry registry(Config::default_config(), SchemaRegistryConfig::standard(), platform());
  registry.register_udt({"ks", "stamp", {{"at", CqlType(CqlType::Kind::TimeUuid)}}});
  // parse_cql_type is given only the text, so this field refers to stamp by name; the fields of
  // stamp are filled in when a column's type is resolved.
  registry.register_udt({"ks", "visit", {{"when", *parse_cql_type("frozen<stamp>")}, {"n", CqlType(CqlType::Kind::Int)}}});
  auto s = make_table("ks", "t",
                      {{"c", "frozen<visit>", true, false},
                       {"v", "list<frozen<visit>>", true, false},
                       {"q", "ks.stamp", true, false},
                       {"w", "frozen<visit>", true, false},
                       {"u", "unknown_type", true, false}});
  s.clustering_keys = {{"c", "frozen<visit>", 0, ClusteringOrder::Asc}};
  registry.register_table(s);
  auto found = registry.get_table_schema("ks", "t");
  ASSERT_TRUE(found.has_value());
  const CqlType stamp = CqlType::udt("stamp", {{"at", CqlType(CqlType::Kind::TimeUuid)}});
  // Inside a frozen value everything is frozen: the field's own frozen<> is
  // implied, as Cassandra's marshal name of the column writes it.
  const CqlType visit = CqlType::udt("visit", {{"when", stamp}, {"n", CqlType(CqlType::Kind::Int)}});
  struct Case {
    std::string column;
    CqlType expected;
  };
  // The qualified name ks.stamp resolves to the same type as plain stamp. A name that matches no
  // user type does not fail the registration: the column keeps a type holding just the name.
  const std::vector<Case> cases = {
      {"id", CqlType(CqlType::Kind::Int)},
      {"c", CqlType::frozen(visit)},
      {"v", CqlType::list(CqlType::frozen(visit))},
      {"q", stamp},
      {"u", CqlType::udt_name("unknown_type")},
  };
  for (const Case& c : cases) {
    const auto column = std::find_if(found->columns.begin(), found->columns.end(),
                                     [&](const ColumnSchema& x) { return x.name == c.column; });
    ASSERT_NE(column, found->columns.end()) << c.column;
    ASSERT_TRUE(column->type) << c.column;
    EXPECT_EQ(*column->type, c.expected) << c.column << ": " << cql_type_debug(*column->type);
  }
  // The clustering key carries a resolved type of its own, beside that of the column it names.
  ASSERT_TRUE(found->clustering_keys[0].type);
  EXPECT_EQ(*found->clustering_keys[0].type, CqlType::frozen(visit));
  // Compares pointers, not values: columns 1 and 4 are c and w, both written as frozen<visit>, and
  // must share one type object.
  EXPECT_EQ(found->columns[1].type.get(), found->columns[4].type.get());
}

}  // namespace
}  // namespace hx
