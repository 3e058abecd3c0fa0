#include "query/select_corpus.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <tuple>

#include "base/ascii_case.h"
#include "engine/engine_fixtures.h"
#include "engine/table_reads.h"
#include "test_support/cassandra_rows_json.h"

namespace hx::query::corpus {
namespace {

namespace fs = std::filesystem;
using test::Json;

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

// "keyspace.table" of the statement's FROM clause.
std::string from_table(const std::string& statement) {
  std::string table = statement.substr(statement.find(" FROM ") + 6);
  return table.substr(0, table.find_first_of(" ;"));
}

bool identifier_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0 || c == '_'; }
bool identifier_part(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

}  // namespace

void PrintTo(const Corpus& c, std::ostream* os) { *os << c.format << "/" << c.set; }

std::string corpus_name(const Corpus& c) { return c.format + "_" + c.set; }

std::vector<Corpus> corpora() {
  std::vector<Corpus> out;
  for (const char* format : {"oa", "nb", "da"}) {
    for (const char* set : {"set1_types", "set2_collections", "set3_deletions", "set4_compression", "set5_sizes"}) {
      out.push_back({format, set});
    }
  }
  return out;
}

fs::path set_dir(const Corpus& c) { return test::generated_set(c.format, c.set); }

TableTypes table_types(const StorageEngine& engine) {
  TableTypes out;
  for (const std::string& key : engine.table_keys()) {
    auto set = engine.read_set(key);
    if (!set) continue;
    auto layout = table_layout(*set);
    if (!layout) continue;
    auto& types = out[key];
    const ColumnLayout& l = **layout;
    for (size_t i = 0; i < l.partition_key_names.size(); ++i) types[l.partition_key_names[i]] = l.partition_key_types[i];
    for (const ClusteringInfo& ci : l.clustering) types[ci.name] = ci.type;
    for (const ColumnInfo& ci : l.regular) types[ci.name] = ci.type;
    for (const ColumnInfo& ci : l.statics) types[ci.name] = ci.type;
  }
  return out;
}

ColumnRenames key_renames(const Corpus& c, const StorageEngine& engine) {
  ColumnRenames out;
  const auto registry = test::registry_for(set_dir(c));
  for (const TableSchema& declared : registry->list_tables()) {
    const std::string key = declared.keyspace + "." + declared.table;
    auto set = engine.read_set(key);
    if (!set || !set->schema) continue;
    const TableSchema& ours = *set->schema;
    auto& renames = out[key];
    const auto declared_keys = sort_key_columns_by_position(declared.partition_keys);
    const auto our_keys = sort_key_columns_by_position(ours.partition_keys);
    for (size_t i = 0; i < declared_keys.size() && i < our_keys.size(); ++i) {
      renames[declared_keys[i].get().name] = our_keys[i].get().name;
    }
    const auto declared_clustering = declared.clustering_keys_by_position();
    const auto our_clustering = ours.clustering_keys_by_position();
    for (size_t i = 0; i < declared_clustering.size() && i < our_clustering.size(); ++i) {
      renames[declared_clustering[i].get().name] = our_clustering[i].get().name;
    }
  }
  return out;
}

std::string rename_columns(const std::string& statement, const ColumnRenames& renames) {
  const auto table = renames.find(from_table(statement));
  if (table == renames.end()) return statement;
  const auto& names = table->second;
  std::string out;
  size_t i = 0;
  while (i < statement.size()) {
    const char c = statement[i];
    if (c == '\'') {  // a string literal, '' inside it an escaped quote
      size_t end = i + 1;
      while (end < statement.size()) {
        if (statement[end] == '\'') {
          if (end + 1 < statement.size() && statement[end + 1] == '\'') {
            end += 2;
            continue;
          }
          break;
        }
        ++end;
      }
      out.append(statement, i, end + 1 - i);
      i = end + 1;
    } else if (c == '"') {  // a quoted identifier keeps its case
      const size_t end = statement.find('"', i + 1);
      const std::string name = statement.substr(i + 1, end - i - 1);
      const auto it = names.find(name);
      out += '"' + (it == names.end() ? name : it->second) + '"';
      i = end == std::string::npos ? statement.size() : end + 1;
    } else if (std::isdigit(static_cast<unsigned char>(c)) != 0) {  // a number, blob or uuid piece
      size_t end = i;
      while (end < statement.size() && (identifier_part(statement[end]) || statement[end] == '.')) ++end;
      out.append(statement, i, end - i);
      i = end;
    } else if (identifier_start(c)) {
      size_t end = i;
      while (end < statement.size() && identifier_part(statement[end])) ++end;
      const std::string word = statement.substr(i, end - i);
      const auto it = names.find(ascii_lower(word));
      out += it == names.end() ? word : it->second;
      i = end;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

std::size_t check_corpus(const Corpus& c, const TableTypes& table_types, const Run& run, const Options& options) {
  const fs::path answers = test::generated_root() / "queries" / c.format / (c.set + ".jsonl");
  EXPECT_TRUE(fs::exists(answers)) << answers;
  const std::vector<std::string> lines = test::read_lines(answers.string());
  EXPECT_FALSE(lines.empty());
  size_t differences = 0;
  for (const std::string& line : lines) {
    const Json answer = test::parse_exact(line);
    const std::string query = answer.at("query").get<std::string>();
    const std::string table = from_table(query);
    const std::map<std::string, std::string>* renames = nullptr;
    if (options.renames != nullptr) {
      if (auto it = options.renames->find(table); it != options.renames->end()) renames = &it->second;
    }
    auto result = run(options.renames != nullptr ? rename_columns(query, *options.renames) : query);
    std::string difference;
    if (answer.contains("error")) {
      if (result) difference = "Cassandra refuses it (" + answer.at("error").get<std::string>() + "); we answer";
    } else if (!result) {
      difference = "we refuse it: " + result.error().to_string();
    } else {
      const auto& names = answer.at("columns");
      const auto& rows = answer.at("rows");
      const auto types_it = table_types.find(table);
      const std::map<std::string, CqlType> no_types;
      const auto& types = types_it == table_types.end() ? no_types : types_it->second;
      if (rows.size() != result->rows.size()) {
        difference = "Cassandra gives " + std::to_string(rows.size()) + " rows, we give " +
                     std::to_string(result->rows.size());
      }
      for (size_t r = 0; difference.empty() && r < rows.size(); ++r) {
        const ResultRow& ours = result->rows[r];
        Json actual = Json::object();
        for (size_t i = 0; i < names.size(); ++i) {
          const std::string name = names[i].get<std::string>();
          std::string source = name;
          if (renames != nullptr) {
            if (auto it = renames->find(name); it != renames->end()) source = it->second;
          }
          // A table column by its name; a computed column (aggregate,
          // write time) by its place, as our names for those are our own.
          if (!types.contains(source) && i < result->columns.size() && result->columns.size() == names.size()) {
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
    } else if (listed && options.fail_when_listed_agrees) {
      ADD_FAILURE() << c.format << " " << query << "\n  now agrees with Cassandra: take it off known-differences.tsv";
    }
  }
  ::testing::Test::RecordProperty("queries", static_cast<int>(lines.size()));
  ::testing::Test::RecordProperty("differences", static_cast<int>(differences));
  return differences;
}

}  // namespace hx::query::corpus
