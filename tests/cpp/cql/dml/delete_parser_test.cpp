/*
 * Feeds whole DELETE statements to parse_delete and compares a text rendering of the outcome with
 * an expected string. The success and failure tables share run_delete, so a parsed statement and
 * an error are both checked as plain text. The remaining tests look at the result directly,
 * because their inputs are too large to spell out: one sits at the statement length limit, the
 * other carries a very long WHERE clause.
 */
#include "cql/dml/delete_parser.h"

#include <vector>

#include <gtest/gtest.h>

#include "cql/dml/dml_conditions.h"
#include "cql/dml/dml_errors.h"
#include "cql/dml/dml_text.h"
#include "cql/dml_test_support.h"

namespace hx::cql {
namespace {

// Success comes back as the delete_text rendering and failure as "ERR " followed by the error's
// message, so one string comparison covers both.
std::string run_delete(std::string_view text) { return dml_outcome(parse_delete(text), delete_text); }

const std::string kDeleteFail = "ERR CQL parse error: Failed to parse DELETE statement: ";
// Goes after the closing quote of the unread text, so a full expectation is kDeleteFail, the
// severity and quoted position, then this suffix.
const std::string kDeleteIf = ", kind UnsupportedCondition (this IF clause is not accepted at this position)";
const std::string kDeleteUsing = ", kind UnsupportedUsing (this USING clause is not accepted at this position)";

TEST(DeleteParserTest, AcceptedForms) {
  // AND groups to the left: k = 1 AND c >= 2 AND c < 5 renders as And(And(k, c >= 2), c < 5). An
  // IF list renders only as "Conditions", so these cases prove it was accepted, not what it holds.
  // The last case is a failure: a no-break space does not count as whitespace after DELETE.
  const std::vector<DmlCase> cases = {
      {"DELETE FROM t WHERE k = 1",
       "Delete { columns: [], table: t, using: None, where: Eq(Column(k), Integer(1)), condition: None }"},
      {"DELETE a, b FROM ks.t USING TIMESTAMP 1000 WHERE k = 1 AND c = 2",
       "Delete { columns: [a, b], table: ks.t, using: Some(Using { ttl: None, timestamp: Some(Integer(1000)) }), "
       "where: And(Eq(Column(k), Integer(1)), Eq(Column(c), Integer(2))), condition: None }"},
      {"DELETE FROM t WHERE k = 1 AND c >= 2 AND c < 5",
       "Delete { columns: [], table: t, using: None, where: And(And(Eq(Column(k), Integer(1)), Ge(Column(c), "
       "Integer(2))), Lt(Column(c), Integer(5))), condition: None }"},
      {"delete FROM t WHERE k = 1 IF a = 1;",
       "Delete { columns: [], table: t, using: None, where: Eq(Column(k), Integer(1)), condition: Conditions }"},
      {"DELETE FROM t WHERE k = 1 IF EXISTS",
       "Delete { columns: [], table: t, using: None, where: Eq(Column(k), Integer(1)), condition: Exists }"},
      {"DELETE a FROM t WHERE k = 1 IF a = 1 AND b IN (1, 2) AND l[0] = 1 AND s CONTAINS 'x'",
       "Delete { columns: [a], table: t, using: None, where: Eq(Column(k), Integer(1)), condition: Conditions }"},
      // FROM is a whole word: a column whose name starts with it is a column.
      {"DELETE fromage FROM t WHERE k = 1",
       "Delete { columns: [fromage], table: t, using: None, where: Eq(Column(k), Integer(1)), condition: None }"},
      {"DELETE\u00a0 FROM t WHERE k = 'x'",
       "ERR CQL parse error: Failed to parse DELETE statement: recoverable failure at \"\u00a0 FROM t WHERE k = "
       "'x'\", kind Keyword"},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, and the streamed input names the case that
  // failed.
  for (const auto& c : cases) EXPECT_EQ(run_delete(c.input), c.expected) << c.input;
}

TEST(DeleteParserTest, Failures) {
  // The quoted position shows how far the parser got. In "DELETE FROMt WHERE k = 1" the word FROMt
  // is taken as a column name, so the missing FROM is reported at WHERE. Element deletion has its
  // own Invalid input message, without the kDeleteFail prefix. A misplaced IF or USING is fatal at
  // its keyword rather than reported as trailing text.
  const std::vector<DmlCase> cases = {
      {"DELETE FROM t", kDeleteFail + "recoverable failure at \"\", kind Keyword"},
      {"DELETE m['k'] FROM t WHERE k = 1", "ERR Invalid input: element deletions (DELETE m['a'] FROM ...) are not supported"},
      {"DELETEFROM t WHERE k = 1", kDeleteFail + "recoverable failure at \"DELETEFROM t WHERE k = 1\", kind Keyword"},
      {"DELETE FROMt WHERE k = 1", kDeleteFail + "recoverable failure at \"WHERE k = 1\", kind Keyword"},
      {"DELETE FROM t WHERE k = \"a\tb\"", kDeleteFail + "fatal failure at \"\\\"a\\tb\\\"\", kind Invalid"},
      {"DELETE FROM t WHERE k = 1 AND c CONTAINS 2",
       kDeleteFail + "recoverable failure at \"CONTAINS 2\", kind Punctuation"},
      {"DELETE FROM t WHERE k = 1 IF NOT EXISTS", kDeleteFail + "fatal failure at \"IF NOT EXISTS\"" + kDeleteIf},
      {"DELETE FROM t WHERE k = 1 IF EXISTS IF a = 1", kDeleteFail + "fatal failure at \"IF a = 1\"" + kDeleteIf},
      {"DELETE FROM t WHERE k = 1 USING TIMESTAMP 5", kDeleteFail + "fatal failure at \"USING TIMESTAMP 5\"" + kDeleteUsing},
      // One TIMESTAMP alone, as Cassandra's grammar of a DELETE takes ("mismatched input 'TTL' expecting
      // K_TIMESTAMP").
      {"DELETE FROM t USING TIMESTAMP 5 AND TIMESTAMP 6 WHERE k = 1",
       kDeleteFail + "fatal failure at \"AND TIMESTAMP 6 WHERE k = 1\"" + kDeleteUsing},
      {"DELETE FROM t USING TTL 5 WHERE k = 1", kDeleteFail + "fatal failure at \"USING TTL 5 WHERE k = 1\"" + kDeleteUsing},
      {"DELETE FROM t USING TIMESTAMP 5 AND TTL 6 WHERE k = 1",
       kDeleteFail + "fatal failure at \"AND TTL 6 WHERE k = 1\"" + kDeleteUsing},
      {"DELETE FROM t WHERE k = 1 OR k = 2",
       kDeleteFail + "fatal failure at \"OR k = 2\", kind TrailingText (text after the end of the statement)"},
  };
  for (const auto& c : cases) EXPECT_EQ(run_delete(c.input), c.expected) << c.input;
}

TEST(DeleteParserTest, StatementLengthLimit) {
  const std::string at_limit = padded_to("DELETE FROM t WHERE k = 1", kMaxStatementBytes);
  EXPECT_TRUE(parse_delete(at_limit));
  // One byte more changes the outcome to InvalidInput, the kind for a statement that is too long,
  // not the CqlParse kind of a grammar failure.
  EXPECT_EQ(parse_delete(at_limit + " ").error().kind(), ErrorKind::InvalidInput);
}

// A key may have thousands of columns, each named in the WHERE clause: the
// conditions are a list, kept and torn down without recursion however many
// the statement holds.
TEST(DeleteParserTest, WhereConditionsAreAsManyAsTheStatementHolds) {
  const auto wide = parse_delete("DELETE FROM t WHERE " + where_chain(kWideWhereConditions));
  // ASSERT stops the test here on failure, since the next line dereferences the result.
  ASSERT_TRUE(wide);
  // The count shows that no condition is dropped or merged on the way.
  EXPECT_EQ(wide->where_clause.size(), kWideWhereConditions);
}

}  // namespace
}  // namespace hx::cql
