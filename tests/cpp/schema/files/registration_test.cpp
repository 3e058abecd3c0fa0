/*
 * Checks how the schemas loaded from several files are merged and put into one registry by
 * `register_loaded_schemas`. The tests build `LoadedSchemas` values in memory with small helpers,
 * and the last one loads real CQL and JSON text instead. Each call consumes the list of files and
 * reports through a `SchemaAggregator`, which holds the target registry, the switches and the
 * collected errors and warnings. The returned counts are compared with what the registry then
 * holds. The cases follow the order of the work: duplicate names are settled first, then types are
 * registered, then the tables that use them.
 */
#include "schema/files/registration.h"

#include <gtest/gtest.h>

#include <shared_mutex>

#include "schema/files/cql_loader.h"
#include "schema/files/json_loader.h"
#include "test_support/temp_dir.h"

namespace hx {
namespace {

// Builds a new registry on each call, so nothing one test or loop pass registers can make a name
// look declared or duplicated in the next.
std::shared_ptr<SchemaRegistry> fresh_registry() {
  return std::make_shared<SchemaRegistry>(Config::default_config(), SchemaRegistryConfig::standard(),
                                          *Platform::create(Config::default_config()));
}

// The table always has the int column `id`, listed both as its key at position 0 and as the first
// of its columns. Extra columns follow it, so the first extra one is `columns[1]`.
TableSchema table(std::string ks, std::string name, std::vector<ColumnSchema> extra = {}) {
  TableSchema s{ks, name, {{"id", "int", 0}}, {}, {{"id", "int", false, false}}, {}, {}};
  for (auto& c : extra) s.columns.push_back(std::move(c));
  return s;
}

// Fields keep the order given here, which matters because a mismatch between two declarations is
// reported by field position.
UdtDefinition udt(std::string ks, std::string name, std::vector<std::pair<std::string, CqlType>> fields) {
  UdtDefinition d{std::move(ks), std::move(name), {}};
  for (auto& [n, t] : fields) d.fields.push_back({n, t, true});
  return d;
}

// Entries are keyed "keyspace.name", so two declarations of one name in a single call collapse
// into the last. A test of duplicates therefore needs two files. No path or place is set, which is
// why expected messages say "a schema file" unless a test fills them in.
LoadedSchemas file_with(std::vector<UdtDefinition> types, std::vector<TableSchema> tables) {
  LoadedSchemas l;
  for (auto& t : types) l.udts[t.keyspace + "." + t.name] = t;
  for (auto& t : tables) l.tables[t.keyspace + "." + t.table] = t;
  return l;
}

// Takes the registry's mutex shared for the lookup and releases it on return. Don't call it from a
// thread that already holds that mutex.
bool has_udt(const SchemaRegistry& r, std::string_view ks, std::string_view name) {
  std::shared_lock read(r.udts()->mutex);
  return r.udts()->registry.udt_exists(ks, name);
}

TEST(RegistrationTest, EmptyListRegistersNothing) {
  SchemaAggregator agg(fresh_registry());
  const auto counts = register_loaded_schemas({}, agg);
  EXPECT_EQ(counts.udts, 0U);
  EXPECT_EQ(counts.tables, 0U);
  EXPECT_TRUE(agg.errors.empty());
}

// Two declarations count as alike although the second lists the columns of `t` in another order
// and writes `ks.address` where the first writes `address`.
TEST(RegistrationTest, NamesDeclaredAlikeAreOneAndTypesComeBeforeTheirUsers) {
  SchemaAggregator agg(fresh_registry());
  const auto text = CqlType(CqlType::Kind::Text);
  std::vector<LoadedSchemas> files;
  files.push_back(file_with({udt("ks", "address", {{"street", text}, {"zip", text}})},
                            {table("ks", "t", {{"home", "frozen<address>", true, false}, {"v", "int", true, false}})}));
  files.push_back(file_with(
      {udt("ks", "address", {{"street", text}, {"zip", text}}),
       // "a_person" sorts before "address" but names it: it is registered after it.
       udt("ks", "a_person", {{"home", CqlType::frozen(CqlType::custom("address"))}, {"work", CqlType::udt("address", {})}})},
      {table("ks", "t", {{"v", "int", true, false}, {"home", "frozen<ks.address>", true, false}}),
       table("ks", "u", {{"p", "frozen<a_person>", true, false}})}));
  files.back().warnings.push_back("skipped statement");
  const auto counts = register_loaded_schemas(std::move(files), agg);
  // The streamed message is evaluated only if the expectation fails, so `errors[0]` is not touched
  // while the list is empty.
  EXPECT_TRUE(agg.errors.empty()) << agg.errors[0].message;
  EXPECT_EQ(counts.udts, 2U);
  EXPECT_EQ(counts.tables, 2U);
  EXPECT_EQ(agg.warnings, (std::vector<SchemaLoadWarning>{{"skipped statement", std::nullopt}}));
  {
    // The lock covers both the lookup and the read through the pointer it returns. The block ends
    // it before the registry is asked for a table.
    std::shared_lock read(agg.registry->udts()->mutex);
    EXPECT_EQ(agg.registry->udts()->registry.lookup_udt("ks", "address")->fields.size(), 2U);
  }
  // The first file's declaration stands for both.
  EXPECT_EQ(agg.registry->get_table_schema("ks", "t")->columns[1].name, "home");
}

// One name that two files declare differently: which one is meant cannot be
// told, so nothing is registered and the error names both places.
TEST(RegistrationTest, NamesDeclaredDifferentlyByTwoFilesAreRefused) {
  const auto text = CqlType(CqlType::Kind::Text);
  struct Case {
    std::vector<LoadedSchemas> files;
    std::string message;
  };
  // Gives a file a path, and each of its tables a place that names the statement. Types get no
  // place, so an error about a type can name only the file.
  auto placed = [](LoadedSchemas file, std::string path) {
    file.path = path;
    for (const auto& [key, t] : file.tables) file.table_places[key] = path + " (statement 1: CREATE TABLE ...)";
    return file;
  };
  // Column `v` is both a live column and recorded as dropped at 9, which the message words as
  // "dropped at 9 and added again". That record is the only difference from the table in the
  // second file.
  TableSchema dropped = table("ks", "t", {{"v", "int", true, false}});
  dropped.dropped_columns["v"] = 9;
  std::vector<Case> cases;
  cases.push_back({{placed(file_with({}, {dropped}), "/s/a.cql"),
                    placed(file_with({}, {table("ks", "t", {{"v", "int", true, false}})}), "/s/b.cql")},
                   "The table ks.t is declared twice, and the two declarations differ: column 'v' is a regular column "
                   "of type int dropped at 9 and added again in the first and a regular column of type int in the "
                   "second (the first in /s/a.cql (statement 1: CREATE TABLE ...), the second in /s/b.cql (statement "
                   "1: CREATE TABLE ...)). Give one declaration of it (a snapshot's schema.cql declares the table as "
                   "the node holds it, its drops included)"});
  // The first file's `address` has two fields and this one has one, so the mismatch is at field 2,
  // counted from 1. Only this file has a path, so the message shows both wordings.
  LoadedSchemas second = file_with({udt("ks", "address", {{"street", text}})}, {});
  second.path = "/s/b.json";
  cases.push_back({{file_with({udt("ks", "address", {{"street", text}, {"zip", text}})}, {}), std::move(second)},
                   "The type ks.address is declared twice, and the two declarations differ: field 2 is 'zip' of type "
                   "text in the first and not declared in the second (the first in a schema file, the second in "
                   "/s/b.json). Give one declaration of it"});
  for (auto& c : cases) {
    SchemaAggregator agg(fresh_registry());
    const auto counts = register_loaded_schemas(std::move(c.files), agg);
    // Must be an ASSERT: the lines below index `errors[0]`.
    ASSERT_EQ(agg.errors.size(), 1U);
    EXPECT_EQ(agg.errors[0].message, c.message);
    EXPECT_EQ(agg.errors[0].kind, SchemaLoadErrorKind::ValidationFailed);
    // Both counts are unsigned, so a sum of zero means that neither a type nor a table was
    // counted.
    EXPECT_EQ(counts.tables + counts.udts, 0U);
    EXPECT_TRUE(agg.registry->list_tables().empty());
  }
}

struct TypeProblemCase {
  std::string label;
  std::vector<UdtDefinition> types;
  std::string message;
  SchemaLoadErrorKind kind;
};

// The table in each case is sound and uses none of the types, yet it must not be registered: with
// `continue_on_error` left alone, a type error ends the run before the tables.
TEST(RegistrationTest, TypeProblemsStopBeforeTables) {
  const auto text = CqlType(CqlType::Kind::Text);
  // The cases refer to types both as inline UDTs and as custom names, some wrapped in frozen or
  // list, so dependencies must be found through the wrappers. A dotted name carries its own
  // keyspace: `other.nothing` is looked up as `nothing` in `other`.
  const std::vector<TypeProblemCase> cases = {
      {"missing inline udt",
       {udt("ks", "a", {{"x", CqlType::udt("missing", {})}})},
       "UDT validation failed: Schema error: UDT 'a' names the type 'missing', which is no CQL type and no user type "
       "declared in keyspace 'ks' (the type is declared in a schema file)",
       SchemaLoadErrorKind::MissingUdtDependency},
      {"missing by name",
       {udt("ks", "a", {{"x", CqlType::frozen(CqlType::custom("other.nothing"))}})},
       "UDT validation failed: Schema error: UDT 'a' names the type 'nothing', which is no CQL type and no user type "
       "declared in keyspace 'other' (the type is declared in a schema file)",
       SchemaLoadErrorKind::MissingUdtDependency},
      {"self reference",
       {udt("ks", "node", {{"next", CqlType::frozen(CqlType::custom("node"))}})},
       "UDT validation failed: Schema error: Registering UDT 'node' would create circular dependency: node -> node "
       "(the type is declared in a schema file)",
       SchemaLoadErrorKind::CircularUdtDependency},
      {"two-type cycle",
       {udt("ks", "a", {{"b", CqlType::custom("b")}}), udt("ks", "b", {{"a", CqlType::list(CqlType::udt("a", {}))}})},
       "UDT validation failed: Schema error: Registering UDT 'a' would create circular dependency: a -> b -> a (the "
       "type is declared in a schema file)",
       SchemaLoadErrorKind::CircularUdtDependency},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    SchemaAggregator agg(fresh_registry());
    std::vector<LoadedSchemas> files;
    files.push_back(file_with(c.types, {table("ks", "t")}));
    const auto counts = register_loaded_schemas(std::move(files), agg);
    ASSERT_EQ(agg.errors.size(), 1U);
    EXPECT_EQ(agg.errors[0].message, c.message);
    EXPECT_EQ(agg.errors[0].kind, c.kind);
    EXPECT_FALSE(agg.errors[0].path.has_value());
    EXPECT_EQ(counts.tables, 0U);
    EXPECT_FALSE(agg.registry->get_table_schema("ks", "t").has_value());
  }
}

TEST(RegistrationTest, TypeDependencyChainsAreBounded) {
  std::vector<UdtDefinition> chain;
  // Links t100 to t101 and so on up to t139, which names t140. With t140 added below as a plain
  // int type, t100 stands 40 steps above the end, past the limit of 32.
  for (int i = 0; i < 40; ++i) {
    chain.push_back(udt("ks", "t" + std::to_string(100 + i), {{"next", CqlType::custom("t" + std::to_string(101 + i))}}));
  }
  chain.push_back(udt("ks", "t140", {{"v", CqlType(CqlType::Kind::Int)}}));
  SchemaAggregator agg(fresh_registry());
  // Without this the first type nested too deep would end the run, and the end of the chain, which
  // is within the limit, could not be expected in the registry.
  agg.continue_on_error = true;
  std::vector<LoadedSchemas> files;
  files.push_back(file_with(chain, {}));
  const auto counts = register_loaded_schemas(std::move(files), agg);
  ASSERT_FALSE(agg.errors.empty());
  EXPECT_EQ(agg.errors[0].kind, SchemaLoadErrorKind::ValidationFailed);
  EXPECT_NE(agg.errors[0].message.find("nested more than 32 deep"), std::string::npos);
  EXPECT_GT(counts.udts, 0U);
  EXPECT_TRUE(has_udt(*agg.registry, "ks", "t140"));
}

TEST(RegistrationTest, ContinueOnErrorSkipsOnlyTheFailingItems) {
  SchemaAggregator agg(fresh_registry());
  agg.continue_on_error = true;
  std::vector<LoadedSchemas> files;
  // One missing name costs two types: `bad` fails on `missing`, and `user_of_bad` fails because
  // `bad` was not registered.
  files.push_back(file_with({udt("ks", "bad", {{"x", CqlType::custom("missing")}}),
                             udt("ks", "good", {{"x", CqlType(CqlType::Kind::Int)}}),
                             udt("ks", "user_of_bad", {{"x", CqlType::custom("bad")}})},
                            {table("ks", "t1", {{"g", "frozen<good>", true, false}}),
                             table("ks", "t2", {{"u", "frozen<unknown_type>", true, false}}),
                             table("ks", "t3", {{"odd", "map<int>", true, false}})}));
  const auto counts = register_loaded_schemas(std::move(files), agg);
  EXPECT_EQ(counts.udts, 1U);
  EXPECT_TRUE(has_udt(*agg.registry, "ks", "good"));
  EXPECT_FALSE(has_udt(*agg.registry, "ks", "bad"));
  EXPECT_FALSE(has_udt(*agg.registry, "ks", "user_of_bad"));
  // Two type errors come first and the error for `t2` last, because types are handled before
  // tables. That is why the table error is at index 2.
  ASSERT_EQ(agg.errors.size(), 3U);
  EXPECT_EQ(agg.errors[2].message,
            "Failed to register table 'ks.t2' (declared in a schema file): Schema error: Column 'u' names the type "
            "'unknown_type', which is no CQL type and no user type declared in keyspace 'ks'");
  EXPECT_EQ(agg.errors[2].kind, SchemaLoadErrorKind::ValidationFailed);
  // A column whose type does not parse does not stop its table.
  EXPECT_EQ(counts.tables, 2U);
  EXPECT_TRUE(agg.registry->entry_status("ks", "t3").has_value());
  EXPECT_FALSE(agg.registry->entry_status("ks", "t2").has_value());
}

// Table `b` is sound but is not registered once `a` has failed, the counterpart of the test above
// with `continue_on_error` set.
TEST(RegistrationTest, TableProblemStopsWithoutContinue) {
  SchemaAggregator agg(fresh_registry());
  std::vector<LoadedSchemas> files;
  files.push_back(file_with({}, {table("ks", "a", {{"u", "frozen<unknown_type>", true, false}}), table("ks", "b")}));
  const auto counts = register_loaded_schemas(std::move(files), agg);
  EXPECT_EQ(counts.tables, 0U);
  ASSERT_EQ(agg.errors.size(), 1U);
  EXPECT_FALSE(agg.registry->get_table_schema("ks", "b").has_value());
}

// A type that names itself and a column of an unknown type are both refused when validation is on.
// With `validate` off both are registered and counted, and no error is recorded.
TEST(RegistrationTest, WithoutValidationEverythingIsRegistered) {
  SchemaAggregator agg(fresh_registry());
  agg.validate = false;
  std::vector<LoadedSchemas> files;
  files.push_back(file_with({udt("ks", "node", {{"next", CqlType::custom("node")}})},
                            {table("ks", "a", {{"u", "frozen<unknown_type>", true, false}})}));
  const auto counts = register_loaded_schemas(std::move(files), agg);
  EXPECT_TRUE(agg.errors.empty());
  EXPECT_EQ(counts.udts, 1U);
  EXPECT_EQ(counts.tables, 1U);
}

// The JSON table uses `address`, which only the CQL file declares, so this passes only if types
// are shared across files within the keyspace `shop`.
TEST(RegistrationTest, LoadedFilesRegisterEndToEnd) {
  test::TempDir dir;
  auto cql = load_cql_schema_file(dir.write("a.cql", R"(USE shop;
CREATE TYPE address (street text, zip int);
CREATE TYPE customer (name text, home frozen<address>);
CREATE TABLE orders (id uuid PRIMARY KEY, buyer frozen<customer>, items map<text, int>);)"));
  // The CQL loader returns an optional inside its result, so success and presence are checked
  // separately before the double dereference below. The JSON loader has one layer only.
  ASSERT_TRUE(cql.has_value() && cql->has_value());
  auto json = load_json_schema_file(dir.write("b.json", R"({"keyspace": "shop", "tables": [
      {"name": "returns", "columns": [["id", "uuid"], ["from_addr", "frozen<address>"]], "partition_keys": ["id"]}]})"));
  ASSERT_TRUE(json.has_value());
  std::vector<LoadedSchemas> files;
  files.push_back(std::move(**cql));
  files.push_back(std::move(*json));
  SchemaAggregator agg(fresh_registry());
  const auto counts = register_loaded_schemas(std::move(files), agg);
  EXPECT_TRUE(agg.errors.empty());
  EXPECT_EQ(counts.udts, 2U);
  EXPECT_EQ(counts.tables, 2U);
  const auto listed = agg.registry->list_tables();
  ASSERT_EQ(listed.size(), 2U);
  EXPECT_EQ(listed[0].table, "orders");
  EXPECT_EQ(listed[1].table, "returns");
}

}  // namespace
}  // namespace hx
