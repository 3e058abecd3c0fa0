/*
 * Feeds whole CREATE TABLE statements to parse_create_table and checks what comes back: a schema
 * compared field by field, or an error compared by its kind and full text. The first tests take
 * statements that build and look at keys, column order, clustering orders and options. The later
 * ones hand tables of statements and messages to expect_refused, and two of them then run
 * statements that must still be accepted, so a rule made too strict fails as surely as one made
 * too loose. Tests share no state; many refused statements carry two faults, which pins the order
 * of the parser's checks as well as their wording.
 */
#include "schema/ddl/create_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hx {
namespace {

// The simplest path: an inline PRIMARY KEY, a qualified table name and no WITH clause. Each part
// of the schema is compared, the empty ones too, so a stray clustering key, option or dropped
// column would fail here.
TEST(CreateTableTest, BuildsUsersTable) {
  auto schema = parse_create_table(
      "CREATE TABLE IF NOT EXISTS ks.users (id uuid PRIMARY KEY, name text, emails set<text>)");
  // ASSERT ends the test here when parsing fails, since the lines below read through schema. The
  // error text is streamed, so it is evaluated only on failure; error() is not touched when a
  // schema was built.
  ASSERT_TRUE(schema.has_value()) << schema.error().to_string();
  EXPECT_EQ(schema->keyspace, "ks");
  EXPECT_EQ(schema->table, "users");
  // The last field of a KeyColumn is its position in the partition key, counted from 0. An inline
  // PRIMARY KEY gives one partition column and leaves the clustering keys empty.
  EXPECT_EQ(schema->partition_keys, (std::vector<KeyColumn>{{"id", "uuid", 0}}));
  EXPECT_TRUE(schema->clustering_keys.empty());
  // Columns keep the order of the statement, and key columns are listed here as well as in
  // partition_keys. The last flag marks a static column; the flag before it is true even for id,
  // the primary key.
  EXPECT_EQ(schema->columns, (std::vector<ColumnSchema>{
                                 {"id", "uuid", true, false}, {"name", "text", true, false}, {"emails", "set<text>", true, false}}));
  // IF NOT EXISTS leaves no trace in the options: they hold what a WITH clause gives, and this
  // statement has none.
  EXPECT_TRUE(schema->options.empty());
  EXPECT_TRUE(schema->dropped_columns.empty());
}

// One statement with a composite partition key, two clustering columns, a static column and three
// options, so that the parts are tested together. The primary key comes after the columns it
// names.
TEST(CreateTableTest, BuildsCompositeKeysOrdersAndOptions) {
  auto schema = parse_create_table(
      "CREATE TABLE t (k1 text, k2 int, c1 timestamp, c2 text, v blob, s map<text, frozen<address>> STATIC,"
      " PRIMARY KEY ((k1, k2), c1, c2)) WITH CLUSTERING ORDER BY (c1 DESC) AND comment = 'it''s'"
      " AND GC_Grace_Seconds = 864000");
  ASSERT_TRUE(schema.has_value()) << schema.error().to_string();
  // The statement names no keyspace, and the schema then says "default" rather than leaving the
  // field empty.
  EXPECT_EQ(schema->keyspace, "default");
  // Positions are counted separately in each list: k1 and k2 are 0 and 1 here, and c1 and c2 start
  // again at 0 among the clustering columns.
  EXPECT_EQ(schema->partition_keys, (std::vector<KeyColumn>{{"k1", "text", 0}, {"k2", "int", 1}}));
  // CLUSTERING ORDER BY names c1 alone, so c1 is Desc and c2 falls back to Asc. The order of the
  // list comes from the PRIMARY KEY clause.
  EXPECT_EQ(schema->clustering_keys, (std::vector<ClusteringColumn>{{"c1", "timestamp", 0, ClusteringOrder::Desc},
                                                                    {"c2", "text", 1, ClusteringOrder::Asc}}));
  // The size is asserted before columns[5] is read, as indexing past the end of a vector is
  // undefined. Six columns are declared, so the static one, declared last, has index 5.
  ASSERT_EQ(schema->columns.size(), 6U);
  EXPECT_EQ(schema->columns[5], (ColumnSchema{"s", "map<text, frozen<address>>", true, true}));
  // Options are kept as text under lower-case names: GC_Grace_Seconds becomes gc_grace_seconds and
  // its value stays the string "864000". A quoted string loses its quotes and its doubled quote
  // becomes one, 'it''s' giving it's. The clustering order is applied to the keys and also kept
  // here as written, "(c1 DESC)".
  const std::unordered_map<std::string, std::string> options = {
      {"clustering order by", "(c1 DESC)"}, {"comment", "it's"}, {"gc_grace_seconds", "864000"}};
  // Map equality ignores order but not size, so an extra or missing option fails as well as a
  // wrong value.
  EXPECT_EQ(schema->options, options);
}

// The expected key columns of a statement, by name and in key order.
struct KeyCase {
  std::string statement;
  std::vector<std::string> partition;
  std::vector<std::string> clustering;
};

// How the primary key is split into its two parts, for each way of writing it.
TEST(CreateTableTest, ChoosesKeys) {
  // An inline key may sit on any column: b is the partition key although a is declared first. In
  // PRIMARY KEY (a, b, c) the first name is the partition key and the others cluster; the inner
  // parentheses of ((a, b)) make both names partition columns and leave no clustering column.
  const std::vector<KeyCase> cases = {
      {"CREATE TABLE t (a int, b int PRIMARY KEY, c text)", {"b"}, {}},
      {"CREATE TABLE t (a int, b int, c int, PRIMARY KEY (a, b, c))", {"a"}, {"b", "c"}},
      {"CREATE TABLE t (a int, b int, PRIMARY KEY ((a, b)))", {"a", "b"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statement);
    auto schema = parse_create_table(c.statement);
    ASSERT_TRUE(schema.has_value()) << schema.error().to_string();
    // Only the names are gathered, in list order. Comparing whole vectors checks both the split
    // and the sequence, while positions and orders are left to the tests above and below.
    std::vector<std::string> partition, clustering;
    for (const auto& k : schema->partition_keys) partition.push_back(k.name);
    for (const auto& k : schema->clustering_keys) clustering.push_back(k.name);
    EXPECT_EQ(partition, c.partition);
    EXPECT_EQ(clustering, c.clustering);
  }
}

// CLUSTERING ORDER BY applies to the columns it names, by name; it may name
// the clustering columns' first ones only, and may come in several lists.
TEST(CreateTableTest, ClusteringOrderAppliesToTheColumnsItNames) {
  // The text put after the table definition, and the order expected of clustering columns b and c,
  // in that sequence whatever the text names.
  struct Case {
    std::string with;
    std::vector<ClusteringOrder> orders;
  };
  using enum ClusteringOrder;
  // A column that is not named stays Asc, as c does after (b DESC). Names follow the usual
  // folding: unquoted B finds b, and quoted "c" finds c. A second list adds to the first rather
  // than replacing it, so b DESC and then c DESC give {Desc, Desc}. With no clause both columns
  // ascend.
  const std::vector<Case> cases = {
      {"WITH CLUSTERING ORDER BY (b desc, c ASC)", {Desc, Asc}},
      {"WITH CLUSTERING ORDER BY (b DESC)", {Desc, Asc}},
      {"WITH CLUSTERING ORDER BY (B DESC, \"c\" DESC)", {Desc, Desc}},
      {"WITH CLUSTERING ORDER BY (b DESC) AND comment = 'x' AND CLUSTERING ORDER BY (c DESC)", {Desc, Desc}},
      {"", {Asc, Asc}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.with);
    // The table is the same for each case, with a as partition key and b and c clustering, so that
    // only the clause varies. An empty clause leaves just a trailing blank after the closing
    // parenthesis, which must parse.
    auto schema = parse_create_table("CREATE TABLE t (a int, b int, c int, PRIMARY KEY (a, b, c)) " + c.with);
    ASSERT_TRUE(schema.has_value()) << schema.error().to_string();
    // Read in the order of clustering_keys, so an order given to the wrong column shows up as a
    // wrong entry.
    std::vector<ClusteringOrder> orders;
    for (const auto& k : schema->clustering_keys) orders.push_back(k.order);
    EXPECT_EQ(orders, c.orders);
  }
}

// A statement and the whole text of its error, the "Schema error: " prefix included, as to_string
// gives it.
struct ErrorCase {
  std::string statement;
  std::string message;
};

// Each statement is refused with a Schema error of exactly its message.
void expect_refused(const std::vector<ErrorCase>& cases) {
  // A statement that is wrongly accepted ends this function at the ASSERT below, so the cases
  // after it are not run. The calling test goes on all the same, because a fatal failure returns
  // from the function it occurs in and not from its caller.
  for (const auto& c : cases) {
    // The messages repeat across many cases, so the trace is what tells which statement failed.
    SCOPED_TRACE(c.statement);
    auto schema = parse_create_table(c.statement);
    // error() is read only once it is known that no schema was built, hence ASSERT here and EXPECT
    // for the two comparisons after it.
    ASSERT_FALSE(schema.has_value());
    // The kind is checked apart from the text, as callers may branch on it without reading the
    // message.
    EXPECT_EQ(schema.error().kind(), ErrorKind::Schema);
    EXPECT_EQ(schema.error().to_string(), c.message);
  }
}

// Two sources of refusal reach the caller as the same kind of error: a grammar failure, wrapped as
// "Failed to parse CQL schema" with the text that was left and a code, and a key that names a
// column the table lacks.
TEST(CreateTableTest, ErrorsAreSchemaErrors) {
  // Builds a column type nested 33 levels deep, enough to meet the grammar's limit on nesting. The
  // same number of closing brackets follows, so the statement is well formed and depth alone is
  // what refuses it.
  std::string deep = "CREATE TABLE t (a ";
  for (int i = 0; i < 33; ++i) deep += "frozen<";
  deep += "int";
  for (int i = 0; i < 33; ++i) deep += ">";
  deep += ")";
  // The raw strings use the delimiter x because the expected text contains a parenthesis followed
  // by a double quote, which would end a plain raw string early. For the deep type the failure
  // points past all 33 openings: find("int") gives the first "int" in the statement, and what is
  // left there is "int", 33 closing brackets and the final parenthesis, 37 characters in all.
  const std::vector<ErrorCase> cases = {
      {"CREATE TABLE t (a list<int:>, PRIMARY KEY (a))",
       R"x(Schema error: Failed to parse CQL schema: Error { input: "<int:>, PRIMARY KEY (a))", code: Char })x"},
      {deep, "Schema error: Failed to parse CQL schema: Error { input: \"" + deep.substr(deep.find("int")) +
                 "\", code: TooLarge }"},
      {"CREATE TABLE t (a int, PRIMARY KEY (b))",
       "Schema error: Unknown column 'b' referenced in PRIMARY KEY for table 't'"},
      {"CREATE TABLE t (a int, PRIMARY KEY (a, c))",
       "Schema error: Unknown column 'c' referenced in PRIMARY KEY for table 't'"},
      {"CREATE TABLE t (a int, b tuple<>)",
       R"x(Schema error: Failed to parse CQL schema: Error { input: "<>)", code: Char })x"},
  };
  // Both kinds of failure go through the one helper, which requires ErrorKind::Schema for each.
  expect_refused(cases);
}

// What Cassandra 5.0 refuses as it reads and prepares a CREATE TABLE, in its
// words: a primary key declared twice (checked as the statement is read, in
// text order with columns declared twice), then each column's type (a
// counter inside a collection or a tuple, a vector's dimension that is not
// positive), before the primary key's own checks.
TEST(CreateTableTest, RefusesWhatCassandraRefusesInItsWords) {
  // This message names the table with its keyspace. The case for a plain t spells its text out,
  // since without a keyspace the name is just 't'.
  const std::string twice = "Schema error: Multiple PRIMARY KEY specified for table 'ks.t' (exactly one required)";
  // The cases append the collection that directly holds the counter, not the whole column type:
  // list<frozen<list<counter>>> is reported as frozen<list<counter>>. The type is printed in its
  // own form and not as typed: LIST<COUNTER> in lower case, <int,text> with a blank after the
  // comma, frozen<"U"> without its quotes, and frozen<tuple<int,text>> as a bare tuple.
  const std::string in_collections = "Schema error: Counters are not allowed inside collections: ";
  // No type follows this message. A list inside a tuple is still reported as a collection, and
  // with frozen added: tuple<int, list<counter>> names frozen<list<counter>>.
  const std::string in_tuples = "Schema error: Counters are not allowed inside tuples";
  // The dimension is printed as a number and not as its text, so both -0 and 00 are given as 0.
  // The smallest 32-bit value, -2147483648, must come through unchanged.
  const std::string dimension = "Schema error: vectors may only have positive dimensions; given ";
  // Cases with two faults fix the order of checks. A second key before the second v gives the
  // key's message, and the reverse gives the duplicate column. Duplicates come before types, so v
  // vector<float, 0> followed by v int is a duplicate. Types come before key checks, so PRIMARY
  // KEY (pk, pk) goes unmentioned beside list<counter>. Within a vector the element comes before
  // the dimension: vector<list<counter>, 0> reports the counter.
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
  // The refusals run first; should one of them fail, the accepted types below are still tried.
  expect_refused(cases);
  // What Cassandra 5.0 takes: a vector of counters, also inside a collection.
  for (const std::string type : {"vector<counter, 2>", "list<vector<counter, 2>>", "vector<float, 2147483647>"}) {
    // The type is put in as the second column, after an int key, which is why columns[1] is read
    // below.
    auto schema = parse_create_table("CREATE TABLE ks.t (pk int PRIMARY KEY, v " + type + ")");
    // The next line indexes the schema's columns, so a refusal has to stop the test. The type is
    // put in front of the error to tell which of the three it was.
    ASSERT_TRUE(schema.has_value()) << type << ": " << schema.error().to_string();
    // The stored type is compared with the text that went in, so each type is spelled as the
    // parser prints it: lower case, with one blank after the comma. 2147483647, the largest signed
    // 32-bit value, checks the top of the dimension's range.
    EXPECT_EQ(schema->columns[1].data_type, type);
  }
}

// The rest of what Cassandra 5.0.9 refuses as it reads and builds a CREATE
// TABLE, each case as its schema loader refuses it (which of two faults it
// names first included): counters, static columns, CLUSTERING ORDER BY, the
// primary key's column types, COMPACT STORAGE, a missing primary key and
// the types it does not prepare. User types that must be known to decide
// are checked when the table is registered (see cql_loader_test).
TEST(CreateTableTest, RefusesTablesCassandraDoesNotBuildInItsWords) {
  // The cases add the type found inside frozen<>, in lower case but otherwise by the name used:
  // TEXT gives text, while varchar stays varchar. With nesting it is the inner offender that is
  // named, so frozen<list<frozen<int>>> gives int.
  const std::string frozen_only = "Schema error: frozen<> is only allowed on collections, tuples, and user-defined types ";
  // When a map holds both a counter and an unfrozen collection, their places decide the message:
  // map<counter, list<int>> is refused for the nested collection, but map<list<int>, counter> for
  // the counter.
  const std::string nested = "Schema error: Non-frozen collections are not allowed inside collections: ";
  // A name that is no built-in type is taken for a user type, so nosuch is refused just as u is,
  // for not being frozen. A quoted name is printed bare here: list<"U x"> is given as list<U x>.
  const std::string nested_udt = "Schema error: Non-frozen UDTs are not allowed inside collections: ";
  // Key columns do not count towards the mix: k int beside c counter is accepted below, and it is
  // v int that causes the refusal. This check comes before the one on default_time_to_live, which
  // a case with both faults shows.
  const std::string mix = "Schema error: Cannot mix counter and non counter columns in the same table";
  // A composite partition key does not help: PRIMARY KEY ((k, c)) has two columns but none that
  // cluster. If the key column is itself static, that is reported first, as for k int static
  // PRIMARY KEY beside a static s.
  const std::string useless_static =
      "Schema error: Static columns are only useful (and thus allowed) if the table has at least one clustering column";
  // The cases append the offending names in brackets, in the order of the clause and without
  // quotes. Valid names are left out, so ("C" DESC, v ASC, "W x" DESC) gives [v, W x].
  const std::string not_clustering = "Schema error: Only clustering key columns can be defined in CLUSTERING ORDER "
                                     "directive: ";
  // The cases append the pair that is out of order: for key (k, a, b), the clause (b DESC, a ASC)
  // gives "a must appear before b". If a is not named at all, as in (b DESC), the message is about
  // the missing column instead.
  const std::string order = "Schema error: The order of columns in the CLUSTERING ORDER directive must match that of "
                            "the clustering columns ";
  // Types are printed differently here than in the messages above: varchar becomes text, so
  // list<varchar> is given as list<text>, and a quoted user type keeps its quotes, as in
  // list<frozen<"U x">>.
  const std::string collection_key = "Schema error: Invalid non-frozen collection type ";
  // The duration need not be the column's own type: one inside a frozen list or a tuple is refused
  // too. A vector is the exception, as vector<duration, 2> is accepted as a key below.
  const std::string duration_key = "Schema error: duration type is not supported for PRIMARY KEY column ";
  // Some expected texts are easy to misread. An unknown key column names the table as 't' even for
  // ks.t, while a duplicate column or a missing key gives 'ks.t'. An unknown quoted option is
  // reported in its own letter case. The type reported does not follow the order of declaration:
  // with columns b and q it is q's fault either way round. Key columns are checked in turn, so (k,
  // c, x) stops at the list c, but (x, c) at the unknown x.
  const std::vector<ErrorCase> cases = {
      // Counters: never in the primary key, never beside other columns,
      // never frozen, never expiring.
      {"CREATE TABLE ks.t (k counter PRIMARY KEY, v counter)",
       "Schema error: counter type is not supported for PRIMARY KEY column 'k'"},
      {"CREATE TABLE ks.t (k int, c counter, v counter, PRIMARY KEY (k, c))",
       "Schema error: counter type is not supported for PRIMARY KEY column 'c'"},
      {"CREATE TABLE ks.t (k int, \"C\" counter, v counter, PRIMARY KEY (k, \"C\"))",
       "Schema error: counter type is not supported for PRIMARY KEY column 'C'"},
      {"CREATE TABLE ks.t (k int PRIMARY KEY, c counter, v int)", mix},
      {"CREATE TABLE ks.t (k int, x int, c counter, s int static, PRIMARY KEY (k, x))", mix},
      {"CREATE TABLE ks.t (k int PRIMARY KEY, c counter, v int) WITH default_time_to_live = 5", mix},
      {"CREATE TABLE ks.t (k int PRIMARY KEY, v list<frozen<counter>>)", frozen_only + "(got counter)"},
      {"CREATE TABLE ks.t (k int, c int, v counter, PRIMARY KEY (k, c)) WITH default_time_to_live = 5",
       "Schema error: Cannot set default_time_to_live on a table with counters"},
      {"CREATE TABLE ks.t (k int, c int, v counter, PRIMARY KEY (k, c)) WITH default_time_to_live = '5'",
       "Schema error: Cannot set default_time_to_live on a table with counters"},
      // Static columns: only beside clustering columns, never in the key.
      {"CREATE TABLE ks.t (k int PRIMARY KEY, s int static)", useless_static},
      {"CREATE TABLE ks.t (k int, c int, v int, PRIMARY KEY ((k, c)), s int static)", useless_static},
      {"CREATE TABLE ks.t (k int, c counter, s counter static, PRIMARY KEY (k))", useless_static},
      {"CREATE TABLE ks.t (k int static PRIMARY KEY, s int static)",
       "Schema error: Static column 'k' cannot be part of the PRIMARY KEY"},
      {"CREATE TABLE ks.t (k int, c int static, v int, PRIMARY KEY (k, c))",
       "Schema error: Static column 'c' cannot be part of the PRIMARY KEY"},
      // CLUSTERING ORDER BY: clustering columns only, in the key's order.
      {"CREATE TABLE ks.t (k int, a int, b int, v int, PRIMARY KEY (k, a, b)) WITH CLUSTERING ORDER BY (v DESC)",
       not_clustering + "[v] are not clustering columns"},
      {"CREATE TABLE ks.t (k int, c int, v int, PRIMARY KEY (k, c)) WITH CLUSTERING ORDER BY (x DESC, v ASC)",
       not_clustering + "[x, v] are not clustering columns"},
      {"CREATE TABLE ks.t (k int, \"C\" int, v int, PRIMARY KEY (k, \"C\")) WITH CLUSTERING ORDER BY (\"C\" DESC, v "
       "ASC, \"W x\" DESC)",
       not_clustering + "[v, W x] are not clustering columns"},
      {"CREATE TABLE ks.t (k int PRIMARY KEY, v int) WITH CLUSTERING ORDER BY (k ASC)",
       not_clustering + "[k] are not clustering columns"},
      {"CREATE TABLE ks.t (k int, c int, PRIMARY KEY (k, c)) WITH CLUSTERING ORDER BY (c DESC) AND CLUSTERING ORDER "
       "BY (k ASC)",
       not_clustering + "[k] are not clustering columns"},
      {"CREATE TABLE ks.t (k int, a int, b int, v int, PRIMARY KEY (k, a, b)) WITH CLUSTERING ORDER BY (b DESC, a ASC)",
       order + "(a must appear before b)"},
      {"CREATE TABLE ks.t (k int, a int, \"B\" int, v int, PRIMARY KEY (k, a, \"B\")) WITH CLUSTERING ORDER BY (\"B\" "
       "DESC, a ASC)",
       order + "(a must appear before B)"},
      {"CREATE TABLE ks.t (k int, a int, b int, v int, PRIMARY KEY (k, a, b)) WITH CLUSTERING ORDER BY (b DESC)",
       "Schema error: Missing CLUSTERING ORDER for column a"},
      {"CREATE TABLE ks.t (k int, c int, v int, PRIMARY KEY (k, c)) WITH CLUSTERING ORDER BY (c DESC, c ASC)",
       "Schema error: Duplicate column 'c' in CLUSTERING ORDER BY clause for table 'ks.t'"},
      {"CREATE TABLE ks.t (k int, c int, v int, PRIMARY KEY (k, c)) WITH CLUSTERING ORDER BY (c DESC) AND comment = "
       "'x' AND CLUSTERING ORDER BY (c ASC)",
       "Schema error: Duplicate column 'c' in CLUSTERING ORDER BY clause for table 'ks.t'"},
      {"CREATE TABLE ks.t (k int, c int, v int, PRIMARY KEY (k, c)) WITH CLUSTERING ORDER BY (v DESC, c ASC, v ASC)",
       "Schema error: Duplicate column 'v' in CLUSTERING ORDER BY clause for table 'ks.t'"},
      // An option named in double quotes as CLUSTERING ORDER BY or COMPACT
      // STORAGE is no option Cassandra knows, and not the form: refused once
      // the primary key is found, before the column types.
      {"CREATE TABLE ks.t (k int, c int, PRIMARY KEY (k, c)) WITH \"clustering order by\" = '(c DESC)'",
       "Schema error: Unknown property 'clustering order by'"},
      {"CREATE TABLE ks.t (k int, c int, PRIMARY KEY (k, c)) WITH CLUSTERING ORDER BY (c DESC) AND \"CLUSTERING ORDER "
       "BY\" = 'x'",
       "Schema error: Unknown property 'CLUSTERING ORDER BY'"},
      {"CREATE TABLE ks.t (k int PRIMARY KEY, v list<list<int>>) WITH \"Compact Storage\" = 'true'",
       "Schema error: Unknown property 'Compact Storage'"},
      {"CREATE TABLE ks.t (k int, v int) WITH \"compact storage\" = 'true'",
       "Schema error: No PRIMARY KEY specifed for table 'ks.t' (exactly one required)"},
      // The primary key's columns, in turn: known, once, no collection
      // that is not frozen, no counter, no duration, not static.
      {"CREATE TABLE ks.t (k list<int> PRIMARY KEY, v int)", collection_key + "list<int> for PRIMARY KEY column 'k'"},
      {"CREATE TABLE ks.t (k LIST<INT> PRIMARY KEY, v int)", collection_key + "list<int> for PRIMARY KEY column 'k'"},
      {"CREATE TABLE ks.t (k list<varchar> PRIMARY KEY, v int)",
       collection_key + "list<text> for PRIMARY KEY column 'k'"},
      {"CREATE TABLE ks.t (k list<frozen<u>> PRIMARY KEY, v int)",
       collection_key + "list<frozen<u>> for PRIMARY KEY column 'k'"},
      {"CREATE TABLE ks.t (k int, c list<frozen<\"U x\">>, PRIMARY KEY (k, c))",
       collection_key + "list<frozen<\"U x\">> for PRIMARY KEY column 'c'"},
      {"CREATE TABLE ks.t (k map<frozen<tuple<int, text>>, frozen<list<int>>> PRIMARY KEY, v int)",
       collection_key + "map<frozen<tuple<int, text>>, frozen<list<int>>> for PRIMARY KEY column 'k'"},
      {"CREATE TABLE ks.t (k set<vector<float, 2>> PRIMARY KEY, v int)",
       collection_key + "set<vector<float, 2>> for PRIMARY KEY column 'k'"},
      {"CREATE TABLE ks.t (k int, c duration, v int, PRIMARY KEY (k, c))", duration_key + "'c'"},
      {"CREATE TABLE ks.t (k frozen<list<duration>> PRIMARY KEY, v int)", duration_key + "'k'"},
      {"CREATE TABLE ks.t (k tuple<int, duration> PRIMARY KEY, v int)", duration_key + "'k'"},
      {"CREATE TABLE ks.t (k int, c int, v int, PRIMARY KEY (k, x))",
       "Schema error: Unknown column 'x' referenced in PRIMARY KEY for table 't'"},
      {"CREATE TABLE ks.t (k int, \"X y\" int, PRIMARY KEY (k, \"X z\"))",
       "Schema error: Unknown column 'X z' referenced in PRIMARY KEY for table 't'"},
      // (u's fields are not known here, and the table is refused all the
      // same: for x, as Cassandra refuses it when u holds no duration.)
      {"CREATE TABLE ks.t (k int, c frozen<u>, PRIMARY KEY (k, c, x))",
       "Schema error: Unknown column 'x' referenced in PRIMARY KEY for table 't'"},
      {"CREATE TABLE ks.t (k int, c list<int>, PRIMARY KEY (x, c))",
       "Schema error: Unknown column 'x' referenced in PRIMARY KEY for table 't'"},
      {"CREATE TABLE ks.t (k int, c list<int>, v int, PRIMARY KEY (k, c, k))",
       collection_key + "list<int> for PRIMARY KEY column 'c'"},
      {"CREATE TABLE ks.t (k int, c list<int>, PRIMARY KEY (k, c, x))",
       collection_key + "list<int> for PRIMARY KEY column 'c'"},
      // COMPACT STORAGE tables.
      {"CREATE TABLE ks.t (k int PRIMARY KEY) WITH COMPACT STORAGE",
       "Schema error: No definition found that is not part of the PRIMARY KEY"},
      {"CREATE TABLE ks.t (k int, c int, v int, w int, PRIMARY KEY (k, c)) WITH COMPACT STORAGE",
       "Schema error: COMPACT STORAGE with composite PRIMARY KEY allows no more than one column not part of the "
       "PRIMARY KEY (got: v, w)"},
      {"CREATE TABLE ks.t (k int, \"a\" int, \"\xC3\xA9\" int, \"z\" int, \"Z\" int, c int, PRIMARY KEY (k, c)) WITH "
       "COMPACT STORAGE",
       "Schema error: COMPACT STORAGE with composite PRIMARY KEY allows no more than one column not part of the "
       "PRIMARY KEY (got: \xC3\xA9, Z, a, z)"},
      {"CREATE TABLE ks.t (k int PRIMARY KEY, s int static) WITH COMPACT STORAGE",
       "Schema error: Static columns are not supported in COMPACT STORAGE tables"},
      {"CREATE TABLE ks.t (k int, c int, v list<int>, PRIMARY KEY (k, c)) WITH COMPACT STORAGE",
       "Schema error: Non-frozen collections and UDTs are not supported with COMPACT STORAGE"},
      {"CREATE TABLE ks.t (k int, c int, s int static, PRIMARY KEY (k, c)) WITH CLUSTERING ORDER BY (s DESC) AND "
       "COMPACT STORAGE",
       not_clustering + "[s] are not clustering columns"},
      // No primary key.
      {"CREATE TABLE ks.t (k int, v int)", "Schema error: No PRIMARY KEY specifed for table 'ks.t' (exactly one required)"},
      {"CREATE TABLE t (k int, v int)", "Schema error: No PRIMARY KEY specifed for table 't' (exactly one required)"},
      // Types Cassandra does not prepare.
      {"CREATE TABLE ks.t (k int PRIMARY KEY, v list<list<int>>)", nested + "list<list<int>>"},
      {"CREATE TABLE ks.t (k int PRIMARY KEY, v map<counter, list<int>>)", nested + "map<counter, list<int>>"},
      {"CREATE TABLE ks.t (k int PRIMARY KEY, v map<list<int>, set<int>>)", nested + "map<list<int>, set<int>>"},
      {"CREATE TABLE ks.t (k int PRIMARY KEY, v map<duration, set<int>>)", nested + "map<duration, set<int>>"},
      {"CREATE TABLE ks.t (k int PRIMARY KEY, v map<list<int>, counter>)",
       "Schema error: Counters are not allowed inside collections: map<list<int>, counter>"},
      {"CREATE TABLE ks.t (k int PRIMARY KEY, v list<u>)", nested_udt + "list<u>"},
      {"CREATE TABLE ks.t (k int PRIMARY KEY, v map<u, int>)", nested_udt + "map<u, int>"},
      {"CREATE TABLE ks.t (k int PRIMARY KEY, v map<int, nosuch>)", nested_udt + "map<int, nosuch>"},
      {"CREATE TABLE ks.t (k int PRIMARY KEY, v list<\"U x\">)", nested_udt + "list<U x>"},
      {"CREATE TABLE ks.t (k int PRIMARY KEY, v map<duration, int>)",
       "Schema error: Durations are not allowed as map keys: map<duration, int>"},
      {"CREATE TABLE ks.t (k int PRIMARY KEY, v set<duration>)",
       "Schema error: Durations are not allowed inside sets: set<duration>"},
      {"CREATE TABLE ks.t (k int PRIMARY KEY, v frozen<set<duration>>)",
       "Schema error: Durations are not allowed inside sets: frozen<set<duration>>"},
      {"CREATE TABLE ks.t (k int PRIMARY KEY, v tuple<set<duration>>)",
       "Schema error: Durations are not allowed inside sets: frozen<set<duration>>"},
      {"CREATE TABLE ks.t (k int PRIMARY KEY, v vector<set<duration>, 2>)",
       "Schema error: Durations are not allowed inside sets: set<duration>"},
      {"CREATE TABLE ks.t (k int PRIMARY KEY, v frozen<int>)", frozen_only + "(got int)"},
      {"CREATE TABLE ks.t (k int PRIMARY KEY, v frozen<TEXT>)", frozen_only + "(got text)"},
      {"CREATE TABLE ks.t (k int PRIMARY KEY, v frozen<list<ascii>>, w frozen<varchar>)", frozen_only + "(got varchar)"},
      {"CREATE TABLE ks.t (k int PRIMARY KEY, v frozen<duration>)", frozen_only + "(got duration)"},
      {"CREATE TABLE ks.t (k int PRIMARY KEY, v list<frozen<counter>>, w frozen<text>)", frozen_only + "(got counter)"},
      // (Cassandra's parser fails on this one with a NullPointerException.)
      {"CREATE TABLE ks.t (k int PRIMARY KEY, v frozen<list<frozen<int>>>)", frozen_only + "(got int)"},
      // Which fault is named when there are two: the statement's reading
      // first (a column or CLUSTERING ORDER BY entry twice, then frozen<>),
      // then a missing primary key, then the types in the order Cassandra's
      // hash map of the columns gives, then the key's columns in turn.
      {"CREATE TABLE ks.t (k int PRIMARY KEY, v frozen<int>, v int)",
       "Schema error: Duplicate column 'v' declaration for table 'ks.t'"},
      {"CREATE TABLE ks.t (k int, c int, v frozen<int>, PRIMARY KEY (k, c)) WITH CLUSTERING ORDER BY (c DESC, c ASC)",
       "Schema error: Duplicate column 'c' in CLUSTERING ORDER BY clause for table 'ks.t'"},
      {"CREATE TABLE ks.t (k int, v frozen<int>)", frozen_only + "(got int)"},
      {"CREATE TABLE ks.t (k int, v list<list<int>>)",
       "Schema error: No PRIMARY KEY specifed for table 'ks.t' (exactly one required)"},
      {"CREATE TABLE ks.t (k int, v vector<float, 0>)",
       "Schema error: No PRIMARY KEY specifed for table 'ks.t' (exactly one required)"},
      {"CREATE TABLE ks.t (k int, v list<list<int>>, PRIMARY KEY (x))", nested + "list<list<int>>"},
      {"CREATE TABLE ks.t (k duration PRIMARY KEY, v list<list<int>>)", nested + "list<list<int>>"},
      {"CREATE TABLE ks.t (k int PRIMARY KEY, b set<duration>, q list<list<int>>)", nested + "list<list<int>>"},
      {"CREATE TABLE ks.t (k int PRIMARY KEY, q list<list<int>>, b set<duration>)", nested + "list<list<int>>"},
      {"CREATE TABLE ks.t (k int PRIMARY KEY, vv set<duration>, aa list<list<int>>)",
       "Schema error: Durations are not allowed inside sets: set<duration>"},
      {"CREATE TABLE ks.t (k int PRIMARY KEY, \"aa\" set<duration>, \"vv\" list<list<int>>, \"\xC3\xA9\" map<duration, "
       "int>, \"Zz\" list<u>)",
       "Schema error: Durations are not allowed inside sets: set<duration>"},
      {"CREATE TABLE ks.t (k int, c int static, s int static, PRIMARY KEY (k, c)) WITH COMPACT STORAGE",
       "Schema error: Static column 'c' cannot be part of the PRIMARY KEY"},
  };
  // Refusals come first here too; many of the statements below differ from a refused one in a
  // single point, such as default_time_to_live = 0 in place of 5 on a counter table, or
  // vector<counter, 2> in place of counter as a key.
  expect_refused(cases);
  // What Cassandra 5.0.9 builds.
  for (const std::string statement : {
           "CREATE TABLE ks.t (k int PRIMARY KEY, v vector<counter, 2>)",
           "CREATE TABLE ks.t (k vector<counter, 2> PRIMARY KEY, v int)",
           "CREATE TABLE ks.t (k vector<duration, 2> PRIMARY KEY, v int)",
           "CREATE TABLE ks.t (k int, c counter, PRIMARY KEY (k)) WITH default_time_to_live = 0",
           "CREATE TABLE ks.t (k int, c int, s int static, v int, PRIMARY KEY ((k), c))",
           "CREATE TABLE ks.t (k int PRIMARY KEY)",
           "CREATE TABLE ks.t (k int, a int, b int, PRIMARY KEY (k, a, b)) WITH CLUSTERING ORDER BY (a DESC) AND "
           "CLUSTERING ORDER BY (b DESC)",
           "CREATE TABLE ks.t (k int PRIMARY KEY, v int) WITH COMPACT STORAGE",
           "CREATE TABLE ks.t (k int, c int, PRIMARY KEY (k, c)) WITH COMPACT STORAGE",
           "CREATE TABLE ks.t (k int, c counter, PRIMARY KEY (k)) WITH COMPACT STORAGE",
           "CREATE TABLE ks.t (k int, c int, v int, PRIMARY KEY (k, c)) WITH CLUSTERING ORDER BY (c DESC) AND COMPACT "
           "STORAGE",
           "CREATE TABLE ks.t (k int PRIMARY KEY, v list<duration>, w set<frozen<list<duration>>>, x list<frozen<u>>, "
           "y frozen<list<list<int>>>, z frozen<frozen<list<int>>>)",
           "CREATE TABLE ks.t (k int PRIMARY KEY, a frozen<tuple<int>>, b frozen<vector<int, 2>>, c vector<list<int>, "
           "2>, d vector<duration, 2>, e tuple<list<int>, u>, f frozen<frozen<u>>, g \"U x\")",
       }) {
    // Only acceptance is checked for these statements, not the schema built from them.
    auto schema = parse_create_table(statement);
    // EXPECT is enough, as nothing is read from the schema afterwards, and one refused statement
    // does not keep the others from being tried. There is no trace in this loop, so the statement
    // is put into the message itself.
    EXPECT_TRUE(schema.has_value()) << statement << ": " << schema.error().to_string();
  }
}

}  // namespace
}  // namespace hx
