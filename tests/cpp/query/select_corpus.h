// The SELECT query corpus (tests/data/cassandra-generated/queries/) and its
// comparison with Cassandra's committed answers, shared by every test that
// answers it through one of our doors (the executor, the streamed SELECT,
// ...). Each door only turns a statement into a result set; the corpus,
// the list of known differences and the row-by-row comparison live here.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/error.h"
#include "engine/storage_engine.h"
#include "query/result.h"
#include "query/row_eval.h"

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

// Our answer to one statement: its columns and its rows in order.
using Answerer = std::function<Result<ResultSet>(const std::string& query)>;

// Answers every statement of the corpus and compares with Cassandra: the
// same refusals, the same rows as name-to-value maps, in Cassandra's order.
// A difference not listed in known-differences.tsv fails the test, and so
// does a listed statement that now agrees.
void check_answers(const Corpus& c, const StorageEngine& engine, const Answerer& answer);

}  // namespace hx::query::corpus
