/*
 * Pins how parse_update reads a CQL UPDATE, from the text down to either a statement tree or one
 * exact error. The two tables push their rows through run_update, which folds both outcomes into
 * one string, so a single comparison covers the tree or the whole message, with the place where
 * reading stopped. The length and width tests look at the result itself, because their statements
 * are too large to compare as text.
 */
#include "cql/dml/update_parser.h"

#include <vector>

#include <gtest/gtest.h>

#include "cql/dml/dml_conditions.h"
#include "cql/dml/dml_errors.h"
#include "cql/dml/dml_text.h"
#include "cql/dml_test_support.h"

namespace hx::cql {
namespace {

// update_text runs on success alone; a failure becomes "ERR " and the error's own text. A row that
// expects a tree but fails to parse therefore shows the parse error in the test output.
std::string run_update(std::string_view text) { return dml_outcome(parse_update(text), update_text); }

// Prefix for syntax errors. Forms that are recognised but not supported, such as WHERE k IN (1, 2)
// or SET m['k'] = 1, report "ERR Invalid input: " instead and do not use it.
const std::string kUpdateFail = "ERR CQL parse error: Failed to parse UPDATE statement: ";
// Starts with a comma because it follows the quoted rest of the statement. That rest begins at the
// word IF itself, not at the part of the clause that could not be read: IF a IN 1 is reported as
// "IF a IN 1".
const std::string kUpdateIf = ", kind UnsupportedCondition (this IF clause is not accepted at this position)";
// Used both for a clause that is malformed in its proper place (USING foo before SET) and for a
// well-formed one in the wrong place (USING TTL 5 after WHERE).
const std::string kUpdateUsing = ", kind UnsupportedUsing (this USING clause is not accepted at this position)";

// The rendering shows how conditions group: k = 1 AND c > 2 AND c < 5 becomes And(And(k, c > 2), c
// < 5), nested to the left. An IF list renders as the bare word Conditions, so those rows prove
// that the clause is accepted to its end but not what was stored from it.
TEST(UpdateParserTest, AcceptedForms) {
  // Keyword case, missing blanks around = and a closing semicolon must not change the tree: the
  // first and fourth rows expect the same text. The USING options may come in either order, and
  // the rendering puts ttl first regardless.
  const std::vector<DmlCase> cases = {
      {"UPDATE t SET a = 1 WHERE k = 1",
       "Update { table: t, using: None, assignments: [a = Integer(1)], where: Eq(Column(k), Integer(1)), condition: "
       "None }"},
      {"UPDATE ks.t USING TTL 10 SET a = 1, b = 'x' WHERE k = 1 AND c >= 5",
       "Update { table: ks.t, using: Some(Using { ttl: Some(Integer(10)), timestamp: None }), assignments: [a = "
       "Integer(1), b = Text(\"x\")], where: And(Eq(Column(k), Integer(1)), Ge(Column(c), Integer(5))), condition: "
       "None }"},
      {"UPDATE t SET a = 1 WHERE k = 1 AND c > 2 AND c < 5",
       "Update { table: t, using: None, assignments: [a = Integer(1)], where: And(And(Eq(Column(k), Integer(1)), "
       "Gt(Column(c), Integer(2))), Lt(Column(c), Integer(5))), condition: None }"},
      {"update t set a=1 where k=1;",
       "Update { table: t, using: None, assignments: [a = Integer(1)], where: Eq(Column(k), Integer(1)), condition: "
       "None }"},
      // Collection operations and counters.
      {"UPDATE t SET a += 1, b -= {'x'}, c = ?, l = l, m += {'k': 2} WHERE k = 1 AND c != 2 AND d <= 3",
       "Update { table: t, using: None, assignments: [a += Integer(1), b -= Set([Text(\"x\")]), c = BindMarker, l = "
       "Column(l), m += Map([Text(\"k\"): Integer(2)])], where: And(And(Eq(Column(k), Integer(1)), Ne(Column(c), "
       "Integer(2))), Le(Column(d), Integer(3))), condition: None }"},
      {"UPDATE t USING TIMESTAMP 5 AND TTL 3 SET a = [1] WHERE k = :k",
       "Update { table: t, using: Some(Using { ttl: Some(Integer(3)), timestamp: Some(Integer(5)) }), assignments: "
       "[a = List([Integer(1)])], where: Eq(Column(k), NamedBindMarker(k)), condition: None }"},
      // IF EXISTS and IF conditions, each form CQL has, read whole (the
      // write engine refuses them, naming them).
      {"UPDATE t SET a = 1 WHERE k = 1 IF a = 0",
       "Update { table: t, using: None, assignments: [a = Integer(1)], where: Eq(Column(k), Integer(1)), condition: "
       "Conditions }"},
      {"UPDATE t SET a = 1 WHERE k = 1 IF a > ?;",
       "Update { table: t, using: None, assignments: [a = Integer(1)], where: Eq(Column(k), Integer(1)), condition: "
       "Conditions }"},
      {"UPDATE t SET a = 1 WHERE k = 1 if  exists ;",
       "Update { table: t, using: None, assignments: [a = Integer(1)], where: Eq(Column(k), Integer(1)), condition: "
       "Exists }"},
      {"UPDATE t SET a = 1 WHERE k = 1 IF a = 1 AND b != 'x' AND c IN (1, 2) AND d IN () AND e IN ? AND f IN :f AND "
       "m['k'] >= 3 AND m[?] IN (1) AND u.f < 2 AND u.\"F\" IN ? AND s CONTAINS 1 AND m CONTAINS KEY 'k'",
       "Update { table: t, using: None, assignments: [a = Integer(1)], where: Eq(Column(k), Integer(1)), condition: "
       "Conditions }"},
  };
  for (const auto& c : cases) EXPECT_EQ(run_update(c.input), c.expected) << c.input;
}

// The quoted text is what remained unread at the failure, so it tells how far the parser got. In
// SET WHERE k = 1 the word WHERE was taken as a column name, and the failure is at "k = 1", where
// = was due. In k =< 1 the = was taken as the operator, leaving "< 1" where a value was due.
TEST(UpdateParserTest, Failures) {
  // Not-equal is written != here: k <> 1 stops at "> 1", although the SELECT lexer reads <> as
  // NotEqual. AND counts only as a whole word, so ANDROID = 2 is text after the end and not a
  // further condition.
  const std::vector<DmlCase> cases = {
      {"UPDATE t SET a = 1", kUpdateFail + "recoverable failure at \"\", kind Keyword"},
      {"UPDATE t a = 1 WHERE k = 1", kUpdateFail + "recoverable failure at \"a = 1 WHERE k = 1\", kind Keyword"},
      {"UPDATE t SET WHERE k = 1", kUpdateFail + "recoverable failure at \"k = 1\", kind Punctuation"},
      {"UPDATE t SET a = 1 WHERE k =< 1", kUpdateFail + "recoverable failure at \"< 1\", kind EmptyRun"},
      {"UPDATE t SET a = 1 WHERE k <> 1", kUpdateFail + "recoverable failure at \"> 1\", kind EmptyRun"},
      {"UPDATE t SET a = 1 WHERE k == 1", kUpdateFail + "recoverable failure at \"= 1\", kind EmptyRun"},
      {"UPDATE t SET a = 1 WHERE k IN (1, 2)", "ERR Invalid input: IN relations in a write (WHERE k IN (...)) are not supported"},
      {"UPDATE t SET m['k'] = 1 WHERE k = 1",
       "ERR Invalid input: element writes (SET m['a'] = ..., SET l[0] = ...) are not supported"},
      {"UPDATE t SET a = col + 1 WHERE k = 1", "ERR Invalid input: arithmetic in written values (SET a = b + c) is not supported"},
      {"UPDATE t USING foo SET a = 1 WHERE k = 1",
       kUpdateFail + "fatal failure at \"USING foo SET a = 1 WHERE k = 1\"" + kUpdateUsing},
      {"UPDATE t SET a = 1 WHERE k = \"a\tb\"", kUpdateFail + "fatal failure at \"\\\"a\\tb\\\"\", kind Invalid"},
      // A condition after AND must be read whole; leaving it would widen the
      // write.
      {"UPDATE t SET a = 1 WHERE k = 1 AND c IN (1, 2)", "ERR Invalid input: IN relations in a write (WHERE k IN (...)) are not supported"},
      {"UPDATE t SET a = 1 WHERE k = 1 AND", kUpdateFail + "recoverable failure at \"\", kind EmptyRun"},
      {"UPDATE t SET a = 1 WHERE k = 1 ANDROID = 2",
       kUpdateFail + "fatal failure at \"ANDROID = 2\", kind TrailingText (text after the end of the statement)"},
      // Conditions and USING where they are not accepted.
      // An IF clause CQL's grammar does not take: the statement's syntax is
      // wrong.
      {"UPDATE t SET a = 1 WHERE k = 1 IF NOT EXISTS", kUpdateFail + "fatal failure at \"IF NOT EXISTS\"" + kUpdateIf},
      {"UPDATE t SET a = 1 WHERE k = 1 IF", kUpdateFail + "fatal failure at \"IF\"" + kUpdateIf},
      {"UPDATE t SET a = 1 WHERE k = 1 IF = 1", kUpdateFail + "fatal failure at \"IF = 1\"" + kUpdateIf},
      {"UPDATE t SET a = 1 WHERE k = 1 IF EXISTS AND a = 1",
       kUpdateFail + "fatal failure at \"AND a = 1\", kind TrailingText (text after the end of the statement)"},
      {"UPDATE t SET a = 1 WHERE k = 1 IF a = 1 AND", kUpdateFail + "recoverable failure at \"\", kind EmptyRun"},
      {"UPDATE t SET a = 1 WHERE k = 1 IF a = 1 AND EXISTS", kUpdateFail + "recoverable failure at \"\", kind Punctuation"},
      {"UPDATE t SET a = 1 WHERE k = 1 IF a = 1 IF EXISTS", kUpdateFail + "fatal failure at \"IF EXISTS\"" + kUpdateIf},
      {"UPDATE t SET a = 1 WHERE k = 1 IF m[1] CONTAINS 1", kUpdateFail + "fatal failure at \"IF m[1] CONTAINS 1\"" + kUpdateIf},
      {"UPDATE t SET a = 1 WHERE k = 1 IF a IN 1", kUpdateFail + "fatal failure at \"IF a IN 1\"" + kUpdateIf},
      {"UPDATE t SET a = 1 WHERE k = 1 USING TTL 5", kUpdateFail + "fatal failure at \"USING TTL 5\"" + kUpdateUsing},
      {"UPDATE t SET a = 1 WHERE k = 1 IF a = 0 USING TTL 5", kUpdateFail + "fatal failure at \"USING TTL 5\"" + kUpdateUsing},
      {"UPDATE t SET a = 1 WHERE k = 1; x",
       kUpdateFail + "fatal failure at \"x\", kind TrailingText (text after the end of the statement)"},
  };
  for (const auto& c : cases) EXPECT_EQ(run_update(c.input), c.expected) << c.input;
}

TEST(UpdateParserTest, StatementLengthLimit) {
  // The limit is inclusive and counts blanks. The statement has 30 bytes, so padded_to adds
  // kMaxStatementBytes - 31 blanks and the semicolon; one more blank after that is already too
  // much.
  const std::string at_limit = padded_to("UPDATE t SET a = 1 WHERE k = 1", kMaxStatementBytes);
  EXPECT_TRUE(parse_update(at_limit));
  const auto over = parse_update(at_limit + " ");
  // error() may be read only from a failed result, so the test has to stop here if the parse
  // succeeds.
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind(), ErrorKind::InvalidInput);
}

// As DELETE's: the conditions are a list however many the statement holds.
TEST(UpdateParserTest, WhereConditionsAreAsManyAsTheStatementHolds) {
  // where_chain gives 5 + 199,999 * 10 = 1,999,995 bytes, and the text before it adds 25.
  // kMaxStatementBytes must stay at or above 2,000,020, or this parse is refused for its length
  // before the condition count matters.
  const auto wide = parse_update("UPDATE t SET a = 1 WHERE " + where_chain(kWideWhereConditions));
  ASSERT_TRUE(wide);
  // The conditions are all the same text, so this also shows that duplicates are kept and not
  // merged.
  EXPECT_EQ(wide->where_clause.size(), kWideWhereConditions);
}

}  // namespace
}  // namespace hx::cql
