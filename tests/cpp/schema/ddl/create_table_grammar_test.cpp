#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "schema/ddl/create_table.h"
#include "schema/ddl/create_type.h"
#include "test_support/fuzz_rounds.h"
#include "test_support/mutated_text.h"

namespace hx::cql_schema {
namespace {

std::string describe(const TableElement& e) {
  if (const auto* c = std::get_if<ColumnDefinition>(&e)) {
    return c->name + ":" + c->type_text + (c->is_static ? " static" : "") + (c->inline_primary_key ? " pk" : "");
  }
  const auto& k = std::get<KeyClause>(e);
  std::string out = "KEY(";
  for (const auto& n : k.partition_keys) out += n + " ";
  out += "|";
  for (const auto& n : k.clustering_keys) out += " " + n;
  return out + ")";
}

struct GrammarCase {
  std::string statement;
  std::optional<std::string> keyspace;
  std::string name;
  std::vector<std::string> elements;
};

TEST(CreateTableGrammarTest, ReadsElements) {
  const std::vector<GrammarCase> cases = {
      {"CREATE TABLE IF NOT EXISTS ks.users (id uuid PRIMARY KEY, name text, emails set<text>)",
       "ks",
       "users",
       {"id:uuid pk", "name:text", "emails:set<text>"}},
      {"CREATE TABLE t (k1 text, k2 int, c1 timestamp, PRIMARY KEY ((k1, k2), c1, c2))",
       std::nullopt,
       "t",
       {"k1:text", "k2:int", "c1:timestamp", "KEY(k1 k2 | c1 c2)"}},
      {"create table t (PRIMARY KEY (a, b, c), a int)", std::nullopt, "t", {"KEY(a | b c)", "a:int"}},
      {"CREATE TABLE t (a int, PRIMARY KEY ((a, b)))", std::nullopt, "t", {"a:int", "KEY(a b |)"}},
      {"CREATE TABLE t (a int STATIC PRIMARY KEY, s text static)", std::nullopt, "t", {"a:int static pk", "s:text static"}},
      {"CREATE TABLE t (\"Order\" int, primary_id Map<Text,Int>)", std::nullopt, "t",
       {"Order:int", "primary_id:map<text, int>"}},
      {"CREATE TABLE ks.t (a frozen<list<frozen<\"Address\">>>)", "ks", "t", {"a:frozen<list<frozen<Address>>>"}},
      // A quoted type name keeps its quotes where it would read as another type without them.
      {"CREATE TABLE t (a \"int\", b frozen<\"int\"\"\">, c \"Int32Type\", d \"my type\", e \"empty\", f ks.\"a.b\")",
       std::nullopt,
       "t",
       {"a:\"int\"", "b:frozen<\"int\"\"\">", "c:\"Int32Type\"", "d:\"my type\"", "e:\"empty\"", "f:\"a.b\""}},
      // Unquoted names fold to lower case; a user type may carry its keyspace.
      {"CREATE TABLE ks.t (L list<int>, y set<frozen<KS.Point>>)", "ks", "t", {"l:list<int>", "y:set<frozen<point>>"}},
      // Options the grammar cannot read end the options, as they always have.
      {"CREATE TABLE t (a int) WITH comment = 'x' AND b = -1 AND c = 2", std::nullopt, "t", {"a:int"}},
      {"CREATE TABLE t (a int) WITH x = -1 AND c = 2", std::nullopt, "t", {"a:int"}},
      // A doubled double quote inside a quoted name is one, as Cassandra writes it.
      {"CREATE TABLE t (\"say \"\"hi\"\"\" int, \"\"\"\" text)", std::nullopt, "t", {"say \"hi\":int", "\":text"}},
      // Blanks inside a type's brackets and a trailing comma are CQL, as Cassandra reads it.
      {"CREATE TABLE t (a list< int >, b map<text ,int>, c frozen < tuple< int , text > >, d set<int >,)",
       std::nullopt,
       "t",
       {"a:list<int>", "b:map<text, int>", "c:frozen<tuple<int, text>>", "d:set<int>"}},
      {"CREATE TABLE t (k int PRIMARY KEY, v vector<float, 3>, w VECTOR<frozen<list<text>>,12>)",
       std::nullopt,
       "t",
       {"k:int pk", "v:vector<float, 3>", "w:vector<frozen<list<text>>, 12>"}},
      // A dimension that is not positive reads: Cassandra refuses it as it
      // prepares the type, in its own words.
      {"CREATE TABLE t (a vector<float, 0>, b vector<float, -1>, c vector<float,-0>)",
       std::nullopt,
       "t",
       {"a:vector<float, 0>", "b:vector<float, -1>", "c:vector<float, -0>"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statement);
    auto parsed = parse_create_table_statement(c.statement);
    ASSERT_TRUE(parsed.has_value()) << render_failure(c.statement, parsed.error());
    EXPECT_EQ(parsed->keyspace, c.keyspace);
    EXPECT_EQ(parsed->name, c.name);
    std::vector<std::string> got;
    for (const auto& e : parsed->elements) got.push_back(describe(e));
    EXPECT_EQ(got, c.elements);
  }
}

struct FailureCase {
  std::string statement;
  std::string rendering;
};

TEST(CreateTableGrammarTest, FailuresRenderWithRemainingTextAndKind) {
  std::string deep_type;
  for (int i = 0; i < 33; ++i) deep_type += "frozen<";
  deep_type += "int";
  for (int i = 0; i < 33; ++i) deep_type += ">";
  const std::string deep = "CREATE TABLE t (a " + deep_type + ", PRIMARY KEY (a))";
  const std::vector<FailureCase> cases = {
      {"CREATE TABLE t (a list<int:>, PRIMARY KEY (a))",
       R"x(Error { input: "<int:>, PRIMARY KEY (a))", code: Char })x"},
      {"CREATE TABLE t (a map<text :int>)", R"x(Error { input: "<text :int>)", code: Char })x"},
      {"CREATE TABLE t (a list<int :>)", R"x(Error { input: "<int :>)", code: Char })x"},
      {"CREATE TABLE t (a int PRIMARY KEY STATIC)", R"x(Error { input: "STATIC)", code: Char })x"},
      {"CREATE TABLE t (a int, PRIMARY KEY ( a , ))", R"x(Error { input: "( a , ))", code: Char })x"},
      {"CREATE TABLE t (a int, b)", R"x(Error { input: ", b)", code: Char })x"},
      // A vector's dimension is one INTEGER token, as Cassandra's grammar
      // reads it: "-" and its digits together.
      {"CREATE TABLE t (a vector<float, - 1>)", R"x(Error { input: "<float, - 1>)", code: Char })x"},
      {"CREATE TABLE t (a vector<float, 1.5>)", R"x(Error { input: "<float, 1.5>)", code: Char })x"},
      {"CREATE TABLE t (a vector<float>)", R"x(Error { input: "<float>)", code: Char })x"},
      {"CREATE TABLE t ()", R"x(Error { input: ")", code: TakeWhile1 })x"},
      {"CREATE TABLE t (\"\" int)", R"x(Error { input: "\"\" int)", code: TakeWhile1 })x"},
      {"CREATE TABLEt (a int)", R"x(Error { input: "t (a int)", code: TakeWhile1 })x"},
      {"CREATE TYPE t (a int)", R"x(Error { input: "TYPE t (a int)", code: Tag })x"},
      {"DROP TABLE t", R"x(Error { input: "DROP TABLE t", code: Tag })x"},
      {"CREATE TABLE ks. (a int)", R"x(Error { input: ". (a int)", code: Char })x"},
      {"CREATE TABLE t (a int,\n  b text -- comment\n)", "Error { input: \"-- comment\\n)\", code: Char }"},
      // Only options may follow the ")": other text there (the next
      // statement, its semicolon missing) is not passed over.
      {"CREATE TABLE t (a int) WITH comment = 'x' ; trailing", R"x(Error { input: "; trailing", code: Eof })x"},
      {"CREATE TABLE ks.t (k int PRIMARY KEY, b text)\nALTER TABLE ks.t DROP b USING TIMESTAMP 1",
       R"x(Error { input: "ALTER TABLE ks.t DROP b USING TIMESTAMP 1", code: Eof })x"},
      {"CREATE TABLE ks.t (k int PRIMARY KEY, b text) WITH comment = ''\n  AND gc_grace_seconds = 0\n"
       "ALTER TABLE ks.t DROP b USING TIMESTAMP 1",
       R"x(Error { input: "ALTER TABLE ks.t DROP b USING TIMESTAMP 1", code: Eof })x"},
      {"CREATE TABLE t (a int) garbage", R"x(Error { input: "garbage", code: Eof })x"},
      {"CREATE TABLE t (a int) WITHOUT x = 1", R"x(Error { input: "WITHOUT x = 1", code: Eof })x"},
      {deep, "Error { input: \"" + deep.substr(deep.find("int")) + "\", code: TooLarge }"},
      // A CLUSTERING ORDER BY that does not read, each column with ASC or
      // DESC, refuses the statement as Cassandra's grammar does; passed
      // over, every column would be read ascending.
      {"CREATE TABLE t (a int, b int, PRIMARY KEY (a, b)) WITH CLUSTERING ORDER BY (b down)",
       R"x(Error { input: "down)", code: Tag })x"},
      {"CREATE TABLE t (a int, b int, PRIMARY KEY (a, b)) WITH CLUSTERING ORDER BY (b)",
       R"x(Error { input: ")", code: TakeWhile1 })x"},
      {"CREATE TABLE t (a int, b int, PRIMARY KEY (a, b)) WITH comment = 'x' AND CLUSTERING ORDER BY b DESC",
       R"x(Error { input: "b DESC", code: Char })x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statement);
    auto parsed = parse_create_table_statement(c.statement);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(render_failure(c.statement, parsed.error()), c.rendering);
  }
}

}  // namespace
}  // namespace hx::cql_schema

namespace hx::cql_schema {
namespace {

// Mutated statements never crash the grammar, and every failure points into
// the statement.
TEST(CreateTableGrammarTest, SurvivesMutatedStatements) {
  const std::string seed =
      "CREATE TABLE IF NOT EXISTS ks.\"T\" (k1 text, k2 frozen<map<int, tuple<text, list<blob>>>>, s set<int> STATIC,"
      " PRIMARY KEY ((k1), k2)) WITH CLUSTERING ORDER BY (k2 DESC) AND compaction = {'class': 'x', 'l': ['}']}"
      " AND comment = 'it''s'";
  std::mt19937 rng(777);
  const std::string alphabet = "()<>,;.\"' \t\nabcdefgkprstyKEYWITHAND{}[]=-0123456789\xC3\xA9\xFF";
  for (int round = 0; round < test::fuzz_rounds(3000); ++round) {
    const std::string text = test::mutated_text(seed, alphabet, rng);
    auto parsed = parse_create_table_statement(text);
    if (!parsed) {
      EXPECT_LE(parsed.error().at, text.size());
      EXPECT_FALSE(render_failure(text, parsed.error()).empty());
    }
    (void)parse_create_type(text);
    (void)parse_create_table(text);
  }
}

}  // namespace
}  // namespace hx::cql_schema
