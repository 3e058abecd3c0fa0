/*
 * Turns raw fuzz input into the forms the targets need and finds the fixed data they run against.
 * The views over the input copy nothing, so they are valid only as long as the input buffer is.
 * The lookups of fixed data abort when nothing matches, so a broken setup stops the run at once.
 * Inputs that must be files go through one scratch folder, created on first use.
 */
#include "support/fuzz_support.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "config/config.h"
#include "os/platform.h"
#include "schema/files/schema_loading.h"
#include "schema/schema_registry.h"

namespace hxfuzz {

namespace fs = std::filesystem;

std::span<const std::uint8_t> bytes_of(const std::uint8_t* data, size_t size) { return {data, size}; }

std::string_view text_of(const std::uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

std::uint8_t take_byte(std::span<const std::uint8_t>& input) {
  if (input.empty()) return 0;
  std::uint8_t b = input[0];
  input = input.subspan(1);
  return b;
}

fs::path generated_set(const std::string& format, const std::string& set) {
  return fs::path(HALVEX_TEST_DATA_DIR) / "cassandra-generated" / format / set;
}

fs::path generated_table_dir(const std::string& format, const std::string& set, const std::string& table) {
  for (const auto& e : fs::directory_iterator(generated_set(format, set) / "data" / set)) {
    // The dash ends the table name, so asking for "vec" does not match a folder that starts with
    // "vectors-".
    if (e.path().filename().string().starts_with(table + "-")) return e.path();
  }
  std::abort();  // the committed test data is missing: not an input's fault
}

fs::path first_data_file(const fs::path& table_dir) {
  for (const auto& e : fs::directory_iterator(table_dir)) {
    const std::string name = e.path().filename().string();
    // The dash before the 1 keeps other generations out: a name ending in "-11-big-Data.db" does
    // not match.
    if (name.ends_with("-1-big-Data.db") || name.ends_with("-1-bti-Data.db")) return e.path();
  }
  std::abort();
}

std::shared_ptr<hx::SchemaRegistry> registry_for(const fs::path& set_dir) {
  auto platform = hx::Platform::create(hx::Config::default_config());
  // Without a platform the registry is still built, with a null pointer in its place.
  auto registry = std::make_shared<hx::SchemaRegistry>(hx::Config::default_config(),
                                                       hx::SchemaRegistryConfig::standard(),
                                                       platform ? *platform : nullptr);
  hx::SchemaAggregator aggregator(registry);
  aggregator.continue_on_error = true;
  hx::load_schema_files(aggregator, {set_dir / "schema.cql"});
  return registry;
}

namespace {

void remove_scratch() {
  std::error_code ec;
  fs::remove_all(scratch_dir(), ec);
}

}  // namespace

const fs::path& scratch_dir() {
  static const fs::path dir = [] {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) base = "/tmp";
    // The process id in the name keeps fuzzers running side by side from overwriting each other's
    // files.
    fs::path d = base / ("hxfuzz-" + std::to_string(getpid()));
    fs::create_directories(d, ec);
    std::atexit(remove_scratch);
    return d;
  }();
  return dir;
}

fs::path write_scratch(const std::string& name, std::span<const std::uint8_t> bytes) {
  fs::path path = scratch_dir() / name;
  // Truncation drops the bytes of an earlier, longer input under the same name. The stream closes
  // on return, so the caller finds the bytes already flushed to the file.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

std::vector<std::uint8_t> read_whole_file(const fs::path& path) {
  // A file that cannot be opened reads as empty, with no error raised.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace hxfuzz
