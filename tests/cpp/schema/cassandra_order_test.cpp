// Our value and clustering orders against Cassandra's own: the committed
// output of the fixture tool's `compare` command holds, for a corpus of edge
// values of every comparable type, AbstractType.compare and
// ClusteringComparator.compare (ascending and descending) of every pair.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "format/values/cell_value.h"
#include "format/values/value_encoder.h"
#include "schema/clustering_comparison.h"
#include "types/cql_type_parser.h"

namespace hx {
namespace {

using Json = nlohmann::json;

// Disagreements beyond this many are counted, not listed.
constexpr size_t kMaxListed = 40;

// A file that cannot be opened gives an empty vector rather than an error, because getline fails
// on the first call. The size assertions at the top of both tests catch that.
std::vector<Json> read_lines(const std::string& name) {
  std::vector<Json> out;
  std::ifstream in(std::filesystem::path(HALVEX_TEST_DATA_DIR) / "cassandra-generated" / "comparisons" / name);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) out.push_back(Json::parse(line));
  }
  return out;
}

// Reads two digits at a time, so "0aff" becomes the bytes 0x0A and 0xFF. Empty text gives empty
// bytes, and an odd digit at the end is dropped by the `i + 1` bound.
Bytes unhex(const std::string& text) {
  Bytes out;
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// The corpus' user types, filled into its type texts as registration fills
// them into a table's columns.
const UdtRegistry& corpus_udts() {
  // Built on the first call and shared afterwards. The lambda lets the registry be filled and
  // still end up const.
  static const UdtRegistry udts = [] {
    UdtRegistry r;
    r.register_udt({"ks", "point", {{"x", CqlType(CqlType::Kind::Int)}, {"y", CqlType(CqlType::Kind::Int)}}});
    r.register_udt({"ks", "stamp", {{"at", CqlType(CqlType::Kind::TimeUuid)}, {"n", CqlType(CqlType::Kind::Int)}}});
    return r;
  }();
  return udts;
}

// Uses EXPECT with a default type as the fallback because ASSERT needs a function returning void.
// A bad type text is recorded as a failure and the caller goes on. The keyspace "ks" has to match
// the one the corpus types are registered under.
CqlType cql_type_of(const std::string& text) {
  auto parsed = parse_cql_type(text);
  EXPECT_TRUE(parsed) << text;
  auto resolved = corpus_udts().resolve_user_types(parsed ? *parsed : CqlType(), "ks");
  EXPECT_TRUE(resolved) << text;
  return resolved ? *resolved : CqlType();
}

// JSON null and an empty string are different inputs: null becomes a null value without decoding,
// while "" goes to the decoder as zero bytes. A failed decode is recorded and null stands in for
// the value.
Value decode(const CqlType& type, const Json& hex) {
  if (hex.is_null()) return Value::null();
  auto v = decode_cassandra_value(type, unhex(hex.get<std::string>()), {});
  EXPECT_TRUE(v) << hex << ": " << (v ? "" : v.error().message());
  return v ? *v : Value::null();
}

// The fixture stores one of these characters per pair, so only the sign of our result is compared
// and its magnitude does not matter.
char sign(int c) { return c < 0 ? '-' : (c > 0 ? '+' : '0'); }

// The differences we keep, each with its reason. Every one must still occur
// (in both orders of its pair), so a fix shows here as a failure to update.
struct KnownDifference {
  std::string subject;  // the type, or the clustering columns
  std::string a;        // a literal or a clustering's hex values
  std::string b;
  std::string reason;
};

// While this list is empty, any disagreement fails the tests and expect_known_seen has nothing to
// check.
const std::vector<KnownDifference>& known_differences() {
  static const std::vector<KnownDifference> known = {};
  return known;
}

// Collects the pairs where a comparator of ours and Cassandra's disagree.
struct Disagreements {
  // Known differences are left out of this count, so the tests can require zero.
  size_t count = 0;
  std::string listed;
  std::map<std::string, size_t> by_group;  // comparator and subject
  // Indexes into known_differences().
  std::set<size_t> known_seen;

  // Takes one result of ours and the character Cassandra's comparison gave for the same pair. A
  // known difference is matched by subject and values only, so one entry covers whichever of our
  // comparators disagrees.
  void check(const std::string& comparator, const std::string& subject, const std::string& a, const std::string& b,
             int ours, char expected) {
    if (sign(ours) == expected) return;
    const auto& known = known_differences();
    for (size_t k = 0; k < known.size(); ++k) {
      // The tests visit a pair in both orders, so an entry written as (a, b) also has to match (b,
      // a).
      if (known[k].subject == subject && ((known[k].a == a && known[k].b == b) || (known[k].a == b && known[k].b == a))) {
        known_seen.insert(k);
        return;
      }
    }
    const std::string group = comparator + " " + subject;
    ++by_group[group];
    // The 40th disagreement is still listed and the 41st is only counted; by_group has already
    // counted both.
    if (++count <= kMaxListed) {
      listed += fmt::format("  {}: {} vs {}: ours {} Cassandra {}\n", group, a, b, sign(ours), expected);
    }
  }

  std::string report() const {
    std::string out = listed;
    for (const auto& [group, n] : by_group) out += fmt::format("  {}: {} pairs\n", group, n);
    return out;
  }
};

// Every known difference of one test (clustering subjects name an order)
// still occurs.
void expect_known_seen(const Disagreements& d, bool clusterings) {
  const auto& known = known_differences();
  for (size_t k = 0; k < known.size(); ++k) {
    // Clustering subjects end in the direction of their last column, as in "int ASC, text DESC",
    // while value subjects are bare type texts. The suffix lets each test answer only for its own
    // entries.
    const bool of_clusterings = known[k].subject.ends_with(" ASC") || known[k].subject.ends_with(" DESC");
    if (of_clusterings != clusterings) continue;
    EXPECT_TRUE(d.known_seen.contains(k)) << "no longer differs, drop it from the list: " << known[k].subject << " "
                                          << known[k].a << " vs " << known[k].b;
  }
}

TEST(CassandraOrder, ValuesOrderAsCassandraComparesThem) {
  const auto lines = read_lines("values.jsonl");
  // Without a lower bound, a missing fixture would leave the loops empty and the test would pass
  // having compared nothing.
  ASSERT_GT(lines.size(), 40u);
  Disagreements d;
  size_t pairs = 0;
  for (const Json& line : lines) {
    const std::string type_text = line["type"];
    const CqlType type = cql_type_of(type_text);
    std::vector<Value> values;
    std::vector<std::string> literals;
    for (const Json& v : line["values"]) {
      values.push_back(decode(type, v["serialized"]));
      literals.push_back(v["literal"]);
    }
    // A single ascending column adds nothing to the order of the values, so all three comparators
    // are held to the same expected character.
    const std::vector<ClusteringColumn> column{{"c", type_text, 0, ClusteringOrder::Asc, CqlTypeRef(type)}};
    const ClusteringComparator comparator(column);
    for (size_t i = 0; i < values.size(); ++i) {
      // Character j of string i is the result for value i against value j.
      const std::string row = line["cmp"][i];
      for (size_t j = 0; j < values.size(); ++j) {
        // Counts ordered pairs, a value with itself included: three values give nine.
        ++pairs;
        d.check("typed", type_text, literals[i], literals[j], compare_typed_values(type, values[i], values[j]), row[j]);
        const Clustering a{{"c", values[i]}};
        const Clustering b{{"c", values[j]}};
        auto schema_order = compare_clusterings(a, b, column);
        ASSERT_TRUE(schema_order) << type_text << " " << literals[i] << " vs " << literals[j];
        d.check("clustering", type_text, literals[i], literals[j], *schema_order, row[j]);
        d.check("comparator", type_text, literals[i], literals[j], comparator.compare(a, b), row[j]);
      }
    }
  }
  EXPECT_EQ(d.count, 0u) << d.report();
  expect_known_seen(d, false);
  EXPECT_GT(pairs, 5000u);
}

TEST(CassandraOrder, ClusteringsOrderAsCassandraComparesThem) {
  const auto lines = read_lines("clusterings.jsonl");
  ASSERT_GT(lines.size(), 80u);
  Disagreements d;
  for (const Json& line : lines) {
    std::vector<ClusteringColumn> columns;
    std::vector<CqlType> types;
    std::string names;
    for (const Json& c : line["columns"]) {
      const std::string type_text = c["type"];
      // Anything other than "desc" is taken as ascending.
      const bool desc = c["order"] == "desc";
      types.push_back(cql_type_of(type_text));
      // The size before the insertion serves as both name and position, so the first column is c0
      // at position 0.
      columns.push_back({fmt::format("c{}", columns.size()), type_text, columns.size(),
                         desc ? ClusteringOrder::Desc : ClusteringOrder::Asc, CqlTypeRef(types.back())});
      names += fmt::format("{}{} {}", names.empty() ? "" : ", ", type_text, desc ? "DESC" : "ASC");
    }
    std::vector<Clustering> clusterings;
    std::vector<std::string> shown;
    for (const Json& row : line["clusterings"]) {
      Clustering c;
      // A row may hold fewer values than there are columns, which gives a prefix clustering.
      for (size_t i = 0; i < row.size(); ++i) c.emplace_back(columns[i].name, decode(types[i], row[i]));
      clusterings.push_back(std::move(c));
      shown.push_back(row.dump());
    }
    const ClusteringComparator comparator(columns);
    for (size_t i = 0; i < clusterings.size(); ++i) {
      const std::string row = line["cmp"][i];
      for (size_t j = 0; j < clusterings.size(); ++j) {
        auto schema_order = compare_clusterings(clusterings[i], clusterings[j], columns);
        ASSERT_TRUE(schema_order) << names << " " << shown[i] << " vs " << shown[j];
        d.check("clustering", names, shown[i], shown[j], *schema_order, row[j]);
        d.check("comparator", names, shown[i], shown[j], comparator.compare(clusterings[i], clusterings[j]), row[j]);
        // The fallback comparison returns a plain int and has to agree with the schema comparison
        // wherever that one succeeds.
        d.check("fallback", names, shown[i], shown[j], compare_clusterings_with_fallback(clusterings[i], clusterings[j], columns), row[j]);
      }
    }
  }
  EXPECT_EQ(d.count, 0u) << d.report();
  expect_known_seen(d, true);
}

}  // namespace
}  // namespace hx
