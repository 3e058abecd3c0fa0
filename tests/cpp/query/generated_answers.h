// A generated set's data directory opened for the query layer's tests,
// with what the tests compare its answers with: Cassandra's live rows of a
// table, the types its columns are decoded as, and the comparison of our
// rows with Cassandra's.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/crc32.h"
#include "engine/engine_fixtures.h"
#include "engine/storage_engine.h"
#include "engine/table_reads.h"
#include "query/result.h"
#include "test_support/cassandra_rows_json.h"

namespace hx::query::testing {

// The storage engine of the set (tests/data/cassandra-generated/<format>/
// <set>) with its schema.cql loaded; `data_dir` replaces the set's own data
// directory (a changed copy of it). Null, with a test failure, when it
// does not open.
inline std::shared_ptr<StorageEngine> open_generated(const std::filesystem::path& set_dir,
                                                     const std::filesystem::path& data_dir = {}) {
  StorageEngineOptions options;
  options.registry = test::registry_for(set_dir);
  auto opened = StorageEngine::open(data_dir.empty() ? set_dir / "data" : data_dir, std::move(options));
  EXPECT_TRUE(opened) << opened.error().to_string();
  return opened ? *opened : nullptr;
}

// Cassandra's SELECT JSON * of the table (keyspace.table), in its order.
inline std::vector<test::Json> live_rows(const std::filesystem::path& set_dir, const std::string& key) {
  const std::string keyspace = key.substr(0, key.find('.'));
  const std::string table = key.substr(key.find('.') + 1);
  const std::string format = set_dir.parent_path().filename().string();
  const std::filesystem::path dir =
      set_dir / "dump" / keyspace / test::generated_table_dir(format, keyspace, table).filename();
  std::string path = (dir / "live-rows.jsonl").string();
  if (!std::filesystem::exists(path)) path += ".gz";
  std::vector<test::Json> out;
  for (const std::string& line : test::read_lines(path)) out.push_back(test::parse_exact(line));
  return out;
}

// The CQL type of every column of a table's layout, by name.
inline std::map<std::string, CqlType> layout_column_types(const ColumnLayout& l) {
  std::map<std::string, CqlType> out;
  for (size_t i = 0; i < l.partition_key_names.size(); ++i) out[l.partition_key_names[i]] = l.partition_key_types[i];
  for (const ClusteringInfo& c : l.clustering) out[c.name] = c.type;
  for (const ColumnInfo& c : l.regular) out[c.name] = c.type;
  for (const ColumnInfo& c : l.statics) out[c.name] = c.type;
  return out;
}

// The CQL type of every column of the table, as its rows are decoded.
inline std::map<std::string, CqlType> column_types(const StorageEngine& engine, const std::string& key) {
  auto set = engine.read_set(key);
  EXPECT_TRUE(set) << set.error().to_string();
  if (!set) return {};
  auto layout = table_layout(*set);
  EXPECT_TRUE(layout) << layout.error().to_string();
  if (!layout) return {};
  return layout_column_types(**layout);
}

// A row of ours in Cassandra's JSON form, over the columns Cassandra's row
// names: a column we do not hold is null.
inline test::Json row_json(const ResultRow& row, const test::Json& like, const std::map<std::string, CqlType>& types) {
  test::Json out = test::Json::object();
  for (const auto& [name, unused] : like.items()) {
    const Value* v = row.find(name);
    const auto type = types.find(name);
    if (v == nullptr || v->is_null() || type == types.end()) {
      out[name] = nullptr;
    } else {
      out[name] = test::value_json(type->second, *v);
    }
  }
  return out;
}

// Our rows equal `expected` in order, column by column; we hold no column
// Cassandra does not name.
inline void expect_rows(const ResultSet& result, const std::vector<test::Json>& expected,
                        const std::map<std::string, CqlType>& types, const std::string& query = {}) {
  SCOPED_TRACE(query);
  ASSERT_EQ(result.rows.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const test::Json actual = row_json(result.rows[i], expected[i], types);
    const std::string d = test::first_difference(expected[i], actual, "row " + std::to_string(i), "ours");
    ASSERT_EQ(d, "") << d;
    for (const auto& [name, value] : result.rows[i].values) {
      ASSERT_TRUE(expected[i].contains(name.str())) << "row " << i << " holds " << name.str();
    }
  }
}

// The rows `keep` keeps, in order.
inline std::vector<test::Json> rows_where(const std::vector<test::Json>& rows,
                                          const std::function<bool(const test::Json&)>& keep) {
  std::vector<test::Json> out;
  std::copy_if(rows.begin(), rows.end(), std::back_inserter(out), keep);
  return out;
}

// Only the named columns of each row.
inline std::vector<test::Json> only_columns(const std::vector<test::Json>& rows, const std::vector<std::string>& names) {
  std::vector<test::Json> out;
  for (const test::Json& r : rows) {
    test::Json o = test::Json::object();
    for (const std::string& n : names) o[n] = r.at(n);
    out.push_back(std::move(o));
  }
  return out;
}

// A copy, under `dir`, of the data directory of set4_compression (oa)
// holding its uncompressed table c_none, with one letter of a text value
// changed and CRC.db written anew: every row still decodes, and only the
// digest of the whole Data.db, checked once a scan has read all of it,
// fails. The copy's data directory; empty, with a test failure, when the
// table is not as expected.
inline std::filesystem::path copy_failing_its_digest(const std::filesystem::path& dir) {
  const std::filesystem::path source = test::generated_table_dir("oa", "set4_compression", "c_none");
  const std::filesystem::path table = dir / "data" / "set4_compression" / source.filename();
  test::copy_table_dir(source, table);
  const std::filesystem::path data_file = table / "oa-1-big-Data.db";
  std::string bytes;
  {
    std::ifstream in(data_file, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const size_t at = bytes.find("lorem", bytes.size() / 2);
  EXPECT_NE(at, std::string::npos);
  // CRC.db holds the chunk length, then one CRC-32 per chunk, big-endian;
  // the file must be one chunk.
  EXPECT_LT(bytes.size(), 65536u);
  if (at == std::string::npos || bytes.size() >= 65536u) return {};
  bytes[at] = 'L';
  std::ofstream(data_file, std::ios::binary | std::ios::trunc) << bytes;
  const std::uint32_t crc =
      crc32_ieee(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  const char crc_db[8] = {0, 1, 0, 0, static_cast<char>(crc >> 24), static_cast<char>(crc >> 16),
                          static_cast<char>(crc >> 8), static_cast<char>(crc)};
  std::ofstream(table / "oa-1-big-CRC.db", std::ios::binary | std::ios::trunc).write(crc_db, sizeof crc_db);
  return dir / "data";
}

}  // namespace hx::query::testing
