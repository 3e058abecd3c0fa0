// SELECT text over fixed real tables: parsed, planned and run to the end.
// Half of the inputs the search makes come from a small SELECT grammar over
// these tables' own names, so that most reach the planner and the reads.
#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "config/config.h"
#include "engine/storage_engine.h"
#include "query/core_database.h"
#include "support/fuzz_support.h"

namespace {

// The engine is opened once, on the first call, and every later input queries that same instance.
// A failed open aborts, since it means the fixed data could not be read, whatever the input was.
// The registry goes both to the storage engine and to the database, so the two work from one
// schema object.
const hx::query::CoreDatabase& database() {
  static const std::shared_ptr<hx::query::CoreDatabase> db = [] {
    const auto set_dir = hxfuzz::generated_set("oa", "set1_types");
    auto registry = hxfuzz::registry_for(set_dir);
    hx::StorageEngineOptions options;
    options.registry = registry;
    auto storage = hx::StorageEngine::open(set_dir / "data", std::move(options));
    if (!storage) std::abort();
    return hx::query::CoreDatabase::from_parts(hx::Config::default_config(), *storage, registry);
  }();
  return *db;
}

const char* const kTables[] = {"scalars", "composite_key", "clustering_asc", "clustering_desc",
                               "clustering_mixed", "counters", "vectors", "nope"};
// Columns are picked independently of the table, so nothing ties a picked column to the table
// named in the same statement.
const char* const kColumns[] = {"pk", "v", "c_ascii", "c_bigint", "c_blob", "c_boolean", "c_date", "c_decimal",
                                "c_double", "c_float", "c_inet", "c_int", "c_smallint", "c_text", "c_time",
                                "c_timestamp", "c_timeuuid", "c_tinyint", "c_uuid", "c_varint", "c_duration",
                                "k_int", "k_text", "k_bigint", "c1", "c2", "c3", "cnt", "vec", "missing"};
// Edge values matter here: 2147483648 is one past the largest 32-bit int, -9223372036854775808 is
// the smallest 64-bit one, the 23-digit number fits neither, and 0x is a blob of no bytes.
const char* const kLiterals[] = {"0", "1", "-1", "2147483648", "-9223372036854775808", "99999999999999999999999",
                                 "1.5", "-0.0", "NaN", "-Infinity", "1e308", "'a'", "''", "'p0'", "'2024-02-29'",
                                 "'12:00:00.123456789'", "0x", "0xff00", "true", "false", "null", "?",
                                 "5bc1c5e0-0f3b-11ef-8000-000000000000", "'127.0.0.1'", "'::1'", "1h2m", "[1, 2]",
                                 "{1, 2}", "{'k': 1}", "(1, 'a')", "now()", "token(1)", "-"};
const char* const kOperators[] = {"=", "<", ">", "<=", ">=", "!=", "IN", "CONTAINS", "CONTAINS KEY", "LIKE"};
const char* const kFunctions[] = {"count", "min", "max", "sum", "avg", "writetime", "ttl", "token", "toJson",
                                  "blobAsInt", "intAsBlob", "toDate", "toTimestamp", "unixTimestampOf", "abs"};

// Each choice draws from the one generator, so within a build a seed gives the same text again.
// Adding, removing or reordering a draw changes what existing seeds produce.
class Grammar {
 public:
  explicit Grammar(unsigned seed) : rng_(seed) {}

  template <typename T, size_t N>
  const char* pick(const T (&items)[N]) {
    return items[rng_() % N];
  }
  // True about once in `in` calls; `in` must not be 0, as it is the divisor.
  bool coin(unsigned in = 2) { return rng_() % in == 0; }

  std::string literal() {
    // The cast comes before the subtraction because the draw is unsigned: a draw of 250 gives 50,
    // then -50, where unsigned arithmetic would wrap. The range is -100 to 99.
    if (coin(4)) return std::to_string(static_cast<int>(rng_() % 200) - 100);
    return pick(kLiterals);
  }

  std::string selector() {
    // Draws 4 and 5 both reach the default, so a plain column comes up about a third of the time.
    switch (rng_() % 6) {
      case 0: return "*";
      case 1: return std::string(pick(kFunctions)) + "(" + (coin() ? pick(kColumns) : "*") + ")";
      case 2: return std::string("CAST(") + pick(kColumns) + " AS " + (coin() ? "text" : "bigint") + ")";
      case 3: return std::string(pick(kColumns)) + " AS x";
      default: return pick(kColumns);
    }
  }

  std::string condition() {
    std::string op = pick(kOperators);
    std::string c = coin(6) ? std::string("token(") + pick(kColumns) + ")" : pick(kColumns);
    // IN returns before the tuple form is considered, because it needs a parenthesised list on its
    // right whatever the left side is.
    if (op == "IN") return c + " IN (" + literal() + ", " + literal() + ")";
    if (coin(8)) return "(" + c + ", " + pick(kColumns) + ") " + op + " (" + literal() + ", " + literal() + ")";
    return c + " " + op + " " + literal();
  }

  std::string statement() {
    std::string s = "SELECT ";
    if (coin(6)) s += "JSON ";
    if (coin(8)) s += "DISTINCT ";
    s += selector();
    // The count is drawn once, before the loop, and adds 0 to 2 selectors to the first.
    for (unsigned i = rng_() % 3; i > 0; --i) s += ", " + selector();
    s += std::string(" FROM ") + (coin(10) ? "" : "set1_types.") + pick(kTables);
    if (!coin(4)) {
      s += " WHERE " + condition();
      for (unsigned i = rng_() % 3; i > 0; --i) s += " AND " + condition();
    }
    // The optional clauses are drawn independently but appended in the order CQL expects them.
    if (coin(6)) s += std::string(" GROUP BY ") + pick(kColumns);
    if (coin(5)) s += std::string(" ORDER BY ") + pick(kColumns) + (coin() ? " DESC" : " ASC");
    if (coin(6)) s += " PER PARTITION LIMIT " + literal();
    if (coin(3)) s += " LIMIT " + literal();
    if (coin(3)) s += " ALLOW FILTERING";
    return s;
  }

 private:
  std::mt19937 rng_;
};

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(std::uint8_t* data, size_t size, size_t max_size, unsigned int seed) {
  Grammar grammar(seed);
  std::string text;
  // The size test comes first because `seed % size` below would divide by zero on an empty input.
  if (size == 0 || grammar.coin()) {
    text = grammar.statement();
  } else {
    // Put a fresh condition or literal at a space of the current text.
    text.assign(reinterpret_cast<const char*>(data), size);
    // The search starts at a position taken from the seed: for "SELECT v" (8 bytes) and seed 13 it
    // starts at 5 and finds the space at 6. Seed 15 starts at 7, finds none, and the text goes at
    // the end.
    size_t at = text.find(' ', seed % size);
    if (at == std::string::npos) at = size;
    text.insert(at, " " + (grammar.coin() ? grammar.condition() : grammar.literal()));
  }
  // The buffer holds no more than `max_size` bytes, so a longer text is cut there, even in the
  // middle of a word.
  const size_t n = std::min(text.size(), max_size);
  std::memcpy(data, text.data(), n);
  return n;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  (void)database().execute(hxfuzz::text_of(data, size));
  return 0;
}
