// Every SELECT of the query corpus through our executor, on each generated
// data directory with its schema.cql registered, against Cassandra's
// committed answers (see select_corpus.h).
#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "engine/engine_fixtures.h"
#include "engine/storage_engine.h"
#include "query/select_corpus.h"
#include "query/select_executor.h"

namespace hx::query {
namespace {

using corpus::Corpus;

class SelectCorpusTest : public ::testing::TestWithParam<Corpus> {};

TEST_P(SelectCorpusTest, AnswersAreCassandras) {
  const Corpus& c = GetParam();
  StorageEngineOptions options;
  options.registry = test::registry_for(corpus::set_dir(c));
  auto engine = StorageEngine::open(corpus::set_dir(c) / "data", std::move(options));
  ASSERT_TRUE(engine) << engine.error().to_string();
  const SelectExecutor executor(*engine, std::make_shared<corpus::FixedClock>());
  corpus::check_corpus(c, corpus::table_types(**engine),
                       [&](const std::string& statement) { return executor.execute(statement); });
}

INSTANTIATE_TEST_SUITE_P(Generated, SelectCorpusTest, ::testing::ValuesIn(corpus::corpora()),
                         [](const ::testing::TestParamInfo<Corpus>& info) { return corpus::corpus_name(info.param); });

}  // namespace
}  // namespace hx::query
