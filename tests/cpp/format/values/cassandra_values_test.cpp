// Every value Cassandra serialised in tests/data/cassandra-generated/values
// (the fixture tool's `values` command): decoded from its bytes by the type
// Cassandra named, then rendered as Cassandra's JSON text, which must equal
// what Cassandra printed for it; and every type's fixed length agrees with
// Cassandra's valueLengthIfFixed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "types/cql_type.h"
#include "format/statistics/serialization_header.h"
#include "format/values/cell_value.h"
#include "test_support/cassandra_encode.h"
#include "test_support/cassandra_json.h"
#include "test_support/legacy_fixtures.h"
#include "types/value_text.h"

namespace hx {
namespace {

struct CorpusValue {
  int line = 0;
  std::string cql;
  std::string marshal;
  int fixed = -1;
  std::vector<std::uint8_t> bytes;
  std::optional<std::string> json;         // absent: Cassandra could not print it
  std::optional<std::string> export_json;  // counters: what the export prints
  std::optional<std::string> string;       // getString; absent: Cassandra refused the bytes
};

std::vector<std::uint8_t> from_hex(const std::string& hex) {
  std::vector<std::uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::vector<CorpusValue> corpus() {
  std::ifstream in(std::string(HALVEX_TEST_DATA_DIR) + "/cassandra-generated/values/values.jsonl");
  std::vector<CorpusValue> out;
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    const auto j = nlohmann::json::parse(line);
    CorpusValue v;
    v.line = n;
    v.cql = j.at("type").get<std::string>();
    v.marshal = j.at("marshal").get<std::string>();
    v.fixed = j.at("fixed").get<int>();
    v.bytes = from_hex(j.at("hex").get<std::string>());
    if (j.contains("json")) v.json = j.at("json").get<std::string>();
    if (j.contains("export_json") && j.at("export_json").is_string()) v.export_json = j.at("export_json").get<std::string>();
    if (j.contains("string")) v.string = j.at("string").get<std::string>();
    out.push_back(std::move(v));
  }
  return out;
}

std::string where(const CorpusValue& v) { return "line " + std::to_string(v.line) + " (" + v.cql + ")"; }

TEST(CassandraValues, CorpusIsThere) { ASSERT_GT(corpus().size(), 250u); }

TEST(CassandraValues, DecodeAndRenderAsCassandraDoes) {
  for (const CorpusValue& v : corpus()) {
    auto type = parse_cql_type(v.marshal);
    ASSERT_TRUE(type) << where(v) << ": " << type.error().message();
    auto value = decode_cassandra_value(*type, v.bytes, ValueDecodeContext{nullptr, "values"}, v.cql);
    ASSERT_TRUE(value) << where(v) << ": " << value.error().message();
    if (v.json) {
      EXPECT_EQ(test::cassandra_json_text(*type, *value), *v.json) << where(v) << " decoded as " << debug_value(*value);
    } else {
      // Cassandra cannot print these zero-length values; they are still values of their own.
      EXPECT_TRUE(v.bytes.empty()) << where(v);
      const Value* inner = &*value;
      while (inner->kind() == Value::Kind::Frozen) inner = &*inner->get<Value::Kind::Frozen>();
      EXPECT_EQ(inner->kind(), Value::Kind::Empty) << where(v) << ": " << debug_value(*value);
    }
    if (v.export_json) EXPECT_EQ(test::cassandra_counter_export_text(v.bytes), *v.export_json) << where(v);
  }
}

// A user-type value written before its last fields existed ends early; we
// read those fields as null, which is what re-encoding writes for them.
bool is_cut_short(const std::vector<std::uint8_t>& bytes, const std::vector<std::uint8_t>& reencoded) {
  if (reencoded.size() <= bytes.size() || !std::equal(bytes.begin(), bytes.end(), reencoded.begin())) return false;
  if ((reencoded.size() - bytes.size()) % 4 != 0) return false;
  return std::all_of(reencoded.begin() + static_cast<std::ptrdiff_t>(bytes.size()), reencoded.end(),
                     [](std::uint8_t b) { return b == 0xFF; });
}

// Decoding loses nothing: the value encodes back to Cassandra's bytes.
TEST(CassandraValues, DecodedValuesEncodeBackToCassandrasBytes) {
  for (const CorpusValue& v : corpus()) {
    if (v.cql == "counter") continue;  // a context is not rebuilt from its total
    auto type = parse_cql_type(v.marshal);
    ASSERT_TRUE(type) << where(v);
    auto value = decode_cassandra_value(*type, v.bytes, ValueDecodeContext{nullptr, "values"}, v.cql);
    ASSERT_TRUE(value) << where(v);
    const auto reencoded = test::encode_cassandra_value(*type, *value);
    EXPECT_TRUE(reencoded == v.bytes || is_cut_short(v.bytes, reencoded)) << where(v) << " " << debug_value(*value);
  }
}

// The plain text Cassandra prints partition keys and cell paths in.
TEST(CassandraValues, StringTextsAreCassandras) {
  for (const CorpusValue& v : corpus()) {
    if (!v.string) continue;  // Cassandra's getString refuses these zero-length values
    if (v.cql == "counter") continue;  // never a key or a path; getString prints the raw context
    auto type = parse_cql_type(v.marshal);
    ASSERT_TRUE(type) << where(v);
    auto value = decode_cassandra_value(*type, v.bytes, ValueDecodeContext{nullptr, "values"}, v.cql);
    ASSERT_TRUE(value) << where(v);
    // getString stops at a cut-off field where we print the null we read.
    if (is_cut_short(v.bytes, test::encode_cassandra_value(*type, *value))) continue;
    EXPECT_EQ(test::cassandra_string_text(*type, *value), *v.string) << where(v) << " " << debug_value(*value);
  }
}

TEST(CassandraValues, FixedLengthsAreCassandras) {
  for (const CorpusValue& v : corpus()) {
    auto type = parse_cql_type(v.marshal);
    ASSERT_TRUE(type) << where(v);
    const auto fixed = fixed_value_length(*type);
    EXPECT_EQ(fixed ? static_cast<int>(*fixed) : -1, v.fixed) << where(v) << " " << v.marshal;
  }
}

// The CQL text of a type and the class string Cassandra made of it are one
// type: the same tree, so values decode the same whichever names the column.
TEST(CassandraValues, CqlTextAndMarshalNameTheSameType) {
  for (const CorpusValue& v : corpus()) {
    if (v.marshal.find("UserType") != std::string::npos || v.cql.starts_with("'")) continue;  // names need a registry
    auto from_cql = parse_cql_type(v.cql);
    auto from_marshal = parse_cql_type(v.marshal);
    ASSERT_TRUE(from_cql) << where(v) << ": " << from_cql.error().message();
    ASSERT_TRUE(from_marshal) << where(v);
    EXPECT_EQ(*from_cql, *from_marshal) << where(v) << ": " << cql_type_debug(*from_cql) << " vs "
                                         << cql_type_debug(*from_marshal);
  }
}

// Every column type of every serialization header among the fixtures
// (Cassandra 4.1 and 5.0 sets, and the legacy tables) classifies, and
// classifies as the same type however the header text spells it.
TEST(CassandraValues, EveryFixtureHeaderTypeClassifies) {
  size_t columns = 0;
  std::vector<std::filesystem::path> roots = {std::filesystem::path(HALVEX_TEST_DATA_DIR)};
  const auto legacy = test::legacy_fixtures_if_present();
  if (legacy) roots.push_back(legacy->dir());
  std::vector<std::filesystem::directory_entry> entries;
  for (const std::filesystem::path& root : roots) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) entries.push_back(entry);
  }
  for (const auto& entry : entries) {
    const std::string path = entry.path().string();
    if (!entry.is_regular_file() || !path.ends_with("-Statistics.db")) continue;
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto header = read_serialization_header(bytes);
    if (!header) continue;  // older formats without a header, and the deliberately corrupt fixtures
    for (const auto* list : {&header->partition_key_columns, &header->clustering_columns, &header->columns}) {
      for (const HeaderColumn& column : *list) {
        ++columns;
        auto type = parse_cql_type(column.column_type);
        ASSERT_TRUE(type) << path << " " << column.name << ": " << column.column_type;
        if (type->kind == CqlType::Kind::Custom) {
          EXPECT_TRUE(type->name.find("CompositeType") != std::string::npos || type->name.starts_with("vector<"))
              << path << " " << column.name << ": " << column.column_type;
        }
      }
    }
  }
  if (!legacy) return;  // the counts below include the legacy tables
  EXPECT_GT(columns, 500u);
}

}  // namespace
}  // namespace hx
