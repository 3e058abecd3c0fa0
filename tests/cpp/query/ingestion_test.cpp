/*
 * Opens data directories through ingest and ingest_data_dir and checks what comes back: the
 * database, the scan's keyspaces, tables, directories and data file count, the metadata version
 * and the schema report. Most tests build a small tree in a TempDir, ingest it with a list of
 * schema paths (empty when tables are to be found from disk alone), then compare the result's
 * fields and the database's own stats. The others read generated Cassandra sets, either against a
 * second ingestion of the same data or against the SELECT corpus. Failures are checked by kind and
 * text, since an ingestion that fails gives an error and no database. The database is reached
 * through the result, so tests keep the result alive while they query.
 */
#include "query/ingestion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine_fixtures.h"
#include "os/fault.h"
#include "query/core_database.h"
#include "query/select_corpus.h"
#include "schema/files/schema_file_text.h"
#include "test_support/temp_dir.h"

namespace hx::query {
namespace {

namespace fs = std::filesystem;

// Listing order is the file system's; the scan keeps it, so compare as sets.
std::vector<std::string> sorted(std::vector<std::string> names) {
  // The list is taken by value, so sorting it leaves the result's own order as the scan gave it.
  std::sort(names.begin(), names.end());
  return names;
}

// Five ways for the path to be unusable, with three causes: nothing there (ENOENT), something that
// is no directory (ENOTDIR) and no permission (EACCES). The first two are set up on disk; the
// permission cases are injected, so they do not depend on the user running the test, whom the
// system may let past file modes.
TEST(IngestionTest, TheDataDirectoryMustBeADirectory) {
  hx::test::TempDir dir;
  const auto file = dir.write("not-a-dir", "x");
  const auto missing = dir.path() / "missing";
  const auto dangling = dir.path() / "unmounted";
  // The link itself exists but its target does not, so a check that follows links finds nothing.
  // The answer must be the same as for a path that was never there.
  fs::create_directory_symlink(dir.path() / "nowhere", dangling);
  // The two denied paths fail at different steps. The directory unreadable really exists, so the
  // look-up succeeds and the listing is refused. The path behind is never created: its injected
  // Stat error must be reported as EACCES, and not be taken for a missing directory. Each fault
  // names the full path, which keeps it off the other paths of the test.
  const auto unreadable = dir.path() / "unreadable";
  const auto behind = dir.path() / "behind";
  fs::create_directories(unreadable);
  // Each names the path and carries the OS error of its cause (as a refresh
  // that can no longer list the directory does), for the module to raise
  // the matching OSError.
  struct Case {
    fs::path data_dir;
    std::string text;
    int os_errno;
    std::optional<FsFault> fault;
  };
  // The expected texts spell out the system's message and number, so they hold where ENOENT is 2,
  // EACCES is 13 and ENOTDIR is 20, as on Linux.
  const std::string no_entry = ": No such file or directory (os error 2)";
  const std::string denied = ": Permission denied (os error 13)";
  const std::vector<Case> cases = {
      {missing, "I/O error: Data directory does not exist: " + path_display(missing) + no_entry, ENOENT, {}},
      {dangling, "I/O error: Data directory does not exist: " + path_display(dangling) + no_entry, ENOENT, {}},
      {file, "I/O error: Data directory path is not a directory: " + path_display(file) + ": Not a directory (os error 20)",
       ENOTDIR, {}},
      // (No permission on the way to it, or to list it.)
      {behind, "I/O error: Failed to read data directory " + path_display(behind) + denied, EACCES,
       FsFault{.op = FsOp::Stat, .path_suffix = behind.string(), .os_errno = EACCES, .times = -1}},
      {unreadable, "I/O error: Failed to read data directory " + path_display(unreadable) + denied, EACCES,
       FsFault{.op = FsOp::ReadDir, .path_suffix = unreadable.string(), .os_errno = EACCES, .times = -1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data_dir.string());
    // Declared inside the loop so that a case's fault is gone before the next case starts. It has
    // to be in place before the ingestion below, and stays empty for the cases whose cause is on
    // disk.
    std::optional<ScopedFsFault> fault;
    if (c.fault) fault.emplace(*c.fault);
    auto db = ingest_data_dir(c.data_dir, {}, Config::default_config());
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().kind(), ErrorKind::Io);
    EXPECT_EQ(db.error().to_string(), c.text);
    EXPECT_EQ(db.error().os_errno(), c.os_errno);
    // Unlike the plain open, nothing is created.
    EXPECT_FALSE(fs::exists(missing));
  }
}

// A directory with nothing in it is no error: the database opens and its stats can be read. The
// version is "unknown" because there is no metadata.yml and no override.
TEST(IngestionTest, AnEmptyDataDirectoryOpensOverNothing) {
  hx::test::TempDir dir;
  auto result = ingest(dir.path(), {}, Config::default_config());
  ASSERT_TRUE(result) << result.error().to_string();
  ASSERT_NE(result->database, nullptr);
  EXPECT_TRUE(result->keyspaces.empty());
  EXPECT_TRUE(result->table_names.empty());
  EXPECT_TRUE(result->table_directories.empty());
  EXPECT_EQ(result->data_file_count, 0u);
  EXPECT_EQ(result->metadata_version, "unknown");
  EXPECT_EQ(result->schema_report.tables_loaded, 0u);
  EXPECT_EQ(result->schema_report.udts_loaded, 0u);
  auto stats = result->database->stats();
  ASSERT_TRUE(stats) << stats.error().to_string();
  EXPECT_EQ(stats->storage.sstable_count, 0u);
}

// What the ingestion reports comes from the engine's one scanner: the same
// rules whether schema files are given or not.
TEST(IngestionTest, KeyspacesTablesAndDataFilesAsTheScannerFindsThem) {
  hx::test::TempDir dir;
  // None of these four may show up among the keyspaces below. The name systems is the telling one:
  // it has neither the exact name system nor the prefix system_, and is still left out.
  for (const char* name : {"system", "system_schema", "system_auth", "systems"}) {
    dir.write(fs::path(name) / "t-0" / "nb-1-big-Data.db", "");
  }
  // Four files count as data files: nb-1 and nb-2 here, x-Data.db in events and oa-1 in
  // other/users. The Index.db and the .bak file do not. The two generations share a directory and
  // so give one table, ks.users, named without the id after the hyphen; events has no id and keeps
  // its whole name.
  dir.write("ks/users-5f3e2a10c2a811ee8a1b0242ac120002/nb-1-big-Data.db", "");
  dir.write("ks/users-5f3e2a10c2a811ee8a1b0242ac120002/nb-2-big-Data.db", "");
  dir.write("ks/users-5f3e2a10c2a811ee8a1b0242ac120002/nb-1-big-Index.db", "");
  dir.write("ks/events/x-Data.db", "");
  dir.write("ks/events/Data.db.bak", "");
  dir.write("ks/stray-file", "");
  dir.write("other/users/oa-1-big-Data.db", "");
  // A keyspace directory without tables is still reported as a keyspace, while a plain file at the
  // top level or inside a keyspace is neither a keyspace nor a table.
  fs::create_directories(dir.path() / "empty_ks");
  dir.write("top-level-file", "");

  for (bool with_schema : {false, true}) {
    SCOPED_TRACE(with_schema);
    std::vector<fs::path> schemas;
    hx::test::TempDir schema_dir;
    // The schema declares a table no directory holds. The expected names stay the same in both
    // rounds, so table_names lists what is on disk and not what is declared. The file lives in a
    // directory of its own, out of the scanner's sight.
    if (with_schema) schemas.push_back(schema_dir.write("s.cql", "CREATE TABLE other.unrelated (k int PRIMARY KEY);"));
    auto result = ingest(dir.path(), schemas, Config::default_config());
    ASSERT_TRUE(result) << result.error().to_string();
    EXPECT_EQ(sorted(result->keyspaces), (std::vector<std::string>{"empty_ks", "ks", "other"}));
    EXPECT_EQ(sorted(result->table_names), (std::vector<std::string>{"ks.events", "ks.users", "other.users"}));
    EXPECT_EQ(result->data_file_count, 4u);
    // No generation has its TOC.txt: each is skipped with a warning naming it.
    EXPECT_EQ(result->warnings.size(), 4u);
    auto stats = result->database->stats();
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->storage.sstable_count, 0u);
  }
}

TEST(IngestionTest, MetadataVersion) {
  struct Case {
    std::string name;
    std::optional<std::string> content;  // none: no metadata.yml
    std::string version;
  };
  // Quotes go in two passes: "'5.0'" loses its double quotes first, leaving '5.0', then its single
  // ones, leaving 5.0. In the other order the outer doubles would shield the single quotes, which
  // would stay in the version. A line whose value is empty does not end the search, so "version:",
  // "version: 3", "version: 4" gives 3.
  const std::vector<Case> cases = {
      {"absent", std::nullopt, "unknown"},
      {"plain", "version: 4.1.3\n", "4.1.3"},
      {"double quotes", "name: x\nversion: \"4.1.3\"\n", "4.1.3"},
      {"single quotes", "version: '4.1.3'\n", "4.1.3"},
      {"all quotes stripped, doubles before singles", "version: \"'5.0'\"\n", "5.0"},
      {"trimmed line and value", "   version:    5.0.9   \r\n", "5.0.9"},
      {"empty value, none later", "version:\n", "unknown"},
      {"quotes only", "version: \"\"\n", "unknown"},
      {"first non-empty wins", "version:\nversion: 3\nversion: 4\n", "3"},
      {"key must start the line", "# version: 1\nmy_version: 2\n", "unknown"},
      {"case matters", "Version: 1\n", "unknown"},
      {"not UTF-8", "version: \xff\n", "unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hx::test::TempDir dir;
    if (c.content) dir.write("metadata.yml", *c.content);
    // Each case is read twice, by the reader alone and through a whole ingestion, so that the
    // ingestion cannot drift from the reader's rules.
    EXPECT_EQ(read_metadata_version(dir.path()), c.version);
    auto result = ingest(dir.path(), {}, Config::default_config());
    ASSERT_TRUE(result);
    EXPECT_EQ(result->metadata_version, c.version);
    // The override wins over every case above, also where the file is absent or its version cannot
    // be read.
    IngestionOptions options;
    options.version_override = "override";
    auto overridden = ingest(dir.path(), {}, Config::default_config(), options);
    ASSERT_TRUE(overridden);
    EXPECT_EQ(overridden->metadata_version, "override");
  }
}

TEST(IngestionTest, TableFilterOpensOnlyMatchingDirectories) {
  const auto data_dir = hx::test::generated_set("oa", "set3_deletions") / "data";
  struct Case {
    std::optional<std::string> filter;
    bool all;
  };
  // A filter that matches nothing is no error: the ingestion still succeeds, over no tables.
  const std::vector<Case> cases = {{std::nullopt, true}, {"no-table-has-this", false}, {"ranges-", false}};
  auto whole = ingest(data_dir, {}, Config::default_config());
  ASSERT_TRUE(whole);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter.value_or("(none)"));
    IngestionOptions options;
    options.table_filter = c.filter;
    auto result = ingest(data_dir, {}, Config::default_config(), options);
    ASSERT_TRUE(result) << result.error().to_string();
    // The scan is reported whole whatever the filter.
    EXPECT_EQ(result->table_names, whole->table_names);
    EXPECT_EQ(result->data_file_count, whole->data_file_count);
    // The expected directories come from the unfiltered run: those whose full path contains the
    // filter as a plain, case-sensitive substring, in the order of that run. The lists are
    // compared without sorting, so filtering must also keep the order.
    std::vector<fs::path> expected;
    for (const auto& t : whole->table_directories) {
      if (!c.filter || t.string().find(*c.filter) != std::string::npos) expected.push_back(t);
    }
    if (c.all) EXPECT_EQ(expected.size(), whole->table_directories.size());
    EXPECT_EQ(result->table_directories, expected);
    auto stats = result->database->stats();
    ASSERT_TRUE(stats);
    // The engine's own count shows that the filter limits what is opened, and not just what is
    // reported.
    EXPECT_EQ(stats->storage.total_tables, expected.size());
  }
}

TEST(IngestionTest, SchemaErrorsFailWithOneSummary) {
  hx::test::TempDir dir;
  const auto data_dir = dir.path() / "data";
  fs::create_directories(data_dir);
  // A sound file beside the missing path: one bad path fails the whole ingestion, whatever else
  // would load.
  const auto good = dir.write("a.cql", "CREATE TABLE ks.t (k int PRIMARY KEY);");
  const auto missing = dir.path() / "missing.cql";
  const auto broken = dir.write("broken.cql", "CREATE TABLE t (;");
  struct Case {
    std::string name;
    std::vector<fs::path> paths;
    std::string text;
  };
  // The errors are gathered and joined with "; ", and the count in front must match. In the second
  // case the missing path does not stop the loading, so the broken file is reached and reported
  // too.
  const std::vector<Case> cases = {
      {"missing path",
       {good, missing},
       "Schema error: Schema loading failed with 1 error(s): FileRead: Failed to discover files: Invalid path: "
       "Path does not exist: " +
           path_display(missing)},
      {"missing path and a broken file: the broken file still ends the loading",
       {missing, broken},
       "Schema error: Schema loading failed with 2 error(s): FileRead: Failed to discover files: Invalid path: "
       "Path does not exist: " +
           path_display(missing) + "; InvalidCql: Failed to parse file: CQL parse error: Failed to parse CQL file " +
           path_display(broken) + ": Failed to parse CREATE TABLE in " + path_display(broken) + ": "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto db = ingest_data_dir(data_dir, c.paths, Config::default_config());
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().kind(), ErrorKind::Schema);
    // Only the start is compared: the second text ends at ": ", which leaves the parser's own
    // detail after it free to change.
    EXPECT_EQ(db.error().to_string().substr(0, c.text.size()), c.text);
  }
}

TEST(IngestionTest, SchemaFilesAreRegisteredAndReported) {
  hx::test::TempDir dir;
  const auto data_dir = dir.path() / "data";
  fs::create_directories(data_dir);
  // One file may declare a type and a table that uses it. With the JSON file beside it this makes
  // two tables, ks.t and ks.j, and one user type.
  dir.write("schemas/b.cql", "CREATE TYPE ks.pair (a int, b int); CREATE TABLE ks.t (k int PRIMARY KEY, p frozen<pair>);");
  dir.write("schemas/a.json", R"({"keyspace": "ks", "table": "j", "columns": [{"name": "id", "type": "int"}], )"
                              R"("partition_keys": ["id"]})");
  dir.write("schemas/notes.txt", "ignored inside a directory");
  // The same extension is treated in two ways: inside a listed directory it is passed over in
  // silence, given by its own path it earns a warning. The single warning expected below is the
  // one for given.txt.
  const auto txt = dir.write("given.txt", "warned when given directly");
  auto result = ingest(data_dir, {dir.path() / "schemas", txt}, Config::default_config());
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(result->schema_report.tables_loaded, 2u);
  EXPECT_EQ(result->schema_report.udts_loaded, 1u);
  ASSERT_EQ(result->schema_report.warnings.size(), 1u);
  EXPECT_EQ(result->schema_report.warnings[0].message, "Skipping file with unsupported extension: txt");
  ASSERT_NE(result->registry, nullptr);
  EXPECT_TRUE(result->registry->get_table_schema("ks", "t"));
  EXPECT_TRUE(result->registry->get_table_schema("ks", "j"));
}

// A declared table no directory holds yet reads as empty; its generations
// are taken in by a refresh once they appear in <data>/<keyspace>/<table>,
// the directory a writer of this data directory puts them in.
TEST(IngestionTest, DeclaredTableReadsEmptyUntilARefreshFindsItsGenerations) {
  hx::test::TempDir dir;
  const auto data_dir = dir.path() / "data";
  fs::create_directories(data_dir);
  const auto set = hx::test::generated_set("oa", "set2_collections");
  auto result = ingest(data_dir, {set / "schema.cql"}, Config::default_config());
  ASSERT_TRUE(result) << result.error().to_string();
  const auto& db = *result->database;
  auto empty = db.execute("SELECT * FROM set2_collections.statics");
  ASSERT_TRUE(empty) << empty.error().to_string();
  EXPECT_EQ(empty->rows.size(), 0u);
  // An undeclared table is refused, which shows that the empty answer above comes from the
  // declaration and not from leniency towards unknown names.
  auto undeclared = db.execute("SELECT * FROM set2_collections.nowhere");
  ASSERT_FALSE(undeclared);
  EXPECT_EQ(undeclared.error().message(), "table set2_collections.nowhere does not exist");

  const auto target = data_dir / "set2_collections" / "statics";
  fs::create_directories(target);
  for (const auto& e : fs::directory_iterator(hx::test::generated_table_dir("oa", "set2_collections", "statics"))) {
    // Subdirectories are skipped because copy_file fails on a directory; the generation's
    // component files are all regular files directly in the table's directory.
    if (e.is_regular_file()) fs::copy_file(e.path(), target / e.path().filename());
  }
  auto report = db.refresh();
  ASSERT_TRUE(report) << report.error().to_string();
  EXPECT_EQ(report->readers_added, 1u);
  auto full = db.execute("SELECT * FROM set2_collections.statics");
  ASSERT_TRUE(full) << full.error().to_string();
  // The same set opened in place gives the row count to expect. The check for more than zero rows
  // matters, since two empty answers would agree as well. Only the counts are compared here, not
  // the values.
  auto reference = ingest_data_dir(set / "data", {set / "schema.cql"}, Config::default_config());
  ASSERT_TRUE(reference) << reference.error().to_string();
  auto expected = (*reference)->execute("SELECT * FROM set2_collections.statics");
  ASSERT_TRUE(expected) << expected.error().to_string();
  EXPECT_GT(full->rows.size(), 0u);
  EXPECT_EQ(full->rows.size(), expected->rows.size());
}

// A generated (or hostile) statement with tens of thousands of columns and
// clustering keys loads in time linear in its size; quadratic look-ups by
// name would take minutes here. No time is asserted.
TEST(IngestionTest, AVeryWideAndDeepTableLoads) {
  constexpr std::size_t kColumns = 50'000;
  constexpr std::size_t kClusteringKeys = 20'000;
  std::string columns;
  std::string keys;
  std::string orders;
  // The first 20,000 columns are text and serve as clustering keys, the rest are int. The columns
  // and keys lists start with a comma because k precedes them in the statement, while the orders
  // list must not: it reads "c0 DESC, c1 ASC, ...".
  for (std::size_t i = 0; i < kColumns; ++i) {
    columns += ", c" + std::to_string(i) + (i < kClusteringKeys ? " text" : " int");
    if (i < kClusteringKeys) {
      keys += ", c" + std::to_string(i);
      orders += (i == 0 ? "c" : ", c") + std::to_string(i) + (i % 2 == 0 ? " DESC" : " ASC");
    }
  }
  hx::test::TempDir dir;
  fs::create_directories(dir.path() / "data");
  const auto schema = dir.write("wide.cql", "CREATE TABLE ks.wide (k int" + columns + ", PRIMARY KEY ((k)" + keys +
                                                ")) WITH CLUSTERING ORDER BY (" + orders + ");");
  auto result = ingest(dir.path() / "data", {schema}, Config::default_config());
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(result->schema_report.tables_loaded, 1u);
  auto table = result->registry->get_table_schema("ks", "wide");
  ASSERT_TRUE(table) << table.error().to_string();
  // The one extra column is the partition key k.
  EXPECT_EQ(table->columns.size(), kColumns + 1);
  ASSERT_EQ(table->clustering_keys.size(), kClusteringKeys);
  // The last clustering key is c19999, at zero-based position 19999; its index is odd, hence ASC.
  // Checking the last one shows that names, types and orders still line up at the far end of the
  // lists.
  EXPECT_EQ(table->clustering_keys.back(), (ClusteringColumn{"c" + std::to_string(kClusteringKeys - 1), "text",
                                                             kClusteringKeys - 1, ClusteringOrder::Asc}));
}

// Each generated data directory opened with its schema file answers the
// SELECT corpus as Cassandra does, through the database's execute.
class IngestedCorpusTest : public ::testing::TestWithParam<corpus::Corpus> {};

TEST_P(IngestedCorpusTest, AnswersAreCassandras) {
  const corpus::Corpus& c = GetParam();
  const auto set_dir = hx::test::generated_set(c.format, c.set);
  IngestionOptions options;
  options.clock = std::make_shared<corpus::ReferenceClock>();
  auto result = ingest(set_dir / "data", {set_dir / "schema.cql"}, Config::default_config(), options);
  ASSERT_TRUE(result) << result.error().to_string();
  // The exact number is left open, because a set's schema file need not define each of its tables.
  EXPECT_GT(result->schema_report.tables_loaded, 0u);
  EXPECT_EQ(result->keyspaces, std::vector<std::string>{c.set});
  const CoreDatabase& db = *result->database;
  // A table the schema file cannot define (the vector columns of set1_types)
  // is read with the schema its generations declare, so the database may
  // answer a statement that the list of differences records as refused.
  corpus::CheckOptions check;
  check.fail_when_listed_agrees = false;
  corpus::check_answers(c, *db.storage(), [&](const std::string& query) { return db.execute(query); }, check);
}

INSTANTIATE_TEST_SUITE_P(Generated, IngestedCorpusTest, ::testing::ValuesIn(corpus::corpora()), corpus::case_name);

}  // namespace
}  // namespace hx::query
