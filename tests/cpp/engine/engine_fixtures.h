// Data directories for the storage engine's tests: Cassandra's own data
// directories under tests/data/cassandra-generated, their schema.cql loaded
// into a registry, and copies of their generations in temporary directories
// laid out as Cassandra lays them out.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "config/config.h"
#include "os/fault.h"
#include "os/platform.h"
#include "schema/files/schema_loading.h"
#include "schema/schema_registry.h"

namespace hx::test {

inline std::filesystem::path generated_root() {
  return std::filesystem::path(HALVEX_TEST_DATA_DIR) / "cassandra-generated";
}

// <format>/<set>, e.g. ("oa", "set3_deletions").
inline std::filesystem::path generated_set(const std::string& format, const std::string& set) {
  return generated_root() / format / set;
}

// The table directory of `table` in a set's data directory.
inline std::filesystem::path generated_table_dir(const std::string& format, const std::string& set,
                                                 const std::string& table) {
  const auto ks_dir = generated_set(format, set) / "data" / set;
  for (const auto& e : std::filesystem::directory_iterator(ks_dir)) {
    if (e.path().filename().string().starts_with(table + "-")) return e.path();
  }
  return {};
}

// A fault of directory listings under paths ending with `suffix`; an
// `os_errno` of 0 lets the matching call through and only uses up a firing.
inline FsFault listing_fault(std::string suffix, int os_errno, int times) {
  FsFault fault;
  fault.op = FsOp::ReadDir;
  fault.path_suffix = std::move(suffix);
  fault.os_errno = os_errno;
  fault.times = times;
  return fault;
}

// A registry holding what the set's schema.cql defines (tables the loader
// cannot read are left out, as the loader leaves them out).
inline std::shared_ptr<SchemaRegistry> registry_for(const std::filesystem::path& set_dir) {
  auto platform = Platform::create(Config::default_config());
  auto registry = std::make_shared<SchemaRegistry>(Config::default_config(), SchemaRegistryConfig::standard(),
                                                   platform ? *platform : nullptr);
  SchemaAggregator aggregator(registry);
  aggregator.continue_on_error = true;
  load_schema_files(aggregator, {set_dir / "schema.cql"});
  return registry;
}

// The component files of the generation whose Data.db is `data_file`.
inline std::vector<std::filesystem::path> generation_components(const std::filesystem::path& data_file) {
  const std::string name = data_file.filename().string();
  const std::string base = name.substr(0, name.size() - std::string("Data.db").size());
  std::vector<std::filesystem::path> out;
  for (const auto& e : std::filesystem::directory_iterator(data_file.parent_path())) {
    if (e.path().filename().string().starts_with(base)) out.push_back(e.path());
  }
  return out;
}

// Copies every component of the generation `data_file` into `dir`, renamed
// from "<version>-<n>-" to "<version>-<generation>-"; returns the copy's
// Data.db path.
inline std::filesystem::path copy_generation(const std::filesystem::path& data_file, const std::filesystem::path& dir,
                                             int generation) {
  std::filesystem::create_directories(dir);
  const std::string name = data_file.filename().string();
  const std::string version = name.substr(0, name.find('-'));
  const std::string base = name.substr(0, name.size() - std::string("Data.db").size());
  const std::string rest = base.substr(base.find('-', version.size() + 1));  // "-big-"
  const std::string new_base = version + "-" + std::to_string(generation) + rest;
  std::filesystem::path out;
  for (const auto& src : generation_components(data_file)) {
    const std::string component = src.filename().string().substr(base.size());
    const auto dst = dir / (new_base + component);
    std::filesystem::copy_file(src, dst, std::filesystem::copy_options::overwrite_existing);
    if (component == "Data.db") out = dst;
  }
  return out;
}

// Copies a whole table directory (all its generations) to `dir`.
inline void copy_table_dir(const std::filesystem::path& table_dir, const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  for (const auto& e : std::filesystem::directory_iterator(table_dir)) {
    std::filesystem::copy_file(e.path(), dir / e.path().filename());
  }
}

// Removes every component of a generation.
inline void remove_generation(const std::filesystem::path& data_file) {
  for (const auto& p : generation_components(data_file)) std::filesystem::remove(p);
}

// The Data.db files of a directory tree, as canonical paths, sorted.
inline std::vector<std::string> canonical_data_files(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (e.path().filename().string().ends_with("-Data.db")) {
      out.push_back(std::filesystem::canonical(e.path()).string());
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace hx::test
