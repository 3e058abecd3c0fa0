// Statements to mutations: what each statement kind stores (keys, cells,
// deletions, liveness, times), and what is refused before anything is built.
#include "write/statements/statement_mutations.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "types/value_text.h"
#include "write/statements/json_conversion.h"
#include "write/statements/statement_test_support.h"

namespace hx::write {
namespace {

using hx::test::kNowMicros;
using hx::test::kNowSeconds;

// Joins names and values with commas, as in c1=Integer(2),c2=Integer(5), and gives an empty text
// for no pairs. The order is that of the vector, so a key whose columns came in another order
// would fail its case.
std::string pairs_text(const std::vector<std::pair<std::string, Value>>& pairs) {
  std::string out;
  for (const auto& [name, v] : pairs) out += (out.empty() ? "" : ",") + name + "=" + debug_value(v);
  return out;
}

// The bracket comes first for a start and for an end alike. An end printed as [c=Integer(9)
// therefore means up to and including 9, and the range for c > 5 AND c <= 9 reads
// (c=Integer(5)..[c=Integer(9).
std::string bound_text(const RangeTombstoneBound& b) {
  switch (b.kind) {
    case RangeTombstoneBound::Kind::Inclusive: return "[" + pairs_text(b.clustering);
    case RangeTombstoneBound::Kind::Exclusive: return "(" + pairs_text(b.clustering);
    case RangeTombstoneBound::Kind::Bottom: return "bottom";
    case RangeTombstoneBound::Kind::Top: return "top";
  }
  // Reached only by a kind outside the four cases, since each of those returns.
  return "?";
}

// A compact text of a mutation; times relative to the fixed clock.
std::string describe(const Mutation& m) {
  // Parts that have their usual value are left out of the text: no ts means the write carries the
  // fixed clock's time, no ttl means it does not expire, and no ck means there is no clustering
  // key. An expected text without them thus checks their absence as well.
  std::string out = "pk " + pairs_text(m.partition_key.values);
  if (m.clustering_key) out += " ck " + pairs_text(m.clustering_key->values);
  if (m.write_timestamp != kNowMicros) out += fmt::format(" ts {}", m.write_timestamp);
  // The expiry time is read without a check of its own, so a mutation with a TTL must also have it
  // set. It is widened to 64 bits and shown as seconds after the fixed clock, so a TTL of 100
  // should print expires +100.
  if (m.ttl) out += fmt::format(" ttl {} expires +{}", *m.ttl, std::int64_t{*m.local_expiration_time} - kNowSeconds);
  for (const CellOperation& op : m.operations) {
    if (const auto* w = std::get_if<CellOperation::Write>(&op.op)) {
      out += " write " + w->column + "=" + debug_value(w->value);
    } else if (const auto* d = std::get_if<CellOperation::DeleteColumn>(&op.op)) {
      out += " tombstone " + d->column;
    } else if (std::holds_alternative<CellOperation::DeleteRow>(op.op)) {
      out += " delete-row";
    } else if (const auto* c = std::get_if<CellOperation::DeleteComplexColumn>(&op.op)) {
      // The offset is in microseconds from the fixed clock, not from the mutation's own timestamp.
      // A clear at -1 lies just before a write made at the clock's time, and one at 0 is at that
      // time. With USING TIMESTAMP in the statement the offset would no longer be a small number.
      out += fmt::format(" clear {}@{}", c->column, c->marked_for_delete_at - kNowMicros);
    } else {
      // A kind of operation not handled above still leaves a mark in the text, so it cannot slip
      // past a comparison.
      out += " other";
    }
  }
  if (m.partition_deletion) out += " delete-partition";
  for (const RangeTombstone& rt : m.range_tombstones) out += " range " + bound_text(rt.start) + ".." + bound_text(rt.end);
  // Printed only when it is wrong. A deletion time, where there is one, must equal the fixed
  // clock's seconds, and this checks it for each described mutation without lengthening the
  // expected texts.
  if (m.local_deletion_time && *m.local_deletion_time != kNowSeconds) out += " bad-ldt";
  return out;
}

// t (k int, c int, tm time, tp tuple<int, time>, d decimal, PRIMARY KEY (k, c))
TableSchema time_table() {
  return hx::test::make_table("t", {{"k", "int", 0}}, {{"c", "int", 0}},
                              {{"tm", "time"}, {"tp", "tuple<int, time>"}, {"d", "decimal"}});
}

// One statement with its outcome. Since ok stands before table, a row on a table other than the
// default must spell out true or false first.
struct StatementCase {
  std::string statement;
  std::string expected;  // the mutations' descriptions joined by " | ", or the error message
  bool ok = true;
  // A function rather than a table, so each use builds a fresh schema. Lambdas without captures
  // convert to this pointer, which is how later tests pass tables of their own; a lambda that
  // captured something would not compile here.
  TableSchema (*table)() = hx::test::clustered_table;
};

// An empty list gives an empty text, which is what the batch without statements expects.
std::string describe_all(const std::vector<Mutation>& mutations) {
  std::string text;
  for (const Mutation& m : mutations) text += (text.empty() ? "" : " | ") + describe(m);
  return text;
}

// Each case is converted on its own, and again into the lists the cases
// before it left (as the engine converts statement after statement).
void run_cases(const std::vector<StatementCase>& cases) {
  // Runs each statement through both conversion calls and demands the same result of them: equal
  // descriptions when accepted, equal messages when refused. The ASSERTs return from this function
  // only, so a failure skips the remaining rows here but not what the calling test does
  // afterwards.
  const UdtRegistry udts = hx::test::test_udts();
  // Shared by all the rows on purpose: a value or operation left over from an earlier statement
  // would show up in the description of a later one.
  StatementMutations kept;
  for (const StatementCase& c : cases) {
    SCOPED_TRACE(c.statement);
    auto got = statement_to_mutations(c.statement, c.table(), &udts, hx::test::fixed_clock());
    // Starts empty for each row, because rows may be on different tables and the columns of one
    // must not serve another.
    std::optional<TableColumns> columns;
    const Status into =
        statement_to_keyed_mutations(c.statement, c.table(), &udts, hx::test::fixed_clock(), columns, kept);
    if (!c.ok) {
      ASSERT_FALSE(got) << (got->empty() ? "" : describe(got->front()));
      EXPECT_EQ(got.error().message(), c.expected);
      ASSERT_FALSE(into);
      EXPECT_EQ(into.error().message(), c.expected);
      // This skips the recycle below, so the row after a refused one starts from the lists just as
      // the refusal left them. If it is accepted, its comparison also shows that nothing of the
      // refused statement remained, which matters for a batch that fails at its second statement.
      continue;
    }
    ASSERT_TRUE(got) << got.error().to_string();
    ASSERT_TRUE(into) << into.error().to_string();
    const std::string text = describe_all(*got);
    EXPECT_EQ(text, c.expected);
    EXPECT_EQ(describe_all(kept.mutations), c.expected);
    // Done only after the comparison, since it gives the lists up for reuse by the next statement.
    kept.recycle();
    // The descriptions leave out the keyspace and table, so they are checked here. The table is
    // compared with the schema's name, so a statement that writes KS.T must come out as ks and t.
    for (const Mutation& m : *got) {
      EXPECT_EQ(m.keyspace, "ks");
      EXPECT_EQ(m.table, c.table().table);
    }
  }
}

// An INSERT writes its key columns as cells besides the key itself, hence the write k and write c
// in the expected texts. The exception is a row that names only the partition key and a static
// column: (k, s) gives no clustering key and a single cell, s. Adding a regular column, as (k, v)
// does, makes the clustering key required.
TEST(StatementMutations, Insert) {
  // CQL strings have no backslash escapes, so the backslash and the n of the 'a\nb' row are stored
  // as two characters, and the debug text doubles the backslash. In the USING rows, 0100 is
  // decimal 100 and -0 is 0. The smallest long parses as a long but is out of bounds as a
  // timestamp, and a negative TTL is reported before it. A TTL too big for an int is refused even
  // when the table name is wrong too, so that check comes before the table's.
  run_cases({
      {"INSERT INTO t (k, c, v) VALUES (1, 2, 3)", "pk k=Integer(1) ck c=Integer(2) write k=Integer(1) write c=Integer(2) write v=Integer(3)"},
      {"\u3000\n insert into KS.T (V, K, C) values (3, 1, 2);\u00a0 ", "pk k=Integer(1) ck c=Integer(2) write k=Integer(1) write c=Integer(2) write v=Integer(3)"},
      // A null deletes: a tombstone, or for a collection a deletion just before the write.
      {"INSERT INTO t (k, c, v, l) VALUES (1, 2, null, null)", "pk k=Integer(1) ck c=Integer(2) write k=Integer(1) write c=Integer(2) tombstone v clear l@-1"},
      {"INSERT INTO t (k, c, l) VALUES (1, 2, [5, 6])", "pk k=Integer(1) ck c=Integer(2) write k=Integer(1) write c=Integer(2) clear l@-1 write l=List([Integer(5), Integer(6)])"},
      {"INSERT INTO t (k, s) VALUES (1, 7)", "pk k=Integer(1) write s=Integer(7)"},
      {"INSERT INTO t (k, c, v) VALUES (1, 2, 3) USING TTL 100 AND TIMESTAMP 5", "pk k=Integer(1) ck c=Integer(2) ts 5 ttl 100 expires +100 write k=Integer(1) write c=Integer(2) write v=Integer(3)"},
      {"INSERT INTO t (k, c) VALUES (1, 2) USING TTL 0", "pk k=Integer(1) ck c=Integer(2) write k=Integer(1) write c=Integer(2)"},
      {"INSERT INTO t (k, c) VALUES (1, 2) USING TIMESTAMP -5", "pk k=Integer(1) ck c=Integer(2) ts -5 write k=Integer(1) write c=Integer(2)"},
      {"INSERT INTO t (k, c, w) VALUES (1, 2, 'a\\nb')", "pk k=Integer(1) ck c=Integer(2) write k=Integer(1) write c=Integer(2) write w=Text(\"a\\\\nb\")"},
      {"INSERT INTO u (k) VALUES ('a')", "pk k=Text(\"a\") write k=Text(\"a\")", true, hx::test::unclustered_table},
      {"INSERT INTO t (k, v) VALUES (1, 3)", "Some clustering keys are missing: c", false},
      {"INSERT INTO t (c, v) VALUES (1, 3)", "Partition key column 'k' is missing from INSERT", false},
      {"INSERT INTO t (k, c) VALUES (null, 1)", "Invalid null value in condition for column k", false},
      {"INSERT INTO u (k) VALUES ('')", "Key may not be empty", false, hx::test::unclustered_table},
      {"INSERT INTO t (k, c, v) VALUES (1, 2)", "INSERT has 3 columns but 2 values", false},
      {"INSERT INTO t (k, c, x) VALUES (1, 2, 3)", "Undefined column name x in table ks.t", false},
      {"INSERT INTO t (k, c, \"X\") VALUES (1, 2, 3)", "Undefined column name \"X\" in table ks.t", false},
      {"INSERT INTO t (k, c, \"select\") VALUES (1, 2, 3)", "Undefined column name \"select\" in table ks.t", false},
      {"INSERT INTO t (k, c, v, v) VALUES (1, 2, 3, 4)", "The column names contains duplicates", false},
      {"INSERT INTO t (k, c) VALUES (1, 2) IF NOT EXISTS", "IF NOT EXISTS is not supported by the local write engine", false},
      {"INSERT INTO other.t (k, c) VALUES (1, 2)", "Statement targets keyspace 'other' but schema is for 'ks'"
       " (a writable database writes one table, ks.t: the first its schema defines by keyspace, then table name)", false},
      {"INSERT INTO x (k, c) VALUES (1, 2)", "Statement targets table 'x' but schema is for 't'"
       " (a writable database writes one table, ks.t: the first its schema defines by keyspace, then table name)", false},
      // An item is an integer literal or a marker, as Cassandra's grammar reads it, even where a later one replaces
      // it; what Cassandra refuses of its value is refused in its words, before the statement is read against the
      // table (tests/data/cassandra-generated/using-clauses).
      {"INSERT INTO t (k, c) VALUES (1, 2) USING TIMESTAMP 1.5", "Failed to parse INSERT statement: fatal failure at \"1.5\", kind Digits", false},
      {"INSERT INTO t (k, c) VALUES (1, 2) USING TTL 1.5 AND TIMESTAMP 1.5", "Failed to parse INSERT statement: fatal failure at \"1.5 AND TIMESTAMP 1.5\", kind Digits", false},
      {"INSERT INTO t (k, c) VALUES (1, 2) USING TIMESTAMP '5' AND TIMESTAMP 2", "Failed to parse INSERT statement: fatal failure at \"'5' AND TIMESTAMP 2\", kind Digits", false},
      {"INSERT INTO t (k, c) VALUES (1, 2) USING TTL 2147483648", "Unable to make int from '2147483648'", false},
      {"INSERT INTO t (k, c) VALUES (1, 2) USING TIMESTAMP -9223372036854775809", "Unable to make long from '-9223372036854775809'", false},
      {"INSERT INTO t (k, c) VALUES (1, 2) USING TIMESTAMP -9223372036854775808", "Out of bound timestamp, must be in [-9223372036854775807, 9223372036854775807]", false},
      {"INSERT INTO t (k, c) VALUES (1, 2) USING TTL -1 AND TIMESTAMP -9223372036854775808", "A TTL must be greater or equal to 0, but was -1", false},
      {"INSERT INTO x (k, c) VALUES (1, 2) USING TTL 2147483648", "Unable to make int from '2147483648'", false},
      {"INSERT INTO t (k, c) VALUES (1, 2) USING TTL 0100 AND TIMESTAMP -0", "pk k=Integer(1) ck c=Integer(2) ts 0 ttl 100 expires +100 write k=Integer(1) write c=Integer(2)"},
      {"INSERT INTO t JSON ? USING TTL 5", "Only literal values are supported in mutations", false},
      {"INSERT INTO t (k, c) VALUES (1, 2) USING TTL 630720001", "ttl is too large. requested (630720001) maximum (630720000)", false},
      {"INSERT INTO t (k, c) VALUES (1, 2) USING TTL -1", "A TTL must be greater or equal to 0, but was -1", false},
      {"SELECT * FROM t", "Unsupported mutation statement. Expected INSERT, UPDATE, DELETE or BATCH: SELECT * FROM t", false},
  });
}

TEST(StatementMutations, InsertJson) {
  // Unquoted names in the object fold as CQL names do, so K sets k. A string may spell a number,
  // and "+42" becomes 42, but the number 4.0 is refused for an int although its value is whole. An
  // unknown column is refused even when its value is null, and a null partition key gets the same
  // words as a missing one.
  run_cases({
      // Omitted columns are nulled, as Cassandra's INSERT JSON does.
      {"INSERT INTO u JSON '{\"K\": \"a\", \"v\": 1}'", "pk k=Text(\"a\") write k=Text(\"a\") write v=Integer(1)", true, hx::test::unclustered_table},
      {"INSERT INTO u JSON '{\"k\": \"a\"}'", "pk k=Text(\"a\") write k=Text(\"a\") tombstone v", true, hx::test::unclustered_table},
      {"INSERT INTO u JSON '{\"k\": \"a\", \"v\": \"+42\"}'", "pk k=Text(\"a\") write k=Text(\"a\") write v=Integer(42)", true, hx::test::unclustered_table},
      {"INSERT INTO u JSON '{\"k\": \"a\", \"v\": 4.0}'", "Error decoding JSON value for v: Cannot convert 4.0 to int", false, hx::test::unclustered_table},
      {"INSERT INTO u JSON '{\"k\": \"a\", \"v\": 2147483648}'", "Error decoding JSON value for v: Value 2147483648 out of range for int", false,
       hx::test::unclustered_table},
      {"INSERT INTO u JSON '{\"k\": \"a\", \"x\": null}'", "Unknown column 'x' in JSON INSERT", false, hx::test::unclustered_table},
      {"INSERT INTO u JSON '{\"v\": 1}'", "Partition key column 'k' is missing from JSON INSERT", false, hx::test::unclustered_table},
      {"INSERT INTO u JSON '{\"k\": null}'", "Partition key column 'k' is missing from JSON INSERT", false, hx::test::unclustered_table},
      {"INSERT INTO u JSON '[1]'", "INSERT JSON requires a JSON object, not array or primitive", false, hx::test::unclustered_table},
      {"INSERT INTO u JSON 'nope'", "Invalid JSON in INSERT: the text is not one JSON value", false, hx::test::unclustered_table},
      // What a column the object leaves out is set to is not chosen here:
      // the clause is refused by name, alone and in a batch.
      {"INSERT INTO u JSON '{\"k\": \"a\"}' DEFAULT UNSET", "INSERT JSON ... DEFAULT UNSET is not supported", false, hx::test::unclustered_table},
      {"INSERT INTO u JSON '{\"k\": \"a\"}' default null USING TIMESTAMP 5", "INSERT JSON ... DEFAULT NULL is not supported", false, hx::test::unclustered_table},
      {"BEGIN BATCH INSERT INTO u JSON '{\"k\": \"a\"}' DEFAULT UNSET; APPLY BATCH", "INSERT JSON ... DEFAULT UNSET is not supported", false, hx::test::unclustered_table},
  });
}

// A JSON integer no 64 bits hold is named in a refusal by its digits, as
// Cassandra names it (its nearest double would be another number).
TEST(StatementMutations, InsertJsonNamesAnIntegerPast64BitsByItsDigits) {
  // It captures nothing, so that it converts to the table pointer of a case.
  const auto vectors = [] {
    return hx::test::make_table("z", {{"k", "int", 0}}, {}, {{"v", "vector<float, 2>"}});
  };
  // The number is above 2^64 = 18446744073709551616. The refusal itself is about the size, one
  // element where two are expected; the message quotes the list, and that is where the digits have
  // to survive.
  run_cases({
      {R"(INSERT INTO z JSON '{"k": 1, "v": [18446745173221179393]}')",
       "Error decoding JSON value for v: List had incorrect size: expected 2 but given 1; [18446745173221179393]", false,
       vectors},
  });
}

// An INSERT JSON text is read into the document the JSON library's own
// parser makes of it (objects in text order, a key written again at its
// first place with its last value), whatever the nesting; what that parser
// refuses is refused.
TEST(StatementMutations, InsertJsonTextReadsAsTheLibraryReadsIt) {
  // In the second text v comes twice, so the document is v 3, k "a", K null: the last value of v
  // in the first place of v. K stays apart from k, as names are not folded at this stage. The
  // third text repeats keys at two depths, and the fourth repeats the empty key.
  const std::string texts[] = {
      R"({"k": 1, "v": 2})",
      R"({"v": 1, "k": "a", "v": 3, "K": null})",
      R"({"m": {"b": 1, "a": 2, "b": 3}, "l": [{"x": [1, {"y": 2, "x": 3, "y": 4}]}, [], {}], "s": "t"})",
      R"([1, -2, 3.5, true, false, null, "a", [[]], {"": 0, "": 1}])",
      R"(  "alone"  )",
      R"(12)",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    auto doc = parse_insert_json(text);
    ASSERT_TRUE(doc) << doc.error().to_string();
    // Comparing the dumped texts checks the order of the members along with their values.
    EXPECT_EQ(doc->dump(), JsonDocument::parse(text).dump());
  }
  // Each of these is close to valid: a trailing comma, a missing colon, a second value after the
  // first, a bracket that is not closed, nothing at all, and a brace too many. The parser must
  // take exactly one complete value.
  for (const std::string text : {R"({"k": 1,})", R"({"k" 1})", R"([1] [2])", R"({"k": [1})", "", R"({"k": 1}})"}) {
    SCOPED_TRACE(text);
    auto doc = parse_insert_json(text);
    ASSERT_FALSE(doc);
    EXPECT_EQ(doc.error().message(), "Invalid JSON in INSERT: the text is not one JSON value");
  }
}

// A number no double holds, which the JSON library's parser refuses, is
// read as Jackson reads it for Cassandra: one with a point or an exponent as
// the infinity of its sign, an integer as its digits; the numbers around it,
// and a string that spells one, keep their places.
TEST(StatementMutations, InsertJsonTextReadsNumbersNoDoubleHolds) {
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  // The numbers too large for a double sit among ordinary ones, at two depths, beside a string and
  // a key that have the same spelling. Replacing by text search would damage the string or the
  // key, and a slip in position would move 1, -2.5, 2 or 3.
  auto doc = parse_insert_json(R"({"a": [1, 1e309, "1e309", -2.5, -1E+400], "b": {"c": 1e999, "1e309": 2}, "d": 3})");
  ASSERT_TRUE(doc) << doc.error().to_string();
  const JsonDocument& a = (*doc)["a"];
  EXPECT_EQ(a[0], 1);
  EXPECT_EQ(a[1].get<double>(), kInfinity);
  // Still a string: only number tokens become infinities.
  EXPECT_EQ(a[2], "1e309");
  EXPECT_EQ(a[3], -2.5);
  EXPECT_EQ(a[4].get<double>(), -kInfinity);
  EXPECT_EQ((*doc)["b"]["c"].get<double>(), kInfinity);
  EXPECT_EQ((*doc)["b"]["1e309"], 2);
  EXPECT_EQ((*doc)["d"], 3);
  // This is -10^400, 402 characters with the sign. It has neither a point nor an exponent, so it
  // must keep its digits instead of becoming an infinity.
  const std::string digits = "-1" + std::string(400, '0');
  auto big = parse_insert_json("[" + digits + "]");
  ASSERT_TRUE(big) << big.error().to_string();
  // The digits are kept as the bytes of a binary node. JSON text has no binary values, so such a
  // node cannot be confused with a string that happens to spell the same number.
  ASSERT_TRUE((*big)[0].is_binary());
  EXPECT_EQ(std::string((*big)[0].get_binary().begin(), (*big)[0].get_binary().end()), digits);
  // Accepting oversized numbers must not loosen the grammar around them: an array left open, a
  // missing comma and a leading zero are still refused, with the same words as for other malformed
  // texts.
  for (const std::string text : {R"([1e309)", R"([1e309 1])", R"({"a": 01e309})"}) {
    SCOPED_TRACE(text);
    auto refused = parse_insert_json(text);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Invalid JSON in INSERT: the text is not one JSON value");
  }
}

// A float or double of INSERT JSON holds the zero Cassandra stores for it
// (its JSON reader hands an integer -0 over as the integer 0, a number with a
// point or an exponent as a double, a string to Float.parseFloat /
// Double.parseDouble), as the fixture tool's apply of these statements shows:
// -0 is 0.0; -0.0, -0e0, a negative number too small to hold and the string
// "-0" are -0.0.
TEST(StatementMutations, InsertJsonZerosOfFloatsAndDoubles) {
  // Both column types stand in one table, so each statement checks the double and the float
  // together.
  const auto zeros = [] { return hx::test::make_table("z", {{"k", "int", 0}}, {}, {{"d", "double"}, {"f", "float"}}); };
  // Builds the expected text from the two zeros. In the debug text Float is the double column d
  // and Float32 is the float column f.
  const auto row = [](std::string_view d, std::string_view f) {
    return fmt::format("pk k=Integer(1) write k=Integer(1) write d=Float({}) write f=Float32({})", d, f);
  };
  // The sign is lost only for the integer spelling -0, whereas the CQL literal -0 written to a
  // double keeps it. The two small numbers become zero at different points: -1e-400 is below what
  // a double can hold, while -1e-50 is a normal double and turns into -0.0 only when narrowed to a
  // float, whose smallest magnitude is about 1.4e-45.
  run_cases({
      {R"(INSERT INTO z JSON '{"k": 1, "d": -0, "f": -0}')", row("0.0", "0.0"), true, zeros},
      {R"(INSERT INTO z JSON '{"k": 1, "d": 0, "f": 0}')", row("0.0", "0.0"), true, zeros},
      {R"(INSERT INTO z JSON '{"k": 1, "d": -0.0, "f": -0.0}')", row("-0.0", "-0.0"), true, zeros},
      {R"(INSERT INTO z JSON '{"k": 1, "d": 0.0, "f": 0.0}')", row("0.0", "0.0"), true, zeros},
      {R"(INSERT INTO z JSON '{"k": 1, "d": -0E5, "f": -0e0}')", row("-0.0", "-0.0"), true, zeros},
      {R"(INSERT INTO z JSON '{"k": 1, "d": -1e-400, "f": -1e-50}')", row("-0.0", "-0.0"), true, zeros},
      {R"(INSERT INTO z JSON '{"k": 1, "d": "-0", "f": "-0"}')", row("-0.0", "-0.0"), true, zeros},
      {R"(INSERT INTO z JSON '{"k": 1, "d": "-0.0", "f": "-0.0"}')", row("-0.0", "-0.0"), true, zeros},
      {R"(INSERT INTO z JSON '{"k": 1, "d": "0.0", "f": "0.0"}')", row("0.0", "0.0"), true, zeros},
  });
}

// The bits of every float and double a value holds, in order, as hex (a
// float widened to a double, which keeps a NaN's sign).
void float_bits(const Value& v, std::vector<std::string>& out) {
  using K = Value::Kind;
  // Bits are compared because a NaN is not equal even to itself, and its printed name does not
  // show its sign or payload. Sets and maps are walked in stored order, a map entry's key before
  // its value. Other kinds, including ints and nulls, add nothing to the list.
  switch (v.kind()) {
    case K::Float: out.push_back(fmt::format("{:016x}", std::bit_cast<std::uint64_t>(v.get<K::Float>()))); break;
    case K::Float32:
      // Widening keeps the sign, and the top fraction bit stays on top, so the float NaN 7fc00000
      // becomes 7ff8000000000000. That lets one expected text serve both widths.
      out.push_back(fmt::format("{:016x}", std::bit_cast<std::uint64_t>(double{v.get<K::Float32>()})));
      break;
    case K::Set:
      for (const Value& e : v.get<K::Set>()) float_bits(e, out);
      break;
    case K::Map:
      for (const MapEntry& e : v.get<K::Map>()) {
        float_bits(e.key, out);
        float_bits(e.value, out);
      }
      break;
    default: break;
  }
}

// A float or double string of INSERT JSON is read as Cassandra reads it
// (Double.valueOf, Float.parseFloat), as the fixture tool's apply of these
// statements stores and refuses: "-NaN" and "+NaN" are NaN, the one NaN it
// stores for "NaN" (0x7ff8000000000000 for a double, 0x7fc00000 for a
// float), as a value, an element and a map key; a word Java does not read,
// or a second sign, is refused in Cassandra's words.
TEST(StatementMutations, InsertJsonNaNsOfFloatsAndDoublesAreCassandras) {
  // The four columns put a double or a float in each place the test covers: a plain value, a set
  // element, a map key and a map value.
  const auto nans = [] {
    return hx::test::make_table("z", {{"k", "int", 0}}, {},
                                {{"d", "double"}, {"f", "float"}, {"s", "set<double>"}, {"m", "map<double, float>"}});
  };
  const std::string nan = "7ff8000000000000";
  // Pairs a statement with a flat list of bits. With all four columns given and one element in
  // each collection the list has five entries: d, f, the set element, the map key and the map
  // value.
  const struct {
    std::string statement;
    std::vector<std::string> bits;  // of d, f, s and m in turn
  } stored[] = {
      {R"(INSERT INTO z JSON '{"k": 1, "d": "-NaN", "f": "-NaN", "s": ["-NaN"], "m": {"-NaN": "-NaN"}}')",
       {nan, nan, nan, nan, nan}},
      {R"(INSERT INTO z JSON '{"k": 1, "d": "+NaN", "f": "NaN", "s": ["Infinity", "-Infinity", "+NaN"]}')",
       {nan, nan, "fff0000000000000", "7ff0000000000000", nan}},
  };
  const UdtRegistry udts = hx::test::test_udts();
  for (const auto& c : stored) {
    SCOPED_TRACE(c.statement);
    // Called directly instead of through run_cases, whose descriptions are texts and would not
    // show the bits of a NaN.
    auto got = statement_to_mutations(c.statement, nans(), &udts, hx::test::fixed_clock());
    ASSERT_TRUE(got) << got.error().to_string();
    std::vector<std::string> bits;
    for (const Mutation& m : *got) {
      for (const CellOperation& op : m.operations) {
        // Only written values are collected. The clears that come before a collection's write, and
        // the deletion for a column left out, hold no value to look at.
        if (const auto* w = std::get_if<CellOperation::Write>(&op.op)) float_bits(w->value, bits);
      }
    }
    EXPECT_EQ(bits, c.bits);
  }
  // The words nan, inf and nan(123) are spellings that C's strtod takes, so a reader built on it
  // would let them in. The last row shows the same refusal for a map key. The nan(123) statement
  // needs the j delimiter because its text contains a closing parenthesis followed by a quote,
  // which would end a plain raw string.
  run_cases({
      {R"(INSERT INTO z JSON '{"k": 1, "d": "nan"}')", "Error decoding JSON value for d: Unable to make double from 'nan'",
       false, nans},
      {R"(INSERT INTO z JSON '{"k": 1, "d": "inf"}')", "Error decoding JSON value for d: Unable to make double from 'inf'",
       false, nans},
      {R"j(INSERT INTO z JSON '{"k": 1, "d": "nan(123)"}')j",
       "Error decoding JSON value for d: Unable to make double from 'nan(123)'", false, nans},
      {R"(INSERT INTO z JSON '{"k": 1, "d": "+-1"}')", "Error decoding JSON value for d: Unable to make double from '+-1'",
       false, nans},
      {R"(INSERT INTO z JSON '{"k": 1, "d": "-"}')", "Error decoding JSON value for d: Unable to make double from '-'",
       false, nans},
      {R"(INSERT INTO z JSON '{"k": 1, "f": "-nan"}')", "Error decoding JSON value for f: Unable to make float from '-nan'",
       false, nans},
      {R"(INSERT INTO z JSON '{"k": 1, "f": "NAN"}')", "Error decoding JSON value for f: Unable to make float from 'NAN'",
       false, nans},
      {R"(INSERT INTO z JSON '{"k": 1, "m": {"inf": 1}}')",
       "Error decoding JSON value for m: Unable to make double from 'inf'", false, nans},
  });
}

// Cassandra's parser refuses a column set twice in one statement when one of
// the settings replaces its value, alone or in a batch; settings that add to
// it or set its elements go together (and are refused here only as not
// built).
TEST(StatementMutations, AColumnSetTwiceIsRefusedAsCassandraRefusesIt) {
  // Names are compared after folding, so V and "v" are one column, and setting it twice to the
  // same value is refused too. The order of the two settings does not matter: l = [1] conflicts
  // with l = l + [2] before it or after it. The row on table nope shows that this check comes
  // before the table's name is looked at, and the last row shows that two different columns do not
  // conflict.
  run_cases({
      {"UPDATE t SET v = 1, v = 2 WHERE k = 0 AND c = 1", "Multiple incompatible setting of column v", false},
      {"UPDATE t SET V = 1, w = 'a', \"v\" = 1 WHERE k = 0 AND c = 1", "Multiple incompatible setting of column v", false},
      {"UPDATE t SET v = null, v = 2 WHERE k = 0 AND c = 1", "Multiple incompatible setting of column v", false},
      {"UPDATE t SET s = 1, s = 2 WHERE k = 0", "Multiple incompatible setting of column s", false},
      {"UPDATE t SET l = [1], l = l + [2] WHERE k = 0 AND c = 1", "Multiple incompatible setting of column l", false},
      {"UPDATE t SET l = l + [2], l = [1] WHERE k = 0 AND c = 1", "Multiple incompatible setting of column l", false},
      {"UPDATE t SET m = {'a': 1}, m['b'] = 2 WHERE k = 0 AND c = 1", "Multiple incompatible setting of column m", false},
      {"UPDATE t SET a = {street: 'x'}, a.zip = 1 WHERE k = 0 AND c = 1", "Multiple incompatible setting of column a", false},
      {"UPDATE nope SET v = 1, v = 2 WHERE k = 0 AND c = 1", "Multiple incompatible setting of column v", false},
      {"BEGIN BATCH UPDATE t SET v = 1, v = 2 WHERE k = 0 AND c = 1; APPLY BATCH", "Multiple incompatible setting of column v", false},
      {"BEGIN BATCH USING TIMESTAMP 5 INSERT INTO t (k, c, v) VALUES (0, 1, 1); UPDATE t SET w = 'a', w = 'b' WHERE k = 0 AND c = 1; APPLY BATCH",
       "Multiple incompatible setting of column w", false},
      {"UPDATE t SET l = l + [1], l = l + [2] WHERE k = 0 AND c = 1", "collection add and remove (SET tags = tags + ...) is not supported", false},
      {"UPDATE t SET m['a'] = 1, m['b'] = 2 WHERE k = 0 AND c = 1", "element writes (SET m['a'] = ..., SET l[0] = ...) are not supported", false},
      {"UPDATE t SET v = 1, w = 'a' WHERE k = 0 AND c = 1", "pk k=Integer(0) ck c=Integer(1) write v=Integer(1) write w=Text(\"a\")"},
  });
}

// Unlike an INSERT, an UPDATE writes no cells for its key columns; the key appears only in pk and
// ck. Setting only static columns gives a mutation without a clustering key, and restricting c in
// that case is refused.
TEST(StatementMutations, Update) {
  // In the row with two user-typed columns, fa is frozen and is simply written as one value. The
  // column a is not frozen, so writing it whole first clears what was there one microsecond
  // earlier; the clear then covers older fields but not the new ones. The row on table x with IF v
  // = 2 is refused for its condition, so that refusal comes before the check of the table name.
  run_cases({
      {"UPDATE t SET v = 1 WHERE k = 0 AND c = 2", "pk k=Integer(0) ck c=Integer(2) write v=Integer(1)"},
      {"UPDATE t USING TTL 10 SET V = null, l = [1] WHERE K = -5 AND c = 2", "pk k=Integer(-5) ck c=Integer(2) ttl 10 expires +10 tombstone v clear l@-1 write l=List([Integer(1)])"},
      {"UPDATE t SET s = 1 WHERE k = 0", "pk k=Integer(0) write s=Integer(1)"},
      {"UPDATE t SET fa = {zip: 1}, a = {street: 'x'} WHERE k = 0 AND c = 1",
       "pk k=Integer(0) ck c=Integer(1) write fa=Frozen(Udt(UdtValue { type_name: \"addr\", keyspace: \"\", fields: [UdtField { name: \"street\", value: None }, UdtField { name: \"zip\", value: Some(Integer(1)) }] })) "
       "clear a@-1 write a=Udt(UdtValue { type_name: \"addr\", keyspace: \"\", fields: [UdtField { name: \"street\", value: Some(Text(\"x\")) }, UdtField { name: \"zip\", value: None }] })"},
      {"UPDATE t SET s = 1 WHERE k = 0 AND c = 1", "Invalid restrictions on clustering columns since the UPDATE statement modifies only static columns", false},
      {"UPDATE t SET v = 1 WHERE k = 0", "Some clustering keys are missing: c", false},
      {"UPDATE t SET v = 1 WHERE k = 0 AND c = 2 AND v = 9", "Non PRIMARY KEY columns found in where clause: v", false},
      {"UPDATE t SET l += [4] WHERE k = 0 AND c = 2", "collection add and remove (SET tags = tags + ...) is not supported", false},
      {"UPDATE t SET v -= 1 WHERE k = 0 AND c = 2", "Invalid operation (v = v - ...) for non counter column v", false},
      {"UPDATE t SET c = 1 WHERE k = 0 AND c = 2", "PRIMARY KEY part c found in SET part", false},
      {"UPDATE t SET v = 1 WHERE k != 0", "WHERE clause must consist of equality predicates joined with AND", false},
      {"UPDATE t SET v = 1 WHERE k > 0", "WHERE clause must consist of equality predicates joined with AND", false},
      {"UPDATE t SET v = 1 WHERE k = j AND c = 1", "Only literal values are supported in mutations", false},
      {"UPDATE t SET x = 1 WHERE k = 0 AND c = 1", "Undefined column name x in table ks.t", false},
      {"UPDATE t SET v = 1 WHERE k = 0 AND c = 1 AND x = 2", "Undefined column name x in table ks.t", false},
      {"UPDATE x SET v = 1 WHERE k = 0 AND c = 1 IF v = 2", "IF conditions are not supported by the local write engine", false},
      {"UPDATE t SET v = 1 WHERE k = 0 AND c = 1 IF EXISTS", "IF EXISTS is not supported by the local write engine", false},
      {"UPDATE t SET v = 1 WHERE k = 0 AND c = 1 trailing", "Failed to parse UPDATE statement: fatal failure at \"trailing\", kind TrailingText (text after the end of the statement)", false},
  });
}

// What is deleted depends on how much of the key is restricted: the partition key alone gives a
// partition deletion, the full key a row deletion, and a prefix or an inequality a range. Named
// columns need the full key unless they are static. A deleted collection is cleared at offset 0,
// not -1, since no write of the same statement has to outlive it.
TEST(StatementMutations, Delete) {
  // With c1 = 2 alone on the wide table, the start and the end are the same inclusive prefix,
  // which covers all the rows under it. With c2 > 5 added, the larger values of the descending c2
  // are stored first, so the range starts at the bare prefix c1 = 2 and ends just before c2 = 5.
  // An ascending column, as in c > 5 AND c <= 9, keeps the bounds the way they are written.
  run_cases({
      {"DELETE FROM t WHERE k = 1", "pk k=Integer(1) delete-partition"},
      {"DELETE FROM u WHERE k = 'a'", "pk k=Text(\"a\") delete-partition", true, hx::test::unclustered_table},
      {"DELETE FROM t WHERE k = 1 AND c = 2", "pk k=Integer(1) ck c=Integer(2) delete-row"},
      {"DELETE v, l, s FROM t WHERE k = 1 AND c = 2", "pk k=Integer(1) ck c=Integer(2) tombstone v clear l@0 tombstone s"},
      {"DELETE s FROM t WHERE k = 1", "pk k=Integer(1) tombstone s"},
      {"DELETE FROM t WHERE k = 1 AND c > 5 AND c <= 9", "pk k=Integer(1) range (c=Integer(5)..[c=Integer(9)"},
      {"DELETE FROM t WHERE k = 1 AND c >= 3", "pk k=Integer(1) range [c=Integer(3)..top"},
      {"DELETE FROM w WHERE k = 1 AND c1 = 2", "pk k=Integer(1) range [c1=Integer(2)..[c1=Integer(2)", true, hx::test::wide_table},
      // The equality prefix leads the bound; the descending column turns the range around.
      {"DELETE FROM w WHERE k = 1 AND c1 = 2 AND c2 > 5", "pk k=Integer(1) range [c1=Integer(2)..(c1=Integer(2),c2=Integer(5)", true, hx::test::wide_table},
      {"DELETE FROM w WHERE k = 1 AND c1 < 2", "pk k=Integer(1) range bottom..(c1=Integer(2)", true, hx::test::wide_table},
      {"DELETE FROM w WHERE k = 1 AND c2 > 5", "PRIMARY KEY column \"c2\" cannot be restricted as preceding column \"c1\" is not restricted", false, hx::test::wide_table},
      {"DELETE FROM w WHERE k = 1 AND c1 > 1 AND c2 = 5", "Clustering column \"c2\" cannot be restricted (preceding column \"c1\" is restricted by a non-EQ relation)", false, hx::test::wide_table},
      {"DELETE FROM t WHERE k = 1 AND c > 1 AND c > 7", "More than one restriction was found for the start bound on c", false},
      {"DELETE v FROM t WHERE k = 1 AND c > 1", "Range deletions are not supported for specific columns", false},
      {"DELETE v FROM t WHERE k = 1", "Range deletions are not supported for specific columns", false},
      {"DELETE s FROM t WHERE k = 1 AND c = 1", "Invalid restrictions on clustering columns since the DELETE statement modifies only static columns", false},
      {"DELETE k FROM t WHERE k = 1 AND c = 1", "Invalid identifier k for deletion (should not be a PRIMARY KEY part)", false},
      {"DELETE x FROM t WHERE k = 1 AND c = 1", "Undefined column name x in table ks.t", false},
      {"DELETE FROM t WHERE k = 1 AND x = 1", "Undefined column name x in table ks.t", false},
      {"DELETE FROM t WHERE k = 1 AND v > 3", "Range predicate on non-clustering column 'v'; only clustering key columns support range deletions", false},
      {"DELETE FROM t WHERE k > 1", "Range predicate on non-clustering column 'k'; only clustering key columns support range deletions", false},
      {"DELETE FROM t WHERE k = 1 AND c != 3", "DELETE WHERE clause must consist of equality or range predicates joined with AND", false},
      {"DELETE FROM t WHERE c > 3", "Partition key column 'k' is missing from WHERE clause", false},
      // A DELETE takes one TIMESTAMP item alone, as Cassandra's grammar does.
      {"DELETE FROM t USING TTL 5 WHERE k = 1", "Failed to parse DELETE statement: fatal failure at \"USING TTL 5 WHERE k = 1\", kind UnsupportedUsing (this USING clause is not accepted at this position)", false},
      // Before the table is read, as prepare() refuses it.
      {"DELETE FROM other USING TTL 5 WHERE k = 1", "Failed to parse DELETE statement: fatal failure at \"USING TTL 5 WHERE k = 1\", kind UnsupportedUsing (this USING clause is not accepted at this position)", false},
      {"DELETE FROM t WHERE k = 1 IF EXISTS", "IF EXISTS is not supported by the local write engine", false},
      {"DELETE v FROM t WHERE k = 1 AND c = 1 IF v = 1 AND v > 0", "IF conditions are not supported by the local write engine", false},
  });
}

// Mutations come out in the order of the statements. A timestamp on the batch is passed on to each
// of them, while a TTL is accepted only on the statements themselves, so one statement of a batch
// may expire and its neighbour not.
TEST(StatementMutations, Batch) {
  // The rows with two mistakes fix which one is reported. For example, a batch TTL of -1 together
  // with a statement TTL of 2147483648 gives the int error, because reading the items as numbers
  // comes before the rule against a batch TTL. Likewise a timestamp on both levels is reported
  // ahead of the batch's out-of-bound value, and ahead of a column x that the table does not have.
  run_cases({
      {"BEGIN BATCH USING TIMESTAMP 7 INSERT INTO t (k, c) VALUES (1, 2); DELETE FROM t WHERE k = 3; APPLY BATCH",
       "pk k=Integer(1) ck c=Integer(2) ts 7 write k=Integer(1) write c=Integer(2) | pk k=Integer(3) ts 7 delete-partition"},
      {"begin unlogged batch UPDATE t SET v = 1 WHERE k = 1 AND c = 1 USING TIMESTAMP 9; INSERT INTO t (k, c) VALUES (1, 2) USING TTL 5; apply batch;",
       "Failed to parse BATCH statement: fatal failure at \"USING TIMESTAMP 9; INSERT INTO t (k, c) VALUES (1, 2) USING TTL 5; apply batch;\", kind UnsupportedUsing (this USING clause is not accepted at this position)", false},
      {"BEGIN BATCH UPDATE t USING TIMESTAMP 9 SET v = 1 WHERE k = 1 AND c = 1; INSERT INTO t (k, c) VALUES (1, 2) USING TTL 5; APPLY BATCH",
       "pk k=Integer(1) ck c=Integer(1) ts 9 write v=Integer(1) | pk k=Integer(1) ck c=Integer(2) ttl 5 expires +5 write k=Integer(1) write c=Integer(2)"},
      {"BEGIN BATCH USING TIMESTAMP 7 INSERT INTO t (k, c) VALUES (1, 2) USING TIMESTAMP 8; APPLY BATCH",
       "Timestamp must be set either on BATCH or individual statements", false},
      {"BEGIN BATCH USING TTL 5 INSERT INTO t (k, c) VALUES (1, 2); APPLY BATCH", "Global TTL on the BATCH statement is not supported.", false},
      {"BEGIN BATCH USING TIMESTAMP 'x' INSERT INTO t (k, c) VALUES (1, 2); APPLY BATCH", "Failed to parse BATCH statement: fatal failure at \"'x' INSERT INTO t (k, c) VALUES (1, 2); APPLY BATCH\", kind Digits", false},
      {"BEGIN LOGGED BATCH APPLY BATCH", "Failed to parse BATCH statement: recoverable failure at \"LOGGED BATCH APPLY BATCH\", kind Keyword", false},
      // The smallest long is refused as the timestamp a statement writes at; an empty batch writes at none.
      {"BEGIN BATCH USING TIMESTAMP -9223372036854775808 APPLY BATCH", ""},
      {"BEGIN BATCH USING TIMESTAMP -9223372036854775808 INSERT INTO t (k, c) VALUES (1, 2); APPLY BATCH", "Out of bound timestamp, must be in [-9223372036854775807, 9223372036854775807]", false},
      // As Cassandra orders them: the items' types (the statements', then the batch's), the batch's rules, then each
      // statement's TTL and timestamp.
      {"BEGIN BATCH USING TTL -1 AND TIMESTAMP 5 INSERT INTO t (k, c) VALUES (1, 2) USING TTL 2147483648; APPLY BATCH", "Unable to make int from '2147483648'", false},
      {"BEGIN BATCH USING TIMESTAMP -9223372036854775808 INSERT INTO t (k, c) VALUES (1, 2) USING TIMESTAMP 5; APPLY BATCH", "Timestamp must be set either on BATCH or individual statements", false},
      {"BEGIN BATCH INSERT INTO t (k, c) VALUES (1, 2) USING TTL -1 AND TIMESTAMP 1; INSERT INTO t (k, c) VALUES (1, 3) USING TTL 2147483648 AND TIMESTAMP 1; APPLY BATCH", "Unable to make int from '2147483648'", false},
      // The last item of a keyword counts, the batch's and a statement's.
      {"BEGIN BATCH USING TIMESTAMP 7 AND TIMESTAMP 6 INSERT INTO t (k, c) VALUES (1, 2) USING TTL 5 AND TTL 6; APPLY BATCH",
       "pk k=Integer(1) ck c=Integer(2) ts 6 ttl 6 expires +6 write k=Integer(1) write c=Integer(2)"},
      // What holds whatever the table comes before the statements are read
      // against it, as prepare() refuses it.
      {"BEGIN BATCH USING TIMESTAMP 7 INSERT INTO t (k, x) VALUES (1, 2); INSERT INTO t (k, c) VALUES (1, 2) USING "
       "TIMESTAMP 8; APPLY BATCH",
       "Timestamp must be set either on BATCH or individual statements", false},
      {"BEGIN BATCH INSERT INTO other (k) VALUES (1); DELETE FROM t USING TTL 5 WHERE k = 1; APPLY BATCH",
       "Failed to parse BATCH statement: fatal failure at \"USING TTL 5 WHERE k = 1; APPLY BATCH\", kind UnsupportedUsing (this USING clause is not accepted at this position)", false},
      // A batch converts whole or not at all.
      {"BEGIN BATCH INSERT INTO t (k, c) VALUES (1, 2); INSERT INTO t (k, c, v) VALUES (1, 2, 'x'); APPLY BATCH",
       "cannot coerce string literal to int for column v", false},
      {"BEGIN BATCH INSERT INTO t (k, c) VALUES (1, 2); UPDATE t SET v = 1 WHERE k = 1 AND c = 1 IF EXISTS; APPLY "
       "BATCH",
       "IF EXISTS is not supported by the local write engine", false},
      {"BEGIN BATCH DELETE FROM t WHERE k = 1 AND c = 1 IF v IN (1, 2); APPLY BATCH",
       "IF conditions are not supported by the local write engine", false},
      // Rows of one shape, built in the lists the cases before left.
      {"BEGIN BATCH INSERT INTO t (k, c, v) VALUES (1, 1, 1); INSERT INTO t (k, c, v) VALUES (2, 2, null); "
       "INSERT INTO t (k, c, v) VALUES (3, 3, 3) USING TTL 5; APPLY BATCH",
       "pk k=Integer(1) ck c=Integer(1) write k=Integer(1) write c=Integer(1) write v=Integer(1) | "
       "pk k=Integer(2) ck c=Integer(2) write k=Integer(2) write c=Integer(2) tombstone v | "
       "pk k=Integer(3) ck c=Integer(3) ttl 5 expires +5 write k=Integer(3) write c=Integer(3) write v=Integer(3)"},
  });
}

// A counter table's rows are written by UPDATE only, with no timestamp of
// the writer's; a batch has rules of its own for counters. Cassandra's words
// (its statements run through the fixture tool's apply).
TEST(StatementMutations, CounterTablesAreWrittenAsCassandraAllows) {
  // Repeated in many rows, so the words are kept once here; the same holds for the timestamp
  // refusal below.
  const std::string insert = "INSERT statements are not allowed on counter tables, use UPDATE instead";
  const std::string timestamp = "Cannot provide custom timestamp for counter updates";
  // A pointer to the function that builds the counter table, in the form a case expects. Rows that
  // leave it out run on the ordinary table t.
  const auto n = hx::test::counter_table;
  // An INSERT is refused before anything else in it is read: the rows with an unknown column x,
  // with IF NOT EXISTS and with text that is not JSON all get the same words. Deletions are
  // allowed, of a row, a partition or a single counter, as long as they set no timestamp. In a
  // logged batch with a timestamp, the timestamp is reported and not the logging. In a counter
  // batch, an undefined column comes before the timestamp and the non-counter rule, which follow
  // in that order where the rows combine them.
  run_cases({
      {"INSERT INTO n (k, c) VALUES (1, 2)", insert, false, n},
      {"INSERT INTO n (k, c, n) VALUES (1, 2, 3)", insert, false, n},
      {"INSERT INTO n (k, x) VALUES (1, 2) IF NOT EXISTS", insert, false, n},
      {"INSERT INTO n JSON '{\"k\": 1, \"c\": 2}'", insert, false, n},
      {"INSERT INTO n JSON 'nonsense'", insert, false, n},
      {"UPDATE n SET n = 3 WHERE k = 1 AND c = 2",
       "Cannot set the value of counter column n (counters can only be incremented/decremented, not set)", false, n},
      {"DELETE FROM n WHERE k = 1 AND c = 2", "pk k=Integer(1) ck c=Integer(2) delete-row", true, n},
      {"DELETE sn FROM n WHERE k = 1", "pk k=Integer(1) tombstone sn", true, n},
      {"DELETE FROM n USING TIMESTAMP 5 WHERE k = 1", timestamp, false, n},
      // In a batch, each statement's own refusal first, then the batch's rules.
      {"BEGIN UNLOGGED BATCH DELETE FROM n WHERE k = 1; APPLY BATCH", "pk k=Integer(1) delete-partition", true, n},
      {"BEGIN UNLOGGED BATCH DELETE FROM n WHERE k = 1; INSERT INTO n (k, c) VALUES (1, 2); APPLY BATCH", insert,
       false, n},
      {"BEGIN BATCH INSERT INTO n JSON '{\"k\": 1, \"c\": 2}'; APPLY BATCH", insert, false, n},
      {"BEGIN COUNTER BATCH INSERT INTO n (k, c) VALUES (1, 2); APPLY BATCH", insert, false, n},
      {"BEGIN BATCH DELETE FROM n WHERE k = 1; APPLY BATCH", "Cannot include a counter statement in a logged batch",
       false, n},
      {"BEGIN UNLOGGED BATCH USING TIMESTAMP 5 DELETE FROM n WHERE k = 1; APPLY BATCH",
       "Cannot provide custom timestamp for a BATCH containing counters", false, n},
      {"BEGIN BATCH USING TIMESTAMP 5 DELETE FROM n WHERE k = 1; APPLY BATCH",
       "Cannot provide custom timestamp for a BATCH containing counters", false, n},
      {"BEGIN UNLOGGED BATCH DELETE FROM n USING TIMESTAMP 5 WHERE k = 1; APPLY BATCH", timestamp, false, n},
      {"BEGIN COUNTER BATCH USING TIMESTAMP 5 DELETE FROM n WHERE k = 1; APPLY BATCH",
       "Cannot provide custom timestamp for counter BATCH", false, n},
      {"BEGIN COUNTER BATCH UPDATE t SET v = 1 WHERE k = 1 AND c = 1; APPLY BATCH",
       "Cannot include non-counter statement in a counter batch", false},
      {"BEGIN COUNTER BATCH USING TIMESTAMP 5 UPDATE t SET v = 1 WHERE k = 1 AND c = 1; APPLY BATCH",
       "Cannot provide custom timestamp for counter BATCH", false},
      {"BEGIN COUNTER BATCH UPDATE t SET x = 1 WHERE k = 1 AND c = 1; APPLY BATCH", "Undefined column name x in table ks.t", false},
      // Cassandra takes a counter batch of deletions; the write path refuses counter batches.
      {"BEGIN COUNTER BATCH DELETE FROM n WHERE k = 1; APPLY BATCH",
       "COUNTER BATCH is not supported; Halvex uses last-write-wins semantics", false, n},
  });
}

TEST(StatementMutations, ParserTailsAreRefusedNotDropped) {
  const UdtRegistry udts = hx::test::test_udts();
  // Each text starts as a complete statement, and the tail changes what it means. Dropping IF
  // EXISTS, for instance, would turn a conditional deletion into an unconditional one.
  for (const char* text : {"INSERT INTO u JSON '{\"k\": \"a\"}' DEFAULT UNSET", "UPDATE t SET v = 1 WHERE k = 0 AND c = 1 trailing",
                           "DELETE FROM t USING TTL 5 WHERE k = 1", "DELETE FROM t WHERE k = 1 IF EXISTS",
                           "begin unlogged batch UPDATE t SET v = 1 WHERE k = 1 AND c = 1 USING TIMESTAMP 9; APPLY BATCH"}) {
    SCOPED_TRACE(text);
    // Only the refusal is required here; the words are covered by the tables of the tests above.
    EXPECT_FALSE(statement_to_mutations(text, hx::test::clustered_table(), &udts, hx::test::fixed_clock()));
  }
}

TEST(StatementMutations, TheTableDefaultTtlAppliesWithoutUsingTtl) {
  TableSchema table = hx::test::unclustered_table();
  // Table options are held as text, so the default has to be read as a number before it can apply.
  table.options["default_time_to_live"] = "100";
  // No user types are passed, as the columns written here do not use one.
  auto m = statement_to_mutations("INSERT INTO u (k, v) VALUES ('a', 1)", table, nullptr, hx::test::fixed_clock());
  ASSERT_TRUE(m) << m.error().to_string();
  EXPECT_EQ(m->front().ttl, 100u);
  // The expiry is counted from the clock's seconds, just as for a TTL given in the statement.
  EXPECT_EQ(m->front().local_expiration_time, kNowSeconds + 100);
  // A TTL of 0 in the statement is not the same as leaving it out: it overrides the table's 100,
  // and the row does not expire at all.
  auto zero = statement_to_mutations("INSERT INTO u (k, v) VALUES ('a', 1) USING TTL 0", table, nullptr,
                                     hx::test::fixed_clock());
  ASSERT_TRUE(zero);
  EXPECT_FALSE(zero->front().ttl.has_value());
}

TEST(StatementMutations, NamesThatCannotBeDirectoriesAreRefused) {
  // These are the two relative directory names, a name with a separator in it, and the empty name.
  for (const char* name : {"..", ".", "a/b", ""}) {
    TableSchema table = hx::test::unclustered_table();
    // The INSERT names no keyspace, so the refusal cannot come from a mismatch between the
    // statement's keyspace and the schema's.
    table.keyspace = name;
    EXPECT_FALSE(statement_to_mutations("INSERT INTO u (k) VALUES ('a')", table, nullptr, hx::test::fixed_clock())) << name;
  }
}

// The flush writes "nb", whose expiry times end at 2038-01-19T03:14:07Z: a
// TTL that would expire later is refused with Cassandra 4.1's words, from
// the statement and from the table's default alike.
TEST(StatementMutations, ATtlExpiringPast2038IsRefusedAsCassandraRefusesIt) {
  // The largest TTL that still expires within a signed 32-bit second count: added to the fixed
  // clock it gives exactly 2147483647. One second more must be refused, so the two rows below sit
  // on either side of the limit.
  constexpr std::int64_t kLastTtl = 2'147'483'647 - std::int64_t{kNowSeconds};
  // Starts with a space because each use puts it straight after the number of seconds.
  const std::string refusal =
      " seconds exceeds maximum supported expiration date of 2038-01-19T03:14:06+00:00. In order to avoid this use a "
      "lower TTL, change the expiration date overflow policy or upgrade to a version where this limitation is fixed. "
      "See CASSANDRA-14092 for more details.";
  // 630720000 is the largest TTL the plain size check accepts, as the INSERT test shows with
  // 630720001, so the refusal of that row comes from the expiry date alone. It is also refused for
  // an UPDATE, not only for an INSERT.
  run_cases({
      {fmt::format("INSERT INTO t (k, c) VALUES (1, 2) USING TTL {}", kLastTtl),
       fmt::format("pk k=Integer(1) ck c=Integer(2) ttl {0} expires +{0} write k=Integer(1) write c=Integer(2)", kLastTtl)},
      {fmt::format("INSERT INTO t (k, c) VALUES (1, 2) USING TTL {}", kLastTtl + 1),
       fmt::format("Request on table ks.t with ttl of {}{}", kLastTtl + 1, refusal), false},
      {"UPDATE t USING TTL 630720000 SET v = 1 WHERE k = 1 AND c = 2",
       "Request on table ks.t with ttl of 630720000" + refusal, false},
  });
  TableSchema table = hx::test::unclustered_table();
  // The same value now comes from the table, while the statement itself says nothing about a TTL.
  table.options["default_time_to_live"] = "630720000";
  auto by_default = statement_to_mutations("INSERT INTO u (k, v) VALUES ('a', 1)", table, nullptr, hx::test::fixed_clock());
  ASSERT_FALSE(by_default);
  // The words say default ttl here, which tells the user that the number is in the table's options
  // and not in the statement.
  EXPECT_EQ(by_default.error().message(), "Request on table ks.u with default ttl of 630720000" + refusal);
  // The default is only checked when it is used. A statement with a short TTL of its own still
  // goes through on this table.
  EXPECT_TRUE(statement_to_mutations("INSERT INTO u (k, v) VALUES ('a', 1) USING TTL 5", table, nullptr,
                                     hx::test::fixed_clock()));
}

// Comments are white space anywhere in a write, as in every CQL statement.
TEST(StatementMutations, CommentsAreWhiteSpace) {
  // The commented forms of the INSERT must give the very mutation that the plain statement gives.
  const std::string row = "pk k=Integer(1) ck c=Integer(2) write k=Integer(1) write c=Integer(2) write v=Integer(3)";
  run_cases({
      {"/* note */ INSERT INTO t (k, c, v) VALUES (1, 2, 3)", row},
      {"-- a line\nINSERT INTO t (k, c, v) VALUES (1, 2, 3)", row},
      {"// a line\n INSERT INTO t (k, c, v) VALUES (1, 2, 3); -- done", row},
      {"INSERT/**/INTO t(k,c,v)VALUES(1,2,3)", row},
      {"INSERT INTO t /* the table */ (k, /* key */ c, v) VALUES (1, -- one\n 2, 3) /* end */", row},
      {"UPDATE t /* a */ USING /* b */ TTL /* c */ 0 SET /* d */ v = /* e */ 3 WHERE /* f */ k = 1 AND c = 2",
       "pk k=Integer(1) ck c=Integer(2) write v=Integer(3)"},
      {"DELETE /* all */ FROM t WHERE k = 1 /* , c = 2 */", "pk k=Integer(1) delete-partition"},
      {"BEGIN /* x */ BATCH -- y\n INSERT INTO t (k, c, v) VALUES (1, 2, 3); /* z */ APPLY BATCH; -- end", row},
      // An unterminated comment hides nothing: the statement is refused.
      {"DELETE FROM t WHERE k = 1 /* AND c = 2",
       "Failed to parse DELETE statement: fatal failure at \"/* AND c = 2\", kind Unterminated", false},
  });
}

// A construct CQL has but the write path does not build is refused by name.
TEST(StatementMutations, ConstructsNotBuiltAreRefusedByName) {
  // Shared by the rows that add to or remove from a collection, whether written as l + [1], [1] +
  // l, st - {1} or +=, and by the batch row at the end.
  const std::string collection = "collection add and remove (SET tags = tags + ...) is not supported";
  // Operations that are wrong for the column get other words than those that are merely not built:
  // v + 1 on a plain int and fl + [1] on a frozen list are invalid, while n + 1 on a counter is
  // not supported. Durations are refused by their form, whatever the column's type, in the unit
  // style (1h30m, -5us) and in the P styles, lower case included. A space before the parenthesis
  // in toJson (1) does not hide the function call.
  run_cases({
      {"UPDATE t SET l = l + [1] WHERE k = 1 AND c = 2", collection, false},
      {"UPDATE t SET l = [1] + l WHERE k = 1 AND c = 2", collection, false},
      {"UPDATE t SET st = st - {1} WHERE k = 1 AND c = 2", collection, false},
      {"UPDATE t SET m += {'a': 1} WHERE k = 1 AND c = 2", collection, false},
      {"UPDATE n SET n = n + 1 WHERE k = 1 AND c = 2", "counter updates (SET c = c + 1) are not supported", false,
       hx::test::counter_table},
      {"UPDATE t SET v = v + 1 WHERE k = 1 AND c = 2", "Invalid operation (v = v + ...) for non counter column v", false},
      {"UPDATE t SET fl = fl + [1] WHERE k = 1 AND c = 2",
       "Invalid operation (fl = fl + ...) for frozen collection column fl", false},
      {"UPDATE t SET v = 1 + 2 WHERE k = 1 AND c = 2", "arithmetic in written values (SET a = b + c) is not supported", false},
      {"UPDATE t SET m['a'] = 1 WHERE k = 1 AND c = 2", "element writes (SET m['a'] = ..., SET l[0] = ...) are not supported", false},
      {"UPDATE t SET l[0] = 1 WHERE k = 1 AND c = 2", "element writes (SET m['a'] = ..., SET l[0] = ...) are not supported", false},
      {"UPDATE t SET a.zip = 1 WHERE k = 1 AND c = 2", "field writes (SET u.f = ...) are not supported", false},
      {"DELETE m['a'] FROM t WHERE k = 1 AND c = 2", "element deletions (DELETE m['a'] FROM ...) are not supported", false},
      {"DELETE v, a.zip FROM t WHERE k = 1 AND c = 2", "field deletions (DELETE u.f FROM ...) are not supported", false},
      {"UPDATE t SET v = 1 WHERE k IN (1, 2) AND c = 2", "IN relations in a write (WHERE k IN (...)) are not supported", false},
      {"DELETE FROM t WHERE k = 1 AND c in (1, 2)", "IN relations in a write (WHERE k IN (...)) are not supported", false},
      {"DELETE FROM w WHERE k = 1 AND (c1, c2) = (1, 2)",
       "multi-column relations in a write (WHERE (c1, c2) = (...)) are not supported", false, hx::test::wide_table},
      {"INSERT INTO t (k, c, v) VALUES (1, 2, blobAsInt(0x00000001))",
       "functions in written values (now(), uuid(), ...) are not supported", false},
      {"UPDATE t SET w = toJson (1) WHERE k = 1 AND c = 2",
       "functions in written values (now(), uuid(), ...) are not supported", false},
      {"INSERT INTO t (k, c, v) VALUES (1, 2, 1h30m)", "duration literals (1h30m) are not supported", false},
      {"INSERT INTO t (k, c, v) VALUES (1, 2, -5us)", "duration literals (1h30m) are not supported", false},
      {"INSERT INTO t (k, c, v) VALUES (1, 2, P1Y2M)", "duration literals (1h30m) are not supported", false},
      {"UPDATE t SET v = pt0s WHERE k = 1 AND c = 2", "duration literals (1h30m) are not supported", false},
      {"UPDATE t SET v = P0001-02-03T04:05:06 WHERE k = 1 AND c = 2", "duration literals (1h30m) are not supported", false},
      {"BEGIN BATCH INSERT INTO t (k, c, v) VALUES (1, 2, 3); UPDATE t SET l = l + [1] WHERE k = 1 AND c = 2; "
       "APPLY BATCH",
       collection, false},
  });
}

// Literals Cassandra refuses are refused here, before anything is logged.
TEST(StatementMutations, LiteralsOutOfTheirRangeAreRefused) {
  // A day has 24 * 3600 * 10^9 = 86400000000000 nanoseconds, so the last valid time is one less,
  // and the limit holds inside a tuple as well. For numbers with an exponent only overflow counts:
  // 1E+309 is past the largest double, about 1.8E+308, but 1E-4400 is accepted and the decimal
  // keeps its scale of 4400. -1.5e400 is refused for its range although its column is an int, so
  // that check comes before the type's.
  run_cases({
      {"INSERT INTO t (k, c, tm) VALUES (1, 2, 86399999999999)",
       "pk k=Integer(1) ck c=Integer(2) write k=Integer(1) write c=Integer(2) write tm=Time(86399999999999)", true,
       time_table},
      {"INSERT INTO t (k, c, tm) VALUES (1, 2, 86400000000000)",
       "Unable to make long (for time) from: '86400000000000'", false, time_table},
      {"INSERT INTO t (k, c, tm) VALUES (1, 2, -1)", "Unable to make long (for time) from: '-1'", false, time_table},
      {"INSERT INTO t (k, c, tp) VALUES (1, 2, (1, 86400000000000))",
       "Unable to make long (for time) from: '86400000000000'", false, time_table},
      // As Cassandra, a number with a point or an exponent must fit a double, whatever its column.
      {"INSERT INTO t (k, c, d) VALUES (1, 2, 1E+309)",
       "number 1E+309 is out of range: a literal with a point or an exponent must fit a double", false, time_table},
      {"INSERT INTO t (k, c, v) VALUES (1, 2, -1.5e400)",
       "number -1.5e400 is out of range: a literal with a point or an exponent must fit a double", false},
      {"INSERT INTO t (k, c, d) VALUES (1, 2, 1E-4400)",
       "pk k=Integer(1) ck c=Integer(2) write k=Integer(1) write c=Integer(2) write d=Decimal { scale: 4400, unscaled: [1] }", true,
       time_table},
      {"INSERT INTO t (k, c, d) VALUES (1, 2, 0E+400)",
       "pk k=Integer(1) ck c=Integer(2) write k=Integer(1) write c=Integer(2) write d=Decimal { scale: -400, unscaled: [0] }", true,
       time_table},
  });
}

// Two statements on one cell in the same microsecond would tie, and a tie
// keeps the greater value, not the later write: an acknowledged write would
// be lost. The engine's clock never hands out a time twice (from any
// thread) and never goes back.
TEST(StatementMutations, TheSystemClockNeverRepeatsATime) {
  constexpr int kThreads = 4;
  constexpr int kCalls = 20000;
  // One clock is shared by all the threads. A clock for each thread would not show whether times
  // handed to different threads can collide.
  const WriteClock clock = WriteClock::system();
  // Sized before the threads start, so the outer vector does not move while they run, and each
  // thread appends only to its own inner vector. No lock is needed in the test, and none hides a
  // race in the clock.
  std::vector<std::vector<std::int64_t>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The index t is captured by value because the loop changes it while earlier threads are
    // running; the rest is captured by reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) seen[t].push_back(clock.now_micros());
    });
  }
  // The joins must come before the results are read, as until then the threads may still be
  // appending to them.
  for (std::thread& t : threads) t.join();
  std::vector<std::int64_t> all;
  for (const auto& times : seen) {
    // Within one thread the times must be in the order they were handed out. This check lets equal
    // neighbours pass; the one on the combined list catches those.
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
    all.insert(all.end(), times.begin(), times.end());
  }
  // Sorting brings equal times next to each other whichever threads received them, so one pass
  // over neighbours finds a repeat among all 4 * 20000 = 80000 values.
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "a time handed out twice";
}

}  // namespace
}  // namespace hx::write
