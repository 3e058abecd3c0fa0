// Loading a generated CQL schema file with one very wide CREATE TABLE (many
// columns) or one very deep one (many clustering keys): splitting, parsing,
// building, validation and registration. The item rate (columns or keys per
// second) should stay flat as the count grows; a rate that falls with the
// count is a quadratic step.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <unistd.h>

#include "config/config.h"
#include "os/platform.h"
#include "schema/files/schema_loading.h"
#include "schema/schema_registry.h"

namespace {

namespace fs = std::filesystem;

std::string wide_table(std::int64_t columns) {
  std::string cql = "CREATE TABLE ks.wide (k int PRIMARY KEY";
  for (std::int64_t i = 0; i < columns; ++i) cql += ", c" + std::to_string(i) + " int";
  return cql + ");\n";
}

std::string deep_table(std::int64_t keys) {
  std::string columns;
  std::string names;
  std::string orders;
  for (std::int64_t i = 0; i < keys; ++i) {
    const auto name = "c" + std::to_string(i);
    columns += ", " + name + " text";
    names += ", " + name;
    orders += (i == 0 ? "" : ", ") + name + (i % 2 == 0 ? " DESC" : " ASC");
  }
  return "CREATE TABLE ks.deep (k int" + columns + ", v blob, PRIMARY KEY ((k)" + names +
         ")) WITH CLUSTERING ORDER BY (" + orders + ");\n";
}

// The JSON form of a wide table whose last columns are its partition keys
// (one key per ten columns), so each key is found late among the columns.
std::string wide_json_table(std::int64_t columns) {
  std::string cols;
  std::string keys;
  for (std::int64_t i = 0; i < columns; ++i) {
    cols += std::string(i == 0 ? "" : ", ") + R"({"name": "c)" + std::to_string(i) + R"(", "type": "int"})";
  }
  for (std::int64_t i = columns - columns / 10; i < columns; ++i) {
    keys += std::string(keys.empty() ? "" : ", ") + "\"c" + std::to_string(i) + "\"";
  }
  return R"({"keyspace": "ks", "table": "wide", "columns": [)" + cols + R"(], "partition_keys": [)" + keys + "]}";
}

// A schema file in a directory of its own, removed at the end of the run.
class SchemaFile {
 public:
  SchemaFile(const std::string& content, const std::string& name)
      : dir_(fs::temp_directory_path() / ("halvex-schema-bench-" + std::to_string(::getpid()))) {
    fs::create_directories(dir_);
    path_ = dir_ / name;
    std::ofstream(path_) << content;
  }
  ~SchemaFile() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path dir_;
  fs::path path_;
};

void load(benchmark::State& state, const std::string& content, const std::string& name = "schema.cql") {
  const SchemaFile file(content, name);
  const auto config = hx::Config::default_config();
  const auto platform = hx::Platform::create(config);
  if (!platform) {
    state.SkipWithError("no platform");
    return;
  }
  for (auto _ : state) {
    hx::SchemaAggregator aggregator(
        std::make_shared<hx::SchemaRegistry>(config, hx::SchemaRegistryConfig::standard(), *platform));
    const auto report = hx::load_schema_files(aggregator, {file.path()});
    if (!report.errors.empty() || report.tables_loaded != 1) {
      state.SkipWithError("the table did not load");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(content.size()));
}

void LoadWideTable(benchmark::State& state) { load(state, wide_table(state.range(0))); }
void LoadDeepTable(benchmark::State& state) { load(state, deep_table(state.range(0))); }
void LoadWideJsonTable(benchmark::State& state) { load(state, wide_json_table(state.range(0)), "schema.json"); }

}  // namespace

BENCHMARK(LoadWideTable)->Arg(5'000)->Arg(50'000)->Unit(benchmark::kMillisecond);
BENCHMARK(LoadDeepTable)->Arg(2'000)->Arg(20'000)->Unit(benchmark::kMillisecond);
BENCHMARK(LoadWideJsonTable)->Arg(5'000)->Arg(50'000)->Unit(benchmark::kMillisecond);
