// A write directory for compaction tests: one small table whose generations
// are written with the SSTable writer, and a read of everything published
// in it, merged at a given time, as text: a compaction must leave that text
// exactly as it was.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "config/config.h"
#include "format/rows/column_layout.h"
#include "merge/generation_producer.h"
#include "sstable/partition_walk.h"
#include "sstable/row_decoder.h"
#include "sstable/sstable_reader.h"
#include "sstable/writer/sstable_writer.h"
#include "test_support/partition_text.h"
#include "test_support/temp_dir.h"
#include "write/compaction/compaction.h"
#include "write/compaction/l0_listing.h"

namespace hx::compaction_test {

namespace fs = std::filesystem;

constexpr std::int64_t kNow = 1'750'000'000;
constexpr std::int64_t kTs = kNow * 1'000'000;

// ks.t (pk text, ck int, v text, s set<int>, PRIMARY KEY (pk, ck)).
inline TableSchema table_schema() {
  TableSchema s;
  s.keyspace = "ks";
  s.table = "t";
  s.partition_keys = {{"pk", "text", 0}};
  s.clustering_keys = {{"ck", "int", 0, ClusteringOrder::Asc}};
  s.columns = {{"pk", "text", false, false},
               {"ck", "int", false, false},
               {"v", "text", true, false},
               {"s", "set<int>", true, false}};
  return s;
}

inline Bytes key(const std::string& pk) { return Bytes(pk.begin(), pk.end()); }

inline Mutation base(const std::string& pk, std::optional<int> ck, std::int64_t ts) {
  Mutation m;
  m.keyspace = "ks";
  m.table = "t";
  m.partition_key.values = {{"pk", Value::text(pk)}};
  if (ck) m.clustering_key = ClusteringKey{{{"ck", Value::integer(*ck)}}};
  m.write_timestamp = ts;
  return m;
}

// INSERT (pk, ck, v) [USING TTL ttl] made at `made` seconds.
inline Mutation write_row(const std::string& pk, int ck, const std::string& v, std::int64_t ts,
                          std::uint32_t ttl = 0, std::int64_t made = kNow) {
  Mutation m = base(pk, ck, ts);
  if (ttl != 0) {
    m.operations.push_back({CellOperation::WriteWithTtl{"v", Value::text(v), ttl,
                                                        static_cast<std::uint32_t>(made + ttl)}});
  } else {
    m.operations.push_back({CellOperation::Write{"v", Value::text(v)}});
  }
  return m;
}

inline Mutation delete_row(const std::string& pk, int ck, std::int64_t ts, std::int64_t made = kNow) {
  Mutation m = base(pk, ck, ts);
  m.operations.push_back({CellOperation::DeleteRow{}});
  m.local_deletion_time = static_cast<std::uint32_t>(made);
  return m;
}

inline Mutation delete_partition(const std::string& pk, std::int64_t ts, std::int64_t made = kNow) {
  Mutation m = base(pk, std::nullopt, ts);
  m.partition_deletion = MutationDeletion{ts, static_cast<std::int32_t>(made)};
  return m;
}

struct WriteDir {
  test::TempDir dir;
  fs::path data_dir = dir.path() / "data";
  TableSchema schema = table_schema();
  fs::path table_dir = data_dir / "ks" / "t";
  std::uint64_t next_generation = 1;

  // A new published generation holding `mutations` (any keys, any order).
  fs::path flush(const std::vector<Mutation>& mutations) {
    std::vector<PartitionMutations> parts;
    for (const Mutation& m : mutations) {
      const Bytes k = key(m.partition_key.values.at(0).second.get<Value::Kind::Text>());
      auto it = std::find_if(parts.begin(), parts.end(), [&](const auto& p) { return p.key == k; });
      if (it == parts.end()) {
        parts.push_back(PartitionMutations{k, {}});
        it = parts.end() - 1;
      }
      it->mutations.push_back(m);
    }
    SSTableWriterOptions options;
    options.now_seconds = static_cast<std::uint32_t>(kNow);
    auto finished = write_generation(table_dir, next_generation++, schema, parts, options);
    EXPECT_TRUE(finished) << finished.error().to_string();
    return finished ? fs::path(finished->data_path) : fs::path();
  }

  std::vector<fs::path> published() const {
    std::vector<fs::path> out;
    if (!fs::exists(data_dir)) return out;
    EXPECT_TRUE(list_l0_data_files(data_dir, kL0ListingDepth, out));
    // What a read of the table sees: an unfinished compaction's output below
    // its temporary directory is not the table's.
    std::erase_if(out, [&](const fs::path& p) { return p.parent_path() != table_dir; });
    std::sort(out.begin(), out.end());
    return out;
  }

  // Every published generation (and those of `also`, the Data.db of
  // generations elsewhere) merged as a reader sees them at `now` (the cells
  // of a dropped column written before its drop gone): each partition's
  // text, in token order.
  std::string read_all(std::int64_t now = kNow, const std::vector<fs::path>& also = {}) const {
    std::vector<GenerationInput> inputs;
    std::vector<fs::path> generations = published();
    generations.insert(generations.end(), also.begin(), also.end());
    for (const fs::path& p : generations) {
      auto reader = SSTableReader::open(p.string(), Config::default_config(), nullptr);
      if (!reader) return "open failed: " + reader.error().to_string();
      auto decoder = GenerationDecoder::create(**reader, &schema, nullptr);
      if (!decoder) return "decoder failed: " + decoder.error().to_string();
      inputs.push_back(GenerationInput{*reader, *decoder});
    }
    auto layout = ColumnLayout::build(nullptr, &schema, nullptr, schema.keyspace);
    if (!layout) return "layout failed";
    MergeOptions options;
    options.now = now;
    options.dropped_columns = schema.dropped_columns;
    options.row_liveness = schema.row_liveness;
    std::string out;
    auto merged = merge_generations(inputs, *layout, options, [&](Partition& p) -> Status {
      out += test::partition_text(p, *layout);
      return {};
    });
    if (!merged) return "merge failed: " + merged.error().to_string();
    return out;
  }

  // The live (pk, ck, v) of every row at `now`, in read order.
  std::vector<std::tuple<std::string, int, std::string>> live_values(std::int64_t now = kNow) const {
    std::vector<std::tuple<std::string, int, std::string>> out;
    std::vector<GenerationInput> inputs;
    for (const fs::path& p : published()) {
      auto reader = SSTableReader::open(p.string(), Config::default_config(), nullptr);
      auto decoder = reader ? GenerationDecoder::create(**reader, &schema, nullptr)
                            : Result<std::shared_ptr<const GenerationDecoder>>(fail(reader.error()));
      EXPECT_TRUE(decoder);
      if (!decoder) return out;
      inputs.push_back(GenerationInput{*reader, *decoder});
    }
    auto layout = ColumnLayout::build(nullptr, &schema, nullptr, schema.keyspace);
    MergeOptions options;
    options.now = now;
    options.dropped_columns = schema.dropped_columns;
    options.row_liveness = schema.row_liveness;
    auto merged = merge_generations(inputs, *layout, options, [&](Partition& p) -> Status {
      const std::string pk(p.key.begin(), p.key.end());
      for (const Unfiltered& u : p.unfiltereds) {
        const Row& r = std::get<Row>(u);
        std::string v = "<none>";
        for (const ColumnCells& cc : r.columns) {
          if (layout->regular[cc.column].name == "v") v = r.cells[cc.first].value.get<Value::Kind::Text>();
        }
        out.emplace_back(pk, r.clustering.at(0).get<Value::Kind::Integer>(), v);
      }
      return {};
    });
    EXPECT_TRUE(merged) << merged.error().to_string();
    std::sort(out.begin(), out.end());
    return out;
  }

  // Every published generation's partitions as stored (deletions, expired
  // values and all), one generation after another.
  std::string stored_text() const {
    std::string out;
    for (const fs::path& p : published()) {
      auto reader = SSTableReader::open(p.string(), Config::default_config(), nullptr);
      if (!reader) return "open failed: " + reader.error().to_string();
      auto decoder = GenerationDecoder::create(**reader, &schema, nullptr);
      if (!decoder) return "decoder failed: " + decoder.error().to_string();
      auto walked = walk_partitions(**reader, **decoder, WalkOptions{}, [&](Partition& partition) -> Status {
        out += test::partition_text(partition, (*decoder)->layout());
        return {};
      });
      if (!walked) return "walk failed: " + walked.error().to_string();
    }
    return out;
  }

  // Files of the table directory and of the data directory, by name.
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    if (!fs::exists(data_dir)) return out;
    for (const auto& e : fs::recursive_directory_iterator(data_dir)) {
      out.push_back(fs::relative(e.path(), data_dir).string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

// A compaction of every generation `w` has published into `generation`, at
// kNow, purging what is older than `gc_before` when set.
inline CompactionSpec compaction_spec(const WriteDir& w, std::uint64_t generation,
                                      std::optional<std::int64_t> gc_before) {
  CompactionSpec s;
  s.schema = w.schema;
  s.inputs = w.published();
  s.temp_dir = w.data_dir / (".compaction-tmp-" + std::to_string(generation));
  s.table_dir = w.table_dir;
  s.generation = generation;
  s.now_seconds = kNow;
  s.gc_before = gc_before;
  return s;
}

}  // namespace hx::compaction_test
