// The public face as an embedding program sees it: only the headers of
// include/halvex, a Cassandra-written data directory, a write directory.
#include "halvex/database.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "halvex/error.h"
#include "halvex/options.h"
#include "halvex/result.h"

namespace {

namespace fs = std::filesystem;

const fs::path kSet = fs::path(HALVEX_TEST_DATA_DIR) / "cassandra-generated" / "nb" / "set1_types";

halvex::Database open_types() {
  halvex::OpenOptions options;
  options.data_dir = kSet / "data";
  options.schema = kSet / "schema.cql";
  auto db = halvex::Database::open(options);
  EXPECT_TRUE(db) << db.error().to_string();
  return std::move(*db);
}

// A directory of its own under the system temporary directory, removed at the end.
struct ScratchDir {
  ScratchDir() {
    path = fs::temp_directory_path() /
           ("halvex-api-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(path);
  }
  ~ScratchDir() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  fs::path path;
};

// A writable database of one table, ks.items (id int, name text), in `scratch`.
halvex::Result<halvex::Database> open_items(const ScratchDir& scratch) {
  const fs::path schema = scratch.path / "schema.cql";
  std::ofstream(schema) << "CREATE TABLE ks.items (id int PRIMARY KEY, name text);\n";
  return halvex::Database::open({.data_dir = scratch.path / "w" / "data",
                                 .schema = schema,
                                 .writable = true,
                                 .write_dir = scratch.path / "w"});
}

TEST(PublicDatabaseTest, ASelectReadsTypedValues) {
  halvex::Database db = open_types();
  EXPECT_FALSE(db.writable());
  auto result = db.execute("SELECT pk, c_int, c_bigint, c_boolean, c_ascii, c_blob, c_double FROM set1_types.scalars "
                           "WHERE pk = 1");
  ASSERT_TRUE(result) << result.error().to_string();
  ASSERT_EQ(result->row_count(), 1u);
  ASSERT_EQ(result->columns().size(), 7u);
  EXPECT_EQ(result->columns()[1].name, "c_int");
  const auto column = [&](const char* name) {
    const std::optional<std::size_t> at = result->column_index(name);
    EXPECT_TRUE(at) << name;
    return result->value(0, at.value_or(0));
  };
  EXPECT_EQ(column("pk").as_int64(), 1);
  EXPECT_EQ(column("c_int").as_int64(), 2147483647);
  EXPECT_EQ(column("c_bigint").as_int64(), INT64_MAX);
  EXPECT_EQ(column("c_boolean").as_bool(), true);
  EXPECT_EQ(column("c_ascii").as_text(), "~~~");
  const auto blob = column("c_blob").as_bytes();
  ASSERT_TRUE(blob);
  EXPECT_EQ(std::vector<std::uint8_t>(blob->begin(), blob->end()), (std::vector<std::uint8_t>{0x00, 0xff}));
  EXPECT_EQ(column("c_int").as_text(), std::nullopt);  // a number is not text
  EXPECT_FALSE(result->column_index("no_such_column"));

  auto nulls = db.execute("SELECT pk, c_int, c_text FROM set1_types.scalars WHERE pk = 2");
  ASSERT_TRUE(nulls) << nulls.error().to_string();
  ASSERT_EQ(nulls->row_count(), 1u);
  EXPECT_TRUE(nulls->value(0, 1).is_null());
  EXPECT_EQ(nulls->value(0, 1).to_string(), "null");
  EXPECT_EQ(nulls->value(0, 0).to_string(), "2");
}

// Columns of one name each read their own item's value, held or streamed.
TEST(PublicDatabaseTest, ColumnsOfOneNameReadTheirOwnValues) {
  halvex::Database db = open_types();
  const std::string query =
      "SELECT pk AS v, c_int AS v, c_ascii AS v, MIN(c_int + 1), MIN(c_bigint + 1) FROM set1_types.scalars WHERE pk = 1";
  auto result = db.execute(query);
  ASSERT_TRUE(result) << result.error().to_string();
  ASSERT_EQ(result->row_count(), 1u);
  std::vector<std::string> names;
  for (const halvex::Column& c : result->columns()) names.push_back(c.name);
  EXPECT_EQ(names, (std::vector<std::string>{"v", "v", "v", "Min", "Min_2"}));
  const std::vector<std::string> expected = {"1", "2147483647", "~~~", "-2147483648", "-9223372036854775808"};
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(result->value(0, i).to_string(), expected[i]) << i;
  auto stream = db.stream(query);
  ASSERT_TRUE(stream) << stream.error().to_string();
  halvex::Row row;
  auto more = stream->next(row);
  ASSERT_TRUE(more && *more);
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(row.value(i).to_string(), expected[i]) << i;
}

TEST(PublicDatabaseTest, AStreamYieldsTheRowsOfTheWholeResult) {
  halvex::Database db = open_types();
  auto whole = db.execute("SELECT pk FROM set1_types.scalars");
  ASSERT_TRUE(whole) << whole.error().to_string();
  auto stream = db.stream("SELECT pk FROM set1_types.scalars", {.buffer_rows = 4, .chunk_rows = 2});
  ASSERT_TRUE(stream) << stream.error().to_string();
  ASSERT_EQ(stream->columns().size(), 1u);
  std::vector<std::int64_t> streamed;
  halvex::Row row;
  while (true) {
    auto more = stream->next(row);
    ASSERT_TRUE(more) << more.error().to_string();
    if (!*more) break;
    ASSERT_EQ(row.column_count(), 1u);
    streamed.push_back(row.value(0).as_int64().value_or(-1));
  }
  std::vector<std::int64_t> held;
  for (std::size_t i = 0; i < whole->row_count(); ++i) held.push_back(whole->value(i, 0).as_int64().value_or(-1));
  EXPECT_GT(held.size(), 1u);
  EXPECT_EQ(streamed, held);
  auto after = stream->next(row);  // the stream stays at its end
  ASSERT_TRUE(after);
  EXPECT_FALSE(*after);

  auto prepared = db.prepare("SELECT * FROM set1_types.scalars WHERE pk = ?");
  ASSERT_TRUE(prepared) << prepared.error().to_string();
  EXPECT_EQ(prepared->parameter_count(), 1u);
  EXPECT_TRUE(prepared->is_select());
}

TEST(PublicDatabaseTest, FailuresAreErrorsOfTheirKind) {
  halvex::Database db = open_types();
  struct Case {
    const char* cql;
    halvex::ErrorKind kind;
  };
  const std::vector<Case> cases = {
      {"SELECT pk FROM set1_types.scalars WHERE pk =", halvex::ErrorKind::CqlParse},
      {"SELECT pk FROM set1_types.no_such_table", halvex::ErrorKind::QueryExecution},
      {"INSERT INTO set1_types.scalars (pk) VALUES (99)", halvex::ErrorKind::InvalidState},  // opened read-only
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cql);
    auto result = db.execute(c.cql);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), c.kind) << result.error().to_string();
  }
  EXPECT_EQ(db.flush().error().kind(), halvex::ErrorKind::InvalidState);

  ScratchDir scratch;
  auto missing = halvex::Database::open({.data_dir = scratch.path / "absent"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), halvex::ErrorKind::Io);
  auto no_write_dir = halvex::Database::open({.data_dir = scratch.path, .schema = kSet / "schema.cql", .writable = true});
  ASSERT_FALSE(no_write_dir);
  EXPECT_EQ(no_write_dir.error().kind(), halvex::ErrorKind::InvalidInput);
  auto bad_options = halvex::Options::from_json("{\"storage\": ");
  ASSERT_FALSE(bad_options);
  EXPECT_EQ(bad_options.error().kind(), halvex::ErrorKind::Configuration);

  ASSERT_TRUE(db.close());
  auto closed = db.execute("SELECT pk FROM set1_types.scalars");
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().kind(), halvex::ErrorKind::InvalidState);
}

// What execute() refuses whatever rows the table holds, prepare() and
// stream() refuse too, with the same error: the statements no entry point
// runs, a select list without a table, what the table's schema refuses
// (bind markers or not) and, on a read-only database, a write.
TEST(PublicDatabaseTest, PrepareAndStreamRefuseWhatExecuteRefuses) {
  halvex::Database db = open_types();
  struct Case {
    const char* cql;
    halvex::ErrorKind kind;
  };
  const std::vector<Case> cases = {
      {"USE set1_types", halvex::ErrorKind::UnsupportedQuery},
      {"DESCRIBE set1_types.scalars", halvex::ErrorKind::UnsupportedQuery},
      {"DROP TABLE set1_types.scalars", halvex::ErrorKind::UnsupportedQuery},
      {"CREATE TABLE ks.t (a int PRIMARY KEY)", halvex::ErrorKind::UnsupportedQuery},
      {"SELECT *", halvex::ErrorKind::QueryExecution},
      {"SELECT now()", halvex::ErrorKind::QueryExecution},
      {"SELECT nosuch FROM set1_types.scalars WHERE pk = ?", halvex::ErrorKind::QueryExecution},
      {"SELECT pk FROM set1_types.scalars WHERE nosuch = ?", halvex::ErrorKind::QueryExecution},
      {"INSERT INTO set1_types.scalars (pk) VALUES (99)", halvex::ErrorKind::InvalidState},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cql);
    auto executed = db.execute(c.cql);
    ASSERT_FALSE(executed);
    EXPECT_EQ(executed.error().kind(), c.kind) << executed.error().to_string();
    auto prepared = db.prepare(c.cql);
    ASSERT_FALSE(prepared) << "prepared, yet execute() refuses it: " << executed.error().to_string();
    EXPECT_EQ(prepared.error().to_string(), executed.error().to_string());
    EXPECT_EQ(prepared.error().kind(), c.kind);
    auto streamed = db.stream(c.cql);
    ASSERT_FALSE(streamed) << "streamed, yet execute() refuses it: " << executed.error().to_string();
    EXPECT_EQ(streamed.error().to_string(), executed.error().to_string());
    EXPECT_EQ(streamed.error().kind(), c.kind);
  }
}

// An open request is checked before anything is opened, in the words the
// Python module's open() raises too: the flush threshold (whether writable
// or not) from 1 byte to the 256 MiB memtable limit, then write_dir, then
// schema.
TEST(PublicDatabaseTest, AnOpenRequestIsCheckedBeforeAnythingOpens) {
  ScratchDir scratch;
  const fs::path absent = scratch.path / "absent";
  struct Case {
    halvex::OpenOptions options;
    std::string message;
  };
  std::vector<Case> cases;
  cases.push_back({{.data_dir = absent, .flush_threshold = 0}, "flush_threshold must be at least 1 byte"});
  cases.push_back({{.data_dir = absent, .flush_threshold = 268435457},
                   "flush_threshold (268435457 bytes) must not exceed the memtable hard limit (268435456 bytes)"});
  cases.push_back({{.data_dir = absent, .writable = true, .flush_threshold = 0},
                   "flush_threshold must be at least 1 byte"});
  cases.push_back({{.data_dir = absent, .writable = true},
                   "write_dir is required when writable=True. Example: halvex.open(path, writable=True, "
                   "write_dir='/tmp/halvex-writes')"});
  cases.push_back({{.data_dir = absent, .writable = true, .write_dir = scratch.path / "w"},
                   "schema is required when writable=True so that the write engine can resolve column types."});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    auto db = halvex::Database::open(c.options);
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().kind(), halvex::ErrorKind::InvalidInput);
    EXPECT_EQ(db.error().message(), c.message);
  }
  EXPECT_FALSE(fs::exists(scratch.path / "w"));
  // The limit itself is a threshold the engine can reach.
  auto at_limit = halvex::Database::open({.data_dir = kSet / "data", .flush_threshold = 268435456});
  EXPECT_TRUE(at_limit) << at_limit.error().to_string();
}

// A write reaches SELECT after a flush and a refresh, on a database whose
// data directory is its own write directory's.
TEST(PublicDatabaseTest, AWriteIsReadBackAfterFlushAndRefresh) {
  ScratchDir scratch;
  auto db = open_items(scratch);
  ASSERT_TRUE(db) << db.error().to_string();
  EXPECT_TRUE(db->writable());
  auto inserted = db->execute("INSERT INTO ks.items (id, name) VALUES (7, 'seven')");
  ASSERT_TRUE(inserted) << inserted.error().to_string();
  EXPECT_EQ(inserted->rows_affected(), 1u);
  auto flushed = db->flush();
  ASSERT_TRUE(flushed) << flushed.error().to_string();
  ASSERT_TRUE(*flushed);
  auto refreshed = db->refresh();
  ASSERT_TRUE(refreshed) << refreshed.error().to_string();
  EXPECT_EQ(refreshed->generations_added, 1u);
  auto read = db->execute("SELECT id, name FROM ks.items WHERE id = 7");
  ASSERT_TRUE(read) << read.error().to_string();
  ASSERT_EQ(read->row_count(), 1u);
  EXPECT_EQ(read->value(0, 1).as_text(), "seven");
  EXPECT_TRUE(db->close());
}

// What an open found in a damaged log reaches the caller with the database
// it returns, and only then is it marked told: the next open is silent.
TEST(PublicDatabaseTest, AnOpenTellsOfADamagedLogOnce) {
  ScratchDir scratch;
  {
    auto db = open_items(scratch);
    ASSERT_TRUE(db) << db.error().to_string();
    for (const char* id : {"1", "2", "3"}) {
      ASSERT_TRUE(db->execute(std::string("INSERT INTO ks.items (id, name) VALUES (") + id + ", 'x')"));
    }
    // Dropped without close: the log keeps the three statements.
  }
  {
    // A payload byte of the first statement's frame (after the log's
    // 32-byte header and the frame's 12-byte header).
    std::fstream wal(scratch.path / "w" / "wal" / "commitlog.wal", std::ios::in | std::ios::out | std::ios::binary);
    wal.seekg(48);
    const char byte = static_cast<char>(wal.get() ^ 0x20);
    wal.seekp(48);
    wal.put(byte);
  }
  auto db = open_items(scratch);
  ASSERT_TRUE(db) << db.error().to_string();
  ASSERT_EQ(db->open_warnings().size(), 1u);
  EXPECT_TRUE(db->open_warnings()[0].starts_with("WAL replay dropped 1 statement(s)")) << db->open_warnings()[0];
  EXPECT_TRUE(db->close());
  auto again = open_items(scratch);
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_TRUE(again->open_warnings().empty()) << again->open_warnings()[0];
  EXPECT_TRUE(again->close());
}

// A budget is taken as the module takes it: one past what the write
// engine's nanoseconds can count is unbounded (the step merges four
// generations whole), one below zero is none (the step handles one
// partition and leaves the rest).
TEST(PublicDatabaseTest, AMaintenanceBudgetIsUnboundedPastTheClockAndNoneBelowZero) {
  for (const std::chrono::milliseconds budget : {std::chrono::milliseconds::max(), std::chrono::milliseconds(-5)}) {
    SCOPED_TRACE(budget.count());
    ScratchDir scratch;
    auto db = open_items(scratch);
    ASSERT_TRUE(db) << db.error().to_string();
    for (int generation = 0; generation < 4; ++generation) {
      for (int id = 0; id < 3; ++id) {
        auto inserted = db->execute("INSERT INTO ks.items (id, name) VALUES (" + std::to_string(generation * 3 + id) +
                                    ", 'x')");
        ASSERT_TRUE(inserted) << inserted.error().to_string();
      }
      auto flushed = db->flush();
      ASSERT_TRUE(flushed) << flushed.error().to_string();
    }
    auto step = db->maintenance_step(budget);
    ASSERT_TRUE(step) << step.error().to_string();
    const bool unbounded = budget.count() > 0;
    EXPECT_EQ(step->merges_completed, unbounded ? 1u : 0u);
    EXPECT_EQ(step->work_pending, !unbounded);
    EXPECT_TRUE(db->close());
  }
}

}  // namespace
