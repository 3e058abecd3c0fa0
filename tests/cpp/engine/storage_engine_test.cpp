#include "engine/storage_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "engine/engine_fixtures.h"
#include "merge/generation_producer.h"
#include "os/fault.h"
#include "sstable/scan.h"
#include "test_support/cassandra_rows_json.h"
#include "test_support/exchanged_names.h"
#include "test_support/temp_dir.h"

namespace hx {
namespace {

namespace fs = std::filesystem;

// The reference time of live-rows.jsonl (2025-01-01T00:00:00Z).
constexpr std::int64_t kEngineNow = 1735689600;
constexpr const char* kTableId = "0123456789abcdef0123456789abcdef";
const std::vector<std::string> kFormats = {"oa", "nb", "da"};
const std::vector<std::string> kSets = {"set1_types", "set2_collections", "set3_deletions", "set4_compression",
                                        "set5_sizes"};

StorageEngineOptions with_registry(std::shared_ptr<const SchemaRegistry> registry) {
  StorageEngineOptions options;
  options.registry = std::move(registry);
  return options;
}

std::shared_ptr<StorageEngine> open_engine(const fs::path& data, StorageEngineOptions options = {}) {
  auto engine = StorageEngine::open(data, std::move(options));
  EXPECT_TRUE(engine) << engine.error().to_string();
  return engine ? *engine : nullptr;
}

std::vector<std::string> paths_of(const std::vector<std::shared_ptr<const SSTableReader>>& readers) {
  std::vector<std::string> out;
  for (const auto& r : readers) out.push_back(r->path());
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> paths_of(const TableReadSet& set) {
  std::vector<std::string> out;
  for (const auto& g : set.generations) out.push_back(g.reader->path());
  std::sort(out.begin(), out.end());
  return out;
}

// "keyspace.table" of every table directory of a data directory.
std::set<std::string> table_dir_keys(const fs::path& data) {
  std::set<std::string> out;
  for (const auto& ks : fs::directory_iterator(data)) {
    for (const auto& t : fs::directory_iterator(ks.path())) {
      const std::string name = t.path().filename().string();
      out.insert(ks.path().filename().string() + "." + name.substr(0, name.rfind('-')));
    }
  }
  return out;
}

// Merges the read set's generations at the reference time and compares the
// rows with Cassandra's SELECT over the same generations.
void expect_cassandras_rows(const TableReadSet& set, const fs::path& live_rows) {
  ASSERT_FALSE(set.generations.empty()) << set.table_key << ": no generation is read";
  const std::string keyspace = set.table_key.substr(0, set.table_key.find('.'));
  auto layout = ColumnLayout::build(nullptr, set.schema.get(), set.udts.get(), keyspace);
  ASSERT_TRUE(layout) << layout.error().to_string();
  std::string live = live_rows.string();
  if (!fs::exists(live)) live += ".gz";
  const std::vector<std::string> lines = test::read_lines(live);
  ASSERT_FALSE(lines.empty()) << live;
  const test::LiveRowRenderer render(*layout, set.generations.front().decoder->context());
  size_t index = 0;
  MergeOptions options;
  options.now = kEngineNow;
  auto merged = merge_generations(set.generations, *layout, options, [&](Partition& p) -> Status {
    return test::expect_live_rows(render.rows(p), lines, index, "merged");
  });
  ASSERT_TRUE(merged) << set.table_key << ": " << merged.error().to_string();
  EXPECT_EQ(index, lines.size()) << set.table_key << ": SELECT returns more rows";
}

// Every generated data directory, opened as Cassandra laid it out, files
// each generation under its table, and each table's read set carries the
// schema registered from schema.cql and decoders that read Cassandra's rows.
TEST(StorageEngineTest, EveryGeneratedDataDirectoryIsFiledByTable) {
  size_t tables = 0;
  size_t compared = 0;
  for (const std::string& format : kFormats) {
    for (const std::string& set_name : kSets) {
      const fs::path set_dir = test::generated_set(format, set_name);
      const fs::path data = set_dir / "data";
      SCOPED_TRACE(data.string());
      const auto registry = test::registry_for(set_dir);
      const auto engine = open_engine(data, with_registry(registry));
      ASSERT_TRUE(engine);
      const std::set<std::string> expected = table_dir_keys(data);
      const std::vector<std::string> keys = engine->table_keys();
      EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()), expected);
      for (const std::string& key : keys) {
        SCOPED_TRACE(key);
        ++tables;
        const std::string table = key.substr(key.find('.') + 1);
        const fs::path table_dir = test::generated_table_dir(format, set_name, table);
        const std::vector<std::string> files = test::canonical_data_files(table_dir);
        EXPECT_EQ(paths_of(engine->readers_for_table(key)), files);

        auto registered = registry->get_table_schema(set_name, table);
        auto set = engine->read_set(key);
        if (!registered) {
          // The schema loader reads no vector columns: such a table has no
          // registered schema, and a read of it says so.
          ASSERT_FALSE(set);
          EXPECT_EQ(set.error().kind(), ErrorKind::Schema);
          EXPECT_NE(set.error().message().find(key), std::string::npos) << set.error().to_string();
          continue;
        }
        ASSERT_TRUE(set) << set.error().to_string();
        EXPECT_EQ(set->table_key, key);
        ASSERT_TRUE(set->schema);
        EXPECT_EQ(*set->schema, *registered);
        EXPECT_EQ(paths_of(*set), files);
        for (const auto& g : set->generations) {
          ASSERT_TRUE(g.decoder);
          EXPECT_EQ(g.reader->table_schema(), set->schema);
        }
        // Decoding through the read set's own decoders gives Cassandra's
        // rows (big tables are left to the merge's own tests).
        if (set_name != "set5_sizes" && set_name != "set4_compression") {
          expect_cassandras_rows(*set, set_dir / "dump" / set_name / table_dir.filename() / "live-rows.jsonl");
          ++compared;
        }
      }
    }
  }
  EXPECT_GT(tables, 80u);
  EXPECT_GT(compared, 30u);
}

TEST(StorageEngineTest, StatisticsCountEveryGenerationOfEveryTable) {
  for (const std::string& format : kFormats) {
    for (const std::string& set_name : kSets) {
      const fs::path set_dir = test::generated_set(format, set_name);
      SCOPED_TRACE(set_dir.string());
      const auto engine = open_engine(set_dir / "data");
      ASSERT_TRUE(engine);
      // Every table of a set holds a generation named <version>-1-<format>-Data.db.
      StorageStats expected;
      const std::vector<std::string> files = test::canonical_data_files(set_dir / "data");
      expected.sstable_count = files.size();
      expected.total_tables = table_dir_keys(set_dir / "data").size();
      for (const std::string& f : files) {
        expected.total_size += fs::file_size(f);
        // Cassandra's export of one generation prints one partition a line.
        const fs::path data_file(f);
        const std::string name = data_file.filename().string();
        fs::path dump = set_dir / "dump" / set_name / data_file.parent_path().filename() /
                        (name.substr(0, name.size() - std::string("-Data.db").size()) + ".jsonl");
        if (!fs::exists(dump)) dump += ".gz";
        expected.total_entries += test::read_lines(dump.string()).size();
      }
      expected.average_size = expected.total_size / expected.sstable_count;
      EXPECT_EQ(engine->stats(), expected);
    }
  }
}

TEST(StorageEngineTest, AMissingDataDirectoryIsCreatedEmpty) {
  test::TempDir dir;
  const auto engine = open_engine(dir.path() / "a" / "data");
  ASSERT_TRUE(engine);
  EXPECT_TRUE(fs::is_directory(dir.path() / "a" / "data"));
  EXPECT_TRUE(engine->table_keys().empty());
  EXPECT_EQ(engine->stats(), StorageStats{});
  auto set = engine->read_set("ks.t");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().kind(), ErrorKind::NotFound);
}

TEST(StorageEngineTest, AnUncreatableDataDirectoryFailsTheOpen) {
  test::TempDir dir;
  dir.write("file", "x");
  auto engine = StorageEngine::open(dir.path() / "file" / "data", {});
  ASSERT_FALSE(engine);
  EXPECT_EQ(engine.error().kind(), ErrorKind::Io);
}

// A fixture with copies of real tables in a temporary data directory.
class CopiedDataTest : public ::testing::Test {
 protected:
  fs::path data() const { return dir_.path() / "data"; }
  fs::path table_dir(const std::string& ks, const std::string& table) const {
    return data() / ks / (table + "-" + kTableId);
  }
  // The Data.db name of a generation in the fixture's format.
  std::string data_file_name(int generation) const {
    return format_ + "-" + std::to_string(generation) + (format_ == "da" ? "-bti" : "-big") + "-Data.db";
  }
  fs::path source(const std::string& table, int generation) const {
    return test::generated_table_dir(format_, "set3_deletions", table) / data_file_name(generation);
  }
  fs::path live_rows(const std::string& table) const {
    return test::generated_set(format_, "set3_deletions") / "dump" / "set3_deletions" /
           test::generated_table_dir(format_, "set3_deletions", table).filename() / "live-rows.jsonl";
  }

  std::string format_ = "oa";
  test::TempDir dir_;
};

TEST_F(CopiedDataTest, ACorruptGenerationIsItsTablesAnswerAndOtherTablesReadOn) {
  test::copy_generation(source("events", 1), table_dir("ks", "events"), 1);
  const auto bad = test::copy_generation(source("events", 2), table_dir("ks", "events"), 2);
  test::copy_generation(source("ranges", 1), table_dir("ks", "ranges"), 1);
  const fs::path statistics = fs::path(bad).replace_filename("oa-2-big-Statistics.db");
  std::ofstream(statistics, std::ios::binary | std::ios::trunc) << "not statistics";
  const auto engine = open_engine(data());
  ASSERT_TRUE(engine);
  auto events = engine->read_set("ks.events");
  ASSERT_FALSE(events);
  EXPECT_EQ(events.error().kind(), ErrorKind::Corruption);
  EXPECT_NE(events.error().to_string().find(statistics.string()), std::string::npos) << events.error().to_string();
  EXPECT_EQ(engine->readers_for_table("ks.ranges").size(), 1u);
  const StorageStats stats = engine->stats();
  EXPECT_EQ(stats.sstable_count, 2u);
  ASSERT_EQ(stats.failed_generations.size(), 1u);
  EXPECT_NE(stats.failed_generations[0].find(statistics.string()), std::string::npos);
  // A refresh reports the damage too, and keeps the set.
  auto report = engine->refresh();
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().kind(), ErrorKind::Corruption);
  // Once the generation is mended the next refresh takes it in.
  fs::copy_file(fs::path(source("events", 2)).replace_filename("oa-2-big-Statistics.db"), statistics,
                fs::copy_options::overwrite_existing);
  report = engine->refresh();
  ASSERT_TRUE(report) << report.error().to_string();
  EXPECT_EQ(engine->readers_for_table("ks.events").size(), 2u);
  EXPECT_TRUE(engine->stats().failed_generations.empty());
}

TEST_F(CopiedDataTest, TableNamesDropOnlyAThirtyTwoDigitId) {
  test::copy_generation(source("events", 1), data() / "ks" / (std::string("my-table-") + kTableId), 1);
  test::copy_generation(source("ranges", 1), data() / "ks" / "users-1234", 1);
  test::copy_generation(source("ttl_cells", 1), data() / "ks" / "plain", 1);
  // A registered "ks.my" must not reach the table "my-table".
  auto registry = test::registry_for(test::generated_set("oa", "set3_deletions"));
  auto events = registry->get_table_schema("set3_deletions", "events");
  ASSERT_TRUE(events);
  events->keyspace = "ks";
  events->table = "my";
  registry->register_table(*events);

  const auto engine = open_engine(data(), with_registry(registry));
  ASSERT_TRUE(engine);
  EXPECT_EQ(engine->table_keys(), (std::vector<std::string>{"ks.my-table", "ks.plain", "ks.users-1234"}));
  auto set = engine->read_set("ks.my-table");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().kind(), ErrorKind::Schema);
  EXPECT_EQ(set.error().to_string(),
            "Schema error: Table 'ks.my-table' has no registered schema: load a schema file that defines it");
  // "ks.my" is declared but holds no generation: it reads as empty.
  auto my = engine->read_set("ks.my");
  ASSERT_TRUE(my) << my.error().to_string();
  EXPECT_TRUE(my->generations.empty());
  for (const auto& r : engine->readers_for_table("ks.my-table")) EXPECT_EQ(r->header().table_name, "my-table");
}

TEST_F(CopiedDataTest, AQualifiedReferenceIsAnsweredOnlyByItsKeyspace) {
  test::copy_generation(source("events", 1), table_dir("ks1", "t"), 1);
  test::copy_generation(source("ranges", 1), table_dir("ks2", "t"), 1);
  test::copy_generation(source("ttl_cells", 1), table_dir("ks2", "t"), 2);
  const auto engine = open_engine(data());
  ASSERT_TRUE(engine);
  EXPECT_EQ(paths_of(engine->readers_for_table("ks1.t")), test::canonical_data_files(table_dir("ks1", "t")));
  EXPECT_EQ(paths_of(engine->readers_for_table("ks2.t")), test::canonical_data_files(table_dir("ks2", "t")));
  for (const std::string reference : {"ks3.t", "t", "x.ks1.t", "ks1.", ".t", ""}) {
    EXPECT_TRUE(engine->readers_for_table(reference).empty()) << reference;
    auto set = engine->read_set(reference);
    ASSERT_FALSE(set) << reference;
    EXPECT_EQ(set.error().kind(), ErrorKind::NotFound) << reference;
  }
  // Both tables hold an oa-1-big-Data.db: each is its own generation.
  EXPECT_EQ(engine->stats().sstable_count, 3u);
  EXPECT_EQ(engine->stats().total_tables, 2u);
}

// Two tables' directories exchanged once their generations are open
// (uncompressed, so that a whole read checks Data.db against Digest.crc32):
// each table answers its own rows, by the walk of a merge and by a
// streamed scan, every component of a generation read from the directory
// it was opened in and never from what lies at its path since.
TEST(StorageEngineTest, TablesWhoseDirectoriesAreExchangedReadTheFilesTheyOpened) {
  for (const std::string format : {"oa", "nb", "da"}) {
    SCOPED_TRACE(format);
    test::TempDir dir;
    const fs::path data = dir.path() / "data";
    struct Copied {
      std::string table;  // keyspace.table
      fs::path dir;
      fs::path live_rows;
    };
    std::vector<Copied> copies;
    auto registry = test::registry_for(test::generated_set(format, "set4_compression"));
    for (const std::string set : {"set4_compression", "set6_compaction"}) {
      const fs::path source = test::generated_table_dir(format, set, "c_none");
      const fs::path copy = data / set / source.filename();
      // Both generation 1: each name in one directory is a name in the other.
      test::copy_generation(test::canonical_data_files(source).front(), copy, 1);
      copies.push_back(Copied{set + ".c_none", copy,
                              test::generated_set(format, set) / "dump" / set / source.filename() / "live-rows.jsonl"});
    }
    auto other = test::registry_for(test::generated_set(format, "set6_compaction"))
                     ->get_table_schema("set6_compaction", "c_none");
    ASSERT_TRUE(other);
    registry->register_table(*other);
    const auto engine = open_engine(data, with_registry(registry));
    ASSERT_TRUE(engine);
    const fs::path aside = dir.path() / "aside";
    fs::rename(copies[0].dir, aside);
    fs::rename(copies[1].dir, copies[0].dir);
    fs::rename(aside, copies[1].dir);
    for (const Copied& c : copies) {
      SCOPED_TRACE(c.table);
      auto set = engine->read_set(c.table);
      ASSERT_TRUE(set) << set.error().to_string();
      ASSERT_EQ(set->generations.size(), 1u);
      expect_cassandras_rows(*set, c.live_rows);
      const GenerationInput& g = set->generations.front();
      auto stream = stream_partitions(g.reader, g.decoder, ScanOptions{}, 1);
      ASSERT_TRUE(stream) << stream.error().to_string();
      while (auto item = (*stream)->next()) {
        if (const Error* e = std::get_if<Error>(&*item)) ADD_FAILURE() << e->to_string();
      }
    }
  }
}

// A table directory that is a symbolic link to a directory exchanged with
// another each time the walk looks at where the link leads (after it has
// opened the directory, before it has told which one it opened): the walk
// never reads the one it opened under the other's path. It names the link
// as a directory that cannot be read now: a refresh fails keeping the
// table, an open skips it with a warning.
TEST_F(CopiedDataTest, ALinkLeadingToAnotherDirectoryEachTimeItIsFollowedIsNotRead) {
  const fs::path first = dir_.path() / "target-first";
  const fs::path second = dir_.path() / "target-second";
  test::copy_generation(source("events", 1), first, 1);
  test::copy_generation(source("ranges", 1), second, 1);
  const fs::path link = table_dir("ks", "t");
  fs::create_directories(link.parent_path());
  fs::create_directory_symlink(first, link);
  const auto engine = open_engine(data());
  ASSERT_TRUE(engine);
  const auto read = engine->readers_for_table("ks.t");
  ASSERT_EQ(paths_of(read), (std::vector<std::string>{(first / data_file_name(1)).string()}));
  const std::string cause = "a symbolic link to " + first.string() +
                            " that led to another directory each of the 3 times it was followed: it kept changing "
                            "under the walk";
  {
    bool armed = false;
    ScopedFsFault followed(FsFault{.op = FsOp::ReadDir, .path_suffix = link.string(), .times = -1,
                                   .hook = [&](std::string_view) { armed = true; }});
    // Where the link leads is looked at once the directory is open.
    ScopedFsFault exchanged(FsFault{.op = FsOp::Stat, .path_suffix = first.string(), .times = -1,
                                    .hook = [&](std::string_view) {
                                      if (!std::exchange(armed, false)) return;
                                      const fs::path aside = dir_.path() / "aside";
                                      fs::rename(first, aside);
                                      fs::rename(second, first);
                                      fs::rename(aside, second);
                                    }});
    auto report = engine->refresh();
    ASSERT_FALSE(report) << report->readers_removed;
    EXPECT_EQ(report.error().to_string(), "I/O error: Failed to read directory " + link.string() + ": " + cause);
    EXPECT_EQ(engine->readers_for_table("ks.t"), read);
    const auto opened = open_engine(data());
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->readers_for_table("ks.t").empty());
    const std::vector<std::string> warnings = opened->warnings();
    EXPECT_NE(std::find(warnings.begin(), warnings.end(),
                        "Directory " + link.string() + " skipped: I/O error: " + cause),
              warnings.end())
        << ::testing::PrintToString(warnings);
  }
}

// A keyspace directory's <table>/ (as a writer names its table's directory)
// and <table>-<id>/ (as Cassandra names it) hold one table: their
// generations are read as one, with or without a schema.
TEST_F(CopiedDataTest, ATablesDirectoryWithAndWithoutItsIdAreOneTable) {
  const fs::path with_id = table_dir("ks", "events");
  const fs::path without_id = data() / "ks" / "events";
  test::copy_generation(source("events", 1), with_id, 1);
  test::copy_generation(source("events", 2), without_id, 2);
  test::copy_generation(source("events", 3), with_id, 3);
  std::vector<std::string> all = test::canonical_data_files(with_id);
  for (const std::string& f : test::canonical_data_files(without_id)) all.push_back(f);
  std::sort(all.begin(), all.end());
  const auto bare = open_engine(data());
  ASSERT_TRUE(bare);
  EXPECT_EQ(paths_of(bare->readers_for_table("ks.events")), all);
  auto set = bare->read_set("ks.events");
  ASSERT_FALSE(set);
  EXPECT_NE(set.error().to_string().find("has no registered schema"), std::string::npos) << set.error().to_string();

  auto registry = test::registry_for(test::generated_set(format_, "set3_deletions"));
  auto events = registry->get_table_schema("set3_deletions", "events");
  ASSERT_TRUE(events);
  events->keyspace = "ks";
  registry->register_table(*events);
  const auto engine = open_engine(data(), with_registry(registry));
  ASSERT_TRUE(engine);
  set = engine->read_set("ks.events");
  ASSERT_TRUE(set) << set.error().to_string();
  EXPECT_EQ(paths_of(*set), all);
  expect_cassandras_rows(*set, live_rows("events"));
}

// Two directories of one table with two different ids hold the files of
// two tables (one dropped, then created again of the same name): the table
// is refused, naming them and why, until one directory holds none; the
// other tables read on. So is any other pair of directories whose
// generations the walk files under one table.
TEST_F(CopiedDataTest, TheFilesOfTwoDirectoriesAreNeverReadAsOneTable) {
  const fs::path with_id = table_dir("ks", "t");
  const fs::path earlier_id = data() / "ks" / "t-fedcba9876543210fedcba9876543210";
  const fs::path without_id = data() / "ks" / "t";
  test::copy_generation(source("events", 1), with_id, 1);
  const fs::path earlier = test::copy_generation(source("ranges", 1), earlier_id, 1);
  test::copy_generation(source("ttl_cells", 1), table_dir("ks", "other"), 1);
  auto engine = open_engine(data());
  ASSERT_TRUE(engine);
  const std::string two_ids = "Schema error: Table ks.t is not read: its generations lie in 2 directories, " +
                              with_id.string() + " and " + earlier_id.string() +
                              ", whose ids are those of different tables of that name (a table dropped and "
                              "created again), and the files of two tables are never read as one; open each "
                              "directory alone to read its files as a table";
  // (No schema is registered and none found: a table that is read says so.)
  const std::string unrefused = "has no registered schema";
  auto set = engine->read_set("ks.t");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().to_string(), two_ids);
  auto other = engine->read_set("ks.other");
  ASSERT_FALSE(other);
  EXPECT_NE(other.error().to_string().find(unrefused), std::string::npos) << other.error().to_string();
  // A refresh that adds to the table keeps refusing it, with the writer's
  // directory beside the two as well; one after the earlier table's files
  // are gone reads it.
  test::copy_generation(source("events", 2), with_id, 2);
  test::copy_generation(source("events", 3), without_id, 3);
  ASSERT_TRUE(engine->refresh());
  set = engine->read_set("ks.t");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().to_string(),
            "Schema error: Table ks.t is not read: its generations lie in 3 directories, " + without_id.string() +
                ", " + with_id.string() + " and " + earlier_id.string() +
                ", whose ids are those of different tables of that name (a table dropped and created again), and the "
                "files of two tables are never read as one; open each directory alone to read its files as a table");
  test::remove_generation(earlier);
  ASSERT_TRUE(engine->refresh());
  set = engine->read_set("ks.t");
  ASSERT_FALSE(set);
  EXPECT_NE(set.error().to_string().find(unrefused), std::string::npos) << set.error().to_string();
  EXPECT_EQ(engine->readers_for_table("ks.t").size(), 3u);
  // Directories of one name in two keyspace directories, both filed under
  // one table when the walk starts at their data directory's parent: two
  // tables, refused as ever.
  const fs::path other_data = dir_.path() / "other" / "ks" / "t";
  test::copy_generation(source("events", 1), other_data, 1);
  engine = open_engine(dir_.path());
  ASSERT_TRUE(engine);
  set = engine->read_set("ks.t");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().to_string(),
            "Schema error: Table ks.t is not read: its generations lie in 3 directories, " + without_id.string() +
                ", " + with_id.string() + " and " + other_data.string() +
                ", and the files of two directories are never read as one table; open each directory alone to read "
                "its files as a table");
}

TEST_F(CopiedDataTest, ALinkedDataFileIsOpenedAsItsTargetOnce) {
  // The generation lies in the table directory; a second table directory
  // holds a link to its Data.db, and a third a link to the whole directory.
  const fs::path real = test::copy_generation(source("events", 1), table_dir("ks", "events"), 1);
  fs::create_directories(table_dir("ks", "alias"));
  fs::create_symlink(real, table_dir("ks", "alias") / "oa-7-big-Data.db");
  fs::create_directory_symlink(table_dir("ks", "events"), table_dir("ks", "linked_dir"));
  // A link from outside the data directory is opened where it points to.
  test::TempDir elsewhere;
  const fs::path outside = test::copy_generation(source("ranges", 1), elsewhere.path() / "store", 3);
  fs::create_directories(table_dir("ks", "ranges"));
  fs::create_symlink(outside, table_dir("ks", "ranges") / "oa-3-big-Data.db");
  fs::create_symlink(fs::path(outside).replace_filename("oa-3-big-TOC.txt"), table_dir("ks", "ranges") / "oa-3-big-TOC.txt");

  const auto engine = open_engine(data());
  ASSERT_TRUE(engine);
  const auto keys = engine->table_keys();
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "ks.linked_dir"), 0);
  const auto events = engine->readers_for_table("ks.events");
  const auto alias = engine->readers_for_table("ks.alias");
  EXPECT_EQ(events.size() + alias.size(), 1u);
  const auto ranges = engine->readers_for_table("ks.ranges");
  ASSERT_EQ(ranges.size(), 1u);
  EXPECT_EQ(ranges[0]->path(), fs::canonical(outside).string());
  EXPECT_EQ(engine->stats().sstable_count, 2u);
  // A refresh finds nothing new: both paths of the linked file are held.
  auto report = engine->refresh();
  ASSERT_TRUE(report) << report.error().to_string();
  EXPECT_EQ(report->readers_added, 0u);
  EXPECT_EQ(report->readers_removed, 0u);
}

TEST_F(CopiedDataTest, AnUnreadableKeyspaceDirectoryIsLeftOutOfTheOpen) {
  test::copy_generation(source("events", 1), table_dir("ks1", "events"), 1);
  test::copy_generation(source("ranges", 1), table_dir("ks2", "ranges"), 1);
  ScopedFsFault denied(test::listing_fault("/data/ks2", EACCES, -1));
  const auto engine = open_engine(data());
  ASSERT_TRUE(engine);
  EXPECT_EQ(engine->table_keys(), (std::vector<std::string>{"ks1.events"}));
}

TEST_F(CopiedDataTest, ABrokenListingFailsTheOpen) {
  test::copy_generation(source("events", 1), table_dir("ks1", "events"), 1);
  ScopedFsFault read_fails(test::listing_fault("/data/ks1", EIO, 1));
  ScopedFsFault open_passes(test::listing_fault("/data/ks1", 0, 1));
  auto engine = StorageEngine::open(data(), {});
  ASSERT_FALSE(engine);
  EXPECT_EQ(engine.error().kind(), ErrorKind::Io);
}

TEST_F(CopiedDataTest, TheDiscoveryHookServesTablesWithoutARegisteredSchema) {
  test::copy_generation(source("events", 1), table_dir("set3_deletions", "events"), 1);
  test::copy_generation(source("events", 2), table_dir("set3_deletions", "events"), 2);
  auto registry = test::registry_for(test::generated_set("oa", "set3_deletions"));
  auto schema = registry->get_table_schema("set3_deletions", "events");
  ASSERT_TRUE(schema);
  auto shared = std::make_shared<const TableSchema>(*schema);
  std::atomic<int> calls = 0;
  size_t readers_seen = 0;
  std::optional<SSTableKeyspaceTable> names_seen;
  StorageEngineOptions options;
  options.discover_schema = [&](const std::vector<std::shared_ptr<const SSTableReader>>& readers,
                                const std::optional<SSTableKeyspaceTable>& names)
      -> Result<std::shared_ptr<const TableSchema>> {
    ++calls;
    readers_seen = readers.size();
    names_seen = names;
    return shared;
  };
  const auto engine = open_engine(data(), std::move(options));
  ASSERT_TRUE(engine);
  auto first = engine->read_set("set3_deletions.events");
  ASSERT_TRUE(first) << first.error().to_string();
  // The hook's schema, its columns' types resolved with the headers' user types.
  ASSERT_TRUE(first->schema);
  EXPECT_EQ(*first->schema, *shared);
  EXPECT_TRUE(std::all_of(first->schema->columns.begin(), first->schema->columns.end(),
                          [](const ColumnSchema& c) { return static_cast<bool>(c.type); }));
  EXPECT_EQ(readers_seen, 2u);
  EXPECT_EQ(names_seen, (SSTableKeyspaceTable{"set3_deletions", "events"}));
  auto second = engine->read_set("set3_deletions.events");
  ASSERT_TRUE(second);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(second->generations[0].decoder, first->generations[0].decoder);

  // A refresh that changes the table asks again, with all its generations.
  test::copy_generation(source("events", 3), table_dir("set3_deletions", "events"), 3);
  ASSERT_TRUE(engine->refresh());
  auto third = engine->read_set("set3_deletions.events");
  ASSERT_TRUE(third) << third.error().to_string();
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(readers_seen, 3u);
  expect_cassandras_rows(*third, live_rows("events"));
}

TEST_F(CopiedDataTest, ASchemaRegisteredAfterTheOpenIsServed) {
  test::copy_generation(source("events", 1), table_dir("ks", "events"), 1);
  auto registry = test::registry_for(test::generated_set("oa", "set3_deletions"));
  const auto engine = open_engine(data(), with_registry(registry));
  ASSERT_TRUE(engine);
  auto before = engine->read_set("ks.events");
  ASSERT_FALSE(before);
  EXPECT_EQ(before.error().kind(), ErrorKind::Schema);

  auto events = registry->get_table_schema("set3_deletions", "events");
  ASSERT_TRUE(events);
  events->keyspace = "ks";
  registry->register_table(*events);
  auto after = engine->read_set("ks.events");
  ASSERT_TRUE(after) << after.error().to_string();
  EXPECT_EQ(*after->schema, *events);
  ASSERT_EQ(after->generations.size(), 1u);
  EXPECT_NE(after->generations[0].decoder, nullptr);
}

TEST_F(CopiedDataTest, AFailedDiscoveryIsTheReadsError) {
  test::copy_generation(source("events", 1), table_dir("ks", "events"), 1);
  StorageEngineOptions options;
  options.discover_schema = [](const std::vector<std::shared_ptr<const SSTableReader>>& readers,
                               const std::optional<SSTableKeyspaceTable>&)
      -> Result<std::shared_ptr<const TableSchema>> {
    return fail(Error::corruption("bad header in " + readers.front()->path()));
  };
  const auto engine = open_engine(data(), std::move(options));
  ASSERT_TRUE(engine);
  auto set = engine->read_set("ks.events");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().kind(), ErrorKind::Corruption);
  EXPECT_NE(set.error().message().find("Schema discovery for table 'ks.events' failed: bad header in"),
            std::string::npos)
      << set.error().to_string();
}

// What a walk says of a directory it found changed under it at every go:
// its start, then how it changed.
std::string walk_refused_start(const fs::path& dir) {
  return "I/O error: Failed to read directory " + dir.string() + ": it changed under each of 5 walks (";
}
std::string walk_refused_text(const fs::path& dir, const std::string& cause) {
  return walk_refused_start(dir) + cause + ")";
}

// What a refresh that removed tables because their directories are gone
// says.
std::string removed_tables_text(std::size_t count, const std::string& names, const fs::path& data_dir) {
  return fmt::format("{} {} no longer read: {} gone from data directory {} (removed, renamed away, or no longer {}): {}",
                     count, count == 1 ? "table is" : "tables are",
                     count == 1 ? "its directory is" : "their directories are", data_dir.string(),
                     count == 1 ? "a directory" : "directories", names);
}

// Refreshes of copies of Cassandra's tables, in each of its formats.
class RefreshTest : public CopiedDataTest, public ::testing::WithParamInterface<std::string> {
 protected:
  void SetUp() override {
    format_ = GetParam();
    copy_table_generations("events", {1, 2});
    copy_table_generations("ranges", {1, 2, 3});
    engine_ = open_engine(data(), with_registry(test::registry_for(test::generated_set(format_, "set3_deletions"))));
    ASSERT_TRUE(engine_);
  }
  void copy_table_generations(const std::string& table, const std::vector<int>& generations) {
    for (int g : generations) test::copy_generation(source(table, g), table_dir("set3_deletions", table), g);
  }
  fs::path copied(const std::string& table, int generation) const {
    return table_dir("set3_deletions", table) / data_file_name(generation);
  }
  std::vector<std::string> events_paths() const { return paths_of(engine_->readers_for_table("set3_deletions.events")); }
  std::string removed_tables_text(std::size_t count, const std::string& names) const {
    return hx::removed_tables_text(count, names, data());
  }
  // A refresh that changes nothing, ranges' readers still `ranges`; then an
  // engine opened afresh on the data directory.
  std::shared_ptr<StorageEngine> refresh_unchanged_then_open(
      const std::vector<std::shared_ptr<const SSTableReader>>& ranges) {
    auto report = engine_->refresh();
    EXPECT_TRUE(report) << report.error().to_string();
    if (report) EXPECT_EQ(*report, (RefreshReport{2, 0, 0}));
    EXPECT_EQ(engine_->readers_for_table("set3_deletions.ranges"), ranges);
    return open_engine(data(), with_registry(test::registry_for(test::generated_set(format_, "set3_deletions"))));
  }
  // Ranges' directory put aside for a link to `target` in its place, and
  // back; events' directory back from its other name (events_renamed).
  void link_ranges_to(const fs::path& target) {
    fs::rename(table_dir("set3_deletions", "ranges"), ranges_parked());
    fs::create_directory_symlink(target, table_dir("set3_deletions", "ranges"));
  }
  void ranges_back() {
    const fs::path ranges_dir = table_dir("set3_deletions", "ranges");
    if (!fs::is_symlink(ranges_dir)) return;
    fs::remove(ranges_dir);
    fs::rename(ranges_parked(), ranges_dir);
  }
  void restore_ranges_and_events() {
    ranges_back();
    if (fs::exists(events_renamed())) fs::rename(events_renamed(), table_dir("set3_deletions", "events"));
  }
  fs::path events_renamed() const { return table_dir("set3_deletions", "events").string() + ".x"; }
  fs::path ranges_parked() const { return dir_.path() / "parked"; }
  // While every walk finds `dir` changed under it as `cause` says: a
  // refresh fails naming it and keeps both tables' readers (`events`,
  // `ranges`); an open fails the same way.
  void expect_walk_refused(const fs::path& dir, const std::string& cause,
                           const std::vector<std::shared_ptr<const SSTableReader>>& events,
                           const std::vector<std::shared_ptr<const SSTableReader>>& ranges) {
    const std::string refused = walk_refused_text(dir, cause);
    auto report = engine_->refresh();
    ASSERT_FALSE(report) << ::testing::PrintToString(report->warnings);
    EXPECT_EQ(report.error().to_string(), refused);
    EXPECT_EQ(engine_->readers_for_table("set3_deletions.events"), events);
    EXPECT_EQ(engine_->readers_for_table("set3_deletions.ranges"), ranges);

    auto opened = StorageEngine::open(
        data(), with_registry(test::registry_for(test::generated_set(format_, "set3_deletions"))));
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().to_string(), refused);
  }

  std::shared_ptr<StorageEngine> engine_;
};

TEST_P(RefreshTest, NoChangeKeepsEveryReader) {
  const auto before = engine_->readers_for_table("set3_deletions.events");
  auto report = engine_->refresh();
  ASSERT_TRUE(report) << report.error().to_string();
  EXPECT_EQ(*report, (RefreshReport{2, 0, 0}));
  EXPECT_EQ(engine_->readers_for_table("set3_deletions.events"), before);
}

TEST_P(RefreshTest, ANewGenerationJoinsAfterItsTablesOthers) {
  const auto before = engine_->readers_for_table("set3_deletions.events");
  const auto ranges_before = engine_->read_set("set3_deletions.ranges");
  copy_table_generations("events", {3});
  auto report = engine_->refresh();
  ASSERT_TRUE(report) << report.error().to_string();
  EXPECT_EQ(*report, (RefreshReport{2, 1, 0}));
  const auto after = engine_->readers_for_table("set3_deletions.events");
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[0], before[0]);
  EXPECT_EQ(after[1], before[1]);
  EXPECT_EQ(after[2]->path(), fs::canonical(copied("events", 3)).string());
  EXPECT_EQ(engine_->stats().sstable_count, 6u);
  // The untouched table keeps its readers and decoders.
  const auto ranges_after = engine_->read_set("set3_deletions.ranges");
  ASSERT_TRUE(ranges_before && ranges_after);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(ranges_after->generations[i].reader, ranges_before->generations[i].reader);
    EXPECT_EQ(ranges_after->generations[i].decoder, ranges_before->generations[i].decoder);
  }
  auto set = engine_->read_set("set3_deletions.events");
  ASSERT_TRUE(set);
  expect_cassandras_rows(*set, live_rows("events"));
}

TEST_P(RefreshTest, AVanishedGenerationIsDroppedWhileARunningReadKeepsIt) {
  auto running = engine_->read_set("set3_deletions.events");
  ASSERT_TRUE(running);
  test::remove_generation(copied("events", 1));
  auto report = engine_->refresh();
  ASSERT_TRUE(report) << report.error().to_string();
  EXPECT_EQ(*report, (RefreshReport{2, 0, 1}));
  EXPECT_EQ(events_paths(), (std::vector<std::string>{fs::canonical(copied("events", 2)).string()}));
  // The read that started before still reads the removed generation.
  size_t partitions = 0;
  auto layout = ColumnLayout::build(nullptr, running->schema.get(), running->udts.get(), "set3_deletions");
  ASSERT_TRUE(layout);
  MergeOptions options;
  options.now = kEngineNow;
  auto merged = merge_generations(running->generations, *layout, options, [&](Partition&) -> Status {
    ++partitions;
    return {};
  });
  ASSERT_TRUE(merged) << merged.error().to_string();
  EXPECT_GT(partitions, 0u);
}

// Closing lets go of every reader at once, whoever still holds the engine,
// but those a running read took, which it keeps to its end; every read and
// refresh after it fails with the close's error.
TEST_P(RefreshTest, CloseLetsGoOfEveryReaderButThoseOfARunningRead) {
  auto running = engine_->read_set("set3_deletions.events");
  ASSERT_TRUE(running);
  auto held = [&](const std::string& table) {
    std::vector<std::weak_ptr<const SSTableReader>> out;
    for (const auto& reader : engine_->readers_for_table(table)) out.emplace_back(reader);
    return out;
  };
  auto live = [](const std::vector<std::weak_ptr<const SSTableReader>>& readers) {
    return std::count_if(readers.begin(), readers.end(), [](const auto& r) { return !r.expired(); });
  };
  const auto events = held("set3_deletions.events");
  const auto ranges = held("set3_deletions.ranges");
  ASSERT_EQ(events.size(), 2u);
  ASSERT_EQ(ranges.size(), 3u);
  engine_->close(Error::invalid_state("closed here"));
  EXPECT_EQ(live(ranges), 0);
  EXPECT_EQ(live(events), 2);
  for (const char* table : {"set3_deletions.events", "set3_deletions.ranges", "set3_deletions.ttl_cells"}) {
    auto refused = engine_->read_set(table);
    ASSERT_FALSE(refused) << table;
    EXPECT_EQ(refused.error().to_string(), Error::invalid_state("closed here").to_string());
  }
  auto refreshed = engine_->refresh();
  ASSERT_FALSE(refreshed);
  EXPECT_EQ(refreshed.error().to_string(), Error::invalid_state("closed here").to_string());
  EXPECT_TRUE(engine_->table_keys().empty());
  running->generations.clear();
  EXPECT_EQ(live(events), 0);
}

TEST_P(RefreshTest, ATableWhoseGenerationsAllVanishIsDropped) {
  for (int g : {1, 2, 3}) test::remove_generation(copied("ranges", g));
  auto report = engine_->refresh();
  ASSERT_TRUE(report) << report.error().to_string();
  EXPECT_EQ(*report, (RefreshReport{1, 0, 3}));
  EXPECT_EQ(engine_->table_keys(), (std::vector<std::string>{"set3_deletions.events"}));
  // Still declared: it reads as an empty table, as Cassandra answers one.
  auto ranges = engine_->read_set("set3_deletions.ranges");
  ASSERT_TRUE(ranges) << ranges.error().to_string();
  EXPECT_TRUE(ranges->generations.empty());
  EXPECT_EQ(ranges->schema->table, "ranges");
  EXPECT_EQ(engine_->read_set("set3_deletions.nowhere").error().kind(), ErrorKind::NotFound);
}

TEST_P(RefreshTest, ANewTableTakesItsRegisteredSchema) {
  test::copy_generation(source("ttl_cells", 1), table_dir("set3_deletions", "ttl_cells"), 1);
  auto report = engine_->refresh();
  ASSERT_TRUE(report) << report.error().to_string();
  EXPECT_EQ(*report, (RefreshReport{3, 1, 0}));
  auto set = engine_->read_set("set3_deletions.ttl_cells");
  ASSERT_TRUE(set) << set.error().to_string();
  EXPECT_EQ(set->schema->table, "ttl_cells");
}

// The Statistics.db of a copied generation, with bytes that do not decode.
fs::path corrupt_statistics(const fs::path& data_file) {
  std::string name = data_file.filename().string();
  name.replace(name.size() - std::string("Data.db").size(), std::string::npos, "Statistics.db");
  const fs::path statistics = data_file.parent_path() / name;
  std::fstream f(statistics, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(40);
  f.put('\xff').put('\x00').put('\x13');
  return statistics;
}

// A new generation that does not open fails the refresh, which changes
// nothing: no table takes a new generation or drops a vanished one, and a
// table whose directory went (ranges, moved out) is still read. The refused
// file counts as failed and is tried again; the refresh that goes through
// applies everything, and names the table it removed.
TEST_P(RefreshTest, ACorruptNewGenerationFailsTheRefreshAndChangesNothing) {
  const auto before_events = engine_->readers_for_table("set3_deletions.events");
  const auto before_ranges = engine_->readers_for_table("set3_deletions.ranges");
  const StorageStats before = engine_->stats();
  // Meanwhile events' generation 1 vanished and a corrupt generation 3
  // appeared; ranges' directory was moved away and a table came.
  test::remove_generation(copied("events", 1));
  copy_table_generations("events", {3});
  const fs::path statistics = corrupt_statistics(copied("events", 3));
  const fs::path ranges_dir = table_dir("set3_deletions", "ranges");
  fs::rename(ranges_dir, dir_.path() / "ranges-aside");
  copy_table_generations("ttl_cells", {1, 2});
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto report = engine_->refresh();
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().kind(), ErrorKind::Corruption);
    EXPECT_NE(report.error().to_string().find(statistics.string()), std::string::npos) << report.error().to_string();
    EXPECT_EQ(engine_->readers_for_table("set3_deletions.events"), before_events);
    EXPECT_EQ(engine_->readers_for_table("set3_deletions.ranges"), before_ranges);
    EXPECT_EQ(engine_->table_keys(), (std::vector<std::string>{"set3_deletions.events", "set3_deletions.ranges"}));
    auto ttl_cells = engine_->read_set("set3_deletions.ttl_cells");  // declared, read as empty
    ASSERT_TRUE(ttl_cells) << ttl_cells.error().to_string();
    EXPECT_TRUE(ttl_cells->generations.empty());
    // The refused file is counted as failed, in no table.
    StorageStats stats = engine_->stats();
    EXPECT_EQ(stats.sstable_count, before.sstable_count);
    EXPECT_EQ(stats.total_tables, 2u);
    ASSERT_EQ(stats.failed_generations.size(), 1u);
    EXPECT_NE(stats.failed_generations[0].find(statistics.string()), std::string::npos);
  }

  // Once it is gone the refresh goes through: events drops its vanished
  // generation, ttl_cells comes, ranges goes and is named.
  test::remove_generation(copied("events", 3));
  auto again = engine_->refresh();
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_EQ(*again, (RefreshReport{2, 2, 4, {removed_tables_text(1, "set3_deletions.ranges")}}));
  EXPECT_EQ(events_paths(), (std::vector<std::string>{fs::canonical(copied("events", 2)).string()}));
  EXPECT_EQ(engine_->table_keys(), (std::vector<std::string>{"set3_deletions.events", "set3_deletions.ttl_cells"}));
  auto ttl_cells = engine_->read_set("set3_deletions.ttl_cells");
  ASSERT_TRUE(ttl_cells) << ttl_cells.error().to_string();
  ASSERT_EQ(ttl_cells->generations.size(), 2u);
  expect_cassandras_rows(*ttl_cells, live_rows("ttl_cells"));
  EXPECT_TRUE(engine_->stats().failed_generations.empty());
}

// Generations refused in two tables: one error naming both files; neither
// their tables nor a third, whose new generation opened, change; a refused
// file that goes is no longer counted.
TEST_P(RefreshTest, EveryRefusedGenerationIsNamedAndNoTableMoves) {
  const auto before_ranges = engine_->readers_for_table("set3_deletions.ranges");
  const auto before_events = engine_->readers_for_table("set3_deletions.events");
  test::copy_generation(source("ranges", 1), table_dir("set3_deletions", "ranges"), 4);
  const fs::path ranges_statistics = corrupt_statistics(copied("ranges", 4));
  test::copy_generation(source("ttl_cells", 1), table_dir("set3_deletions", "ttl_cells"), 1);
  const fs::path ttl_statistics = corrupt_statistics(table_dir("set3_deletions", "ttl_cells") / data_file_name(1));
  copy_table_generations("events", {3});
  auto report = engine_->refresh();
  ASSERT_FALSE(report);
  const std::string text = report.error().to_string();
  EXPECT_EQ(report.error().kind(), ErrorKind::Corruption) << text;
  EXPECT_TRUE(text.starts_with("Data corruption: 2 generations could not be opened: ")) << text;
  EXPECT_NE(text.find(ranges_statistics.string()), std::string::npos) << text;
  EXPECT_NE(text.find(ttl_statistics.string()), std::string::npos) << text;
  EXPECT_EQ(engine_->readers_for_table("set3_deletions.ranges"), before_ranges);
  EXPECT_EQ(engine_->readers_for_table("set3_deletions.events"), before_events);
  auto ttl_cells = engine_->read_set("set3_deletions.ttl_cells");  // declared, read as empty
  ASSERT_TRUE(ttl_cells) << ttl_cells.error().to_string();
  EXPECT_TRUE(ttl_cells->generations.empty());
  EXPECT_EQ(engine_->table_keys(), (std::vector<std::string>{"set3_deletions.events", "set3_deletions.ranges"}));
  EXPECT_EQ(engine_->stats().failed_generations.size(), 2u);

  for (const fs::path& data_file : {copied("ranges", 4), table_dir("set3_deletions", "ttl_cells") / data_file_name(1)}) {
    test::remove_generation(data_file);
  }
  auto again = engine_->refresh();
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_EQ(*again, (RefreshReport{2, 1, 0}));
  EXPECT_TRUE(engine_->stats().failed_generations.empty());
  EXPECT_EQ(engine_->readers_for_table("set3_deletions.ranges"), before_ranges);
  EXPECT_EQ(engine_->readers_for_table("set3_deletions.events").size(), 3u);
}

// A compaction retiring a generation between the refresh's listing and its
// open (TOC.txt gone by the time the open fails) is no damage: the refresh
// lists again and takes the directory as it is then.
TEST_P(RefreshTest, AGenerationRetiredAfterTheListingIsListedAgainNotAnError) {
  copy_table_generations("events", {3});
  const fs::path data_file = copied("events", 3);
  const std::string data_name = data_file.filename().string();
  const fs::path toc = data_file.parent_path() /
                       (data_name.substr(0, data_name.size() - std::string("Data.db").size()) + "TOC.txt");
  // The two listings that agree find TOC.txt; from the open on it is gone
  // (the open fails, and so does the look that follows it), and the next
  // listings find it again, as they would find whatever replaced it.
  FsFault toc_gone;
  toc_gone.op = FsOp::Stat;
  toc_gone.path_suffix = toc.string();
  toc_gone.os_errno = ENOENT;
  toc_gone.skip = 2;
  toc_gone.times = 2;
  ScopedFsFault fault(toc_gone);
  auto report = engine_->refresh();
  ASSERT_TRUE(report) << report.error().to_string();
  EXPECT_EQ(fault.fired(), 2);
  EXPECT_EQ(*report, (RefreshReport{2, 1, 0}));
  EXPECT_EQ(engine_->readers_for_table("set3_deletions.events").size(), 3u);
}

TEST_P(RefreshTest, ABrokenListingFailsTheRefreshAndKeepsTheSet) {
  const auto before = engine_->stats();
  copy_table_generations("events", {3});
  ScopedFsFault read_fails(test::listing_fault("/set3_deletions", EIO, 1));
  ScopedFsFault open_passes(test::listing_fault("/set3_deletions", 0, 1));
  auto report = engine_->refresh();
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().kind(), ErrorKind::Io);
  EXPECT_EQ(engine_->stats(), before);
}

// A refresh that cannot list the data directory (taken away, a link to
// nothing, a file in its place, no permission) fails naming it with the OS
// error of the cause, and keeps every table and generation as they were,
// so the refresh once it is back finds nothing to change.
TEST_P(RefreshTest, ADataDirectoryThatCannotBeListedFailsTheRefreshAndKeepsTheSet) {
  const fs::path away = dir_.path() / "away";
  struct Case {
    std::string name;
    std::function<void()> put;  // what stands at the path meanwhile, the directory at `away`
    int os_errno;
    std::string named;  // how the error names the path
  };
  const fs::path unmounted = dir_.path() / "unmounted";
  const std::vector<Case> cases = {
      {"taken away", [] {}, ENOENT, data().string()},
      {"a link to nothing", [&] { fs::create_directory_symlink(unmounted, data()); }, ENOENT,
       data().string() + " (a symbolic link to " + unmounted.string() + ")"},
      {"a file", [&] { std::ofstream(data()) << "x"; }, ENOTDIR, data().string()},
  };
  const StorageStats before = engine_->stats();
  const auto events = engine_->readers_for_table("set3_deletions.events");
  const auto ranges = engine_->readers_for_table("set3_deletions.ranges");
  auto expect_kept = [&] {
    EXPECT_EQ(engine_->stats(), before);
    EXPECT_EQ(engine_->readers_for_table("set3_deletions.events"), events);
    EXPECT_EQ(engine_->readers_for_table("set3_deletions.ranges"), ranges);
    auto set = engine_->read_set("set3_deletions.events");
    ASSERT_TRUE(set) << set.error().to_string();
    EXPECT_EQ(set->generations.size(), 2u);
  };
  auto expect_refused = [&](int os_errno, const std::string& named) {
    auto report = engine_->refresh();
    ASSERT_FALSE(report) << report->readers_removed;
    EXPECT_EQ(report.error().kind(), ErrorKind::Io);
    EXPECT_EQ(report.error().os_errno(), os_errno);
    EXPECT_EQ(report.error().to_string(), "I/O error: Failed to read data directory " + named + ": " +
                                              Error::io_errno(os_errno).message());
    expect_kept();
  };
  auto expect_back = [&] {
    auto report = engine_->refresh();
    ASSERT_TRUE(report) << report.error().to_string();
    EXPECT_EQ(*report, (RefreshReport{2, 0, 0}));
    expect_kept();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::rename(data(), away);
    c.put();
    expect_refused(c.os_errno, c.named);
    fs::remove(data());
    fs::rename(away, data());
    expect_back();
  }
  {
    SCOPED_TRACE("no permission");
    ScopedFsFault denied(test::listing_fault(data().string(), EACCES, -1));
    expect_refused(EACCES, data().string());
    EXPECT_GE(denied.fired(), 1);
  }
  expect_back();
}

// A directory below the data directory that holds generations of the set
// and cannot be listed (an I/O error, no permission, a link to it that
// cannot be followed) is no empty directory: the refresh fails naming it,
// and the set stays as it was, another table's changes too. One that holds
// none of the set's generations is only named by a warning, as at the open.
TEST_P(RefreshTest, ADirectoryHoldingGenerationsThatCannotBeListedFailsTheRefreshAndKeepsTheSet) {
  const fs::path events_dir = table_dir("set3_deletions", "events");
  const fs::path moved = dir_.path() / "other-disk" / events_dir.filename();
  struct Case {
    std::string name;
    fs::path dir;  // the directory named
    FsFault fault;
  };
  const std::vector<Case> cases = {
      {"a keyspace directory", data() / "set3_deletions", test::listing_fault("/data/set3_deletions", EIO, -1)},
      {"a table directory", events_dir, test::listing_fault(events_dir.filename().string(), EACCES, -1)},
      {"a link to a table directory", events_dir,
       FsFault{.op = FsOp::Stat, .path_suffix = events_dir.string(), .os_errno = EIO, .times = -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.fault.op == FsOp::Stat) {
      // The table directory moved to another disk, a link in its place.
      fs::create_directories(moved.parent_path());
      fs::rename(events_dir, moved);
      fs::create_directory_symlink(moved, events_dir);
    }
    const StorageStats before = engine_->stats();
    const auto events = engine_->readers_for_table("set3_deletions.events");
    copy_table_generations("ttl_cells", {1});
    {
      ScopedFsFault fault(c.fault);
      auto report = engine_->refresh();
      ASSERT_FALSE(report) << report->readers_removed;
      EXPECT_GE(fault.fired(), 1);
      EXPECT_EQ(report.error().kind(), ErrorKind::Io);
      EXPECT_EQ(report.error().os_errno(), c.fault.os_errno);
      EXPECT_EQ(report.error().to_string().rfind("I/O error: Failed to read directory " + c.dir.string() + ": ", 0), 0u)
          << report.error().to_string();
      EXPECT_EQ(engine_->stats(), before);
      EXPECT_EQ(engine_->readers_for_table("set3_deletions.events"), events);
      EXPECT_EQ(engine_->table_keys(),
                (std::vector<std::string>{"set3_deletions.events", "set3_deletions.ranges"}));
    }
    // Listed again, the same generations are held; the new table comes.
    // (Through the link, events' files are others by their canonical paths.)
    const bool linked = c.fault.op == FsOp::Stat;
    auto report = engine_->refresh();
    ASSERT_TRUE(report) << report.error().to_string();
    EXPECT_EQ(*report, (RefreshReport{3, linked ? 3u : 1u, linked ? 2u : 0u}));
    if (!linked) EXPECT_EQ(engine_->readers_for_table("set3_deletions.events"), events);
    fs::remove_all(table_dir("set3_deletions", "ttl_cells"));
    ASSERT_TRUE(engine_->refresh());
  }

  SCOPED_TRACE("a directory that holds none of the set's generations");
  const fs::path lost = data() / "lost+found";
  fs::create_directories(lost);
  ScopedFsFault denied(test::listing_fault(lost.string(), EACCES, -1));
  auto report = engine_->refresh();
  ASSERT_TRUE(report) << report.error().to_string();
  EXPECT_EQ(report->readers_added + report->readers_removed, 0u);
  ASSERT_EQ(report->warnings.size(), 1u);
  EXPECT_EQ(report->warnings[0], "Directory " + lost.string() + " skipped: I/O error: Permission denied (os error 13)");
}

// A keyspace directory moved to another disk, a link in its place: with
// the disk unmounted the link leads nowhere, and a refresh that read
// generations through it fails naming the link and where it leads, keeping
// the set, whether the disk went before the walk or while the walk read
// through the link; once the disk is back nothing changes. The link
// removed is the keyspace's removal.
TEST_P(RefreshTest, ALinkThatLeadsNowhereFailsTheRefreshThatReadGenerationsThroughIt) {
  const fs::path keyspace = data() / "set3_deletions";
  const fs::path disk = dir_.path() / "disk";
  fs::create_directories(disk);
  fs::rename(keyspace, disk / "set3_deletions");
  fs::create_directory_symlink(disk / "set3_deletions", keyspace);
  auto moved = engine_->refresh();
  ASSERT_TRUE(moved) << moved.error().to_string();
  EXPECT_EQ(*moved, (RefreshReport{2, 5, 5}));
  const StorageStats before = engine_->stats();
  const auto events = engine_->readers_for_table("set3_deletions.events");

  const std::string unmounted = "I/O error: Failed to read directory " + keyspace.string() + " (a symbolic link to " +
                                (disk / "set3_deletions").string() + "): No such file or directory (os error 2)";
  fs::rename(disk, dir_.path() / "unmounted");
  auto report = engine_->refresh();
  ASSERT_FALSE(report) << report->readers_removed;
  EXPECT_EQ(report.error().os_errno(), ENOENT);
  EXPECT_EQ(report.error().to_string(), unmounted);
  EXPECT_EQ(engine_->stats(), before);
  EXPECT_EQ(engine_->readers_for_table("set3_deletions.events"), events);

  // Unmounted while each walk reads through the link (mounted again as the
  // next one starts): no removal either.
  const std::string data_name = copied("events", 1).filename().string();
  const fs::path toc = copied("events", 1).parent_path() /
                       (data_name.substr(0, data_name.size() - std::string("Data.db").size()) + "TOC.txt");
  {
    ScopedFsFault mounted(FsFault{.op = FsOp::ReadDir, .path_suffix = data().string(), .times = -1,
                                  .hook = [&](std::string_view) {
                                    if (fs::exists(dir_.path() / "unmounted")) fs::rename(dir_.path() / "unmounted", disk);
                                  }});
    ScopedFsFault while_read(FsFault{.op = FsOp::Stat, .path_suffix = toc.string(), .times = -1,
                                     .hook = [&](std::string_view) {
                                       if (fs::exists(disk)) fs::rename(disk, dir_.path() / "unmounted");
                                     }});
    report = engine_->refresh();
    ASSERT_FALSE(report) << report->readers_removed;
    EXPECT_GE(while_read.fired(), 2);
    const std::string error = report.error().to_string();
    EXPECT_TRUE(error.starts_with(walk_refused_start(keyspace))) << error;
    EXPECT_TRUE(error.ends_with(" there, and a symbolic link to " + (disk / "set3_deletions").string() +
                                " that leads nowhere is there now)"))
        << error;
  }
  EXPECT_EQ(engine_->stats(), before);
  EXPECT_EQ(engine_->readers_for_table("set3_deletions.events"), events);

  fs::rename(dir_.path() / "unmounted", disk);
  report = engine_->refresh();
  ASSERT_TRUE(report) << report.error().to_string();
  EXPECT_EQ(*report, (RefreshReport{2, 0, 0}));
  EXPECT_EQ(engine_->readers_for_table("set3_deletions.events"), events);

  fs::remove(keyspace);
  report = engine_->refresh();
  ASSERT_TRUE(report) << report.error().to_string();
  EXPECT_EQ(*report, (RefreshReport{0, 0, 5, {removed_tables_text(2, "set3_deletions.events, set3_deletions.ranges")}}));
}

// What is gone from a listing is a removal, and the refresh names the
// tables it removed so: a table directory its keyspace no longer lists (a
// dropped table), a keyspace directory the data directory no longer lists
// (or emptied), a table directory removed between its keyspace's listing
// and its own, which is no longer there to list, or a file in its place,
// or removed once the walk listed it (what the walk read of it is not
// taken).
// A table directory that stays but holds no generation (a table truncated)
// removes the table's generations without a word.
TEST_P(RefreshTest, ADirectoryGoneFromItsListingIsARemoval) {
  const fs::path ranges_dir = table_dir("set3_deletions", "ranges");
  const auto toc_of = [](const fs::path& data_file) {
    const std::string name = data_file.filename().string();
    return data_file.parent_path() / (name.substr(0, name.size() - std::string("Data.db").size()) + "TOC.txt");
  };
  struct Case {
    std::string name;
    std::function<void()> remove;
    std::optional<FsFault> race;
    RefreshReport removal;
  };
  const std::vector<std::string> ranges_gone = {removed_tables_text(1, "set3_deletions.ranges")};
  const std::vector<std::string> both_gone = {
      removed_tables_text(2, "set3_deletions.events, set3_deletions.ranges")};
  const auto file_in_its_place = [&] {
    fs::remove_all(ranges_dir);
    std::ofstream(ranges_dir) << "x";
  };
  const auto truncate = [&] {
    for (int g : {1, 2, 3}) test::remove_generation(copied("ranges", g));
  };
  const std::vector<Case> cases = {
      {"a dropped table", [&] { fs::remove_all(ranges_dir); }, std::nullopt, RefreshReport{1, 0, 3, ranges_gone}},
      {"a keyspace removed", [&] { fs::remove_all(data() / "set3_deletions"); }, std::nullopt,
       RefreshReport{0, 0, 5, both_gone}},
      {"a keyspace renamed away", [&] { fs::rename(data() / "set3_deletions", dir_.path() / "elsewhere"); },
       std::nullopt, RefreshReport{0, 0, 5, both_gone}},
      {"a keyspace emptied",
       [&] {
         fs::remove_all(data() / "set3_deletions");
         fs::create_directory(data() / "set3_deletions");
       },
       std::nullopt, RefreshReport{0, 0, 5, both_gone}},
      {"a table directory replaced by a file", file_in_its_place, std::nullopt, RefreshReport{1, 0, 3, ranges_gone}},
      {"a table directory removed while listed", [] {},
       FsFault{.op = FsOp::ReadDir, .path_suffix = ranges_dir.string(),
               .hook = [&](std::string_view) { fs::remove_all(ranges_dir); }},
       RefreshReport{1, 0, 3, ranges_gone}},
      {"a table directory replaced by a file while listed", [] {},
       FsFault{.op = FsOp::ReadDir, .path_suffix = ranges_dir.string(),
               .hook = [&](std::string_view) { file_in_its_place(); }},
       RefreshReport{1, 0, 3, ranges_gone}},
      {"a table directory removed once listed", [] {},
       FsFault{.op = FsOp::Stat, .path_suffix = toc_of(copied("ranges", 1)).string(),
               .hook = [&](std::string_view) { fs::remove_all(ranges_dir); }},
       RefreshReport{1, 0, 3, ranges_gone}},
      {"a table truncated", truncate, std::nullopt, RefreshReport{1, 0, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.remove();
    std::optional<ScopedFsFault> race;
    if (c.race) race.emplace(*c.race);
    auto report = engine_->refresh();
    ASSERT_TRUE(report) << report.error().to_string();
    if (race) EXPECT_EQ(race->fired(), 1);
    EXPECT_EQ(*report, c.removal) << ::testing::PrintToString(report->warnings);
    EXPECT_EQ(engine_->readers_for_table("set3_deletions.ranges").size(), 0u);
    race.reset();
    fs::remove_all(dir_.path() / "elsewhere");
    if (!fs::is_directory(ranges_dir)) fs::remove(ranges_dir);
    if (!fs::exists(table_dir("set3_deletions", "events"))) copy_table_generations("events", {1, 2});
    copy_table_generations("ranges", {1, 2, 3});
    ASSERT_TRUE(engine_->refresh());
    EXPECT_EQ(engine_->stats().sstable_count, 5u);
  }
}

// A table directory renamed away as the walk opens it, and back by the
// time the walk is over, in two walks running (two listings that agree):
// it was not gone, and is no removal; the walk is done again, and reads
// it where it stands, every table kept.
TEST_P(RefreshTest, ATableDirectoryAwayWhenOpenedAndBackOnceTheWalkIsOverIsNoRemoval) {
  const fs::path ranges_dir = table_dir("set3_deletions", "ranges");
  const fs::path parked = dir_.path() / "parked";
  const auto ranges = engine_->readers_for_table("set3_deletions.ranges");
  int away = 0;
  ScopedFsFault opened(FsFault{.op = FsOp::ReadDir, .path_suffix = ranges_dir.string(), .times = -1,
                               .hook = [&](std::string_view) {
                                 if (away == 2 || fs::exists(parked)) return;
                                 fs::rename(ranges_dir, parked);
                                 ++away;
                               }});
  ScopedFsFault back(FsFault{.op = FsOp::Stat, .path_suffix = ranges_dir.string(), .times = -1,
                             .hook = [&](std::string_view) {
                               if (fs::exists(parked)) fs::rename(parked, ranges_dir);
                             }});
  auto report = engine_->refresh();
  ASSERT_TRUE(report) << report.error().to_string();
  EXPECT_EQ(away, 2);
  EXPECT_EQ(*report, (RefreshReport{2, 0, 0})) << ::testing::PrintToString(report->warnings);
  EXPECT_EQ(engine_->readers_for_table("set3_deletions.ranges"), ranges);
}

// A table directory that becomes a link to nothing between its keyspace's
// listing and its own open (exchanged with one, and back before the next
// walk, at every walk) is no removal: the refresh fails naming it as one
// that kept changing, and what it became, and keeps the table; met as a
// link to nothing in its keyspace's listing it fails the refresh too,
// naming where it leads; once the directory is back nothing has changed.
TEST_P(RefreshTest, ATableDirectoryThatBecomesALinkToNothingWhileListedFailsTheRefreshAndKeepsTheTable) {
  const fs::path ranges_dir = table_dir("set3_deletions", "ranges");
  const fs::path parked = dir_.path() / "parked";
  const fs::path nowhere = dir_.path() / "nowhere";
  const StorageStats before = engine_->stats();
  const auto ranges = engine_->readers_for_table("set3_deletions.ranges");
  {
    ScopedFsFault out(FsFault{.op = FsOp::ReadDir, .path_suffix = ranges_dir.string(), .times = -1,
                              .hook = [&](std::string_view) {
                                if (fs::exists(parked)) return;
                                fs::rename(ranges_dir, parked);
                                fs::create_directory_symlink(nowhere, ranges_dir);
                              }});
    ScopedFsFault back(FsFault{.op = FsOp::ReadDir, .path_suffix = data().string(), .times = -1,
                               .hook = [&](std::string_view) {
                                 if (!fs::exists(parked)) return;
                                 fs::remove(ranges_dir);
                                 fs::rename(parked, ranges_dir);
                               }});
    auto report = engine_->refresh();
    ASSERT_FALSE(report) << report->readers_removed;
    EXPECT_GE(out.fired(), 1);
    EXPECT_EQ(report.error().to_string(),
              walk_refused_text(ranges_dir, "listed as a directory, it has since become a symbolic link to " +
                                                nowhere.string()));
  }
  EXPECT_EQ(engine_->stats(), before);
  EXPECT_EQ(engine_->readers_for_table("set3_deletions.ranges"), ranges);
  // Met in its keyspace's listing, the link fails the refresh, naming it
  // and where it leads.
  auto again = engine_->refresh();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().os_errno(), ENOENT);
  EXPECT_EQ(again.error().to_string(), "I/O error: Failed to read directory " + ranges_dir.string() +
                                           " (a symbolic link to " + nowhere.string() +
                                           "): No such file or directory (os error 2)");
  EXPECT_EQ(engine_->readers_for_table("set3_deletions.ranges"), ranges);

  fs::remove(ranges_dir);
  fs::rename(parked, ranges_dir);
  auto report = engine_->refresh();
  ASSERT_TRUE(report) << report.error().to_string();
  EXPECT_EQ(*report, (RefreshReport{2, 0, 0}));
  EXPECT_EQ(engine_->readers_for_table("set3_deletions.ranges"), ranges);
}

// A table directory exchanged with an empty one and back while it is read:
// out as the walk looks its second generation's TOC.txt up, back as the
// walk, once over, looks at its path again, and out once more as the
// generation is opened; or out only as the generation is opened, once the
// walk is over, and back before the next walk. Each walk lists the
// directory it opened and looks every TOC.txt and component up in it, so
// an open or a refresh takes all of the directory's generations, never
// some of them, even when the empty one stands in its place by the time
// they are opened.
TEST_P(RefreshTest, ATableDirectorySwappedOutAndBackWhileReadIsReadWhole) {
  const fs::path ranges_dir = table_dir("set3_deletions", "ranges");
  const fs::path parked = dir_.path() / "parked";
  const auto toc_of = [](const fs::path& data_file) {
    const std::string name = data_file.filename().string();
    return data_file.parent_path() / (name.substr(0, name.size() - std::string("Data.db").size()) + "TOC.txt");
  };
  const auto ranges = engine_->readers_for_table("set3_deletions.ranges");
  ASSERT_EQ(ranges.size(), 3u);
  const auto swap_out = [&](std::string_view) {
    if (fs::exists(parked)) return;  // out already (the opens look it up too)
    fs::rename(ranges_dir, parked);
    fs::create_directory(ranges_dir);
  };
  const auto swap_back = [&](std::string_view) {
    if (!fs::exists(parked)) return;
    fs::remove(ranges_dir);
    fs::rename(parked, ranges_dir);
  };
  struct Case {
    std::string name;
    FsOp out_at;       // of the second generation's TOC.txt
    FsFault back;  // (its hook set below)
  };
  const std::vector<Case> cases = {
      {"during the walk, back at its look at the path", FsOp::Stat,
       FsFault{.op = FsOp::Stat, .path_suffix = ranges_dir.string(), .times = -1}},
      {"as the generations are opened, back before the next walk", FsOp::Open,
       FsFault{.op = FsOp::ReadDir, .path_suffix = data().string(), .times = -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedFsFault out(
        FsFault{.op = c.out_at, .path_suffix = toc_of(copied("ranges", 2)).string(), .times = -1, .hook = swap_out});
    FsFault back = c.back;
    back.hook = swap_back;
    ScopedFsFault in_place(back);
    auto opened = refresh_unchanged_then_open(ranges);
    EXPECT_GE(out.fired(), 2);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(fs::exists(parked));  // the empty directory stood in its place while the generations were opened
    EXPECT_EQ(opened->stats().sstable_count, 5u);
    EXPECT_TRUE(opened->stats().failed_generations.empty()) << opened->stats().failed_generations[0];
    EXPECT_EQ(paths_of(opened->readers_for_table("set3_deletions.ranges")), paths_of(ranges));
    EXPECT_TRUE(opened->warnings().empty()) << opened->warnings()[0];
    auto set = opened->read_set("set3_deletions.ranges");
    ASSERT_TRUE(set) << set.error().to_string();
    expect_cassandras_rows(*set, live_rows("ranges"));
    swap_back("");
  }
}

// A table directory its keyspace's listing met that is a symbolic link by
// the time the walk opens it has changed under the walk: the walk does not
// follow the link, whatever it leads to (nothing, the directory back in its
// place since, another table's directory under the name the listing met or
// under the one it has taken back since), and is done again. Changed so at
// every walk, the refresh fails naming the directory and keeps every table,
// and an open fails the same way; neither answers another table's rows as
// its own, nor drops a table whose directory is there. Once all is back the
// refresh changes nothing.
TEST_P(RefreshTest, ATableDirectoryThatIsALinkWhenOpenedIsNotFollowed) {
  const fs::path events_dir = table_dir("set3_deletions", "events");
  const fs::path renamed = events_renamed();
  const fs::path ranges_dir = table_dir("set3_deletions", "ranges");
  const auto events = engine_->readers_for_table("set3_deletions.events");
  const auto ranges = engine_->readers_for_table("set3_deletions.ranges");
  const auto restore = [&] { restore_ranges_and_events(); };
  struct Case {
    std::string name;
    // What stands in ranges' place when the walk opens it or events' (a
    // keyspace listed with events' directory renamed away), whichever first.
    std::function<void()> at_open;
    bool back_at_second_look;  // ranges' directory back in place at the walk's second look at the link
    std::string cause;         // how ranges' directory changed
  };
  const std::string changed = "listed as a directory, it has since become a symbolic link";
  const std::vector<Case> cases = {
      {"a link to nothing, the directory back when looked at again",
       [&] { link_ranges_to(dir_.path() / "nowhere"); }, true, changed},
      {"a link to a directory read under the name the listing met", [&] { link_ranges_to(renamed); }, false,
       changed + " to " + renamed.string()},
      {"a link to a directory renamed back from the name the listing met",
       [&] {
         fs::rename(renamed, events_dir);
         link_ranges_to(events_dir);
       },
       false, changed + " to " + events_dir.string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      bool armed = false;
      int looks = 0;
      ScopedFsFault walk(FsFault{.op = FsOp::ReadDir, .path_suffix = data().string(), .times = -1,
                                 .hook = [&](std::string_view) {
                                   restore();
                                   fs::rename(events_dir, renamed);
                                   armed = true;
                                 }});
      const auto at_open = [&](std::string_view) {
        if (!std::exchange(armed, false)) return;
        c.at_open();
        looks = 0;
      };
      ScopedFsFault ranges_open(
          FsFault{.op = FsOp::ReadDir, .path_suffix = ranges_dir.string(), .times = -1, .hook = at_open});
      ScopedFsFault events_open(
          FsFault{.op = FsOp::ReadDir, .path_suffix = renamed.string(), .times = -1, .hook = at_open});
      ScopedFsFault back(FsFault{.op = FsOp::Stat, .path_suffix = ranges_dir.string(), .times = -1,
                                 .hook = [&](std::string_view) {
                                   if (c.back_at_second_look && fs::is_symlink(ranges_dir) && ++looks == 2) {
                                     ranges_back();
                                   }
                                 }});
      expect_walk_refused(ranges_dir, c.cause, events, ranges);
      EXPECT_GE(ranges_open.fired() + events_open.fired(), 2);
    }
    restore();
    auto report = engine_->refresh();
    ASSERT_TRUE(report) << report.error().to_string();
    EXPECT_EQ(*report, (RefreshReport{2, 0, 0}));
    EXPECT_EQ(engine_->readers_for_table("set3_deletions.ranges"), ranges);
  }
}

// A table directory its keyspace's listing met as a symbolic link to
// another table's directory, that other directory away from its own name
// while the walk reads the keyspace directory and back under it by the
// time the link is followed: renamed away when the walk opens it, listed
// under another name of the keyspace directory and back when opened, or
// listed renamed out of the keyspace directory and back when the link is
// looked at. The walk has not read it under its own name, but it lies in
// the keyspace directory the walk listed, under a name the walk reads, so
// that listing no longer says what the keyspace directory holds, and the
// walk is done again. Changed so at every walk, the refresh fails naming
// the link and keeps both tables, an open fails the same way, and the
// other table's rows are never answered as the linked one's.
TEST_P(RefreshTest, ALinkToADirectoryItsListingDidNotReadIsNotFollowed) {
  const fs::path keyspace_dir = data() / "set3_deletions";
  const fs::path events_dir = table_dir("set3_deletions", "events");
  const fs::path renamed = events_renamed();
  const fs::path outside = dir_.path() / "outside";
  const fs::path ranges_dir = table_dir("set3_deletions", "ranges");
  const auto events = engine_->readers_for_table("set3_deletions.events");
  const auto ranges = engine_->readers_for_table("set3_deletions.ranges");
  enum class Away { WhenOpened, ListedRenamed, ListedOutside };
  struct Case {
    std::string name;
    Away away;
  };
  const std::vector<Case> cases = {
      {"renamed away when opened, back when the link is followed", Away::WhenOpened},
      {"listed renamed away, back under its own name when opened", Away::ListedRenamed},
      {"listed renamed out of the keyspace directory, back when the link is looked at", Away::ListedOutside},
  };
  const std::string changed = "a symbolic link to " + events_dir.string() + ", a directory in " +
                              keyspace_dir.string() + " that the walk's listing of it did not read: " +
                              keyspace_dir.string() + " has changed under the walk";
  const auto restore = [&] {
    restore_ranges_and_events();
    if (fs::exists(outside)) fs::rename(outside, events_dir);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      bool armed = false;
      bool opened = false;
      ScopedFsFault walk(FsFault{.op = FsOp::ReadDir, .path_suffix = data().string(), .times = -1,
                                 .hook = [&](std::string_view) {
                                   restore();
                                   link_ranges_to(events_dir);
                                   if (c.away == Away::ListedRenamed) fs::rename(events_dir, renamed);
                                   if (c.away == Away::ListedOutside) fs::rename(events_dir, outside);
                                   armed = true;
                                   opened = false;
                                 }});
      ScopedFsFault events_open(FsFault{.op = FsOp::ReadDir,
                                        .path_suffix = (c.away == Away::ListedRenamed ? renamed : events_dir).string(),
                                        .times = -1,
                                        .hook = [&](std::string_view) {
                                          if (!std::exchange(armed, false)) return;
                                          if (c.away == Away::WhenOpened) {
                                            fs::rename(events_dir, renamed);
                                          } else if (fs::exists(renamed)) {
                                            fs::rename(renamed, events_dir);
                                          }
                                          opened = true;
                                        }});
      // Events' directory is back under its own name at every look at the
      // link once its open has failed (or, listed away, at any look).
      const auto back = [&](std::string_view) {
        if (!opened && c.away == Away::WhenOpened) return;
        if (fs::exists(renamed)) fs::rename(renamed, events_dir);
        if (fs::exists(outside)) fs::rename(outside, events_dir);
      };
      ScopedFsFault looked_at(
          FsFault{.op = FsOp::Stat, .path_suffix = ranges_dir.string(), .times = -1, .hook = back});
      ScopedFsFault followed(
          FsFault{.op = FsOp::ReadDir, .path_suffix = ranges_dir.string(), .times = -1, .hook = back});
      expect_walk_refused(ranges_dir, changed, events, ranges);
      EXPECT_GE(c.away == Away::ListedOutside ? looked_at.fired() : events_open.fired(), 2);
    }
    restore();
    auto report = engine_->refresh();
    ASSERT_TRUE(report) << report.error().to_string();
    EXPECT_EQ(*report, (RefreshReport{2, 0, 0}));
    EXPECT_EQ(engine_->readers_for_table("set3_deletions.ranges"), ranges);
  }
}

// A table directory replaced by a complete copy of itself (the copy
// exchanged into its place, the old directory then removed) just after the
// walk opened the old one: listed once the old one is removed, or while its
// files go, it holds none or some of the table's generations, though a
// whole directory stood at the table's path at every instant. The walk
// finds the directory it read no longer at its path (another there, and
// the one read removed) and is done again: the refresh and an open read
// the copy, every generation of it.
TEST_P(RefreshTest, ATableDirectoryReplacedByACopyOfItselfWhileReadIsReadWhole) {
  const fs::path ranges_dir = table_dir("set3_deletions", "ranges");
  const fs::path old = dir_.path() / "old";
  const auto ranges = engine_->readers_for_table("set3_deletions.ranges");
  ASSERT_EQ(ranges.size(), 3u);
  struct Case {
    std::string name;
    bool removed;  // the old directory removed before it is listed, else only its second and third generations
  };
  const std::vector<Case> cases = {{"listed once removed", true}, {"listed while its files go", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // At the first look at the old directory's listing, once it is open;
    // in two walks running (two listings that agree).
    enum class Step { Waiting, Opened, Done };
    struct Race {
      int walks = 0;
      Step step = Step::Done;
    };
    Race race;
    const auto replaced_twice = [&] {
      race = Race{};
      return FsFault{.op = FsOp::ReadDir, .path_suffix = ranges_dir.string(), .times = -1,
                     .hook = [&](std::string_view) {
                       if (race.step == Step::Waiting) {
                         race.step = Step::Opened;
                         return;
                       }
                       if (race.walks == 2 || std::exchange(race.step, Step::Done) != Step::Opened) return;
                       ++race.walks;
                       fs::remove_all(old);
                       fs::copy(ranges_dir, old, fs::copy_options::recursive);
                       ASSERT_TRUE(test::exchange_names(ranges_dir, old));
                       if (c.removed) {
                         fs::remove_all(old);
                       } else {
                         for (int g : {2, 3}) test::remove_generation(old / data_file_name(g));
                       }
                     }};
    };
    // (Each walk lists the data directory, then opens the table directory
    // once and looks at its listing.)
    ScopedFsFault walk_starts(FsFault{.op = FsOp::ReadDir, .path_suffix = data().string(), .times = -1,
                                      .hook = [&](std::string_view) { race.step = Step::Waiting; }});
    {
      ScopedFsFault listed(replaced_twice());
      auto report = engine_->refresh();
      ASSERT_TRUE(report) << report.error().to_string();
      EXPECT_EQ(race.walks, 2);
      EXPECT_EQ(*report, (RefreshReport{2, 3, 0})) << ::testing::PrintToString(report->warnings);
    }
    fs::remove_all(old);
    auto set = engine_->read_set("set3_deletions.ranges");
    ASSERT_TRUE(set) << set.error().to_string();
    EXPECT_EQ(paths_of(*set), paths_of(ranges));
    expect_cassandras_rows(*set, live_rows("ranges"));

    ScopedFsFault listed(replaced_twice());
    auto opened = open_engine(data(), with_registry(test::registry_for(test::generated_set(format_, "set3_deletions"))));
    ASSERT_TRUE(opened);
    EXPECT_EQ(race.walks, 2);
    EXPECT_TRUE(opened->warnings().empty()) << opened->warnings()[0];
    auto read = opened->read_set("set3_deletions.ranges");
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_EQ(paths_of(*read), paths_of(ranges));
    expect_cassandras_rows(*read, live_rows("ranges"));
    fs::remove_all(old);
  }
}

// Two table directories exchanged, and back, while the walk reads them: it
// opened the first before the exchange and the second after it, so it met
// one directory under both names. Neither table is dropped, nor answered
// with the other's rows: the second name no longer leads to what the walk
// read there once it is over, and the walk is done again.
TEST_P(RefreshTest, TwoTableDirectoriesExchangedAndBackWhileReadAreEachReadAsTheirOwn) {
  const fs::path events_dir = table_dir("set3_deletions", "events");
  const fs::path ranges_dir = table_dir("set3_deletions", "ranges");
  const auto events = engine_->readers_for_table("set3_deletions.events");
  const auto ranges = engine_->readers_for_table("set3_deletions.ranges");
  const auto exchanged_while_read = [&] {
    // Exchanged as the second is opened, back at the walk's next look at a
    // directory (the second's listing); in two walks running (two
    // listings that agree).
    struct Race {
      std::string first;
      int walks = 0;
      bool out = false;
    };
    auto race = std::make_shared<Race>();
    return FsFault{.op = FsOp::ReadDir, .times = -1, .hook = [=](std::string_view path) {
                     if (race->out) {
                       ASSERT_TRUE(test::exchange_names(events_dir, ranges_dir));
                       race->out = false;
                       return;
                     }
                     if (path != events_dir.native() && path != ranges_dir.native()) return;
                     if (race->first.empty()) race->first = path;
                     if (path == race->first || race->walks == 2) return;
                     ASSERT_TRUE(test::exchange_names(events_dir, ranges_dir));
                     race->out = true;
                     ++race->walks;
                   }};
  };
  {
    ScopedFsFault exchanged(exchanged_while_read());
    auto report = engine_->refresh();
    ASSERT_TRUE(report) << report.error().to_string();
    EXPECT_EQ(*report, (RefreshReport{2, 0, 0})) << ::testing::PrintToString(report->warnings);
    EXPECT_EQ(engine_->readers_for_table("set3_deletions.events"), events);
    EXPECT_EQ(engine_->readers_for_table("set3_deletions.ranges"), ranges);
  }
  ScopedFsFault exchanged(exchanged_while_read());
  auto opened = open_engine(data(), with_registry(test::registry_for(test::generated_set(format_, "set3_deletions"))));
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->warnings().empty()) << opened->warnings()[0];
  EXPECT_EQ(paths_of(opened->readers_for_table("set3_deletions.events")), paths_of(events));
  EXPECT_EQ(paths_of(opened->readers_for_table("set3_deletions.ranges")), paths_of(ranges));
  auto set = opened->read_set("set3_deletions.ranges");
  ASSERT_TRUE(set) << set.error().to_string();
  expect_cassandras_rows(*set, live_rows("ranges"));
}

// One table directory reached under two names of its keyspace directory (a
// directory mounted at both, which the seam reports as one directory): each
// name is read as a table of its own, as Cassandra reads each table
// directory by its name, and no warning takes either for a link.
TEST_P(RefreshTest, OneDirectoryUnderTwoTableNamesIsReadAsEachTable) {
  const fs::path events_dir = table_dir("set3_deletions", "events");
  const fs::path mirror = table_dir("set3_deletions", "mirror");
  for (int g : {1, 2}) test::copy_generation(source("events", g), mirror, g);
  ScopedFsFault opened_as(FsFault{.op = FsOp::ReadDir, .path_suffix = mirror.string(), .times = -1,
                                  .identity_of = events_dir.string()});
  ScopedFsFault looked_up_as(FsFault{.op = FsOp::Stat, .path_suffix = mirror.string(), .times = -1,
                                     .identity_of = events_dir.string()});
  const auto events = engine_->readers_for_table("set3_deletions.events");
  auto report = engine_->refresh();
  ASSERT_TRUE(report) << report.error().to_string();
  EXPECT_GE(opened_as.fired(), 1);
  EXPECT_EQ(*report, (RefreshReport{3, 2, 0})) << ::testing::PrintToString(report->warnings);
  EXPECT_EQ(engine_->readers_for_table("set3_deletions.events"), events);
  EXPECT_EQ(engine_->readers_for_table("set3_deletions.mirror").size(), 2u);

  auto opened = open_engine(data());
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->warnings().empty()) << opened->warnings()[0];
  EXPECT_EQ(opened->readers_for_table("set3_deletions.events").size(), 2u);
  EXPECT_EQ(opened->readers_for_table("set3_deletions.mirror").size(), 2u);
}

// A generation whose files go while it is opened, its directory removed
// with them (a snapshot cleared, a table dropped), went away: the refresh
// passes over it as one gone since the listing, however many go so. A
// TOC.txt that stays while a component it lists is missing is damage.
TEST_P(RefreshTest, AGenerationWhoseDirectoryGoesWhileItIsOpenedIsPassedOver) {
  for (int n = 1; n <= 5; ++n) {
    test::copy_generation(source("events", 1), data() / "set3_deletions" / ("cleared" + std::to_string(n)), 9);
  }
  // (Statistics.db is read by the open alone.)
  const std::string name9 = data_file_name(9);
  const std::string statistics9 = name9.substr(0, name9.size() - std::string("Data.db").size()) + "Statistics.db";
  ScopedFsFault cleared(FsFault{.op = FsOp::Open, .path_suffix = statistics9, .times = -1,
                                .hook = [](std::string_view path) { fs::remove_all(fs::path(path).parent_path()); }});
  auto report = engine_->refresh();
  ASSERT_TRUE(report) << report.error().to_string();
  EXPECT_EQ(cleared.fired(), 5);
  EXPECT_EQ(*report, (RefreshReport{2, 0, 0}));
  EXPECT_TRUE(engine_->stats().failed_generations.empty()) << engine_->stats().failed_generations[0];

  const fs::path damaged = test::copy_generation(source("events", 1), data() / "set3_deletions" / "damaged", 9);
  const std::string name = damaged.filename().string();
  const fs::path compression_info =
      damaged.parent_path() / (name.substr(0, name.size() - std::string("Data.db").size()) + "CompressionInfo.db");
  ScopedFsFault lost(FsFault{.op = FsOp::Stat, .path_suffix = damaged.string(), .times = -1,
                             .hook = [&](std::string_view) { fs::remove(compression_info); }});
  report = engine_->refresh();
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().kind(), ErrorKind::Corruption);
  EXPECT_NE(report.error().message().find(compression_info.string() + " is listed in"), std::string::npos)
      << report.error().to_string();
}

// A table directory replaced by a complete copy of itself (one exchange,
// the old directory then removed, whole or file by file) while the
// generations the walk found in it are opened: what goes is the old
// directory's, no longer at the path, where the copy holds every file. The
// directory is listed again and its generations read whole from the copy,
// where the refresh and the open passed them over as being removed and the
// table lost them, with success.
TEST_P(RefreshTest, ATableDirectoryReplacedByACopyWhileItsGenerationsOpenIsListedAgain) {
  const fs::path mirror = table_dir("set3_deletions", "mirror");
  const fs::path old = dir_.path() / "old";
  const std::string name1 = data_file_name(1);
  const std::string statistics1 = name1.substr(0, name1.size() - std::string("Data.db").size()) + "Statistics.db";
  const auto mirror_paths = [&] {
    return std::vector<std::string>{(mirror / data_file_name(1)).string(), (mirror / data_file_name(2)).string()};
  };
  struct Case {
    std::string name;
    bool whole;  // the old directory removed whole, else all its files but TOC.txt and Data.db
  };
  for (const Case& c : std::vector<Case>{{"removed whole", true}, {"its files going", false}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(mirror);
    for (int g : {1, 2}) test::copy_generation(source("events", g), mirror, g);
    const auto replaced = [&] {
      return FsFault{.op = FsOp::Open, .path_suffix = (mirror / statistics1).string(),
                     .hook = [&](std::string_view) {
                       fs::remove_all(old);
                       fs::copy(mirror, old, fs::copy_options::recursive);
                       ASSERT_TRUE(test::exchange_names(mirror, old));
                       if (c.whole) {
                         fs::remove_all(old);
                         return;
                       }
                       for (const auto& entry : fs::directory_iterator(old)) {
                         const std::string file = entry.path().filename().string();
                         if (!file.ends_with("TOC.txt") && !file.ends_with("Data.db")) fs::remove(entry.path());
                       }
                     }};
    };
    {
      ScopedFsFault once(replaced());
      auto report = engine_->refresh();
      ASSERT_TRUE(report) << report.error().to_string();
      EXPECT_EQ(once.fired(), 1);
      EXPECT_EQ(report->readers_added, 2u) << ::testing::PrintToString(report->warnings);
      EXPECT_TRUE(report->warnings.empty()) << report->warnings[0];
    }
    EXPECT_EQ(paths_of(engine_->readers_for_table("set3_deletions.mirror")), mirror_paths());

    ScopedFsFault once(replaced());
    auto opened = open_engine(data(), with_registry(test::registry_for(test::generated_set(format_, "set3_deletions"))));
    ASSERT_TRUE(opened);
    EXPECT_EQ(once.fired(), 1);
    EXPECT_TRUE(opened->warnings().empty()) << opened->warnings()[0];
    EXPECT_EQ(paths_of(opened->readers_for_table("set3_deletions.mirror")), mirror_paths());
  }
  fs::remove_all(old);
}

// A refresh over a keyspace directory while the node clears a table's
// snapshot: Cassandra removes a snapshot's files in the order its
// directory lists them, so TOC.txt can outlive the components it lists,
// and the open of the generation meets one missing. A second look finds
// fewer of the generation's files than the listing met: it is being
// removed, and is passed over as one gone since the listing, named in the
// refresh's warning; every table reads on.
TEST_P(RefreshTest, AGenerationWhoseFilesGoWhileItIsOpenedIsPassedOverAndNamed) {
  const fs::path keyspace_dir = data() / "set3_deletions";
  auto engine = open_engine(keyspace_dir, with_registry(test::registry_for(test::generated_set(format_, "set3_deletions"))));
  ASSERT_TRUE(engine);
  const auto events = engine->readers_for_table("set3_deletions.events");
  ASSERT_EQ(events.size(), 2u);
  const fs::path snapshot = table_dir("set3_deletions", "events") / "snapshots" / "nightly";
  const fs::path data_file = test::copy_generation(source("events", 1), snapshot, 1);
  const std::string name = data_file.filename().string();
  const std::string base = name.substr(0, name.size() - std::string("Data.db").size());
  std::vector<std::string> going;  // the files cleared before TOC.txt: all but it and Data.db
  for (const auto& entry : fs::directory_iterator(snapshot)) {
    const std::string file = entry.path().filename().string();
    if (file != name && file != base + "TOC.txt") going.push_back(file);
  }
  std::sort(going.begin(), going.end());
  ASSERT_FALSE(going.empty());
  std::string gone_list;
  for (const std::string& file : going) gone_list += (gone_list.empty() ? "" : ", ") + file;
  ScopedFsFault cleared(FsFault{.op = FsOp::Open, .path_suffix = (snapshot / (base + "TOC.txt")).string(),
                                .hook = [&](std::string_view) {
                                  for (const std::string& file : going) fs::remove(snapshot / file);
                                }});
  auto report = engine->refresh();
  ASSERT_TRUE(report) << report.error().to_string();
  EXPECT_EQ(cleared.fired(), 1);
  const std::string passed_over = fmt::format(
      "{} is not read: its files went while it was opened ({} of the {} its directory listed are gone: {}), as when "
      "a snapshot is cleared or a table dropped; it is taken as gone since the listing",
      data_file.string(), going.size(), going.size() + 2, gone_list);
  EXPECT_NE(std::find(report->warnings.begin(), report->warnings.end(), passed_over), report->warnings.end())
      << ::testing::PrintToString(report->warnings);
  EXPECT_EQ(report->readers_added, 0u);
  EXPECT_EQ(engine->readers_for_table("set3_deletions.events"), events);
  EXPECT_TRUE(engine->stats().failed_generations.empty()) << engine->stats().failed_generations[0];
}

// A snapshot being cleared in the order its TOC.txt lists the components:
// Data.db is gone before the listing, which meets TOC.txt and the others
// and takes the generation (a published generation without its Data.db),
// and Index.db goes only once the first look after the failed open has
// found every file the listing met. A generation whose files go a moment
// later is still one being removed: passed over and named, as one whose
// files had gone by the first look is, where the refresh raised "... cannot
// be opened" over a snapshot being cleared.
TEST_P(RefreshTest, AGenerationWhoseFilesGoAMomentAfterItsOpenFailsIsPassedOver) {
  const fs::path keyspace_dir = data() / "set3_deletions";
  auto engine = open_engine(keyspace_dir, with_registry(test::registry_for(test::generated_set(format_, "set3_deletions"))));
  ASSERT_TRUE(engine);
  const auto events = engine->readers_for_table("set3_deletions.events");
  const fs::path snapshot = table_dir("set3_deletions", "events") / "snapshots" / "nightly";
  const fs::path data_file = test::copy_generation(source("events", 1), snapshot, 1);
  const std::string name = data_file.filename().string();
  const fs::path index = snapshot / (name.substr(0, name.size() - std::string("Data.db").size()) + "Index.db");
  const bool has_index = fs::exists(index);
  const fs::path going = has_index ? index : snapshot / (name.substr(0, name.size() - std::string("Data.db").size()) +
                                                         "Partitions.db");
  ASSERT_TRUE(fs::exists(going));
  fs::remove(data_file);
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(snapshot)) ++files;
  // A listing is a call of the seam for each entry, "." and ".." among
  // them, and one for its end. The first look after the failed open (a
  // look at Data.db, then the snapshot's listing with no other between)
  // ends at its files + 3rd call.
  bool looking = false;
  std::size_t calls = 0;
  ScopedFsFault open_fails(FsFault{.op = FsOp::Stat, .path_suffix = data_file.string(), .times = -1,
                                   .hook = [&](std::string_view) {
                                     looking = true;
                                     calls = 0;
                                   }});
  ScopedFsFault looked(FsFault{.op = FsOp::ReadDir, .times = -1, .hook = [&](std::string_view path) {
                                 if (path != snapshot.native()) {
                                   looking = false;
                                 } else if (looking && ++calls == files + 3) {
                                   fs::remove(going);
                                 }
                               }});
  auto report = engine->refresh();
  ASSERT_TRUE(report) << report.error().to_string();
  EXPECT_FALSE(fs::exists(going));
  const std::string passed_over = fmt::format(
      "{} is not read: its files went while it was opened (1 of the {} its directory listed are gone: {}), as when "
      "a snapshot is cleared or a table dropped; it is taken as gone since the listing",
      data_file.string(), files, going.filename().string());
  EXPECT_NE(std::find(report->warnings.begin(), report->warnings.end(), passed_over), report->warnings.end())
      << ::testing::PrintToString(report->warnings);
  EXPECT_EQ(engine->readers_for_table("set3_deletions.events"), events);
  EXPECT_TRUE(engine->stats().failed_generations.empty()) << engine->stats().failed_generations[0];
}

TEST_P(RefreshTest, AnAppleDoubleFileIsNeverPickedUp) {
  std::ofstream(table_dir("set3_deletions", "events") / ("._" + data_file_name(9))) << "x";
  auto report = engine_->refresh();
  ASSERT_TRUE(report);
  EXPECT_EQ(*report, (RefreshReport{2, 0, 0}));
}

// Reads running while generations come and go see the set before or after
// a refresh, never a mix: every snapshot of the table is one of the two
// states the refreshes alternate between, and the statistics agree.
TEST_P(RefreshTest, ConcurrentReadsSeeTheOldSetOrTheNew) {
  const std::vector<std::string> two = events_paths();
  copy_table_generations("events", {3});
  ASSERT_TRUE(engine_->refresh());
  const std::vector<std::string> three = events_paths();
  ASSERT_EQ(three.size(), 3u);

  std::atomic<bool> stop = false;
  std::atomic<int> mixed = 0;
  std::atomic<int> failed = 0;
  std::atomic<int> reads = 0;
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        auto set = engine_->read_set("set3_deletions.events");
        if (!set) {
          ++failed;
          continue;
        }
        const auto paths = paths_of(*set);
        if (paths != two && paths != three) ++mixed;
        const StorageStats stats = engine_->stats();
        if (stats.sstable_count != 5 && stats.sstable_count != 6) ++mixed;
        ++reads;
      }
    });
  }
  const fs::path third = copied("events", 3);
  const fs::path parked = dir_.path() / "parked";
  fs::create_directories(parked);
  for (int round = 0; round < 40; ++round) {
    // Take generation 3 away and bring it back, refreshing after each.
    for (const auto& p : test::generation_components(third)) fs::rename(p, parked / p.filename());
    ASSERT_TRUE(engine_->refresh());
    for (const auto& e : fs::directory_iterator(parked)) {
      fs::rename(e.path(), table_dir("set3_deletions", "events") / e.path().filename());
    }
    ASSERT_TRUE(engine_->refresh());
  }
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(mixed, 0);
  EXPECT_EQ(failed, 0);
  EXPECT_GT(reads, 0);
}

INSTANTIATE_TEST_SUITE_P(CassandraFormats, RefreshTest, ::testing::Values("oa", "nb", "da"));

// A data directory that holds no keyspace directory while the schema
// declares tables (the mount point of a disk that is not mounted) is said
// to, at the open and after a refresh that finds it so; a table the caller
// writes, or tells of itself, is not among those named.
TEST_F(CopiedDataTest, ADataDirectoryHoldingNoKeyspaceDirectoryIsToldWhenTheSchemaDeclaresTables) {
  const auto registry = test::registry_for(test::generated_set(format_, "set3_deletions"));
  std::vector<std::string> declared;
  for (const TableSchema& t : registry->list_tables()) declared.push_back(t.keyspace + "." + t.table);
  std::sort(declared.begin(), declared.end());
  ASSERT_GE(declared.size(), 2u);
  const auto names = [&](std::size_t from) {
    std::string text;
    for (std::size_t i = from; i < declared.size() && i < from + 5; ++i) text += (text.empty() ? "" : ", ") + declared[i];
    if (declared.size() - from > 5) text += fmt::format(" and {} more", declared.size() - from - 5);
    return text;
  };
  const auto told = [&](std::size_t from) {
    const std::size_t count = declared.size() - from;
    return fmt::format(
        "Data directory {} holds no keyspace directory, yet the schema declares {} {} ({}): {} as empty (is the disk "
        "that holds {} mounted there?)",
        data().string(), count, count == 1 ? "table" : "tables", names(from), count == 1 ? "it reads" : "each reads",
        count == 1 ? "it" : "them");
  };
  fs::create_directories(data() / "system_schema" / "tables");
  const auto engine = open_engine(data(), with_registry(registry));
  ASSERT_TRUE(engine);
  EXPECT_EQ(engine->schema_warnings(), (std::vector<std::string>{told(0)}));
  const auto first = declared.front();
  const SSTableKeyspaceTable written{first.substr(0, first.find('.')), first.substr(first.find('.') + 1)};
  EXPECT_EQ(engine->schema_warnings({}, {written}), (std::vector<std::string>{told(1)}));
  // A database that writes here is new while it is empty.
  EXPECT_TRUE(engine->schema_warnings({written}).empty());

  // A keyspace directory, even one whose table directories hold nothing
  // yet, is the data directory it names.
  fs::create_directories(table_dir("set3_deletions", "events"));
  ASSERT_TRUE(engine->refresh());
  EXPECT_TRUE(engine->schema_warnings().empty()) << engine->schema_warnings()[0];
  fs::remove_all(data() / "set3_deletions");
  ASSERT_TRUE(engine->refresh());
  EXPECT_EQ(engine->schema_warnings(), (std::vector<std::string>{told(0)}));
}

TEST_F(CopiedDataTest, ATableFilterLimitsTheOpenAndEveryRefresh) {
  const fs::path events = table_dir("set3_deletions", "events");
  const fs::path ranges = table_dir("set3_deletions", "ranges");
  test::copy_generation(source("events", 1), events, 1);
  test::copy_generation(source("ranges", 1), ranges, 1);
  auto options = with_registry(test::registry_for(test::generated_set("oa", "set3_deletions")));
  options.scan.table_filter = "/ranges-";
  auto engine = StorageEngine::open(data(), std::move(options));
  ASSERT_TRUE(engine) << engine.error().to_string();
  EXPECT_EQ((*engine)->table_keys(), (std::vector<std::string>{"set3_deletions.ranges"}));

  test::copy_generation(source("events", 2), events, 2);
  test::copy_generation(source("ranges", 2), ranges, 2);
  auto report = (*engine)->refresh();
  ASSERT_TRUE(report) << report.error().to_string();
  EXPECT_EQ(*report, (RefreshReport{1, 1, 0}));
  EXPECT_EQ((*engine)->readers_for_table("set3_deletions.ranges").size(), 2u);
}

TEST(StorageEngineTest, AMissingDataDirectoryIsNotCreatedWhenTheOptionsSaySo) {
  test::TempDir dir;
  StorageEngineOptions options;
  options.create_missing = false;
  auto engine = StorageEngine::open(dir.path() / "data", std::move(options));
  ASSERT_TRUE(engine) << engine.error().to_string();
  EXPECT_EQ((*engine)->stats(), StorageStats{});
  EXPECT_FALSE(fs::exists(dir.path() / "data"));
}

}  // namespace
}  // namespace hx
