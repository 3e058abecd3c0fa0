/*
 * Checks parse_batch by rendering its result and comparing the whole text. run_batch reduces a
 * parse to one string, the statement tree on success or an "ERR" line on failure, so a table row
 * is just input and expected text. The failure rows quote the input left unread, which fixes where
 * the parser stopped as well as why. Further tests compare repeated INSERTs in a batch with
 * parse_insert on each one alone, and probe the limits on statement count and length from both
 * sides.
 */
#include "cql/dml/batch_parser.h"

#include <vector>

#include <gtest/gtest.h>

#include "cql/dml/dml_errors.h"
#include "cql/dml/dml_text.h"
#include "cql/dml/insert_parser.h"
#include "cql/dml_test_support.h"

namespace hx::cql {
namespace {

std::string run_batch(std::string_view text) { return dml_outcome(parse_batch(text), batch_text); }

// Starts each syntax failure. Refusals of the InvalidInput kind, such as an IN relation or an
// overlong text, do not carry it.
const std::string kBatchFail = "ERR CQL parse error: Failed to parse BATCH statement: ";
// The rendering of INSERT INTO t (a) VALUES (1), shared by the expectations that contain this
// statement.
const std::string kInsert1 =
    "Insert { table: t, columns: [a], values: [Integer(1)], if_not_exists: false, using: None }";

TEST(BatchParserTest, AcceptedForms) {
  // The rows show what is optional: the semicolon after an inner statement, the batch type, which
  // becomes Logged when absent, and the statements themselves, as an empty batch is accepted.
  // Keywords match in either letter case. An IF with column conditions is rendered as the bare
  // word Conditions, so these rows do not check its terms.
  const std::vector<DmlCase> cases = {
      {"BEGIN BATCH INSERT INTO t (a) VALUES (1); UPDATE t SET a = 2 WHERE k = 1; DELETE FROM t WHERE k = 3; "
       "APPLY BATCH;",
       "Batch { type: Logged, using: None, statements: [" + kInsert1 +
           ", Update { table: t, using: None, assignments: [a = Integer(2)], where: Eq(Column(k), Integer(1)), "
           "condition: None }, Delete { columns: [], table: t, using: None, where: Eq(Column(k), Integer(3)), "
           "condition: None }] }"},
      {"begin unlogged batch insert into t (a) values (1) apply batch",
       "Batch { type: Unlogged, using: None, statements: [" + kInsert1 + "] }"},
      {"BEGIN COUNTER BATCH UPDATE t SET c += 1 WHERE k = 1 APPLY BATCH",
       "Batch { type: Counter, using: None, statements: [Update { table: t, using: None, assignments: [c += "
       "Integer(1)], where: Eq(Column(k), Integer(1)), condition: None }] }"},
      {"BEGIN BATCH APPLY BATCH", "Batch { type: Logged, using: None, statements: [] }"},
      {"BEGIN BATCH USING TIMESTAMP 1000 INSERT INTO t (a) VALUES (1) APPLY BATCH",
       "Batch { type: Logged, using: Some(Using { ttl: None, timestamp: Some(Integer(1000)) }), statements: [" +
           kInsert1 + "] }"},
      {"BEGIN BATCH\nINSERT INTO t (a) VALUES (1)\nINSERT INTO t (a) VALUES (1)\nAPPLY BATCH",
       "Batch { type: Logged, using: None, statements: [" + kInsert1 + ", " + kInsert1 + "] }"},
      {"BEGIN BATCH INSERT INTO t (a) VALUES (1) USING TTL 5; DELETE a FROM t USING TIMESTAMP 2 WHERE k = 1 IF a = 1 "
       "APPLY BATCH",
       "Batch { type: Logged, using: None, statements: [Insert { table: t, columns: [a], values: [Integer(1)], "
       "if_not_exists: false, using: Some(Using { ttl: Some(Integer(5)), timestamp: None }) }, Delete { columns: [a], "
       "table: t, using: Some(Using { ttl: None, timestamp: Some(Integer(2)) }), where: Eq(Column(k), Integer(1)), "
       "condition: Conditions }] }"},
      {"BEGIN BATCH UPDATE t SET a = 1 WHERE k = 1 IF EXISTS APPLY BATCH",
       "Batch { type: Logged, using: None, statements: [Update { table: t, using: None, assignments: [a = "
       "Integer(1)], where: Eq(Column(k), Integer(1)), condition: Exists }] }"},
  };
  for (const auto& c : cases) EXPECT_EQ(run_batch(c.input), c.expected) << c.input;
}

TEST(BatchParserTest, Failures) {
  // The quoted rest shows how far each input was read. BEGINBATCH is quoted whole because BEGIN
  // has to end as a word, while LOGGEDBATCH is quoted without the BEGIN already consumed. After
  // UNLOGGED the parser wants whitespace and stops at the semicolon. One semicolon may follow an
  // inner statement; a second is taken as the start of the next statement and is fatal. The same
  // holds after APPLY BATCH, where one semicolon is accepted and any further text is refused.
  const std::vector<DmlCase> cases = {
      {"BEGIN BATCH INSERT INTO t (a) VALUES (1);; INSERT INTO t (a) VALUES (2) APPLY BATCH",
       kBatchFail + "fatal failure at \"; INSERT INTO t (a) VALUES (2) APPLY BATCH\", kind Keyword"},
      {"BEGIN BATCH SELECT * FROM t APPLY BATCH", kBatchFail + "fatal failure at \"SELECT * FROM t APPLY BATCH\", kind Keyword"},
      {"BEGIN BATCH INSERT INTO t (a) VALUES (1)", kBatchFail + "recoverable failure at \"\", kind Keyword"},
      {"BEGIN BATCH APPLY", kBatchFail + "recoverable failure at \"\", kind Whitespace"},
      {"BEGIN BATCH APPLY x", kBatchFail + "recoverable failure at \"x\", kind Keyword"},
      {"BEGINBATCH APPLY BATCH", kBatchFail + "recoverable failure at \"BEGINBATCH APPLY BATCH\", kind Keyword"},
      {"BEGIN LOGGEDBATCH APPLY BATCH", kBatchFail + "recoverable failure at \"LOGGEDBATCH APPLY BATCH\", kind Keyword"},
      // Cassandra's grammar has no LOGGED ("mismatched input 'LOGGED' expecting K_BATCH").
      {"BEGIN LOGGED BATCH APPLY BATCH", kBatchFail + "recoverable failure at \"LOGGED BATCH APPLY BATCH\", kind Keyword"},
      {"BEGIN UNLOGGED;BATCH APPLY BATCH", kBatchFail + "recoverable failure at \";BATCH APPLY BATCH\", kind Whitespace"},
      {"BEGIN BATCH INSERT INTO t (a) VALUES (%) APPLY BATCH",
       kBatchFail + "recoverable failure at \"%) APPLY BATCH\", kind EmptyRun"},
      // Inner clauses that a statement alone would refuse are refused here too.
      {"BEGIN BATCH UPDATE t SET a = 1 WHERE k = 1 IF NOT EXISTS APPLY BATCH",
       kBatchFail + "fatal failure at \"IF NOT EXISTS APPLY BATCH\", kind UnsupportedCondition (this IF clause is not "
               "accepted at this position)"},
      {"BEGIN BATCH INSERT INTO t (a) VALUES (1) USING TTL 5 IF NOT EXISTS APPLY BATCH",
       kBatchFail + "fatal failure at \"IF NOT EXISTS APPLY BATCH\", kind UnsupportedCondition (this IF clause is not "
               "accepted at this position)"},
      {"BEGIN BATCH DELETE FROM t WHERE k = 1 USING TIMESTAMP 3 APPLY BATCH",
       kBatchFail + "fatal failure at \"USING TIMESTAMP 3 APPLY BATCH\", kind UnsupportedUsing (this USING clause is not "
               "accepted at this position)"},
      {"BEGIN BATCH UPDATE t SET a = 1 WHERE k = 1 AND c IN (1) APPLY BATCH",
       "ERR Invalid input: IN relations in a write (WHERE k IN (...)) are not supported"},
      {"BEGIN BATCH APPLY BATCH; trailing",
       kBatchFail + "fatal failure at \"trailing\", kind TrailingText (text after the end of the statement)"},
      {"BEGIN BATCH APPLY BATCH USING TTL 5",
       kBatchFail + "fatal failure at \"USING TTL 5\", kind UnsupportedUsing (this USING clause is not accepted at this "
               "position)"},
  };
  for (const auto& c : cases) EXPECT_EQ(run_batch(c.input), c.expected) << c.input;
}

// An INSERT that repeats an earlier one's text up to its values is read as
// that one with new values: each still reads as it would alone.
TEST(BatchParserTest, RepeatedInsertsReadAsAlone) {
  // The first four rows share their table and column list and differ in spacing, values and USING.
  // Later rows change the columns, the letter case or the form, with JSON in between, so the
  // parser must notice when the earlier text no longer applies. The values probe number reading: a
  // UUID that begins like the integer before it, 0x without digits, 007, "1." and -infinity,
  // 9223372036854775807 as the largest signed 64-bit value, a twenty-digit integer beyond it, and
  // a string that contains a quote and a semicolon.
  const std::vector<std::string> statements = {
      "INSERT INTO ks.t (a, \"B\") VALUES (1, 'x')",
      "INSERT INTO ks.t (a, \"B\") VALUES (  2, 'it''s')",
      "INSERT INTO ks.t (a, \"B\") VALUES (3, null) USING TTL 5",
      "INSERT INTO ks.t (a, \"B\") VALUES(4, 0x00)",
      "INSERT INTO ks.t (a, b) VALUES (5, -6)",
      "INSERT INTO ks.t JSON '{\"a\": 7}'",
      "INSERT INTO ks.t (a, b) VALUES (8, [1, 2])",
      "insert into ks.t (a, b) values (9, 1.5)",
      "INSERT INTO ks.t (a, b) VALUES (10, 1e3)",
      "INSERT INTO ks.t (a, b) VALUES (12345678, 12345678-1234-1234-1234-123456789012)",
      "INSERT INTO ks.t (a, b) VALUES (-123456789012345678,1234567890123456789)",
      "INSERT INTO ks.t (a, b) VALUES (007,\n'')",
      "INSERT INTO ks.t (a, b) VALUES (1.,-infinity)",
      "INSERT INTO ks.t (a, b) VALUES (-5 ,'a'';')",
      "INSERT INTO ks.t (a, b) VALUES (0x, 1E5)",
      "INSERT INTO ks.t (a, b) VALUES (12 , 3)",
      "INSERT INTO ks.t (a, b) VALUES (99999999999999999999, 9223372036854775807)",
  };
  std::string text = "BEGIN BATCH ";
  for (const std::string& s : statements) text += s + "; ";
  const auto batch = parse_batch(text + "APPLY BATCH");
  ASSERT_TRUE(batch) << batch.error().to_string();
  // Must hold before the loop, which indexes the batch by the positions of the list.
  ASSERT_EQ(batch->statements.size(), statements.size());
  for (std::size_t i = 0; i < statements.size(); ++i) {
    const auto alone = parse_insert(statements[i]);
    ASSERT_TRUE(alone) << statements[i];
    // std::get throws if the entry is not an INSERT, so the kind of statement is checked as well
    // as its text.
    EXPECT_EQ(insert_text(std::get<InsertStatement>(batch->statements[i].statement)), insert_text(*alone))
        << statements[i];
  }
  // From here on the second INSERT repeats the first up to its values and then goes wrong. The
  // failure must be placed in the second statement, and here at the value itself, because no value
  // was read before it.
  EXPECT_EQ(run_batch("BEGIN BATCH INSERT INTO t (a) VALUES (1); INSERT INTO t (a) VALUES (%) APPLY BATCH"),
            kBatchFail + "recoverable failure at \"%) APPLY BATCH\", kind EmptyRun");
  // After one good value the list ends at the comma, since a comma counts only with a value behind
  // it. The parser then wants the closing parenthesis, so the position is ", %" and the kind
  // Punctuation.
  EXPECT_EQ(run_batch("BEGIN BATCH INSERT INTO t (a, b) VALUES (1, 2); INSERT INTO t (a, b) VALUES (3, %) APPLY BATCH"),
            kBatchFail + "recoverable failure at \", %) APPLY BATCH\", kind Punctuation");
  // 12 is read as a number and the parser stops at the letters, not at the start of the value.
  EXPECT_EQ(run_batch("BEGIN BATCH INSERT INTO t (a) VALUES (1); INSERT INTO t (a) VALUES (12abc) APPLY BATCH"),
            kBatchFail + "recoverable failure at \"abc) APPLY BATCH\", kind Punctuation");
  // A string without its closing quote yields no value, so the position goes back to the opening
  // quote.
  EXPECT_EQ(run_batch("BEGIN BATCH INSERT INTO t (a) VALUES (1); INSERT INTO t (a) VALUES ('open) APPLY BATCH"),
            kBatchFail + "recoverable failure at \"'open) APPLY BATCH\", kind EmptyRun");
  // IF NOT EXISTS has to come before USING. The message is the same as in Failures, where the
  // INSERT has no earlier one to repeat.
  EXPECT_EQ(run_batch("BEGIN BATCH INSERT INTO t (a) VALUES (1); "
                      "INSERT INTO t (a) VALUES (2) USING TTL 5 IF NOT EXISTS APPLY BATCH"),
            kBatchFail + "fatal failure at \"IF NOT EXISTS APPLY BATCH\", kind UnsupportedCondition (this IF clause is "
                         "not accepted at this position)");
}

// Builds a valid batch with one short INSERT per line; a count of 0 gives the empty batch that the
// parser also accepts.
std::string batch_of(std::size_t count) {
  std::string text = "BEGIN UNLOGGED BATCH\n";
  for (std::size_t i = 0; i < count; ++i) text += "INSERT INTO t (a) VALUES (1);\n";
  return text + "APPLY BATCH";
}

TEST(BatchParserTest, StatementCountLimit) {
  // The limit is inclusive: exactly kMaxBatchStatements statements are accepted and kept.
  auto at_limit = parse_batch(batch_of(kMaxBatchStatements));
  ASSERT_TRUE(at_limit) << at_limit.error().to_string();
  EXPECT_EQ(at_limit->statements.size(), kMaxBatchStatements);
  const std::string over = run_batch(batch_of(kMaxBatchStatements + 1));
  // With one statement too many, the parser stops before that last INSERT, so the unread text is
  // just its line and APPLY BATCH, with the line break shown escaped. Only the beginning is
  // compared, which leaves the wording after the kind free, and the failure output is cut to 200
  // characters because the statement is long.
  EXPECT_TRUE(over.starts_with(kBatchFail + "fatal failure at \"INSERT INTO t (a) VALUES (1);\\nAPPLY BATCH\", kind Oversize"))
      << over.substr(0, 200);
}

TEST(BatchParserTest, StatementLengthLimit) {
  // The text is a complete empty batch filled up to exactly 16777216 bytes, so the length alone
  // decides the outcome.
  const std::string at_limit = padded_to("BEGIN BATCH APPLY BATCH", kMaxStatementBytes);
  EXPECT_TRUE(parse_batch(at_limit));
  // One more space changes nothing in the meaning but takes the text to 16777217 bytes, so padding
  // counts towards the limit. The refusal is an invalid input error without the batch prefix, and
  // it names both sizes.
  const auto over = parse_batch(at_limit + " ");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().to_string(), "Invalid input: statement of 16777217 bytes is over the limit of 16777216 bytes (16 MiB) for one statement");
}

}  // namespace
}  // namespace hx::cql
