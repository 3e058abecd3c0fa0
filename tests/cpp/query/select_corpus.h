// The differential SELECT corpus (tests/data/cassandra-generated/queries/):
// every statement of a set run through some route of ours and compared with
// Cassandra's committed answer on the same data directory: the same
// refusals, and the same rows as name-to-value maps, in Cassandra's order.
//
// Statements whose answers still differ are listed in
// queries/known-differences.tsv. Any other difference fails, and so does a
// listed statement that now agrees, so the list can only shrink.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "base/error.h"
#include "engine/storage_engine.h"
#include "query/result.h"
#include "query/row_eval.h"
#include "types/cql_type.h"

namespace hx::query::corpus {

// The reference time of the answers (2025-01-01T00:00:00Z).
constexpr std::int64_t kReferenceNow = 1735689600;

class FixedClock final : public Clock {
 public:
  std::int64_t now_seconds() const override { return kReferenceNow; }
};

struct Corpus {
  std::string format;
  std::string set;
};
void PrintTo(const Corpus& c, std::ostream* os);
std::string corpus_name(const Corpus& c);

// Every (format, set) pair with answers.
std::vector<Corpus> corpora();

std::filesystem::path set_dir(const Corpus& c);

// Column types of every table the engine reads, by "keyspace.table" and
// column name, as the engine's own schemas name and type them.
using TableTypes = std::map<std::string, std::map<std::string, CqlType>>;
TableTypes table_types(const StorageEngine& engine);

// Per "keyspace.table": the name a column has in the schema the corpus was
// written against, and the name it has in the engine's schema. A database
// opened without schema files names its key columns as Cassandra names
// unnamed keys ("key", "column1"), so the corpus text and the answers' column
// names are read under those names.
using ColumnRenames = std::map<std::string, std::map<std::string, std::string>>;

// The key columns of each table of the set's schema.cql renamed, position by
// position, to the key columns of the engine's schema of that table.
ColumnRenames key_renames(const Corpus& c, const StorageEngine& engine);

// The statement with every identifier outside quotes that names a column of
// its FROM table replaced by the engine's name.
std::string rename_columns(const std::string& statement, const ColumnRenames& renames);

struct Options {
  const ColumnRenames* renames = nullptr;
  // Whether a listed statement that now agrees fails the run. A route that
  // reads other schemas than the list was written against may agree where
  // the list's route does not.
  bool fail_when_listed_agrees = true;
};

// Runs `run` on each statement (renamed when renames are given), compares,
// and reports every difference not listed for the statement as a failure of
// the current test. Returns the number of differences.
using Run = std::function<Result<ResultSet>(const std::string& statement)>;
std::size_t check_corpus(const Corpus& c, const TableTypes& types, const Run& run, const Options& options = {});

}  // namespace hx::query::corpus
