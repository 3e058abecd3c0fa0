// Statement parse throughput (statements per second) of a mixed corpus of
// SELECT and INSERT statements, as the query and write paths see them.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "cql/dml/insert_parser.h"
#include "cql/select/select_parser.h"

namespace {

// Times the SELECT and INSERT parsers over one fixed list of statement texts. The mixed case sends
// each text to the parser its flag names, while the other two first filter the list into plain
// strings, so that their timed loops hold no branch on the kind. One iteration parses a whole
// list, which is why the totals multiply the iteration count by the list's size.
struct Statement {
  bool select;
  std::string text;
};

// The flag alone picks the parser in the mixed case and the list in the filtered ones, so a new
// entry's flag has to agree with its text.
std::vector<Statement> corpus() {
  return {
      {true, "SELECT * FROM ks.users WHERE id = 42"},
      {true, "SELECT name, email AS e, WRITETIME(email) FROM ks.users WHERE id = ? LIMIT 10"},
      {true, "SELECT k, c, v FROM ks.events WHERE k = 'tenant-1' AND c >= 100 AND c < 200 ORDER BY c DESC "
             "PER PARTITION LIMIT 5 LIMIT 100 ALLOW FILTERING"},
      {true, "SELECT COUNT(*) AS n, MAX(v) FROM ks.metrics WHERE token(k) > token(5) AND tags CONTAINS 'x' "
             "GROUP BY k"},
      {true, "SELECT * FROM t WHERE a IN (1, 2, 3, 4, 5) AND (b = 'x' OR b = 'y') AND d IS NOT NULL"},
      {false, "INSERT INTO ks.users (id, name, email) VALUES (42, 'Ada', 'ada@example.com')"},
      {false, "INSERT INTO ks.events (k, c, v, tags) VALUES ('tenant-1', 150, 2.5, {'a', 'b'}) USING TTL 86400"},
      {false, "INSERT INTO ks.metrics (k, ts, vals) VALUES (?, ?, [1, 2, 3, 4]) IF NOT EXISTS USING TIMESTAMP 5"},
      {false, "INSERT INTO ks.t (id, m) VALUES (0e1f2a3b-4c5d-6e7f-8a9b-0c1d2e3f4a5b, {'k1': 1, 'k2': 2})"},
      {false, "INSERT INTO ks.docs JSON '{\"id\": 1, \"body\": \"it''s\"}'"},
  };
}

void BM_ParseMixedCorpus(benchmark::State& state) {
  const auto statements = corpus();
  std::size_t bytes = 0;
  for (const auto& s : statements) bytes += s.text.size();
  for (auto _ : state) {
    for (const auto& s : statements) {
      if (s.select) {
        auto r = hx::cql::parse_select(s.text);
        // Nothing else reads the result; without this the compiler could drop the work that
        // produces it.
        benchmark::DoNotOptimize(r);
      } else {
        auto r = hx::cql::parse_insert(s.text);
        benchmark::DoNotOptimize(r);
      }
    }
  }
  // With these ten statements, 3 iterations count as 30 items.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * statements.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ParseMixedCorpus);

void BM_ParseSelectOnly(benchmark::State& state) {
  std::vector<std::string> selects;
  // The returned vector lives until this loop ends, so the texts kept for the timed loop are
  // copied out of it.
  for (const auto& s : corpus()) {
    if (s.select) selects.push_back(s.text);
  }
  for (auto _ : state) {
    for (const auto& text : selects) {
      auto r = hx::cql::parse_select(text);
      benchmark::DoNotOptimize(r);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * selects.size()));
}
BENCHMARK(BM_ParseSelectOnly);

void BM_ParseInsertOnly(benchmark::State& state) {
  std::vector<std::string> inserts;
  for (const auto& s : corpus()) {
    if (!s.select) inserts.push_back(s.text);
  }
  for (auto _ : state) {
    for (const auto& text : inserts) {
      auto r = hx::cql::parse_insert(text);
      benchmark::DoNotOptimize(r);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * inserts.size()));
}
BENCHMARK(BM_ParseInsertOnly);

}  // namespace
