#include "schema/column_names.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "schema/ddl/alter_table.h"
#include "schema/table_schema.h"

namespace hx {
namespace {

TableSchema wide_schema(std::size_t keys) {
  TableSchema s;
  s.keyspace = "ks";
  s.table = "t";
  for (std::size_t i = 0; i < keys; ++i) {
    const std::string name = "k" + std::to_string(i);
    s.partition_keys.push_back(KeyColumn{name, "text", i});
    s.columns.push_back(ColumnSchema{name, "text", false, false});
  }
  s.clustering_keys = {ClusteringColumn{"c", "int", 0, ClusteringOrder::Desc}};
  s.columns.push_back(ColumnSchema{"c", "int", false, false});
  s.columns.push_back(ColumnSchema{"v", "int", true, false});
  s.columns.push_back(ColumnSchema{"s", "int", true, true});
  return s;
}

// Each name is found where a search from the front of each list finds it:
// the first of two equal names, nothing in a list that lacks the name.
TEST(ColumnNamesTest, FindsTheFirstColumnOfEachName) {
  TableSchema s = wide_schema(3);
  s.columns.push_back(ColumnSchema{"v", "text", true, false});  // a second v: the first is found
  struct Case {
    std::string name;
    const ColumnSchema* column;
    const KeyColumn* partition_key;
    const ClusteringColumn* clustering;
  };
  const std::vector<Case> cases = {
      {"k0", &s.columns[0], &s.partition_keys[0], nullptr},
      {"k2", &s.columns[2], &s.partition_keys[2], nullptr},
      {"c", &s.columns[3], nullptr, &s.clustering_keys[0]},
      {"v", &s.columns[4], nullptr, nullptr},
      {"s", &s.columns[5], nullptr, nullptr},
      {"K0", nullptr, nullptr, nullptr},
      {"", nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(column_named(s, c.name), c.column);
    EXPECT_EQ(partition_key_named(s, c.name), c.partition_key);
    EXPECT_EQ(clustering_column_named(s, c.name), c.clustering);
    EXPECT_EQ(is_partition_key_name(s, c.name), c.partition_key != nullptr);
  }
}

// A copy answers from its own lists, and a schema changed after it was
// searched answers from its lists as they are now.
TEST(ColumnNamesTest, AnswersFromTheListsAsTheyAre) {
  TableSchema s = wide_schema(2);
  ASSERT_EQ(column_named(s, "v"), &s.columns[3]);
  const TableSchema copy = s;
  EXPECT_EQ(column_named(copy, "v"), &copy.columns[3]);
  EXPECT_EQ(partition_key_named(copy, "k1"), &copy.partition_keys[1]);
  EXPECT_EQ(copy, s);

  s.columns.push_back(ColumnSchema{"w", "int", true, false});
  s.partition_keys.pop_back();
  EXPECT_EQ(column_named(s, "w"), &s.columns.back());
  EXPECT_EQ(partition_key_named(s, "k1"), nullptr);
  TableSchema assigned;
  assigned = s;
  EXPECT_EQ(column_named(assigned, "w"), &assigned.columns.back());
}

// A column dropped and another added in place, after a search: the lists
// keep their size and their storage, and the names are those they hold now.
TEST(ColumnNamesTest, AnswersAfterAColumnIsDroppedAndAnotherAdded) {
  TableSchema s = wide_schema(2);
  s.columns.reserve(s.columns.size() + 4);
  ASSERT_EQ(column_named(s, "s"), &s.columns[4]);
  const ColumnSchema* storage = s.columns.data();
  const std::size_t size = s.columns.size();
  ASSERT_TRUE(cql_schema::apply_column_change(s, {{}, "t", "s", cql_schema::ColumnDrop{1}}));
  ASSERT_TRUE(cql_schema::apply_column_change(s, {{}, "t", "w", cql_schema::ColumnAdd{"int", false}}));
  ASSERT_EQ(s.columns.data(), storage);
  ASSERT_EQ(s.columns.size(), size);
  EXPECT_EQ(column_named(s, "w"), &s.columns.back());
  EXPECT_EQ(column_named(s, "s"), nullptr);
  EXPECT_EQ(column_named(s, "v"), &s.columns[3]);
}

// Threads that search one schema at once share what the first made.
TEST(ColumnNamesTest, ThreadsSearchOneSchemaTogether) {
  const TableSchema s = wide_schema(2000);
  std::vector<std::thread> threads;
  std::vector<int> wrong(4, 0);
  for (std::size_t t = 0; t < wrong.size(); ++t) {
    threads.emplace_back([&, t] {
      for (std::size_t i = 0; i < s.partition_keys.size(); ++i) {
        const std::string name = "k" + std::to_string(i);
        if (partition_key_named(s, name) != &s.partition_keys[i] || column_named(s, name) != &s.columns[i]) ++wrong[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(wrong.size(), 0));
}

}  // namespace
}  // namespace hx
