/*
 * Checks the keyword-driven reading of whole CQL statements and of single value literals. Accepted
 * statements go through parse_query and then render, which flattens the parsed fields into one
 * line; refused ones are compared by error kind and bare message. Literals go straight to
 * parse_value_literal and share the debug_value rendering, so a value looks alike in the statement
 * and literal tables. Many refusals guard one rule: a clause that cannot be carried over must stop
 * the statement, since dropping it would change what is read or written.
 */
#include "cql/keyword/keyword_parser.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cql/select/select_text.h"
#include "types/value_text.h"

namespace hx::cql {
namespace {

// A compact rendering of everything parse_query fills.
std::string render(const Result<ParsedQuery>& r) {
  // The fields below exist only on success. Returning the error text instead lets an unexpected
  // refusal show its reason in the comparison.
  if (!r) return "ERR " + r.error().to_string();
  // Fields are printed even when empty, so a field filled for the wrong kind of statement breaks
  // its row too.
  std::string out = std::string(query_type_name(r->query_type));
  // The quotes keep an empty name ("") apart from no name at all (-).
  out += " table=" + (r->table ? "\"" + *r->table + "\"" : std::string("-"));
  out += " cols=[";
  // A bar and not a comma, so that empty names stay visible: SELECT a,,b prints a||b, three
  // columns with an empty one in the middle.
  for (std::size_t i = 0; i < r->columns.size(); ++i) out += (i ? "|" : "") + r->columns[i];
  out += "] values=[";
  for (std::size_t i = 0; i < r->values.size(); ++i) out += (i ? ", " : "") + debug_value(r->values[i]);
  out += "] where=";
  // No WHERE clause (-) and a clause with an empty list ([]) mean different things and print
  // differently.
  if (!r->where_clause) {
    out += "-";
  } else {
    out += "[";
    for (std::size_t i = 0; i < r->where_clause->size(); ++i) {
      const auto& c = (*r->where_clause)[i];
      // debug_value shows the type along with the value. That matters for IN, whose list is kept
      // as one piece of text: id IN (1,2) prints In Text("(1,2)").
      out += (i ? "; " : "") + c.column + " " + std::string(comparison_operator_name(c.op)) + " " +
             debug_value(c.value);
    }
    out += "]";
  }
  out += " limit=" + (r->limit ? std::to_string(*r->limit) : std::string("-"));
  out += " set={";
  bool first = true;
  // Prints in the container's own order, which the expected strings depend on. A column assigned
  // more than once appears once with its last value: a = 1, a = 2, a = 3 prints a=Integer(3).
  for (const auto& [k, v] : r->set_values) {
    out += (first ? "" : ", ") + k + "=" + debug_value(v);
    first = false;
  }
  return out + "}";
}

// expected is a render line in Statements, the bare error message in Failures and a debug_value
// text in ValueLiterals.
struct Case {
  std::string input;
  std::string expected;
};

// Follows the whole WHERE text in quotes, not just the condition that failed. Blanks are required
// around the operator, which is why id=5 is refused.
const std::string kWhereError =
    ": write each condition as <column> <operator> <value> separated by blanks, and join conditions with AND";
// Unlike the WHERE error, this follows the one assignment at fault: a = 1, b -= 2 reports "b -=
// 2", and a comma with nothing after it reports "". Blanks are not required here; c_1=2 is
// accepted.
const std::string kAssignmentError = " in UPDATE statement: write each assignment as <column> = <value>";

// Clause words count only as whole words outside quotes. The value 'IF USING' must not trigger the
// IF or USING refusal, 'a limit 5' must not yield a limit, and fromage must not be split at
// "from".
TEST(KeywordParserTest, Statements) {
  // Clause words and the joining AND match in either case, and blanks around the statement are
  // dropped. A quoted column keeps its quotes in set_values, so "A b" is stored with them.
  const std::vector<Case> cases = {
      {"use ks", "Use table=\"ks\" cols=[] values=[] where=- limit=- set={}"},
      {"INSERT INTO t (a) VALUES ('IF USING')", "Insert table=\"t\" cols=[a] values=[Text(\"IF USING\")] where=- limit=- set={}"},
      {"DESCRIBE TABLE users", "Describe table=\"TABLE\" cols=[] values=[] where=- limit=- set={}"},
      {"desc t", "Describe table=\"t\" cols=[] values=[] where=- limit=- set={}"},
      {"DROP TABLE t", "DropTable table=\"t\" cols=[] values=[] where=- limit=- set={}"},
      {"create table t(a int, PRIMARY KEY (a))", "CreateTable table=\"t(a\" cols=[] values=[] where=- limit=- set={}"},
      {"  SELECT a, b FROM ks.t WHERE id = 5 LIMIT 10  ",
       "Select table=\"ks.t\" cols=[a|b] values=[] where=[id Equal Integer(5)] limit=10 set={}"},
      {"SELECT * FROM t LIMIT +7", "Select table=\"t\" cols=[*] values=[] where=- limit=7 set={}"},
      {"SELECT * FROM users;", "Select table=\"users;\" cols=[*] values=[] where=- limit=- set={}"},
      {"SELECT a", "Select table=- cols=[] values=[] where=- limit=- set={}"},
      {"SELECT a,,b FROM t", "Select table=\"t\" cols=[a||b] values=[] where=- limit=- set={}"},
      // Keywords are whole words outside quoted text.
      {"SELECT fromage FROM t WHERE id = 1",
       "Select table=\"t\" cols=[fromage] values=[] where=[id Equal Integer(1)] limit=- set={}"},
      {"SELECT * FROM t WHERE name = 'a limit 5'",
       "Select table=\"t\" cols=[*] values=[] where=[name Equal Text(\"a limit 5\")] limit=- set={}"},
      // Every condition is kept.
      {"SELECT * FROM t WHERE id = 1 AND c = 'x' and d LIKE 'a%'",
       "Select table=\"t\" cols=[*] values=[] where=[id Equal Integer(1); c Equal Text(\"x\"); d Like Text(\"a%\")] "
       "limit=- set={}"},
      {"SELECT * FROM t WHERE name = 'John Smith' LIMIT 2",
       "Select table=\"t\" cols=[*] values=[] where=[name Equal Text(\"John Smith\")] limit=2 set={}"},
      {"SELECT * FROM t WHERE id IN (1,2)",
       "Select table=\"t\" cols=[*] values=[] where=[id In Text(\"(1,2)\")] limit=- set={}"},
      {"INSERT INTO t (a, b) VALUES (1, 'x')",
       "Insert table=\"t\" cols=[a|b] values=[Integer(1), Text(\"x\")] where=- limit=- set={}"},
      {"INSERT INTO t VALUES(1)", "Insert table=\"t\" cols=[] values=[] where=- limit=- set={}"},
      {"INSERT INTO ks.t (a, b) VALUES (3000000000, 'a,b')",
       "Insert table=\"ks.t\" cols=[a|b] values=[Float(3000000000.0), Text(\"a,b\")] where=- limit=- set={}"},
      {"INSERT t (a) VALUES (1)", "Insert table=- cols=[a] values=[Integer(1)] where=- limit=- set={}"},
      // An INSERT JSON's table is the name before JSON (which may name a
      // table itself), whatever its JSON text holds.
      {"INSERT INTO ks.t JSON '{\"k\": 1, \"s\": \"(VALUES\"}'",
       "Insert table=\"ks.t\" cols=[] values=[] where=- limit=- set={}"},
      {"insert into ks.json json ?", "Insert table=\"ks.json\" cols=[] values=[] where=- limit=- set={}"},
      {"UPDATE t SET a = 1, b = 'x' WHERE id = 3",
       "Update table=\"t\" cols=[] values=[] where=[id Equal Integer(3)] limit=- set={a=Integer(1), b=Text(\"x\")}"},
      {"UPDATE t SET a = 1, a = 2, a = 3 WHERE id = 3",
       "Update table=\"t\" cols=[] values=[] where=[id Equal Integer(3)] limit=- set={a=Integer(3)}"},
      {"UPDATE t SET \"A b\" = 1, c_1=2", "Update table=\"t\" cols=[] values=[] where=- limit=- set={\"A b\"=Integer(1), c_1=Integer(2)}"},
      {"UPDATE t SET a = 'x=y'", "Update table=\"t\" cols=[] values=[] where=- limit=- set={a=Text(\"x=y\")}"},
      {"DELETE FROM t WHERE id = 1", "Delete table=\"t\" cols=[] values=[] where=[id Equal Integer(1)] limit=- set={}"},
      {"DELETE FROM t", "Delete table=\"t\" cols=[] values=[] where=- limit=- set={}"},
  };
  for (const auto& c : cases) EXPECT_EQ(render(parse_query(c.input)), c.expected) << c.input;
}

// Some rows fix which complaint wins. The DELETE with both USING and IF reports the IF clause, and
// the UPDATE whose IF holds a lower-case in reports the IF clause and not an unknown operator.
TEST(KeywordParserTest, Failures) {
  // Operator words are case-sensitive although AND is not: in is unknown while IN is accepted
  // above. The limit is an unsigned 64-bit number: 18446744073709551616 is 2^64, one past the
  // largest, and -1 is refused while +7 is fine. An unknown first word is upper-cased by Unicode
  // rules, turning the sharp s into SS.
  const std::vector<Case> cases = {
      {"   ", "Empty query"},
      {"", "Empty query"},
      {"EXPLAIN x", "Unsupported query type: EXPLAIN"},
      {"stra\u00dfe x", "Unsupported query type: STRASSE"},
      {"USE", "Missing keyspace name for USE"},
      {"DESCRIBE", "Missing table name for DESCRIBE"},
      {"DROP INDEX i", "Unsupported DROP statement"},
      {"DROP TABLE", "Unsupported DROP statement"},
      {"CREATE INDEX x", "Unsupported CREATE statement"},
      {"SELECT * FROM", "Missing table name after FROM"},
      {"SELECT * FROM t WHERE name in 'x'", "Unknown operator: in"},
      {"SELECT * FROM t LIMIT -1", "Invalid limit value"},
      {"SELECT * FROM t LIMIT +", "Invalid limit value"},
      {"SELECT * FROM t LIMIT 5x", "Invalid limit value"},
      {"SELECT * FROM t LIMIT 18446744073709551616", "Invalid limit value"},
      {"SELECT * FROM t LIMIT", "Missing limit value"},
      // A WHERE clause that cannot be read whole is refused, never emptied.
      {"SELECT * FROM t WHERE id=5", "Unsupported WHERE clause \"id=5\"" + kWhereError},
      {"SELECT * FROM t WHERE", "Unsupported WHERE clause \"\"" + kWhereError},
      {"SELECT * FROM t WHERE id = 1 AND", "Unsupported WHERE clause \"id = 1 AND\"" + kWhereError},
      {"SELECT * FROM t WHERE id = 1 OR c = 2", "Unsupported WHERE clause \"id = 1 OR c = 2\"" + kWhereError},
      {"SELECT * FROM t WHERE a = 1 ANDROID b = 2", "Unsupported WHERE clause \"a = 1 ANDROID b = 2\"" + kWhereError},
      {"DELETE FROM t WHERE id = 1 AND c = 2 x", "Unsupported WHERE clause \"id = 1 AND c = 2 x\"" + kWhereError},
      {"DELETE FROM t WHERE id ~ 1", "Unknown operator: ~"},
      // An assignment that cannot be read is refused, never skipped or misread.
      {"UPDATE t SET a == 1 WHERE id = 3", "Unsupported assignment \"a == 1\"" + kAssignmentError},
      {"UPDATE t SET a += 1 WHERE id = 3", "Unsupported assignment \"a += 1\"" + kAssignmentError},
      {"UPDATE t SET a = 1, b -= 2 WHERE id = 3", "Unsupported assignment \"b -= 2\"" + kAssignmentError},
      {"UPDATE t SET a = WHERE id = 3", "Unsupported assignment \"a =\"" + kAssignmentError},
      {"UPDATE t SET = 1 WHERE id = 3", "Unsupported assignment \"= 1\"" + kAssignmentError},
      {"UPDATE t SET a = 1, WHERE id = 3", "Unsupported assignment \"\"" + kAssignmentError},
      {"UPDATE t SET a 1 WHERE id = 3", "Unsupported assignment \"a 1\"" + kAssignmentError},
      {"UPDATE t SET a[0] = 1 WHERE id = 3", "Unsupported assignment \"a[0] = 1\"" + kAssignmentError},
      // A condition or a TTL/timestamp this path cannot carry is refused, never dropped.
      {"INSERT INTO t (a) VALUES (1) IF NOT EXISTS",
       "Unsupported IF clause in INSERT statement: the write would become unconditional"},
      {"INSERT INTO t (a) VALUES (1) USING TTL 5",
       "Unsupported USING clause in INSERT statement: its TTL or timestamp would be lost"},
      {"UPDATE t USING TIMESTAMP 5 SET a = 1 WHERE id = 3",
       "Unsupported USING clause in UPDATE statement: its TTL or timestamp would be lost"},
      {"DELETE FROM t USING TIMESTAMP 5 WHERE id = 3",
       "Unsupported USING clause in DELETE statement: its TTL or timestamp would be lost"},
      // An UPDATE's or a DELETE's IF clause is named, not taken for the end
      // of its WHERE clause.
      {"UPDATE t SET a = 1 WHERE id = 3 IF EXISTS",
       "Unsupported IF clause in UPDATE statement: the write would become unconditional"},
      {"update t set a = 1 where id = 3 and c = 2 if a = 1 and b in (1, 2)",
       "Unsupported IF clause in UPDATE statement: the write would become unconditional"},
      {"DELETE FROM t WHERE id = 3 IF EXISTS",
       "Unsupported IF clause in DELETE statement: the write would become unconditional"},
      {"DELETE a FROM t USING TIMESTAMP 5 WHERE id = 3 IF a CONTAINS 1",
       "Unsupported IF clause in DELETE statement: the write would become unconditional"},
  };
  for (const auto& c : cases) {
    const auto r = parse_query(c.input);
    // Ends the whole test at the first row that parses, because the next two checks read the
    // error.
    ASSERT_FALSE(r) << c.input;
    EXPECT_EQ(r.error().kind(), ErrorKind::QueryExecution) << c.input;
    // message() carries no kind prefix, unlike to_string() as used by render, so the expected
    // texts start directly with the complaint.
    EXPECT_EQ(r.error().message(), c.expected) << c.input;
  }
  // Kept out of the table because its kind is UnsupportedQuery, where the rows above share
  // QueryExecution. A caller can tell the two apart by kind; the message is left unchecked.
  const auto refused = parse_query("SELECT count(*) FROM t");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::UnsupportedQuery);
}

// Nothing is refused here: text that is no complete literal comes back whole as Text, as with 1e,
// 5; and a UUID ending in g. Integers are 32-bit, so -2147483648 stays Integer while 2147483648
// becomes Float. This differs from the SELECT lexer, which keeps 64-bit integers.
TEST(KeywordParserTest, ValueLiterals) {
  // A doubled quote stands for one quote, but a lone quote inside makes the text unreadable as a
  // string, so 'a'b' keeps its outer quotes. A backslash is an ordinary character; it is doubled
  // once by debug_value and again by the C++ literal. The UUID begins like the number 0e1, so the
  // entire text has to decide the type. Its bytes print in decimal: 0e is 14, 1f is 31.
  const std::vector<Case> cases = {
      {"'x'", "Text(\"x\")"},
      {" 'it''s' ", "Text(\"it's\")"},
      {"'a\\b'", "Text(\"a\\\\b\")"},
      {"'a'b'", "Text(\"'a'b'\")"},
      {"''", "Text(\"\")"},
      {"'", "Text(\"'\")"},
      {"42", "Integer(42)"},
      {"+42", "Integer(42)"},
      {"-2147483648", "Integer(-2147483648)"},
      {"2147483648", "Float(2147483648.0)"},
      {"3000000000", "Float(3000000000.0)"},
      {"1.5", "Float(1.5)"},
      {"-1.5e3", "Float(-1500.0)"},
      {"+.5", "Float(0.5)"},
      // Beyond the double range: the nearest double, never a stale zero.
      {"1e999", "Float(inf)"},
      {"-1e999", "Float(-inf)"},
      {"+1e-999", "Float(0.0)"},
      {"1e", "Text(\"1e\")"},
      {"0e1f2a3b-4c5d-6e7f-8a9b-0c1d2e3f4a5b",
       "Uuid([14, 31, 42, 59, 76, 93, 110, 127, 138, 155, 12, 29, 46, 63, 74, 91])"},
      {"0e1f2a3b-4c5d-6e7f-8a9b-0c1d2e3f4a5g", "Text(\"0e1f2a3b-4c5d-6e7f-8a9b-0c1d2e3f4a5g\")"},
      {"TRUE", "Boolean(true)"},
      {"false", "Boolean(false)"},
      {"Null", "Null"},
      {"", "Text(\"\")"},
      {"5;", "Text(\"5;\")"},
      {"abc", "Text(\"abc\")"},
  };
  for (const auto& c : cases) EXPECT_EQ(debug_value(parse_value_literal(c.input)), c.expected) << c.input;
}

}  // namespace
}  // namespace hx::cql
