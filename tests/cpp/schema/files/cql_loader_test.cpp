/*
 * Checks the loader that turns a CQL schema file into tables, user types, views and warnings, from
 * splitting the text into statements to the wording of its refusals. Most tests write a small file
 * through the fixture, load it, and look tables up under keys of the form keyspace.table.
 * Statements act in file order: USE sets the keyspace for unqualified names after it, and ALTER
 * TABLE changes a table declared before it. A file is loaded, loaded with warnings about
 * statements passed over, or refused as a whole with one error.
 */
#include "schema/files/cql_loader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "test_support/legacy_fixtures.h"
#include "test_support/temp_dir.h"

namespace hx {
namespace {

// Gives each test a directory of its own, since gtest builds a new fixture object for every test.
// Within a test all loads share one file name, so each load replaces the text of the one before,
// and a list of cases can run in a loop without one case seeing another's statements.
class CqlLoaderTest : public ::testing::Test {
 protected:
  // The result has two layers: the outer one holds the error of a refused file, and the inner
  // optional may be empty on its own account. Both have to hold a value before **loaded may be
  // read.
  Result<std::optional<LoadedSchemas>> load(std::string_view content) {
    return load_cql_schema_file(dir_.write("s.cql", content));
  }
  // Has to name the same file that load() writes. The loader puts the path in its messages, in
  // some of them more than once, and the expected texts are built from this string.
  std::string path() const { return (dir_.path() / "s.cql").string(); }

  // The file is refused as a CQL parse error with this message after its path.
  void expect_refused(std::string_view content, const std::string& message) {
    SCOPED_TRACE(content);
    auto loaded = load(content);
    // A fatal gtest assertion returns from the function it stands in, here this helper alone. A
    // test that calls it in a loop therefore goes on with its next case after a failure.
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().kind(), ErrorKind::CqlParse);
    // The whole text is compared, not a part of it, so a change to the wording, to the order of
    // joined failures or to the quoted statement shows up in the tests that call this.
    EXPECT_EQ(loaded.error().to_string(), "CQL parse error: Failed to parse CQL file " + path() + ": " + message);
  }

  // Table key -> keyspace of each loaded table.
  static std::map<std::string, std::string> keyspaces(const LoadedSchemas& loaded) {
    // The key and the table's own keyspace field are set side by side, so a table filed under one
    // keyspace but marked with another is caught. The std::map gives a fixed order whatever
    // container holds the tables.
    std::map<std::string, std::string> out;
    for (const auto& [key, t] : loaded.tables) out[key] = t.keyspace;
    return out;
  }

  test::TempDir dir_;
};

TEST_F(CqlLoaderTest, EmptyOrCommentOnlyFilesFail) {
  // Three ways to hold no statement: no bytes at all, blank lines only, and comments with bare
  // semicolons. A semicolon with nothing before it makes no empty statement, so ";;  ;" counts as
  // nothing.
  for (const std::string content : {"", "\n\n  \n", "-- a comment\n/* block\n comment */\n;;  ;\n"}) {
    auto loaded = load(content);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().kind(), ErrorKind::CqlParse);
    EXPECT_EQ(loaded.error().to_string(),
              "CQL parse error: Failed to parse CQL file " + path() + ": it holds no statement");
  }
}

TEST_F(CqlLoaderTest, LoadsTablesAndTypes) {
  // One file that uses most of what the loader reads: both comment forms, a keyspace and a USE of
  // it, a user type, nested collections, a static column, a clustering order and an index. No
  // table or type in it is qualified, so the "shop." in the keys below comes from the statements
  // before them.
  auto loaded = load(R"(-- shop schema
CREATE KEYSPACE shop WITH replication = {'class': 'SimpleStrategy', 'replication_factor': '1'};
USE shop;
CREATE TYPE IF NOT EXISTS address (street text, zip int, tags frozen<set<text>>);
/* orders by customer, newest first */
CREATE TABLE orders (
  customer uuid,
  placed timeuuid,
  total decimal,
  lines list<frozen<tuple<text, int>>>,
  notes map<text, text>,
  ship_to frozen<address>,
  region text static,
  PRIMARY KEY ((customer), placed)
) WITH CLUSTERING ORDER BY (placed DESC)
  AND comment = 'semi;colon' AND compaction = {'class': 'LeveledCompactionStrategy'};
CREATE INDEX ON orders (total);
)");
  ASSERT_TRUE(loaded.has_value()) << loaded.error().to_string();
  ASSERT_TRUE(loaded->has_value());
  const auto& l = **loaded;
  EXPECT_EQ(l.keyspace, "shop");
  // The CREATE INDEX at the end of the file is passed over silently; a statement that is skipped
  // with a notice would leave a warning here.
  EXPECT_TRUE(l.warnings.empty());
  ASSERT_EQ(l.udts.count("shop.address"), 1U);
  const auto& address = l.udts.at("shop.address");
  ASSERT_EQ(address.fields.size(), 3U);
  EXPECT_EQ(address.fields[1].name, "zip");
  EXPECT_EQ(address.fields[1].field_type, CqlType(CqlType::Kind::Int));
  EXPECT_TRUE(address.fields[2].nullable);
  ASSERT_EQ(l.tables.count("shop.orders"), 1U);
  const auto& orders = l.tables.at("shop.orders");
  // Positions count from 0 within each kind of key. placed is the second column of the table but
  // the first clustering column, so its position is 0 as well.
  EXPECT_EQ(orders.partition_keys, (std::vector<KeyColumn>{{"customer", "uuid", 0}}));
  EXPECT_EQ(orders.clustering_keys,
            (std::vector<ClusteringColumn>{{"placed", "timeuuid", 0, ClusteringOrder::Desc}}));
  // The columns stand in the order of their declaration, keys included, which is what the indexes
  // below rely on: lines is 3 and region is 6. The PRIMARY KEY clause adds none.
  ASSERT_EQ(orders.columns.size(), 7U);
  EXPECT_EQ(orders.columns[3].data_type, "list<frozen<tuple<text, int>>>");
  EXPECT_TRUE(orders.columns[6].is_static);
  // The semicolon inside the string must not end the statement; if it did, the compaction option
  // after it would be lost. A string value is stored without its quotes, while a map value is
  // stored as text just as it was written.
  EXPECT_EQ(orders.options.at("comment"), "semi;colon");
  EXPECT_EQ(orders.options.at("compaction"), "{'class': 'LeveledCompactionStrategy'}");
}

struct KeyspaceCase {
  std::string content;
  // Table key to the keyspace of that table, in the form keyspaces() returns.
  std::map<std::string, std::string> tables;
  std::string file_keyspace;
};

TEST_F(CqlLoaderTest, UseAppliesToTheStatementsAfterIt) {
  // A USE moves only what follows it: in "a; USE ks; b" table a stays in default and b goes to ks.
  // Without a USE, the first CREATE KEYSPACE counts, so k1 wins over k2, and a USE before a CREATE
  // KEYSPACE wins over that. With neither, a qualified name lends its keyspace to the unqualified
  // names after it, so t2 lands in ks9 when ks9.t1 comes first, but in default when it comes
  // second.
  const std::vector<KeyspaceCase> cases = {
      {"USE ks1; CREATE TABLE a (k int PRIMARY KEY); USE ks2; CREATE TABLE b (k int PRIMARY KEY);",
       {{"ks1.a", "ks1"}, {"ks2.b", "ks2"}},
       "ks2"},
      {"CREATE TABLE a (k int PRIMARY KEY); USE ks; CREATE TABLE b (k int PRIMARY KEY);",
       {{"default.a", "default"}, {"ks.b", "ks"}},
       "ks"},
      {"CREATE KEYSPACE k1 WITH r = 1; CREATE KEYSPACE IF NOT EXISTS k2 WITH r = 1; CREATE TABLE t (k int PRIMARY KEY);",
       {{"k1.t", "k1"}},
       "k1"},
      {"USE u; CREATE KEYSPACE k1 WITH r = 1; CREATE TABLE t (k int PRIMARY KEY);", {{"u.t", "u"}}, "u"},
      {"CREATE TABLE ks9.t1 (k int PRIMARY KEY); CREATE TABLE t2 (k int PRIMARY KEY);",
       {{"ks9.t1", "ks9"}, {"ks9.t2", "ks9"}},
       "ks9"},
      {"CREATE TABLE t2 (k int PRIMARY KEY); CREATE TABLE ks9.t1 (k int PRIMARY KEY);",
       {{"default.t2", "default"}, {"ks9.t1", "ks9"}},
       "default"},
      {"CREATE TYPE ks3.addr (a text); CREATE TABLE t (k int PRIMARY KEY);", {{"ks3.t", "ks3"}}, "ks3"},
      {"USE \"Quoted\" ;; CREATE TABLE default.t (k int PRIMARY KEY);", {{"Quoted.t", "Quoted"}}, "Quoted"},
      // USE and its name apart by any blank or a comment, as CQL's lexer
      // reads them; a name not in double quotes in lower case, wherever
      // the file names a keyspace.
      {"CREATE TABLE a.x (k int PRIMARY KEY);\nUSE\nb2;\nCREATE TABLE t (k int PRIMARY KEY);",
       {{"a.x", "a"}, {"b2.t", "b2"}},
       "b2"},
      {"CREATE TABLE a.x (k int PRIMARY KEY); USE\tB2; CREATE TABLE t (k int PRIMARY KEY);",
       {{"a.x", "a"}, {"b2.t", "b2"}},
       "b2"},
      {"use B2; CREATE TYPE u (a int); CREATE TABLE t (k int PRIMARY KEY, v frozen<u>);", {{"b2.t", "b2"}}, "b2"},
      {"USE/* the second */B2; CREATE TABLE t (k int PRIMARY KEY);", {{"b2.t", "b2"}}, "b2"},
      {"USE\"B2\"; CREATE TABLE t (k int PRIMARY KEY);", {{"B2.t", "B2"}}, "B2"},
      {"CREATE KEYSPACE B2 WITH r = 1; CREATE TABLE t (k int PRIMARY KEY);", {{"b2.t", "b2"}}, "b2"},
      {"CREATE KEYSPACE IF NOT EXISTS \"B2\" WITH r = 1; CREATE TABLE t (k int PRIMARY KEY);", {{"B2.t", "B2"}}, "B2"},
      {"CREATE TYPE B2.U (a int); CREATE TABLE T (k int PRIMARY KEY);", {{"b2.t", "b2"}}, "b2"},
      {"ALTER TABLE x WITH comment = 'c'; DROP TABLE z; GRANT ALL ON ks TO r; REVOKE x; TRUNCATE t; CREATE TABLE t (k "
       "int PRIMARY KEY);",
       {{"default.t", "default"}},
       "default"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    auto loaded = load(c.content);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().to_string();
    ASSERT_TRUE(loaded->has_value());
    EXPECT_EQ(keyspaces(**loaded), c.tables);
    // The keyspace of the file is a separate answer from those of its tables: with two USE
    // statements it is the later one, ks2, although ks1.a was declared first.
    EXPECT_EQ((*loaded)->keyspace, c.file_keyspace);
  }
}

// What one file yields: keys, partition and clustering keys of each table.
struct ShapeCase {
  std::string content;
  std::string file_keyspace;
  std::map<std::string, std::pair<std::vector<std::string>, std::vector<std::string>>> tables;
  std::vector<std::string> types;  // keys
  // Empty means that the case does not check the clustering orders.
  std::vector<ClusteringOrder> first_table_orders;
};

TEST_F(CqlLoaderTest, TablesTypesAndTheirKeys) {
  using Keys = std::pair<std::vector<std::string>, std::vector<std::string>>;
  // The repeated ks.t shows what counts as the same declaration: the order of the columns b and c,
  // the key written inline or as a clause, and the comment option may all differ, and the file
  // still yields a single table. Neither the statement order of types and tables nor the case of
  // the keywords matters for the keys.
  const std::vector<ShapeCase> cases = {
      {"CREATE TABLE ks.t (id int PRIMARY KEY, v text);", "ks", {{"ks.t", Keys{{"id"}, {}}}}, {}, {}},
      {"create table t (a int primary key, b text);", "default", {{"default.t", Keys{{"a"}, {}}}}, {}, {}},
      {"CREATE TABLE t (a int, b int, PRIMARY KEY ((a), b)) WITH CLUSTERING ORDER BY (b DESC);",
       "default",
       {{"default.t", Keys{{"a"}, {"b"}}}},
       {},
       {ClusteringOrder::Desc}},
      // Two declarations of one table that declare the same are one.
      {"CREATE TABLE ks.t (a int PRIMARY KEY, b text, c int); CREATE TABLE IF NOT EXISTS ks.t (a int, c int, b text, "
       "PRIMARY KEY ((a))) WITH comment = 'again';",
       "ks",
       {{"ks.t", Keys{{"a"}, {}}}},
       {},
       {}},
      // A type qualified with "default" stays there whatever the current keyspace.
      {"USE ks; CREATE TYPE default.u (a int); CREATE TYPE v (b int);", "ks", {}, {"default.u", "ks.v"}, {}},
      {"CREATE TYPE u (a int); CREATE TABLE t (k int PRIMARY KEY);",
       "default",
       {{"default.t", Keys{{"k"}, {}}}},
       {"default.u"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    auto loaded = load(c.content);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().to_string();
    ASSERT_TRUE(loaded->has_value());
    const LoadedSchemas& l = **loaded;
    EXPECT_EQ(l.keyspace, c.file_keyspace);
    std::map<std::string, Keys> tables;
    for (const auto& [key, t] : l.tables) {
      Keys keys;
      for (const auto& k : t.partition_keys) keys.first.push_back(k.name);
      for (const auto& k : t.clustering_keys) keys.second.push_back(k.name);
      tables[key] = keys;
      std::vector<ClusteringOrder> orders;
      for (const auto& k : t.clustering_keys) orders.push_back(k.order);
      // When orders are given, every table of the file is held to them, so a case that gives them
      // should declare a single table.
      if (!c.first_table_orders.empty()) EXPECT_EQ(orders, c.first_table_orders);
    }
    EXPECT_EQ(tables, c.tables);
    std::vector<std::string> types;
    for (const auto& [key, u] : l.udts) types.push_back(key);
    // Sorted so that the comparison does not depend on the order in which the loader keeps its
    // types; the expected keys are therefore written in sorted order.
    std::sort(types.begin(), types.end());
    EXPECT_EQ(types, c.types);
  }
}

TEST_F(CqlLoaderTest, AnUnparsableTypeFieldFailsTheWholeFile) {
  // The dimension is 4294967296, or 2 to the power of 32, one more than an unsigned 32-bit integer
  // can hold. The good table in front of it does not save the file.
  auto loaded = load("CREATE TABLE ks.t (k int PRIMARY KEY); CREATE TYPE ks.u (a vector<float, 4294967296>);");
  ASSERT_FALSE(loaded.has_value());
  // The kind is Schema here and not CqlParse: a field type that does not read is reported as a
  // schema error, unlike a statement whose grammar fails.
  EXPECT_EQ(loaded.error().kind(), ErrorKind::Schema);
}

TEST_F(CqlLoaderTest, SplitsStatementsOutsideQuotesAndComments) {
  // Each line sets a trap for a splitter that only looks for semicolons: one in a line comment,
  // one in a string, one in a block comment, one on a line of its own after a comment, and
  // comments that trail a statement. The last statement has no semicolon and still has to come
  // out.
  const std::string text =
      "-- header; with a semicolon\n"
      "CREATE TABLE a (k int PRIMARY KEY) WITH comment = 'x;y\\'z';\n"
      "/* block; comment */ CREATE TABLE b (k int PRIMARY KEY);\n"
      "CREATE TABLE c (k int PRIMARY KEY)\n-- end of table\n;\n"
      // A comment after the statement on its last line goes; the line stays.
      "ALTER TABLE c DROP v USING TIMESTAMP 5 /* in March */;\n"
      "ALTER TABLE c DROP w USING TIMESTAMP 6 -- in April\r\n  /* and\n more */\n;\n"
      "ALTER TABLE c\r\n DROP x /* 'not;here' */ USING TIMESTAMP 7 // note\n;\n"
      "last statement without semicolon";
  const auto statements = split_schema_statements(text);
  // A fatal check, since the lines below index up to 6. The header comment, though it holds a
  // semicolon, adds nothing to the count.
  ASSERT_EQ(statements.size(), 7U);
  EXPECT_EQ(statements[0], "CREATE TABLE a (k int PRIMARY KEY) WITH comment = 'x;y\\'z'");
  // The blank that stood between the block comment and CREATE is kept: the comment is removed, but
  // the start of the statement is not trimmed.
  EXPECT_EQ(statements[1], " CREATE TABLE b (k int PRIMARY KEY)");
  EXPECT_EQ(statements[2], "CREATE TABLE c (k int PRIMARY KEY)");
  EXPECT_EQ(statements[3], "ALTER TABLE c DROP v USING TIMESTAMP 5");
  EXPECT_EQ(statements[4], "ALTER TABLE c DROP w USING TIMESTAMP 6");
  // Only a comment after the last word of a statement is cut. One in the middle stays in the text,
  // quotes, semicolon and all, without splitting it. The line break \r\n comes out as \n.
  EXPECT_EQ(statements[5], "ALTER TABLE c\n DROP x /* 'not;here' */ USING TIMESTAMP 7");
  EXPECT_EQ(statements[6], "last statement without semicolon");
  // Nor does one inside a quoted name, or after "//" (a comment to Cassandra).
  EXPECT_EQ(split_schema_statements("CREATE TABLE \"a;b\" (k int)").size(), 1U);
  // The first semicolon belongs to the comment, which runs to the end of its line, so only the one
  // on the next line ends the statement.
  EXPECT_EQ(split_schema_statements("CREATE TABLE a (k int) // x; y\n;").size(), 1U);
}

TEST_F(CqlLoaderTest, NextSchemaLineCutsComments) {
  // This iterator works on single lines and cuts at "--" with no regard to quotes, which is why
  // the last line, '--', comes back as a lone quote mark. The quote-aware reading tested above is
  // that of split_schema_statements.
  SchemaLineIterator lines("a -- x\r\nb\n-- c\n'--'");
  std::vector<std::string> got;
  while (auto line = lines.next_schema_line()) got.emplace_back(*line);
  // A line that held only a comment comes back as an empty string and is not skipped. The optional
  // still holds a value for it, so the loop does not take it for the end.
  EXPECT_EQ(got, (std::vector<std::string>{"a ", "b", "", "'"}));
}

TEST_F(CqlLoaderTest, BlankRunsBetweenKeywordsDoNotHideStatements) {
  // The keywords are parted by a tab, by three blanks and by two, and written in both cases. A
  // lookup of the literal text "CREATE TABLE" would find none of the three statements, so the
  // counts below show that the words are matched one by one.
  auto loaded = load("CREATE\tTABLE a (k int PRIMARY KEY);\nCREATE   TYPE t (x int);\ncreate  table b (k int PRIMARY KEY);");
  ASSERT_TRUE(loaded.has_value()) << loaded.error().to_string();
  EXPECT_EQ((*loaded)->tables.size(), 2U);
  EXPECT_EQ((*loaded)->udts.size(), 1U);
}

TEST_F(CqlLoaderTest, CommentLinesAroundStatementsParse) {
  // The comment lines before the statement, and the one between it and its semicolon, must not
  // reach the statement parser, which refuses comments inside the text it is given.
  auto loaded = load("-- leading\n-- lines\nCREATE TABLE t (k int PRIMARY KEY)\n-- end of table\n;");
  ASSERT_TRUE(loaded.has_value()) << loaded.error().to_string();
  EXPECT_EQ((*loaded)->tables.size(), 1U);
}

// What stands between the statements of a file is read past without a
// word: a "//" comment (to the end of its line, as "--"), wherever it
// stands; and the functions and aggregates DESCRIBE prints beside a
// keyspace's tables, which declare nothing a read needs, a ";" inside a
// body or a string included.
TEST_F(CqlLoaderTest, CommentsFunctionsAndAggregatesAreReadPastWithoutAWord) {
  // Each file declares the same table and type, so one set of checks fits them all. In some the
  // type comes after the table that uses it. The function bodies test the quoting: within $$ a
  // quote mark opens no string, and within a string neither $$ nor // opens anything, while a
  // doubled quote stays inside it. A slip in one of these would end a statement early or swallow
  // the CREATE TYPE at the end.
  for (const std::string content : {
           "// note\nCREATE TYPE ks.u (a int);\nCREATE TABLE ks.t (k int PRIMARY KEY, v frozen<u>);",
           "CREATE TYPE ks.u (a int); // note\nCREATE TABLE ks.t (k int PRIMARY KEY, v frozen<u>);",
           "CREATE TABLE ks.t (k int PRIMARY KEY, v frozen<u>);\n  // note\n// and more\nCREATE TYPE ks.u (a int);",
           "CREATE TABLE ks.t (k int PRIMARY KEY, v frozen<u>);\n//\n-- one\n/* two */ // three\r\nCREATE TYPE ks.u "
           "(a int);\n// the end",
           "CREATE KEYSPACE ks WITH replication = {'class': 'SimpleStrategy', 'replication_factor': '1'} AND "
           "durable_writes = true;\n\n"
           "CREATE TABLE ks.t (\n    k int PRIMARY KEY,\n    v text\n) WITH comment = '';\n\n"
           "CREATE FUNCTION ks.state(acc text, v text)\n    CALLED ON NULL INPUT\n    RETURNS text\n    LANGUAGE java\n"
           "    AS $$if (v == null) return acc; return acc + \"';\" + v; /* ; */$$;\n\n"
           "CREATE FUNCTION IF NOT EXISTS ks.last(acc text)\n    RETURNS NULL ON NULL INPUT\n    RETURNS text\n"
           "    LANGUAGE java\n    AS 'return acc; // ''$$;''';\n\n"
           "CREATE OR REPLACE FUNCTION ks.f (a int) CALLED ON NULL INPUT RETURNS int LANGUAGE java AS 'return a;';\n"
           "CREATE AGGREGATE ks.joined(text)\n    SFUNC state\n    STYPE text\n    FINALFUNC last\n    INITCOND 'a;b';\n"
           "CREATE OR REPLACE AGGREGATE IF NOT EXISTS ks.other(text) SFUNC state STYPE text;\n"
           "CREATE TYPE ks.u (a int);",
       }) {
    SCOPED_TRACE(content);
    auto loaded = load(content);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().to_string();
    EXPECT_EQ(keyspaces(**loaded), (std::map<std::string, std::string>{{"ks.t", "ks"}}));
    EXPECT_EQ((*loaded)->udts.count("ks.u"), 1U);
    // Compared with an empty list and not through empty(), because EXPECT_EQ then prints the
    // warnings that were not expected.
    EXPECT_EQ((*loaded)->warnings, std::vector<std::string>{});
  }
}

// One table or type that does not parse fails its whole file, even next
// to good ones: its table would otherwise be read with guessed names.
TEST_F(CqlLoaderTest, FailedStatementsNextToGoodOnesFailTheFile) {
  // Two of the four statements are bad. The loader goes on after the first failure and collects
  // both, which the expected message below shows by joining them with "; " in file order.
  auto loaded = load(
      "CREATE TABLE good (k int PRIMARY KEY);\n"
      "CREATE TABLE bad (k int, PRIMARY KEY (missing));\n"
      "CREATE TYPE broken (a text:);\n"
      "CREATE INDEX ON good (k);");
  ASSERT_FALSE(loaded.has_value());
  // The failed table is quoted with its statement number, 2, while the type's failure gives only
  // what its parser left unread: in "(a text:)" reading stops at the colon, so the input shown is
  // ":)".
  EXPECT_EQ(loaded.error().to_string(),
            "CQL parse error: Failed to parse CQL file " + path() + ": Failed to parse CREATE TABLE in " + path() +
                ": Schema error: Unknown column 'missing' referenced in PRIMARY KEY for table 'bad' (statement 2: "
                "CREATE TABLE bad (k int, PRIMARY KEY (missing))); Failed to parse CREATE TYPE in " +
                path() + R"x(: Error(Error { input: ":)", code: Char }))x");
}

struct FailureCase {
  std::string content;
  std::string message;  // after "CQL parse error: Failed to parse CQL file {path}: "
};

// A user type's fields are checked as Cassandra 5.0 checks them as it
// creates the type, in its words, failing the whole file as a field type
// that does not read does: names first, then no field a counter, then each
// field's type in declaration order as a column's is prepared.
TEST_F(CqlLoaderTest, UserTypeFieldsCassandraRefusesAreRefusedInItsWords) {
  // The message goes on to name the innermost collection that holds the counter, with its frozen
  // wrapper: for set<frozen<list<counter>>> that is frozen<list<counter>>, not the whole field
  // type.
  const std::string in_collections = "Counters are not allowed inside collections: ";
  // The last cases show the order of the checks. "a vector<float, 0>, b counter" is refused for
  // the counter, although the bad vector comes first, because plain counters are looked for in all
  // fields before any type is prepared. With b as list<counter> no field is itself a counter, so
  // the types are taken in turn and the vector of a fails first.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a list<counter>", in_collections + "list<counter>"},
      {"a int, b map<int, counter>", in_collections + "map<int, counter>"},
      {"a set<frozen<list<counter>>>", in_collections + "frozen<list<counter>>"},
      {"a frozen<tuple<int, counter>>", "Counters are not allowed inside tuples"},
      {"a COUNTER", "A user type cannot contain counters"},
      {"a list<counter>, b counter", "A user type cannot contain counters"},
      {"a vector<float, 0>, b counter", "A user type cannot contain counters"},
      {"a vector<float, 0>, b list<counter>", "vectors may only have positive dimensions; given 0"},
  };
  for (const auto& [fields, why] : cases) {
    SCOPED_TRACE(fields);
    // A good table stands first, so the type is statement 2 in the messages and the test also
    // shows that the table is not returned on its own.
    auto loaded = load("CREATE TABLE ks.t (k int PRIMARY KEY); CREATE TYPE ks.u (" + fields + ");");
    ASSERT_FALSE(loaded.has_value());
    // These errors start with "Schema error: " and carry no file path, so expect_refused, which
    // adds both the parse prefix and the path, does not fit them.
    EXPECT_EQ(loaded.error().to_string(),
              "Schema error: " + why + " (statement 2: CREATE TYPE ks.u (" + fields + "))");
  }
  // The second field is wrong twice, by its name and by its type; the message is about the name,
  // so names are checked before types. This refusal does carry the parse prefix and the path.
  expect_refused("CREATE TYPE ks.u (a int, a list<counter>);",
                 "Failed to parse CREATE TYPE in " + path() +
                     ": Duplicate field name 'a' in type 'u' (statement 1: CREATE TYPE ks.u (a int, a list<counter>))");
  // What Cassandra 5.0 takes: a vector of counters.
  auto loaded = load("CREATE TYPE ks.u (a vector<counter, 2>);");
  ASSERT_TRUE(loaded.has_value()) << loaded.error().to_string();
  EXPECT_EQ((*loaded)->udts.size(), 1U);
}

TEST_F(CqlLoaderTest, FilesWithNothingLoadedFail) {
  // Builds a type nested 33 levels deep. Both loops must run the same number of times: the text
  // has to be balanced, so that the depth alone is what gets it refused.
  std::string deep = "CREATE TYPE t (a ";
  for (int i = 0; i < 33; ++i) deep += "frozen<";
  deep += "int";
  for (int i = 0; i < 33; ++i) deep += ">";
  deep += ")";
  const std::string table_prefix = "Failed to parse CREATE TABLE in " + path() + ": ";
  const std::string type_prefix = "Failed to parse CREATE TYPE in " + path() + ": ";
  // A quoted statement is cut after 60 characters. "CREATE TABLE ks." is 16 characters long, which
  // leaves 44 of the 223 letters t before the dots; "CREATE TABLE " is 13, which leaves 47 of the
  // letters k. The nested type is reported from its innermost part on, so find("int") gives the
  // start of the text expected there. Failures of several statements are joined in file order, as
  // with the table a and the empty type t.
  const std::vector<FailureCase> cases = {
      {"INSERT INTO t (k) VALUES (1);", "No valid CREATE TABLE or CREATE TYPE statements found"},
      {"CREATE INDEX ON t (k);", "No valid CREATE TABLE or CREATE TYPE statements found"},
      {"CREATE KEYSPACE ks WITH replication = {};", "No valid CREATE TABLE or CREATE TYPE statements found"},
      {"USE ks; SELECT * FROM t;", "No valid CREATE TABLE or CREATE TYPE statements found"},
      // A file of statements that define nothing defines nothing.
      {"USE ks;", "No valid CREATE TABLE or CREATE TYPE statements found"},
      {"DROP TABLE ks.t; GRANT SELECT ON ks.t TO r;", "No valid CREATE TABLE or CREATE TYPE statements found"},
      {"CREATE MATERIALIZED VIEW ks.v AS SELECT * FROM ks.t WHERE k IS NOT NULL PRIMARY KEY (k); CREATE INDEX ON "
       "ks.t (v);",
       "No valid CREATE TABLE or CREATE TYPE statements found"},
      {"CREATE TABLE t (k int, PRIMARY KEY (x));",
       table_prefix + "Schema error: Unknown column 'x' referenced in PRIMARY KEY for table 't' (statement 1: CREATE "
                      "TABLE t (k int, PRIMARY KEY (x)))"},
      {"CREATE TABLE t (a list<int:>);",
       table_prefix + R"x(Schema error: Failed to parse CQL schema: Error { input: "<int:>)", code: Char })x"},
      {"CREATE TABLE a (k int -- trailing\nPRIMARY KEY);\nCREATE TYPE t ();",
       table_prefix + R"x(Schema error: Failed to parse CQL schema: Error { input: "-- trailing\nPRIMARY KEY)", code: Char })x" +
           R"x( (a comment inside a statement is not read: the one on line 1, "-- trailing", stops it; put it before )x"
           "or after the statement); " + type_prefix + R"x(Error(Error { input: ")", code: TakeWhile1 }))x"},
      {deep + ";", type_prefix + "Failure(Error { input: \"" +
                       deep.substr(deep.find("int")) + "\", code: TooLarge })"},
      {"USE \"../escape\"; CREATE TABLE t (k int PRIMARY KEY);",
       table_prefix + "Schema error: Invalid keyspace name '../escape': only letters, digits and underscores are "
                      "allowed (statement 2: CREATE TABLE t (k int PRIMARY KEY))"},
      {"CREATE TABLE ks.\"a b\" (k int PRIMARY KEY);",
       table_prefix + "Schema error: Invalid table name 'a b': only letters, digits and underscores are allowed "
                      "(statement 1: CREATE TABLE ks.\"a b\" (k int PRIMARY KEY))"},
      {"CREATE TYPE \"x/y\".t (a int);",
       type_prefix + "Schema error: Invalid keyspace name 'x/y': only letters, digits and underscores are allowed"},
      // Names longer than Cassandra takes, refused in its words.
      {"CREATE TABLE ks." + std::string(223, 't') + " (k int PRIMARY KEY);",
       table_prefix + "Schema error: Table name must not be more than 222 characters long (got 223 characters for \"" +
           std::string(223, 't') + "\") (statement 1: CREATE TABLE ks." + std::string(44, 't') + "...)"},
      {"CREATE TABLE " + std::string(49, 'k') + ".t (k int PRIMARY KEY);",
       table_prefix + "Schema error: Keyspace name must not be more than 48 characters long (got 49 characters for \"" +
           std::string(49, 'k') + "\") (statement 1: CREATE TABLE " + std::string(47, 'k') + "...)"},
  };
  // A file whose statements all read but declare no table or type is refused too, and so is one
  // where each of them fails.
  for (const auto& c : cases) expect_refused(c.content, c.message);
  // The longest names Cassandra takes.
  auto longest = load("CREATE TABLE " + std::string(48, 'k') + "." + std::string(222, 't') + " (k int PRIMARY KEY);");
  ASSERT_TRUE(longest.has_value()) << longest.error().to_string();
}

// One table or type declared twice in a file: one when both declarations,
// each with the ALTER statements after it, declare the same; refused naming
// both statements when they differ.
TEST_F(CqlLoaderTest, DeclarationsOfOneNameMustAgree) {
  // Three statements: the table and two drops. What follows this text in a file is therefore
  // statement 4, and when the text itself comes second its CREATE TABLE is statement 2, as the
  // expected messages have it.
  const std::string snapshot =
      "CREATE TABLE IF NOT EXISTS dc.t2 (\n    k int PRIMARY KEY,\n    a int,\n    gone text,\n    gset set<int>\n) "
      "WITH ID = 209d77b0-f8f6-11f1-845a-0f2ae2b074dd\n    AND comment = '';\n"
      "ALTER TABLE dc.t2 DROP gone USING TIMESTAMP 1797362608651000;\n"
      "ALTER TABLE dc.t2 DROP gset USING TIMESTAMP 1797362608652000;\n";
  // The same table as it stood before its drops, on one line. Both texts declare identical
  // columns; only the ALTER statements that follow the first make them differ.
  const std::string original = "CREATE TABLE IF NOT EXISTS dc.t2 (k int PRIMARY KEY, a int, gone text, gset set<int>);\n";
  // A statement is quoted on one line, cut with "..." where it is long:
  // never cut where it would read as an empty column list.
  const std::string snapshot_excerpt = "CREATE TABLE IF NOT EXISTS dc.t2 ( k int PRIMARY KEY, a int,...";
  struct Case {
    std::string content;
    std::string message;  // empty: loads, as one declaration
  };
  // The comparison has to wait until the ALTER statements after each declaration are applied, or
  // the first two cases would pass as equal. Only one difference is told: gone and gset both
  // differ, yet the message names gone alone. The snapshot given twice loads, which needs the
  // second pair of drops to act on the second declaration, as the first no longer has those
  // columns. Positions in these messages count from 1, unlike those stored in the key columns.
  const std::vector<Case> cases = {
      {snapshot + original,
       "Schema error: The table dc.t2 is declared twice, and the two declarations differ: column 'gone' is dropped at "
       "1797362608651000 in the first and a regular column of type text in the second (the first in " + path() +
           " (statement 1: " + snapshot_excerpt + "), the second in " + path() + " (statement 4: " +
           original.substr(0, 60) + "...)). Give one declaration of it (a snapshot's schema.cql declares the table as the node holds it, its "
           "drops included)"},
      {original + snapshot,
       "Schema error: The table dc.t2 is declared twice, and the two declarations differ: column 'gone' is a regular "
       "column of type text in the first and dropped at 1797362608651000 in the second (the first in " + path() +
           " (statement 1: " + original.substr(0, 60) + "...), the second in " + path() + " (statement 2: " +
           snapshot_excerpt + ")). Give one declaration of it (a snapshot's schema.cql declares the table as the node holds "
           "it, its drops included)"},
      {snapshot + snapshot, ""},
      {"CREATE TABLE ks.t (k int, c int, v text, PRIMARY KEY (k, c)) WITH CLUSTERING ORDER BY (c DESC);\n"
       "CREATE TABLE ks.t (k int, c int, v text, PRIMARY KEY (k, c));",
       "Schema error: The table ks.t is declared twice, and the two declarations differ: column 'c' is clustering "
       "column 1 of type int, DESC in the first and clustering column 1 of type int, ASC in the second (the first in " +
           path() + " (statement 1: CREATE TABLE ks.t (k int, c int, v text, PRIMARY KEY (k, c))...), the second "
           "in " + path() + " (statement 2: CREATE TABLE ks.t (k int, c int, v text, PRIMARY KEY (k, c)))). Give one "
           "declaration of it (a snapshot's schema.cql declares the table as the node holds it, its drops included)"},
      {"CREATE TABLE ks.t (k int, c int, v text static, PRIMARY KEY (k, c));\n"
       "CREATE TABLE ks.t (k int, c int, v varchar, PRIMARY KEY (k, c));",
       "Schema error: The table ks.t is declared twice, and the two declarations differ: column 'v' is a static column "
       "of type text in the first and a regular column of type varchar in the second (the first in " + path() +
           " (statement 1: CREATE TABLE ks.t (k int, c int, v text static, PRIMARY KEY ...), the second in " +
           path() + " (statement 2: CREATE TABLE ks.t (k int, c int, v varchar, PRIMARY KEY (k, ...)). Give one "
           "declaration of it (a snapshot's schema.cql declares the table as the node holds it, its drops included)"},
      {"CREATE TYPE ks.p (x double, y double); CREATE TYPE IF NOT EXISTS ks.p (x double, y double);", ""},
      {"CREATE TYPE ks.p (x double, y double); CREATE TYPE ks.p (y double, x double);",
       "Schema error: The type ks.p is declared twice, and the two declarations differ: field 1 is 'x' of type double "
       "in the first and 'y' of type double in the second (the first in " + path() +
           " (statement 1: CREATE TYPE ks.p (x double, y double)), the second in " + path() +
           " (statement 2: CREATE TYPE ks.p (y double, x double))). Give one declaration of it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    auto loaded = load(c.content);
    // No message marks a case that has to load, so the checks for a refusal are left out for it.
    if (c.message.empty()) {
      ASSERT_TRUE(loaded.has_value()) << loaded.error().to_string();
      continue;
    }
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().to_string(), c.message);
  }
}

// A view's snapshot schema.cql defines no table: it loads with nothing but
// the views, named and read, for the caller to take beside the tables of
// other files.
TEST_F(CqlLoaderTest, AFileOfViewsOnlyNamesThem) {
  // A USE and two views, nothing else. In FilesWithNothingLoadedFail a view followed by a CREATE
  // INDEX is refused for want of a table or type, so what stands beside the views in a file
  // matters.
  auto loaded = load("USE ks;\nCREATE MATERIALIZED VIEW IF NOT EXISTS by_v AS\n    SELECT v, k FROM ks.t\n    WHERE v IS "
                     "NOT NULL AND k IS NOT NULL\n    PRIMARY KEY (v, k)\n WITH ID = e3968000-1fa9-11ef-0000-000000000001;\n"
                     "create materialized view other.w as select * from other.t where k is not null primary key (k);");
  ASSERT_TRUE(loaded.has_value()) << loaded.error().to_string();
  ASSERT_TRUE(loaded->has_value());
  EXPECT_TRUE((*loaded)->tables.empty());
  EXPECT_TRUE((*loaded)->udts.empty());
  // by_v has no keyspace of its own and takes ks from the USE, while other.w keeps the one it
  // names. The views come in file order.
  EXPECT_EQ((*loaded)->views, (std::vector<std::string>{"ks.by_v", "other.w"}));
  const auto& views = (*loaded)->view_definitions;
  // The list of names and the list of definitions are separate, and both hold the two views in the
  // same order.
  ASSERT_EQ(views.size(), 2u);
  EXPECT_EQ(views[0].key, "ks.by_v");
  // The base table gets a key in the same form as the tables' own, so that it can be looked up
  // among the tables of another file.
  EXPECT_EQ(views[0].base_key, "ks.t");
  // PRIMARY KEY (v, k) without inner brackets makes v alone the partition key, and k a clustering
  // column.
  EXPECT_EQ(views[0].definition.partition_keys, std::vector<std::string>{"v"});
  EXPECT_EQ(views[0].statement, std::nullopt);
  EXPECT_EQ(views[1].key, "other.w");
  EXPECT_EQ(views[1].base_key, "other.t");
}

// The columns and drop records of ks.t after a file's statements.
struct DropRecordCase {
  std::string statements;  // after CREATE TABLE ks.t (k int, c int, a text, b text static, PRIMARY KEY (k, c))
  // In order. A column that is dropped and added again moves to the end, so the order tells it
  // from one that stayed in place.
  std::vector<std::string> columns;
  std::map<std::string, std::int64_t> dropped;  // declared again
  std::map<std::string, std::int64_t> removed;  // dropped for good
};

TEST_F(CqlLoaderTest, ColumnDropsAsCassandraRecordsThemApplyInFileOrder) {
  using Times = std::map<std::string, std::int64_t>;
  // Named here because C++ has no negative literals: -9223372036854775808 would be a minus applied
  // to a number too large for the type.
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  // Take "DROP a USING TIMESTAMP 5": the columns k, c, a, b become k, c, b, and a is listed as
  // removed at 5. If an ADD follows, a returns at the end, giving k, c, b, a, and its drop time is
  // listed under dropped instead. A name is thus in one of the two lists, not in both, and a
  // second drop replaces the time of the first. The smallest 64-bit number is accepted as a drop
  // time.
  const std::vector<DropRecordCase> cases = {
      // Cassandra's own form: the dropped column among the columns, then its
      // drop and, once added again, its ADD.
      {"ALTER TABLE ks.t DROP a USING TIMESTAMP 1797362608200000;\nALTER TABLE ks.t ADD a text;",
       {"k", "c", "b", "a"}, Times{{"a", 1797362608200000}}, {}},
      {"ALTER TABLE ks.t DROP a USING TIMESTAMP 5;", {"k", "c", "b"}, {}, Times{{"a", 5}}},
      {"alter  table ks.t\n drop \"b\" using timestamp -7; ALTER TABLE ks.t ADD b text STATIC",
       {"k", "c", "a", "b"}, Times{{"b", -7}}, {}},
      // The latest drop of a name counts, whether or not it comes back.
      {"ALTER TABLE ks.t DROP a USING TIMESTAMP 1; ALTER TABLE ks.t ADD a text; "
       "ALTER TABLE ks.t DROP a USING TIMESTAMP 2;",
       {"k", "c", "b"}, {}, Times{{"a", 2}}},
      {"ALTER TABLE ks.t DROP a USING TIMESTAMP 1; ALTER TABLE ks.t ADD a text; "
       "ALTER TABLE ks.t DROP a USING TIMESTAMP 2; ALTER TABLE ks.t ADD a text;",
       {"k", "c", "b", "a"}, Times{{"a", 2}}, {}},
      // A column added without a drop before it is only a column.
      {"ALTER TABLE ks.t ADD d frozen<map<int, text>>;", {"k", "c", "a", "b", "d"}, {}, {}},
      // Cassandra's grammar: ALTER COLUMNFAMILY, lists of columns (one
      // listed twice dropped once), IF [NOT] EXISTS, comments, quoted
      // names, blanks around the full stop or none around brackets.
      {"ALTER TABLE ks.t DROP (a, b) USING TIMESTAMP 3;", {"k", "c"}, {}, Times{{"a", 3}, {"b", 3}}},
      {"alter columnfamily KS.T drop(a,b,a)using timestamp -9223372036854775808",
       {"k", "c"}, {}, Times{{"a", kMin}, {"b", kMin}}},
      {"ALTER TABLE IF EXISTS ks.t DROP IF EXISTS a USING TIMESTAMP 3; ALTER TABLE ks.t ADD IF NOT EXISTS a text;",
       {"k", "c", "b", "a"}, Times{{"a", 3}}, {}},
      {"ALTER TABLE ks.t ADD (d int, e set<text> static, \"Say \"\"Hi\"\"\" frozen<map<int, text>>);",
       {"k", "c", "a", "b", "d", "e", "Say \"Hi\""}, {}, {}},
      {"ALTER TABLE \"ks\" . \"t\" DROP \"a\" USING TIMESTAMP 1 ;", {"k", "c", "b"}, {}, Times{{"a", 1}}},
      {"ALTER /* a note */ TABLE ks.t DROP -- why\n a // more\n USING TIMESTAMP 7 /* last */;",
       {"k", "c", "b"}, {}, Times{{"a", 7}}},
      // Unqualified, the table is in the keyspace a CREATE TABLE's would be.
      {"ALTER TABLE t DROP a USING TIMESTAMP 8; USE other; ALTER TABLE ks.t DROP b USING TIMESTAMP 9;",
       {"k", "c"}, {}, Times{{"a", 8}, {"b", 9}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statements);
    // Each case starts from the same four columns, one of them static, and this CREATE TABLE also
    // makes ks the keyspace of an unqualified ALTER TABLE t.
    auto loaded = load("CREATE TABLE ks.t (k int, c int, a text, b text static, PRIMARY KEY (k, c));\n" + c.statements);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().to_string();
    const TableSchema& t = (*loaded)->tables.at("ks.t");
    std::vector<std::string> columns;
    for (const ColumnSchema& column : t.columns) columns.push_back(column.name);
    EXPECT_EQ(columns, c.columns);
    // Copied into a std::map, so that the comparison rests on the contents and not on the
    // container or the order the table uses.
    EXPECT_EQ(Times(t.dropped_columns.begin(), t.dropped_columns.end()), c.dropped);
    EXPECT_EQ(Times(t.removed_columns.begin(), t.removed_columns.end()), c.removed);
    // Drops and additions must leave a table that still passes its own checks.
    EXPECT_TRUE(t.validate().has_value());
    EXPECT_EQ((*loaded)->warnings, std::vector<std::string>{});
  }
  // The list of names in the cases above does not show whether a column is static, so this is
  // checked apart: a static column that is dropped and added again as static has to come back as
  // one. An added column goes to the end, hence back().
  auto statics = load("CREATE TABLE ks.t (k int, c int, b text static, PRIMARY KEY (k, c));"
                      "ALTER TABLE ks.t DROP b USING TIMESTAMP 1; ALTER TABLE ks.t ADD b text static;");
  ASSERT_TRUE(statics.has_value());
  EXPECT_TRUE((*statics)->tables.at("ks.t").columns.back().is_static);
}

// A vector is one cell whatever its element type: a vector of a user type
// is dropped as a frozen column is, as Cassandra drops it.
TEST_F(CqlLoaderTest, AVectorOfAUserTypeIsDroppedAsAFrozenColumnIs) {
  auto loaded = load(
      "CREATE TYPE ks.address (street text);\n"
      "CREATE TABLE ks.u (k int PRIMARY KEY, v vector<frozen<address>, 2>);\n"
      "ALTER TABLE ks.u DROP v USING TIMESTAMP 1;\n");
  ASSERT_TRUE(loaded.has_value()) << loaded.error().to_string();
  // at() throws when v has no record, which fails the test, where operator[] on a map would
  // quietly add a zero.
  EXPECT_EQ((*loaded)->tables.at("ks.u").removed_columns.at("v"), 1);
}

// A snapshot's schema.cql of a table that dropped a column whose name holds
// a double quote, as Cassandra writes it (SchemaCQLHelper, abridged): the
// quote doubled inside the quoted name, in the CREATE TABLE and the ALTER.
TEST_F(CqlLoaderTest, NamesHoldingADoubleQuoteAsCassandraWritesThem) {
  auto loaded = load(
      "CREATE TABLE IF NOT EXISTS pk.kinds (\n"
      "    k int,\n"
      "    \"MixedCase\" int,\n"
      "    \"Quoted \"\"Name\"\"\" text,\n"
      "    PRIMARY KEY (k)\n"
      ") WITH ID = e3968000-1fa9-11ef-0000-000000000001\n"
      "    AND bloom_filter_fp_chance = 1.0E-4\n"
      "    AND comment = 'it''s -- not /* a */ comment; really'\n"
      "    AND speculative_retry = '99p';\n"
      "ALTER TABLE pk.kinds DROP \"MixedCase\" USING TIMESTAMP 6000;\n"
      "ALTER TABLE pk.kinds ADD \"MixedCase\" int;\n"
      "ALTER TABLE pk.kinds DROP \"Quoted \"\"Name\"\"\" USING TIMESTAMP 3000;\n");
  ASSERT_TRUE(loaded.has_value()) << loaded.error().to_string();
  const TableSchema& t = (*loaded)->tables.at("pk.kinds");
  std::vector<std::string> columns;
  for (const ColumnSchema& column : t.columns) columns.push_back(column.name);
  EXPECT_EQ(columns, (std::vector<std::string>{"k", "MixedCase"}));
  // The key is the plain name with single quote marks, Quoted "Name". The ALTER has to undo the
  // doubling just as the CREATE TABLE does, or the drop would find no such column.
  EXPECT_EQ(t.removed_columns.at("Quoted \"Name\""), 3000);
  EXPECT_EQ(t.dropped_columns.at("MixedCase"), 6000);
  // The doubled quote becomes one, and the comment signs survive because they stand inside the
  // string.
  EXPECT_EQ(t.options.at("comment"), "it's -- not /* a */ comment; really");
  EXPECT_EQ((*loaded)->warnings, std::vector<std::string>{});
}

// An ALTER TABLE that cannot be read or applied fails its file, named with
// its statement: skipped, a drop would show the cells it hides.
TEST_F(CqlLoaderTest, AlterTablesThatCannotApplyFailTheFile) {
  // The loader tells two stages apart. This prefix is for a statement that was read but cannot be
  // applied to the table, such as a drop of a key column; the next one is for text that does not
  // read as an ALTER TABLE at all.
  const std::string applying = "Failed to apply ALTER TABLE in " + path() + ": Schema error: ";
  const std::string parsing = "Failed to parse ALTER TABLE in " + path() + ": ";
  const std::string time = "expected a drop time (a whole number of microseconds) after USING TIMESTAMP, found ";
  // A drop time too large for 64 bits is a failure to apply, not to parse: 9223372036854775808 has
  // the form of an integer but is one more than the largest value, while 1.5 or 12d is refused
  // while reading. The text after "found" is cut after 40 characters, so "ALTER TABLE ks.t DROP b
  // USING TIMESTAMP 1" loses its last digit to the dots, whereas the statement quoted after it is
  // given in full, at 77 characters.
  const std::vector<FailureCase> cases = {
      {"ALTER TABLE ks.t DROP k USING TIMESTAMP 1;",
       applying + "Cannot drop the key column 'k' of table ks.t (statement 2: ALTER TABLE ks.t DROP k USING TIMESTAMP 1)"},
      {"ALTER TABLE ks.t DROP z USING TIMESTAMP 1;",
       applying + "Cannot drop column 'z': table ks.t has no such column (statement 2: ALTER TABLE ks.t DROP z USING "
                  "TIMESTAMP 1)"},
      {"ALTER TABLE ks.t DROP a USING TIMESTAMP 1; ALTER TABLE ks.t DROP a USING TIMESTAMP 2;",
       applying + "Cannot drop column 'a': table ks.t has no such column (statement 3: ALTER TABLE ks.t DROP a USING "
                  "TIMESTAMP 2)"},
      {"ALTER TABLE ks.t DROP (b, z) USING TIMESTAMP 1;",
       applying + "Cannot drop column 'z': table ks.t has no such column (statement 2: ALTER TABLE ks.t DROP (b, z) "
                  "USING TIMESTAMP 1)"},
      {"ALTER TABLE ks.t ADD a int;",
       applying + "Cannot add column 'a': table ks.t already has it (statement 2: ALTER TABLE ks.t ADD a int)"},
      // A type Cassandra does not prepare, refused in its words.
      {"ALTER TABLE ks.t ADD c list<counter>;",
       applying + "Counters are not allowed inside collections: list<counter> (statement 2: ALTER TABLE ks.t ADD c "
                  "list<counter>)"},
      {"ALTER TABLE ks.t ADD c vector<float, 0>;",
       applying + "vectors may only have positive dimensions; given 0 (statement 2: ALTER TABLE ks.t ADD c "
                  "vector<float, 0>)"},
      // A drop must say when: its time is what hides the cells before it.
      {"ALTER TABLE ks.t DROP b;",
       applying + "Cannot drop a column of table ks.t without USING TIMESTAMP: a schema file must say when its "
                  "columns were dropped (statement 2: ALTER TABLE ks.t DROP b)"},
      {"ALTER TABLE IF EXISTS ks.t DROP IF EXISTS (a,\n  b);",
       applying + "Cannot drop a column of table ks.t without USING TIMESTAMP: a schema file must say when its "
                  "columns were dropped (statement 2: ALTER TABLE IF EXISTS ks.t DROP IF EXISTS (a, b))"},
      // A drop time as Cassandra's grammar takes it: an integer of 64 bits.
      {"ALTER TABLE ks.t DROP b USING TIMESTAMP abc;",
       parsing + time + "'abc' (statement 2: ALTER TABLE ks.t DROP b USING TIMESTAMP abc)"},
      {"ALTER TABLE ks.t DROP b USING TIMESTAMP 1.5;",
       parsing + time + "'1.5' (statement 2: ALTER TABLE ks.t DROP b USING TIMESTAMP 1.5)"},
      {"ALTER TABLE ks.t DROP b USING TIMESTAMP 12d;",
       parsing + time + "'12d' (statement 2: ALTER TABLE ks.t DROP b USING TIMESTAMP 12d)"},
      {"ALTER TABLE ks.t DROP b USING TIMESTAMP ?;",
       parsing + time + "'?' (statement 2: ALTER TABLE ks.t DROP b USING TIMESTAMP ?)"},
      {"ALTER TABLE ks.t DROP b USING TIMESTAMP;",
       parsing + "expected a drop time (a whole number of microseconds) after USING TIMESTAMP at the end of the "
                 "statement (statement 2: ALTER TABLE ks.t DROP b USING TIMESTAMP)"},
      {"ALTER TABLE ks.t DROP b USING TIMESTAMP 99999999999999999999;",
       applying + "Cannot read the drop time 99999999999999999999: it does not fit a 64-bit timestamp, and Cassandra "
                  "refuses it (statement 2: ALTER TABLE ks.t DROP b USING TIMESTAMP 99999999999999999999)"},
      {"ALTER TABLE ks.t DROP a USING TIMESTAMP 9223372036854775808;",
       applying + "Cannot read the drop time 9223372036854775808: it does not fit a 64-bit timestamp, and Cassandra "
                  "refuses it (statement 2: ALTER TABLE ks.t DROP a USING TIMESTAMP 9223372036854775808)"},
      // An ALTER applies to the table a CREATE TABLE before it in the file
      // defines: not one after it, nor one misspelt.
      {"ALTER TABLE ks.t2 DROP b USING TIMESTAMP 1; CREATE TABLE ks.t2 (k int PRIMARY KEY, b text);",
       applying + "Table ks.t2 has no CREATE TABLE before it in this file (statement 2: ALTER TABLE ks.t2 DROP b "
                  "USING TIMESTAMP 1)"},
      {"CREAT TABLE ks.t2 (k int PRIMARY KEY, b text); ALTER TABLE ks.t2 ADD c int;",
       applying + "Table ks.t2 has no CREATE TABLE before it in this file (statement 3: ALTER TABLE ks.t2 ADD c int)"},
      {"USE other; ALTER TABLE t DROP b USING TIMESTAMP 1;",
       applying + "Table other.t has no CREATE TABLE before it in this file (statement 3: ALTER TABLE t DROP b USING "
                  "TIMESTAMP 1)"},
      // Text outside Cassandra's grammar of the statement.
      {"ALTER TABLE ks.t DROP b USING TIMESTAMP 1 AND a;",
       parsing + "expected the end of the statement, found 'AND a' (statement 2: ALTER TABLE ks.t DROP b USING "
                 "TIMESTAMP 1 AND a)"},
      {"ALTER TABLE ks.t DROP a b;",
       parsing + "expected USING TIMESTAMP or the end of the statement, found 'b' (statement 2: ALTER TABLE ks.t DROP "
                 "a b)"},
      {"ALTER TABLE ks.t DORP b USING TIMESTAMP 1;",
       parsing + "expected ADD, DROP, ALTER, RENAME or WITH after the table name, found 'DORP b USING TIMESTAMP 1' "
                 "(statement 2: ALTER TABLE ks.t DORP b USING TIMESTAMP 1)"},
      {"ALTER TABLE ks.t DROP (a, ) USING TIMESTAMP 1;",
       parsing + "expected the name of the column to drop, found ') USING TIMESTAMP 1' (statement 2: ALTER TABLE ks.t "
                 "DROP (a, ) USING TIMESTAMP 1)"},
      {"ALTER TABLE ks.t ADD (c int d int);",
       parsing + "expected ',' or ')' in the list of columns to add, found 'd int)' (statement 2: ALTER TABLE ks.t ADD "
                 "(c int d int))"},
      {"ALTER TABLE ks.t ADD c;",
       parsing + "expected the type of column 'c' at the end of the statement (statement 2: ALTER TABLE ks.t ADD c)"},
      {"ALTER TABLE ks.t ADD c list<int:>;",
       parsing + "expected the end of the statement, found '<int:>' (statement 2: ALTER TABLE ks.t ADD c list<int:>)"},
      {"ALTER TABLE ks.;", parsing + "expected the name of the table after its keyspace at the end of the statement "
                                     "(statement 2: ALTER TABLE ks.)"},
      // A missing semicolon does not hide the statement after it.
      {"ALTER TABLE ks.t WITH comment = 'x'\nALTER TABLE ks.t DROP b USING TIMESTAMP 1;",
       parsing + "expected AND or the end of the statement after the options, found 'ALTER TABLE ks.t DROP b USING "
                 "TIMESTAMP ...' (statement 2: ALTER TABLE ks.t WITH comment = 'x' ALTER TABLE ks.t DROP b USING "
                 "TIMESTAMP 1)"},
      {"ALTER TABLE ks.t RENAME k TO id\nALTER TABLE ks.t DROP b USING TIMESTAMP 1;",
       parsing + "expected the end of the statement, found 'ALTER TABLE ks.t DROP b USING TIMESTAMP ...' (statement 2: "
                 "ALTER TABLE ks.t RENAME k TO id ALTER TABLE ks.t DROP b USING TIMESTAMP 1)"},
      {"CREATE TABLE ks.t2 (k int PRIMARY KEY, b text)\nALTER TABLE ks.t2 DROP b USING TIMESTAMP 1;",
       "Failed to parse CREATE TABLE in " + path() +
           R"x(: Schema error: Failed to parse CQL schema: Error { input: "ALTER TABLE ks.t2 DROP b USING TIMESTAMP 1", code: Eof })x"
           R"x( (the text from line 3 on, "ALTER TABLE ks.t2 DROP b USING TIMESTAMP 1", reads as the next statement: )x"
           R"x(the ";" that would end this one is likely missing))x"},
      // Columns Cassandra cannot drop, or that are not read here.
      {"CREATE TYPE ks.address (street text); CREATE TABLE ks.u (k int PRIMARY KEY, f frozen<address>, u address);"
       "ALTER TABLE ks.u DROP f USING TIMESTAMP 1; ALTER TABLE ks.u DROP u USING TIMESTAMP 2;",
       applying + "Cannot drop non-frozen column u of user type address (statement 5: ALTER TABLE ks.u DROP u USING "
                  "TIMESTAMP 2)"},
      {"CREATE TYPE ks.\"Addr\" (a int); CREATE TABLE ks.u (k int PRIMARY KEY, v \"Addr\");"
       "ALTER TABLE ks.u DROP v USING TIMESTAMP 2;",
       applying + "Cannot drop non-frozen column v of user type \"Addr\" (statement 4: ALTER TABLE ks.u DROP v USING "
                  "TIMESTAMP 2)"},
      {"ALTER TABLE ks.t DROP a USING TIMESTAMP 1; ALTER TABLE ks.t ADD a text MASKED WITH system.mask_default();",
       applying + "Cannot add the masked column 'a': masked columns are not supported (statement 3: ALTER TABLE ks.t "
                  "ADD a text MASKED WITH system.mask_default())"},
  };
  // The fixed CREATE TABLE is statement 1, so a case's own statements count from 2. A misspelt
  // statement keeps its number: after "CREAT TABLE" as 2, the ALTER is 3. In the case with the
  // user type, the drop of the frozen column is statement 4 and passes, and only the drop of u,
  // statement 5, is refused.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    auto loaded = load("CREATE TABLE ks.t (k int PRIMARY KEY, a text, b text);\n" + c.content);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().kind(), ErrorKind::CqlParse);
    EXPECT_EQ(loaded.error().to_string(), "CQL parse error: Failed to parse CQL file " + path() + ": " + c.message);
  }
}

// A column added back after its drop, as Cassandra's ALTER TABLE takes it:
// a type that reads the dropped one's cells, of the same kind, and never in
// a counter table; refused with Cassandra's own messages.
TEST_F(CqlLoaderTest, AColumnAddedBackIsCheckedAgainstTheDroppedOneAsCassandraChecksIt) {
  // One column for each rule: plain a and n, the collection l, the frozen user type u and the
  // static s. The clustering column c is needed for s, since a static column is refused in a table
  // without one.
  const std::string create =
      "CREATE TYPE ks.address (street text, zip int);\n"
      "CREATE TABLE ks.t (k int, c int, a text, n int, l list<text>, u frozen<address>, s text static, "
      "PRIMARY KEY (k, c));\n";
  struct Case {
    std::string statements;
    std::string column;
    std::string type;
  };
  // blob may follow text, also as the element of a list, and a frozen tuple may follow a frozen
  // user type whose fields have the same types. In the last case the second ADD is compared with
  // blob, the type a had when it was dropped again, and not with the text it was declared with.
  for (const Case& c : std::vector<Case>{
           {"ALTER TABLE ks.t DROP a USING TIMESTAMP 1; ALTER TABLE ks.t ADD a blob;", "a", "blob"},
           {"ALTER TABLE ks.t DROP l USING TIMESTAMP 1; ALTER TABLE ks.t ADD l list<blob>;", "l", "list<blob>"},
           {"ALTER TABLE ks.t DROP u USING TIMESTAMP 1; ALTER TABLE ks.t ADD u frozen<tuple<text, int>>;", "u",
            "frozen<tuple<text, int>>"},
           {"ALTER TABLE ks.t DROP s USING TIMESTAMP 1; ALTER TABLE ks.t ADD s blob static;", "s", "blob"},
           // Each ADD is checked against the drop just before it.
           {"ALTER TABLE ks.t DROP a USING TIMESTAMP 1; ALTER TABLE ks.t ADD a blob; "
            "ALTER TABLE ks.t DROP a USING TIMESTAMP 2; ALTER TABLE ks.t ADD a blob;",
            "a", "blob"},
       }) {
    SCOPED_TRACE(c.statements);
    auto loaded = load(create + c.statements);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().to_string();
    const TableSchema& t = (*loaded)->tables.at("ks.t");
    // An added column is appended, so the one that came back is the last; its type is the new one,
    // not that of the dropped column.
    EXPECT_EQ(t.columns.back().name, c.column);
    EXPECT_EQ(t.columns.back().data_type, c.type);
  }

  const std::string prefix = "CQL parse error: Failed to parse CQL file " + path() +
                             ": Failed to apply ALTER TABLE in " + path() + ": Schema error: ";
  struct Refusal {
    std::string statements;
    std::string message;
  };
  // The pairs here are close to ones accepted above. text to blob is taken, but once blob has been
  // dropped, going back to text is refused, since only the latest drop is compared. Freezing a
  // list is refused even with the same element type. s and a fail on their kind alone: their types
  // are unchanged, but one lost static and the other gained it.
  for (const Refusal& c : std::vector<Refusal>{
           {"ALTER TABLE ks.t DROP n USING TIMESTAMP 1; ALTER TABLE ks.t ADD n varint;",
            "Cannot add a column 'n' of type varint, incompatible with previously dropped column 'n' of type int"},
           {"ALTER TABLE ks.t DROP a USING TIMESTAMP 1; ALTER TABLE ks.t ADD a int;",
            "Cannot add a column 'a' of type int, incompatible with previously dropped column 'a' of type text"},
           {"ALTER TABLE ks.t DROP l USING TIMESTAMP 1; ALTER TABLE ks.t ADD l frozen<list<text>>;",
            "Cannot add a column 'l' of type frozen<list<text>>, incompatible with previously dropped column 'l' of "
            "type list<text>"},
           {"ALTER TABLE ks.t DROP a USING TIMESTAMP 1; ALTER TABLE ks.t ADD a blob; "
            "ALTER TABLE ks.t DROP a USING TIMESTAMP 2; ALTER TABLE ks.t ADD a text;",
            "Cannot add a column 'a' of type text, incompatible with previously dropped column 'a' of type blob"},
           // Cassandra records a dropped user type as the tuple of its fields,
           // which no user type reads.
           {"ALTER TABLE ks.t DROP u USING TIMESTAMP 1; ALTER TABLE ks.t ADD u frozen<address>;",
            "Cannot add a column 'u' of type frozen<address>, incompatible with previously dropped column 'u'"},
           {"ALTER TABLE ks.t DROP s USING TIMESTAMP 1; ALTER TABLE ks.t ADD s text;",
            "Cannot re-add previously dropped column 's' of kind REGULAR, incompatible with previous kind STATIC"},
           {"ALTER TABLE ks.t DROP a USING TIMESTAMP 1; ALTER TABLE ks.t ADD a text static;",
            "Cannot re-add previously dropped column 'a' of kind STATIC, incompatible with previous kind REGULAR"},
       }) {
    SCOPED_TRACE(c.statements);
    auto loaded = load(create + c.statements);
    ASSERT_FALSE(loaded.has_value());
    // Only the start is compared, so the quoted statement that follows the reason is left out of
    // the expected text. If the start differs, the full message is printed.
    EXPECT_TRUE(loaded.error().to_string().starts_with(prefix + c.message)) << loaded.error().to_string();
  }

  // The type and the kind are the same as before the drop, which would do for another column, yet
  // a counter is refused all the same.
  auto counters = load("CREATE TABLE ks.c (k int PRIMARY KEY, n counter, m counter);\n"
                       "ALTER TABLE ks.c DROP m USING TIMESTAMP 1; ALTER TABLE ks.c ADD m counter;");
  ASSERT_FALSE(counters.has_value());
  EXPECT_TRUE(counters.error().to_string().starts_with(prefix + "Cannot re-add previously dropped counter column m"))
      << counters.error().to_string();
}

// An ALTER TABLE of a form that is not applied, and an ALTER TYPE, are
// passed over with a warning that names the statement.
struct SkippedCase {
  std::string statements;  // after CREATE TABLE ks.t (k int, c int, a text, b text, PRIMARY KEY (k, c))
  // In file order and complete: a case with an empty list states that its statements are passed
  // over without a notice, which is as much a rule as the texts of the others.
  std::vector<std::string> warnings;
  std::vector<std::string> columns;  // of ks.t after them
};

TEST_F(CqlLoaderTest, AlterStatementsNotReadAreSkippedWithAWarning) {
  // The columns of the fixed table, for the cases whose statements must not touch it.
  const std::vector<std::string> unchanged = {"k", "c", "a", "b"};
  // Statements passed over silently still count. In the long case the index and the keyspace are 2
  // and 3, so the first warning is about statement 4, and the next gap, 7 and 8, is the custom
  // index and the function. A batch is not read as a unit: it is split at its inner semicolon, so
  // APPLY BATCH gets a number and a warning of its own. With IF EXISTS a list is applied in part:
  // z is passed over with a warning and a is dropped.
  const std::vector<SkippedCase> cases = {
      {"ALTER TABLE ks.t WITH comment = 'x' AND gc_grace_seconds = 0;",
       {"Skipping ALTER TABLE statement 2 (table options are not read): ALTER TABLE ks.t WITH comment = 'x' AND "
        "gc_grace_seconds = 0"},
       unchanged},
      {"ALTER TABLE ks.t RENAME c TO c2 AND k TO \"K\";",
       {"Skipping ALTER TABLE statement 2 (column renames are not read): ALTER TABLE ks.t RENAME c TO c2 AND k TO "
        "\"K\""},
       unchanged},
      {"ALTER TABLE ks.t ALTER a TYPE blob;",
       {"Skipping ALTER TABLE statement 2 (column type changes are not read, and Cassandra refuses them): ALTER TABLE "
        "ks.t ALTER a TYPE blob"},
       unchanged},
      {"ALTER TABLE ks.t ALTER a MASKED WITH mask_inner(1, null); ALTER TABLE IF EXISTS ks.t ALTER IF EXISTS a DROP "
       "MASKED; ALTER TABLE ks.t ALTER b MASKED WITH DEFAULT",
       {"Skipping ALTER TABLE statement 2 (column masks are not read): ALTER TABLE ks.t ALTER a MASKED WITH "
        "mask_inner(1, null)",
        "Skipping ALTER TABLE statement 3 (column masks are not read): ALTER TABLE IF EXISTS ks.t ALTER IF EXISTS a "
        "DROP MASKED",
        "Skipping ALTER TABLE statement 4 (column masks are not read): ALTER TABLE ks.t ALTER b MASKED WITH DEFAULT"},
       unchanged},
      {"ALTER TABLE ks.t DROP COMPACT STORAGE;",
       {"Skipping ALTER TABLE statement 2 (DROP COMPACT STORAGE is not read): ALTER TABLE ks.t DROP COMPACT STORAGE"},
       unchanged},
      // Skipped whatever table it names.
      {"ALTER TABLE ks.other WITH comment = 'x';",
       {"Skipping ALTER TABLE statement 2 (table options are not read): ALTER TABLE ks.other WITH comment = 'x'"},
       unchanged},
      // IF [NOT] EXISTS passes over a column as Cassandra does, and says so.
      {"ALTER TABLE ks.t DROP IF EXISTS (z, a) USING TIMESTAMP 1;",
       {"Skipping ALTER TABLE statement 2 (for column z: table ks.t has no such column): ALTER TABLE ks.t DROP IF "
        "EXISTS (z, a) USING TIMESTAMP 1"},
       {"k", "c", "b"}},
      {"ALTER TABLE ks.t ADD IF NOT EXISTS (a int, d int);",
       {"Skipping ALTER TABLE statement 2 (for column a: table ks.t has it already): ALTER TABLE ks.t ADD IF NOT "
        "EXISTS (a int, d int)"},
       {"k", "c", "a", "b", "d"}},
      {"ALTER TYPE ks.u ADD f int;\nALTER TYPE ks.u RENAME f TO g;",
       {"Skipping ALTER TYPE statement 2 (user type changes are not read: give the type as its CREATE TYPE stands "
        "now): ALTER TYPE ks.u ADD f int",
        "Skipping ALTER TYPE statement 3 (user type changes are not read: give the type as its CREATE TYPE stands "
        "now): ALTER TYPE ks.u RENAME f TO g"},
       unchanged},
      // Other ALTER statements change nothing that is read: each is named.
      {"ALTER KEYSPACE ks WITH durable_writes = false; ALTER MATERIALIZED VIEW ks.v WITH comment = 'v'; ALTER ROLE r "
       "WITH LOGIN = true; alter  SCHEMA ks WITH durable_writes = true;",
       {"Skipping ALTER KEYSPACE statement 2 (keyspace options are not read): ALTER KEYSPACE ks WITH durable_writes = "
        "false",
        "Skipping ALTER MATERIALIZED VIEW statement 3 (view options are not read): ALTER MATERIALIZED VIEW ks.v WITH "
        "comment = 'v'",
        "Skipping ALTER ROLE statement 4 (it declares no table, user type or materialized view): ALTER ROLE r WITH "
        "LOGIN = true",
        "Skipping ALTER SCHEMA statement 5 (keyspace options are not read): alter SCHEMA ks WITH durable_writes = "
        "true"},
       unchanged},
      // A statement no CQL statement begins like, a misspelt CREATE TABLE
      // most likely, is told; so is a view whose statement does not read (one
      // that reads is said when it is registered).
      {"CREAT TABLE ks.u (k int PRIMARY KEY);",
       {"Skipping statement 2 (creat begins no CQL statement): CREAT TABLE ks.u (k int PRIMARY KEY)"},
       unchanged},
      // A USE Cassandra's grammar refuses changes no keyspace.
      {"USE b2 x; USE; CREATE TABLE t (k int, c int, a text, b text, PRIMARY KEY (k, c));",
       {"Skipping USE statement 2 (it names no keyspace as CQL reads one: USE and one name): USE b2 x",
        "Skipping USE statement 3 (it names no keyspace as CQL reads one: USE and one name): USE"},
       unchanged},
      {"CREATE MATERIALIZED VIEW IF NOT EXISTS ks.v AS SELECT k, c FROM ks.t WHERE k IS NOT NULL AND c IS NOT NULL "
       "PRIMARY KEY (c, k);",
       {},
       unchanged},
      {"CREATE MATERIALIZED VIEW ks.v AS SELECT k, c FROM ks.t WHERE k IS NOT NULL;",
       {"Skipping the materialized view ks.v (statement 2): its CREATE MATERIALIZED VIEW cannot be read (Error { "
        "input: \"WHERE k IS NOT NULL\", code: Tag }), and the view is read as one whose definition is not given"},
       unchanged},
      // The other statements a CQL script holds define no table: each is
      // named as it is passed over, but an index (a node's snapshot
      // schema.cql and DESCRIBE print a table's beside it; a query is
      // answered as on a table without one), a function (DESCRIBE prints a
      // keyspace's beside its tables) and a keyspace, which is read for its
      // name.
      {"CREATE INDEX i ON ks.t (a); CREATE KEYSPACE x WITH replication = {'class': 'SimpleStrategy'}; DROP TABLE z; "
       "INSERT INTO ks.t (k, c) VALUES (1, 1); GRANT SELECT ON ks.t TO r; -- and a comment\n"
       "CREATE CUSTOM INDEX IF NOT EXISTS ON ks.t (b) USING 'sai'; CREATE OR REPLACE FUNCTION ks.f (a int) CALLED ON "
       "NULL INPUT RETURNS int LANGUAGE java AS 'return a;'; DROP MATERIALIZED VIEW ks.v; TRUNCATE ks.t;\n"
       "BEGIN UNLOGGED BATCH INSERT INTO ks.t (k, c) VALUES (2, 2); APPLY BATCH;",
       {"Skipping DROP TABLE statement 4 (drops are not read: what it drops stays as the statements before it declare "
        "it): DROP TABLE z",
        "Skipping INSERT statement 5 (it declares no table, user type or materialized view): INSERT INTO ks.t (k, c) "
        "VALUES (1, 1)",
        "Skipping GRANT statement 6 (it declares no table, user type or materialized view): GRANT SELECT ON ks.t TO r",
        "Skipping DROP MATERIALIZED VIEW statement 9 (drops are not read: what it drops stays as the statements "
        "before it declare it): DROP MATERIALIZED VIEW ks.v",
        "Skipping TRUNCATE statement 10 (it declares no table, user type or materialized view): TRUNCATE ks.t",
        "Skipping BEGIN UNLOGGED BATCH statement 11 (it declares no table, user type or materialized view): BEGIN "
        "UNLOGGED BATCH INSERT INTO ks.t (k, c) VALUES (2, 2)",
        "Skipping APPLY BATCH statement 12 (it declares no table, user type or materialized view): APPLY BATCH"},
       unchanged},
      // A comment between a statement's first words leaves it its kind: the
      // index passed over, the type change and the drop named as such.
      {"CREATE /* on a */ INDEX i ON ks.t (a); ALTER // u\nTYPE ks.u ADD f int; DROP /* old */ MATERIALIZED VIEW "
       "ks.v;",
       {"Skipping ALTER TYPE statement 3 (user type changes are not read: give the type as its CREATE TYPE stands "
        "now): ALTER // u TYPE ks.u ADD f int",
        "Skipping DROP MATERIALIZED VIEW statement 4 (drops are not read: what it drops stays as the statements "
        "before it declare it): DROP /* old */ MATERIALIZED VIEW ks.v"},
       unchanged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statements);
    auto loaded = load("CREATE TABLE ks.t (k int, c int, a text, b text, PRIMARY KEY (k, c));\n" + c.statements);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().to_string();
    // The whole list is compared, so an extra warning fails a case as much as a missing one.
    EXPECT_EQ((*loaded)->warnings, c.warnings);
    std::vector<std::string> columns;
    for (const ColumnSchema& column : (*loaded)->tables.at("ks.t").columns) columns.push_back(column.name);
    // A skipped statement should leave the table as it was. For the two cases with IF EXISTS or IF
    // NOT EXISTS on a list, this shows that the other column of the list was still dropped or
    // added.
    EXPECT_EQ(columns, c.columns);
  }
}

// CQL's grammar reads COLUMNFAMILY wherever TABLE stands: a CREATE
// COLUMNFAMILY is a CREATE TABLE, with its checks. A CREATE SCHEMA, which
// Cassandra refuses, is read here as a CREATE KEYSPACE, naming the file's
// keyspace.
TEST_F(CqlLoaderTest, ColumnFamilyAndSchemaAreTableAndKeyspace) {
  // The second table is qualified with a quoted name that differs from the file's keyspace only in
  // case. Shop and shop are two keyspaces, and the quoted one applies to that table alone: c,
  // declared after it, goes to shop again.
  auto loaded = load(
      "CREATE SCHEMA IF NOT EXISTS shop WITH replication = {'class': 'SimpleStrategy'};\n"
      "CREATE TABLE a (k int PRIMARY KEY, v int);\n"
      "cReAtE\tColumnFamily IF NOT EXISTS \"Shop\".\"B\" (k int, c text, v int, PRIMARY KEY (k, c)) WITH "
      "CLUSTERING ORDER BY (c DESC);\n"
      "CREATE COLUMNFAMILY c (k int PRIMARY KEY);");
  ASSERT_TRUE(loaded.has_value()) << loaded.error().to_string();
  ASSERT_TRUE(loaded->has_value());
  EXPECT_EQ((*loaded)->keyspace, "shop");
  EXPECT_EQ(keyspaces(**loaded),
            (std::map<std::string, std::string>{{"Shop.B", "Shop"}, {"shop.a", "shop"}, {"shop.c", "shop"}}));
  // The clustering order is read for a COLUMNFAMILY just as for a TABLE.
  EXPECT_EQ((*loaded)->tables.at("Shop.B").clustering_keys,
            (std::vector<ClusteringColumn>{{"c", "text", 0, ClusteringOrder::Desc}}));
  EXPECT_EQ((*loaded)->warnings, std::vector<std::string>{});
  // So they are with a comment before their name.
  auto commented = load("CREATE /* the shop */ SCHEMA shop WITH replication = {'class': 'SimpleStrategy'};\n"
                        "CREATE TABLE a (k int PRIMARY KEY);");
  ASSERT_TRUE(commented.has_value()) << commented.error().to_string();
  EXPECT_EQ(keyspaces(**commented), (std::map<std::string, std::string>{{"shop.a", "shop"}}));
  EXPECT_EQ((*commented)->warnings, std::vector<std::string>{});
  // The prefix says CREATE TABLE although the file says COLUMNFAMILY, because both are handled as
  // one kind of statement; the quoted statement keeps the word that was written. The check itself
  // refuses a static column when there is no clustering column.
  expect_refused("CREATE COLUMNFAMILY ks.t (k int PRIMARY KEY, s int static);",
                 "Failed to parse CREATE TABLE in " + path() +
                     ": Schema error: Static columns are only useful (and thus allowed) if the table has at least one "
                     "clustering column (statement 1: CREATE COLUMNFAMILY ks.t (k int PRIMARY KEY, s int static))");
}

TEST_F(CqlLoaderTest, ACommentOrNameNeverClosedFailsTheFile) {
  // The open comment would swallow the second ALTER up to the end of the file. Loaded as it
  // stands, the table would still have column b, so the file is refused and the message points to
  // the line where the comment opens, 2, and not to the end.
  auto loaded = load("CREATE TABLE ks.t (k int PRIMARY KEY, a text, b text);\n"
                     "ALTER TABLE ks.t DROP a USING TIMESTAMP 1; /* b goes too\n"
                     "ALTER TABLE ks.t DROP b USING TIMESTAMP 2;\n");
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().to_string(), "CQL parse error: Failed to parse CQL file " + path() +
                                            ": the comment opened with /* on line 2 is never closed");
  // The same holds for a quoted name: with no closing quote it would run over the semicolon and
  // the CREATE TABLE after it. Here too the line given is that of the opening sign.
  auto name = load("CREATE TABLE ks.t (k int PRIMARY KEY, a text);\nALTER TABLE ks.t DROP \"a USING TIMESTAMP 1;\n"
                   "CREATE TABLE ks.u (k int PRIMARY KEY);\n");
  ASSERT_FALSE(name.has_value());
  EXPECT_EQ(name.error().to_string(), "CQL parse error: Failed to parse CQL file " + path() +
                                          ": the quoted name opened with \" on line 2 is never closed");
  // No comment opens inside a string, a quoted name or a line comment.
  auto closed = load("CREATE TABLE ks.t (k int PRIMARY KEY, \"a/*\" text) WITH comment = 'not /* one';\n"
                     "-- nor /* this\n// nor /* this\n");
  ASSERT_TRUE(closed.has_value()) << closed.error().to_string();
}

// A CREATE statement that fails says what most likely made it fail: a
// comment inside it, which the statement grammars do not read (at which
// line of the file), or the next statement, the ";" between them missing.
// A byte-order mark at the start of a file is named.
TEST_F(CqlLoaderTest, RefusalsSayTheLikelyCause) {
  // The two prefixes differ in what comes next: a table's failure is wrapped as a schema error,
  // while a type's gives the parser's error directly.
  const std::string table_prefix = "Failed to parse CREATE TABLE in " + path() + ": ";
  const std::string type_prefix = "Failed to parse CREATE TYPE in " + path() + ": ";
  struct Case {
    std::string content;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"USE ks;\n\nCREATE TABLE t (\n  k int PRIMARY KEY, -- the key\n  v text\n);",
       table_prefix +
           R"x(Schema error: Failed to parse CQL schema: Error { input: ", -- the key\n  v text\n)", code: Char } )x"
           R"x((a comment inside a statement is not read: the one on line 4, "-- the key", stops it; put it before or )x"
           "after the statement)"},
      {"CREATE TYPE ks.u (\n  a int, /* the first\n  field */ b text\n);",
       type_prefix + R"x(Error(Error { input: ", /* the first\n  field */ b text\n)", code: Char }) (a comment )x"
                     R"x(inside a statement is not read: the one on line 2, "/* the first field */", stops it; put it )x"
                     "before or after the statement)"},
      {"CREATE TABLE ks.a (k int PRIMARY KEY, v text)\n\nCREATE TABLE ks.b (k int PRIMARY KEY);",
       table_prefix +
           R"x(Schema error: Failed to parse CQL schema: Error { input: "CREATE TABLE ks.b (k int PRIMARY KEY)", )x"
           R"x(code: Eof } (the text from line 3 on, "CREATE TABLE ks.b (k int PRIMARY KEY)", reads as the next )x"
           R"x(statement: the ";" that would end this one is likely missing))x"},
      {"CREATE TYPE ks.u (a int) create table ks.t (k int PRIMARY KEY);",
       type_prefix + R"x(Error(Error { input: "create table ks.t (k int PRIMARY KEY)", code: Eof }) (the text from )x"
                     R"x(line 1 on, "create table ks.t (k int PRIMARY KEY)", reads as the next statement: the ";" that )x"
                     "would end this one is likely missing)"},
      // A comment between the first words leaves the statement its kind,
      // as Cassandra's lexer reads it: a CREATE TABLE so written is read as
      // one, and refused naming the comment.
      {"CREATE TABLE ks.b (k int PRIMARY KEY);\nCREATE /* the users */ COLUMNFAMILY ks.a (k int PRIMARY KEY);",
       table_prefix +
           R"x(Schema error: Failed to parse CQL schema: Error { input: "/* the users */ COLUMNFAMILY ks.a (k int )x"
           R"x(PRIMARY KEY)", code: Tag } (a comment inside a statement is not read: the one on line 2, "/* the )x"
           R"x(users */", stops it; put it before or after the statement))x"},
      // A failure before the comment says nothing of it.
      {"CREATE TABLE ks.t (k list<int:> PRIMARY KEY, -- the key\n v int);",
       table_prefix + R"x(Schema error: Failed to parse CQL schema: Error { input: "<int:> PRIMARY KEY, -- the key\n )x"
                      R"x(v int)", code: Char })x"},
      {"\xEF\xBB\xBF" "CREATE TABLE ks.t (k int PRIMARY KEY);",
       "it begins with a byte-order mark (U+FEFF), which is no CQL: save the file as UTF-8 without one"},
  };
  for (const auto& c : cases) expect_refused(c.content, c.message);
}

TEST_F(CqlLoaderTest, UnreadableFilesAreIoErrors) {
  // No file of this name is ever written, so opening it has to fail, and as an I/O error rather
  // than a parse error.
  auto missing = load_cql_schema_file(dir_.path() / "missing.cql");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), ErrorKind::Io);
  // The byte 0xFF cannot occur in UTF-8. The 51 characters before it, from CREATE up to and
  // including the opening quote, take the indexes 0 to 50, which puts it at 51 as the message
  // says. The text is checked before any statement is parsed, hence the I/O error for a file that
  // could be opened.
  auto binary = load("CREATE TABLE t (k int PRIMARY KEY) WITH comment = '\xff';");
  ASSERT_FALSE(binary.has_value());
  EXPECT_EQ(binary.error().to_string(),
            "I/O error: stream did not contain valid UTF-8: invalid utf-8 sequence of 1 bytes from index 51 (line 1)");
}

struct FixtureCase {
  std::string file;
  std::string keyspace;
  // Bare table names in sorted order, as the names collected from the file are sorted before the
  // comparison.
  std::vector<std::string> tables;
};

// A plain TEST without the fixture class: the files are read where they lie, and no directory or
// s.cql is needed.
TEST(CqlLoaderFixtureTest, CassandraFixtureSchemasLoad) {
  // The macro introduces the name fixtures, the directory from which the schema paths below are
  // built.
  HX_LEGACY_FIXTURES(fixtures);
  const std::vector<FixtureCase> cases = {
      {"na.cql", "legacy_tables", {"legacy_na_clust", "legacy_na_clust_counter", "legacy_na_simple", "legacy_na_simple_counter"}},
      {"nb.cql", "legacy_tables", {"legacy_nb_clust", "legacy_nb_clust_counter", "legacy_nb_simple", "legacy_nb_simple_counter"}},
      {"oa.cql", "legacy_tables", {"legacy_oa_clust", "legacy_oa_clust_counter", "legacy_oa_simple", "legacy_oa_simple_counter"}},
      {"da.cql", "legacy_tables", {"legacy_da_clust", "legacy_da_clust_counter", "legacy_da_simple", "legacy_da_simple_counter"}},
      {"na-prerelease-compact.cql",
       "legacy_tables",
       {"legacy_na_clust_compact", "legacy_na_clust_counter_compact", "legacy_na_simple_compact",
        "legacy_na_simple_counter_compact"}},
      {"nb-invalid-tombstones.cql", "cql_test_keyspace",
       {"invalid_range_tombstone_compaction", "invalid_range_tombstone_reader"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto loaded = load_cql_schema_file(fixtures / "schema" / c.file);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().to_string();
    ASSERT_TRUE(loaded->has_value());
    const auto& l = **loaded;
    EXPECT_EQ(l.keyspace, c.keyspace);
    EXPECT_TRUE(l.warnings.empty());
    std::vector<std::string> names;
    for (const auto& [key, t] : l.tables) {
      // The key must be made of the file's keyspace and the table's own name. Tables are looked up
      // by such strings throughout, so a key that did not match its table would make it
      // unreachable.
      EXPECT_EQ(key, c.keyspace + "." + t.table);
      EXPECT_TRUE(t.validate().has_value());
      names.push_back(t.table);
    }
    // The order in which the tables are kept is no part of what is tested.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.tables);
  }
  // Loaded without a check of its own: this file is one of the cases above, whose fatal checks
  // would have left the test before this line.
  auto clust = load_cql_schema_file(fixtures / "schema" / "oa.cql");
  // A reference into the loaded result, so clust has to stay alive for as long as t is used.
  const auto& t = (*clust)->tables.at("legacy_tables.legacy_oa_clust_counter");
  EXPECT_EQ(t.partition_keys, (std::vector<KeyColumn>{{"pk", "text", 0}}));
  EXPECT_EQ(t.clustering_keys, (std::vector<ClusteringColumn>{{"ck", "text", 0, ClusteringOrder::Asc}}));
  EXPECT_EQ(t.columns[2].data_type, "counter");
}

// Cassandra describes a table with its id first (WITH ID = <uuid> AND
// CLUSTERING ORDER BY ...); the orders after the id must not be lost.
TEST(CqlLoaderFixtureTest, ClusteringOrderAfterTheTableIdIsKept) {
  // The macro expands to a string, which is wrapped in a path first so that the slashes after it
  // join path parts; between two plain string literals the operator would not compile.
  auto loaded = load_cql_schema_file(std::filesystem::path(HALVEX_TEST_DATA_DIR) / "cassandra-generated" / "oa" /
                                     "set1_types" / "schema.cql");
  ASSERT_TRUE(loaded.has_value()) << loaded.error().to_string();
  ASSERT_TRUE(loaded->has_value());
  const auto& mixed = (*loaded)->tables.at("set1_types.clustering_mixed");
  // Has to hold before the three elements are indexed.
  ASSERT_EQ(mixed.clustering_keys.size(), 3u);
  EXPECT_EQ(mixed.clustering_keys[0].order, ClusteringOrder::Asc);
  // The telling line of the three: an order that was lost would leave each column ascending, which
  // the checks on the first and third columns would not notice.
  EXPECT_EQ(mixed.clustering_keys[1].order, ClusteringOrder::Desc);
  EXPECT_EQ(mixed.clustering_keys[2].order, ClusteringOrder::Asc);
}

}  // namespace
}  // namespace hx
