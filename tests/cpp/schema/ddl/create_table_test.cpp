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

// Each statement is refused with a Schema error of exactly its message.
void expect_refused(const std::vector<ErrorCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statement);
    auto schema = parse_create_table(c.statement);
    ASSERT_FALSE(schema.has_value());
    EXPECT_EQ(schema.error().kind(), ErrorKind::Schema);
    EXPECT_EQ(schema.error().to_string(), c.message);
  }
}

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
  expect_refused(cases);
}

// What Cassandra 5.0 refuses as it reads and prepares a CREATE TABLE, in its
// words: a primary key declared twice (checked as the statement is read, in
// text order with columns declared twice), then each column's type in
// declaration order (a counter inside a collection or a tuple, a vector's
// dimension that is not positive), before the primary key's own checks.
TEST(CreateTableTest, RefusesWhatCassandraRefusesInItsWords) {
  const std::string twice = "Schema error: Multiple PRIMARY KEY specified for table 'ks.t' (exactly one required)";
  const std::string in_collections = "Schema error: Counters are not allowed inside collections: ";
  const std::string in_tuples = "Schema error: Counters are not allowed inside tuples";
  const std::string dimension = "Schema error: vectors may only have positive dimensions; given ";
  const std::vector<ErrorCase> cases = {
      {"CREATE TABLE ks.t (pk int PRIMARY KEY, v int, PRIMARY KEY (v))", twice},
      {"CREATE TABLE ks.t (pk int, v int, PRIMARY KEY (pk), PRIMARY KEY (v))", twice},
      {"CREATE TABLE ks.t (a int PRIMARY KEY, b int PRIMARY KEY)", twice},
      {"CREATE TABLE t (a int PRIMARY KEY, b int PRIMARY KEY)",
       "Schema error: Multiple PRIMARY KEY specified for table 't' (exactly one required)"},
      {"CREATE TABLE ks.t (pk int, v int, PRIMARY KEY (pk, pk), PRIMARY KEY (v))", twice},
      {"CREATE TABLE ks.t (pk int PRIMARY KEY, v list<counter>, PRIMARY KEY (v))", twice},
      {"CREATE TABLE ks.t (pk int PRIMARY KEY, v int, PRIMARY KEY (v), v text)", twice},
      {"CREATE TABLE ks.t (pk int PRIMARY KEY, v int, v text, PRIMARY KEY (v))",
       "Schema error: Duplicate column 'v' declaration for table 'ks.t'"},
      {"CREATE TABLE ks.t (pk int PRIMARY KEY, v vector<float, 0>, v int)",
       "Schema error: Duplicate column 'v' declaration for table 'ks.t'"},
      {"CREATE TABLE ks.t (pk int PRIMARY KEY, v list<counter>)", in_collections + "list<counter>"},
      {"CREATE TABLE ks.t (pk int PRIMARY KEY, v set<counter>)", in_collections + "set<counter>"},
      {"CREATE TABLE ks.t (pk int PRIMARY KEY, v map<text, counter>)", in_collections + "map<text, counter>"},
      {"CREATE TABLE ks.t (pk int PRIMARY KEY, v map<counter, int>)", in_collections + "map<counter, int>"},
      {"CREATE TABLE ks.t (pk int PRIMARY KEY, v LIST<COUNTER>)", in_collections + "list<counter>"},
      {"CREATE TABLE ks.t (pk int PRIMARY KEY, v map<TEXT, COUNTER>)", in_collections + "map<text, counter>"},
      {"CREATE TABLE ks.t (pk int PRIMARY KEY, v frozen<list<counter>>)", in_collections + "frozen<list<counter>>"},
      {"CREATE TABLE ks.t (pk int PRIMARY KEY, v list<frozen<list<counter>>>)",
       in_collections + "frozen<list<counter>>"},
      {"CREATE TABLE ks.t (pk int PRIMARY KEY, v map<text, frozen<map<int, counter>>>)",
       in_collections + "frozen<map<int, counter>>"},
      {"CREATE TABLE ks.t (pk int PRIMARY KEY, v map<frozen<map<varchar, counter>>, int>)",
       in_collections + "frozen<map<varchar, counter>>"},
      {"CREATE TABLE ks.t (pk int PRIMARY KEY, v map<frozen<list<int>>, counter>)",
       in_collections + "map<frozen<list<int>>, counter>"},
      {"CREATE TABLE ks.t (pk int PRIMARY KEY, v map<frozen<u>, counter>)", in_collections + "map<frozen<u>, counter>"},
      {"CREATE TABLE ks.t (pk int PRIMARY KEY, v map<frozen<\"U\">, counter>)",
       in_collections + "map<frozen<U>, counter>"},
      {"CREATE TABLE ks.t (pk int PRIMARY KEY, v map<tuple<int,text>, counter>)",
       in_collections + "map<tuple<int, text>, counter>"},
      {"CREATE TABLE ks.t (pk int PRIMARY KEY, v map<frozen<tuple<int,text>>, counter>)",
       in_collections + "map<tuple<int, text>, counter>"},
      {"CREATE TABLE ks.t (pk int PRIMARY KEY, v map<vector<float,2>, counter>)",
       in_collections + "map<vector<float, 2>, counter>"},
      {"CREATE TABLE ks.t (pk int PRIMARY KEY, v map<counter, vector<int, 0>>)",
       in_collections + "map<counter, vector<int, 0>>"},
      {"CREATE TABLE ks.t (pk int PRIMARY KEY, v vector<list<counter>, 0>)", in_collections + "list<counter>"},
      {"CREATE TABLE ks.t (pk list<counter> PRIMARY KEY, v int)", in_collections + "list<counter>"},
      {"CREATE TABLE ks.t (pk int, v list<counter>, PRIMARY KEY (pk, pk))", in_collections + "list<counter>"},
      {"CREATE TABLE ks.t (pk int PRIMARY KEY, v set<varchar>, w list<counter>)", in_collections + "list<counter>"},
      {"CREATE TABLE ks.t (pk int PRIMARY KEY, v list<counter>, w vector<float, 0>)", in_collections + "list<counter>"},
      {"CREATE TABLE ks.t (pk int PRIMARY KEY, v tuple<int, counter>)", in_tuples},
      {"CREATE TABLE ks.t (pk int PRIMARY KEY, v list<frozen<tuple<int, counter>>>)", in_tuples},
      {"CREATE TABLE ks.t (pk int PRIMARY KEY, v tuple<int, list<counter>>)", in_collections + "frozen<list<counter>>"},
      {"CREATE TABLE ks.t (pk int PRIMARY KEY, v vector<float, 0>)", dimension + "0"},
      {"CREATE TABLE ks.t (pk int PRIMARY KEY, v vector<float, -1>)", dimension + "-1"},
      {"CREATE TABLE ks.t (pk int PRIMARY KEY, v vector<float, -0>)", dimension + "0"},
      {"CREATE TABLE ks.t (pk int PRIMARY KEY, v vector<float, 00>)", dimension + "0"},
      {"CREATE TABLE ks.t (pk int PRIMARY KEY, v vector<float, -2147483648>)", dimension + "-2147483648"},
      {"CREATE TABLE ks.t (pk int PRIMARY KEY, v vector<vector<int, 0>, 2>)", dimension + "0"},
      {"CREATE TABLE ks.t (pk int PRIMARY KEY, v list<vector<float, 0>>)", dimension + "0"},
      {"CREATE TABLE ks.t (pk int PRIMARY KEY, v tuple<vector<int, 0>, counter>)", dimension + "0"},
      {"CREATE TABLE ks.t (pk int, v vector<float,0>, w list<counter>, PRIMARY KEY (pk))", dimension + "0"},
      {"CREATE TABLE ks.t (pk int, v vector<float,0>, PRIMARY KEY (pk, pk))", dimension + "0"},
  };
  expect_refused(cases);
  // What Cassandra 5.0 takes: a vector of counters, also inside a collection.
  for (const std::string type : {"vector<counter, 2>", "list<vector<counter, 2>>", "vector<float, 2147483647>"}) {
    auto schema = parse_create_table("CREATE TABLE ks.t (pk int PRIMARY KEY, v " + type + ")");
    ASSERT_TRUE(schema.has_value()) << type << ": " << schema.error().to_string();
    EXPECT_EQ(schema->columns[1].data_type, type);
  }
}

}  // namespace
}  // namespace hx
