// Copies of Cassandra-written data directories with one thing broken at a
// time: what a full SELECT, a point SELECT and a refresh report. A damaged
// or missing component is an error naming the file, never an empty or
// shorter answer; the damaged table answers with its generation's error and
// every other table reads on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/engine_fixtures.h"
#include "os/fault.h"
#include "query/core_database.h"
#include "query/ingestion.h"
#include "query/query_test_support.h"
#include "sstable/partition_walk.h"
#include "sstable/row_decoder.h"
#include "sstable/sstable_reader.h"
#include "test_support/legacy_fixtures.h"
#include "test_support/temp_dir.h"

namespace hx::query {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSet = "set3_deletions";
constexpr const char* kFullScan = "SELECT * FROM set3_deletions.events";
constexpr const char* kPointRead = "SELECT * FROM set3_deletions.events WHERE pk = 'p1'";
constexpr const char* kOtherTable = "SELECT * FROM set3_deletions.ranges";

std::string base_of(const std::string& format, int generation) {
  return format + "-" + std::to_string(generation) + (format == "da" ? "-bti-" : "-big-");
}

// The files of one generation of the copied events table.
struct Generation {
  fs::path table_dir;
  std::string base;  // "oa-2-big-"
  fs::path component(const std::string& name) const { return table_dir / (base + name); }
};

void flip_byte(const fs::path& file, std::uint64_t at) {
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  f.seekg(static_cast<std::streamoff>(at));
  const char c = static_cast<char>(f.get());
  f.seekp(static_cast<std::streamoff>(at));
  f.put(static_cast<char>(c ^ 0xFF));
}

void flip_last_byte(const fs::path& file) { flip_byte(file, fs::file_size(file) - 1); }

// Where the key of Index.db's second entry ends: each entry is a two-byte
// key length, the key, the Data.db position and the promoted index size as
// unsigned vints, then the promoted index.
std::uint64_t second_index_key_end(const fs::path& index) {
  std::ifstream in(index, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::uint64_t at = 0;
  auto vint = [&]() {
    const std::uint8_t first = bytes.at(at);
    int extra = 0;
    while (extra < 8 && (first & (0x80 >> extra)) != 0) ++extra;
    std::uint64_t value = extra == 8 ? 0 : (first & (0xFF >> (extra + 1)));
    for (int i = 0; i < extra; ++i) value = (value << 8) | bytes.at(at + 1 + i);
    at += 1 + extra;
    return value;
  };
  at += 2 + ((std::uint64_t{bytes.at(0)} << 8) | bytes.at(1));
  vint();
  at += vint();
  return at + 2 + ((std::uint64_t{bytes.at(at)} << 8) | bytes.at(at + 1));
}

struct Answer {
  std::optional<Error> error;
  size_t rows = 0;
};

Answer ask(const CoreDatabase& db, const std::string& cql) {
  auto result = db.execute(cql);
  if (!result) return Answer{result.error(), 0};
  return Answer{std::nullopt, result->rows.size()};
}

class DamagedFilesTest : public ::testing::Test {
 protected:
  fs::path copy_set(const test::TempDir& dir, const std::string& format) const {
    const fs::path data = dir.path() / "data";
    fs::copy(test::generated_set(format, kSet) / "data", data, fs::copy_options::recursive);
    return data;
  }
  fs::path schema(const std::string& format) const { return test::generated_set(format, kSet) / "schema.cql"; }
  Generation events_generation(const fs::path& data, const std::string& format, int generation) const {
    const fs::path source = test::generated_table_dir(format, kSet, "events");
    return Generation{data / kSet / source.filename(), base_of(format, generation)};
  }
  std::shared_ptr<CoreDatabase> open(const fs::path& data, const std::string& format) const {
    auto db = ingest_data_dir(data, {schema(format)}, Config::default_config());
    EXPECT_TRUE(db) << db.error().to_string();
    return db ? *db : nullptr;
  }
};

void expect_error_naming(const Answer& answer, ErrorKind kind, const fs::path& file, const std::string& what) {
  ASSERT_TRUE(answer.error) << what << " answered " << answer.rows << " rows";
  EXPECT_EQ(answer.error->kind(), kind) << what << ": " << answer.error->to_string();
  EXPECT_NE(answer.error->to_string().find(file.string()), std::string::npos)
      << what << " does not name " << file << ": " << answer.error->to_string();
}

TEST_F(DamagedFilesTest, EachDamageIsAnErrorNamingTheFile) {
  struct Case {
    std::string name;
    std::set<std::string> formats;  // empty: every format
    std::function<void(const Generation&)> damage;
    ErrorKind kind;
    std::string named;  // the component the error names
  };
  const std::set<std::string> big = {"oa", "nb"};
  const std::vector<Case> cases = {
      {"Index.db missing", big, [](const Generation& g) { fs::remove(g.component("Index.db")); },
       ErrorKind::Corruption, "Index.db"},
      {"Index.db cut in half", big,
       [](const Generation& g) { fs::resize_file(g.component("Index.db"), fs::file_size(g.component("Index.db")) / 2); },
       ErrorKind::Corruption, "Index.db"},
      {"Index.db last byte flipped", big, [](const Generation& g) { flip_last_byte(g.component("Index.db")); },
       ErrorKind::Corruption, "Index.db"},
      {"Index.db unreadable", big,
       [](const Generation& g) {
         fs::remove(g.component("Index.db"));
         fs::create_directory(g.component("Index.db"));
       },
       ErrorKind::Io, "Index.db"},
      {"Index.db entry holding another key", big,
       [](const Generation& g) { flip_byte(g.component("Index.db"), second_index_key_end(g.component("Index.db")) - 1); },
       ErrorKind::Corruption, "Index.db"},
      {"Summary.db disagreeing with Index.db", big, [](const Generation& g) { flip_last_byte(g.component("Summary.db")); },
       ErrorKind::Corruption, "Summary.db"},
      {"Partitions.db missing", {"da"}, [](const Generation& g) { fs::remove(g.component("Partitions.db")); },
       ErrorKind::Corruption, "Partitions.db"},
      {"Rows.db missing", {"da"}, [](const Generation& g) { fs::remove(g.component("Rows.db")); },
       ErrorKind::Corruption, "Rows.db"},
      {"CompressionInfo.db missing", {}, [](const Generation& g) { fs::remove(g.component("CompressionInfo.db")); },
       ErrorKind::Corruption, "CompressionInfo.db"},
      {"CompressionInfo.db cut to 34 bytes", {},
       [](const Generation& g) { fs::resize_file(g.component("CompressionInfo.db"), 34); }, ErrorKind::Corruption,
       "CompressionInfo.db"},
      {"CompressionInfo.db chunk offset flipped", {},
       [](const Generation& g) {
         // The high byte of the last chunk's offset: the chunk lies far past
         // the end of Data.db.
         flip_byte(g.component("CompressionInfo.db"), fs::file_size(g.component("CompressionInfo.db")) - 8);
       },
       ErrorKind::Corruption, "CompressionInfo.db"},
      {"Statistics.db missing", {}, [](const Generation& g) { fs::remove(g.component("Statistics.db")); },
       ErrorKind::Corruption, "Statistics.db"},
      {"Statistics.db byte flipped", {}, [](const Generation& g) { flip_byte(g.component("Statistics.db"), 40); },
       ErrorKind::Corruption, "Statistics.db"},
      {"Data.db missing", {}, [](const Generation& g) { fs::remove(g.component("Data.db")); }, ErrorKind::Corruption,
       "Data.db"},
      {"Data.db empty", {}, [](const Generation& g) { fs::resize_file(g.component("Data.db"), 0); },
       ErrorKind::Corruption, "Data.db"},
      {"TOC.txt leaving out Data.db", {},
       [](const Generation& g) {
         std::ofstream(g.component("TOC.txt"), std::ios::trunc) << "Statistics.db\nTOC.txt\n";
       },
       ErrorKind::Corruption, "TOC.txt"},
      {"TOC.txt with a line that is not UTF-8", {},
       [](const Generation& g) { std::ofstream(g.component("TOC.txt"), std::ios::app) << "Zus\xe4tzlich.db\n"; },
       ErrorKind::Corruption, "TOC.txt"},
  };
  for (const std::string format : {"oa", "nb", "da"}) {
    // The answers of the undamaged copy, for the table left alone.
    test::TempDir pristine_dir;
    const auto pristine = open(copy_set(pristine_dir, format), format);
    ASSERT_TRUE(pristine);
    const Answer other = ask(*pristine, kOtherTable);
    ASSERT_FALSE(other.error) << other.error->to_string();
    ASSERT_GT(other.rows, 0u);
    for (const Case& c : cases) {
      if (!c.formats.empty() && !c.formats.contains(format)) continue;
      SCOPED_TRACE(format + ": " + c.name);
      test::TempDir dir;
      const fs::path data = copy_set(dir, format);
      const Generation damaged = events_generation(data, format, 2);
      c.damage(damaged);
      const auto db = open(data, format);
      ASSERT_TRUE(db);
      const fs::path named = damaged.component(c.named);
      expect_error_naming(ask(*db, kFullScan), c.kind, named, "the full SELECT");
      expect_error_naming(ask(*db, kPointRead), c.kind, named, "the point SELECT");
      auto refreshed = db->refresh();
      expect_error_naming(refreshed ? Answer{} : Answer{refreshed.error(), 0}, c.kind, named, "refresh()");
      auto stats = db->stats();
      ASSERT_TRUE(stats);
      ASSERT_EQ(stats->storage.failed_generations.size(), 1u);
      EXPECT_NE(stats->storage.failed_generations[0].find(named.string()), std::string::npos);
      // Every other table reads on, whole.
      const Answer ranges = ask(*db, kOtherTable);
      EXPECT_FALSE(ranges.error) << ranges.error->to_string();
      EXPECT_EQ(ranges.rows, other.rows);
    }
  }
}

// Leaves components out of a generation as if it had been written without
// them: the files go, and TOC.txt no longer lists them.
void unlist(const Generation& g, const std::vector<std::string>& components) {
  std::ifstream in(g.component("TOC.txt"));
  std::string line, kept;
  while (std::getline(in, line)) {
    if (std::find(components.begin(), components.end(), line) == components.end()) kept += line + "\n";
  }
  in.close();
  std::ofstream(g.component("TOC.txt"), std::ios::trunc) << kept;
  for (const auto& c : components) fs::remove(g.component(c));
}

// An uncompressed Data.db without CRC.db or digest, cut exactly where its
// last partition starts: every partition left decodes, so only what the
// other components record (Index.db, the partition count of Statistics.db)
// tells a shorter table from the real one.
TEST_F(DamagedFilesTest, ADataFileCutAtAPartitionBoundaryIsNoShorterTable) {
  for (const std::string format : {"oa", "nb", "da"}) {
    SCOPED_TRACE(format);
    test::TempDir dir;
    const fs::path data = dir.path() / "data";
    fs::copy(test::generated_set(format, "set4_compression") / "data", data, fs::copy_options::recursive);
    const fs::path source = test::generated_table_dir(format, "set4_compression", "c_none");
    const Generation g{data / "set4_compression" / source.filename(), base_of(format, 1)};
    unlist(g, {"CRC.db", "Digest.crc32"});

    // Where the last partition starts, and its key.
    auto reader = SSTableReader::open(g.component("Data.db").string(), Config::default_config(), nullptr);
    ASSERT_TRUE(reader) << reader.error().to_string();
    auto decoder = GenerationDecoder::create(**reader);
    ASSERT_TRUE(decoder) << decoder.error().to_string();
    std::uint64_t last_offset = 0;
    Bytes last_key;
    auto walked = walk_partitions(**reader, **decoder, WalkOptions{}, [&](Partition& p) -> Status {
      last_offset = p.offset;
      last_key = p.key;
      return {};
    });
    ASSERT_TRUE(walked) << walked.error().to_string();
    ASSERT_GT(last_offset, 0u);
    ASSERT_EQ(last_key.size(), 4u);
    const std::int32_t pk = static_cast<std::int32_t>((std::uint32_t{last_key[0]} << 24) |
                                                      (std::uint32_t{last_key[1]} << 16) |
                                                      (std::uint32_t{last_key[2]} << 8) | last_key[3]);
    reader->reset();
    fs::resize_file(g.component("Data.db"), last_offset);

    auto db = ingest_data_dir(data, {test::generated_set(format, "set4_compression") / "schema.cql"},
                              Config::default_config());
    ASSERT_TRUE(db) << db.error().to_string();
    for (const std::string cql : {std::string("SELECT * FROM set4_compression.c_none"),
                                  "SELECT * FROM set4_compression.c_none WHERE pk = " + std::to_string(pk)}) {
      expect_error_naming(ask(**db, cql), ErrorKind::Corruption, g.component("Data.db"), cql);
    }
  }
}

// Damage that is not a generation: entries that are no component, a
// generation still being copied in. The answers stay the undamaged ones.
TEST_F(DamagedFilesTest, WhatIsNoPublishedGenerationIsSkipped) {
  for (const std::string format : {"oa", "nb", "da"}) {
    SCOPED_TRACE(format);
    test::TempDir dir;
    const fs::path data = copy_set(dir, format);
    const Generation third = events_generation(data, format, 3);
    // Generation 3 leaves, to be copied back in file by file below.
    test::TempDir aside;
    for (const auto& e : fs::directory_iterator(third.table_dir)) {
      if (e.path().filename().string().starts_with(third.base)) fs::rename(e.path(), aside.path() / e.path().filename());
    }
    const auto db = open(data, format);
    ASSERT_TRUE(db);
    const Answer before = ask(*db, kFullScan);
    ASSERT_FALSE(before.error) << before.error->to_string();

    // A stray Data.db of garbage without TOC.txt, and a dangling link.
    std::ofstream(third.table_dir / base_of(format, 9).append("Data.db")) << "garbage";
    fs::create_symlink(dir.path() / "gone", third.table_dir / "dangling");
    auto refreshed = db->refresh();
    ASSERT_TRUE(refreshed) << refreshed.error().to_string();
    EXPECT_EQ(ask(*db, kFullScan).rows, before.rows);
    const auto warnings = db->storage()->warnings();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find(base_of(format, 9) + "Data.db"), std::string::npos) << warnings[0];

    // Copied in file by file, TOC.txt last (as a copy of the directory
    // lists them): nothing is taken before TOC.txt arrives.
    std::vector<fs::path> parts;
    for (const auto& e : fs::directory_iterator(aside.path())) parts.push_back(e.path());
    std::sort(parts.begin(), parts.end());
    for (const fs::path& part : parts) {
      fs::copy_file(part, third.table_dir / part.filename());
      auto step = db->refresh();
      ASSERT_TRUE(step) << part.filename() << ": " << step.error().to_string();
      if (part.filename().string().ends_with("TOC.txt")) break;
      EXPECT_EQ(ask(*db, kFullScan).rows, before.rows) << "taken in after " << part.filename();
    }
    // Whole now: the table reads as Cassandra wrote it.
    test::TempDir pristine_dir;
    const auto pristine = open(copy_set(pristine_dir, format), format);
    ASSERT_TRUE(pristine);
    EXPECT_EQ(ask(*db, kFullScan).rows, ask(*pristine, kFullScan).rows);
    EXPECT_EQ(ask(*db, kPointRead).rows, ask(*pristine, kPointRead).rows);

    // A generation whose files change after it was opened is opened again.
    const auto held = db->storage()->readers_for_table("set3_deletions.events");
    fs::last_write_time(third.component("Statistics.db"),
                        fs::last_write_time(third.component("Statistics.db")) + std::chrono::seconds(2));
    auto changed = db->refresh();
    ASSERT_TRUE(changed) << changed.error().to_string();
    EXPECT_EQ(changed->readers_added, 1u);
    const auto now = db->storage()->readers_for_table("set3_deletions.events");
    ASSERT_EQ(now.size(), held.size());
    EXPECT_EQ(std::count(held.begin(), held.end(), now.back()), 0) << "a changed generation was kept as opened";
    EXPECT_EQ(ask(*db, kFullScan).rows, ask(*pristine, kFullScan).rows);
  }
}

// A schema file that disagrees with the files is refused naming the table,
// the column and both types (a column it leaves out is one too: Cassandra
// refuses to read a file holding a column its table neither has nor
// dropped); one that does not parse fails the open.
TEST_F(DamagedFilesTest, ASchemaFileThatDisagreesWithTheFilesIsRefused) {
  const std::string table_tail = " v text, n int, s set<text>, m map<text, int>, st text STATIC,";
  struct Case {
    std::string name;
    std::string events;  // the CREATE TABLE of events in the schema file
    std::optional<ErrorKind> open_error;
    std::vector<std::string> named;  // what the error names
  };
  const std::vector<Case> cases = {
      {"partition key of another type",
       "CREATE TABLE set3_deletions.events (pk int, ck int," + table_tail + " PRIMARY KEY (pk, ck));", std::nullopt,
       {"set3_deletions.events", "'pk'", "text in the file", "int in the schema"}},
      {"an extra clustering column",
       "CREATE TABLE set3_deletions.events (pk text, ck int, ck2 int," + table_tail + " PRIMARY KEY (pk, ck, ck2));",
       std::nullopt, {"set3_deletions.events", "'ck2'", "(none) in the file", "int in the schema"}},
      // (Its static column declared regular: Cassandra takes no static
      // column in a table without clustering columns.)
      {"a missing clustering column",
       "CREATE TABLE set3_deletions.events (pk text, v text, n int, s set<text>, m map<text, int>, st text,"
       " PRIMARY KEY (pk));",
       std::nullopt,
       {"set3_deletions.events", "clustering column 1", "int in the file", "(none) in the schema"}},
      {"a static column declared regular",
       "CREATE TABLE set3_deletions.events (pk text, ck int, v text, n int, s set<text>, m map<text, int>, st text,"
       " PRIMARY KEY (pk, ck));",
       std::nullopt, {"set3_deletions.events", "'st'", "text static in the file", "text regular in the schema"}},
      {"a regular column of another type",
       "CREATE TABLE set3_deletions.events (pk text, ck int, v int, n int, s set<text>, m map<text, int>,"
       " st text STATIC, PRIMARY KEY (pk, ck));",
       std::nullopt, {"set3_deletions.events", "column 'v' is text in the file but int in the schema"}},
      {"a static column of another type",
       "CREATE TABLE set3_deletions.events (pk text, ck int, v text, n int, s set<text>, m map<text, int>,"
       " st blob STATIC, PRIMARY KEY (pk, ck));",
       std::nullopt, {"set3_deletions.events", "column 'st' is text in the file but blob in the schema"}},
      {"a collection declared frozen",
       "CREATE TABLE set3_deletions.events (pk text, ck int, v text, n int, s frozen<set<text>>, m map<text, int>,"
       " st text STATIC, PRIMARY KEY (pk, ck));",
       std::nullopt, {"set3_deletions.events", "column 's' is set<text> in the file but frozen<set<text>> in the schema"}},
      {"a collection of values of another type",
       "CREATE TABLE set3_deletions.events (pk text, ck int, v text, n int, s set<text>, m map<text, bigint>,"
       " st text STATIC, PRIMARY KEY (pk, ck));",
       std::nullopt, {"set3_deletions.events", "column 'm' is map<text, int> in the file but map<text, bigint> in the schema"}},
      {"a regular column left out",
       "CREATE TABLE set3_deletions.events (pk text, ck int, n int, s set<text>, m map<text, int>, st text STATIC,"
       " PRIMARY KEY (pk, ck));",
       std::nullopt, {"set3_deletions.events", "-Data.db", "column 'v' is text in the file but (none) in the schema"}},
      {"a static column left out",
       "CREATE TABLE set3_deletions.events (pk text, ck int, v text, n int, s set<text>, m map<text, int>,"
       " PRIMARY KEY (pk, ck));",
       std::nullopt, {"set3_deletions.events", "-Data.db", "column 'st' is text in the file but (none) in the schema"}},
      {"a syntax error in one table",
       "CREATE TABLE set3_deletions.ranges (pk text, ck int, v text, PRIMARY KEY (pk, ck));\n"
       "CREATE TABLE set3_deletions.events pk text, ck int, PRIMARY KEY (pk, ck));",
       ErrorKind::Schema, {}},
      {"an empty file", "", ErrorKind::Schema, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const fs::path data = copy_set(dir, "oa");
    const fs::path schema_file = dir.write("schema.cql", c.events);
    auto db = ingest_data_dir(data, {schema_file}, Config::default_config());
    if (c.open_error) {
      ASSERT_FALSE(db) << "a schema file that does not parse was passed over";
      EXPECT_EQ(db.error().kind(), *c.open_error) << db.error().to_string();
      EXPECT_NE(db.error().to_string().find(schema_file.string()), std::string::npos) << db.error().to_string();
      continue;
    }
    ASSERT_TRUE(db) << db.error().to_string();
    for (const char* cql : {kFullScan, kPointRead}) {
      const Answer answer = ask(**db, cql);
      ASSERT_TRUE(answer.error) << cql;
      EXPECT_EQ(answer.error->kind(), ErrorKind::Schema) << answer.error->to_string();
      for (const std::string& text : c.named) {
        EXPECT_NE(answer.error->to_string().find(text), std::string::npos) << text << " in " << answer.error->to_string();
      }
    }
    // Tables the schema file does not name read with their own schemas.
    const Answer ranges = ask(**db, kOtherTable);
    EXPECT_FALSE(ranges.error) << ranges.error->to_string();
  }
}

// Columns whose cells read alike under the file's type and the schema's
// are accepted: text and varchar, ascii read as text, at any depth of a
// collection, and user types as written. The rows are those of the set's
// own schema file.
TEST_F(DamagedFilesTest, ASchemaFileOfTypesThatReadAlikeIsAccepted) {
  struct Case {
    std::string set;
    std::vector<std::pair<std::string, std::string>> declared;  // the first line as written, and as declared here
    std::string query;
  };
  const std::vector<Case> cases = {
      {"set1_types",
       {{"  c_ascii ascii,", "  c_ascii text,"}, {"  c_text text,", "  c_text varchar,"},
        {"  c_varchar varchar", "  c_varchar text"}},
       "SELECT * FROM set1_types.scalars"},
      {"set2_collections",
       {{"  s set<text>,", "  s set<varchar>,"}, {"  fl frozen<list<text>>,", "  fl frozen<list<varchar>>,"},
        {"  m map<text, int>,", "  m map<varchar, int>,"}},
       "SELECT * FROM set2_collections.collections"},
  };
  auto rows_text = [](const CoreDatabase& db, const std::string& cql) {
    auto result = db.execute(cql);
    EXPECT_TRUE(result) << cql << ": " << result.error().to_string();
    return result ? testing::row_lines(*result) : std::vector<std::string>{};
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    const fs::path set_dir = test::generated_set("oa", c.set);
    std::ifstream in(set_dir / "schema.cql");
    std::string schema((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const auto& [written, declared] : c.declared) {
      const size_t at = schema.find(written);
      ASSERT_NE(at, std::string::npos) << written;
      schema.replace(at, written.size(), declared);
    }
    test::TempDir dir;
    auto own = ingest_data_dir(set_dir / "data", {set_dir / "schema.cql"}, Config::default_config());
    auto alike = ingest_data_dir(set_dir / "data", {dir.write("schema.cql", schema)}, Config::default_config());
    ASSERT_TRUE(own) << own.error().to_string();
    ASSERT_TRUE(alike) << alike.error().to_string();
    const auto expected = rows_text(**own, c.query);
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(rows_text(**alike, c.query), expected);
  }
}

// A component the operating system refuses to open: the error keeps the
// system's words and names the file.
TEST_F(DamagedFilesTest, AnUnreadableComponentIsAnErrorNamingIt) {
  for (const std::string component : {"Data.db", "Statistics.db"}) {
    SCOPED_TRACE(component);
    test::TempDir dir;
    const fs::path data = copy_set(dir, "oa");
    const Generation g = events_generation(data, "oa", 2);
    // (Every table directory has an oa-2-big-*: the suffix names this one.)
    ScopedFsFault denied({.op = FsOp::Open,
                          .path_suffix = g.table_dir.filename().string() + "/" + g.base + component,
                          .os_errno = EACCES,
                          .times = -1});
    const auto db = open(data, "oa");
    ASSERT_TRUE(db);
    const Answer answer = ask(*db, kFullScan);
    expect_error_naming(answer, ErrorKind::Io, g.component(component), "the full SELECT");
    EXPECT_EQ(answer.error->os_errno(), EACCES);
    EXPECT_NE(answer.error->to_string().find("Permission denied"), std::string::npos);
    EXPECT_FALSE(ask(*db, kOtherTable).error);
  }
}

// Cassandra's pre-release COMPACT STORAGE tables with their own schema: a
// table whose generations lay its columns out as its schema says reads as
// declared; one with the hidden clustering column of a compact table without
// clustering columns is refused, saying why, rather than answering nothing.
TEST_F(DamagedFilesTest, CompactStorageTablesReadAsDeclaredOrAreRefusedSayingWhy) {
  HX_LEGACY_FIXTURES(legacy);
  const fs::path data = legacy / "na-prerelease-compact";
  ASSERT_TRUE(fs::is_directory(data)) << data;
  auto db = ingest_data_dir(data, {legacy / "schema" / "na-prerelease-compact.cql"}, Config::default_config());
  ASSERT_TRUE(db) << db.error().to_string();
  struct Case {
    std::string table;
    std::optional<size_t> rows;  // none: refused
  };
  for (const Case& c : std::vector<Case>{{"legacy_na_clust_compact", 250},
                                         {"legacy_na_clust_counter_compact", 250},
                                         {"legacy_na_simple_compact", std::nullopt},
                                         {"legacy_na_simple_counter_compact", std::nullopt}}) {
    SCOPED_TRACE(c.table);
    const Answer answer = ask(**db, "SELECT * FROM legacy_tables." + c.table);
    if (c.rows) {
      ASSERT_FALSE(answer.error) << answer.error->to_string();
      EXPECT_EQ(answer.rows, *c.rows);
      continue;
    }
    ASSERT_TRUE(answer.error) << "answered " << answer.rows << " rows";
    EXPECT_EQ(answer.error->kind(), ErrorKind::Schema);
    EXPECT_NE(answer.error->to_string().find("declared WITH COMPACT STORAGE"), std::string::npos)
        << answer.error->to_string();
  }
}

}  // namespace
}  // namespace hx::query
