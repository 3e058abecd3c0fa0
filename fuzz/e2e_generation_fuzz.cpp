// A whole data directory: a real generation copied with the input's bytes
// spliced into one of its components, opened as a database and read by a
// scan, point reads and slices.
//
// Input: [table] [component] [mode] [offset: 4 bytes, big-endian] [bytes...]
//   mode 0: the bytes overwrite the component from the offset on
//   mode 1: the bytes replace the component
//   mode 2: the component is cut at the offset and the bytes appended
// (offsets are taken modulo the component's size plus one).
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "config/config.h"
#include "engine/storage_engine.h"
#include "query/core_database.h"
#include "schema/schema_registry.h"
#include "support/fuzz_support.h"

namespace {

namespace fs = std::filesystem;

struct Source {
  const char* format;
  const char* table;
};

constexpr Source kSources[] = {
    {"oa", "c_none"},
    {"da", "c_none"},
    {"oa", "c_lz4_4k"},
    {"da", "c_snappy_4k"},
};
constexpr const char* kSet = "set4_compression";

struct Generation {
  fs::path table_dir;
  std::vector<fs::path> components;  // sorted by name
  std::shared_ptr<hx::SchemaRegistry> registry;
  std::string table;
};

const std::vector<Generation>& generations() {
  static const std::vector<Generation> all = [] {
    std::vector<Generation> out;
    for (const Source& s : kSources) {
      Generation g;
      g.table_dir = hxfuzz::generated_table_dir(s.format, kSet, s.table);
      for (const auto& e : fs::directory_iterator(g.table_dir)) {
        if (e.path().filename().string().find("-1-") != std::string::npos) g.components.push_back(e.path());
      }
      std::sort(g.components.begin(), g.components.end());
      g.registry = hxfuzz::registry_for(hxfuzz::generated_set(s.format, kSet));
      g.table = std::string(kSet) + "." + s.table;
      out.push_back(std::move(g));
    }
    return out;
  }();
  return all;
}

const char* const kStatements[] = {
    "SELECT * FROM {}",
    "SELECT * FROM {} WHERE pk = 1",
    "SELECT * FROM {} WHERE pk = 3 AND ck > 2 AND ck <= 40",
    "SELECT pk, ck, txt FROM {} WHERE pk = 0 ORDER BY ck DESC LIMIT 5",
    "SELECT count(*) FROM {} WHERE pk IN (0, 2, 4) AND ck >= 10",
};

std::string with_table(const char* pattern, const std::string& table) {
  std::string s = pattern;
  s.replace(s.find("{}"), 2, table);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  auto input = hxfuzz::bytes_of(data, size);
  const auto& all = generations();
  const Generation& g = all[hxfuzz::take_byte(input) % all.size()];
  const fs::path& victim = g.components[hxfuzz::take_byte(input) % g.components.size()];
  const std::uint8_t mode = hxfuzz::take_byte(input) % 3;
  std::uint32_t offset = 0;
  for (int i = 0; i < 4; ++i) offset = (offset << 8) | hxfuzz::take_byte(input);

  const fs::path data_dir = hxfuzz::scratch_dir() / "data";
  const fs::path table_dir = data_dir / kSet / g.table_dir.filename();
  std::error_code ec;
  fs::remove_all(data_dir, ec);
  fs::create_directories(table_dir, ec);
  for (const fs::path& component : g.components) {
    std::vector<std::uint8_t> bytes = hxfuzz::read_whole_file(component);
    if (component == victim) {
      const size_t at = offset % (bytes.size() + 1);
      if (mode == 0) {
        if (bytes.size() < at + input.size()) bytes.resize(at + input.size());
        std::copy(input.begin(), input.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
      } else if (mode == 1) {
        bytes.assign(input.begin(), input.end());
      } else {
        bytes.resize(at);
        bytes.insert(bytes.end(), input.begin(), input.end());
      }
    }
    hxfuzz::write_scratch((fs::path("data") / kSet / g.table_dir.filename() / component.filename()).string(), bytes);
  }

  hx::StorageEngineOptions options;
  options.registry = g.registry;
  auto storage = hx::StorageEngine::open(data_dir, std::move(options));
  if (!storage) return 0;
  auto database = hx::query::CoreDatabase::from_parts(hx::Config::default_config(), *storage, g.registry);
  for (const char* statement : kStatements) (void)database->execute(with_table(statement, g.table));
  return 0;
}
