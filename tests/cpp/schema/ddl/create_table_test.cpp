#include "schema/ddl/create_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hx {
namespace {

TEST(CreateTableTest, BuildsUsersTable) {
  auto schema = parse_create_table(
      "CREATE TABLE IF NOT EXISTS ks.users (id uuid PRIMARY KEY, name text, emails set<text>)");
  ASSERT_TRUE(schema.has_value()) << schema.error().to_string();
  EXPECT_EQ(schema->keyspace, "ks");
  EXPECT_EQ(schema->table, "users");
  EXPECT_EQ(schema->partition_keys, (std::vector<KeyColumn>{{"id", "uuid", 0}}));
  EXPECT_TRUE(schema->clustering_keys.empty());
  EXPECT_EQ(schema->columns, (std::vector<ColumnSchema>{
                                 {"id", "uuid", true, false}, {"name", "text", true, false}, {"emails", "set<text>", true, false}}));
  EXPECT_TRUE(schema->options.empty());
  EXPECT_TRUE(schema->dropped_columns.empty());
}

TEST(CreateTableTest, BuildsCompositeKeysOrdersAndOptions) {
  auto schema = parse_create_table(
      "CREATE TABLE t (k1 text, k2 int, c1 timestamp, c2 text, v blob, s map<text, frozen<address>> STATIC,"
      " PRIMARY KEY ((k1, k2), c1, c2)) WITH CLUSTERING ORDER BY (c1 DESC) AND comment = 'it''s'"
      " AND GC_Grace_Seconds = 864000");
  ASSERT_TRUE(schema.has_value()) << schema.error().to_string();
  EXPECT_EQ(schema->keyspace, "default");
  EXPECT_EQ(schema->partition_keys, (std::vector<KeyColumn>{{"k1", "text", 0}, {"k2", "int", 1}}));
  EXPECT_EQ(schema->clustering_keys, (std::vector<ClusteringColumn>{{"c1", "timestamp", 0, ClusteringOrder::Desc},
                                                                    {"c2", "text", 1, ClusteringOrder::Asc}}));
  ASSERT_EQ(schema->columns.size(), 6U);
  EXPECT_EQ(schema->columns[5], (ColumnSchema{"s", "map<text, frozen<address>>", true, true}));
  const std::unordered_map<std::string, std::string> options = {
      {"clustering order by", "(c1 DESC)"}, {"comment", "it's"}, {"gc_grace_seconds", "864000"}};
  EXPECT_EQ(schema->options, options);
}

struct KeyCase {
  std::string statement;
  std::vector<std::string> partition;
  std::vector<std::string> clustering;
};

TEST(CreateTableTest, ChoosesKeys) {
  const std::vector<KeyCase> cases = {
      {"CREATE TABLE t (a int, b int PRIMARY KEY, c text)", {"b"}, {}},
      {"CREATE TABLE t (a int, b int)", {"a"}, {}},
      {"CREATE TABLE t (a int, b int, c int, PRIMARY KEY (a, b, c))", {"a"}, {"b", "c"}},
      {"CREATE TABLE t (a int, b int, PRIMARY KEY ((a, b)))", {"a", "b"}, {}},
      {"CREATE TABLE t (a int PRIMARY KEY, b int, PRIMARY KEY (b))", {"b"}, {}},
      {"CREATE TABLE t (a int, b int, PRIMARY KEY (a), PRIMARY KEY (b, a))", {"b"}, {"a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statement);
    auto schema = parse_create_table(c.statement);
    ASSERT_TRUE(schema.has_value()) << schema.error().to_string();
    std::vector<std::string> partition, clustering;
    for (const auto& k : schema->partition_keys) partition.push_back(k.name);
    for (const auto& k : schema->clustering_keys) clustering.push_back(k.name);
    EXPECT_EQ(partition, c.partition);
    EXPECT_EQ(clustering, c.clustering);
  }
}

TEST(CreateTableTest, ClusteringOrderListedColumnsOnly) {
  auto schema = parse_create_table(
      "CREATE TABLE t (a int, b int, c int, PRIMARY KEY (a, b, c)) WITH CLUSTERING ORDER BY (c desc, x DESC, b ASC)");
  ASSERT_TRUE(schema.has_value());
  EXPECT_EQ(schema->clustering_keys[0].order, ClusteringOrder::Asc);
  EXPECT_EQ(schema->clustering_keys[1].order, ClusteringOrder::Desc);
  auto unreadable = parse_create_table("CREATE TABLE t (a int, b int, PRIMARY KEY (a, b)) WITH CLUSTERING ORDER BY (b down)");
  ASSERT_TRUE(unreadable.has_value());
  EXPECT_EQ(unreadable->clustering_keys[0].order, ClusteringOrder::Asc);
}

struct ErrorCase {
  std::string statement;
  std::string message;
};

TEST(CreateTableTest, ErrorsAreSchemaErrors) {
  std::string deep = "CREATE TABLE t (a ";
  for (int i = 0; i < 33; ++i) deep += "frozen<";
  deep += "int";
  for (int i = 0; i < 33; ++i) deep += ">";
  deep += ")";
  const std::vector<ErrorCase> cases = {
      {"CREATE TABLE t (a list<int:>, PRIMARY KEY (a))",
       R"x(Schema error: Failed to parse CQL schema: Error { input: "<int:>, PRIMARY KEY (a))", code: Char })x"},
      {deep, "Schema error: Failed to parse CQL schema: Error { input: \"" + deep.substr(deep.find("int")) +
                 "\", code: TooLarge }"},
      {"CREATE TABLE t (a int, PRIMARY KEY (b))", "Schema error: Partition key 'b' not found in columns list"},
      {"CREATE TABLE t (a int, PRIMARY KEY (a, c))", "Schema error: Clustering key 'c' not found in columns list"},
      {"CREATE TABLE t (a int, b tuple<>)",
       R"x(Schema error: Failed to parse CQL schema: Error { input: "<>)", code: Char })x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statement);
    auto schema = parse_create_table(c.statement);
    ASSERT_FALSE(schema.has_value());
    EXPECT_EQ(schema.error().kind(), ErrorKind::Schema);
    EXPECT_EQ(schema.error().to_string(), c.message);
  }
}

}  // namespace
}  // namespace hx
