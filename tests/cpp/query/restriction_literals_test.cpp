/*
 * Checks how SELECT statements treat the literals, function calls and bind markers they hold,
 * mostly in WHERE clauses, against generated Cassandra tables. Most tests build a LiteralSets,
 * which opens two sets of tables, and walk a list of queries paired with an expected outcome. Each
 * query goes to the executor its keyspace calls for, and execute() gives back either rows, whose
 * count is compared, or an error, whose message must match to the letter. Statements with bind
 * markers that should succeed are only planned, since no values are supplied. The last test goes
 * through CoreDatabase instead, so that several statements meet the same database one after
 * another.
 */
#include "query/restriction_literals.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine_fixtures.h"
#include "query/core_database.h"
#include "query/generated_answers.h"
#include "query/query_test_support.h"
#include "query/select_corpus.h"
#include "query/select_executor.h"
#include "test_support/cassandra_rows_json.h"

namespace hx::query {
namespace {

// Owns one executor for each generated set that the queries read. Both are opened in the
// constructor, even for a test that uses only one of them, so neither pointer is null when of()
// dereferences it. A test makes its own instance, and no executor is carried over from one test to
// the next.
struct LiteralSets {
  std::unique_ptr<SelectExecutor> types;
  std::unique_ptr<SelectExecutor> collections;

  LiteralSets() : types(executor("set1_types")), collections(executor("set2_collections")) {}

  // Static because the constructor calls it from its initializer list, before either member
  // exists. Each call makes its own ReferenceClock, so the two executors share no clock.
  static std::unique_ptr<SelectExecutor> executor(const std::string& set) {
    return std::make_unique<SelectExecutor>(testing::open_generated(test::generated_set("oa", set)),
                                            std::make_shared<corpus::ReferenceClock>());
  }
  // Picks the executor by searching the whole query text for the qualified keyspace name, dot
  // included. "SELECT pk FROM set1_types.scalars WHERE ..." has no "set2_collections." and goes to
  // types, as does any query that names neither keyspace. A new case must therefore qualify its
  // table, and must not carry that text inside a string literal meant for the other set.
  const SelectExecutor& of(const std::string& query) const {
    return query.find("set2_collections.") != std::string::npos ? *collections : *types;
  }
};

// A statement answered with its count of rows, and one refused with its
// message.
struct Answered {
  std::string query;
  std::size_t rows;
};
struct Refused {
  std::string query;
  // The full message, compared for equality and not as a substring, so quoting, letter case and
  // the order of listed signatures all count.
  std::string message;
};

// Runs the cases in order and compares only the number of rows, not their contents. It returns
// void because the ASSERT macros leave the function with a plain return.
void expect_answers(const LiteralSets& sets, const std::vector<Answered>& cases) {
  for (const Answered& c : cases) {
    auto result = sets.of(c.query).execute(c.query);
    // Has to stop here on a refusal, because the next line reads the rows of a result that would
    // hold none. The return leaves this helper only: the remaining cases of the list are skipped,
    // while the calling test goes on with its next block. The streamed error() is evaluated only
    // when the assertion fails, which is when there is an error to read.
    ASSERT_TRUE(result) << c.query << ": " << result.error().to_string();
    EXPECT_EQ(result->rows.size(), c.rows) << c.query;
  }
}

// The counterpart of expect_answers for statements that must fail. It compares the message alone
// and leaves the kind of error unchecked.
void expect_refusals(const LiteralSets& sets, const std::vector<Refused>& cases) {
  for (const Refused& c : cases) {
    auto result = sets.of(c.query).execute(c.query);
    // Guards the error() call below, which needs a refused result. The row count in the failure
    // text is read only if the statement was answered after all, so the dereference happens just
    // when rows exist.
    ASSERT_FALSE(result) << c.query << ": answered with " << result->rows.size() << " rows";
    EXPECT_EQ(result.error().message(), c.message) << c.query;
  }
}

// A literal of the wrong type for the place it meets is refused with
// Cassandra's message (the answers of Cassandra 5.0 to these statements),
// wherever it stands: a column's relation, an IN list, CONTAINS, CONTAINS
// KEY, a map entry, a collection, tuple or user-type literal, a
// multi-column relation, a token() bound or a function's argument.
TEST(RestrictionLiteralsTest, WrongTypesAreRefusedWithCassandrasMessages) {
  const LiteralSets sets;
  const std::string scalars = "SELECT pk FROM set1_types.scalars WHERE ";
  const std::string asc = "SELECT pk FROM set1_types.clustering_asc WHERE ";
  // The expected messages name the place a literal meets, not always the column. A bare constant
  // after CONTAINS is reported against "value(m)" or "key(m)", with the element or key type. A
  // wrong element inside a whole literal is reported against the column, quoting the element: fl =
  // ['a', 1] gives "value 1 is not of type text".
  const std::string coll = "SELECT pk FROM set2_collections.collections WHERE ";
  const std::string keys = "SELECT pk FROM set2_collections.frozen_keys WHERE ";
  // Starts with a space because it is appended directly to the relation. Cases that restrict only
  // the partition key or its token go without it.
  const std::string filtering = " ALLOW FILTERING";
  // For user types, the values of known fields are checked before unknown names are reported:
  // {nosuch: 1, street: 2} is refused for street, and only {nosuch: 1} alone brings out the
  // unknown field. Tuple components are counted from 0 in the messages, so the 'x' in (1, 'a',
  // 'x') is component 2.
  struct Case {
    // Braces are told apart by their contents. {1} is a set, {'a': 1} with a quoted key is a map,
    // and {a: 1} with a bare name is a user type literal. An empty {} counts as a set in these
    // messages, which is why c_int = {} and fl = {} are both refused as set literals.
    std::string query;
    // The "Input length" in the two c_ascii messages counts UTF-16 units, as Java does, and not
    // bytes. The two bytes c3 a9 are one character of one unit, giving 1, while the four bytes f0
    // 9f 98 80 are one character held as a surrogate pair, giving 2.
    std::string message;
  };
  // The message shows which of two checks refused the literal. Its kind is looked at first: 1.0
  // for c_smallint is a FLOAT constant and is refused as one, although its value is whole. Only a
  // literal of an accepted kind is converted: 300 is an INTEGER and passes for c_tinyint, then
  // fails with "Unable to make byte" because a byte holds -128 to 127. In the same way c_inet = 1
  // fails by kind and c_inet = 'nonsense' by value.
  const std::vector<Case> cases = {
      {scalars + "c_uuid = 'c1ba125d-f0cb-4dfd-ae99-63c18fb1cb55'" + filtering,
       "Invalid STRING constant (c1ba125d-f0cb-4dfd-ae99-63c18fb1cb55) for \"c_uuid\" of type uuid"},
      {scalars + "c_timeuuid = 'x'" + filtering, "Invalid STRING constant (x) for \"c_timeuuid\" of type timeuuid"},
      {scalars + "c_blob = '00'" + filtering, "Invalid STRING constant (00) for \"c_blob\" of type blob"},
      {scalars + "c_blob = 1" + filtering, "Invalid INTEGER constant (1) for \"c_blob\" of type blob"},
      {scalars + "c_inet = 1" + filtering, "Invalid INTEGER constant (1) for \"c_inet\" of type inet"},
      {scalars + "c_duration = 'x'" + filtering, "Invalid STRING constant (x) for \"c_duration\" of type duration"},
      {scalars + "c_duration = 1" + filtering, "Unable to convert '1' to a duration"},
      {scalars + "c_duration = 1.5" + filtering, "Invalid FLOAT constant (1.5) for \"c_duration\" of type duration"},
      {scalars + "c_varint = 1.5" + filtering, "Invalid FLOAT constant (1.5) for \"c_varint\" of type varint"},
      {scalars + "c_smallint = 1.0" + filtering, "Invalid FLOAT constant (1.0) for \"c_smallint\" of type smallint"},
      {scalars + "c_varchar = 1" + filtering, "Invalid INTEGER constant (1) for \"c_varchar\" of type text"},
      {scalars + "c_text = c1ba125d-f0cb-4dfd-ae99-63c18fb1cb55" + filtering,
       "Invalid UUID constant (c1ba125d-f0cb-4dfd-ae99-63c18fb1cb55) for \"c_text\" of type text"},
      {scalars + "c_int = NaN" + filtering, "Invalid FLOAT constant (NaN) for \"c_int\" of type int"},
      {scalars + "c_uuid IN (c1ba125d-f0cb-4dfd-ae99-63c18fb1cb55, 'x')" + filtering,
       "Invalid STRING constant (x) for \"c_uuid\" of type uuid"},
      {scalars + "c_uuid > 'x'" + filtering, "Invalid STRING constant (x) for \"c_uuid\" of type uuid"},
      {scalars + "c_text = 'x' AND c_uuid = 1" + filtering, "Invalid INTEGER constant (1) for \"c_uuid\" of type uuid"},
      {scalars + "pk IN (1, 'x')", "Invalid STRING constant (x) for \"pk\" of type int"},
      {scalars + "c_int = {1}" + filtering, "Invalid set literal for c_int of type int"},
      {scalars + "c_int = {}" + filtering, "Invalid set literal for c_int of type int"},
      {scalars + "c_int = {'a': 1}" + filtering, "Invalid map literal for c_int of type int"},
      {scalars + "c_int = {a: 1}" + filtering, "Invalid user type literal for c_int of type int"},
      {scalars + "c_int = [1]" + filtering, "Unexpected receiver type 'int'; only list and vector are expected"},
      // Values a constant of the right kind does not name.
      {scalars + "c_inet = 'nonsense'" + filtering, "Unable to make inet address from 'nonsense'"},
      // Host names are not looked up (Cassandra answers with its resolver's
      // address): only an address names one.
      {scalars + "c_inet = 'localhost'" + filtering, "Unable to make inet address from 'localhost'"},
      {scalars + "c_time = '24:00:00'" + filtering, "(TimeType) Unable to coerce '24:00:00' to a formatted time (long)"},
      {scalars + "c_time = 'nonsense'" + filtering, "(TimeType) Unable to coerce 'nonsense' to a formatted time (long)"},
      {scalars + "c_time = -1" + filtering, "Unable to make long (for time) from: '-1'"},
      {scalars + "c_date = -1" + filtering, "Unable to make unsigned int (for date) from: '-1'"},
      {scalars + "c_date = 99999999999" + filtering, "Unable to make unsigned int (for date) from: '99999999999'"},
      {scalars + "c_timestamp = 'x'" + filtering, "Unable to parse a date/time from 'x'"},
      {scalars + "c_timeuuid = c1ba125d-f0cb-4dfd-ae99-63c18fb1cb55" + filtering,
       "TimeUUID supports only version 1 UUIDs"},
      {scalars + "c_ascii IN ('a', '\xc3\xa9')" + filtering,
       "Invalid ASCII character in string literal: java.nio.charset.UnmappableCharacterException: Input length = 1"},
      {scalars + "c_ascii = '\xf0\x9f\x98\x80'" + filtering,
       "Invalid ASCII character in string literal: java.nio.charset.UnmappableCharacterException: Input length = 2"},
      {scalars + "c_tinyint = 300" + filtering, "Unable to make byte from '300'"},
      // Clustering columns, one by one and in multi-column relations.
      {asc + "pk = 'x' AND c_ascii = 'a' AND c_bigint = 1 AND c_blob = 'x'",
       "Invalid STRING constant (x) for \"c_blob\" of type blob"},
      {asc + "c_uuid = '00000000-0000-0000-0000-000000000000'" + filtering,
       "Invalid STRING constant (00000000-0000-0000-0000-000000000000) for \"c_uuid\" of type uuid"},
      {asc + "pk = 'x' AND (c_ascii, c_bigint) = ('a', 'x')", "Invalid STRING constant (x) for \"c_bigint\" of type bigint"},
      {asc + "pk = 'x' AND (c_ascii, c_bigint) > (1, 1)", "Invalid INTEGER constant (1) for \"c_ascii\" of type ascii"},
      {asc + "pk = 'x' AND (c_ascii, c_bigint) IN (('a', 1), ('a', 'x'))",
       "Invalid STRING constant (x) for \"c_bigint\" of type bigint"},
      {asc + "pk = 'x' AND (c_ascii, c_bigint) = ('a')", "Expected 2 elements in value tuple, but got 1: ('a')"},
      {asc + "pk = 1", "Invalid INTEGER constant (1) for \"pk\" of type text"},
      // The partition token and function arguments and results.
      {scalars + "token(pk) > 'x'", "Invalid STRING constant (x) for \"partition key token\" of type bigint"},
      {scalars + "token(pk) > token(1) AND token(pk) < 1.5",
       "Invalid FLOAT constant (1.5) for \"partition key token\" of type bigint"},
      {scalars + "token(pk) > token('x')",
       "Type error: 'x' cannot be passed as argument 0 of function system.token of type int"},
      {asc + "token(pk) > token(1)", "Type error: 1 cannot be passed as argument 0 of function system.token of type text"},
      {keys + "token(pk) > token({'a': 'b'})",
       "Type error: {'a': 'b'} cannot be passed as argument 0 of function system.token of type frozen<map<text, int>>"},
      {scalars + "pk = blobAsInt('x')",
       "Type error: 'x' cannot be passed as argument 0 of function system.blobasint of type blob"},
      {scalars + "pk = textAsBlob('x')",
       "Type error: cannot assign result of function system.textasblob (type blob) to pk (type int)"},
      {scalars + "c_ascii = blobAsText(0x61)" + filtering,
       "Type error: cannot assign result of function system.blobastext (type text) to c_ascii (type ascii)"},
      {scalars + "c_int = minTimeuuid(1)" + filtering,
       "Type error: cannot assign result of function system.mintimeuuid (type timeuuid) to c_int (type int)"},
      {scalars + "c_blob = intAsBlob(99999999999)" + filtering, "Unable to make int from '99999999999'"},
      {coll + "fs CONTAINS intAsBlob(1)" + filtering,
       "Type error: cannot assign result of function system.intasblob (type blob) to value(fs) (type int)"},
      // Collections' elements, keys and values.
      {coll + "s CONTAINS 1" + filtering, "Invalid INTEGER constant (1) for \"value(s)\" of type text"},
      {coll + "l CONTAINS 'a'" + filtering, "Invalid STRING constant (a) for \"value(l)\" of type int"},
      {coll + "m CONTAINS 'a'" + filtering, "Invalid STRING constant (a) for \"value(m)\" of type int"},
      {coll + "m CONTAINS KEY 1" + filtering, "Invalid INTEGER constant (1) for \"key(m)\" of type text"},
      {coll + "fm CONTAINS KEY 1.5" + filtering, "Invalid FLOAT constant (1.5) for \"key(fm)\" of type int"},
      {coll + "m['one'] = 'x'" + filtering, "Invalid STRING constant (x) for \"value(m)\" of type int"},
      {coll + "m[1] = 1" + filtering, "Invalid INTEGER constant (1) for \"key(m)\" of type text"},
      {coll + "fl = ['a', 1]" + filtering, "Invalid list literal for fl: value 1 is not of type text"},
      {coll + "fs = {'a'}" + filtering, "Invalid set literal for fs: value 'a' is not of type int"},
      {coll + "fs IN ({1}, {'a'})" + filtering, "Invalid set literal for fs: value 'a' is not of type int"},
      {coll + "fm = {'a': 'b'}" + filtering, "Invalid map literal for fm: key 'a' is not of type int"},
      {coll + "fm = {1: 2}" + filtering, "Invalid map literal for fm: value 2 is not of type text"},
      {coll + "fl = 'x'" + filtering, "Invalid STRING constant (x) for \"fl\" of type frozen<list<text>>"},
      {coll + "fl = {}" + filtering, "Invalid set literal for fl of type frozen<list<text>>"},
      {coll + "fl = (1, 2)" + filtering, "Invalid tuple type literal for fl of type frozen<list<text>>"},
      {coll + "fs = [1]" + filtering, "Unexpected receiver type 'frozen<set<int>>'; only list and vector are expected"},
      {coll + "fs = {1, null}" + filtering, "null is not supported inside collections"},
      {coll + "fs = {1, 99999999999}" + filtering, "Unable to make int from '99999999999'"},
      {coll + "nested CONTAINS [{'a'}]" + filtering,
       "Invalid list literal for value(nested): value {'a'} is not of type frozen<set<int>>"},
      {coll + "nested = {'a': [{'x'}]}" + filtering,
       "Invalid map literal for nested: value [{'x'}] is not of type frozen<list<frozen<set<int>>>>"},
      {coll + "lfm CONTAINS {1: 1}" + filtering, "Invalid map literal for value(lfm): value 1 is not of type text"},
      // Tuples and user types.
      {coll + "t = (1, 'a', 'x')" + filtering, "Invalid tuple literal for t: component 2 is not of type double"},
      {coll + "t = (1, 'a', 1.5, 2)" + filtering,
       "Invalid tuple literal for t: too many elements. Type frozen<tuple<int, text, double>> expects 3 but got 4"},
      {coll + "tn = (1, [1], ('a', true))" + filtering,
       "Invalid tuple literal for tn: component 1 is not of type frozen<list<text>>"},
      {coll + "tn = (1, ['a'], ('a', 1))" + filtering,
       "Invalid tuple literal for tn: component 2 is not of type frozen<tuple<text, boolean>>"},
      {coll + "sft CONTAINS (1, 1)" + filtering, "Invalid tuple literal for value(sft): component 1 is not of type text"},
      {coll + "fu = {street: 1}" + filtering, "Invalid user type literal for fu: field street is not of type text"},
      {coll + "fu = {nosuch: 1, street: 2}" + filtering,
       "Invalid user type literal for fu: field street is not of type text"},
      {coll + "fu = {nosuch: 1}" + filtering, "Unknown field 'nosuch' in value of user defined type address"},
      {coll + "fu = {street: 'a', location: {x: 'q'}}" + filtering,
       "Invalid user type literal for fu: field location is not of type frozen<point>"},
      {coll + "fu = {street: 'a', location: {x: 1, z: 2}}" + filtering,
       "Unknown field 'z' in value of user defined type point"},
      {coll + "fu = 'x'" + filtering, "Invalid STRING constant (x) for \"fu\" of type frozen<address>"},
      {coll + "fu = (1, 2)" + filtering, "Invalid tuple literal for fu: component 0 is not of type text"},
      {coll + "mp['a'] = {x: 'a'}" + filtering, "Invalid user type literal for value(mp): field x is not of type double"},
      {keys + "pk = {'a': 'b'}", "Invalid map literal for pk: value 'b' is not of type int"},
      {keys + "pk = {'a': 1} AND (ck1, ck2) = (['x'], {street: 1})",
       "Invalid user type literal for ck2: field street is not of type text"},
      {keys + "pk = {'a': 1} AND ck1 = ['x'] AND ck2 = {street: 'a'} AND ck3 = (1, 'b', 3)",
       "Invalid tuple literal for ck3: too many elements. Type frozen<tuple<int, text>> expects 2 but got 3"},
  };
  for (const Case& c : cases) {
    auto result = sets.of(c.query).execute(c.query);
    // Ends the whole test at the first statement that is answered, since there is no error to
    // inspect. Mismatches of kind or message below are only recorded, so one run can report
    // several of them.
    ASSERT_FALSE(result) << c.query << ": answered with " << result->rows.size() << " rows";
    // Only this test checks the kind as well. The other refusals in these tests compare just the
    // message.
    EXPECT_EQ(result.error().kind(), ErrorKind::QueryExecution) << c.query;
    EXPECT_EQ(result.error().message(), c.message) << c.query;
  }
}

// CONTAINS KEY takes a map and CONTAINS a collection, frozen or not; any
// other column is refused by its kind before anything else is looked at
// (a null, the literal's type, ALLOW FILTERING), as Cassandra 5.0 refuses
// it, where matching would quietly find no row.
TEST(RestrictionLiteralsTest, ContainsKeyTakesAMapAndContainsACollection) {
  const LiteralSets sets;
  const std::string coll = "SELECT pk FROM set2_collections.collections WHERE ";
  const std::string filtering = " ALLOW FILTERING";
  struct Case {
    std::string query;
    // For a refused case this is the name that the expected message ends with. The cases left
    // empty are checked only for being answered, not for their number of rows.
    std::string column;  // empty: answered
    // Chooses between the two messages. With the default true, column "s" expects "Cannot use
    // CONTAINS KEY on non-map column s"; with false, "ck" expects "Cannot use CONTAINS on
    // non-collection column ck". It has no effect when the column is empty.
    bool key = true;
  };
  // The first four cases put different right-hand sides on the same set column, with and without
  // ALLOW FILTERING, and expect one identical message, which pins the order of the checks. The
  // case with OR shows that the check also reaches a relation nested in parentheses: s CONTAINS
  // 'a' is fine there, and l is the column reported.
  const std::vector<Case> cases = {
      {coll + "s CONTAINS KEY 'a'" + filtering, "s"},
      {coll + "s CONTAINS KEY 'a'", "s"},
      {coll + "s CONTAINS KEY 1" + filtering, "s"},
      {coll + "s CONTAINS KEY null" + filtering, "s"},
      {coll + "l CONTAINS KEY 1" + filtering, "l"},
      {coll + "fs CONTAINS KEY 1" + filtering, "fs"},
      {coll + "fl CONTAINS KEY 'a'" + filtering, "fl"},
      {coll + "pk = 1 AND ck CONTAINS KEY 1" + filtering, "ck"},
      {coll + "t CONTAINS KEY 1" + filtering, "t"},
      {coll + "u CONTAINS KEY 1" + filtering, "u"},
      {coll + "pk = 1 AND (s CONTAINS 'a' OR l CONTAINS KEY 1)" + filtering, "l"},
      {"SELECT pk FROM set2_collections.frozen_keys WHERE ck1 CONTAINS KEY 'x'" + filtering, "ck1"},
      {"SELECT pk FROM set2_collections.statics WHERE sfs CONTAINS KEY 1" + filtering, "sfs"},
      {coll + "ck CONTAINS 1" + filtering, "ck", false},
      {coll + "t CONTAINS 1" + filtering, "t", false},
      {coll + "fu CONTAINS 1" + filtering, "fu", false},
      {coll + "fm CONTAINS KEY 1" + filtering, ""},
      {coll + "m CONTAINS KEY 'one'" + filtering, ""},
      {coll + "fs CONTAINS 1" + filtering, ""},
  };
  for (const Case& c : cases) {
    auto result = sets.of(c.query).execute(c.query);
    if (c.column.empty()) {
      EXPECT_TRUE(result) << c.query << ": " << result.error().to_string();
      // An answered case has no error to compare, so it must not fall through to the assertions
      // below, which expect a refusal.
      continue;
    }
    ASSERT_FALSE(result) << c.query << ": answered with " << result->rows.size() << " rows";
    EXPECT_EQ(result.error().message(), c.key ? "Cannot use CONTAINS KEY on non-map column " + c.column
                                              : "Cannot use CONTAINS on non-collection column " + c.column)
        << c.query;
  }
}

// What Cassandra takes is answered, with Cassandra's rows: strings for
// dates, times, timestamps and addresses; integers for any number, date,
// time or timestamp; results a receiver's type can hold; empty and short
// literals; bind markers (planned, to be bound later).
TEST(RestrictionLiteralsTest, WhatCassandraTakesIsAnswered) {
  const LiteralSets sets;
  const std::string scalars = "SELECT pk FROM set1_types.scalars WHERE ";
  const std::string coll = "SELECT pk FROM set2_collections.collections WHERE ";
  const std::string filtering = " ALLOW FILTERING";
  struct Case {
    std::string query;
    std::size_t rows;
  };
  const std::vector<Case> cases = {
      {scalars + "c_uuid = c1ba125d-f0cb-4dfd-ae99-63c18fb1cb55" + filtering, 1},
      {scalars + "c_inet = '127.0.0.1'" + filtering, 2},
      {scalars + "c_inet = '::1'" + filtering, 1},
      {scalars + "c_inet = '127.1'" + filtering, 2},
      {scalars + "c_inet = '[::1]'" + filtering, 1},
      {scalars + "c_inet = '::ffff:1.2.3.4'" + filtering, 2},
      {scalars + "c_time = '1:2:3'" + filtering, 0},
      {scalars + "c_time = ' 10:20:30'" + filtering, 0},
      {scalars + "c_time = '23:59:59.999999999'" + filtering, 4},
      {scalars + "c_date = '2020-01-01'" + filtering, 0},
      {scalars + "c_date = 1" + filtering, 0},
      {scalars + "c_time = '12:00:00'" + filtering, 0},
      {scalars + "c_time = 1" + filtering, 3},
      {scalars + "c_timestamp = '2020-01-01'" + filtering, 0},
      {scalars + "c_timestamp = 1" + filtering, 2},
      {scalars + "c_decimal = 1" + filtering, 1},
      {scalars + "c_float = 1" + filtering, 1},
      {scalars + "c_double = 1" + filtering, 1},
      {scalars + "c_varint = 1" + filtering, 1},
      {scalars + "c_varint = 99999999999999999999999" + filtering, 0},
      {scalars + "c_boolean = TRUE" + filtering, 16},
      {scalars + "c_bigint = blobAsBigint(0x0000000000000001)" + filtering, 2},
      {scalars + "c_timestamp = blobAsBigint(0x0000000000000001)" + filtering, 2},
      {scalars + "c_blob = blobAsInt(0x00000001)" + filtering, 0},
      {scalars + "c_text = blobAsAscii(0x61)" + filtering, 3},
      {scalars + "c_text = blobAsVarchar(0x61)" + filtering, 3},
      {scalars + "c_timeuuid = minTimeuuid(1)" + filtering, 0},
      {"SELECT pk FROM set1_types.clustering_asc WHERE token(pk) > token('x')", 27},
      {coll + "s CONTAINS 'a'" + filtering, 1},
      {coll + "m['one'] = 1" + filtering, 1},
      {coll + "fs CONTAINS blobAsInt(0x00000001)" + filtering, 1},
      {coll + "fl = []" + filtering, 3},
      {coll + "fs = {}" + filtering, 3},
      {coll + "t = (1, 'a')" + filtering, 0},
      {coll + "t = (1, null, 1.5)" + filtering, 0},
      {coll + "nested = {'a': [{1}]}" + filtering, 0},
      {coll + "sft CONTAINS 1" + filtering, 0},
  };
  for (const Case& c : cases) {
    auto result = sets.of(c.query).execute(c.query);
    // Stops the test at the first refusal, because the rows of a refused result cannot be counted.
    // It also means that the bind marker statements below are not reached in that run.
    ASSERT_TRUE(result) << c.query << ": " << result.error().to_string();
    EXPECT_EQ(result->rows.size(), c.rows) << c.query;
  }
  // The braces make a list of std::string whose backing array lives as long as the loop, so the
  // reference to each concatenated query stays valid. The markers stand as a column's value, an
  // element of an IN list, a map key with its entry, and an argument of a function.
  for (const std::string& marked : {scalars + "pk = ?", scalars + "c_uuid = ?" + filtering,
                                    scalars + "c_int IN (1, ?)" + filtering,
                                    coll + "m[?] = ?" + filtering, coll + "fs CONTAINS blobAsInt(?)" + filtering}) {
    // plan() takes a parsed statement where execute() takes text, hence the explicit parse.
    // Success here means that each marker's place could be given a type without knowing its value.
    auto plan = sets.of(marked).plan(testing::parse(marked));
    EXPECT_TRUE(plan) << marked << ": " << plan.error().to_string();
  }
}

// A function's result meets the type of its place as Cassandra's
// assignment test takes it: read from its bytes where that type reads the
// result's (a blob any, a date an int's, a time or a varint a bigint's, a
// function of several signatures the one whose parameter reads it); the
// partition token is bounded by calls, by token() of calls and operations,
// and by operations of constants, in the token's type. Each count is
// Cassandra 5.0's answer; a conversion that fails is refused with its own
// message wherever its relation restricts the read, in a tuple too, before
// the read is found to filter.
TEST(RestrictionLiteralsTest, ResultsAreReadAsTheTypeTheyMeet) {
  const LiteralSets sets;
  const std::string scalars = "SELECT pk FROM set1_types.scalars WHERE ";
  const std::string filtering = " ALLOW FILTERING";
  // Values are compared by their full bytes: blobAsText(0x7f) matches 2 blobs, while
  // blobAsInt(0x0000007f) is four bytes long and matches none. Token arithmetic wraps at 64 bits:
  // 9223372036854775807 + 1 and 4611686018427387904 * 2 both become the smallest bigint, so 38
  // rows lie above them, against 18 above 1 + 2. The bounds token(1) - 1 and token(1) + 1 leave
  // only token(1) between them, hence 1 row. In the last query COUNT(*) folds the partition into a
  // single row.
  expect_answers(sets, {
      {scalars + "c_blob = blobAsText(0x7f)" + filtering, 2},
      {scalars + "pk = 0 AND c_blob = blobAsText(0x7f)" + filtering, 0},
      {scalars + "pk IN (7, 13) AND c_blob = blobAsText(0x7f)" + filtering, 2},
      {scalars + "c_blob IN (blobAsText(0x7f), blobAsAscii(0x00))" + filtering, 6},
      {scalars + "c_blob > blobAsBigint(0x7f00000000000000)" + filtering, 11},
      {scalars + "c_blob = blobAsInt(0x0000007f)" + filtering, 0},
      {scalars + "c_blob = textAsBlob(blobAsAscii(0x7f))" + filtering, 2},
      {scalars + "c_date = blobAsInt(0x80000000)" + filtering, 1},
      {scalars + "c_time = blobAsBigint(0x0000000000000000)" + filtering, 5},
      {scalars + "c_varint = toUnixTimestamp(blobAsBigint(0x0000000000000001))" + filtering, 1},
      {scalars + "c_bigint = toUnixTimestamp(blobAsBigint(0x0000000000000001))" + filtering, 2},
      {scalars + "token(pk) = token(blobAsInt(0x00000006))", 1},
      {scalars + "token(pk) > token(blobAsInt(0x00000006)) AND token(pk) <= blobAsBigint(0x7000000000000000)", 9},
      {scalars + "token(pk) = blobAsBigint(bigintAsBlob(token(6)))", 1},
      {scalars + "token(pk) = token(0 + 6)", 1},
      {scalars + "token(pk) = token(blobAsInt(0x00000006) + 0)", 1},
      {scalars + "token(pk) > 1 + 2", 18},
      {scalars + "token(pk) > -(1)", 18},
      {scalars + "token(pk) > 9223372036854775807 + 1", 38},
      {scalars + "token(pk) > 4611686018427387904 * 2", 38},
      {scalars + "token(pk) > token(1) - 1 AND token(pk) < token(1) + 1", 1},
      {scalars + "token(pk) > toUnixTimestamp(blobAsBigint(0x0000000000000000))", 18},
      {scalars + "token(pk) > token(blobAsInt(0x))", 38},
      {"SELECT intAsBlob(c_tinyint + 1), minTimeuuid(c_bigint + 1), bigintAsBlob(COUNT(*)) FROM set1_types.scalars "
       "WHERE pk = 1",
       1},
  });
  // Markers inside a call, under a minus sign and within a sum must be planned although the bound
  // cannot be computed yet.
  for (const std::string& marked : {scalars + "token(pk) > token(blobAsInt(?))", scalars + "token(pk) > -?",
                                    scalars + "token(pk) > token(?) + 1"}) {
    auto plan = sets.of(marked).plan(testing::parse(marked));
    EXPECT_TRUE(plan) << marked << ": " << plan.error().to_string();
  }
  // Clustering tables are needed for the refusals below, since some of them depend on which key
  // columns are restricted and in what order.
  const std::string asc = "SELECT pk FROM set1_types.clustering_asc WHERE ";
  const std::string mixed = "SELECT pk FROM set1_types.clustering_mixed WHERE ";
  // Builds the message for bytes that do not form a value of the result type. The function name is
  // passed in lower case, as the messages print it, whatever the spelling in the query. For
  // example, blobAsBigint(0x01) fails because a bigint takes eight bytes and only one is given;
  // blobAsInt(0x01) fails likewise for want of four. The byte 0xfe is neither ASCII, which ends at
  // 0x7f, nor valid UTF-8.
  auto invalid = [](std::string_view function, std::string_view bytes, std::string_view type) {
    return fmt::format("In call to function system.{}, value {} is not a valid binary representation for type {}",
                       function, bytes, type);
  };
  // The key's shape is checked before the conversion: with a = 1 present, b > blobAsText(0xfe)
  // fails on its bytes, but without it the complaint is that "a" is not restricted. The SELECT
  // cases show that arguments are not widened: c_int + 1 is an int and is refused where a bigint
  // or a timestamp is wanted, whereas c_bigint + 1 was accepted by minTimeuuid in the list above.
  expect_refusals(sets, {
      {asc + "pk = 'a' AND c_ascii = 'a' AND c_bigint = blobAsBigint(0x01)", invalid("blobasbigint", "0x01", "bigint")},
      {asc + "pk = 'a' AND c_ascii > blobAsAscii(0xfe)", invalid("blobasascii", "0xfe", "ascii")},
      {asc + "pk = 'a' AND c_ascii IN (blobAsAscii(0xfe), 'b')", invalid("blobasascii", "0xfe", "ascii")},
      {asc + "pk = 'a' AND (c_ascii, c_bigint) > ('a', blobAsBigint(0x01))", invalid("blobasbigint", "0x01", "bigint")},
      {mixed + "pk = 1 AND a = 1 AND b > blobAsText(0xfe)", invalid("blobastext", "0xfe", "text")},
      {mixed + "pk IN (1, 2) AND a = 1 AND b > blobAsText(0xfe)", invalid("blobastext", "0xfe", "text")},
      {mixed + "pk = 1 AND a > blobAsInt(0x01)", invalid("blobasint", "0x01", "int")},
      {mixed + "pk = 1 AND b > blobAsText(0xfe)",
       "PRIMARY KEY column \"b\" cannot be restricted as preceding column \"a\" is not restricted"},
      {mixed + "token(pk) > token(blobAsInt(0x01))", invalid("blobasint", "0x01", "int")},
      {scalars + "token(pk) > blobAsBigint(0x01)", invalid("blobasbigint", "0x01", "bigint")},
      {scalars + "token(pk) = token(null)", "Invalid null token value"},
      {"SELECT minTimeuuid(toDate(c_timestamp)) FROM set1_types.scalars",
       "Type error: system.todate(c_timestamp) cannot be passed as argument 0 of function system.mintimeuuid of type "
       "timestamp"},
      {"SELECT intAsBlob(toDate(c_timestamp)) FROM set1_types.scalars",
       "Type error: system.todate(c_timestamp) cannot be passed as argument 0 of function system.intasblob of type int"},
      {"SELECT minTimeuuid(CAST(c_int AS text)) FROM set1_types.scalars WHERE pk = 1",
       "Type error: cast(c_int as text) cannot be passed as argument 0 of function system.mintimeuuid of type timestamp"},
      {"SELECT minTimeuuid(c_int + 1) FROM set1_types.scalars WHERE pk = 1",
       "Type error: c_int + 1 cannot be passed as argument 0 of function system.mintimeuuid of type timestamp"},
      {"SELECT bigintAsBlob(c_int + 1) FROM set1_types.scalars WHERE pk = 1",
       "Type error: c_int + 1 cannot be passed as argument 0 of function system.bigintasblob of type bigint"},
      {"SELECT intAsBlob(COUNT(*)) FROM set1_types.scalars WHERE pk = 1",
       "Type error: count cannot be passed as argument 0 of function system.intasblob of type int"},
  });
}

// A call of a function of several signatures in a WHERE clause (toDate,
// toTimestamp, toUnixTimestamp, a cast) is resolved as Cassandra resolves
// it: by the signatures whose result its place reads, then by the one its
// argument is exactly (an integer literal an int, 1.5 a double, a call its
// result type), else the only one its argument is read as. None, or
// several, refuse it before any row is read, whatever the place: a column,
// an IN list, a tuple, the token, token()'s argument, a function's
// parameter, a bind marker. Each count is Cassandra 5.0's answer.
TEST(RestrictionLiteralsTest, CallsOfSeveralSignaturesResolveByTheirPlace) {
  const LiteralSets sets;
  const std::string scalars = "SELECT pk FROM set1_types.scalars WHERE ";
  const std::string filtering = " ALLOW FILTERING";
  // Nested calls are resolved from the place inwards. In token(CAST(1.5 AS int)) the key is an
  // int, so the cast's result fits; 1.5 is exactly a double, which picks the signature from
  // double, and the row with key 1 is found. In CAST(CAST(1 AS bigint) AS int) the inner call
  // yields a bigint, which picks the outer signature exactly.
  expect_answers(sets, {
      {scalars + "c_bigint = toUnixTimestamp(toDate(minTimeuuid(1)))" + filtering, 3},
      {scalars + "c_timestamp = CAST(1 AS bigint)" + filtering, 2},
      {scalars + "c_int = CAST(1.5 AS int)" + filtering, 2},
      {scalars + "c_int = CAST(CAST(1 AS bigint) AS int)" + filtering, 2},
      {scalars + "c_text = CAST('e' AS text)" + filtering, 0},
      {scalars + "c_date = toDate(blobAsBigint(0x0000000000000001))" + filtering, 1},
      {scalars + "token(pk) = token(CAST(1.5 AS int))", 1},
      {scalars + "token(pk) > toUnixTimestamp(minTimeuuid(1))", 18},
  });
  // Used when no signature's result can be read by the place. The name and the list are passed
  // separately because they differ in form: a function called by name appears as written but in
  // lower case, without "system.", while CAST appears as system.cast_as_int. The signatures carry
  // the prefix in both cases.
  auto none = [](std::string_view name, std::string_view signatures) {
    return fmt::format("Invalid call to function {}, none of its type signatures match (known type signatures: {})",
                       name, signatures);
  };
  // Used when several signatures remain and the argument is exactly none of them. The list must
  // hold just the candidates still in play, which can be fewer than the function has.
  auto ambiguous = [](std::string_view name, std::string_view signatures) {
    return fmt::format("Ambiguous call to function {} (can be matched by following signatures: {}): use type casts "
                       "to disambiguate",
                       name, signatures);
  };
  // The order of the signatures is part of the expected text, because the messages are compared
  // whole.
  const std::string to_date = "system.todate : (timeuuid) -> date, system.todate : (timestamp) -> date";
  const std::string to_unix = "system.tounixtimestamp : (timeuuid) -> bigint, system.tounixtimestamp : (timestamp) -> "
                              "bigint, system.tounixtimestamp : (date) -> bigint";
  // The casts to int and to bigint, from every other number.
  auto casts_to = [](std::string_view target, std::initializer_list<std::string_view> sources) {
    std::string out;
    for (std::string_view source : sources) {
      out += fmt::format("{}system.cast_as_{} : ({}) -> {}", out.empty() ? "" : ", ", target, source, target);
    }
    return out;
  };
  // There is no signature from int to int, and this decides the ambiguous cases below: the literal
  // 1 is exactly an int, finds no exact match, and can be read as several of the listed types.
  const std::string to_int =
      casts_to("int", {"bigint", "counter", "decimal", "double", "float", "smallint", "tinyint", "varint"});
  const std::string to_bigint =
      casts_to("bigint", {"counter", "decimal", "double", "float", "int", "smallint", "tinyint", "varint"});
  // The same cast can fail in two ways, depending on its place. pk = CAST(1 AS int) has a result
  // the column reads, but its argument fits several signatures, so it is ambiguous. token(pk) >
  // CAST(1 AS int) matches none, because a bigint token does not read an int result. CAST(1.5 AS
  // double) is left with decimal and float only, as no signature takes a double. A null argument
  // brings the same list as to_int without counter.
  expect_refusals(sets, {
      {scalars + "c_int = toDate(minTimeuuid(1))" + filtering, none("todate", to_date)},
      {scalars + "c_int = to_date(minTimeuuid(1))" + filtering,
       none("to_date", "system.to_date : (timeuuid) -> date, system.to_date : (timestamp) -> date")},
      {scalars + "c_int = toUnixTimestamp(minTimeuuid(1))" + filtering, none("tounixtimestamp", to_unix)},
      {scalars + "c_timeuuid = minTimeuuid(toDate(minTimeuuid(1)))" + filtering, none("todate", to_date)},
      {scalars + "token(pk) > toDate(minTimeuuid(1))", none("todate", to_date)},
      {scalars + "token(pk) = token(toUnixTimestamp(minTimeuuid(1)))", none("tounixtimestamp", to_unix)},
      {scalars + "pk = CAST(1 AS bigint)", none("system.cast_as_bigint", to_bigint)},
      {scalars + "c_int IN (1, CAST(2 AS bigint))" + filtering, none("system.cast_as_bigint", to_bigint)},
      {scalars + "token(pk) = token(CAST(1 AS bigint))", none("system.cast_as_bigint", to_bigint)},
      {scalars + "token(pk) > CAST(1 AS int)", none("system.cast_as_int", to_int)},
      {scalars + "c_bigint = cast_as_int(2.5)" + filtering, none("cast_as_int", to_int)},
      {scalars + "pk = CAST(1 AS int)", ambiguous("system.cast_as_int", to_int)},
      {scalars + "token(pk) = token(CAST(1 AS int))", ambiguous("system.cast_as_int", to_int)},
      {"SELECT a FROM set1_types.clustering_mixed WHERE pk = 1 AND (a, b) = (CAST(1 AS int), 'a')",
       ambiguous("system.cast_as_int", to_int)},
      {scalars + "c_double = CAST(1.5 AS double)" + filtering,
       ambiguous("system.cast_as_double", "system.cast_as_double : (decimal) -> double, system.cast_as_double : "
                                          "(float) -> double")},
      {scalars + "c_int = CAST(null AS int)" + filtering,
       ambiguous("system.cast_as_int",
                 casts_to("int", {"bigint", "decimal", "double", "float", "smallint", "tinyint", "varint"}))},
      {scalars + "c_date = toDate(?)" + filtering, ambiguous("todate", to_date)},
  });
}

// A statement run again with other values reuses its plan, and the values
// are checked all the same.
TEST(RestrictionLiteralsTest, ValuesOfAReusedPlanAreChecked) {
  // Opens the generated data through CoreDatabase and keeps that one instance for all four
  // statements below, which differ only in the literal after the equals sign.
  auto db = CoreDatabase::open(test::generated_set("oa", "set1_types") / "data", Config::default_config(),
                               std::make_shared<corpus::ReferenceClock>());
  ASSERT_TRUE(db) << db.error().to_string();
  const std::string select = "SELECT c_inet FROM set1_types.scalars WHERE c_inet = ";
  // Two accepted values come first, so that by the time the bad ones run the statement has already
  // been answered with good values. Only acceptance is checked here, not the number of rows.
  for (const char* address : {"'127.0.0.1'", "'10.0.0.1'"}) {
    auto answered = (*db)->execute(select + address + " ALLOW FILTERING");
    EXPECT_TRUE(answered) << address << ": " << answered.error().to_string();
  }
  // A string is the right kind for an inet column, so this value can only be refused when it is
  // converted. The refusal has to come from this run's own value, since the two runs before it
  // succeeded.
  auto refused = (*db)->execute(select + "'nonsense' ALLOW FILTERING");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Unable to make inet address from 'nonsense'");
  // Here the kind of the constant changes as well, from a string to an integer, and the message
  // must be the one for a wrong kind, not the one for a failed conversion.
  auto kind = (*db)->execute(select + "1 ALLOW FILTERING");
  ASSERT_FALSE(kind);
  EXPECT_EQ(kind.error().message(), "Invalid INTEGER constant (1) for \"c_inet\" of type inet");
}

}  // namespace
}  // namespace hx::query
