// Every table Cassandra wrote under tests/data/cassandra-generated, opened as
// a TableReadSet with its schema.cql, beside Cassandra's SELECT of it after
// merging all its generations (live-rows.jsonl).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "config/config.h"
#include "engine/engine_fixtures.h"
#include "engine/storage_engine.h"
#include "engine/table_read_set.h"
#include "engine/table_reads.h"
#include "sstable/row_decoder.h"
#include "sstable/sstable_reader.h"
#include "test_support/cassandra_generated_sets.h"
#include "test_support/cassandra_rows_json.h"

namespace hx::test {

// The reference time of live-rows.jsonl (2025-01-01T00:00:00Z).
inline constexpr std::int64_t kReferenceNow = 1735689600;

// Reads as Cassandra's dump made them: at the reference time.
inline ReadOptions at_reference_time() {
  ReadOptions o;
  o.now = kReferenceNow;
  return o;
}

struct GeneratedTable {
  std::string label;  // "<format> <keyspace.table>"
  TableReadSet set;
  std::shared_ptr<const ColumnLayout> layout;
  std::vector<std::string> lines;  // live-rows.jsonl
};

// FromEngine: each set's data directory is opened as a storage engine with
// its schema.cql registered, and each table's set is the engine's snapshot.
enum class GenerationOrder { OldestFirst, NewestFirst, FromEngine };

// Opens every table of every set whose schema.cql describes it; a table
// that does not open is a test failure. The generations are listed in
// `order` (by file name), which no read may depend on, or come from the
// storage engine.
inline std::vector<GeneratedTable> generated_tables(const std::vector<GeneratedSet>& sets, GenerationOrder order) {
  namespace fs = std::filesystem;
  std::vector<GeneratedTable> out;
  for (const GeneratedSet& gs : sets) {
    if (!gs.schema) {
      ADD_FAILURE() << gs.dir << ": " << gs.error;
      continue;
    }
    // The sets outlive the tables: the UDT registry is borrowed.
    std::shared_ptr<const UdtRegistry> udts(std::shared_ptr<void>(), gs.udts.get());
    std::shared_ptr<StorageEngine> engine;
    if (order == GenerationOrder::FromEngine) {
      StorageEngineOptions options;
      options.registry = registry_for(gs.dir);
      auto opened = StorageEngine::open(gs.dir / "data", std::move(options));
      if (!opened) {
        ADD_FAILURE() << gs.dir << ": " << opened.error().to_string();
        continue;
      }
      engine = *opened;
    }
    std::vector<fs::path> keyspaces;
    for (const auto& ks : fs::directory_iterator(gs.dir / "data")) keyspaces.push_back(ks.path());
    std::sort(keyspaces.begin(), keyspaces.end());
    for (const fs::path& ks : keyspaces) {
      std::vector<fs::path> dirs;
      for (const auto& t : fs::directory_iterator(ks)) dirs.push_back(t.path());
      std::sort(dirs.begin(), dirs.end());
      for (const fs::path& table_dir : dirs) {
        const std::string keyspace = ks.filename().string();
        const std::string dir_name = table_dir.filename().string();
        const std::string qualified = keyspace + "." + dir_name.substr(0, dir_name.rfind('-'));
        const auto schema = gs.schema->tables.find(qualified);
        // Tables the schema-file loader cannot read yet (vector columns).
        if (schema == gs.schema->tables.end()) continue;
        GeneratedTable t;
        t.label = gs.format + " " + qualified;
        if (engine) {
          auto set = engine->read_set(qualified);
          if (!set) {
            ADD_FAILURE() << t.label << ": " << set.error().to_string();
            continue;
          }
          t.set = std::move(*set);
        }
        t.set.table_key = qualified;
        if (!engine) {
          t.set.schema = std::make_shared<const TableSchema>(schema->second);
          t.set.udts = udts;
        }
        std::vector<std::string> files;
        for (const auto& e : fs::directory_iterator(table_dir)) {
          if (e.path().filename().string().ends_with("-Data.db")) files.push_back(e.path().string());
        }
        std::sort(files.begin(), files.end());
        if (order == GenerationOrder::NewestFirst) std::reverse(files.begin(), files.end());
        bool opened_all = true;
        for (const std::string& file : engine ? std::vector<std::string>{} : files) {
          auto opened = SSTableReader::open(file, Config::default_config(), nullptr);
          if (!opened) {
            ADD_FAILURE() << file << ": " << opened.error().to_string();
            opened_all = false;
            break;
          }
          auto decoder = GenerationDecoder::create(**opened, t.set.schema.get(), udts.get());
          if (!decoder) {
            ADD_FAILURE() << file << ": " << decoder.error().to_string();
            opened_all = false;
            break;
          }
          t.set.generations.push_back(GenerationInput{*opened, *decoder});
        }
        if (!opened_all) continue;
        auto layout = table_layout(t.set);
        if (!layout) {
          ADD_FAILURE() << t.label << ": " << layout.error().to_string();
          continue;
        }
        t.layout = *layout;
        const fs::path dump_dir = gs.dir / "dump" / keyspace / dir_name;
        std::string live = (dump_dir / "live-rows.jsonl").string();
        if (!fs::exists(live)) live += ".gz";
        t.lines = read_lines(live);
        out.push_back(std::move(t));
      }
    }
  }
  return out;
}

inline LiveRowRenderer renderer(const GeneratedTable& t) {
  return LiveRowRenderer(*t.layout, t.set.generations.front().decoder->context());
}

}  // namespace hx::test
