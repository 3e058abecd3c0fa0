/*
 * Tests how a table schema is validated, how it is built from an SSTable header and how its key
 * columns are put in order of position. Each validation case applies one edit to a fresh
 * valid_schema and compares the full text of the error that comes back. Header cases are assembled
 * with key, regular and header_of; from_sstable_header turns the header's key positions into
 * contiguous ones and then applies validation to the result.
 */
#include "schema/table_schema.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace hx {
namespace {

// The cases below rely on this column order: they reach ck as the second column and v as
// columns[2]. Both key columns are declared in columns, which validation requires.
TableSchema valid_schema() {
  TableSchema s;
  s.keyspace = "ks";
  s.table = "t";
  s.partition_keys = {KeyColumn{"id", "int", 0}};
  s.clustering_keys = {ClusteringColumn{"ck", "text", 0, ClusteringOrder::Asc}};
  s.columns = {ColumnSchema{"id", "int", false, false}, ColumnSchema{"ck", "text", false, false},
               ColumnSchema{"v", "map<text, int>", true, false}};
  return s;
}

struct ValidationCase {
  const char* name;
  // Edits the schema in place; each case gets its own copy, so edits do not add up.
  std::function<void(TableSchema&)> change;
  std::string error;  // empty: passes
};

TEST(TableSchemaTest, ValidationMessages) {
  std::string deep = "int";
  // Wraps int in 33 lists, one level more than the maximum of 32 quoted in the expected error.
  for (int i = 0; i < 33; ++i) deep = "list<" + deep + ">";
  const std::vector<ValidationCase> cases = {
      {"valid", [](TableSchema&) {}, ""},
      {"empty names", [](TableSchema& s) { s.keyspace.clear(); s.table.clear(); },
       "Schema error: Keyspace name cannot be empty"},
      {"empty table", [](TableSchema& s) { s.table.clear(); }, "Schema error: Table name cannot be empty"},
      {"no partition key", [](TableSchema& s) { s.partition_keys.clear(); },
       "Schema error: Table must have at least one partition key"},
      {"partition gap", [](TableSchema& s) {
         // Positions 0 and 2: the second key should be at 1, so the gap is reported at position 1.
         s.partition_keys = {KeyColumn{"id", "int", 0}, KeyColumn{"id", "int", 2}};
       }, "Schema error: Partition key positions must be contiguous starting from 0, found gap at position 1"},
      {"partition starts at 1", [](TableSchema& s) { s.partition_keys[0].position = 1; },
       "Schema error: Partition key positions must be contiguous starting from 0, found gap at position 0"},
      {"partition duplicate", [](TableSchema& s) {
         // A duplicate is reported as a gap as well: after 0 the next position should be 1, but it
         // is 0 again.
         s.partition_keys = {KeyColumn{"id", "int", 0}, KeyColumn{"id", "int", 0}};
       }, "Schema error: Partition key positions must be contiguous starting from 0, found gap at position 1"},
      {"partition unordered but contiguous", [](TableSchema& s) {
         // Positions 2, 0, 1 cover 0 to 2 without a gap, so the order of the keys in the vector
         // does not matter. The repeated name id is accepted too.
         s.partition_keys = {KeyColumn{"id", "int", 2}, KeyColumn{"id", "int", 0}, KeyColumn{"ck", "int", 1}};
       }, ""},
      {"no clustering keys", [](TableSchema& s) { s.clustering_keys.clear(); }, ""},
      {"clustering gap", [](TableSchema& s) { s.clustering_keys[0].position = 3; },
       "Schema error: Clustering key positions must be contiguous starting from 0, found gap at position 0"},
      {"bad type reported before a missing key", [deep](TableSchema& s) {
         // Two errors at once: a key that is not declared and a type nested too deep. Expecting
         // the type error fixes the order of the checks.
         s.partition_keys[0].name = "missing";
         s.columns[2].data_type = deep;
       }, "Schema error: Invalid data type '" + deep + "' for column 'v': Schema error: type nesting too deep (max 32)"},
      {"unknown type name passes", [](TableSchema& s) { s.columns[2].data_type = "address"; }, ""},
      {"partition key not declared", [](TableSchema& s) { s.columns.clear(); },
       "Schema error: Partition key 'id' not found in columns list"},
      {"clustering key not declared", [](TableSchema& s) { s.columns.erase(s.columns.begin() + 1); },
       "Schema error: Clustering key 'ck' not found in columns list"},
      {"dropped column declared", [](TableSchema& s) { s.dropped_columns["v"] = 12; }, ""},
      {"dropped column undeclared", [](TableSchema& s) { s.dropped_columns["old"] = 12; },
       "Schema error: dropped column 'old' must remain declared in `columns` (with its type) so its cells can be "
       "decoded and purged during compaction; a dropped column present only in `dropped_columns` cannot be decoded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TableSchema s = valid_schema();
    c.change(s);
    // The copy shows that validate() leaves the schema as it was, for instance without sorting
    // keys that are listed out of order.
    const TableSchema before = s;
    auto r = s.validate();
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error().to_string();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind(), ErrorKind::Schema);
      EXPECT_EQ(r.error().to_string(), c.error);
    }
    EXPECT_EQ(s, before);
  }
}

// is_key_column is set for clustering columns too, so a partition key is a key column whose
// clustering flag is off. The position is optional so that headers lacking one can be built.
HeaderColumn key(std::string name, std::string type, std::optional<std::uint16_t> pos, bool clustering = false,
                 bool desc = false) {
  HeaderColumn c;
  c.name = std::move(name);
  c.column_type = std::move(type);
  c.key_position = pos;
  c.is_key_column = true;
  c.is_clustering_column = clustering;
  c.is_reversed = desc;
  return c;
}

HeaderColumn regular(std::string name, std::string type, bool is_static = false) {
  HeaderColumn c;
  c.name = std::move(name);
  c.column_type = std::move(type);
  c.is_static = is_static;
  return c;
}

SSTableHeader header_of(std::string keyspace, std::string table, std::vector<HeaderColumn> columns) {
  SSTableHeader h;
  h.keyspace = std::move(keyspace);
  h.table_name = std::move(table);
  h.columns = std::move(columns);
  return h;
}

TEST(TableSchemaTest, FromSSTableHeader) {
  // Positions in the header need not start at 0 or be contiguous. Partition keys a at 5 and b at 9
  // become 0 and 1, and the clustering key c at 2 becomes 0, since the two kinds are numbered
  // separately.
  SSTableHeader header = header_of("ks", "events",
                                   {regular("payload", "blob"), key("b", "text", 9), key("c", "timeuuid", 2, true, true),
                                    key("a", "int", 5), regular("s", "int", true)});
  auto r = TableSchema::from_sstable_header(header);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->keyspace, "ks");
  EXPECT_EQ(r->table, "events");
  const std::vector<KeyColumn> pks = {KeyColumn{"a", "int", 0}, KeyColumn{"b", "text", 1}};
  EXPECT_EQ(r->partition_keys, pks);
  const std::vector<ClusteringColumn> cks = {ClusteringColumn{"c", "timeuuid", 0, ClusteringOrder::Desc}};
  EXPECT_EQ(r->clustering_keys, cks);
  // Columns keep the header's order, unlike the keys. Key columns come out as not nullable, the
  // others as nullable, and the static flag is carried over.
  const std::vector<ColumnSchema> cols = {
      {"payload", "blob", true, false}, {"b", "text", false, false}, {"c", "timeuuid", false, false},
      {"a", "int", false, false},       {"s", "int", true, true}};
  EXPECT_EQ(r->columns, cols);
  EXPECT_TRUE(r->options.empty());
  EXPECT_TRUE(r->dropped_columns.empty());
}

TEST(TableSchemaTest, FromSSTableHeaderRefusals) {
  struct Case {
    const char* name;
    SSTableHeader header;
    std::string error;
  };
  // In the second case both keys lack a position and the partition key is the one reported. The
  // last case has sound keys but an empty keyspace, which shows that the finished schema is
  // validated before it is returned.
  const std::vector<Case> cases = {
      {"only clustering keys", header_of("ks", "t", {key("c", "int", 0, true), regular("v", "int")}),
       "Schema error: No partition keys found in SSTable header"},
      {"partition key without position",
       header_of("ks", "t", {key("a", "int", std::nullopt), key("c", "int", std::nullopt, true)}),
       "Schema error: Partition key column 'a' missing key_position in SSTable header"},
      {"clustering key without position",
       header_of("ks", "t", {key("a", "int", 0), key("c", "int", std::nullopt, true)}),
       "Schema error: Clustering key column 'c' missing key_position in SSTable header"},
      {"validation runs", header_of("", "t", {key("a", "int", 0)}), "Schema error: Keyspace name cannot be empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = TableSchema::from_sstable_header(c.header);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), c.error);
  }
}

TEST(TableSchemaTest, KeyColumnsByPosition) {
  // x and z share position 1, so the expected order y, x, z requires that keys with equal
  // positions stay in their original order.
  const std::vector<KeyColumn> keys = {KeyColumn{"x", "int", 1}, KeyColumn{"y", "text", 0}, KeyColumn{"z", "uuid", 1}};
  const auto sorted = sort_key_columns_by_position(keys);
  ASSERT_EQ(sorted.size(), 3u);
  // The result holds references, not copies, so the key columns it was made from must outlive it.
  EXPECT_EQ(sorted[0].get().name, "y");
  EXPECT_EQ(sorted[1].get().name, "x");
  EXPECT_EQ(sorted[2].get().name, "z");

  TableSchema s = valid_schema();
  s.clustering_keys = {ClusteringColumn{"b", "int", 1, ClusteringOrder::Asc},
                       ClusteringColumn{"a", "int", 0, ClusteringOrder::Desc}};
  // Returns an ordered view: a at position 0 comes before b at 1, though b is stored first.
  const auto cks = s.clustering_keys_by_position();
  EXPECT_EQ(cks[0].get().name, "a");
  EXPECT_EQ(cks[1].get().name, "b");
}

}  // namespace
}  // namespace hx
