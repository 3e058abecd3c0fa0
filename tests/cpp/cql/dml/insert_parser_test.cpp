/*
 * Runs complete INSERT statements, in both the column list and the JSON form, through parse_insert
 * and compares the rendered outcome with an expected string. The tables of accepted and refused
 * statements go through run_insert, which turns either result into text. They pin the order of the
 * clauses, where a failure is reported and whether it is fatal. The last test checks the statement
 * length limit on the result itself, as its input is too large for a table.
 */
#include "cql/dml/insert_parser.h"

#include <vector>

#include <gtest/gtest.h>

#include "cql/dml/dml_errors.h"
#include "cql/dml/dml_text.h"
#include "cql/dml_test_support.h"

namespace hx::cql {
namespace {

// The same dml_outcome rendering serves both tables: insert_text for a parsed statement, "ERR "
// and the message for a failure.
std::string run_insert(std::string_view text) { return dml_outcome(parse_insert(text), insert_text); }

// Prefix of the grammar failures below; the severity, the quoted unread text and the kind follow
// it.
const std::string kInsertFail = "ERR CQL parse error: Failed to parse INSERT statement: ";

TEST(InsertParserTest, AcceptedForms) {
  // The parser checks form, not meaning: two columns with one value are accepted, and so is the
  // column name nullx as a value. Keywords match in either case, and space around parentheses is
  // optional. IF NOT EXISTS comes before USING, and one closing semicolon may follow. In JSON text
  // only the doubled single quote is undone, so it''s becomes it's while a backslash stays as
  // written; the renderer then escapes quotes and backslashes once more, which is why the expected
  // strings hold so many.
  const std::vector<DmlCase> cases = {
      {"INSERT INTO t (a, b) VALUES (1, 'x')",
       "Insert { table: t, columns: [a, b], values: [Integer(1), Text(\"x\")], if_not_exists: false, using: None }"},
      {"insert into ks.t(a)values(?)",
       "Insert { table: ks.t, columns: [a], values: [BindMarker], if_not_exists: false, using: None }"},
      {"  INSERT\tINTO\nt ( a ) VALUES ( 1 ) ;  ",
       "Insert { table: t, columns: [a], values: [Integer(1)], if_not_exists: false, using: None }"},
      {"INSERT INTO t (a) VALUES (1) IF NOT EXISTS USING TTL 86400 AND TIMESTAMP 5",
       "Insert { table: t, columns: [a], values: [Integer(1)], if_not_exists: true, using: Some(Using { ttl: "
       "Some(Integer(86400)), timestamp: Some(Integer(5)) }) }"},
      {"INSERT INTO t (a) VALUES (1) if not exists",
       "Insert { table: t, columns: [a], values: [Integer(1)], if_not_exists: true, using: None }"},
      {"INSERT INTO t (a) VALUES (1) USING TIMESTAMP :ts",
       "Insert { table: t, columns: [a], values: [Integer(1)], if_not_exists: false, using: Some(Using { ttl: None, "
       "timestamp: Some(NamedBindMarker(ts)) }) }"},
      {"INSERT INTO t (a, b) VALUES (1)",
       "Insert { table: t, columns: [a, b], values: [Integer(1)], if_not_exists: false, using: None }"},
      {"INSERT INTO \"My\"\"Tab\" (a, \"B\") VALUES (null, true, FALSE, -1.5, 0XaBcD, "
       "0e1f2a3b-4c5d-6e7f-8a9b-0c1d2e3f4a5b, [1, 2], {}, {1: 'a', 2: 'b'}, {'x', 'y'}, :named, "
       "9223372036854775808, -9223372036854775808, nullx)",
       "Insert { table: \"My\\\"Tab\", columns: [a, \"B\"], values: [Null, Boolean(true), Boolean(false), "
       "Float(-1.5), Blob(0xaBcD), Uuid(0e1f2a3b-4c5d-6e7f-8a9b-0c1d2e3f4a5b), List([Integer(1), Integer(2)]), "
       "Set([]), Map([Integer(1): Text(\"a\"), Integer(2): Text(\"b\")]), Set([Text(\"x\"), Text(\"y\")]), "
       "NamedBindMarker(named), BigInteger(9223372036854775808), Integer(-9223372036854775808), Column(nullx)], "
       "if_not_exists: false, using: None }"},
      // JSON text keeps its own escapes: a backslash is an ordinary character.
      {"INSERT INTO t JSON '{\"a\": 1, \"b\": \"it''s\", \"c\": \"x\\\"y\\n\"}'",
       "Insert { table: t, json: \"{\\\"a\\\": 1, \\\"b\\\": \\\"it's\\\", \\\"c\\\": \\\"x\\\\\\\"y\\\\n\\\"}\", "
       "values: [], if_not_exists: false, using: None }"},
      // Any number of items, a later one of a keyword replacing the earlier, as Cassandra reads them.
      {"INSERT INTO t (a) VALUES (1) USING TTL 1 AND TIMESTAMP 2 AND TTL 3",
       "Insert { table: t, columns: [a], values: [Integer(1)], if_not_exists: false, using: Some(Using { ttl: "
       "Some(Integer(3)), timestamp: Some(Integer(2)) }) }"},
      {"INSERT INTO t JSON '{}' IF NOT EXISTS USING TTL 3",
       "Insert { table: t, json: \"{}\", values: [], if_not_exists: true, using: Some(Using { ttl: Some(Integer(3)), "
       "timestamp: None }) }"},
      // A bind marker for the whole JSON text, as Cassandra's grammar reads it.
      {"INSERT INTO t JSON ? USING TTL 86400",
       "Insert { table: t, json: BindMarker, values: [], if_not_exists: false, using: Some(Using { ttl: "
       "Some(Integer(86400)), timestamp: None }) }"},
      {"INSERT INTO t JSON :row",
       "Insert { table: t, json: NamedBindMarker(row), values: [], if_not_exists: false, using: None }"},
      // The text or marker right after JSON, a clause right after the text, and a space inside a named marker, as
      // Cassandra's lexer reads them.
      {"INSERT INTO t JSON'{}'USING TTL 3",
       "Insert { table: t, json: \"{}\", values: [], if_not_exists: false, using: Some(Using { ttl: Some(Integer(3)), "
       "timestamp: None }) }"},
      {"INSERT INTO t JSON?", "Insert { table: t, json: BindMarker, values: [], if_not_exists: false, using: None }"},
      {"INSERT INTO t JSON : row",
       "Insert { table: t, json: NamedBindMarker(row), values: [], if_not_exists: false, using: None }"},
      {"INSERT INTO t (a) VALUES ('a\\qb')",
       "Insert { table: t, columns: [a], values: [Text(\"a\\\\qb\")], if_not_exists: false, using: None }"},
  };
  // The streamed input identifies the failing statement, and the loop still runs the other cases.
  for (const auto& c : cases) EXPECT_EQ(run_insert(c.input), c.expected) << c.input;
}

TEST(InsertParserTest, Failures) {
  // The quoted text starts where the parser stopped. In VALUES ('it\'s') the backslash escapes
  // nothing, so the string ends at the quote after it and the failure stands at s'). In (1e) the 1
  // is a whole value, so e is found where a comma or parenthesis should be. The unfinished list
  // [1, 2, ] reports EmptyRun, because a value that fails as a literal is tried as a column name
  // last. IF NOT EXISTS after USING is refused at IF, a second USING at its own keyword, and a
  // second statement or semicolon counts as trailing text.
  const std::vector<DmlCase> cases = {
      {"INSERT INTO t () VALUES ()", kInsertFail + "recoverable failure at \") VALUES ()\", kind EmptyRun"},
      {"INSERT t (a) VALUES (1)", kInsertFail + "recoverable failure at \"t (a) VALUES (1)\", kind Keyword"},
      {"INSERTINTO t", kInsertFail + "recoverable failure at \"INSERTINTO t\", kind Keyword"},
      {"INSERT INTO t VALUES (1)", kInsertFail + "recoverable failure at \"VALUES (1)\", kind Punctuation"},
      {"INSERT INTO t (a) VALUES (%)", kInsertFail + "recoverable failure at \"%)\", kind EmptyRun"},
      {"INSERT INTO t (a) VALUES (1", kInsertFail + "recoverable failure at \"\", kind Punctuation"},
      {"INSERT INTO t JSON '{}", kInsertFail + "recoverable failure at \"{}\", kind Unterminated"},
      {"INSERT INTO t (a) VALUES ('it\\'s')", kInsertFail + "recoverable failure at \"s')\", kind Punctuation"},
      {"INSERT INTO t (a) VALUES ([1, 2, ])", kInsertFail + "recoverable failure at \"[1, 2, ])\", kind EmptyRun"},
      {"INSERT INTO t (a) VALUES (1e)", kInsertFail + "recoverable failure at \"e)\", kind Punctuation"},
      {"INSERT INTO t (\"a\tb\") VALUES (1)",
       kInsertFail + "fatal failure at \"\\\"a\\tb\\\") VALUES (1)\", kind Invalid"},
      {"INSERT INTO t (a) VALUES (" + std::string(33, '[') + std::string(33, ']') + ")",
       kInsertFail + "fatal failure at \"[]" + std::string(32, ']') + ")\", kind Oversize"},
      // Clauses the grammar does not accept where they stand are refused,
      // never dropped.
      {"INSERT INTO t (a) VALUES (1) USING TTL 5 IF NOT EXISTS",
       kInsertFail + "fatal failure at \"IF NOT EXISTS\", kind UnsupportedCondition (this IF clause is not accepted at this "
               "position)"},
      {"INSERT INTO t (a) VALUES (1) IF EXISTS",
       kInsertFail + "fatal failure at \"IF EXISTS\", kind UnsupportedCondition (this IF clause is not accepted at this "
               "position)"},
      {"INSERT INTO t (a) VALUES (1) IF a = 1",
       kInsertFail + "fatal failure at \"IF a = 1\", kind UnsupportedCondition (this IF clause is not accepted at this "
               "position)"},
      {"INSERT INTO t (a) VALUES (1) IF NOT EXIST",
       kInsertFail + "fatal failure at \"IF NOT EXIST\", kind UnsupportedCondition (this IF clause is not accepted at this "
               "position)"},
      {"INSERT INTO t (a) VALUES (1) USING TTL 1 AND TIMESTAMP 2 AND x",
       kInsertFail + "fatal failure at \"AND x\", kind UnsupportedUsing (this USING clause is not accepted at this "
               "position)"},
      {"INSERT INTO t (a) VALUES (1) USING TTL3600",
       kInsertFail + "fatal failure at \"USING TTL3600\", kind UnsupportedUsing (this USING clause is not accepted at this "
               "position)"},
      {"INSERT INTO t (a) VALUES (1) USING TTL 5 USING TIMESTAMP 3",
       kInsertFail + "fatal failure at \"USING TIMESTAMP 3\", kind UnsupportedUsing (this USING clause is not accepted at "
               "this position)"},
      {"INSERT INTO t (a) VALUES (1) anything else",
       kInsertFail + "fatal failure at \"anything else\", kind TrailingText (text after the end of the statement)"},
      {"INSERT INTO t (a) VALUES (1); INSERT INTO t (a) VALUES (2)",
       kInsertFail + "fatal failure at \"INSERT INTO t (a) VALUES (2)\", kind TrailingText (text after the end of the "
               "statement)"},
      {"INSERT INTO t (a) VALUES (1);;", kInsertFail + "fatal failure at \";\", kind TrailingText (text after the end of "
                                                 "the statement)"},
  };
  // Severity is part of the expected text, so a change from recoverable to fatal fails a case even
  // when kind and position stay the same.
  for (const auto& c : cases) EXPECT_EQ(run_insert(c.input), c.expected) << c.input;
}

TEST(InsertParserTest, StatementLengthLimit) {
  // The padding brings a short valid statement to exactly the limit without changing its meaning,
  // so only its length is under test.
  const std::string at_limit = padded_to("INSERT INTO t (a) VALUES (1)", kMaxStatementBytes);
  // Confirms the padded size first; otherwise a shorter string would pass the next check without
  // touching the limit.
  ASSERT_EQ(at_limit.size(), kMaxStatementBytes);
  EXPECT_TRUE(parse_insert(at_limit));
  // A single extra space is harmless to the grammar, so the refusal can only come from the length.
  const auto over = parse_insert(at_limit + " ");
  ASSERT_FALSE(over);
  // The length error carries its own Invalid input text and not the INSERT prefix, because it
  // concerns the size of the statement and not a position in it.
  EXPECT_EQ(over.error().to_string(),
            "Invalid input: statement of 16777217 bytes is over the limit of 16777216 bytes (16 MiB) for one statement");
}

}  // namespace
}  // namespace hx::cql
