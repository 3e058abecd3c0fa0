// What our flush and our compaction record in a generation's Statistics.db
// of the figures a node reads a generation by (the clusterings it covers,
// its minimum and maximum timestamps, local deletion times and TTLs), for
// the statements Cassandra applied in
// tests/data/cassandra-generated/covered-clusterings: range tombstones open
// at either end, inclusive and exclusive, on ascending and descending
// columns and over prefixes of two columns, beside rows, static rows,
// partition, row and cell deletions and expiring cells. Each table's
// statements go through a write engine of its own, flushed where Cassandra
// flushed, then compacted by maintenance steps into one generation; every
// figure must be the one Cassandra 4.1's reading of its own generation gives
// (the fixture tool's metadata command: nb/metadata.jsonl for the flushes,
// nb/compacted-metadata.jsonl for its compaction of them).
//
// tools/cassandra-fixtures/writer-metadata.sh has Cassandra read the
// generations written here (HALVEX_WRITTEN_COVERED names the directory they
// are kept in): its reading of their Statistics.db, and a node's answers of
// the set's SELECTs on them, each against the same of Cassandra's own
// generations. It records, in tests/data/writer/cassandra-metadata-check.tsv,
// the CRC-32 of each Statistics.db and Data.db it found equal; every
// generation written here must still be one of those.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/crc32.h"
#include "format/statistics/statistics_image.h"
#include "schema/files/cql_loader.h"
#include "test_support/cassandra_rows_json.h"
#include "test_support/file_bytes.h"
#include "test_support/temp_dir.h"
#include "write/write_engine.h"

namespace hx::covered_clusterings_test {
namespace {

namespace fs = std::filesystem;
using test::Json;

// The clock Cassandra applied the statements at.
constexpr std::int64_t kApplySeconds = 1'717'200'000;
constexpr std::int64_t kMicros = 1'000'000;
constexpr std::string_view kKeyspace = "cov";
// What Cassandra's reading of an "nb" Statistics.db says for no deletion.
constexpr std::int32_t kNoDeletionTime = 0x7FFFFFFF;
// The figures compared, as the metadata command names them.
constexpr const char* kFigures[] = {"minTimestamp",        "maxTimestamp", "minLocalDeletionTime",
                                    "maxLocalDeletionTime", "minTTL",       "maxTTL",
                                    "minClusteringValues", "maxClusteringValues"};

fs::path corpus_dir() { return test::test_data_dir() / "cassandra-generated" / "covered-clusterings"; }

std::string table_of(const std::string& statement) {
  static const std::regex name(R"((?:INTO|UPDATE|FROM)\s+cov\.(\w+))", std::regex::icase);
  std::smatch m;
  return std::regex_search(statement, m, name) ? m[1].str() : std::string();
}

Json hex_values(const std::vector<std::vector<std::uint8_t>>& values) {
  Json out = Json::array();
  for (const auto& v : values) {
    std::string hex = "0x";
    for (std::uint8_t b : v) hex += fmt::format("{:02x}", b);
    out.push_back(hex);
  }
  return out;
}

Json deletion_time(std::int32_t t) { return t == kNoDeletionTime ? Json(nullptr) : Json(t); }

// Our figures of one generation, as the metadata command prints Cassandra's.
Json figures_of(const fs::path& statistics) {
  auto image = decode_statistics(test::read_file(statistics.string()));
  if (!image) return Json(image.error().to_string());
  const StatsComponent& s = image->stats;
  Json j = Json::object();
  j["minTimestamp"] = s.min_timestamp;
  j["maxTimestamp"] = s.max_timestamp;
  j["minLocalDeletionTime"] = deletion_time(s.min_local_deletion_time);
  j["maxLocalDeletionTime"] = deletion_time(s.max_local_deletion_time);
  j["minTTL"] = s.min_ttl;
  j["maxTTL"] = s.max_ttl;
  j["minClusteringValues"] = hex_values(s.min_clustering_values);
  j["maxClusteringValues"] = hex_values(s.max_clustering_values);
  return j;
}

// Cassandra's figures by table: its generations in order.
std::map<std::string, std::vector<Json>> cassandra_figures(const std::string& file) {
  std::map<std::string, std::vector<Json>> out;
  for (const std::string& line : test::read_lines((corpus_dir() / "nb" / file).string())) {
    const Json j = Json::parse(line);
    out[j["table"].get<std::string>()].push_back(j);
  }
  return out;
}

// The published generations of a table directory, by number: the path
// before "Data.db".
std::vector<std::string> generations(const fs::path& table_dir) {
  std::vector<std::pair<std::uint64_t, std::string>> found;
  for (const auto& e : fs::directory_iterator(table_dir)) {
    const std::string name = e.path().filename().string();
    if (!name.ends_with("-TOC.txt")) continue;
    const std::string prefix = e.path().string().substr(0, e.path().string().size() - std::string("TOC.txt").size());
    found.emplace_back(std::stoull(name.substr(name.find('-') + 1)), prefix);
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> out;
  for (auto& [n, p] : found) out.push_back(p);
  return out;
}

// Generation ("flushed/cov.t/nb-1") to the CRC-32 of its Statistics.db and
// Data.db that Cassandra's reading found equal to its own.
std::map<std::string, std::pair<std::uint32_t, std::uint32_t>> cassandra_checked() {
  std::ifstream in(std::string(HALVEX_TEST_DATA_DIR) + "/writer/cassandra-metadata-check.tsv");
  std::map<std::string, std::pair<std::uint32_t, std::uint32_t>> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    for (size_t at = 0;;) {
      const size_t tab = line.find('\t', at);
      fields.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
      if (tab == std::string::npos) break;
      at = tab + 1;
    }
    if (fields.size() != 4 || fields[3] != "equal") continue;
    out[fields[0]] = {static_cast<std::uint32_t>(std::stoul(fields[1], nullptr, 16)),
                      static_cast<std::uint32_t>(std::stoul(fields[2], nullptr, 16))};
  }
  return out;
}

class CoveredClusterings : public ::testing::Test {
 protected:
  void SetUp() override {
    auto loaded = load_cql_schema_file(corpus_dir() / "schema.cql");
    ASSERT_TRUE(loaded && *loaded) << (loaded ? "empty schema" : loaded.error().to_string());
    schemas_ = std::move(**loaded);
    const char* keep = std::getenv("HALVEX_WRITTEN_COVERED");
    if (keep != nullptr) keep_ = fs::path(keep);
  }

  write::WriteEngine* engine(const std::string& table) {
    auto& e = engines_[table];
    if (!e) {
      write::WriteEngineConfig c;
      c.data_dir = dir_.path() / table / "data";
      c.wal_dir = dir_.path() / table / "wal";
      c.schema = schemas_.tables.at(std::string(kKeyspace) + "." + table);
      c.merge_policy_enabled = true;
      c.min_threshold = 2;
      c.skip_wal = true;
      c.clock = write::WriteClock{[] { return kApplySeconds * kMicros; }};
      auto opened = write::WriteEngine::open(std::move(c));
      EXPECT_TRUE(opened) << table << ": " << opened.error().to_string();
      if (opened) e = std::move(*opened);
    }
    return e.get();
  }

  fs::path table_dir(const std::string& table) const { return dir_.path() / table / "data" / kKeyspace / table; }

  // Every generation of every table against Cassandra's figures, in one
  // table of differences; `stage` names the generations ("flushed",
  // "compacted") where HALVEX_WRITTEN_COVERED keeps them.
  void expect_cassandras_figures(const std::string& stage, const std::string& file) {
    const auto theirs = cassandra_figures(file);
    const auto checked = cassandra_checked();
    std::string differences;
    for (const auto& [table, engine] : engines_) {
      const std::string name = std::string(kKeyspace) + "." + table;
      const std::vector<std::string> ours = generations(table_dir(table));
      const auto expected = theirs.find(name);
      const size_t count = expected == theirs.end() ? 0 : expected->second.size();
      if (ours.size() != count) {
        differences += fmt::format("\n{} {}: {} generations, Cassandra's {}", stage, name, ours.size(), count);
        continue;
      }
      for (size_t i = 0; i < count; ++i) {
        const Json& cassandra = expected->second[i];
        const Json figures = figures_of(ours[i] + "Statistics.db");
        for (const char* f : kFigures) {
          if (!figures.is_object() || figures[f] != cassandra[f]) {
            differences += fmt::format("\n{} {} {}: {} Cassandra {} ours {}", stage, name, cassandra["generation"].dump(),
                                       f, cassandra[f].dump(), figures.is_object() ? figures[f].dump() : figures.dump());
          }
        }
        const std::string generation = fs::path(ours[i]).filename().string();
        const std::string key = stage + "/" + name + "/" + generation.substr(0, generation.size() - 5);
        if (keep_) {
          const fs::path to = *keep_ / stage / kKeyspace / table;
          fs::create_directories(to);
          for (const auto& e : fs::directory_iterator(table_dir(table))) {
            if (e.path().filename().string().starts_with(generation)) {
              fs::copy_file(e.path(), to / e.path().filename(), fs::copy_options::overwrite_existing);
            }
          }
          continue;
        }
        const auto recorded = checked.find(key);
        const std::uint32_t stats_crc = crc32_ieee(test::read_file(ours[i] + "Statistics.db"));
        const std::uint32_t data_crc = crc32_ieee(test::read_file(ours[i] + "Data.db"));
        if (recorded == checked.end() || recorded->second != std::make_pair(stats_crc, data_crc)) {
          ADD_FAILURE() << key << ": not the Statistics.db and Data.db Cassandra read (" << fmt::format("{:08x} {:08x}", stats_crc, data_crc)
                        << "); run tools/cassandra-fixtures/writer-metadata.sh";
        }
      }
    }
    if (!differences.empty()) ADD_FAILURE() << "figure by figure, where ours differ from Cassandra's:" << differences;
  }

  LoadedSchemas schemas_;
  test::TempDir dir_;
  std::map<std::string, std::unique_ptr<write::WriteEngine>> engines_;
  std::optional<fs::path> keep_;
};

TEST_F(CoveredClusterings, FlushesAndCompactionsRecordCassandrasFigures) {
  std::set<std::string> written;
  auto flush_all = [&] {
    for (const std::string& t : written) {
      auto flushed = engines_.at(t)->flush_run();
      ASSERT_TRUE(flushed) << t << ": " << flushed.error().to_string();
    }
    written.clear();
  };
  const std::vector<std::string> lines = test::read_lines((corpus_dir() / "statements.cql").string());
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line == "-- flush") {
      flush_all();
      continue;
    }
    if (line.empty() || line.starts_with("--")) continue;
    const std::string table = table_of(line);
    write::WriteEngine* e = engine(table);
    ASSERT_NE(e, nullptr) << "line " << i + 1;
    auto applied = e->execute(line);
    ASSERT_TRUE(applied) << "line " << i + 1 << ": " << applied.error().to_string();
    written.insert(table);
  }
  flush_all();
  ASSERT_EQ(engines_.size(), schemas_.tables.size());
  expect_cassandras_figures("flushed", "metadata.jsonl");

  for (auto& [table, engine] : engines_) {
    for (int step = 0; step < 100; ++step) {
      auto report = engine->maintenance_step(std::chrono::seconds(60));
      ASSERT_TRUE(report) << table << ": " << report.error().to_string();
      if (!report->pending_compaction && report->completed_merges.empty()) break;
    }
  }
  expect_cassandras_figures("compacted", "compacted-metadata.jsonl");
}

}  // namespace
}  // namespace hx::covered_clusterings_test
