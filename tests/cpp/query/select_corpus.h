// The SELECT query corpus (tests/data/cassandra-generated/queries/) and its
// comparison with Cassandra's committed answers, shared by every test that
// answers it through one of our doors (the executor, the streamed SELECT,
// ...). Each door only turns a statement into a result set; the corpus,
// the list of known differences and the row-by-row comparison live here.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/error.h"
#include "engine/storage_engine.h"
#include "query/core_database.h"
#include "query/result.h"
#include "query/row_eval.h"
#include "test_support/cassandra_rows_json.h"

namespace hx::query::corpus {

// The time Cassandra's answers were taken at.
inline constexpr std::int64_t kReferenceNow = 1735689600;

class ReferenceClock final : public Clock {
 public:
  std::int64_t now_seconds() const override { return kReferenceNow; }
};

struct Corpus {
  std::string format;
  std::string set;
};

void PrintTo(const Corpus& c, std::ostream* os);

// Every (format, set) the corpus answers.
std::vector<Corpus> corpora();

// The name of a corpus test case, "<format>_<set>".
std::string case_name(const ::testing::TestParamInfo<Corpus>& info);

// The storage engine of the set's data directory, schemas from its
// schema.cql.
Result<std::shared_ptr<StorageEngine>> open_engine(const Corpus& c);

// The corpus's statements of a set, in the corpus's order.
std::vector<std::string> statements(const Corpus& c);

// Our answer to one statement: its columns and its rows in order.
using Answerer = std::function<Result<ResultSet>(const std::string& query)>;

// Per "keyspace.table": a column's name in the set's schema.cql, which the
// corpus is written against, and its name in the engine's schema. Without
// schema files the engine names key columns as Cassandra names unnamed keys
// ("key", "key2", "column1", ...), so the statements and the answers' column
// names are read under those names.
using ColumnRenames = std::map<std::string, std::map<std::string, std::string>>;

// The key columns of each table of the set's schema.cql, renamed position by
// position to the key columns of the engine's schema of that table.
ColumnRenames key_renames(const Corpus& c, const StorageEngine& engine);

// The statement with every identifier outside string literals that names a
// renamed column of its FROM table replaced by the engine's name.
std::string rename_columns(const std::string& query, const ColumnRenames& renames);

// The statement with each value that a WHERE relation compares with (the
// right side of a relation, the items of an IN list or of a tuple it
// compares with, a token() bound) written as a bind marker, a sign before a
// number included: the text a client prepares to run with those values.
// Values inside a function call, a collection literal or a subscript stay.
// The text itself when it has none, or when it does not lex.
std::string with_markers(const std::string& query);

struct CheckOptions {
  // Given: every statement is renamed before it is answered.
  const ColumnRenames* renames = nullptr;
  // Whether a listed statement that now agrees fails the test. A door that
  // reads other schemas than the list was written against (discovered ones)
  // may answer where the list's door cannot.
  bool fail_when_listed_agrees = true;
};

// Column types of every table of the engine, by "keyspace.table" and column
// name.
std::map<std::string, std::map<std::string, CqlType>> table_types(const StorageEngine& engine);

// The first difference between Cassandra's answer to a statement (a line of
// an answers file: its columns and rows, or its refusal) and ours; empty
// when they agree. `renames`, when given, maps the answer's column names to
// ours (see ColumnRenames).
std::string difference_of(const test::Json& answer, const Result<ResultSet>& result,
                          const std::map<std::string, CqlType>& types,
                          const std::map<std::string, std::string>* renames = nullptr);

// A door a SELECT comes in by, giving its whole result: `execute`,
// `execute` with a row sink (rows handed over as they are read, then what
// the result holds), and the streamed SELECT, by name.
using Door = std::function<Result<ResultSet>(const CoreDatabase&, const std::string&)>;
const std::vector<std::pair<std::string, Door>>& select_doors();

// Answers every statement of the corpus and compares with Cassandra: the
// same refusals, the same rows as name-to-value maps, in Cassandra's order.
// A difference not listed in known-differences.tsv fails the test, and so
// does a listed statement that now agrees (unless the options say not).
void check_answers(const Corpus& c, const StorageEngine& engine, const Answerer& answer,
                   const CheckOptions& options = {});

}  // namespace hx::query::corpus
