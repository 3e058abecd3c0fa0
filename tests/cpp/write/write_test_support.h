// A small table, mutations for it, and reading back what an engine wrote:
// the rows of every published generation of its table directory.
#pragma once

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/config.h"
#include "sstable/partition_walk.h"
#include "sstable/row_decoder.h"
#include "sstable/sstable_reader.h"
#include "test_support/temp_dir.h"
#include "write/write_engine.h"

namespace hx::write::test {

namespace fs = std::filesystem;

// Shared by row() and the engine's clock, so results don't depend on when a test runs. A test that
// overwrites a row passes a greater value, such as kTs + 1.
inline constexpr std::int64_t kTs = 1'750'000'000'000'000;

// ks.t (pk int, ck int, v text, PRIMARY KEY (pk, ck))
inline TableSchema table() {
  TableSchema s;
  s.keyspace = "ks";
  s.table = "t";
  s.partition_keys = {{"pk", "int", 0}};
  s.clustering_keys = {{"ck", "int", 0, ClusteringOrder::Asc}};
  s.columns = {{"pk", "int", false, false}, {"ck", "int", false, false}, {"v", "text", true, false}};
  return s;
}

// One text write to v, with names that must match table(). Tests that need an invalid mutation
// start from this one and alter it.
inline Mutation row(std::int32_t pk, std::int32_t ck, std::string v, std::int64_t ts = kTs) {
  Mutation m;
  m.keyspace = "ks";
  m.table = "t";
  m.partition_key.values = {{"pk", Value::integer(pk)}};
  m.clustering_key = ClusteringKey{{{"ck", Value::integer(ck)}}};
  m.operations.push_back({CellOperation::Write{"v", Value::text(std::move(v))}});
  m.write_timestamp = ts;
  return m;
}

inline WriteEngineConfig config_for(const fs::path& write_dir) {
  WriteEngineConfig c;
  c.data_dir = write_dir / "data";
  c.wal_dir = write_dir / "wal";
  c.schema = table();
  c.clock = WriteClock{[] { return kTs; }};
  return c;
}

// Repeats the keyspace and table names of table() and only builds the path; the directory may not
// exist yet.
inline fs::path table_dir(const fs::path& write_dir) { return write_dir / "data" / "ks" / "t"; }

// Data.db files of the table directory, sorted.
inline std::vector<fs::path> data_files(const fs::path& write_dir) {
  std::vector<fs::path> out;
  // With an error code, a missing directory gives an empty list instead of an exception, as before
  // the first flush.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(table_dir(write_dir), ec)) {
    const std::string name = e.path().filename().string();
    if (name.ends_with("-Data.db")) out.push_back(e.path());
  }
  // The order is that of the path text, not of the generation number: nb-10 comes before nb-2.
  std::sort(out.begin(), out.end());
  return out;
}

// The path must end in Data.db, which is cut off by length: nb-1-big-Data.db becomes
// nb-1-big-TOC.txt.
inline fs::path toc_of(const fs::path& data) {
  std::string s = data.string();
  return s.substr(0, s.size() - std::string("Data.db").size()) + "TOC.txt";
}

// (pk, ck) -> v of every live cell of every published generation; a later
// generation's cell of a greater timestamp wins.
struct ReadRows {
  // The value holds the timestamp beside the text, so that cells from different generations can be
  // compared.
  std::map<std::pair<std::int32_t, std::int32_t>, std::pair<std::int64_t, std::string>> rows;
  int generations = 0;
  bool ok = true;
};

inline ReadRows read_rows(const fs::path& write_dir) {
  ReadRows out;
  const TableSchema schema = table();
  for (const fs::path& data : data_files(write_dir)) {
    // Without its TOC a generation counts as unpublished and is neither read nor counted.
    if (!fs::exists(toc_of(data))) continue;
    ++out.generations;
    auto reader = SSTableReader::open(data.string(), Config::default_config(), nullptr);
    if (!reader) {
      ADD_FAILURE() << reader.error().to_string();
      out.ok = false;
      continue;
    }
    auto decoder = GenerationDecoder::create(**reader, &schema, nullptr);
    if (!decoder) {
      ADD_FAILURE() << decoder.error().to_string();
      out.ok = false;
      continue;
    }
    auto walked = walk_partitions(**reader, **decoder, WalkOptions{}, [&](Partition& p) -> Status {
      // The key is the bare four-byte big-endian int: 0, 0, 1, 2 gives 258. Widening to unsigned
      // first keeps the shift by 24 out of the sign bit.
      const std::int32_t pk = static_cast<std::int32_t>((static_cast<std::uint32_t>(p.key[0]) << 24) |
                                                        (static_cast<std::uint32_t>(p.key[1]) << 16) |
                                                        (static_cast<std::uint32_t>(p.key[2]) << 8) | p.key[3]);
      for (const Unfiltered& u : p.unfiltereds) {
        const Row* r = std::get_if<Row>(&u);
        // Anything but a row with a live first cell is passed over; a tombstone does not remove an
        // entry already collected.
        if (r == nullptr || r->cells.empty() || r->cells[0].is_tombstone()) continue;
        const std::int32_t ck = r->clustering[0].get<Value::Kind::Integer>();
        const Cell& c = r->cells[0];
        auto& slot = out.rows[{pk, ck}];
        // A new slot starts at timestamp 0, so the first cell fills it. On equal timestamps the
        // cell read later wins.
        if (c.timestamp >= slot.first) slot = {c.timestamp, c.value.get<Value::Kind::Text>()};
      }
      return {};
    });
    if (!walked) {
      ADD_FAILURE() << walked.error().to_string();
      out.ok = false;
    }
  }
  return out;
}

}  // namespace hx::write::test
