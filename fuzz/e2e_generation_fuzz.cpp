// A whole data directory: a real generation copied with the input's bytes
// spliced into one of its components, opened as a database and read by a
// scan, point reads and slices.
//
// Input: [table] [component] [mode] [offset: 4 bytes, big-endian] [bytes...]
//   mode 0: the bytes overwrite the component from the offset on
//   mode 1: the bytes replace the component
//   mode 2: the component is cut at the offset and the bytes appended
// (offsets are taken modulo the component's size plus one).
//
// Beyond crashes, the answers are checked as far as the formats can tell the
// damage: the query either answers as the undamaged generation does or fails
// with an error that names one of the generation's files.
//   - Anything done to a compressed Data.db: every chunk carries a CRC.
//   - Any component left as a strict prefix of itself (cut short, emptied):
//     the entries that point into it, the partition ends and the lengths the
//     other components record no longer fit, or its own structure ends early.
//   - Any change to CompressionInfo.db (a chunk offset that moves lands on
//     bytes whose CRC fails; a length that changes no longer matches what the
//     chunks hold), Statistics.db (checksummed section by section in these
//     versions), TOC.txt, and Digest.crc32 or CRC.db (nothing reads those two
//     to answer, so they cannot change an answer).
// Lookup structures hold no checksum, and a key they lose is not a fault
// they can show: a changed key byte in Index.db or Summary.db, a changed
// transition or payload in the partition trie, a filter that lost its bits,
// each make a present key look absent, as they would to Cassandra. For
// changes (other than cuts) to Index.db, Summary.db, Partitions.db, Rows.db
// and Filter.db a partition may therefore vanish whole, but what is answered
// must be the undamaged partition, row for row.
// Changed bytes of an uncompressed Data.db (other than cuts) are not checked:
// a value's bytes can change and still parse, and CRC.db is not consulted on
// reads, as Cassandra does not consult it; bytes appended after a cut can
// forge a shorter last partition.
// Every error, whatever the damage, must name a file of the generation.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "config/config.h"
#include "engine/storage_engine.h"
#include "query/core_database.h"
#include "query/result.h"
#include "schema/schema_registry.h"
#include "types/value.h"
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

using Answers = std::vector<std::vector<hx::query::ResultRow>>;

struct Generation {
  bool compressed = false;
  fs::path table_dir;
  std::vector<fs::path> components;  // sorted by name
  std::shared_ptr<hx::SchemaRegistry> registry;
  std::string table;
  Answers answers;  // of the undamaged generation, one per statement
};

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

// Copies the generation's components into the scratch folder, the victim
// changed by `change`, and returns the data directory.
template <typename Change>
fs::path lay_out(const fs::path& table_dir, const std::vector<fs::path>& components, const std::string& name,
                 const Change& change) {
  const fs::path data_dir = hxfuzz::scratch_dir() / name;
  std::error_code ec;
  fs::remove_all(data_dir, ec);
  fs::create_directories(data_dir / kSet / table_dir.filename(), ec);
  for (const fs::path& component : components) {
    std::vector<std::uint8_t> bytes = hxfuzz::read_whole_file(component);
    change(component, bytes);
    hxfuzz::write_scratch((fs::path(name) / kSet / table_dir.filename() / component.filename()).string(), bytes);
  }
  return data_dir;
}

[[noreturn]] void finding(const std::string& what) {
  std::fprintf(stderr, "FINDING: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

bool same_rows(const std::vector<hx::query::ResultRow>& a, const std::vector<hx::query::ResultRow>& b) {
  if (a.size() != b.size()) return false;
  for (size_t r = 0; r < a.size(); ++r) {
    const auto& x = a[r].values;
    const auto& y = b[r].values;
    if (x.slot_count() != y.slot_count()) return false;
    for (size_t i = 0; i < x.slot_count(); ++i) {
      const hx::Value* u = x.at_slot(i);
      const hx::Value* v = y.at_slot(i);
      if ((u == nullptr) != (v == nullptr)) return false;
      if (u != nullptr && !hx::values_equal(*u, *v)) return false;
    }
  }
  return true;
}

// The rows of `damaged` grouped by partition key (the "pk" column) are each
// the undamaged partition whole; a partition may be missing. A count the
// damaged read gives may only be smaller.
bool whole_partitions(const std::vector<hx::query::ResultRow>& damaged,
                      const std::vector<hx::query::ResultRow>& undamaged) {
  if (!undamaged.empty() && undamaged[0].find("pk") == nullptr) {
    if (damaged.size() != undamaged.size()) return damaged.empty();
    for (size_t r = 0; r < damaged.size(); ++r) {
      const auto& x = damaged[r].values;
      const auto& y = undamaged[r].values;
      if (x.slot_count() != y.slot_count()) return false;
      for (size_t i = 0; i < x.slot_count(); ++i) {
        const hx::Value* u = x.at_slot(i);
        const hx::Value* v = y.at_slot(i);
        if (u == nullptr || v == nullptr) {
          if (u != v) return false;
          continue;
        }
        const auto* a = u->get_if<hx::Value::Kind::BigInt>();
        const auto* b = v->get_if<hx::Value::Kind::BigInt>();
        if (a != nullptr && b != nullptr ? *a > *b : !hx::values_equal(*u, *v)) return false;
      }
    }
    return true;
  }
  const auto group = [](const std::vector<hx::query::ResultRow>& rows, const hx::Value& key) {
    std::vector<hx::query::ResultRow> out;
    for (const auto& row : rows) {
      const hx::Value* pk = row.find("pk");
      if (pk != nullptr && hx::values_equal(*pk, key)) out.push_back(row);
    }
    return out;
  };
  for (const auto& row : damaged) {
    const hx::Value* pk = row.find("pk");
    if (pk == nullptr || !same_rows(group(damaged, *pk), group(undamaged, *pk))) return false;
  }
  // No row twice, none out of place: what is left of the undamaged rows, in order.
  size_t next = 0;
  for (const auto& row : damaged) {
    while (next < undamaged.size() && !same_rows({row}, {undamaged[next]})) ++next;
    if (next == undamaged.size()) return false;
    ++next;
  }
  return true;
}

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
      for (const fs::path& c : g.components) {
        if (c.filename().string().ends_with("-CompressionInfo.db")) g.compressed = true;
      }
      const fs::path data_dir = lay_out(g.table_dir, g.components, "undamaged", [](const fs::path&, auto&) {});
      hx::StorageEngineOptions options;
      options.registry = g.registry;
      auto storage = hx::StorageEngine::open(data_dir, std::move(options));
      if (!storage) finding("the undamaged generation does not open: " + storage.error().to_string());
      auto database = hx::query::CoreDatabase::from_parts(hx::Config::default_config(), *storage, g.registry);
      for (const char* statement : kStatements) {
        auto result = database->execute(with_table(statement, g.table));
        if (!result) finding("the undamaged generation fails: " + result.error().to_string());
        if (!same_rows(result->rows, result->rows)) finding("an answer differs from itself");
        g.answers.push_back(std::move(result->rows));
      }
      out.push_back(std::move(g));
    }
    return out;
  }();
  return all;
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

  const std::string victim_name = victim.filename().string();
  const auto is = [&](const char* suffix) { return victim_name.ends_with(suffix); };
  enum class Check { Crashes, WholePartitions, Answers };
  Check check = Check::Answers;
  const fs::path data_dir = lay_out(g.table_dir, g.components, "data", [&](const fs::path& component, auto& bytes) {
    if (component != victim) return;
    const std::vector<std::uint8_t> before = bytes;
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
    const bool prefix = bytes.size() <= before.size() && std::equal(bytes.begin(), bytes.end(), before.begin());
    if (prefix) {
      check = Check::Answers;
    } else if (is("-Index.db") || is("-Summary.db") || is("-Partitions.db") || is("-Rows.db") || is("-Filter.db")) {
      check = Check::WholePartitions;
    } else if (is("-Data.db") && !g.compressed) {
      check = Check::Crashes;
    }
  });

  const auto names_a_file = [&](const hx::Error& error) {
    const std::string text = error.to_string();
    for (const fs::path& c : g.components) {
      if (text.find(c.filename().string()) != std::string::npos) return;
    }
    finding("an error names no file of the generation (" + victim_name + "): " + text);
  };

  hx::StorageEngineOptions options;
  options.registry = g.registry;
  auto storage = hx::StorageEngine::open(data_dir, std::move(options));
  if (!storage) {
    names_a_file(storage.error());
    return 0;
  }
  auto database = hx::query::CoreDatabase::from_parts(hx::Config::default_config(), *storage, g.registry);
  for (size_t i = 0; i < std::size(kStatements); ++i) {
    auto result = database->execute(with_table(kStatements[i], g.table));
    if (!result) {
      names_a_file(result.error());
      continue;
    }
    const bool wrong = check == Check::Answers           ? !same_rows(result->rows, g.answers[i])
                       : check == Check::WholePartitions ? !whole_partitions(result->rows, g.answers[i])
                                                         : false;
    if (wrong) {
      finding("damage to " + victim_name + " (mode " + std::to_string(mode) + ") changes the answer of \"" +
              with_table(kStatements[i], g.table) + "\" silently: " + std::to_string(result->rows.size()) +
              " rows where the undamaged generation gives " + std::to_string(g.answers[i].size()));
    }
  }
  return 0;
}
