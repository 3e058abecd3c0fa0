// Schema discovery against Cassandra: every table Cassandra wrote, discovered
// from its generations alone, must give the columns, kinds, clustering order
// and types of the CREATE TABLE it was written under. Key columns carry no
// names on disk, so they must come out with Cassandra's names for unnamed
// keys (key, key2, ...; column1, column2, ...).
#include "engine/schema_discovery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "test_support/resolved_type.h"
#include "base/ascii_case.h"
#include "base/crc32.h"
#include "format/marshal/udt_marshal_name.h"
#include "types/cql_type.h"
#include "os/fault.h"
#include "schema/files/cql_loader.h"
#include "sstable/row_decoder.h"
#include "sstable/scan.h"
#include "test_support/cassandra_generated_sets.h"
#include "types/value_text.h"
#include "test_support/temp_dir.h"
#include "test_support/legacy_fixtures.h"

namespace hx {
namespace {

namespace fs = std::filesystem;

// The fixture root, handed in by the build as a macro. The paths below hang off it as
// cassandra-generated/<format>/<set>/data/<keyspace>/<table>-<id>, so moving the data means
// changing the build's value and not the tests.
const fs::path kData = HALVEX_TEST_DATA_DIR;

// Gives the Data.db files of one table directory in sorted order. directory_iterator promises no
// order, while the tests compare this list with sstable_paths and take paths[0] as a fixed file.
// The order is that of the text and not of the generation number: "oa-10-" sorts before "oa-2-". A
// directory that does not exist throws; one without data files gives an empty list, which most
// callers assert against.
std::vector<std::string> data_files(const fs::path& table_dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(table_dir)) {
    if (e.path().filename().string().ends_with("-Data.db")) out.push_back(e.path().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// "users-<32 hex>" -> "users".
std::string table_of_dir(const fs::path& dir) {
  const std::string name = dir.filename().string();
  // The last dash is the one before the id, so a dash inside the table name itself would stay in
  // the result. A name without a dash comes back whole.
  const auto dash = name.rfind('-');
  return dash == std::string::npos ? name : name.substr(0, dash);
}

// CLUSTERING ORDER BY of each CREATE TABLE, read from the DDL text itself
// (by "keyspace.table", column name -> DESC).
std::map<std::string, std::map<std::string, bool>> clustering_orders(const fs::path& cql_file) {
  std::ifstream in(cql_file);
  // The extra parentheses around the first iterator keep this from being read as a function
  // declaration. A file that does not open gives an empty text, hence an empty map, and the
  // caller's lookup of its table then fails.
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::map<std::string, std::map<std::string, bool>> out;
  // Captures the name as written, keyspace included, so "CREATE TABLE IF NOT EXISTS ks.t (" gives
  // "ks.t". The character class has no quote, so a quoted table name is not matched.
  const std::regex table(R"(^\s*CREATE\s+TABLE\s+(?:IF\s+NOT\s+EXISTS\s+)?([\w.]+))", std::regex::icase);
  const std::regex order(R"(CLUSTERING\s+ORDER\s+BY\s*\(([^)]*)\))", std::regex::icase);
  const std::regex part(R"(\s*(\w+)\s+(ASC|DESC)\s*)", std::regex::icase);
  for (const std::string& statement : split_schema_statements(text)) {
    std::smatch t;
    if (!std::regex_search(statement, t, table)) continue;
    // The entry is made before the order clause is looked for. A table without the clause
    // therefore has an empty map, meaning all ascending, and the caller can tell it from a table
    // the DDL never named.
    auto& columns = out[ascii_lower(t[1].str())];
    std::smatch o;
    if (!std::regex_search(statement, o, order)) continue;
    // The iterator below keeps positions inside this string, so it has to be a named local that
    // outlives the loop; iterating over o[1].str() directly would leave it dangling. For "(a DESC,
    // b ASC)" the loop stores a as true and b as false.
    const std::string list = o[1].str();
    for (std::sregex_iterator it(list.begin(), list.end(), part), end; it != end; ++it) {
      columns[(*it)[1].str()] = ascii_lower((*it)[2].str()) == "desc";
    }
  }
  return out;
}

// Both type texts as one tree: a discovered type read on its own (marshal
// text carries its user types), a schema type through the schema's types,
// user types filled in to any depth and freezing as Cassandra implies it.
void expect_same_type(const std::string& discovered, const std::string& declared, const UdtRegistry& udts,
                      const std::string& keyspace, const std::string& what) {
  auto a = test::resolved_type(discovered, udts, keyspace);
  auto b = test::resolved_type(declared, udts, keyspace);
  // An ASSERT in a helper returns from the helper only. A type that does not parse ends this
  // comparison, is counted as a failure, and the caller goes on to its next column.
  ASSERT_TRUE(a) << what << ": " << a.error().to_string();
  ASSERT_TRUE(b) << what << ": " << b.error().to_string();
  EXPECT_EQ(*a, *b) << what << ": discovered " << discovered << ", declared " << declared << "\n"
                    << cql_type_debug(*a) << "\n" << cql_type_debug(*b);
}

// Compares a discovery with the table Cassandra was given. Key names are
// positional: the files do not hold the names the DDL chose.
void expect_matches(const SchemaDiscoveryResult& found, const TableSchema& expected,
                    const std::map<std::string, bool>& desc, const UdtRegistry& udts) {
  // `desc` needs to hold only the descending columns; a clustering column missing from it is
  // expected to ascend. The function has to stay void, since the ASSERT macros it uses return
  // without a value.
  const std::string& ks = expected.keyspace;
  EXPECT_EQ(found.keyspace, expected.keyspace);
  EXPECT_EQ(found.table, expected.table);

  // The declared keys are put in position order first, because found.partition_keys[i] is compared
  // by index. The size check that follows keeps that indexing in range.
  const auto partition = sort_key_columns_by_position(expected.partition_keys);
  ASSERT_EQ(found.partition_keys.size(), partition.size());
  for (size_t i = 0; i < partition.size(); ++i) {
    const DiscoveredColumn& c = found.partition_keys[i];
    // The first name has no number and the second starts at 2: positions 0, 1, 2 give key, key2,
    // key3. Clustering names below count from 1 instead. Both hold only while no other column of
    // the table bears such a name, since discovery steps around names already taken.
    EXPECT_EQ(c.name, i == 0 ? std::string("key") : "key" + std::to_string(i + 1));
    EXPECT_EQ(c.kind, DiscoveredKind::PartitionKey);
    EXPECT_EQ(c.position, i);
    // data_type and cql_type are two texts for one type and may differ: a frozen user type can be
    // marshal text in the first and "frozen<point>" in the second. Each is resolved on its own
    // against the declared type, so neither can drift unnoticed.
    expect_same_type(c.data_type, partition[i].get().data_type, udts, ks, "partition key " + partition[i].get().name);
    expect_same_type(c.cql_type, partition[i].get().data_type, udts, ks, "partition key " + partition[i].get().name);
  }

  const auto clustering = expected.clustering_keys_by_position();
  ASSERT_EQ(found.clustering_keys.size(), clustering.size());
  for (size_t i = 0; i < clustering.size(); ++i) {
    const ClusteringColumn& e = clustering[i].get();
    const DiscoveredColumn& c = found.clustering_keys[i];
    EXPECT_EQ(c.name, "column" + std::to_string(i + 1));
    EXPECT_EQ(c.kind, DiscoveredKind::Clustering);
    EXPECT_EQ(c.position, i);
    // Looked up by the declared name, because the discovered one is positional and the order
    // clause never mentions it. The entry's value matters as well as its presence, since "ASC"
    // written out is stored as false.
    const auto d = desc.find(e.name);
    const bool is_desc = d != desc.end() && d->second;
    EXPECT_EQ(c.order, is_desc ? ClusteringOrder::Desc : ClusteringOrder::Asc) << e.name;
    expect_same_type(c.data_type, e.data_type, udts, ks, "clustering " + e.name);
    expect_same_type(c.cql_type, e.data_type, udts, ks, "clustering " + e.name);
  }

  // The expected columns can include the keys, while found.columns holds only the others. Keys are
  // dropped here by name, leaving what the two sides must share.
  std::map<std::string, ColumnSchema> plain;
  for (const ColumnSchema& c : expected.columns) {
    const bool key = std::any_of(expected.partition_keys.begin(), expected.partition_keys.end(),
                                 [&](const KeyColumn& k) { return k.name == c.name; }) ||
                     std::any_of(expected.clustering_keys.begin(), expected.clustering_keys.end(),
                                 [&](const ClusteringColumn& k) { return k.name == c.name; });
    if (!key) plain[c.name] = c;
  }
  // Comparing the counts first lets the loop below go one way only. It looks up each found name
  // among the expected ones, so a column that discovery missed would show up here and not there.
  ASSERT_EQ(found.columns.size(), plain.size());
  for (const DiscoveredColumn& c : found.columns) {
    const auto e = plain.find(c.name);
    ASSERT_NE(e, plain.end()) << "column " << c.name << " is not in the table";
    EXPECT_EQ(c.kind, e->second.is_static ? DiscoveredKind::Static : DiscoveredKind::Regular) << c.name;
    EXPECT_EQ(c.type_source, TypeSource::Header);
    EXPECT_EQ(c.confidence, 1.0);
    expect_same_type(c.data_type, e->second.data_type, udts, ks, "column " + c.name);
    expect_same_type(c.cql_type, e->second.data_type, udts, ks, "column " + c.name);
  }
  // High confidence and no warnings are part of the match, so this helper suits only tables whose
  // generations agree with one another. Tests that provoke a warning have to check their result
  // themselves.
  EXPECT_EQ(found.confidence, ConfidenceLevel::High);
  EXPECT_TRUE(found.warnings.empty());

  // The schema handed to the engine says the same.
  auto schema = found.to_table_schema();
  // The conversion is compared by counts and clustering order, not by key names, because its keys
  // bear positional names and the declared ones do not.
  ASSERT_TRUE(schema) << schema.error().to_string();
  EXPECT_EQ(schema->partition_keys.size(), expected.partition_keys.size());
  EXPECT_EQ(schema->clustering_keys.size(), expected.clustering_keys.size());
  EXPECT_EQ(schema->columns.size(), expected.columns.size());
  for (size_t i = 0; i < schema->clustering_keys.size(); ++i) {
    EXPECT_EQ(schema->clustering_keys[i].order, found.clustering_keys[i].order);
  }
  for (const ColumnSchema& c : schema->columns) {
    // Key columns of the converted schema, under names such as column1, have no entry in `plain`
    // and are passed over. Only the columns that kept their own names are checked for being
    // static.
    const auto e = plain.find(c.name);
    if (e != plain.end()) EXPECT_EQ(c.is_static, e->second.is_static) << c.name;
  }
}

DiscoveryConfig uncached() {
  DiscoveryConfig settings;
  // With the cache off each discovery has to go to its files, so a result cannot come from an
  // earlier call. The caching tests pass a default DiscoveryConfig instead.
  settings.enable_cache = false;
  return settings;
}

std::optional<LoadedSchemas> load_schema(const fs::path& cql_file) {
  auto loaded = load_cql_schema_file(cql_file);
  // Two outcomes end up as nullopt: a load that failed, and a load that succeeded without giving
  // any schemas. The error text is dropped, so the caller can report only the directory.
  if (!loaded || !*loaded) return std::nullopt;
  return std::move(**loaded);
}

TEST(SchemaDiscoveryTest, EveryGeneratedTableMatchesItsCreateTable) {
  const SchemaDiscovery discovery(Config::default_config(), uncached(), nullptr);
  // Counts the tables compared, so that an empty list of generated sets fails at the end instead
  // of passing with nothing checked.
  int tables = 0;
  for (const test::GeneratedSet& set : test::generated_sets()) {
    ASSERT_TRUE(set.schema) << set.dir << ": " << set.error;
    const auto schema = load_schema(set.dir / "schema.cql");
    ASSERT_TRUE(schema) << set.dir;
    // warnings.front() is evaluated only when the expectation fails, which is when there is a
    // warning to take. The same holds for *unseen.begin() further down.
    EXPECT_TRUE(schema->warnings.empty()) << schema->warnings.front();
    const auto orders = clustering_orders(set.dir / "schema.cql");
    // The check runs both ways. A directory without a declared table fails at the lookup in
    // schema->tables; a declared table without a directory stays in this set and is reported once
    // the set's directories have been walked.
    std::set<std::string> unseen;
    for (const auto& [name, t] : schema->tables) unseen.insert(name);
    for (const auto& ks_dir : fs::directory_iterator(set.dir / "data")) {
      for (const auto& table_dir : fs::directory_iterator(ks_dir.path())) {
        const std::string keyspace = ks_dir.path().filename().string();
        const std::string table = table_of_dir(table_dir.path());
        SCOPED_TRACE(table_dir.path().string());
        const auto expected = schema->tables.find(keyspace + "." + table);
        ASSERT_NE(expected, schema->tables.end());
        const auto paths = data_files(table_dir.path());
        ASSERT_FALSE(paths.empty());
        auto found = discovery.discover_table_schema(keyspace, table, paths);
        ASSERT_TRUE(found) << found.error().to_string();
        EXPECT_EQ(found->sstable_paths, paths);
        EXPECT_GT(found->rows_sampled, 0u);
        // uncached() changes only the cache setting, so 2000 is a bound that the default sampling
        // limit has to respect. Raising that default past it breaks this line and its twin in the
        // sampling test.
        EXPECT_LE(found->rows_sampled, 2000u);
        const auto order = orders.find(keyspace + "." + table);
        ASSERT_NE(order, orders.end());
        // The user types come from the set's own registry, not from the schema loaded above, so
        // the declared types resolve through what the test support parsed.
        expect_matches(*found, expected->second, order->second, *set.udts);
        unseen.erase(keyspace + "." + table);
        ++tables;
      }
    }
    EXPECT_TRUE(unseen.empty()) << set.dir << ": no data directory for " << *unseen.begin();
  }
  EXPECT_GT(tables, 0);
}

// The user types a header names come out with their fields, as CREATE TYPE
// declared them.
TEST(SchemaDiscoveryTest, UserTypesComeFromTheHeaderWithTheirFields) {
  const SchemaDiscovery discovery(Config::default_config(), uncached(), nullptr);
  for (const test::GeneratedSet& set : test::generated_sets()) {
    if (set.dir.filename() != "set2_collections") continue;
    SCOPED_TRACE(set.dir.string());
    ASSERT_TRUE(set.schema);
    for (const auto& table_dir : fs::directory_iterator(set.dir / "data" / "set2_collections")) {
      const std::string table = table_of_dir(table_dir.path());
      // Only these two tables are checked, and both are expected to name the same two user types,
      // which is why one list of names serves for either.
      if (table != "collections" && table != "frozen_keys") continue;
      auto found = discovery.discover_table_schema("set2_collections", table, data_files(table_dir.path()));
      ASSERT_TRUE(found) << found.error().to_string();
      std::vector<std::string> names;
      for (const DiscoveredUdt& u : found->user_types) {
        names.push_back(u.name);
        EXPECT_EQ(u.keyspace, "set2_collections");
        // The schema files its types under "keyspace.name", whereas the discovered type holds the
        // two parts apart, so the key is put together here.
        const auto def = set.schema->udts.find("set2_collections." + u.name);
        ASSERT_NE(def, set.schema->udts.end()) << u.name;
        ASSERT_EQ(u.fields.size(), def->second.fields.size());
        for (size_t i = 0; i < u.fields.size(); ++i) {
          EXPECT_EQ(u.fields[i].name, def->second.fields[i].name);
          EXPECT_EQ(u.fields[i].position, i);
          // The declared field holds a parsed type. It is written back to text because
          // expect_same_type takes text on both sides and resolves each itself.
          expect_same_type(u.fields[i].data_type, cql_type_text(def->second.fields[i].field_type), *set.udts,
                           "set2_collections", u.name + "." + u.fields[i].name);
        }
      }
      // Comparing whole vectors checks order and repetition too: each type must be listed once,
      // address before point, even when several columns use it.
      EXPECT_EQ(names, (std::vector<std::string>{"address", "point"})) << table;
    }
  }
}

// The engine's schema names a non-frozen user type as CQL does, so the query
// layer reads a user type there; a frozen one keeps the header text, whose
// fields its values are decoded by.
TEST(SchemaDiscoveryTest, TheTableSchemaNamesANonFrozenUserType) {
  const SchemaDiscovery discovery(Config::default_config(), uncached(), nullptr);
  for (const std::string version : {"oa", "nb", "da"}) {
    SCOPED_TRACE(version);
    const fs::path dir = kData / "cassandra-generated" / version / "set2_collections/data/set2_collections";
    // Counts the matching directories, so a format without its "collections" table fails instead
    // of leaving the loop body unvisited. It also shows that there is exactly one such directory.
    size_t tables = 0;
    for (const auto& table_dir : fs::directory_iterator(dir)) {
      if (table_of_dir(table_dir.path()) != "collections") continue;
      ++tables;
      auto found = discovery.discover_table_schema("set2_collections", "collections", data_files(table_dir.path()));
      ASSERT_TRUE(found) << found.error().to_string();
      auto schema = found->to_table_schema();
      ASSERT_TRUE(schema) << schema.error().to_string();
      // A column that is not there gives an empty text, so the comparison that follows fails with
      // a readable message instead of dereferencing end().
      const auto type_of = [&](std::string_view name) {
        const auto c = std::find_if(schema->columns.begin(), schema->columns.end(),
                                    [&](const ColumnSchema& s) { return s.name == name; });
        return c == schema->columns.end() ? std::string() : c->data_type;
      };
      EXPECT_EQ(type_of("u"), "set2_collections.address");
      // The frozen type is parsed and its tree examined, since its text is the longer one from the
      // header. Inside the tree the type is plain "address", while the non-frozen column above is
      // named with its keyspace, "set2_collections.address".
      auto fu = parse_cql_type(type_of("fu"));
      ASSERT_TRUE(fu) << fu.error().to_string();
      ASSERT_EQ(fu->kind, CqlType::Kind::Frozen);
      EXPECT_EQ(fu->args.at(0).kind, CqlType::Kind::Udt);
      EXPECT_EQ(fu->args.at(0).name, "address");
    }
    EXPECT_EQ(tables, 1u);
  }
}

TEST(SchemaDiscoveryTest, CollectionColumnsAreReadFromTheirDeclaredTypes) {
  const SchemaDiscovery discovery(Config::default_config(), uncached(), nullptr);
  const fs::path dir = kData / "cassandra-generated/oa/set2_collections/data/set2_collections";
  for (const auto& table_dir : fs::directory_iterator(dir)) {
    if (table_of_dir(table_dir.path()) != "collections") continue;
    auto found = discovery.discover_table_schema("set2_collections", "collections", data_files(table_dir.path()));
    ASSERT_TRUE(found) << found.error().to_string();
    const auto& c = found->collection_types;
    // All four entries are required before the at() calls below, which would otherwise throw and
    // end the test without saying which column was missing.
    ASSERT_TRUE(c.contains("l") && c.contains("m") && c.contains("fs") && c.contains("t"));
    EXPECT_EQ(c.at("l").kind, CollectionKind::List);
    EXPECT_EQ(c.at("l").element_type, "int");
    EXPECT_FALSE(c.at("l").frozen);
    EXPECT_EQ(c.at("m").kind, CollectionKind::Map);
    EXPECT_EQ(c.at("m").key_type, "text");
    EXPECT_EQ(c.at("m").value_type, "int");
    EXPECT_EQ(c.at("fs").kind, CollectionKind::Set);
    // Freezing does not hide the collection: a frozen set is still reported as a Set, with the
    // freezing kept in its own flag. The column "l" above shows the opposite value of that flag.
    EXPECT_TRUE(c.at("fs").frozen);
    EXPECT_EQ(c.at("t").kind, CollectionKind::Tuple);
    EXPECT_FALSE(c.contains("u"));   // a user type is no collection
    EXPECT_FALSE(c.contains("pk"));  // nor is an int
    // One matching table is enough. Leaving the loop without reaching this return means no such
    // directory was found, and the FAIL below reports it.
    return;
  }
  FAIL() << "no collections table under " << dir;
}

// The tables of Cassandra's own legacy test data, with the DDL of
// LegacySSTableTest and CompactionsCQLTest that wrote them.
struct LegacyCase {
  // The fixture directory the files lie in. For na, nb, oa and da it is also part of the table
  // name, as in legacy_nb_simple; the invalid-tombstone tables have names of their own, so set and
  // table are kept apart.
  std::string set;
  std::string keyspace;
  std::string table;
  std::string ddl;
};

// Gives 18 cases: four tables for each of the four formats, and two more from the
// invalid-tombstone set. The DDL texts carry no closing semicolon; the test adds it when it writes
// the file.
std::vector<LegacyCase> legacy_cases() {
  std::vector<LegacyCase> out;
  for (const char* set : {"na", "nb", "oa", "da"}) {
    const std::string s = set;
    const std::string prefix = "CREATE TABLE legacy_tables.legacy_" + s;
    out.push_back({s, "legacy_tables", "legacy_" + s + "_simple", prefix + "_simple (pk text PRIMARY KEY, val text)"});
    out.push_back({s, "legacy_tables", "legacy_" + s + "_simple_counter",
                   prefix + "_simple_counter (pk text PRIMARY KEY, val counter)"});
    out.push_back({s, "legacy_tables", "legacy_" + s + "_clust",
                   prefix + "_clust (pk text, ck text, val text, PRIMARY KEY (pk, ck))"});
    out.push_back({s, "legacy_tables", "legacy_" + s + "_clust_counter",
                   prefix + "_clust_counter (pk text, ck text, val counter, PRIMARY KEY (pk, ck))"});
  }
  for (const char* table : {"invalid_range_tombstone_compaction", "invalid_range_tombstone_reader"}) {
    out.push_back({"nb-invalid-tombstones", "cql_test_keyspace", table,
                   std::string("CREATE TABLE cql_test_keyspace.") + table +
                       " (id int, id2 int, b text, primary key (id, id2))"});
  }
  return out;
}

TEST(SchemaDiscoveryTest, LegacyTablesMatchTheirCreateTableWithPositionalKeyNames) {
  // The macro brings `legacy` into scope, the directory that the fixture paths below are joined
  // to.
  HX_LEGACY_FIXTURES(legacy);
  const SchemaDiscovery discovery(Config::default_config(), uncached(), nullptr);
  for (const LegacyCase& c : legacy_cases()) {
    SCOPED_TRACE(c.set + "/" + c.table);
    test::TempDir dir;
    // The statement is written to a file so that the expected table comes from the same loader
    // that reads a user's schema file. Each case has its own temporary directory, so no DDL from
    // an earlier case can be picked up.
    const fs::path ddl = dir.write("schema.cql", c.ddl + ";\n");
    auto loaded = load_cql_schema_file(ddl);
    ASSERT_TRUE(loaded && *loaded) << c.ddl;
    const auto expected = (*loaded)->tables.find(c.keyspace + "." + c.table);
    ASSERT_NE(expected, (*loaded)->tables.end());

    std::vector<std::string> paths;
    for (const auto& e : fs::directory_iterator(legacy / c.set / c.keyspace)) {
      // The list is assigned, not appended to. The size check below then requires the matching
      // directory to hold exactly one generation, and it also fails when no directory matched.
      if (table_of_dir(e.path()) == c.table) paths = data_files(e.path());
    }
    ASSERT_EQ(paths.size(), 1u);
    auto found = discovery.discover_table_schema(c.keyspace, c.table, paths);
    ASSERT_TRUE(found) << found.error().to_string();
    // None of the DDL texts in legacy_cases has an order clause or a user type, so an empty map,
    // meaning all ascending, and an empty registry are the right expectations for each case.
    expect_matches(*found, expected->second, {}, UdtRegistry{});
    EXPECT_GT(found->rows_sampled, 0u);
  }
}

// The discovered schema is one the generations decode by: every partition,
// row and cell that the header's own layout reads comes out under it too.
TEST(SchemaDiscoveryTest, TheDiscoveredSchemaDecodesTheGenerations) {
  const SchemaDiscovery discovery(Config::default_config(), uncached(), nullptr);
  int checked = 0;
  for (const char* format : {"oa", "nb", "da"}) {
    for (const char* set : {"set1_types", "set2_collections"}) {
      for (const auto& table_dir : fs::directory_iterator(kData / "cassandra-generated" / format / set / "data" / set)) {
        SCOPED_TRACE(table_dir.path().string());
        std::vector<std::shared_ptr<const SSTableReader>> readers;
        for (const auto& p : data_files(table_dir.path())) {
          auto r = SSTableReader::open(p, Config::default_config(), nullptr);
          ASSERT_TRUE(r) << r.error().to_string();
          readers.push_back(std::move(*r));
        }
        // Discovery gets the opened readers themselves, and those same readers are then scanned.
        // The schema is thus tested on the generations it was derived from.
        auto schema = discovery.discover_schema(readers);
        ASSERT_TRUE(schema) << schema.error().to_string();
        for (const auto& r : readers) {
          auto plain = GenerationDecoder::create(*r);
          auto discovered = GenerationDecoder::create(*r, schema->get());
          // Names the error of the decoder that failed. If the discovered one is good, the plain
          // one must be at fault; otherwise the discovered one's error is taken. Asking a
          // successful result for its error is avoided either way.
          ASSERT_TRUE(plain && discovered) << (discovered ? plain.error() : discovered.error()).to_string();
          // Every clustering value and cell value, in file order.
          const auto values = [&](const GenerationDecoder& d, std::vector<Value>& out) {
            return scan_partitions(*r, d, ScanOptions{}, [&](Partition& p) -> Status {
              // The partition key goes in as raw bytes, so a partition whose key differs shows up
              // in the value comparison even if its cells agree.
              out.push_back(Value::blob(p.key));
              for (const Unfiltered& u : p.unfiltereds) {
                const Row* row = std::get_if<Row>(&u);
                // An Unfiltered need not be a row, as with the markers of range tombstones. Those
                // are skipped, so the lists hold only keys, clustering values and cell values.
                if (!row) continue;
                // Both scans push in the same order: the clustering values, then the cells, row by
                // row. That lets index i mean the same value in both lists when they are compared
                // below.
                out.insert(out.end(), row->clustering.begin(), row->clustering.end());
                for (const Cell& c : row->cells) out.push_back(c.value);
              }
              return {};
            });
          };
          std::vector<Value> a_values, b_values;
          auto a = values(**plain, a_values);
          auto b = values(**discovered, b_values);
          ASSERT_TRUE(a && b) << (b ? a.error() : b.error()).to_string();
          EXPECT_EQ(a->partitions, b->partitions);
          EXPECT_EQ(a->rows, b->rows);
          EXPECT_EQ(a->cells, b->cells);
          // Equal counts would also hold for two scans that read nothing, so at least one
          // partition is required.
          EXPECT_GT(b->partitions, 0u);
          ASSERT_EQ(a_values.size(), b_values.size());
          // Compared as written out: a NaN equals nothing, not even itself.
          for (size_t i = 0; i < a_values.size(); ++i) {
            ASSERT_EQ(debug_value(a_values[i]), debug_value(b_values[i])) << "value " << i;
          }
          ++checked;
        }
      }
    }
  }
  EXPECT_GT(checked, 0);
}

// COMPACT STORAGE tables as their files describe them: a compact table
// without clustering columns keeps its declared columns as static cells under
// a clustering column it never named, which Cassandra calls column1 (what
// DROP COMPACT STORAGE shows).
TEST(SchemaDiscoveryTest, CompactTablesShowTheirHiddenClusteringColumn) {
  HX_LEGACY_FIXTURES(legacy);
  const SchemaDiscovery discovery(Config::default_config(), uncached(), nullptr);
  struct Case {
    std::string table;
    std::string value_type;
    DiscoveredKind value_kind;
  };
  // The two "simple" tables are those without clustering columns, so their val comes out static
  // and column1 is the hidden column. In the two "clust" tables val is a regular column and
  // column1 is merely the positional name. The same assertions on column1 serve for both, and only
  // the kind and type of val vary.
  for (const Case& c : std::vector<Case>{
           {"legacy_na_simple_compact", "text", DiscoveredKind::Static},
           {"legacy_na_simple_counter_compact", "counter", DiscoveredKind::Static},
           {"legacy_na_clust_compact", "text", DiscoveredKind::Regular},
           {"legacy_na_clust_counter_compact", "counter", DiscoveredKind::Regular},
       }) {
    SCOPED_TRACE(c.table);
    std::vector<std::string> paths;
    for (const auto& e : fs::directory_iterator(legacy / "na-prerelease-compact/legacy_tables")) {
      if (table_of_dir(e.path()) == c.table) paths = data_files(e.path());
    }
    ASSERT_EQ(paths.size(), 1u);
    auto found = discovery.discover_table_schema("legacy_tables", c.table, paths);
    ASSERT_TRUE(found) << found.error().to_string();
    ASSERT_EQ(found->partition_keys.size(), 1u);
    EXPECT_EQ(found->partition_keys[0].name, "key");
    EXPECT_EQ(found->partition_keys[0].cql_type, "text");
    ASSERT_EQ(found->clustering_keys.size(), 1u);
    EXPECT_EQ(found->clustering_keys[0].name, "column1");
    EXPECT_EQ(found->clustering_keys[0].cql_type, "text");
    EXPECT_EQ(found->clustering_keys[0].order, ClusteringOrder::Asc);
    ASSERT_EQ(found->columns.size(), 1u);
    EXPECT_EQ(found->columns[0].name, "val");
    EXPECT_EQ(found->columns[0].cql_type, c.value_type);
    EXPECT_EQ(found->columns[0].kind, c.value_kind);
    EXPECT_GT(found->rows_sampled, 0u);
    EXPECT_TRUE(found->to_table_schema());
  }
}

TEST(SchemaDiscoveryTest, SamplingStopsAtTheRowLimitAcrossGenerations) {
  const fs::path dir = kData / "cassandra-generated/oa/set5_sizes/data/set5_sizes";
  for (const auto& table_dir : fs::directory_iterator(dir)) {
    if (table_of_dir(table_dir.path()) != "many") continue;
    const auto paths = data_files(table_dir.path());
    DiscoveryConfig settings = uncached();
    // The limit counts rows over all the generations together, not per file, and is met exactly:
    // the result below must be 7, neither the end of some larger batch nor 7 for each file.
    settings.max_sample_rows = 7;
    const SchemaDiscovery small(Config::default_config(), settings, nullptr);
    auto found = small.discover_table_schema("set5_sizes", "many", paths);
    ASSERT_TRUE(found) << found.error().to_string();
    EXPECT_EQ(found->rows_sampled, 7u);

    // The same table under the default limit. It shows that "many" really has more than 7 rows,
    // without which the 7 above would say nothing about stopping early.
    const SchemaDiscovery all(Config::default_config(), uncached(), nullptr);
    auto full = all.discover_table_schema("set5_sizes", "many", paths);
    ASSERT_TRUE(full);
    EXPECT_GT(full->rows_sampled, 7u);
    EXPECT_LE(full->rows_sampled, 2000u);
    // The columns do not depend on how much was sampled.
    ASSERT_EQ(found->columns.size(), full->columns.size());
    for (size_t i = 0; i < found->columns.size(); ++i) EXPECT_EQ(found->columns[i].name, full->columns[i].name);
    return;
  }
  FAIL() << "no table 'many' under " << dir;
}

// Copies one table directory of the generated sets into `to` (same name).
fs::path copy_table(const fs::path& from, const fs::path& to) {
  // Keeps the last two levels, so data/set3_deletions/ttl_cells-<id> becomes
  // <to>/set3_deletions/ttl_cells-<id>. The keyspace and table can still be told from the path,
  // and the test may cut or delete the copy without touching the shared fixtures.
  const fs::path target = to / from.parent_path().filename() / from.filename();
  fs::create_directories(target);
  for (const auto& e : fs::directory_iterator(from)) fs::copy_file(e.path(), target / e.path().filename());
  return target;
}

fs::path generated_table(const std::string& format, const std::string& set, const std::string& table) {
  for (const auto& e : fs::directory_iterator(kData / "cassandra-generated" / format / set / "data" / set)) {
    if (table_of_dir(e.path()) == table) return e.path();
  }
  // Without a match the path is empty. Listing it in data_files or copy_table then throws, so a
  // misspelled table name ends the test instead of checking nothing.
  return {};
}

TEST(SchemaDiscoveryTest, AnUnreadableGenerationIsAnErrorNamingIt) {
  const SchemaDiscovery discovery(Config::default_config(), uncached(), nullptr);
  test::TempDir tmp;
  const fs::path table = copy_table(generated_table("oa", "set3_deletions", "ttl_cells"), tmp.path());
  const auto paths = data_files(table);
  ASSERT_FALSE(paths.empty());

  {  // Missing.
    // Generation 99 is taken as one the copy does not hold. This step leaves the copy as it was,
    // so it has to come before the one that damages it.
    const std::string missing = (table / "oa-99-big-Data.db").string();
    auto found = discovery.discover_table_schema("set3_deletions", "ttl_cells", {missing});
    ASSERT_FALSE(found);
    EXPECT_NE(found.error().to_string().find(missing), std::string::npos) << found.error().to_string();
  }
  {  // Statistics.db cut short: no header to read.
    const fs::path stats = fs::path(paths[0]).parent_path() / "oa-1-big-Statistics.db";
    // The file name assumes that the copied table has a generation 1. This check says so plainly
    // if the fixtures are ever regenerated with other numbers.
    ASSERT_TRUE(fs::exists(stats));
    const auto size = fs::file_size(stats);
    fs::resize_file(stats, size / 2);
    auto found = discovery.discover_table_schema("set3_deletions", "ttl_cells", paths);
    ASSERT_FALSE(found);
    // Dropping the 7 characters of "Data.db" leaves ".../oa-1-big-", the part that all files of a
    // generation share. The error may therefore name either the Data.db or the Statistics.db.
    EXPECT_NE(found.error().to_string().find(paths[0].substr(0, paths[0].size() - 7)), std::string::npos)
        << found.error().to_string();
  }
}

TEST(SchemaDiscoveryTest, RowsThatDoNotDecodeAreAnErrorNamingTheFile) {
  const SchemaDiscovery discovery(Config::default_config(), uncached(), nullptr);
  test::TempDir tmp;
  // An uncompressed generation, so that damaged rows reach the row decoder.
  const fs::path table = copy_table(generated_table("oa", "set4_compression", "c_none"), tmp.path());
  const auto paths = data_files(table);
  ASSERT_FALSE(paths.empty());
  const fs::path data = paths[0];
  {
    // Opening for both input and output keeps the content, where output alone would empty the
    // file. Reading through buffer iterators does not set the stream's end-of-file state, and the
    // seek below is what permits writing after reading.
    std::fstream f(data, std::ios::in | std::ios::out | std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 40u);
    // Overwrites bytes 3 to 39, 37 in all, and keeps the file's length. The size check above keeps
    // these indices inside the file.
    for (size_t i = 3; i < 40; ++i) bytes[i] = static_cast<char>(0xff);
    f.seekp(0);
    // The stream closes at the end of this block, which flushes the damage to disk before
    // discovery opens the file.
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  // Drop the checksums, so the damage is met by the decoder and not by them.
  fs::remove(data.parent_path() / "oa-1-big-CRC.db");
  // fs::remove returns false for a file that is not there, so neither removal depends on the
  // fixture having the component.
  fs::remove(data.parent_path() / "oa-1-big-Digest.crc32");
  auto found = discovery.discover_table_schema("set4_compression", "c_none", paths);
  ASSERT_FALSE(found);
  EXPECT_NE(found.error().to_string().find(paths[0]), std::string::npos) << found.error().to_string();
}

TEST(SchemaDiscoveryTest, AFailedReadOfDataIsAnErrorNamingTheFile) {
  const SchemaDiscovery discovery(Config::default_config(), uncached(), nullptr);
  const fs::path table = generated_table("oa", "set3_deletions", "ttl_cells");
  const auto paths = data_files(table);
  ASSERT_FALSE(paths.empty());
  // Set up only after the paths have been listed, so that discovery alone runs under it. The
  // failure is injected and the fixture files stay as they are, so this test needs no copy.
  ScopedFsFault fault(FsFault{FsOp::Open, "-Data.db", 5 /* EIO */, std::nullopt, -1});
  auto found = discovery.discover_table_schema("set3_deletions", "ttl_cells", paths);
  ASSERT_FALSE(found);
  EXPECT_NE(found.error().to_string().find(paths[0]), std::string::npos) << found.error().to_string();
}

TEST(SchemaDiscoveryTest, GenerationsOfDifferentTablesAreRefused) {
  const SchemaDiscovery discovery(Config::default_config(), uncached(), nullptr);
  const auto a = data_files(generated_table("oa", "set3_deletions", "ttl_cells"));
  const auto b = data_files(generated_table("oa", "set3_deletions", "ranges"));
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  // Both files are of one keyspace, and the requested names fit the first of them. The second
  // alone makes the request wrong, and the error has to name both so that the reader can see which
  // two disagree.
  auto found = discovery.discover_table_schema("set3_deletions", "ttl_cells", {a[0], b[0]});
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().kind(), ErrorKind::Schema);
  EXPECT_NE(found.error().message().find(a[0]), std::string::npos);
  EXPECT_NE(found.error().message().find(b[0]), std::string::npos);
}

TEST(SchemaDiscoveryTest, NoGenerationGivesAResultWithoutColumns) {
  const SchemaDiscovery discovery(Config::default_config(), uncached(), nullptr);
  auto found = discovery.discover_table_schema("ks", "t", {});
  // An empty list is a success and not an error: the result is there, without columns and with low
  // confidence. It is the conversion to an engine schema that refuses it, so callers have to check
  // that step as well.
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->partition_keys.empty());
  EXPECT_TRUE(found->columns.empty());
  EXPECT_EQ(found->confidence, ConfidenceLevel::Low);
  EXPECT_FALSE(found->to_table_schema());
}

TEST(SchemaDiscoveryTest, TheEngineHookGivesTheSchemaOfOpenedGenerations) {
  const auto paths = data_files(generated_table("oa", "set1_types", "clustering_mixed"));
  ASSERT_FALSE(paths.empty());
  std::vector<std::shared_ptr<const SSTableReader>> readers;
  for (const auto& p : paths) {
    auto r = SSTableReader::open(p, Config::default_config(), nullptr);
    ASSERT_TRUE(r) << r.error().to_string();
    readers.push_back(std::move(*r));
  }
  const SchemaDiscovery discovery(Config::default_config(), uncached(), nullptr);
  const SchemaDiscoveryHook hook = discovery.hook();
  // Two ways in, the hook without given names and the free function, must give the same schema.
  // Without given names, keyspace and table come from the generations themselves.
  for (const auto& result : {hook(readers, std::nullopt), discover_table_schema(readers)}) {
    ASSERT_TRUE(result) << result.error().to_string();
    const TableSchema& s = **result;
    EXPECT_EQ(s.keyspace, "set1_types");
    EXPECT_EQ(s.table, "clustering_mixed");
    ASSERT_EQ(s.partition_keys.size(), 1u);
    // Comparing the whole struct checks name, type and position at once. The inner parentheses are
    // needed because the macro would take the commas inside the braces as separators of its own
    // arguments.
    EXPECT_EQ(s.partition_keys[0], (KeyColumn{"key", "int", 0}));
    ASSERT_EQ(s.clustering_keys.size(), 3u);
    EXPECT_EQ(s.clustering_keys[0], (ClusteringColumn{"column1", "int", 0, ClusteringOrder::Asc}));
    EXPECT_EQ(s.clustering_keys[1], (ClusteringColumn{"column2", "text", 1, ClusteringOrder::Desc}));
    EXPECT_EQ(s.clustering_keys[2], (ClusteringColumn{"column3", "timestamp", 2, ClusteringOrder::Asc}));
    ASSERT_TRUE(s.validate());
  }
  // Given the names the reads file the table by (a link's, to the table's
  // directory), the schema bears them, not those of the files' directories.
  const auto named = hook(readers, SSTableKeyspaceTable{"g2", "linked"});
  ASSERT_TRUE(named) << named.error().to_string();
  EXPECT_EQ((*named)->keyspace, "g2");
  EXPECT_EQ((*named)->table, "linked");
}

// A clock the test moves by hand.
struct ManualClock {
  // The time is held through a shared pointer so that each function returned by clock() sees later
  // changes, even from a copy of this struct. It starts 18250 days after the clock's epoch.
  std::shared_ptr<std::chrono::system_clock::time_point> now =
      std::make_shared<std::chrono::system_clock::time_point>(std::chrono::system_clock::time_point{} +
                                                             std::chrono::hours(24 * 365 * 50));
  SchemaDiscovery::Clock clock() const {
    // Captures the pointer by value and not `this`, so the function remains usable by a
    // SchemaDiscovery that outlives the ManualClock.
    return [now = now] { return *now; };
  }
  // Can be const because it changes the time pointed to and not the pointer. The discovery object
  // sees the new time at its next call.
  void advance(std::chrono::seconds s) const { *now += s; }
};

TEST(SchemaDiscoveryTest, ACachedResultServesForAnHourOnly) {
  test::TempDir tmp;
  const fs::path table = copy_table(generated_table("oa", "set3_deletions", "ttl_cells"), tmp.path());
  const auto paths = data_files(table);
  ManualClock clock;
  const SchemaDiscovery discovery(Config::default_config(), DiscoveryConfig{}, nullptr, clock.clock());
  auto first = discovery.discover_table_schema("set3_deletions", "ttl_cells", paths);
  ASSERT_TRUE(first) << first.error().to_string();

  // The files are gone: only the cache can answer.
  fs::remove_all(table);
  // One second short of the hour. With the files removed, a successful answer can only be the
  // stored one, and the equal discovered_at below confirms that it is the first result and not a
  // new one.
  clock.advance(std::chrono::seconds(3599));
  auto again = discovery.discover_table_schema("set3_deletions", "ttl_cells", paths);
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_EQ(again->columns.size(), first->columns.size());
  EXPECT_EQ(again->discovered_at, first->discovered_at);

  // The age is now 3600 seconds, which no longer counts as fresh, so discovery turns to files that
  // are gone and fails. It also shows that being served at 3599 seconds did not renew the entry:
  // renewed, it would be one second old here and would still answer.
  clock.advance(std::chrono::seconds(1));
  EXPECT_FALSE(discovery.discover_table_schema("set3_deletions", "ttl_cells", paths));
}

TEST(SchemaDiscoveryTest, ACachedResultIsNotUsedForAnotherSetOfGenerations) {
  test::TempDir tmp;
  const fs::path table = copy_table(generated_table("oa", "set3_deletions", "events"), tmp.path());
  const auto paths = data_files(table);
  ASSERT_GE(paths.size(), 2u);
  const SchemaDiscovery discovery(Config::default_config(), DiscoveryConfig{}, nullptr);
  // Stores a result for the table made from one file only. The next call uses the same keyspace
  // and table with more files, so a cache that compared names alone would return a list of one
  // path.
  ASSERT_TRUE(discovery.discover_table_schema("set3_deletions", "events", {paths[0]}));
  auto both = discovery.discover_table_schema("set3_deletions", "events", paths);
  ASSERT_TRUE(both);
  EXPECT_EQ(both->sstable_paths, paths);
}

TEST(SchemaDiscoveryTest, TheCacheKeepsTheNewestHundredTables) {
  test::TempDir tmp;
  const fs::path table = copy_table(generated_table("oa", "set3_deletions", "ttl_cells"), tmp.path());
  const auto paths = data_files(table);
  ManualClock clock;
  const SchemaDiscovery discovery(Config::default_config(), DiscoveryConfig{}, nullptr, clock.clock());
  // Runs from t0 to t100, which is 101 tables for 100 places. The same files serve under every
  // name, since the names asked for need not be those of the directories.
  for (int i = 0; i <= 100; ++i) {
    ASSERT_TRUE(discovery.discover_table_schema("ks", "t" + std::to_string(i), paths));
    // Gives each entry a different time, so that which one is oldest is never a tie. All together
    // it comes to 101 seconds, far less than an hour, so t0 can only have left for lack of room
    // and not through age.
    clock.advance(std::chrono::seconds(1));
  }
  EXPECT_EQ(discovery.cached_tables(), 100u);
  // With the files gone only the cache answers: t0, the oldest, is no longer
  // in it; t1 and t100 are.
  fs::remove_all(table);
  EXPECT_FALSE(discovery.discover_table_schema("ks", "t0", paths));
  EXPECT_TRUE(discovery.discover_table_schema("ks", "t1", paths));
  EXPECT_TRUE(discovery.discover_table_schema("ks", "t100", paths));
}

// Generations opened by hand with only a header: how key names, several
// headers and headers without key structure are handled. No rows are read.
std::shared_ptr<const SSTableReader> header_only(const std::string& path, std::uint64_t generation,
                                                 std::vector<HeaderColumn> columns) {
  // Builds a reader from parts in memory; no file exists at `path`, which serves only as the name
  // seen in messages. The generation is set on its own and is what decides which header counts as
  // newer. Such a reader is for no_sampling() only, as there are no rows behind it.
  SSTableParts r;
  r.path = path;
  r.generation = generation;
  r.header.keyspace = "ks";
  r.header.table_name = "t";
  r.header.columns = std::move(columns);
  return SSTableReader::from_parts(std::move(r));
}

HeaderColumn partition_key(std::string type, std::uint16_t position) {
  // The values are positional: name, type, key position, then the flags for key, static,
  // clustering and descending. Four booleans in a row convert silently if swapped, so build header
  // columns through these three helpers.
  return HeaderColumn{"partition_key", std::move(type), position, true, false, false, false};
}
HeaderColumn clustering_key(std::string type, std::uint16_t position, bool desc = false) {
  return HeaderColumn{"clustering_key", std::move(type), position, true, false, true, desc};
}
HeaderColumn column(std::string name, std::string type, bool is_static = false) {
  // A column that is no key has no position at all, and not position 0, which would be that of a
  // first key.
  return HeaderColumn{std::move(name), std::move(type), std::nullopt, false, is_static, false, false};
}

DiscoveryConfig no_sampling() {
  DiscoveryConfig settings = uncached();
  // A limit of 0 keeps discovery to the headers. The header-only readers name files that do not
  // exist, so any attempt to sample rows would fail.
  settings.max_sample_rows = 0;
  return settings;
}

TEST(SchemaDiscoveryTest, KeyNamesStepAroundColumnsThatHaveThem) {
  const SchemaDiscovery discovery(Config::default_config(), no_sampling(), nullptr);
  auto found = discovery.discover_table_schema({header_only(
      "/d/ks/t/nb-1-big-Data.db", 1,
      {partition_key("int", 0), partition_key("text", 1), clustering_key("int", 0), clustering_key("int", 1),
       column("key", "text"), column("column1", "int"), column("key3", "blob", true)})});
  ASSERT_TRUE(found) << found.error().to_string();
  ASSERT_EQ(found->partition_keys.size(), 2u);
  // "key" is taken by a plain column, so the first key becomes key2. For the second, key3 is taken
  // by the static column, so it becomes key4. The clustering keys start past column1 in the same
  // way and get column2 and column3. Static columns thus block a name just as regular ones do.
  EXPECT_EQ(found->partition_keys[0].name, "key2");
  EXPECT_EQ(found->partition_keys[1].name, "key4");
  ASSERT_EQ(found->clustering_keys.size(), 2u);
  EXPECT_EQ(found->clustering_keys[0].name, "column2");
  EXPECT_EQ(found->clustering_keys[1].name, "column3");
  ASSERT_EQ(found->columns.size(), 3u);
  EXPECT_EQ(found->columns[2].kind, DiscoveredKind::Static);
  EXPECT_TRUE(found->to_table_schema());
}

TEST(SchemaDiscoveryTest, ColumnsOfEveryGenerationAreTheTablesOnce) {
  const SchemaDiscovery discovery(Config::default_config(), no_sampling(), nullptr);
  auto found = discovery.discover_table_schema({
      header_only("/d/ks/t/nb-1-big-Data.db", 1, {partition_key("int", 0), column("a", "text"), column("old", "int")}),
      header_only("/d/ks/t/nb-2-big-Data.db", 2, {partition_key("int", 0), column("a", "text"), column("b", "bigint")}),
  });
  ASSERT_TRUE(found) << found.error().to_string();
  std::vector<std::string> names;
  for (const auto& c : found->columns) names.push_back(c.name);
  // The newest generation's columns first, then what only older ones hold.
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "old"}));
  EXPECT_TRUE(found->warnings.empty());
  // Positions are numbered anew over the merged list: a is 0, b is 1 and old is 2, although old
  // was the second plain column in its own header.
  for (size_t i = 0; i < found->columns.size(); ++i) EXPECT_EQ(found->columns[i].position, i);
}

TEST(SchemaDiscoveryTest, AColumnDeclaredTwoWaysTakesTheNewestWithAWarning) {
  const SchemaDiscovery discovery(Config::default_config(), no_sampling(), nullptr);
  // The newer generation comes first in the list here and last in the other tests, so it is the
  // generation number that decides and not the order of the arguments.
  auto found = discovery.discover_table_schema({
      header_only("/d/ks/t/nb-2-big-Data.db", 2, {partition_key("int", 0), column("a", "bigint")}),
      header_only("/d/ks/t/nb-1-big-Data.db", 1, {partition_key("int", 0), column("a", "int")}),
  });
  ASSERT_TRUE(found) << found.error().to_string();
  ASSERT_EQ(found->columns.size(), 1u);
  EXPECT_EQ(found->columns[0].data_type, "bigint");
  ASSERT_EQ(found->warnings.size(), 1u);
  EXPECT_EQ(found->warnings[0].column, "a");
  // The warning names the older file, whose declaration was set aside. A conflict between plain
  // types is thus survivable, unlike conflicting keys or user types, which the tests below expect
  // to be refused.
  EXPECT_NE(found->warnings[0].message.find("nb-1-big-Data.db"), std::string::npos);
}

TEST(SchemaDiscoveryTest, DifferentKeysInOneTableAreRefused) {
  const SchemaDiscovery discovery(Config::default_config(), no_sampling(), nullptr);
  struct Case {
    std::vector<HeaderColumn> newer;
    bool same;
  };
  // Each case is the header of generation 2, set against a fixed generation 1 with one int
  // partition key and one ascending int clustering key. Adding a plain column is accepted. The
  // others change a key's type, drop the clustering key, reverse its order or add a second
  // partition key, and each of these must be refused.
  for (const Case& c : std::vector<Case>{
           {{partition_key("int", 0), clustering_key("int", 0), column("a", "int")}, true},
           {{partition_key("text", 0), clustering_key("int", 0)}, false},
           {{partition_key("int", 0), column("a", "int")}, false},
           {{partition_key("int", 0), clustering_key("int", 0, true)}, false},
           {{partition_key("int", 0), partition_key("int", 1), clustering_key("int", 0)}, false},
       }) {
    auto found = discovery.discover_table_schema({
        header_only("/d/ks/t/nb-1-big-Data.db", 1, {partition_key("int", 0), clustering_key("int", 0)}),
        header_only("/d/ks/t/nb-2-big-Data.db", 2, c.newer),
    });
    if (c.same) {
      EXPECT_TRUE(found) << found.error().to_string();
      continue;
    }
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().kind(), ErrorKind::Schema);
    EXPECT_NE(found.error().message().find("nb-1-big-Data.db"), std::string::npos);
    EXPECT_NE(found.error().message().find("nb-2-big-Data.db"), std::string::npos);
  }
}

// A user type that gained fields: generations written before declare fewer
// of them, in key columns too. Every column takes the longest field list,
// even one only an older generation declares, with no warning; types that do
// not extend one another are refused.
TEST(SchemaDiscoveryTest, UserTypesThatGainedFieldsTakeTheirLongestFieldList) {
  const std::string m = "org.apache.cassandra.db.marshal.";
  // Builds the marshal text of one frozen user type, with one int field or, when grown, with a
  // second text field after it. The second field is added at the end, the one change for which the
  // two forms count as versions of one type.
  const auto point = [&](bool grown) {
    return m + "FrozenType(" + m + "UserType(ks,706f696e74,78:" + m + "Int32Type" + (grown ? ",79:" + m + "UTF8Type" : "") +
           "))";
  };
  const SchemaDiscovery discovery(Config::default_config(), no_sampling(), nullptr);
  auto found = discovery.discover_table_schema({
      header_only("/d/ks/t/nb-1-big-Data.db", 1,
                  {partition_key("int", 0), clustering_key(point(false), 0), column("old", point(false)),
                   column("p", point(false))}),
      header_only("/d/ks/t/nb-2-big-Data.db", 2, {partition_key("int", 0), clustering_key(point(true), 0),
                                                   column("p", point(true))}),
  });
  ASSERT_TRUE(found) << found.error().to_string();
  EXPECT_TRUE(found->warnings.empty()) << found->warnings.front().message;
  ASSERT_EQ(found->clustering_keys.size(), 1u);
  EXPECT_EQ(found->clustering_keys[0].data_type, point(true));
  ASSERT_EQ(found->columns.size(), 2u);
  for (const DiscoveredColumn& c : found->columns) {
    // Covers "old" too, which only generation 1 declares, and there with the short form. The
    // longest field list is applied to the type wherever it is used, not just to columns found in
    // the newest header.
    EXPECT_EQ(c.data_type, point(true)) << c.name;
    // The CQL text gives the type's bare name without its keyspace, although the marshal text
    // above carries both.
    EXPECT_EQ(c.cql_type, "frozen<point>") << c.name;
  }
  ASSERT_EQ(found->user_types.size(), 1u);
  EXPECT_EQ(found->user_types[0].fields.size(), 2u);

  // Both headers declare the type with a single field of the same name, int in one and text in the
  // other. Neither list begins with the other, so there is no longest one to take, and the result
  // is an error where a plain column would give a warning.
  auto refused = discovery.discover_table_schema({
      header_only("/d/ks/t/nb-1-big-Data.db", 1, {partition_key("int", 0), column("p", point(false))}),
      header_only("/d/ks/t/nb-2-big-Data.db", 2,
                  {partition_key("int", 0), column("p", m + "FrozenType(" + m + "UserType(ks,706f696e74,78:" + m +
                                                            "UTF8Type))")}),
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::Schema);
  // The whole message is compared, so a change of wording has to be made here as well. The newer
  // declaration is named first, and each is followed by the file it was found in.
  EXPECT_EQ(refused.error().message(),
            "table ks.t: user type 'point' is declared as (x text) in /d/ks/t/nb-2-big-Data.db and as (x int) in "
            "/d/ks/t/nb-1-big-Data.db: neither is the other with fields added at its end, so no one type reads both; "
            "read the table with a schema file that declares it");
}

// A header that names its columns without saying which are keys: the names
// and places decide, as far as they can.
TEST(SchemaDiscoveryTest, WithoutKeyStructureNamesAndPlacesDecide) {
  const SchemaDiscovery discovery(Config::default_config(), no_sampling(), nullptr);
  struct Case {
    std::vector<std::string> names;
    std::vector<std::string> partition, clustering, regular;
  };
  // In each case the first column becomes the partition key and the second a clustering key. In
  // the last case the names add to that: customer_key joins the partition key and created_date the
  // clustering, which leaves no regular column. In the middle case nothing in the names tells, so
  // place alone decides.
  for (const Case& c : std::vector<Case>{
           {{"id", "event_time", "user_name"}, {"id"}, {"event_time"}, {"user_name"}},
           {{"a", "b", "c"}, {"a"}, {"b"}, {"c"}},
           {{"a", "b", "created_date", "customer_key"}, {"a", "customer_key"}, {"b", "created_date"}, {}},
       }) {
    std::vector<HeaderColumn> columns;
    // column() sets neither a key flag nor a position, which makes this a header without key
    // structure. All the columns are text, so their types cannot influence the outcome.
    for (const auto& n : c.names) columns.push_back(column(n, "text"));
    auto found = discovery.discover_table_schema({header_only("/d/ks/t/nb-1-big-Data.db", 1, columns)});
    ASSERT_TRUE(found) << found.error().to_string();
    const auto names = [](const std::vector<DiscoveredColumn>& cs) {
      std::vector<std::string> out;
      for (const auto& x : cs) out.push_back(x.name);
      return out;
    };
    // Here the keys keep the names from the header, such as id and event_time. Positional names
    // are for headers that mark their key columns.
    EXPECT_EQ(names(found->partition_keys), c.partition);
    EXPECT_EQ(names(found->clustering_keys), c.clustering);
    EXPECT_EQ(names(found->columns), c.regular);
  }
}

}  // namespace
}  // namespace hx

namespace hx {
namespace {

// A generation of legacy block entries under our own fixed Data.db header,
// whose columns (pk text, the key; data text) the header lists: discovery
// samples its rows through the legacy decoders.
TEST(SchemaDiscoveryTest, LegacyEntriesAreSampledThroughTheirHeadersColumns) {
  std::vector<std::uint8_t> b;
  auto be = [&](std::uint64_t v, int width) {
    // Writes the lowest `width` bytes of the value, the highest of them first: be(1, 2) appends 00
    // 01.
    for (int i = width - 1; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  // Strings of the fixed layout: a zigzag vint length (short ones: twice the
  // length in one byte) and the bytes.
  auto text = [&](std::string_view s) {
    // One byte is enough for lengths up to 63, since doubled they stay below 128; a longer text
    // would need a longer vint. "pk" becomes the byte 4 followed by its two letters.
    b.push_back(static_cast<std::uint8_t>(2 * s.size()));
    b.insert(b.end(), s.begin(), s.end());
  };
  be(0x6F610000, 4);
  be(1, 2);
  b.insert(b.end(), 16, 0xAB);
  text("ks");
  text("t");
  // The generation: read as the short layout's table name length, 0xFF
  // runs that layout past these few bytes, so the header reads as the fixed
  // layout it is.
  be(0xFF00000000000001, 8);
  text("NONE");
  be(65536, 4);
  b.push_back(0);  // compression parameters
  be(0, 8);        // statistics: count, three values, ratio, values
  b.insert(b.end(), {0, 0, 0});
  be(0, 8);
  b.push_back(0);
  // The number of columns, 2, in the same doubled form that text() uses for its lengths.
  b.push_back(2 * 2);  // columns
  text("pk");
  text("text");
  b.push_back(0x01);  // key column
  // These two bytes belong to the key column only. The entry for "data" below has a zero flag and
  // goes on without them.
  be(0, 2);
  text("data");
  text("text");
  b.push_back(0);
  b.push_back(0);  // properties
  std::vector<std::uint8_t> entries;
  for (std::string key : {"a", "b", "c"}) {
    const std::string value = "value of " + key;
    for (const std::string_view field : {std::string_view("t"), std::string_view(key), std::string_view(value)}) {
      // Entries use the plain length here, not the doubled one of the header. For key "a" the
      // fields are "t", "a" and "value of a", which take 2, 2 and 11 bytes with their length
      // bytes, so the three rows come to 45 bytes.
      entries.push_back(static_cast<std::uint8_t>(field.size()));
      entries.insert(entries.end(), field.begin(), field.end());
    }
  }
  // Length and checksum stand before the entries and cover them alone, not the header. That is why
  // the entries were gathered in a buffer of their own first.
  be(entries.size(), 4);
  be(crc32_ieee(entries), 4);
  b.insert(b.end(), entries.begin(), entries.end());
  test::TempDir dir;
  const auto path = dir.write("ks/t-0123456789abcdef0123456789abcdef/legacy-Data.db",
                              std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));

  // uncached() comes from the unnamed namespace further up; within one translation unit all
  // unnamed namespaces at the same level are one.
  const SchemaDiscovery discovery(Config::default_config(), uncached(), nullptr);
  auto found = discovery.discover_table_schema("ks", "t", {path.string()});
  ASSERT_TRUE(found) << found.error().to_string();
  // The key column is named by its place, as for every generation.
  ASSERT_EQ(found->partition_keys.size(), 1u);
  EXPECT_EQ(found->partition_keys[0].data_type, "text");
  ASSERT_EQ(found->columns.size(), 1u);
  EXPECT_EQ(found->columns[0].name, "data");
  // One sampled row for each of the keys a, b and c. Together with the column taken from the
  // header, it shows that the entries were really decoded and not just passed over.
  EXPECT_EQ(found->rows_sampled, 3u);
}

}  // namespace
}  // namespace hx
