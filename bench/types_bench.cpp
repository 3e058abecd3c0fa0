// Type-text parsing throughput over the column types a schema typically holds.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "types/cql_type.h"

namespace {

const std::vector<std::string>& realistic_type_texts() {
  static const std::vector<std::string> texts = {
      "int",
      "text",
      "bigint",
      "uuid",
      "timestamp",
      "boolean",
      "varchar",
      "decimal",
      "timeuuid",
      "blob",
      "list<text>",
      "set<uuid>",
      "map<text, int>",
      "frozen<list<int>>",
      "map<text, frozen<list<bigint>>>",
      "frozen<tuple<int, text, timestamp>>",
      "frozen<address>",
      "list<frozen<Address>>",
      "map<uuid, frozen<map<text, frozen<set<inet>>>>>",
      "tuple<text, frozen<map<int, frozen<list<double>>>>, boolean>",
  };
  return texts;
}

void BM_ParseCqlType(benchmark::State& state) {
  const auto& texts = realistic_type_texts();
  for (auto _ : state) {
    for (const std::string& text : texts) {
      auto parsed = hx::parse_cql_type(text);
      benchmark::DoNotOptimize(parsed);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(texts.size()));
}
BENCHMARK(BM_ParseCqlType);

}  // namespace
