// Every SELECT of the query corpus (tests/data/cassandra-generated/queries/)
// through our executor, against Cassandra's committed answers on the same
// data directory: the same refusals, and the same rows as name-to-value
// maps, in Cassandra's order.
//
// Statements whose answers still differ (SELECT features the parser cannot
// read yet, intended differences such as an integer SUM that overflows) are
// listed in queries/known-differences.tsv. Any other difference fails, and so
// does a listed statement that now agrees, so the list can only shrink.
#include <gtest/gtest.h>

#include <memory>

#include "query/select_corpus.h"
#include "query/select_executor.h"

namespace hx::query {
namespace {

class SelectCorpusTest : public ::testing::TestWithParam<corpus::Corpus> {};

TEST_P(SelectCorpusTest, AnswersAreCassandras) {
  auto engine = corpus::open_engine(GetParam());
  ASSERT_TRUE(engine) << engine.error().to_string();
  const SelectExecutor executor(*engine, std::make_shared<corpus::ReferenceClock>());
  corpus::check_answers(GetParam(), **engine, [&](const std::string& query) { return executor.execute(query); });
}

INSTANTIATE_TEST_SUITE_P(Generated, SelectCorpusTest, ::testing::ValuesIn(corpus::corpora()), corpus::case_name);

}  // namespace
}  // namespace hx::query
