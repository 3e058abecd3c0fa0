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

#include <filesystem>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "engine/engine_fixtures.h"
#include "engine/storage_engine.h"
#include "engine/table_reads.h"
#include "query/select_executor.h"
#include "test_support/cassandra_rows_json.h"

namespace hx::query {
namespace {

namespace fs = std::filesystem;
using test::Json;

constexpr std::int64_t kCorpusNow = 1735689600;

class CorpusClock final : public Clock {
 public:
  std::int64_t now_seconds() const override { return kCorpusNow; }
};

// The type a computed value (an aggregate, a write time) is shown as.
std::optional<CqlType> type_of_value(const Value& v) {
  using K = Value::Kind;
  using C = CqlType::Kind;
  switch (v.kind()) {
    case K::Boolean: return CqlType(C::Boolean);
    case K::TinyInt: return CqlType(C::TinyInt);
    case K::SmallInt: return CqlType(C::SmallInt);
    case K::Integer: return CqlType(C::Int);
    case K::BigInt: return CqlType(C::BigInt);
    case K::Counter: return CqlType(C::Counter);
    case K::Float32: return CqlType(C::Float);
    case K::Float: return CqlType(C::Double);
    case K::Decimal: return CqlType(C::Decimal);
    case K::Varint: return CqlType(C::Varint);
    case K::Text: return CqlType(C::Text);
    case K::Blob: return CqlType(C::Blob);
    case K::Timestamp: return CqlType(C::Timestamp);
    case K::Date: return CqlType(C::Date);
    case K::Time: return CqlType(C::Time);
    case K::Uuid: return CqlType(C::Uuid);
    case K::Inet: return CqlType(C::Inet);
    case K::Duration: return CqlType(C::Duration);
    default: return std::nullopt;
  }
}

struct Corpus {
  std::string format;
  std::string set;
};

// (format, set, statement) of each listed known difference.
using KnownDifferences = std::set<std::tuple<std::string, std::string, std::string>>;

const KnownDifferences& known_differences() {
  static const KnownDifferences known = [] {
    KnownDifferences out;
    const fs::path path = test::generated_root() / "queries" / "known-differences.tsv";
    for (const std::string& line : test::read_lines(path.string())) {
      if (line.empty() || line.starts_with("#")) continue;
      const size_t a = line.find('\t');
      const size_t b = line.find('\t', a + 1);
      const size_t c = line.find('\t', b + 1);
      if (a == std::string::npos || b == std::string::npos || c == std::string::npos) continue;
      out.emplace(line.substr(0, a), line.substr(a + 1, b - a - 1), line.substr(b + 1, c - b - 1));
    }
    return out;
  }();
  return known;
}

void PrintTo(const Corpus& c, std::ostream* os) { *os << c.format << "/" << c.set; }

class SelectCorpusTest : public ::testing::TestWithParam<Corpus> {};

TEST_P(SelectCorpusTest, AnswersAreCassandras) {
  const Corpus& c = GetParam();
  const fs::path set_dir = test::generated_set(c.format, c.set);
  const fs::path answers = test::generated_root() / "queries" / c.format / (c.set + ".jsonl");
  ASSERT_TRUE(fs::exists(answers)) << answers;
  const auto registry = test::registry_for(set_dir);
  StorageEngineOptions options;
  options.registry = registry;
  auto engine = StorageEngine::open(set_dir / "data", std::move(options));
  ASSERT_TRUE(engine) << engine.error().to_string();
  const SelectExecutor executor(*engine, std::make_shared<CorpusClock>());

  // Column types of every table, by "keyspace.table" and column name.
  std::map<std::string, std::map<std::string, CqlType>> table_types;
  for (const std::string& key : (*engine)->table_keys()) {
    auto set = (*engine)->read_set(key);
    if (!set) continue;
    auto layout = table_layout(*set);
    if (!layout) continue;
    auto& types = table_types[key];
    const ColumnLayout& l = **layout;
    for (size_t i = 0; i < l.partition_key_names.size(); ++i) types[l.partition_key_names[i]] = l.partition_key_types[i];
    for (const ClusteringInfo& ci : l.clustering) types[ci.name] = ci.type;
    for (const ColumnInfo& ci : l.regular) types[ci.name] = ci.type;
    for (const ColumnInfo& ci : l.statics) types[ci.name] = ci.type;
  }

  const std::vector<std::string> lines = test::read_lines(answers.string());
  ASSERT_FALSE(lines.empty());
  size_t differences = 0;
  for (const std::string& line : lines) {
    const Json answer = test::parse_exact(line);
    const std::string query = answer.at("query").get<std::string>();
    auto result = executor.execute(query);
    std::string difference;
    if (answer.contains("error")) {
      if (result) difference = "Cassandra refuses it (" + answer.at("error").get<std::string>() + "); we answer";
    } else if (!result) {
      difference = "we refuse it: " + result.error().to_string();
    } else {
      const auto& names = answer.at("columns");
      const auto& rows = answer.at("rows");
      std::string table = query.substr(query.find(" FROM ") + 6);
      table = table.substr(0, table.find_first_of(" ;"));
      const auto& types = table_types[table];
      if (rows.size() != result->rows.size()) {
        difference = "Cassandra gives " + std::to_string(rows.size()) + " rows, we give " +
                     std::to_string(result->rows.size());
      }
      for (size_t r = 0; difference.empty() && r < rows.size(); ++r) {
        const ResultRow& ours = result->rows[r];
        Json actual = Json::object();
        for (size_t i = 0; i < names.size(); ++i) {
          const std::string name = names[i].get<std::string>();
          // A table column by its name; a computed column (aggregate,
          // write time) by its place, as our names for those are our own.
          std::string source = name;
          if (!types.contains(name) && i < result->columns.size() && result->columns.size() == names.size()) {
            source = result->columns[i].name;
          }
          const Value* v = ours.find(source);
          if (v == nullptr || v->is_null()) {
            actual[name] = nullptr;
            continue;
          }
          // An empty value of a non-text type shows as "".
          if (v->kind() == Value::Kind::Empty) {
            actual[name] = "";
            continue;
          }
          std::optional<CqlType> type;
          if (auto t = types.find(source); t != types.end()) type = t->second;
          if (!type) type = type_of_value(*v);
          if (!type) {
            actual[name] = "<no type for " + source + ">";
            continue;
          }
          actual[name] = test::value_json(*type, *v);
        }
        difference = test::first_difference(rows[r], actual, "row " + std::to_string(r), "ours");
      }
    }
    const bool listed = known_differences().contains({c.format, c.set, query});
    if (!difference.empty()) {
      ++differences;
      if (!listed) ADD_FAILURE() << c.format << " " << query << "\n  " << difference;
    } else if (listed) {
      ADD_FAILURE() << c.format << " " << query << "\n  now agrees with Cassandra: take it off known-differences.tsv";
    }
  }
  RecordProperty("queries", static_cast<int>(lines.size()));
  RecordProperty("differences", static_cast<int>(differences));
}

std::vector<Corpus> corpora() {
  std::vector<Corpus> out;
  for (const char* format : {"oa", "nb", "da"}) {
    for (const char* set : {"set1_types", "set2_collections", "set3_deletions", "set4_compression", "set5_sizes"}) {
      out.push_back({format, set});
    }
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Generated, SelectCorpusTest, ::testing::ValuesIn(corpora()),
                         [](const ::testing::TestParamInfo<Corpus>& info) {
                           return info.param.format + "_" + info.param.set;
                         });

}  // namespace
}  // namespace hx::query
