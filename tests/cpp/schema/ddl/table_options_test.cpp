/*
 * Pins how the WITH clause of a table is read into a map of option texts, and how a clustering
 * order list is taken apart into columns. parse_with_options gives either the options it read or
 * an error that carries a position and a final flag; parse_clustering_order takes a bracketed list
 * as that map stores it. An ordinary option that does not read ends the reading with what came
 * before it, while a broken CLUSTERING ORDER BY fails the call.
 */
#include "schema/ddl/table_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hx::cql_schema {
namespace {

struct OptionsCase {
  std::string text;
  TableOptions expected;
};

TEST(TableOptionsTest, ReadsWithOptions) {
  // Stopping early still counts as success: in "a = 1 AND b = -1 AND c = 2" the -1 does not read,
  // so b and the good c after it are both absent and only a is kept. Names outside double quotes
  // go to lower case, a later value replaces an earlier one, and a bracket inside quotes closes
  // nothing.
  const std::vector<OptionsCase> cases = {
      {"", {}},
      {" WITH a = 1 AND b = -1 AND c = 2", {{"a", "1"}}},
      {" WITH x = -1 AND c = 2", {}},
      {" WITH ID = 0f211192-21fa-345e-9ded-7b12bc99c017\n  AND CLUSTERING ORDER BY (a ASC, b DESC)",
       {{"id", "0f211192-21fa-345e-9ded-7b12bc99c017"}, {"clustering order by", "(a ASC, b DESC)"}}},
      {" WITH a = x- AND c = 2", {{"a", "x"}}},
      {" WITH compaction = {'class': 'LeveledCompactionStrategy'}",
       {{"compaction", "{'class': 'LeveledCompactionStrategy'}"}}},
      {" WITH comment = 'it''s' AND gc_grace_seconds = 864000 AND bloom_filter_fp_chance = 0.01",
       {{"comment", "it's"}, {"gc_grace_seconds", "864000"}, {"bloom_filter_fp_chance", "0.01"}}},
      {" with CLUSTERING  ORDER\nBY ( c1 DESC, \"c)2\" ASC ) and caching = {'keys': 'ALL', 'x': ['}', 1]}",
       {{"clustering order by", "(c1 DESC, \"c)2\" ASC)"}, {"caching", "{'keys': 'ALL', 'x': ['}', 1]}"}}},
      {" WITH a = 1 AND a = 2", {{"a", "2"}}},
      {" WITH \"Quoted\" = LeveledCompactionStrategy", {{"Quoted", "LeveledCompactionStrategy"}}},
      {" WITH a = '' AND b = {unbalanced", {{"a", ""}}},
      {" WITH a = 'open", {}},
      {" WITHa = 1", {}},
      // Each CLUSTERING ORDER BY list adds to those before it.
      {" WITH CLUSTERING ORDER BY (a DESC) AND b = 1 AND CLUSTERING ORDER BY (c ASC, d DESC)",
       {{"clustering order by", "(a DESC, c ASC, d DESC)"}, {"b", "1"}}},
      // An option named so in double quotes, in any case, is not the form.
      {" WITH CLUSTERING ORDER BY (a DESC) AND \"clustering order by\" = ''", {{"clustering order by", "(a DESC)"}}},
      {" WITH \"Clustering Order By\" = '' AND CLUSTERING ORDER BY (a DESC)", {{"clustering order by", "(a DESC)"}}},
      {" WITH \"COMPACT STORAGE\" = true AND a = 1", {{"a", "1"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto read = parse_with_options(c.text, 0);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->value, c.expected);
  }
}

// Once CLUSTERING ORDER is read, the rest of the option must read, each
// column with ASC or DESC: a list that does not is no option to pass over,
// as it would leave every column ascending.
TEST(TableOptionsTest, AClusteringOrderThatDoesNotReadFails) {
  // Each number is the offset in the whole text where reading stopped. In " WITH CLUSTERING ORDER
  // BY (c1)" the bracket opens at 26, c1 takes 27 and 28, and 29 is the ")" found where ASC or
  // DESC had to stand. A comma with no column after it is reported at the comma, 34.
  const std::vector<std::pair<std::string, std::size_t>> cases = {
      {" WITH CLUSTERING ORDER BY (c1 DESC", 34},
      {" WITH CLUSTERING ORDER BY (c1)", 29},
      {" WITH CLUSTERING ORDER BY (c1 down)", 30},
      {" WITH CLUSTERING ORDER BY (c1 DESCENDING)", 34},
      {" WITH CLUSTERING ORDER BY ()", 27},
      {" WITH CLUSTERING ORDER BY (c1 DESC,)", 34},
      {" WITH CLUSTERING ORDER BY c1 DESC", 26},
      {" WITH CLUSTERING ORDER c1 DESC", 23},
      {" WITH a = 1 AND CLUSTERING ORDER BY (c1 DESC c2 ASC)", 45},
  };
  for (const auto& [text, at] : cases) {
    SCOPED_TRACE(text);
    const auto read = parse_with_options(text, 0);
    ASSERT_FALSE(read.has_value());
    EXPECT_TRUE(read.error().is_final);
    EXPECT_EQ(read.error().at, at);
  }
}

struct OrderCase {
  std::string value;
  std::vector<std::pair<std::string, bool>> expected;
};

TEST(TableOptionsTest, ReadsClusteringOrder) {
  // This reader has no error to give and returns the entries it could read: "(c1 DESC, c2)" yields
  // c1 alone, as c2 has no direction. A column named twice stays twice.
  const std::vector<OrderCase> cases = {
      {"(c1 desc, c2 ASC)", {{"c1", true}, {"c2", false}}},
      {"  ((c1 DESC))  ", {{"c1", true}}},
      {"(c1 DESC, c1 ASC)", {{"c1", true}, {"c1", false}}},
      {"(c1 sideways)", {}},
      {"(c1 DESC, c2)", {{"c1", true}}},
      {"(c1 DESC) garbage", {{"c1", true}}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const auto entries = parse_clustering_order(c.value);
    // The sizes must agree before the loop indexes both lists with one counter.
    ASSERT_EQ(entries.size(), c.expected.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(entries[i].column, c.expected[i].first);
      EXPECT_EQ(entries[i].descending, c.expected[i].second);
    }
  }
}

}  // namespace
}  // namespace hx::cql_schema
