/*
 * Exercises the loading of schema files into a registry: which paths are read, passed over or
 * refused, and what the report then says. A typical test writes files below a temporary directory,
 * runs load_schema_files with an aggregator that owns a registry, and compares the report's
 * errors, warnings and counts, and often the registry's tables, with what is expected. Most
 * messages are compared in full, so a change of wording in the loader has to be made here too.
 * Loads that must not see each other's tables get an aggregator and registry of their own. Two
 * short tests at the end check the failure summary and the mapping from an error to its kind
 * without touching a file.
 */
#include "schema/files/schema_loading.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <thread>

#include "os/fault.h"
#include "test_support/temp_dir.h"

namespace hx {
namespace {

namespace fs = std::filesystem;

// Returns a new registry on each call, with default settings throughout. Since most cases here
// declare the same table, ks.t, a registry shared between them could let one case pass on a table
// another had registered.
std::shared_ptr<SchemaRegistry> new_registry() {
  return std::make_shared<SchemaRegistry>(Config::default_config(), SchemaRegistryConfig::standard(),
                                          *Platform::create(Config::default_config()));
}

// A file that defines ks.t with one column named after the file, so that the
// registered schema tells which file was loaded last.
std::string cql_table(std::string_view column) {
  // The column name goes into the statement as it is, without quoting, so callers pass plain
  // identifiers: "a" gives "CREATE TABLE ks.t (id int PRIMARY KEY, a text);".
  return "CREATE TABLE ks.t (id int PRIMARY KEY, " + std::string(column) + " text);";
}
// Gives the JSON form of the table that cql_table declares: id of type int as the partition key,
// then the named column of type text. The two must stay alike, because one test declares ks.t in
// both formats and expects a single table without a conflict.
std::string json_table(std::string_view column) {
  // The first raw string ends just after the quote that opens the column's name, and the second
  // begins with the quote that closes it. The name is not escaped, so it must hold no quote or
  // backslash.
  return R"({"keyspace": "ks", "table": "t", "columns": [{"name": "id", "type": "int"}, {"name": ")" +
         std::string(column) + R"(", "type": "text"}], "partition_keys": ["id"]})";
}

std::string last_column(const SchemaRegistry& registry) {
  auto t = registry.get_table_schema("ks", "t");
  return t ? t->columns.back().name : "<none>";
}

// Gives one "kind: message" line for each error, streamed into assertions so that a wrong error
// count shows what was reported. An empty report gives an empty string.
std::string kinds_and_messages(const SchemaLoadReport& report) {
  std::string out;
  for (const auto& e : report.errors) {
    out += std::string(schema_load_error_kind_name(e.kind)) + ": " + e.message + "\n";
  }
  return out;
}

// Shared by the two cases without an extension below, which must give the very same text.
constexpr std::string_view kNoExtension =
    "Skipping file with no extension: a schema file is read by its extension, .cql or .json";

// GoogleTest builds a new fixture object for each test, so the directory and the registry start
// fresh in each one. Within a test they are shared by all calls of load.
class SchemaLoadingTest : public ::testing::Test {
 protected:
  // Loads into the fixture's own aggregator. A test that loads several times and wants an
  // untouched registry builds a second aggregator and calls load_schema_files directly.
  SchemaLoadReport load(const std::vector<fs::path>& paths) { return load_schema_files(aggregator_, paths); }

  test::TempDir dir_;
  SchemaAggregator aggregator_{new_registry()};
};

TEST_F(SchemaLoadingTest, AMissingPathIsAFileReadErrorAndNothingIsRegistered) {
  // The readable file is given before the missing one on purpose: a loader that registered tables
  // as it went along the paths would already have ks.t in place when it met the missing path, and
  // the last check would fail.
  const auto good = dir_.write("a.cql", cql_table("a"));
  const auto missing = dir_.path() / "missing.cql";
  const auto report = load({good, missing});
  ASSERT_EQ(report.errors.size(), 1u) << kinds_and_messages(report);
  EXPECT_EQ(report.errors[0].kind, SchemaLoadErrorKind::FileRead);
  EXPECT_EQ(report.errors[0].message,
            "Failed to discover files: Invalid path: Path does not exist: " + missing.string());
  EXPECT_EQ(report.errors[0].path, missing);
  EXPECT_EQ(report.tables_loaded, 0u);
  EXPECT_EQ(report.udts_loaded, 0u);
  EXPECT_FALSE(aggregator_.registry->get_table_schema("ks", "t").has_value());
}

// A file given by its own path is chosen by its extension, in any mix of upper and lower case. An
// extension that is not supported, or none, gives a warning that carries the path, with no error
// and no table.
TEST_F(SchemaLoadingTest, FilesGivenDirectlyByExtension) {
  struct Case {
    std::string name;
    std::string content;
    std::uint64_t tables;
    // Listed without their path, which is known only once the file is written; the loop fills it
    // in before comparing.
    std::vector<SchemaLoadWarning> warnings;
  };
  // The file system library gives "schema." the extension "." and gives ".cql" none at all. So the
  // first is reported as unsupported with nothing after the colon, while the second is treated
  // like the plain name "schema", although it looks like a CQL extension.
  const std::vector<Case> cases = {
      {"schema.JSON", json_table("j"), 1, {}},
      {"schema.Cql", cql_table("c"), 1, {}},
      {"notes.txt", cql_table("c"), 0, {{"Skipping file with unsupported extension: txt", std::nullopt}}},
      {"schema.", cql_table("c"), 0, {{"Skipping file with unsupported extension: ", std::nullopt}}},
      // No extension (a hidden file's one full stop opens its name): read as
      // nothing, and said.
      {".cql", cql_table("c"), 0, {{std::string(kNoExtension), std::nullopt}}},
      {"schema", cql_table("c"), 0, {{std::string(kNoExtension), std::nullopt}}},
  };
  for (const auto& c : cases) {
    // The first two cases declare ks.t with different columns, so each case needs its own
    // registry.
    SchemaAggregator aggregator(new_registry());
    const auto path = dir_.write(c.name, c.content);
    const auto report = load_schema_files(aggregator, {path});
    EXPECT_TRUE(report.errors.empty()) << c.name << ": " << kinds_and_messages(report);
    EXPECT_EQ(report.tables_loaded, c.tables) << c.name;
    auto expected = c.warnings;
    for (auto& w : expected) w.path = path;
    EXPECT_EQ(report.warnings, expected) << c.name;
    fs::remove(path);
  }
}

// Uses a conflict to make the order visible: the error says which declaration came first and which
// second, so it shows the order in which the files were met without any hook into the walk.
TEST_F(SchemaLoadingTest, DirectoriesLoadInPathOrderDepthFirst) {
  dir_.write("schemas/b.cql", cql_table("from_b"));
  dir_.write("schemas/a.json", json_table("from_a"));
  dir_.write("schemas/sub/c.cql", cql_table("from_c"));
  dir_.write("schemas/notes.txt", "not a schema");
  // a.json, b.cql, then sub/c.cql: the order the declarations of ks.t are
  // met in, which differ, so nothing is registered.
  auto report = load({dir_.path() / "schemas"});
  ASSERT_EQ(report.errors.size(), 1u) << kinds_and_messages(report);
  // Looks for a part of the message and not the whole, as the text goes on with the quoted
  // statement. With a.json met before b.cql, 'from_a' belongs to the first declaration and is
  // missing from the second; the other order would swap the two paths.
  EXPECT_NE(report.errors[0].message.find("column 'from_a' is a regular column of type text in the first and not "
                                          "declared in the second (the first in " +
                                          (dir_.path() / "schemas" / "a.json").string() + ", the second in " +
                                          (dir_.path() / "schemas" / "b.cql").string() + " (statement 1: "),
            std::string::npos)
      << report.errors[0].message;
  EXPECT_TRUE(report.warnings.empty());  // other files inside a directory are skipped silently
  EXPECT_EQ(report.tables_loaded, 0u);

  // Declared alike, ks.t is one table.
  fs::remove_all(dir_.path() / "schemas");
  // One declaration in each format, with the same column, so the readers of CQL and JSON must
  // arrive at equal tables for this load to pass.
  dir_.write("schemas/b.cql", cql_table("same"));
  dir_.write("schemas/a.json", json_table("same"));
  SchemaAggregator again(new_registry());
  report = load_schema_files(again, {dir_.path() / "schemas"});
  EXPECT_TRUE(report.errors.empty()) << kinds_and_messages(report);
  // The count is of distinct tables and not of declarations: two files declare ks.t, and it is
  // counted once.
  EXPECT_EQ(report.tables_loaded, 1u);
  EXPECT_EQ(last_column(*again.registry), "same");
}

// What a node's snapshot directory holds beside its generations: the
// schema.cql of its table or view, and Cassandra's manifest.json.
constexpr std::string_view kManifest =
    "{\n  \"files\" : [ \"oa-1-big-Data.db\" ],\n  \"created_at\" : \"2025-10-09T08:53:20Z\",\n  \"expires_at\" : "
    "null,\n  \"ephemeral\" : false\n}";
// The view is keyed by v and then id, both of which cql_table("v") gives its base table ks.t. The
// tests below depend on these names: changing the view's columns or its base means changing the
// tables written beside it.
constexpr std::string_view kView =
    "CREATE MATERIALIZED VIEW IF NOT EXISTS ks.by_v AS\n    SELECT v, id FROM ks.t\n    WHERE v IS NOT NULL AND id IS "
    "NOT NULL\n    PRIMARY KEY (v, id)\n WITH ID = e3968000-1fa9-11ef-0000-000000000001\n    AND gc_grace_seconds = "
    "864000;\n";

// Goes through four directories: a single snapshot, a whole keyspace, a view without its base
// table, and a view whose columns a CREATE TABLE declares as well. None of them is an error; what
// differs is the warning and the rule for live rows that the registry ends up with.
TEST_F(SchemaLoadingTest, ANodesSnapshotFilesLoadTogether) {
  dir_.write("ks/t-1/snapshots/s1/schema.cql", cql_table("v"));
  dir_.write("ks/t-1/snapshots/s1/manifest.json", kManifest);
  const auto view = dir_.write("ks/by_v-2/snapshots/s1/schema.cql", kView);
  dir_.write("ks/by_v-2/snapshots/s1/manifest.json", kManifest);
  // A snapshot directory: its manifest.json is passed over without a word.
  auto report = load({dir_.path() / "ks" / "t-1" / "snapshots" / "s1"});
  EXPECT_TRUE(report.errors.empty()) << kinds_and_messages(report);
  EXPECT_TRUE(report.warnings.empty());
  EXPECT_EQ(report.tables_loaded, 1u);
  // A keyspace's snapshots: the view's schema.cql gives which of the
  // view's rows are live, not its columns, said.
  SchemaAggregator keyspace(new_registry());
  // The keyspace directory is given, and the walk finds both snapshots several levels down. The
  // table's and the view's files are thus read in one load, which is what lets the view find its
  // base table.
  report = load_schema_files(keyspace, {dir_.path() / "ks"});
  EXPECT_TRUE(report.errors.empty()) << kinds_and_messages(report);
  // The view is not counted as a table, although the registry knows it from here on.
  EXPECT_EQ(report.tables_loaded, 1u);
  EXPECT_EQ(report.warnings,
            (std::vector<SchemaLoadWarning>{
                {"Reading the materialized view ks.by_v with the columns its files declare: of its CREATE MATERIALIZED "
                 "VIEW only the base table and the primary key are read, which tell which of its rows are live",
                 view}}));
  // view_rows answers for views with a known definition. The base table ks.t was registered by the
  // same load and still gives nullopt, as it is no view.
  EXPECT_EQ(keyspace.registry->view_rows("ks", "by_v"), RowLiveness::PrimaryKeyLiveness);
  EXPECT_EQ(keyspace.registry->view_rows("ks", "t"), std::nullopt);
  // The view's file without its base table's: the view is read as one
  // whose definition is not given.
  dir_.write("other/t-3/snapshots/s1/schema.cql", "CREATE TABLE other.t (id int PRIMARY KEY);");
  // The copied file still names ks.by_v and ks.t, whatever directory it lies in. The only table
  // declared here is other.t, so the view's base stays undefined: names come from the statements
  // and not from the path.
  fs::copy(view, dir_.path() / "other" / "by_v.cql");
  SchemaAggregator without_base(new_registry());
  report = load_schema_files(without_base, {dir_.path() / "other"});
  EXPECT_TRUE(report.errors.empty()) << kinds_and_messages(report);
  // Beside the text, this warning carries the view's name and its missing base table as values, so
  // a caller need not take them out of the message. The warning about a view whose base is present
  // has no such part.
  EXPECT_EQ(report.warnings, (std::vector<SchemaLoadWarning>{
                                 {"Reading the materialized view ks.by_v as a view whose definition is not given: its "
                                  "base table ks.t is not defined by the schema given",
                                  dir_.path() / "other" / "by_v.cql",
                                  ViewWithoutBase{"ks.by_v", std::nullopt, "ks.t"}}}));
  // Without the base table no rule for live rows is recorded, so the view gives the same answer
  // here as a name that is no view.
  EXPECT_EQ(without_base.registry->view_rows("ks", "by_v"), std::nullopt);
  // A CREATE TABLE of the view's columns beside its definition: the table
  // reads by the definition's rule, and nothing is said.
  dir_.write("declared/t.cql", cql_table("v"));
  fs::copy(view, dir_.path() / "declared" / "by_v.cql");
  // Declares the columns v and id with the same key as the view, which makes ks.by_v an ordinary
  // registered table whose rows are still judged by the view's definition.
  dir_.write("declared/by_v_columns.cql", "CREATE TABLE ks.by_v (v text, id int, PRIMARY KEY (v, id));");
  SchemaAggregator declared(new_registry());
  report = load_schema_files(declared, {dir_.path() / "declared"});
  EXPECT_TRUE(report.errors.empty()) << kinds_and_messages(report);
  EXPECT_TRUE(report.warnings.empty());
  const auto by_v = declared.registry->get_table_schema("ks", "by_v");
  // The lookup gives either a schema or an error. This must be an ASSERT, because the next line
  // dereferences the result.
  ASSERT_TRUE(by_v) << by_v.error().to_string();
  EXPECT_EQ(by_v->row_liveness, RowLiveness::PrimaryKeyLiveness);
  // The base table gets a rule of its own, different from the view's.
  EXPECT_EQ(declared.registry->get_table_schema("ks", "t")->row_liveness, RowLiveness::LiveDataUnlessViewShadowed);
}

// The counterpart of the test above: the same view and manifest files, now with no table beside
// them. A manifest that is passed over without a word inside a directory is an error when it is
// given by its own path.
TEST_F(SchemaLoadingTest, SnapshotFilesThatDefineNoTableAreErrors) {
  const auto view = dir_.write("ks/by_v-2/snapshots/s1/schema.cql", kView);
  const auto manifest = dir_.write("ks/by_v-2/snapshots/s1/manifest.json", kManifest);
  dir_.write("system/local-3/snapshots/s1/manifest.json", kManifest);
  struct Case {
    fs::path path;
    std::string message;
    SchemaLoadErrorKind kind;
  };
  // The first two paths are files, and their kind follows their format. The last two are
  // directories, where the failure belongs to no single file, so the kind is FileRead and the
  // reason says what the directory does hold: views in ks, only a manifest in system.
  const std::vector<Case> cases = {
      {view,
       "Failed to parse file: CQL parse error: Failed to parse CQL file " + view.string() +
           ": No valid CREATE TABLE or CREATE TYPE statements found: it holds only the materialized view ks.by_v, "
           "whose columns are those of its base table ks.t: give the base table's schema beside it (both files in one "
           "schema directory, or the keyspace's snapshot)",
       SchemaLoadErrorKind::InvalidCql},
      {manifest,
       "Failed to parse file: Schema error: Invalid JSON in " + manifest.string() +
           ": data did not match any variant of untagged enum JsonSchemaFormat: expected \"keyspace\" and \"table\" "
           "or \"tables\"; the file is a snapshot's manifest.json (Cassandra's list of the snapshot's files), not a "
           "schema: the snapshot's schema is the schema.cql beside it",
       SchemaLoadErrorKind::InvalidJson},
      {dir_.path() / "ks",
       "No valid CREATE TABLE or CREATE TYPE statements found in schema directory " + (dir_.path() / "ks").string() +
           ": its files hold only materialized views, whose columns are those of their base tables: give the base "
           "tables' schemas beside them",
       SchemaLoadErrorKind::FileRead},
      {dir_.path() / "system",
       "No valid CREATE TABLE or CREATE TYPE statements found in schema directory " +
           (dir_.path() / "system").string() + ": it holds only snapshot manifests (manifest.json), no schema.cql",
       SchemaLoadErrorKind::FileRead},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    SchemaAggregator aggregator(new_registry());
    const auto report = load_schema_files(aggregator, {c.path});
    ASSERT_EQ(report.errors.size(), 1u) << kinds_and_messages(report);
    EXPECT_EQ(report.errors[0].message, c.message);
    EXPECT_EQ(report.errors[0].kind, c.kind);
    EXPECT_EQ(report.tables_loaded, 0u);
  }
}

// A schema directory given is meant to define something, as a schema file
// is: one without a schema file (empty, or of other files, subdirectories
// included) is an error naming it, and nothing is registered.
TEST_F(SchemaLoadingTest, ADirectoryWithoutSchemaFilesIsAnError) {
  dir_.write("schemas/readme.md", "# notes");
  // The extension of t.cql.bak is .bak, so the valid statement inside does not count as a schema.
  // It lies one level down to show that subdirectories are searched before the directory is called
  // empty.
  dir_.write("schemas/old/t.cql.bak", cql_table("t"));
  // A good file given before the bad directory must not be registered either.
  const auto good = dir_.write("a.cql", cql_table("a"));
  const auto report = load({good, dir_.path() / "schemas"});
  ASSERT_EQ(report.errors.size(), 1u) << kinds_and_messages(report);
  EXPECT_EQ(report.errors[0].kind, SchemaLoadErrorKind::FileRead);
  EXPECT_EQ(report.errors[0].message, "No valid CREATE TABLE or CREATE TYPE statements found in schema directory " +
                                          (dir_.path() / "schemas").string() + ": it holds no .cql or .json file");
  EXPECT_EQ(report.errors[0].path, dir_.path() / "schemas");
  EXPECT_TRUE(report.warnings.empty());
  EXPECT_EQ(report.tables_loaded, 0u);
  EXPECT_FALSE(aggregator_.registry->get_table_schema("ks", "t").has_value());
}

TEST_F(SchemaLoadingTest, FailedFilesAreRecordedByKind) {
  struct Case {
    std::string name;
    std::string content;
    SchemaLoadErrorKind kind;
    std::string message_start;  // "{}" stands for the path
  };
  // Every message names the file: the loaders' own texts do, and the
  // record names it where the failure's text does not.
  const std::vector<Case> cases = {
      {"broken.cql", "CREATE TABLE t (a list<int:>, PRIMARY KEY (a));", SchemaLoadErrorKind::InvalidCql,
       "Failed to parse file: CQL parse error: Failed to parse CQL file {}: "},
      {"broken.json", "{ not json", SchemaLoadErrorKind::InvalidJson,
       "Failed to parse file: Schema error: Invalid JSON in {}: "},
      {"bad_type.cql", "CREATE TYPE ks.u (a vector<float, 4294967296>);", SchemaLoadErrorKind::ValidationFailed,
       "Failed to parse file {}: Schema error: "},
      {"no_key.json", R"({"keyspace": "ks", "table": "t", "columns": [{"name": "id", "type": "int"}]})",
       SchemaLoadErrorKind::ValidationFailed,
       "Failed to parse file {}: Schema error: Table must have partition_keys or primary_key"},
      {"latin1.cql", "CREATE TABLE ks.t (id int PRIMARY KEY);\n-- caf\xE9\n", SchemaLoadErrorKind::FileRead,
       "Failed to read file {}: I/O error: stream did not contain valid UTF-8: invalid utf-8 sequence of 1 bytes from "
       "index 46 (line 2)"},
  };
  for (const auto& c : cases) {
    SchemaAggregator aggregator(new_registry());
    const auto path = dir_.write(c.name, c.content);
    const auto report = load_schema_files(aggregator, {path});
    ASSERT_EQ(report.errors.size(), 1u) << c.name;
    EXPECT_EQ(report.errors[0].kind, c.kind) << c.name << ": " << report.errors[0].message;
    // Puts the path where "{}" stands, the +2 stepping over the two braces. Each message_start
    // must hold the braces: without them find gives npos, and npos + 2 wraps round to 1.
    const auto start = c.message_start.substr(0, c.message_start.find("{}")) + path.string() +
                       c.message_start.substr(c.message_start.find("{}") + 2);
    // A test for a prefix: with 0 as its second argument, rfind can match at index 0 and nowhere
    // else, and gives npos otherwise. The rest of the message is the parser's own detail and is
    // left open.
    EXPECT_EQ(report.errors[0].message.rfind(start, 0), 0u) << report.errors[0].message;
    EXPECT_EQ(report.errors[0].path, path);
    EXPECT_EQ(report.tables_loaded, 0u);
  }
}

// The files are met in the order of their names: a.cql fails, b.cql is good, c.json fails. By
// default the loading ends at a.cql, so one error is reported and b.cql's table is not registered.
TEST_F(SchemaLoadingTest, TheFirstFailedFileEndsTheLoadingUnlessContinuing) {
  const auto broken = dir_.write("s/a.cql", "CREATE TABLE broken (");
  dir_.write("s/b.cql", cql_table("from_b"));
  dir_.write("s/c.json", "{ not json");
  auto report = load({dir_.path() / "s"});
  ASSERT_EQ(report.errors.size(), 1u) << kinds_and_messages(report);
  EXPECT_EQ(report.errors[0].path, broken);
  EXPECT_FALSE(aggregator_.registry->get_table_schema("ks", "t").has_value());

  SchemaAggregator continuing(new_registry());
  // Set on the aggregator before the load. Now both failures are reported, in path order, and the
  // good file between them is registered.
  continuing.continue_on_error = true;
  report = load_schema_files(continuing, {dir_.path() / "s"});
  ASSERT_EQ(report.errors.size(), 2u) << kinds_and_messages(report);
  EXPECT_EQ(report.errors[0].kind, SchemaLoadErrorKind::InvalidCql);
  EXPECT_EQ(report.errors[1].kind, SchemaLoadErrorKind::InvalidJson);
  EXPECT_EQ(report.tables_loaded, 1u);
  EXPECT_EQ(last_column(*continuing.registry), "from_b");
}

// A schema file given is meant to define something: an empty one is an
// error, never a silent fall back to the names the files carry.
TEST_F(SchemaLoadingTest, EmptyCqlFilesAreErrors) {
  const auto empty = dir_.write("empty.cql", "");
  // Blank space and a comment count as empty, just as a file of no bytes does.
  const auto blank = dir_.write("blank.cql", "  \n/* only\n a comment */\n");
  // Needed to see both errors: otherwise the first file would end the loading and the report would
  // hold one.
  aggregator_.continue_on_error = true;
  const auto report = load({empty, blank});
  ASSERT_EQ(report.errors.size(), 2u) << kinds_and_messages(report);
  for (const auto& error : report.errors) {
    EXPECT_NE(error.message.find("holds no statement"), std::string::npos) << error.message;
  }
  EXPECT_EQ(report.tables_loaded, 0u);
}

// A file counts as a whole. Its first statement is a valid table, but the second does not parse,
// so neither is registered.
TEST_F(SchemaLoadingTest, OneFailedTableFailsItsFile) {
  const auto path = dir_.write("mixed.cql", cql_table("ok") + "\nCREATE TABLE ks.bad (a list<int:>, PRIMARY KEY (a));");
  const auto report = load({path});
  ASSERT_EQ(report.errors.size(), 1u) << kinds_and_messages(report);
  EXPECT_EQ(report.errors[0].path, path);
  EXPECT_NE(report.errors[0].message.find("Failed to parse CREATE TABLE in " + path.string() + ": "), std::string::npos)
      << report.errors[0].message;
  EXPECT_EQ(report.tables_loaded, 0u);
}

// The aggregator keeps its own lists beside the report it returns. If a call did not clear them
// first, the error of the missing path would turn up again in the report of the second, successful
// load.
TEST_F(SchemaLoadingTest, ListsAreClearedForEachCall) {
  load({dir_.path() / "missing"});
  ASSERT_EQ(aggregator_.errors.size(), 1u);
  const auto report = load({dir_.write("a.cql", cql_table("a"))});
  EXPECT_TRUE(report.errors.empty());
  EXPECT_EQ(report.tables_loaded, 1u);
}

// A link back up the tree is followed once: the load ends and loads each file
// once.
TEST_F(SchemaLoadingTest, LinkedDirectoriesDoNotLoop) {
  const auto root = dir_.path() / "schemas";
  dir_.write("schemas/sub/t.cql", cql_table("t"));
  // Both links stay inside the tree: loop leads to the top and again leads to its own parent.
  // Followed by name alone, they would give an endless sub/loop/sub/loop path.
  fs::create_directory_symlink(root, root / "sub" / "loop");
  fs::create_directory_symlink(root / "sub", root / "sub" / "again");
  const auto report = load({root});
  EXPECT_TRUE(report.errors.empty()) << kinds_and_messages(report);
  EXPECT_EQ(report.tables_loaded, 1u);
}

TEST_F(SchemaLoadingTest, AnUnlistableDirectoryIsAFileReadError) {
  dir_.write("schemas/sub/b.cql", cql_table("b"));
  // Makes the listing of the directory whose path ends in /sub fail with EIO, which is where
  // "Input/output error (os error 5)" below comes from. It must be in place before the load
  // starts.
  ScopedFsFault fault({.op = FsOp::ReadDir, .path_suffix = "/sub", .os_errno = EIO});
  const auto report = load({dir_.path() / "schemas"});
  ASSERT_EQ(report.errors.size(), 1u);
  EXPECT_EQ(report.errors[0].kind, SchemaLoadErrorKind::FileRead);
  // The directory that cannot be listed is named, not only the one given.
  EXPECT_EQ(report.errors[0].message, "Failed to discover files: I/O error: " +
                                          (dir_.path() / "schemas" / "sub").string() +
                                          ": Input/output error (os error 5)");
  // The error's path is the one the caller gave, while the message names the subdirectory that
  // failed.
  EXPECT_EQ(report.errors[0].path, dir_.path() / "schemas");
  EXPECT_EQ(report.tables_loaded, 0u);
}

// Here the directory is listed without trouble and the failure comes when the file is opened. So,
// unlike a failed listing, both the message and the error's path name the file itself and not the
// directory given.
TEST_F(SchemaLoadingTest, AFileThatCannotBeReadIsNamed) {
  const auto file = dir_.write("schemas/t.cql", cql_table("t"));
  ScopedFsFault fault({.op = FsOp::Open, .path_suffix = "/t.cql", .os_errno = EACCES});
  const auto report = load({dir_.path() / "schemas"});
  ASSERT_EQ(report.errors.size(), 1u);
  EXPECT_EQ(report.errors[0].kind, SchemaLoadErrorKind::FileRead);
  EXPECT_EQ(report.errors[0].message,
            "Failed to read file " + file.string() + ": I/O error: Permission denied (os error 13)");
  EXPECT_EQ(report.errors[0].path, file);
}

// A schema directory's walk stays inside it: a link to a directory outside
// (to "/", which would walk the whole file system) is named and not walked,
// and so is what is neither a file nor a directory; a link to a file
// outside is read.
TEST_F(SchemaLoadingTest, ADirectorysLinksOutAndSpecialEntriesAreWarnings) {
  const auto root = dir_.path() / "schemas";
  dir_.write("schemas/t.cql", cql_table("t"));
  // Bait: were the linked directory walked, this broken file would give an error and the load
  // would fail.
  dir_.write("elsewhere/broken.json", "{ not json");
  fs::create_directory_symlink("/", root / "root");
  fs::create_directory_symlink(dir_.path() / "elsewhere", root / "elsewhere");
  // The name ends in .cql, yet it is what the link leads to that decides: a device is warned about
  // and not read as a schema.
  fs::create_symlink("/dev/null", root / "null.cql");
  // Opening a pipe for reading blocks until somebody opens it for writing. Nobody does here, so a
  // loader that tried to read this entry would hang the test.
  ASSERT_EQ(::mkfifo((root / "pipe.cql").c_str(), 0600), 0);
  const auto report = load({root});
  EXPECT_TRUE(report.errors.empty()) << kinds_and_messages(report);
  EXPECT_EQ(report.tables_loaded, 1u);
  const std::string skipping = "Skipping an entry of the schema directory " + root.string() + ": ";
  // The warnings come in path order: elsewhere, null.cql, pipe.cql, root. The link's target is
  // compared in its canonical form, since the temporary directory may itself be reached through a
  // link.
  EXPECT_EQ(report.warnings,
            (std::vector<SchemaLoadWarning>{
                {skipping + "it is a link to the directory " + fs::canonical(dir_.path() / "elsewhere").string() +
                     ", outside the schema directory, which is not walked",
                 root / "elsewhere"},
                {skipping + "it is a link to what is neither a file nor a directory (a character device)",
                 root / "null.cql"},
                {skipping + "it is neither a file nor a directory (a FIFO)", root / "pipe.cql"},
                {skipping + "it is a link to the directory /, outside the schema directory, which is not walked",
                 root / "root"},
            }));
}

// Given itself, what is neither a file nor a directory is read when it is a
// pipe whose name gives the format, and refused naming it otherwise: passed
// over, the tables would read as if no schema were given.
TEST_F(SchemaLoadingTest, PathsThatAreNoFileAreReadAsPipesOrRefused) {
  const auto pipe = dir_.path() / "schema.cql";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // Opening a pipe for writing blocks until it is opened for reading, so the writer needs a thread
  // of its own; in this thread it would wait for a load that has not started.
  std::thread writer([&] { std::ofstream(pipe) << cql_table("piped"); });
  // Filled by the load with the text read from each pipe, by path, and handed to the second load
  // below.
  SchemaPipeTexts pipe_texts;
  auto report = load_schema_files(aggregator_, {pipe}, &pipe_texts);
  // Must come before anything that can leave the test early: destroying a thread that is still
  // joinable ends the whole process.
  writer.join();
  EXPECT_TRUE(report.errors.empty()) << kinds_and_messages(report);
  EXPECT_EQ(last_column(*aggregator_.registry), "piped");
  EXPECT_EQ(pipe_texts, (SchemaPipeTexts{{pipe, cql_table("piped")}}));
  // A second load of the same paths takes the text the first read: the
  // pipe, its writer gone, gives nothing again.
  SchemaAggregator again(new_registry());
  // The same map has to be passed again. Without it the loader would have to open the pipe anew,
  // with no writer at the other end.
  report = load_schema_files(again, {pipe}, &pipe_texts);
  EXPECT_TRUE(report.errors.empty()) << kinds_and_messages(report);
  EXPECT_EQ(last_column(*again.registry), "piped");

  // A pipe that cannot be read is named.
  {
    const auto faulty = dir_.path() / "faulty.json";
    ASSERT_EQ(::mkfifo(faulty.c_str(), 0600), 0);
    // The open fails at once, so this pipe needs no writer thread, and the load does not block on
    // it.
    ScopedFsFault fault({.op = FsOp::Open, .path_suffix = "/faulty.json", .os_errno = EIO});
    SchemaAggregator aggregator(new_registry());
    report = load_schema_files(aggregator, {faulty});
    ASSERT_EQ(report.errors.size(), 1u);
    EXPECT_EQ(report.errors[0].message,
              "Failed to read file: I/O error: " + faulty.string() + ": Input/output error (os error 5)");
    EXPECT_EQ(report.errors[0].kind, SchemaLoadErrorKind::FileRead);
  }

  const auto unnamed = dir_.path() / "63";
  ASSERT_EQ(::mkfifo(unnamed.c_str(), 0600), 0);
  const auto null_link = dir_.path() / "null.cql";
  fs::create_symlink("/dev/null", null_link);
  struct Case {
    fs::path path;
    std::string message;
  };
  // The first has a good type but a name without an extension, the second a good extension but the
  // wrong type. Both are refused during discovery, before anything is opened. The same link to
  // /dev/null inside a directory gives just a warning, as the test above shows.
  const std::vector<Case> cases = {
      {unnamed, "Failed to discover files: Invalid path: The schema path " + unnamed.string() +
                    " is a pipe whose name gives no format: a schema is read by its extension, .cql or .json; give "
                    "the file itself, or a pipe named so"},
      {null_link, "Failed to discover files: Invalid path: The schema path " + null_link.string() +
                      " is neither a file, a directory nor a pipe (a character device)"},
  };
  for (const auto& c : cases) {
    SchemaAggregator aggregator(new_registry());
    report = load_schema_files(aggregator, {c.path});
    ASSERT_EQ(report.errors.size(), 1u) << c.path;
    EXPECT_EQ(report.errors[0].message, c.message);
    EXPECT_EQ(report.errors[0].kind, SchemaLoadErrorKind::FileRead);
    EXPECT_EQ(report.errors[0].path, c.path);
    EXPECT_EQ(report.tables_loaded, 0u);
  }
}

// A table or type the registration refuses is named with the file and
// statement that declare it; a type name that is no CQL type and no
// declared user type (a misspelt "integer") says so.
TEST_F(SchemaLoadingTest, RegistrationFailuresNameTheirFile) {
  // These files parse without a fault and fail only when their types and tables are registered.
  // The messages are therefore compared whole, including the place of the declaration.
  struct Case {
    std::string name;
    std::string content;
    std::string message;  // "{}" stands for the path
  };
  // Places are counted in two ways: CQL statements from 1, as in "statement 1", and JSON entries
  // from 0, as in "udts"[0]. A JSON file that holds a single table needs no place beyond its path.
  // In the circle case the chain a -> b -> a is reported at the type it starts from. The last two
  // cases show that the hint about an ignored key is added for tables and user types alike.
  const std::vector<Case> cases = {
      {"misspelt.json",
       R"({"keyspace": "ks", "table": "t", "columns": [{"name": "id", "type": "int"}, {"name": "v", "type": "integer"}],
           "partition_keys": ["id"]})",
       "Failed to register table 'ks.t' (declared in {}): Schema error: Column 'v' names the type 'integer', which is "
       "no CQL type and no user type declared in keyspace 'ks'"},
      {"undeclared.cql", "CREATE TABLE ks.t (id int PRIMARY KEY, home frozen<address>);",
       "Failed to register table 'ks.t' (declared in {} (statement 1: CREATE TABLE ks.t (id int PRIMARY KEY, home "
       "frozen<address>))): Schema error: Column 'home' names the type 'address', which is no CQL type and no user "
       "type declared in keyspace 'ks'"},
      {"circle.cql", "CREATE TYPE ks.a (b frozen<b>);\nCREATE TYPE ks.b (a frozen<a>);",
       "UDT validation failed: Schema error: Registering UDT 'a' would create circular dependency: a -> b -> a (the "
       "type is declared in {} (statement 1: CREATE TYPE ks.a (b frozen<b>)))"},
      {"field.json", R"({"keyspace": "ks", "udts": [{"name": "u", "fields": [{"name": "x", "type": "intger"}]}]})",
       "UDT validation failed: Schema error: UDT 'u' names the type 'intger', which is no CQL type and no user type "
       "declared in keyspace 'ks' (the type is declared in {} (\"udts\"[0]))"},
      // A key the file passed over that likely means another is named
      // beside the refusal it most likely caused.
      {"udt.json",
       R"({"keyspace": "ks", "udt": [{"name": "address", "fields": [["street", "text"]]}],
           "tables": [{"name": "t", "columns": [["id", "int"], ["home", "frozen<address>"]], "partition_keys": ["id"]}]})",
       "Failed to register table 'ks.t' (declared in {} (\"tables\"[0])): Schema error: Column 'home' names the type "
       "'address', which is no CQL type and no user type declared in keyspace 'ks' (ignored: the key \"udt\" at the "
       "top level, which is no key of a keyspace schema: did you mean \"udts\"?)"},
      {"field_type.json",
       R"({"keyspace": "ks", "udts": [{"name": "u", "fields": [{"name": "x", "type": "intger"}]}], "tabels": []})",
       "UDT validation failed: Schema error: UDT 'u' names the type 'intger', which is no CQL type and no user type "
       "declared in keyspace 'ks' (the type is declared in {} (\"udts\"[0])) (ignored: the key \"tabels\" at the "
       "top level, which is no key of a keyspace schema: did you mean \"tables\"?)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SchemaAggregator aggregator(new_registry());
    const auto path = dir_.write(c.name, c.content);
    const auto report = load_schema_files(aggregator, {path});
    ASSERT_EQ(report.errors.size(), 1u) << kinds_and_messages(report);
    // Each message must hold one "{}", which is replaced by the file's path.
    const auto at = c.message.find("{}");
    EXPECT_EQ(report.errors[0].message, c.message.substr(0, at) + path.string() + c.message.substr(at + 2));
  }
}

// A user type's field of a user type not frozen is refused as Cassandra 5.0.9
// refuses it when it creates the type, once the field's type is known to be
// one (a name no type has is named as such); frozen, or inside a tuple or a
// vector, it is taken.
TEST_F(SchemaLoadingTest, AUserTypeFieldOfAUserTypeNotFrozenIsRefused) {
  // Each pair gives the statements and the place the error must name, which is the type with the
  // unfrozen field and not the type it uses. In the last pair "A b" is declared after its use, so
  // the verdict can only be reached once all declarations are known, and it still points to
  // statement 1.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"CREATE TYPE ks.a (x int);\nCREATE TYPE ks.b (y int, z a);", "(statement 2: CREATE TYPE ks.b (y int, z a))"},
      {"CREATE TYPE ks.a (x int);\nCREATE TYPE ks.b (z ks.a);", "(statement 2: CREATE TYPE ks.b (z ks.a))"},
      {"CREATE TYPE ks.b (z \"A b\");\nCREATE TYPE ks.\"A b\" (x int);", "(statement 1: CREATE TYPE ks.b (z \"A b\"))"},
  };
  for (const auto& [types, place] : refused) {
    SCOPED_TRACE(types);
    SchemaAggregator aggregator(new_registry());
    const auto path = dir_.write("schema.cql", types);
    const auto report = load_schema_files(aggregator, {path});
    ASSERT_EQ(report.errors.size(), 1u) << kinds_and_messages(report);
    EXPECT_EQ(report.errors[0].message, "UDT validation failed: Schema error: A user type cannot contain non-frozen "
                                        "UDTs (the type is declared in " + path.string() + " " + place + ")");
  }
  // The fields taken are a frozen type, a tuple, a vector and a frozen list of the type. Both
  // types are counted, which shows that b was registered too.
  SchemaAggregator aggregator(new_registry());
  const auto report = load_schema_files(
      aggregator, {dir_.write("schema.cql", "CREATE TYPE ks.a (x int);\n"
                                            "CREATE TYPE ks.b (p frozen<a>, q tuple<a>, r vector<a, 2>, s frozen<list<a>>);")});
  EXPECT_TRUE(report.errors.empty()) << kinds_and_messages(report);
  EXPECT_EQ(report.udts_loaded, 2u);
}

// What Cassandra 5.0.9 refuses of a table where the verdict needs its user
// types' definitions (a user type not frozen, or one inside a key column)
// is refused when the table is registered, in Cassandra's words, naming the
// file and the statement, the faults before it and after it (in
// Cassandra's order) weighed as it weighs them.
TEST_F(SchemaLoadingTest, TablesCassandraDoesNotBuildForTheirUserTypesAreRefusedAtRegistration) {
  // Four types, one statement each, so the table put after them is always statement 5 in the
  // messages. Adding a type here means changing that number below. They stand for a plain type, a
  // name that needs quotes, a type with a duration inside and a type with an unfrozen list inside.
  const std::string types =
      "CREATE TYPE ks.u (a int);\nCREATE TYPE ks.\"U x\" (a int);\nCREATE TYPE ks.ud (a duration);\n"
      "CREATE TYPE ks.ul (a list<int>);\n";
  const std::string nested = "Non-frozen UDTs with nested non-frozen collections are not supported";
  const std::string compact = "Non-frozen collections and UDTs are not supported with COMPACT STORAGE";
  // Many cases hold two faults, and the message shows which one is weighed first. Key columns go
  // in order: with c frozen<ud> and d list<int> in the key the duration in c is named, while with
  // c frozen<u> there is no fault in c and the list in d is named. The nested unfrozen collection
  // of a ul column comes before a faulty key: "k list<int> PRIMARY KEY, a ul" gives the nested
  // message.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"CREATE TABLE ks.t (k int, c u, v int, PRIMARY KEY (k, c))",
       "Invalid non-frozen user-defined type \"ks.u\" for PRIMARY KEY column 'c'"},
      {"CREATE TABLE ks.t (k int, c \"U x\", PRIMARY KEY (k, c))",
       "Invalid non-frozen user-defined type \"ks.U x\" for PRIMARY KEY column 'c'"},
      {"CREATE TABLE ks.t (k int, c ks.u, PRIMARY KEY (k, c))",
       "Invalid non-frozen user-defined type \"ks.u\" for PRIMARY KEY column 'c'"},
      {"CREATE TABLE ks.t (k int, c u, v int static, PRIMARY KEY (k, c)) WITH CLUSTERING ORDER BY (v DESC)",
       "Invalid non-frozen user-defined type \"ks.u\" for PRIMARY KEY column 'c'"},
      {"CREATE TABLE ks.t (k int, c frozen<ud>, v int, PRIMARY KEY (k, c))",
       "duration type is not supported for PRIMARY KEY column 'c'"},
      {"CREATE TABLE ks.t (k int, c frozen<map<int, frozen<ud>>>, v int, PRIMARY KEY (k, c))",
       "duration type is not supported for PRIMARY KEY column 'c'"},
      {"CREATE TABLE ks.t (k frozen<tuple<int, frozen<ud>>> PRIMARY KEY, v int)",
       "duration type is not supported for PRIMARY KEY column 'k'"},
      {"CREATE TABLE ks.t (k int, c frozen<ud>, d list<int>, v int, PRIMARY KEY (k, c, d))",
       "duration type is not supported for PRIMARY KEY column 'c'"},
      {"CREATE TABLE ks.t (k int, c frozen<u>, d list<int>, v int, PRIMARY KEY (k, c, d))",
       "Invalid non-frozen collection type list<int> for PRIMARY KEY column 'd'"},
      {"CREATE TABLE ks.t (k int PRIMARY KEY, v ul)", nested},
      {"CREATE TABLE ks.t (k list<int> PRIMARY KEY, a ul)", nested},
      {"CREATE TABLE ks.t (k int, a ul, c int, PRIMARY KEY (k, c)) WITH CLUSTERING ORDER BY (a DESC)", nested},
      {"CREATE TABLE ks.t (k frozen<u>, v int static, PRIMARY KEY (k))",
       "Static columns are only useful (and thus allowed) if the table has at least one clustering column"},
      {"CREATE TABLE ks.t (k frozen<u>, c int, v counter, w int, PRIMARY KEY (k, c))",
       "Cannot mix counter and non counter columns in the same table"},
      {"CREATE TABLE ks.t (k int PRIMARY KEY, v u, w int) WITH COMPACT STORAGE", compact},
      {"CREATE TABLE ks.t (k int, c int, v u, w int, PRIMARY KEY (k, c)) WITH COMPACT STORAGE", compact},
  };
  for (const auto& [table, message] : cases) {
    SCOPED_TRACE(table);
    SchemaAggregator aggregator(new_registry());
    const auto path = dir_.write("schema.cql", types + table + ";");
    const auto report = load_schema_files(aggregator, {path});
    ASSERT_EQ(report.errors.size(), 1u) << kinds_and_messages(report);
    // The statement is quoted without its closing semicolon and cut to its first 60 characters,
    // with "..." added when there were more. "CREATE TABLE ks.t (k int PRIMARY KEY, v ul)" has 43
    // and stands whole.
    EXPECT_EQ(report.errors[0].message, "Failed to register table 'ks.t' (declared in " + path.string() +
                                            " (statement 5: " + table.substr(0, 60) +
                                            (table.size() > 60 ? "..." : "") + ")): Schema error: " + message);
  }
  // What Cassandra 5.0.9 builds.
  for (const std::string table : {
           "CREATE TABLE ks.t (k int, c vector<frozen<ud>, 2>, v int, PRIMARY KEY (k, c))",
           "CREATE TABLE ks.t (k frozen<map<frozen<ud>, int>> PRIMARY KEY, v int)",
           "CREATE TABLE ks.t (k frozen<set<frozen<ud>>> PRIMARY KEY, v int)",
           "CREATE TABLE ks.t (k int PRIMARY KEY, v frozen<u>) WITH COMPACT STORAGE",
           "CREATE TABLE ks.t (k int PRIMARY KEY, a frozen<ul>, b map<frozen<ul>, int>, c tuple<ul>, d vector<ul, 2>, "
           "e \"U x\", f u)",
       }) {
    // These tables sit close to refused ones. In a key, a duration type is taken inside a vector,
    // a set or the key of a map, but refused inside a tuple or as the value of a map. Outside the
    // key, ul is taken when frozen or inside a tuple or vector, and a plain type such as u may
    // stay unfrozen.
    SCOPED_TRACE(table);
    SchemaAggregator aggregator(new_registry());
    const auto report = load_schema_files(aggregator, {dir_.write("schema.cql", types + table + ";")});
    EXPECT_TRUE(report.errors.empty()) << kinds_and_messages(report);
    EXPECT_EQ(report.tables_loaded, 1u);
  }
}

TEST(SchemaLoadSummaryTest, KindsAndMessagesJoined) {
  const std::vector<SchemaLoadError> errors = {
      {"Failed to discover files: first", fs::path("x"), SchemaLoadErrorKind::FileRead},
      {"Failed to parse file: second", std::nullopt, SchemaLoadErrorKind::InvalidCql},
  };
  // Each error gives its kind and message, joined by "; ". The path is left out, so a message has
  // to name its file itself if the reader of the summary is to see it.
  EXPECT_EQ(schema_load_failure_summary(errors),
            "Schema loading failed with 2 error(s): FileRead: Failed to discover files: first; "
            "InvalidCql: Failed to parse file: second");
  // An empty list still gives the heading, with a count of 0 and nothing after the colon.
  EXPECT_EQ(schema_load_failure_summary({}), "Schema loading failed with 0 error(s): ");
}

// The error's own kind is weighed first, and its text decides only where that kind leaves the
// format open.
TEST(SchemaFileErrorKindTest, ByKindThenText) {
  struct Case {
    Error error;
    SchemaLoadErrorKind expected;
  };
  // An I/O error stays FileRead even if its text speaks of json, and a CQL parse error stays
  // InvalidCql even if it says JSON. The same word can also count differently: "CQL" in a parse
  // error gives InvalidCql, while in a schema error it gives ValidationFailed, as a schema error
  // is searched for JSON or json.
  const std::vector<Case> cases = {
      {Error::io_other("json is missing"), SchemaLoadErrorKind::FileRead},
      {Error::cql_parse("JSON"), SchemaLoadErrorKind::InvalidCql},
      {Error::schema("Invalid JSON in x"), SchemaLoadErrorKind::InvalidJson},
      {Error::schema("bad json"), SchemaLoadErrorKind::InvalidJson},
      {Error::schema("Failed to parse CQL"), SchemaLoadErrorKind::ValidationFailed},
      {Error::schema("Json"), SchemaLoadErrorKind::ValidationFailed},  // the test is case-sensitive
      {Error::parse("no JSON here"), SchemaLoadErrorKind::InvalidJson},
      {Error::parse("bad CQL"), SchemaLoadErrorKind::InvalidCql},
      // "Parse error: " is the kind's own prefix, with a capital P.
      {Error::invalid_format("cannot parse"), SchemaLoadErrorKind::InvalidCql},
      {Error::invalid_format("odd"), SchemaLoadErrorKind::ValidationFailed},
      {Error::type_conversion("Cql"), SchemaLoadErrorKind::ValidationFailed},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(schema_file_error_kind(c.error), c.expected) << c.error.to_string();
  }
}

}  // namespace
}  // namespace hx
