/*
 * Checks how finished queries turn into statistics, trace attributes and display names, and how
 * the OpenTelemetry settings are parsed and defaulted. The tests feed events or a made-up start
 * and end time into a fresh QueryStats, then read the outcome back through snapshot() or from the
 * ResultSet the call filled in. Elapsed time ends up in two places at two precisions: milliseconds
 * on the result and a microsecond mean in the statistics. The remaining tests are tables of inputs
 * and exact expected outputs, so a renamed label or a changed default fails here.
 */
#include "query/telemetry.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace hx::query {
namespace {

using std::chrono::microseconds;
using std::chrono::nanoseconds;
using Clock = std::chrono::steady_clock;

TEST(Telemetry, ExecutionTimeReportsAtLeastOneMillisecondOnceTimeHasPassed) {
  struct Case {
    nanoseconds elapsed;
    std::uint64_t expected_ms;
  };
  // Whole milliseconds are truncated, except that a nonzero span below one millisecond is raised
  // to 1. So 1'999'999 ns stays 1 rather than rounding to 2, and 3 s plus 4.5 ms gives 3004. Only
  // a span of exactly zero reports 0.
  const std::vector<Case> cases = {
      {nanoseconds(0), 0},
      {nanoseconds(1), 1},
      {microseconds(400), 1},
      {nanoseconds(1'999'999), 1},
      {nanoseconds(2'000'000), 2},
      {std::chrono::seconds(3) + nanoseconds(4'500'000), 3004},
  };
  for (const auto& c : cases) {
    QueryStats stats;
    ResultSet result;
    // Made-up time points keep the elapsed time exact; reading the real clock would make the 1 ns
    // case impossible to pin down.
    const auto start = Clock::time_point{} + std::chrono::hours(1);
    record_query_telemetry(stats, result, start, start + c.elapsed);
    EXPECT_EQ(result.execution_time_ms, c.expected_ms) << c.elapsed.count() << " ns";
  }
}

TEST(Telemetry, AClockBehindTheStartCountsAsNoTime) {
  QueryStats stats;
  ResultSet result;
  // One hour past the epoch leaves room to step back five seconds and still have a time point
  // after the epoch.
  const auto start = Clock::time_point{} + std::chrono::hours(1);
  record_query_telemetry(stats, result, start, start - std::chrono::seconds(5));
  EXPECT_EQ(result.execution_time_ms, 0u);
  // Both figures must be clamped: a negative span converted to an unsigned count would show up as
  // a huge number, and in the mean it would distort later queries as well.
  EXPECT_EQ(stats.snapshot().avg_execution_time_us, 0u);
}

// The average is the mean over completed queries; failed and running ones
// are counted in total_queries and error_queries only.
TEST(QueryStatsTest, AverageIsOverCompletedQueries) {
  // Only Complete uses micros and rows; the zero defaults let Start and Error be written with the
  // kind alone.
  struct Event {
    enum Kind { Start, Error, Complete } kind;
    std::uint64_t micros = 0;
    std::uint64_t rows = 0;
  };
  struct Case {
    const char* name;
    std::vector<Event> events;
    // Filled by position: total, errors, mean in microseconds, a ratio, rows. The ratio is not
    // compared in this test.
    QueryStatsSnapshot expected;
  };
  // The numbers tell a true mean from near misses. Averaging the old mean with each new time would
  // give 150 for 100, 100, 100, 200, where (300 + 200) / 4 is 125. Dividing by started queries
  // would give 150 instead of 300 after a failure, and 45 instead of 90 with one still running.
  // The last case is 3 / 2, cut to 1.
  const std::vector<Case> cases = {
      {"first completed query sets the average", {{Event::Start}, {Event::Complete, 250, 3}}, {1, 0, 250, 0.0, 3}},
      {"a failed first query does not halve the second's time",
       {{Event::Start}, {Event::Error}, {Event::Start}, {Event::Complete, 300, 0}},
       {2, 1, 300, 0.0, 0}},
      {"three of 100 and one of 200 give 125",
       {{Event::Start}, {Event::Complete, 100},
        {Event::Start}, {Event::Complete, 100},
        {Event::Start}, {Event::Complete, 100},
        {Event::Start}, {Event::Complete, 200}},
       {4, 0, 125, 0.0, 0}},
      {"a running query does not weigh on the average",
       {{Event::Start}, {Event::Start}, {Event::Complete, 90, 2}},
       {2, 0, 90, 0.0, 2}},
      {"the mean truncates", {{Event::Start}, {Event::Complete, 1}, {Event::Start}, {Event::Complete, 2}},
       {2, 0, 1, 0.0, 0}},
  };
  for (const auto& c : cases) {
    QueryStats stats;
    for (const auto& e : c.events) {
      switch (e.kind) {
        case Event::Start: stats.record_start(); break;
        case Event::Error: stats.record_error(); break;
        case Event::Complete: stats.record_completion(microseconds(e.micros), e.rows); break;
      }
    }
    const auto s = stats.snapshot();
    EXPECT_EQ(s.total_queries, c.expected.total_queries) << c.name;
    EXPECT_EQ(s.error_queries, c.expected.error_queries) << c.name;
    EXPECT_EQ(s.avg_execution_time_us, c.expected.avg_execution_time_us) << c.name;
    EXPECT_EQ(s.rows_affected, c.expected.rows_affected) << c.name;
  }
}

TEST(QueryStatsTest, TelemetryFoldsTheResultIntoTheStatistics) {
  QueryStats stats;
  stats.record_start();
  ResultSet result;
  // Set before the call, because the row count is taken from the result at that moment.
  result.rows_affected = 7;
  const auto start = Clock::time_point{} + std::chrono::hours(1);
  // 1500 µs shows the two precisions side by side: the mean keeps 1500 while the result's
  // milliseconds truncate to 1.
  record_query_telemetry(stats, result, start, start + microseconds(1500));
  const auto s = stats.snapshot();
  EXPECT_EQ(s.avg_execution_time_us, 1500u);
  EXPECT_EQ(s.rows_affected, 7u);
  EXPECT_EQ(result.execution_time_ms, 1u);
}

// Whatever stage fails, the query is an error and leaves the mean alone.
TEST(QueryStatsTest, CountedQueriesFailOrComplete) {
  // One QueryStats serves both calls, so the counts after the second include the first: two
  // queries, still one error. Nothing here calls record_start or record_error, as
  // run_counted_query does that counting itself.
  QueryStats stats;
  const auto failed = run_counted_query(stats, [] () -> Result<ResultSet> {
    return fail(Error::query_execution("optimizer refused the plan"));
  });
  ASSERT_FALSE(failed.has_value());
  // The callable's error reaches the caller with its message unchanged.
  EXPECT_EQ(failed.error().message(), "optimizer refused the plan");
  auto s = stats.snapshot();
  EXPECT_EQ(s.total_queries, 1u);
  EXPECT_EQ(s.error_queries, 1u);
  EXPECT_EQ(s.avg_execution_time_us, 0u);

  const auto done = run_counted_query(stats, [] () -> Result<ResultSet> {
    ResultSet r;
    r.rows_affected = 2;
    return r;
  });
  ASSERT_TRUE(done.has_value());
  s = stats.snapshot();
  EXPECT_EQ(s.total_queries, 2u);
  EXPECT_EQ(s.error_queries, 1u);
  EXPECT_EQ(s.rows_affected, 2u);
}

// Hits over lookups: a miss after a hit lowers the ratio again, so the
// figure says what share of plans came from the cache.
TEST(QueryStatsTest, CacheHitRatioIsHitsOverLookups) {
  struct Case {
    const char* name;
    std::vector<bool> lookups;  // true: a hit
    double expected;
  };
  // Without lookups the ratio is defined as 0.0, not the NaN that 0 / 0 would give. The fourth
  // case goes 0, 1/2, 1/3 as its lookups arrive.
  const std::vector<Case> cases = {
      {"no lookup yet", {}, 0.0},
      {"one miss", {false}, 0.0},
      {"a miss then a hit of the same text", {false, true}, 0.5},
      {"miss, hit, then another text's miss", {false, true, false}, 1.0 / 3.0},
      {"three hits after one miss", {false, true, true, true}, 0.75},
      {"hits only", {true, true}, 1.0},
  };
  for (const auto& c : cases) {
    QueryStats stats;
    for (bool hit : c.lookups) stats.record_cache_lookup(hit);
    EXPECT_DOUBLE_EQ(stats.snapshot().cache_hit_ratio, c.expected) << c.name;
  }
}

TEST(Telemetry, AccessPathNames) {
  struct Case {
    AccessPath path;
    std::string_view expected;
  };
  // Every fallback reason, the reserved ones included, shares one name, so the label tells that a
  // fallback happened but not why.
  const std::vector<Case> cases = {
      {AccessPath::FallbackNoSchema, "fallback_full_scan"},
      {AccessPath::FallbackKeyNotRestricted, "fallback_full_scan"},
      {AccessPath::FallbackKeyNotEncodable, "fallback_full_scan"},
      {AccessPath::FallbackMetadataScan, "fallback_full_scan"},
      {AccessPath::FallbackReserved4, "fallback_full_scan"},
      {AccessPath::FallbackReserved5, "fallback_full_scan"},
      {AccessPath::FullScan, "full_scan"},
      {AccessPath::PartitionLookup, "partition_lookup"},
      {AccessPath::MultiPartitionLookup, "multi_partition_lookup"},
      {AccessPath::ClusteringSlice, "clustering_slice"},
      {AccessPath::MetadataPartitionLookup, "metadata_partition_lookup"},
      {AccessPath::StreamingPartitionLookup, "streaming_partition_lookup"},
      {AccessPath::Unknown, "unknown"},
  };
  for (const auto& c : cases) {
    // The number identifies the failing case, which the shared fallback name could not.
    EXPECT_EQ(telemetry_access_path_name(c.path), c.expected) << static_cast<int>(c.path);
  }
}

TEST(Telemetry, PlanTypeNamesCompareExactly) {
  struct Case {
    std::optional<std::string> plan_type;
    std::string_view expected;
  };
  // Matching respects case and does not trim, so a trailing blank is enough to give "other". A
  // plan type that is present but not listed is "other"; "unknown" is kept for an absent one.
  const std::vector<Case> cases = {
      {"TableScan", "table_scan"},     {"IndexScan", "index_scan"},    {"RangeScan", "range_scan"},
      {"PointLookup", "point_lookup"}, {"Aggregation", "aggregation"}, {"Join", "join"},
      {"Subquery", "subquery"},        {"tablescan", "other"},         {"TableScan ", "other"},
      {"", "other"},                   {std::nullopt, "unknown"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(telemetry_plan_type_name(c.plan_type), c.expected) << c.plan_type.value_or("<none>");
  }
}

TEST(Telemetry, TraceAttributesInOrder) {
  ResultSet result;
  result.access_path = AccessPath::FallbackMetadataScan;
  result.plan_type = "PointLookup";
  // Callers may rely on position, so the order is checked along with the keys. The values are the
  // mapped names, not the raw plan type or enumerator.
  const auto attributes = query_trace_attributes(result);
  EXPECT_EQ(attributes[0].key, "halvex.subsystem");
  EXPECT_EQ(attributes[0].value, "query");
  EXPECT_EQ(attributes[1].key, "halvex.query.access_path");
  EXPECT_EQ(attributes[1].value, "fallback_full_scan");
  EXPECT_EQ(attributes[2].key, "halvex.query.plan_type");
  EXPECT_EQ(attributes[2].value, "point_lookup");
}

TEST(OtelSettings, ParseProtocol) {
  struct Case {
    std::string_view text;
    std::optional<OtelProtocol> expected;
  };
  // Case and surrounding white space are ignored, but the rest must equal a known spelling:
  // "grpcs" and "http2" are not accepted by their prefix, and an inner space is not a separator.
  // Unrecognised text gives nullopt, which leaves the choice of a fallback to the caller.
  const std::vector<Case> cases = {
      {"grpc", OtelProtocol::Grpc},
      {"GRPC", OtelProtocol::Grpc},
      {"http", OtelProtocol::Http},
      {" HTTP/PROTOBUF\n", OtelProtocol::Http},
      {"http-protobuf", OtelProtocol::Http},
      {"HttpBinary", OtelProtocol::Http},
      {"\u3000grpc\u00a0", OtelProtocol::Grpc},  // Unicode white space is trimmed too
      {"grpcs", std::nullopt},
      {"http2", std::nullopt},
      {" \t\n", std::nullopt},
      {"", std::nullopt},
      {"http protobuf", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_otel_protocol(c.text), c.expected) << c.text;
}

TEST(OtelSettings, Defaults) {
  const OtelConfig config;
  EXPECT_FALSE(config.enabled);
  // The endpoint and protocol defaults belong together, since this is the customary OTLP port for
  // gRPC; change one only with the other.
  EXPECT_EQ(config.endpoint, "http://localhost:4317");
  EXPECT_EQ(config.protocol, OtelProtocol::Grpc);
  // Pins the enumerator's number, so reordering or inserting protocols before Http fails here.
  EXPECT_EQ(static_cast<int>(OtelProtocol::Http), 1);
  EXPECT_EQ(config.service_name, "halvex");
  EXPECT_EQ(config.service_version, "0.13.0");
  EXPECT_EQ(config.sampling_ratio, 1.0);
  EXPECT_EQ(config.timeout, std::chrono::milliseconds(10000));
}

}  // namespace
}  // namespace hx::query
