// The refusals of WHERE relations carry Cassandra's own messages: for every
// statement of the Cassandra 5.0 corpus that Cassandra refuses while it
// builds its restrictions (several relations on a column, a relation on an
// element, !=, SELECT DISTINCT beside a row's column or ordered by one, or
// leaving out a key column, clustering columns out of their order or after a
// slice, null compared with a counter, a read that must filter without ALLOW
// FILTERING), checks its ORDER BY or its functions' arguments, or reads their
// values (null compared with a column or bounding token(), a function's
// result that is no value of its type, a blob's bytes that are no text,
// timeuuids of another version compared by MIN or MAX, a multi-column
// relation the read must filter by, a function's result of a type its
// place does not take, a time function none of whose signatures gives what
// its place reads, an operation none or several of whose signatures fit
// its operands and place), types the select list's terms (a term whose type
// nothing gives, a constant its collection's type does not take, a function
// that does not exist or none or several of whose signatures take its
// arguments, SUM or AVG of an argument none or several of their types take,
// a function of any type given an argument of none, a cast to a type nothing
// casts to, a cast in a WHERE clause to a type no cast function gives), reads
// a date or timestamp text it does not take (a date beyond a date's days) or fails an operation of a row's values (a
// division by zero), or selects an element or slice of a list or of a
// column that is no collection, our message is the one in Cassandra's
// answer; SELECT DISTINCT JSON, which CQL's grammar refuses, is a parse
// error naming the input Cassandra's parser names; an element compared by
// IN, LIKE or CONTAINS, and a column as or inside the term a relation
// compares with, which CQL's grammar refuses, are parse errors naming the input
// Cassandra's parser names. (The corpus test compares refusals, not their
// messages.)
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine_fixtures.h"
#include "query/select_corpus.h"
#include "query/select_executor.h"
#include "test_support/cassandra_rows_json.h"

namespace hx::query {
namespace {

namespace fs = std::filesystem;

// The exceptions of Cassandra's refusals compared here.
constexpr std::array<std::string_view, 4> kRefusals = {"InvalidRequestException: ", "MarshalException: ",
                                                       "RuntimeException: ", "OperationExecutionException: "};
constexpr std::array<std::string_view, 55> kRelationMessages = {
    "cannot be restricted by more than one relation",
    "More than one restriction was found for the",
    "cannot be restricted by both an equality and an inequality relation",
    "can only be restricted by CONTAINS, CONTAINS KEY, or map-entry equality",
    "cannot be restricted by two inequalities not starting with the same column",
    "Indexes on list entries",
    "cannot be used as a map",
    "Only EQ relations are supported on map entries",
    "Unsupported \"!=\" relation",
    "SELECT DISTINCT with WHERE clause",
    "cannot be restricted (preceding column",
    "Clustering columns must appear in the PRIMARY KEY order in multi-column relations",
    "appeared twice in a relation",
    "Invalid null value in condition for column",
    "Invalid null value for column",
    "Unsupported null",
    "Invalid UUID version",
    "is not a valid value for its declared return type",
    "Invalid null token value",
    "ORDER BY is only supported when the partition key is restricted",
    "Order by is currently only supported on the clustered columns",
    "Order by currently only supports the ordering of columns",
    "Unsupported order by relation",
    "Invalid null value for counter increment/decrement",
    "SELECT DISTINCT queries must only request partition key columns and/or static columns",
    "SELECT DISTINCT queries must request all the partition key columns",
    "Cannot execute this query as it might involve data filtering",
    "Multi-column slice restrictions cannot be used for filtering.",
    "Multicolumn IN filters are not supported",
    "is not a valid binary representation for type",
    "cannot be passed as argument",
    "Type error: cannot assign result of function",
    "in selection clause (try using a cast to force a type)",
    "for \"[selection]\" of type",
    // toDate, toTimestamp or toUnixTimestamp of a result its place does not
    // read (a cast's signatures Cassandra lists in no fixed order).
    "none of its type signatures match (known type signatures: system.to",
    "Ambiguous call to function to",
    "operation with args",
    "operation is not supported between",
    "Unknown function '",
    "Cannot infer type of argument",
    "Unable to convert '",
    "the operation '",
    // A cast to a type nothing casts to, naming the first column the select
    // list read before it (not always the cast's argument).
    "cannot be cast to",
    // An element or slice of a list, or of a column that is no collection.
    "selection is only allowed on sets and maps",
    "Invalid element selection: ",
    "Invalid slice selection: ",
    // SUM or AVG of an argument none or several of their number types take
    // (their signatures in no fixed order).
    "none of its type signatures match (known type signatures: system.sum",
    "none of its type signatures match (known type signatures: system.avg",
    "Ambiguous call to function sum",
    "Ambiguous call to function avg",
    // A cast in a WHERE clause to a type no cast function gives.
    "Unknown function system.cast_as_",
    // A date or timestamp text Cassandra does not read.
    "is greater than max supported date",
    "is less than min supported date",
    "to a formatted date (long)",
    "Unable to parse a date/time from",
};

// Cassandra lists a function's signatures in an order that changes from run
// to run (its hash of them: a cast's, SUM's, AVG's): the list compares as a
// set.
std::string signatures_sorted(std::string message) {
  for (const std::string_view opening : {"(known type signatures: ", "(can be matched by following signatures: "}) {
    const std::size_t start = message.find(opening);
    if (start == std::string::npos) continue;
    const std::size_t from = start + opening.size();
    const std::size_t end = opening.starts_with("(known") ? message.rfind(')') : message.find("): use type casts");
    if (end == std::string::npos || end < from) continue;
    std::vector<std::string> items;
    std::string_view list = std::string_view(message).substr(from, end - from);
    for (std::size_t at = 0; at <= list.size();) {
      const std::size_t comma = list.find(", ", at);
      items.emplace_back(list.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at));
      if (comma == std::string_view::npos) break;
      at = comma + 2;
    }
    std::sort(items.begin(), items.end());
    std::string sorted;
    for (const std::string& item : items) sorted += (sorted.empty() ? "" : ", ") + item;
    message.replace(from, end - from, sorted);
  }
  return message;
}

TEST(RelationMessages, AreCassandras) {
  // c[k] IN / LIKE / CONTAINS ...
  static const std::regex kElementRelation(R"(\w+\[[^\]]*\] (IN|LIKE|CONTAINS)\b)");
  static const std::regex kNoViableInput(R"(no viable alternative at input '([^']*)')");
  std::size_t checked = 0;
  std::size_t terms = 0;
  for (const corpus::Corpus& c : corpus::corpora()) {
    if (c.format != "oa") continue;
    auto engine = corpus::open_engine(c);
    ASSERT_TRUE(engine) << engine.error().to_string();
    const SelectExecutor executor(*engine, std::make_shared<corpus::ReferenceClock>());
    const fs::path answers = test::generated_root() / "queries" / c.format / (c.set + ".jsonl");
    for (const std::string& line : test::read_lines(answers.string())) {
      const test::Json answer = test::parse_exact(line);
      if (!answer.contains("error")) continue;
      const std::string query = answer.at("query").get<std::string>();
      const std::string error = answer.at("error").get<std::string>();
      std::smatch element;
      if (error.starts_with("SyntaxException: ") && std::regex_search(query, element, kElementRelation)) {
        const auto result = executor.execute(query);
        ASSERT_FALSE(result) << query;
        EXPECT_EQ(result.error().kind(), ErrorKind::CqlParse) << query;
        EXPECT_TRUE(result.error().message().starts_with("no viable alternative at input '" + element[1].str() + "'"))
            << query << ": " << result.error().message();
        ++checked;
        continue;
      }
      // SELECT DISTINCT JSON: JSON comes first, or names a column.
      if (error.starts_with("SyntaxException: ") && query.find("DISTINCT JSON") != std::string::npos) {
        const auto result = executor.execute(query);
        ASSERT_FALSE(result) << query;
        EXPECT_EQ(result.error().kind(), ErrorKind::CqlParse) << query;
        EXPECT_EQ(result.error().message(), error.substr(error.find("no viable alternative"))) << query;
        ++checked;
        continue;
      }
      // A column as or inside the term a relation compares with: refused at
      // the token Cassandra's parser names.
      std::smatch input;
      if (error.starts_with("SyntaxException: ") && std::regex_search(error, input, kNoViableInput)) {
        const auto result = executor.execute(query);
        if (!result && result.error().message().find(" the term of a WHERE relation)") != std::string::npos) {
          EXPECT_EQ(result.error().kind(), ErrorKind::CqlParse) << query;
          EXPECT_TRUE(result.error().message().starts_with("no viable alternative at input '" + input[1].str() + "'"))
              << query << ": " << result.error().message();
          ++checked;
          ++terms;
          continue;
        }
      }
      const auto refusal = std::find_if(kRefusals.begin(), kRefusals.end(),
                                        [&](std::string_view prefix) { return error.starts_with(prefix); });
      if (refusal == kRefusals.end()) continue;
      const std::string expected = error.substr(refusal->size());
      const bool relation = std::any_of(kRelationMessages.begin(), kRelationMessages.end(),
                                        [&](std::string_view m) { return expected.find(m) != std::string::npos; });
      if (!relation) continue;
      const auto result = executor.execute(query);
      ASSERT_FALSE(result) << query;
      EXPECT_EQ(signatures_sorted(result.error().message()), signatures_sorted(expected)) << query;
      ++checked;
    }
  }
  EXPECT_GT(checked, 50u);
  EXPECT_GT(terms, 30u);
}

}  // namespace
}  // namespace hx::query
