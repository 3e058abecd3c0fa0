/*
 * Checks that a SELECT answer streamed row by row matches Cassandra's recorded rows or the plain
 * executor's, and that errors, stops and moves leave the stream in a known state. Query text is
 * parsed and planned; the plan settles whether the stream takes the Lookup or the Producer route,
 * and the result's next() then gives a row, an error or the end. Generated bundles the table set,
 * engine and executor that the hand-written stream tests share. A live stream has a task behind
 * it, counted by running_stream_tasks(), so the lifecycle tests control carefully when a result is
 * destroyed.
 */
#include "query/select_stream.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cql/select/select_parser.h"
#include "engine/engine_fixtures.h"
#include "query/generated_answers.h"
#include "query/select_corpus.h"
#include "test_support/cassandra_rows_json.h"
#include "test_support/stop_after.h"
#include "test_support/temp_dir.h"

namespace hx::query {
namespace {

namespace fs = std::filesystem;
using test::Json;

// Rows a test streams are few; 2 makes the task wait on the consumer.
constexpr std::uint64_t kSmallBuffer = 2;
// Large enough that rows travel in batches of several.
constexpr std::uint64_t kBatchingBuffer = 256;
constexpr std::uint64_t kChunk = 10000;

// Parses, then plans, and passes on the error of whichever step refuses. The plan is shared and
// const, so one plan can be asked for its route and then streamed.
Result<std::shared_ptr<const SelectPlan>> plan_of(const SelectExecutor& executor, const std::string& text) {
  HX_ASSIGN_OR_RETURN(cql::SelectStatement statement, cql::parse_select(text));
  HX_ASSIGN_OR_RETURN(SelectPlan plan, executor.plan(std::move(statement)));
  return std::make_shared<const SelectPlan>(std::move(plan));
}

// A refusal by the parser, the planner or execute_streaming itself comes back through the same
// Result, so a test cannot tell from the call alone which step refused.
Result<StreamingQueryResult> stream(const std::shared_ptr<const SelectExecutor>& executor, const std::string& text,
                                    std::uint64_t buffer = kSmallBuffer) {
  HX_ASSIGN_OR_RETURN(std::shared_ptr<const SelectPlan> plan, plan_of(*executor, text));
  return execute_streaming(executor, std::move(plan), buffer, kChunk);
}

// Every row of the stream, or the error that ended it.
Result<std::vector<ResultRow>> drain(StreamingQueryResult& result) {
  std::vector<ResultRow> rows;
  while (true) {
    // Two layers are unpacked here: an error leaves the function at once and drops the rows
    // gathered so far, while an empty optional is the normal end. A test that needs the rows
    // before an error must call next() itself.
    HX_ASSIGN_OR_RETURN(std::optional<ResultRow> row, result.next());
    if (!row) return rows;
    rows.push_back(std::move(*row));
  }
}

// The streamed answer as a result set: the stream's columns and rows.
Result<ResultSet> answer_streamed(const std::shared_ptr<const SelectExecutor>& executor, const std::string& text) {
  HX_ASSIGN_OR_RETURN(StreamingQueryResult result, stream(executor, text));
  ResultSet out;
  out.columns = result.columns;
  HX_ASSIGN_OR_RETURN(out.rows, drain(result));
  return out;
}

// An open generated table set, by default set5_sizes in the oa format. The answers to compare with
// come from set_dir, even when data_dir points the engine at another copy of the data.
class Generated {
 public:
  explicit Generated(const std::string& format = "oa", const std::string& set = "set5_sizes",
                     const fs::path& data_dir = {})
      : set_dir(test::generated_set(format, set)),
        engine(testing::open_generated(set_dir, data_dir)),
        executor(std::make_shared<const SelectExecutor>(engine, std::make_shared<corpus::ReferenceClock>())) {}

  std::vector<Json> live_rows(const std::string& key) const { return testing::live_rows(set_dir, key); }
  std::map<std::string, CqlType> column_types(const std::string& key) const {
    return testing::column_types(*engine, key);
  }

  // The order of these three fields matters: members are initialized in declaration order, the
  // engine is opened from set_dir, and the executor is built from the engine.
  fs::path set_dir;
  std::shared_ptr<StorageEngine> engine;
  std::shared_ptr<const SelectExecutor> executor;
};

// Our rows equal Cassandra's, in order; we hold no column it does not name.
void expect_streamed_rows(const std::vector<ResultRow>& rows, const std::vector<Json>& expected,
                 const std::map<std::string, CqlType>& types) {
  // An ASSERT here returns from this helper only; the calling test carries on with its next step.
  // The equal sizes also keep rows[i] in range below.
  ASSERT_EQ(rows.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    Json actual = Json::object();
    // Only the names Cassandra gives are looked up. A column our row lacks becomes a JSON null, so
    // it differs from any expected value that is not null; an extra column of ours goes unseen
    // until the count below.
    for (const auto& [name, unused] : expected[i].items()) {
      const Value* v = rows[i].find(name);
      actual[name] = v == nullptr ? Json(nullptr) : test::value_json(types.at(name), *v);
    }
    const std::string d = test::first_difference(expected[i], actual, "row " + std::to_string(i), "streamed");
    ASSERT_EQ(d, "") << d;
    // Catches what the comparison by name cannot: a surplus column, or one that is absent where
    // Cassandra shows an explicit null.
    ASSERT_EQ(rows[i].values.size(), expected[i].size()) << "row " << i;
  }
}

// --- Route choice -----------------------------------------------------------

TEST(StreamRouteTest, OnlyPlansWithoutInMemoryStepsReadStorageDirectly) {
  struct Case {
    const char* query;
    StreamRoute route;
  };
  const std::vector<Case> cases = {
      {"SELECT * FROM t", StreamRoute::Lookup},
      {"SELECT * FROM t LIMIT 0", StreamRoute::Lookup},
      {"SELECT * FROM t WHERE k = 1", StreamRoute::Lookup},
      {"SELECT * FROM t WHERE k IN (2, 1)", StreamRoute::Lookup},
      {"SELECT * FROM t PER PARTITION LIMIT 1 LIMIT 5 OFFSET 2", StreamRoute::Lookup},
      {"SELECT b, a FROM t", StreamRoute::Lookup},
      {"SELECT b, a, b FROM t", StreamRoute::Lookup},
      {"SELECT a, c FROM t WHERE c = 1 ALLOW FILTERING", StreamRoute::Lookup},
      // The scan reads c for the restriction; the projection drops it.
      {"SELECT a, b FROM t WHERE c = 1", StreamRoute::Producer},
      {"SELECT a AS x FROM t", StreamRoute::Producer},
      {"SELECT a AS a FROM t", StreamRoute::Producer},
      {"SELECT writetime(v) FROM t", StreamRoute::Producer},
      {"SELECT ttl(v) FROM t WHERE k = 1", StreamRoute::Producer},
      {"SELECT DISTINCT a FROM t", StreamRoute::Producer},
      {"SELECT COUNT(*) FROM t", StreamRoute::Producer},
      {"SELECT a, COUNT(*) FROM t GROUP BY a", StreamRoute::Producer},
      {"SELECT * FROM t ORDER BY c", StreamRoute::Producer},
      {"SELECT * FROM t WHERE v LIKE 'a%'", StreamRoute::Producer},
      {"SELECT * FROM t WHERE k = 1 OR k = 2", StreamRoute::Producer},
  };
  for (const Case& c : cases) {
    auto statement = cql::parse_select(c.query);
    ASSERT_TRUE(statement) << c.query << ": " << statement.error().to_string();
    // The optimizer is called without an engine, so table t need not exist and only the shape of
    // the statement counts. That is also why LIMIT 0 gets a plan here, although a stream of such a
    // query is refused.
    auto plan = SelectOptimizer::optimize(std::move(*statement));
    ASSERT_TRUE(plan) << c.query << ": " << plan.error().to_string();
    EXPECT_EQ(stream_route(*plan), c.route) << c.query;
  }
}

// --- Cassandra's answers through the stream ---------------------------------

class StreamedCorpusTest : public ::testing::TestWithParam<corpus::Corpus> {};

// The corpus check asks for its answers through a callback, so streaming is put under test merely
// by passing answer_streamed. The rows travel through the small buffer of 2.
TEST_P(StreamedCorpusTest, AnswersAreCassandras) {
  auto engine = corpus::open_engine(GetParam());
  ASSERT_TRUE(engine) << engine.error().to_string();
  const auto executor = std::make_shared<const SelectExecutor>(*engine, std::make_shared<corpus::ReferenceClock>());
  corpus::check_answers(GetParam(), **engine,
                        [&](const std::string& query) { return answer_streamed(executor, query); });
}

INSTANTIATE_TEST_SUITE_P(Generated, StreamedCorpusTest, ::testing::ValuesIn(corpus::corpora()), corpus::case_name);

// --- Limits on both routes --------------------------------------------------

// Cassandra's live rows with the limits applied as CQL applies them: per
// partition first, then OFFSET, then LIMIT. `by_key` orders the partitions
// by their key value, as Cassandra answers an IN list; otherwise they keep
// the storage (token) order.
std::vector<Json> limited(std::vector<Json> rows, const std::vector<int>& keys, bool by_key,
                          std::optional<std::uint64_t> per_partition, std::uint64_t offset,
                          std::optional<std::uint64_t> limit) {
  // No keys means no restriction, so every partition stays in.
  if (!keys.empty()) {
    std::erase_if(rows, [&](const Json& r) {
      return std::find(keys.begin(), keys.end(), r.at("pk").get<int>()) == keys.end();
    });
  }
  if (by_key) {
    // The sort must be stable: it compares pk alone, and rows of one partition have to keep their
    // stored order.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Json& a, const Json& b) { return a.at("pk").get<int>() < b.at("pk").get<int>(); });
  }
  std::vector<Json> out;
  std::map<Json, std::uint64_t> counts;
  // The rows can be moved out because the vector was passed by value; the caller's list stays
  // whole for the next case.
  for (Json& r : rows) {
    // The count is taken before the increment: with a limit of 2, a partition's rows see 0, 1, 2,
    // so the first two pass and the third is dropped. Without a per-partition limit nothing is
    // counted.
    if (per_partition && counts[r.at("pk")]++ >= *per_partition) continue;
    // Rows skipped here have already used up their partition's allowance. For PER PARTITION LIMIT
    // 1 LIMIT 5 OFFSET 2, the single rows of the first two partitions are skipped and those of the
    // next five are kept.
    if (offset > 0) {
      --offset;
      continue;
    }
    // Tested before the row is added, so a limit of 0 would give no rows.
    if (limit && out.size() >= *limit) break;
    out.push_back(std::move(r));
  }
  return out;
}

// Runs each query with both buffer sizes and compares it with a plain in-memory model of the
// limits, limited(). The expected route is checked as well, so a change in routing cannot quietly
// leave one route untested.
TEST(StreamLimitsTest, LimitsHoldOnBothRoutes) {
  struct Case {
    std::string query;
    StreamRoute route;
    std::vector<int> keys;  // the partitions an IN or = reads; empty: all
    bool by_key;
    std::optional<std::uint64_t> per_partition;
    std::uint64_t offset;
    std::optional<std::uint64_t> limit;
  };
  // Aliasing each column to its own name sends the same query through the
  // whole pipeline, with the same rows to expect.
  const std::string all = "SELECT * FROM set5_sizes.wide";
  const std::string aliased = "SELECT pk AS pk, ck AS ck, v AS v FROM set5_sizes.wide";
  const std::vector<Case> cases = {
      {all + " LIMIT 5", StreamRoute::Lookup, {}, false, {}, 0, 5},
      {all + " LIMIT 5 OFFSET 3998", StreamRoute::Lookup, {}, false, {}, 3998, 5},
      {all + " PER PARTITION LIMIT 2", StreamRoute::Lookup, {}, false, 2, 0, {}},
      {all + " PER PARTITION LIMIT 1 LIMIT 5 OFFSET 2", StreamRoute::Lookup, {}, false, 1, 2, 5},
      {all + " PER PARTITION LIMIT 3 LIMIT 4 OFFSET 1", StreamRoute::Lookup, {}, false, 3, 1, 4},
      {all + " LIMIT 100000 OFFSET 4005", StreamRoute::Lookup, {}, false, {}, 4005, 100000},
      {all + " WHERE pk = 1 LIMIT 10 OFFSET 3995", StreamRoute::Lookup, {1}, false, {}, 3995, 10},
      {all + " WHERE pk IN (2, 1, 0) PER PARTITION LIMIT 2 LIMIT 4 OFFSET 1", StreamRoute::Lookup, {0, 1, 2}, true,
       2, 1, 4},
      {"SELECT v, ck, pk FROM set5_sizes.wide PER PARTITION LIMIT 2 LIMIT 5", StreamRoute::Lookup, {}, false, 2, 0,
       5},
      {aliased + " LIMIT 5 OFFSET 3998", StreamRoute::Producer, {}, false, {}, 3998, 5},
      {aliased + " PER PARTITION LIMIT 1 LIMIT 5 OFFSET 2", StreamRoute::Producer, {}, false, 1, 2, 5},
      {aliased + " PER PARTITION LIMIT 3 LIMIT 4 OFFSET 1", StreamRoute::Producer, {}, false, 3, 1, 4},
      {aliased + " WHERE pk IN (2, 1, 0) PER PARTITION LIMIT 2 LIMIT 4 OFFSET 1", StreamRoute::Producer, {0, 1, 2},
       true, 2, 1, 4},
      {all + " WHERE pk = 1 ORDER BY ck LIMIT 10 OFFSET 3995", StreamRoute::Producer, {1}, false, {}, 3995, 10},
  };
  Generated db;
  const auto live = db.live_rows("set5_sizes.wide");
  // The offsets in the cases are chosen for this count. OFFSET 4005 leaves exactly one row however
  // large the LIMIT, and OFFSET 3998 LIMIT 5 takes the rows at indexes 3998 to 4002, close to the
  // end but not past it.
  ASSERT_EQ(live.size(), 4006u);
  const auto types = db.column_types("set5_sizes.wide");
  for (const std::uint64_t buffer : {kSmallBuffer, kBatchingBuffer}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(fmt::format("{} (buffer {})", c.query, buffer));
      // plan_of is used instead of stream() because the route is read from the very plan that is
      // then executed.
      auto plan = plan_of(*db.executor, c.query);
      ASSERT_TRUE(plan) << plan.error().to_string();
      EXPECT_EQ(stream_route(**plan), c.route);
      auto result = execute_streaming(db.executor, *plan, buffer, kChunk);
      ASSERT_TRUE(result) << result.error().to_string();
      auto rows = drain(*result);
      ASSERT_TRUE(rows) << rows.error().to_string();
      expect_streamed_rows(*rows, limited(live, c.keys, c.by_key, c.per_partition, c.offset, c.limit), types);
      // Rows passed over by OFFSET or cut by a limit must not be counted, only those handed out.
      EXPECT_EQ(result->rows_received(), rows->size());
    }
  }
}

// --- What the stream says about itself --------------------------------------

TEST(StreamResultTest, EachRouteDescribesItsResultAsItKnowsIt) {
  Generated db;
  auto lookup = stream(db.executor, "SELECT * FROM set5_sizes.wide WHERE pk = 0");
  ASSERT_TRUE(lookup) << lookup.error().to_string();
  // These fields are read before any row is taken: on this route the total, the plan type and the
  // access path are all left unset.
  EXPECT_EQ(lookup->total_rows, std::nullopt);
  EXPECT_EQ(lookup->plan_type, std::nullopt);
  EXPECT_TRUE(lookup->access_path_names.empty());
  EXPECT_EQ(lookup->access_path, AccessPath::Unknown);
  EXPECT_EQ(lookup->expected_total, std::nullopt);
  std::vector<std::string> names;
  // Cassandra's order for *: keys first.
  for (const ResultColumn& c : lookup->columns) names.push_back(c.name);
  EXPECT_EQ(names, (std::vector<std::string>{"pk", "ck", "v"}));

  auto producer = stream(db.executor, "SELECT * FROM set5_sizes.wide WHERE pk = 0 ORDER BY ck DESC");
  ASSERT_TRUE(producer) << producer.error().to_string();
  // The total is already there before the first next(), unlike on the Lookup route.
  EXPECT_EQ(producer->total_rows, 3u);
  EXPECT_EQ(producer->plan_type, "PointLookup");
  EXPECT_EQ(producer->access_path, AccessPath::PartitionLookup);
  EXPECT_EQ(producer->access_path_names, (std::vector<std::string>{"partition_lookup"}));
  EXPECT_EQ(producer->expected_total, std::nullopt);

  // After the end, the end again; the count is of rows handed out.
  for (StreamingQueryResult* r : {&*lookup, &*producer}) {
    auto rows = drain(*r);
    ASSERT_TRUE(rows) << rows.error().to_string();
    EXPECT_EQ(rows->size(), 3u);
    EXPECT_EQ(r->rows_received(), 3u);
    // Asked twice, so that the end is shown to be a lasting state and not a single answer.
    for (int i = 0; i < 2; ++i) {
      auto again = r->next();
      ASSERT_TRUE(again);
      EXPECT_FALSE(again->has_value());
    }
  }
}

// The error has to come from the call that opens the stream, not from a later next(), so a caller
// who gets a result knows that its query was accepted.
TEST(StreamResultTest, RefusalsComeFromTheCallBeforeAnyRow) {
  struct Case {
    std::string query;
    std::uint64_t buffer;
    ErrorKind kind;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"SELECT * FROM set5_sizes.wide", 0, ErrorKind::QueryExecution, "buffer size"},
      {"SELECT * FROM set5_sizes.nothing", 4, ErrorKind::QueryExecution, "does not exist"},
      {"SELECT COUNT(*) FROM set5_sizes.nothing", 4, ErrorKind::QueryExecution, "does not exist"},
      // Refused as the executor refuses it, on either route.
      {"SELECT * FROM set5_sizes.wide WHERE v = 'x'", 4, ErrorKind::QueryExecution, "ALLOW FILTERING"},
      {"SELECT * FROM set5_sizes.wide LIMIT 0", 4, ErrorKind::QueryExecution, "strictly positive"},
      {"SELECT * FROM set5_sizes.wide WHERE token(ck) > 0", 4, ErrorKind::QueryExecution, "all partition key components"},
  };
  Generated db;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    auto result = stream(db.executor, c.query, c.buffer);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), c.kind);
    // The kind is the same in every case, so the message is what tells one refusal from another.
    EXPECT_NE(result.error().to_string().find(c.message), std::string::npos) << result.error().to_string();
  }
  // A refused call must leave no task behind. The count is not tied to one stream, so a leftover
  // from any of the cases would show here.
  EXPECT_EQ(running_stream_tasks(), 0u);
}

// --- Early stop, errors, back-pressure ---------------------------------------

TEST(StreamLifecycleTest, AConsumerThatStopsEarlyEndsTheTask) {
  Generated db;
  // Whatever a first read keeps (decoders, schemas) is kept before the
  // count is taken.
  ASSERT_TRUE(db.engine->read_set("set5_sizes.many"));
  // This vector holds references of its own to the readers, so the baseline below includes them
  // and stays comparable as long as the vector lives.
  const auto readers = db.engine->readers_for_table("set5_sizes.many");
  ASSERT_FALSE(readers.empty());
  const long held = readers.front().use_count();
  // One query for each route: the plain one reads by Lookup, the aliased one goes through the
  // Producer.
  for (const char* query : {"SELECT * FROM set5_sizes.many",
                            "SELECT pk AS pk, v AS v FROM set5_sizes.many"}) {
    SCOPED_TRACE(query);
    {
      // A buffer of 1 against a table of 20000 rows keeps the task waiting on its consumer, so it
      // is sure to be unfinished after three rows. The enclosing block destroys the result before
      // the checks that follow it.
      auto result = stream(db.executor, query, 1);
      ASSERT_TRUE(result) << result.error().to_string();
      for (int i = 0; i < 3; ++i) {
        auto row = result->next();
        ASSERT_TRUE(row && *row);
      }
      EXPECT_EQ(result->rows_received(), 3u);
      EXPECT_EQ(running_stream_tasks(), 1u);
    }
    // The result waited for its task: nothing still runs or holds the
    // table's generations.
    EXPECT_EQ(running_stream_tasks(), 0u);
    EXPECT_EQ(readers.front().use_count(), held);
  }
}

// A wait the caller stops takes no row: the stream goes on where it was,
// and gives every row once, in order.
TEST(StreamLifecycleTest, AWaitTheCallerStopsTakesNoRowAndTheStreamGoesOn) {
  Generated db;
  const std::string query = "SELECT * FROM set5_sizes.many";
  // The answer without streaming is the reference for both the number and the order of rows.
  auto whole = db.executor->execute(query);
  ASSERT_TRUE(whole) << whole.error().to_string();
  auto result = stream(db.executor, query, kBatchingBuffer);
  ASSERT_TRUE(result) << result.error().to_string();
  std::vector<ResultRow> got;
  int stops = 0;
  // Runs one take under an interrupt check that stops at once. The check is installed only for the
  // length of this call, so the ordinary next_batch() calls in between are not interrupted.
  auto stopped_at_once = [&](auto take) {
    test::StopAfter stop(0);
    const ScopedInterruptCheck installed(stop);
    return take();
  };
  // The per-row call first: nothing is at hand before the first wait.
  auto first = stopped_at_once([&] { return result->next(); });
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().kind(), ErrorKind::Interrupted);
  // Each round tries a stopped take and then an ordinary one. The ordinary take moves the stream
  // forward, so the loop ends even if every stopped take fails.
  while (true) {
    std::vector<ResultRow> none;
    auto stopped = stopped_at_once([&] { return result->next_batch(none); });
    if (stopped) {
      // Rows at hand need no wait.
      for (ResultRow& row : none) got.push_back(std::move(row));
      // False from next_batch() means the end; rows it may have filled in were saved just above.
      if (!*stopped) break;
    } else {
      EXPECT_EQ(stopped.error().kind(), ErrorKind::Interrupted);
      // A stopped call must leave the output vector empty. Rows placed there would be thrown away
      // with it and be missing from the total.
      EXPECT_TRUE(none.empty());
      ++stops;
    }
    std::vector<ResultRow> rows;
    auto more = result->next_batch(rows);
    ASSERT_TRUE(more) << more.error().to_string();
    if (!*more) break;
    for (ResultRow& row : rows) got.push_back(std::move(row));
  }
  // Guards against an empty success: if no batch had been interrupted, the comparison below would
  // prove nothing about stops. The first next() is not counted in stops.
  EXPECT_GT(stops, 1);
  ASSERT_EQ(got.size(), whole->rows.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i].partition_key.bytes(), whole->rows[i].partition_key.bytes()) << i;
  }
}

TEST(StreamLifecycleTest, AMovedResultKeepsItsStreamAndAReplacedOneEnds) {
  Generated db;
  auto first = stream(db.executor, "SELECT * FROM set5_sizes.many", 1);
  ASSERT_TRUE(first) << first.error().to_string();
  // The moved-to result has to carry on the same stream, although its task was started for the
  // object moved from.
  StreamingQueryResult moved = std::move(*first);
  auto row = moved.next();
  ASSERT_TRUE(row && *row);
  auto second = stream(db.executor, "SELECT * FROM set5_sizes.wide WHERE pk = 0", 1);
  ASSERT_TRUE(second) << second.error().to_string();
  // Both tasks still wait: each has more rows to send than its buffer of 1 can take.
  EXPECT_EQ(running_stream_tasks(), 2u);
  // Assigning over a live stream ends it before the assignment returns, which is why the count can
  // be checked straight away.
  moved = std::move(*second);
  EXPECT_EQ(running_stream_tasks(), 1u);
  // Three rows are the answer of the second query, so the assignment ended the old stream and left
  // the new one working.
  auto rows = drain(moved);
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->size(), 3u);
}

TEST(StreamLifecycleTest, AScanThatFailsDeliversItsRowsThenTheErrorThenTheEnd) {
  // Every row decodes; the digest fails once the scan has read it all,
  // after the rows were sent.
  test::TempDir dir;
  const fs::path data_dir = testing::copy_failing_its_digest(dir.path());
  ASSERT_FALSE(data_dir.empty());
  Generated db("oa", "set4_compression", data_dir);
  ASSERT_NE(db.engine, nullptr);
  // The table has 160 rows: a buffer of 4 makes the task wait for its consumer before it reaches
  // the failure, while 256 has room for the whole table.
  for (const std::uint64_t buffer : {std::uint64_t{4}, kBatchingBuffer}) {
    SCOPED_TRACE(fmt::format("buffer {}", buffer));
    auto result = stream(db.executor, "SELECT * FROM set4_compression.c_none", buffer);
    ASSERT_TRUE(result) << result.error().to_string();
    std::vector<ResultRow> delivered;
    // Read by hand, since drain() would discard the delivered rows on the error. The loop stops at
    // either an error or the end, and the assertion after it accepts only the error.
    Result<std::optional<ResultRow>> item = result->next();
    while (item && *item) {
      delivered.push_back(std::move(**item));
      item = result->next();
    }
    ASSERT_FALSE(item) << "the scan ended without its error after " << delivered.size() << " rows";
    EXPECT_NE(item.error().to_string().find("Digest"), std::string::npos) << item.error().to_string();
    EXPECT_EQ(result->rows_received(), delivered.size());
    // The error is reported once; after it the stream answers with the end and does not repeat the
    // error, and the row count stays as it was.
    auto end = result->next();
    ASSERT_TRUE(end);
    EXPECT_FALSE(end->has_value());
    EXPECT_EQ(result->rows_received(), delivered.size());

    // The rows before the error are the table's first ones, in order.
    Generated whole("oa", "set4_compression");
    auto full = stream(whole.executor, "SELECT * FROM set4_compression.c_none");
    ASSERT_TRUE(full);
    auto expected = drain(*full);
    ASSERT_TRUE(expected);
    ASSERT_EQ(expected->size(), 160u);
    // Without at least one row the loop below would pass without comparing anything. The upper
    // bound keeps its index inside the expected rows.
    ASSERT_GT(delivered.size(), 0u);
    ASSERT_LE(delivered.size(), expected->size());
    const CqlType int_type(CqlType::Kind::Int);
    for (size_t i = 0; i < delivered.size(); ++i) {
      for (const char* column : {"pk", "ck"}) {
        const Value* ours = delivered[i].find(column);
        const Value* theirs = (*expected)[i].find(column);
        ASSERT_TRUE(ours != nullptr && theirs != nullptr);
        ASSERT_EQ(test::value_json(int_type, *ours), test::value_json(int_type, *theirs)) << "row " << i;
      }
    }
  }
}

// The main thread polls the counter while the consumer takes rows, so the counter has to be
// readable during next() and must never go backwards.
TEST(StreamLifecycleTest, RowsReceivedIsReadWhileAnotherThreadDrains) {
  Generated db;
  auto result = stream(db.executor, "SELECT * FROM set5_sizes.many", 3);
  ASSERT_TRUE(result) << result.error().to_string();
  std::atomic<std::uint64_t> drained{0};
  std::atomic<bool> done{false};
  std::thread consumer([&] {
    auto rows = drain(*result);
    // A failed drain is turned into 0, so it shows up in the count check after the join.
    drained = rows ? rows->size() : 0;
    done = true;
  });
  std::uint64_t last = 0;
  bool monotonic = true;
  while (!done) {
    const std::uint64_t now = result->rows_received();
    // Collected in a flag instead of asserted on the spot: leaving the test here would destroy a
    // thread that is not yet joined, which ends the process.
    monotonic = monotonic && now >= last;
    last = now;
    std::this_thread::yield();
  }
  // Joined before the final checks, and before result goes away, because the thread uses it by
  // reference.
  consumer.join();
  EXPECT_TRUE(monotonic);
  EXPECT_EQ(drained.load(), 20000u);
  EXPECT_EQ(result->rows_received(), 20000u);
}

}  // namespace
}  // namespace hx::query
