// Every table Cassandra wrote under tests/data/cassandra-generated, all its
// generations merged at the reference time, compared row by row and value by
// value with Cassandra's own SELECT JSON * over the same generations
// (live-rows.jsonl). Multi-generation tables (deletions over three
// generations, counters written on several nodes) are the point; tables of
// one generation check that the merge of one input changes nothing.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "format/rows/column_value.h"
#include "format/values/cell_value.h"
#include "merge/generation_producer.h"
#include "schema/files/cql_loader.h"
#include "sstable/fixture_paths.h"
#include "sstable/row_decoder.h"
#include "sstable/sstable_reader.h"
#include "test_support/cassandra_json.h"
#include "types/udt_registry.h"

namespace hx {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// The reference time of live-rows.jsonl (2025-01-01T00:00:00Z).
constexpr std::int64_t kReferenceNow = 1735689600;
constexpr std::string_view kNumberText = "\x01num:";

// Keeps every non-integer number as its text, so values compare digit by
// digit.
class ExactJsonSax : public nlohmann::detail::json_sax_dom_parser<Json> {
 public:
  explicit ExactJsonSax(Json& root) : json_sax_dom_parser(root, false) {}
  bool number_float(Json::number_float_t, const Json::string_t& text) {
    Json::string_t marked = std::string(kNumberText) + text;
    return string(marked);
  }
};

Json parse_exact(std::string_view text) {
  Json out;
  ExactJsonSax sax(out);
  if (!Json::sax_parse(text, &sax)) throw std::runtime_error("bad JSON: " + std::string(text));
  return out;
}

std::vector<std::string> read_lines(const std::string& path) {
  std::string content;
  if (path.ends_with(".gz")) {
    gzFile f = gzopen(path.c_str(), "rb");
    if (f == nullptr) return {};
    char buffer[65536];
    int n = 0;
    while ((n = gzread(f, buffer, sizeof buffer)) > 0) content.append(buffer, static_cast<size_t>(n));
    gzclose(f);
  } else {
    std::ifstream in(path, std::ios::binary);
    content.assign(std::istreambuf_iterator<char>(in), {});
  }
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    if (end > start) lines.push_back(content.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

Json value_json(const CqlType& type, const Value& value) { return parse_exact(test::cassandra_json_text(type, value)); }

std::vector<std::span<const std::uint8_t>> key_components(const Bytes& key, size_t count) {
  std::vector<std::span<const std::uint8_t>> out;
  if (count == 1) {
    out.emplace_back(key);
    return out;
  }
  size_t at = 0;
  while (at + 2 <= key.size() && out.size() < count) {
    const size_t n = (size_t{key[at]} << 8) | key[at + 1];
    out.emplace_back(std::span<const std::uint8_t>(key).subspan(at + 2, n));
    at += 2 + n + 1;
  }
  return out;
}

std::string first_difference(const Json& expected, const Json& actual, const std::string& path) {
  const bool both_integers = expected.is_number_integer() && actual.is_number_integer();
  if (expected.type() != actual.type() && !both_integers) {
    return path + ": expected " + expected.dump() + ", merged " + actual.dump();
  }
  if (expected.is_object()) {
    for (const auto& [k, v] : expected.items()) {
      if (!actual.contains(k)) return path + "." + k + ": expected " + v.dump() + ", merged nothing";
      if (auto d = first_difference(v, actual.at(k), path + "." + k); !d.empty()) return d;
    }
    for (const auto& [k, v] : actual.items()) {
      if (!expected.contains(k)) return path + "." + k + ": expected nothing, merged " + v.dump();
    }
    return {};
  }
  if (expected.is_array()) {
    for (size_t i = 0; i < std::min(expected.size(), actual.size()); ++i) {
      if (auto d = first_difference(expected[i], actual[i], path + "[" + std::to_string(i) + "]"); !d.empty()) return d;
    }
    if (expected.size() != actual.size()) {
      return path + ": expected " + std::to_string(expected.size()) + " entries, merged " +
             std::to_string(actual.size());
    }
    return {};
  }
  if (expected != actual) return path + ": expected " + expected.dump() + ", merged " + actual.dump();
  return {};
}

// The SELECT JSON * rows of one merged partition.
class LiveRowRenderer {
 public:
  LiveRowRenderer(const ColumnLayout& layout, const RowDecodeContext& context) : layout_(layout), context_(context) {}

  std::vector<Json> rows(const Partition& p) const {
    Json base = Json::object();
    const auto parts = key_components(p.key, layout_.partition_key_types.size());
    for (size_t i = 0; i < parts.size(); ++i) {
      const CqlType& type = layout_.partition_key_types[i];
      auto v = decode_cassandra_value(type, parts[i], context_.values, "key");
      base[layout_.partition_key_names[i]] = v ? value_json(type, *v) : Json("<undecodable>");
    }
    for (const ColumnInfo& c : layout_.statics) base[c.name] = nullptr;
    if (p.static_row) add_columns(base, *p.static_row, layout_.statics);
    std::vector<Json> out;
    for (const Unfiltered& u : p.unfiltereds) {
      const Row& row = std::get<Row>(u);
      Json j = base;
      for (size_t i = 0; i < layout_.clustering.size(); ++i) {
        j[layout_.clustering[i].name] = value_json(layout_.clustering[i].type, row.clustering.at(i));
      }
      for (const ColumnInfo& c : layout_.regular) j[c.name] = nullptr;
      add_columns(j, row, layout_.regular);
      out.push_back(std::move(j));
    }
    if (out.empty() && p.static_row) {
      for (const ClusteringInfo& c : layout_.clustering) base[c.name] = nullptr;
      for (const ColumnInfo& c : layout_.regular) base[c.name] = nullptr;
      out.push_back(std::move(base));
    }
    return out;
  }

 private:
  void add_columns(Json& j, const Row& row, const std::vector<ColumnInfo>& columns) const {
    for (const ColumnCells& cc : row.columns) {
      const ColumnInfo& column = columns.at(cc.column);
      const Value v = column_value(column, std::span<const Cell>(row.cells).subspan(cc.first, cc.count));
      j[column.name] = v.is_null() ? Json(nullptr) : value_json(column.type, v);
    }
  }

  const ColumnLayout& layout_;
  const RowDecodeContext& context_;
};

struct TableCase {
  fs::path table_dir;
  fs::path live_rows;
  std::string keyspace;
  std::string qualified;
};

TEST(CassandraMergeTest, EveryTableMergedAtTheReferenceTimeIsCassandrasSelect) {
  size_t tables = 0;
  size_t multi_generation = 0;
  for (const char* format : {"oa", "nb", "da"}) {
    const fs::path root = test::test_data_dir() / "cassandra-generated" / format;
    for (const auto& set : fs::directory_iterator(root)) {
      auto loaded = load_cql_schema_file(set.path() / "schema.cql");
      ASSERT_TRUE(loaded && *loaded) << set.path();
      UdtRegistry udts;
      for (const auto& [name, def] : (*loaded)->udts) udts.register_udt(def);
      for (const auto& ks : fs::directory_iterator(set.path() / "data")) {
        for (const auto& table_entry : fs::directory_iterator(ks.path())) {
          const fs::path table_dir = table_entry.path();
          const std::string keyspace = ks.path().filename().string();
          const std::string dir_name = table_dir.filename().string();
          const std::string qualified = keyspace + "." + dir_name.substr(0, dir_name.rfind('-'));
          SCOPED_TRACE(table_dir.string());
          const auto schema = (*loaded)->tables.find(qualified);
          // Tables the schema-file loader cannot read yet (vector columns).
          if (schema == (*loaded)->tables.end()) {
            EXPECT_FALSE((*loaded)->warnings.empty()) << qualified << " is missing from schema.cql";
            continue;
          }
          std::vector<std::string> files;
          for (const auto& e : fs::directory_iterator(table_dir)) {
            if (e.path().filename().string().ends_with("-Data.db")) files.push_back(e.path().string());
          }
          // Directory order is no order: list the generations newest first,
          // the reverse of how they were written.
          std::sort(files.rbegin(), files.rend());
          std::vector<GenerationInput> inputs;
          for (const std::string& file : files) {
            auto opened = SSTableReader::open(file, Config::default_config(), nullptr);
            ASSERT_TRUE(opened) << opened.error().to_string();
            auto decoder = GenerationDecoder::create(**opened, &schema->second, &udts);
            ASSERT_TRUE(decoder) << decoder.error().to_string();
            inputs.push_back(GenerationInput{*opened, *decoder});
          }
          auto layout = ColumnLayout::build(nullptr, &schema->second, &udts, keyspace);
          ASSERT_TRUE(layout) << layout.error().to_string();
          const fs::path dump_dir = set.path() / "dump" / keyspace / dir_name;
          std::string live = (dump_dir / "live-rows.jsonl").string();
          if (!fs::exists(live)) live += ".gz";
          const std::vector<std::string> lines = read_lines(live);
          const LiveRowRenderer render(*layout, inputs.front().decoder->context());
          size_t index = 0;
          MergeOptions options;
          options.now = kReferenceNow;
          auto merged = merge_generations(inputs, *layout, options, [&](Partition& p) -> Status {
            for (const Json& actual : render.rows(p)) {
              if (index >= lines.size()) {
                return fail(Error::internal("row " + std::to_string(index) + " is not in SELECT's answer: " +
                                            actual.dump()));
              }
              if (auto d = first_difference(parse_exact(lines[index]), actual, "row " + std::to_string(index));
                  !d.empty()) {
                return fail(Error::internal(d));
              }
              ++index;
            }
            return {};
          });
          ++tables;
          multi_generation += files.size() > 1 ? 1 : 0;
          if (!merged) {
            ADD_FAILURE() << qualified << " (" << format << "): " << merged.error().to_string();
            continue;
          }
          EXPECT_EQ(index, lines.size()) << qualified << " (" << format << "): SELECT returns more rows";
        }
      }
    }
  }
  EXPECT_GT(tables, 60u);
  EXPECT_EQ(multi_generation, 12u);
}

}  // namespace
}  // namespace hx
