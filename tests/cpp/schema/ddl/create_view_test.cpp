#include "schema/ddl/create_view.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "schema/ddl/create_table.h"

namespace hx::cql_schema {
namespace {

struct ViewCase {
  std::string statement;
  std::optional<std::string> keyspace;
  std::string name;
  std::optional<std::string> base_keyspace;
  std::string base_table;
  std::vector<std::string> selected;
  std::vector<std::string> partition_keys;
  std::vector<std::string> clustering_keys;
};

TEST(CreateViewTest, ReadsTheViewItsBaseAndItsPrimaryKey) {
  const std::vector<ViewCase> cases = {
      // As a node writes it into a snapshot's schema.cql.
      {"CREATE MATERIALIZED VIEW IF NOT EXISTS ks.by_email AS\n    SELECT *\n    FROM ks.base\n"
       "    WHERE email IS NOT NULL AND id IS NOT NULL\n    PRIMARY KEY (email, id)\n"
       " WITH ID = e16dc120-f937-11f1-87fb-5d68d71a4865\n    AND CLUSTERING ORDER BY (id ASC)\n"
       "    AND gc_grace_seconds = 864000\n    AND speculative_retry = '99p'",
       "ks", "by_email", "ks", "base", {}, {"email"}, {"id"}},
      // As DESCRIBE shows a view of a composite key, columns named.
      {"create materialized view v as select b, a, c, v from t where a is not null and b is not null and c is not "
       "null and v is not null primary key ((b, a), c, v) with clustering order by (c desc, v asc)",
       std::nullopt, "v", std::nullopt, "t", {"b", "a", "c", "v"}, {"b", "a"}, {"c", "v"}},
      // Quoted names, a string and a comment that name a key, and a
      // quoted column called "primary".
      {"CREATE MATERIALIZED VIEW \"Ks\".\"ByV\" AS SELECT \"Pk\", \"primary\", v FROM \"Ks\".t /* primary key (v) */\n"
       "WHERE v = 'primary key (x)' -- PRIMARY KEY (pk)\n AND \"primary\" IS NOT NULL AND \"Pk\" IS NOT NULL\n"
       "PRIMARY KEY (v, \"Pk\", \"primary\")",
       "Ks", "ByV", "Ks", "t", {"Pk", "primary", "v"}, {"v"}, {"Pk", "primary"}},
  };
  for (const ViewCase& c : cases) {
    SCOPED_TRACE(c.statement);
    auto parsed = parse_create_view_statement(c.statement);
    ASSERT_TRUE(parsed.has_value()) << render_failure_wrapped(c.statement, parsed.error());
    EXPECT_EQ(parsed->keyspace, c.keyspace);
    EXPECT_EQ(parsed->name, c.name);
    EXPECT_EQ(parsed->base_keyspace, c.base_keyspace);
    EXPECT_EQ(parsed->base_table, c.base_table);
    EXPECT_EQ(parsed->selected, c.selected);
    EXPECT_EQ(parsed->partition_keys, c.partition_keys);
    EXPECT_EQ(parsed->clustering_keys, c.clustering_keys);
  }
}

TEST(CreateViewTest, RefusesAStatementItCannotReadWhole) {
  for (const std::string statement : {
           "CREATE MATERIALIZED VIEW v AS SELECT * FROM t WHERE k IS NOT NULL",  // no key
           "CREATE MATERIALIZED VIEW v AS SELECT k + 1 FROM t PRIMARY KEY (k)",  // no column list
           "CREATE MATERIALIZED VIEW v SELECT * FROM t PRIMARY KEY (k)",         // no AS
           // The next statement, its semicolon missing.
           "CREATE MATERIALIZED VIEW v AS SELECT * FROM t PRIMARY KEY (k) CREATE TABLE u (k int PRIMARY KEY)",
       }) {
    SCOPED_TRACE(statement);
    EXPECT_FALSE(parse_create_view_statement(statement).has_value());
  }
}

struct RuleCase {
  std::string base;
  std::string view;
  RowLiveness rule;
};

// Cassandra's View.enforceStrictLiveness: a column of the view's key that
// is no key column of the base ties each row to its primary-key liveness;
// a view keyed by its base's key columns alone, in any order, counts any
// live data.
TEST(CreateViewTest, AViewKeyedByANonKeyColumnOfItsBaseCountsRowsByTheirLiveness) {
  const std::vector<RuleCase> cases = {
      {"CREATE TABLE ks.base (id int PRIMARY KEY, email text, city text)",
       "CREATE MATERIALIZED VIEW ks.v AS SELECT * FROM ks.base WHERE email IS NOT NULL AND id IS NOT NULL "
       "PRIMARY KEY (email, id)",
       RowLiveness::PrimaryKeyLiveness},
      {"CREATE TABLE ks.base (id int PRIMARY KEY, email text, city text)",
       "CREATE MATERIALIZED VIEW ks.v AS SELECT * FROM ks.base WHERE email IS NOT NULL AND id IS NOT NULL "
       "PRIMARY KEY (id, email)",
       RowLiveness::PrimaryKeyLiveness},
      {"CREATE TABLE ks.t (pk text, ck int, v text, PRIMARY KEY (pk, ck))",
       "CREATE MATERIALIZED VIEW ks.v AS SELECT pk, ck FROM ks.t WHERE pk IS NOT NULL AND ck IS NOT NULL "
       "PRIMARY KEY (ck, pk)",
       RowLiveness::LiveData},
      {"CREATE TABLE ks.t (a int, b int, c int, v int, PRIMARY KEY ((a, b), c))",
       "CREATE MATERIALIZED VIEW ks.v AS SELECT * FROM ks.t WHERE a IS NOT NULL AND b IS NOT NULL AND c IS NOT "
       "NULL PRIMARY KEY ((c, b), a)",
       RowLiveness::LiveData},
      {"CREATE TABLE ks.t (\"Pk\" int PRIMARY KEY, pk int)",
       "CREATE MATERIALIZED VIEW ks.v AS SELECT * FROM ks.t WHERE \"Pk\" IS NOT NULL AND pk IS NOT NULL "
       "PRIMARY KEY (pk, \"Pk\")",
       RowLiveness::PrimaryKeyLiveness},
  };
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.view);
    auto base = parse_create_table(c.base);
    ASSERT_TRUE(base) << base.error().to_string();
    auto view = parse_create_view_statement(c.view);
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ(view_row_liveness(*view, *base), c.rule);
  }
}

}  // namespace
}  // namespace hx::cql_schema
