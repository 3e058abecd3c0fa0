// Every value Cassandra serialised in tests/data/cassandra-generated/values
// (the fixture tool's `values` command): decoded from its bytes by the type
// Cassandra named, then rendered as Cassandra's JSON text, which must equal
// what Cassandra printed for it; and every type's fixed length agrees with
// Cassandra's valueLengthIfFixed.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "format/values/cassandra_type.h"
#include "format/values/cell_value.h"
#include "test_support/cassandra_json.h"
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
    out.push_back(std::move(v));
  }
  return out;
}

std::string where(const CorpusValue& v) { return "line " + std::to_string(v.line) + " (" + v.cql + ")"; }

TEST(CassandraValues, CorpusIsThere) { ASSERT_GT(corpus().size(), 250u); }

TEST(CassandraValues, DecodeAndRenderAsCassandraDoes) {
  for (const CorpusValue& v : corpus()) {
    auto type = cassandra_type(v.marshal);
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
      EXPECT_TRUE(inner->kind() == Value::Kind::Empty || inner->kind() == Value::Kind::Tuple) << where(v) << ": "
                                                                                             << debug_value(*value);
    }
    if (v.export_json) EXPECT_EQ(test::cassandra_counter_export_text(v.bytes), *v.export_json) << where(v);
  }
}

TEST(CassandraValues, FixedLengthsAreCassandras) {
  for (const CorpusValue& v : corpus()) {
    auto type = cassandra_type(v.marshal);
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
    auto from_cql = cassandra_type(v.cql);
    auto from_marshal = cassandra_type(v.marshal);
    ASSERT_TRUE(from_cql) << where(v) << ": " << from_cql.error().message();
    ASSERT_TRUE(from_marshal) << where(v);
    EXPECT_EQ(*from_cql, *from_marshal) << where(v) << ": " << cql_type_debug(*from_cql) << " vs "
                                         << cql_type_debug(*from_marshal);
  }
}

}  // namespace
}  // namespace hx
