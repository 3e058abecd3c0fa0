// The statement corpus Cassandra applied (tools/cassandra-fixtures, command
// `apply`; tests/data/cassandra-generated/statements): every statement goes
// through our conversion and the flushes of the corpus through our SSTable
// writer (each mutation read back from its write-ahead-log record first), at
// the clock Cassandra ran at. Each generation must hold what
// Cassandra's generation holds, field by field as Cassandra's export prints
// it, and the merged live rows must be Cassandra's SELECT. A statement
// Cassandra refused must be refused here, and one it applied must convert.
//
// List cell paths are time UUIDs each writer makes up for itself: only the
// order of the elements is compared. The statements Cassandra applies and
// that are refused here on purpose are listed below, each with its reason.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "config/config.h"
#include "engine/table_read_set.h"
#include "engine/table_reads.h"
#include "engine/table_scans.h"
#include "mutation/wal_payload.h"
#include "schema/files/cql_loader.h"
#include "sstable/cassandra_dump.h"
#include "sstable/partition_walk.h"
#include "sstable/row_decoder.h"
#include "sstable/sstable_reader.h"
#include "sstable/writer/sstable_writer.h"
#include "test_support/cassandra_rows_json.h"
#include "test_support/temp_dir.h"
#include "write/statements/statement_mutations.h"

namespace hx {
namespace {

namespace fs = std::filesystem;
using test::Json;

// The clock Cassandra applied the corpus at (2024-06-01T00:00:00Z).
constexpr std::int64_t kApplySeconds = 1'717'200'000;
// Cassandra's reference time of the dumps' "expired" flags and live rows.
constexpr std::int64_t kReferenceNow = 1'735'689'600;

// Statements Cassandra applies that are refused here on purpose, by a text
// they contain, with the reason. They write to the table `diffs`, whose data
// is not compared.
struct IntendedDifference {
  // Matched as a plain substring, case and spacing included, so it must be distinctive enough not
  // to hit an unrelated statement of the corpus.
  std::string_view statement;
  std::string_view reason;
};

// Order matters, because the first matching entry wins. The double append to l contains the text
// of the single append listed after it, so the longer text has to come first to be reported with
// its own reason. The same holds for the two settings of m.
constexpr IntendedDifference kIntendedDifferences[] = {
    {"SET l = l + [1], l = l + [2]", "two appends to one column go together in Cassandra; appending is not built here"},
    {"SET m['a'] = 1, m['b'] = 2", "two element settings of one column go together in Cassandra; element writes are not built here"},
    {"SET l = l + [1]", "appending to a list reads what it holds; the local engine writes whole values only"},
    {"SET l += [1]", "the same append in its short form"},
    {"SET m['a'] = 1", "element assignments are not in the local engine's grammar"},
    {"DELETE m['a']", "element deletions are not in the local engine's grammar"},
    {"'2024-01-01'", "strings convert only to text, ascii and inet: no date parsing of literals"},
    {"WHERE k IN (1, 2)", "IN relations are not in the local engine's grammar"},
    {"DEFAULT UNSET", "INSERT JSON takes no DEFAULT clause, refused by name: a column the object leaves out is always set to null"},
    {"\"d\": 1.5", "INSERT JSON converts no decimal, a JSON number or a string"},
    {"\"d\": \"1.5\"", "INSERT JSON converts no decimal, a JSON number or a string"},
    {"\"vi\": \"", "INSERT JSON converts a varint from a JSON number within bigint's range only"},
    {"\"vi\": 123456789012345678901234567890", "INSERT JSON converts a varint from a JSON number within bigint's range only"},
    {"\"ti\": \"3\"", "INSERT JSON converts a tinyint or smallint from a JSON number only"},
    {"\"si\": \"4\"", "INSERT JSON converts a tinyint or smallint from a JSON number only"},
    {"\"l\": \"[1, 2]\"", "INSERT JSON converts a collection, tuple or user type from its JSON value, not from a JSON string"},
    {"\"m\": \"{", "INSERT JSON converts a collection, tuple or user type from its JSON value, not from a JSON string"},
    {"\"tp\": \"[", "INSERT JSON converts a collection, tuple or user type from its JSON value, not from a JSON string"},
    {"\"fa\": \"{", "INSERT JSON converts a collection, tuple or user type from its JSON value, not from a JSON string"},
    {"\"dt\": \"2024-06-01\"", "INSERT JSON converts no date or time value"},
    {"\"tm\": \"12:34:56.789\"", "INSERT JSON converts no date or time value"},
    {"\"ts\": \"2024-06-01 12:00:00+0000\"", "INSERT JSON converts a timestamp from milliseconds only, not from a date string"},
    {"\"du\": \"1h30m\"", "INSERT JSON converts no duration"},
    {"DEFAULT NULL", "INSERT JSON takes no DEFAULT clause, refused by name: a column the object leaves out is always set to null"},
};

// Tables whose data is not compared.
constexpr std::string_view kUncomparedTable = "diffs";

// The pointer returned refers into the constant table and stays valid for the whole run. Null
// means the statement must fare here as it did in Cassandra.
const IntendedDifference* intended_difference(const std::string& statement) {
  for (const IntendedDifference& d : kIntendedDifferences) {
    if (statement.find(d.statement) != std::string::npos) return &d;
  }
  return nullptr;
}

// Everything read once before the statements run. Applier, its decoders and its read sets refer to
// the schemas and types in here, so the object has to outlive them.
struct Corpus {
  fs::path dir = test::test_data_dir() / "cassandra-generated" / "statements";
  LoadedSchemas schemas;
  UdtRegistry udts;
  std::map<int, std::string> refused;  // by line: Cassandra's error
};

Corpus load_corpus() {
  Corpus c;
  auto loaded = load_cql_schema_file(c.dir / "schema.cql");
  // A non-fatal check, since a fatal one cannot be used in a function that returns a value. If
  // loading fails, the corpus comes back without schemas and the table lookup in
  // Applier::statement then reports each statement.
  EXPECT_TRUE(loaded && *loaded) << (loaded ? "empty schema" : loaded.error().to_string());
  if (loaded && *loaded) c.schemas = std::move(**loaded);
  for (const auto& [name, def] : c.schemas.udts) c.udts.register_udt(def);
  for (const std::string& line : test::read_lines((c.dir / "results.jsonl").string())) {
    const Json j = Json::parse(line);
    // Only refusals are recorded, so a line number missing from the map counts as applied.
    if (j.contains("error")) c.refused[j["line"].get<int>()] = j["error"].get<std::string>();
  }
  return c;
}

// The table a statement names first ("stmts.<table>").
std::string table_of(const std::string& statement) {
  // Compiled once, on the first call, and then reused for every statement. Case is ignored, so
  // "insert into stmts.Abc" yields "Abc", which is lowered below to match the schema's key.
  static const std::regex name(R"((?:INTO|UPDATE|FROM)\s+stmts\.(\w+))", std::regex::icase);
  std::smatch m;
  // A statement with no such name is handed to the table nocl, so the caller still has a schema to
  // convert it against.
  if (!std::regex_search(statement, m, name)) return "nocl";
  std::string t = m[1].str();
  // The cast to unsigned char is needed because std::tolower is undefined for negative values
  // other than EOF, which a plain char can hold.
  for (char& ch : t) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return t;
}

fs::path dump_dir_of(const Corpus& c, const std::string& table) {
  for (const auto& e : fs::directory_iterator(c.dir / "dump" / "stmts")) {
    // The dash belongs to the prefix: without it a table whose name begins with another table's
    // name could be picked in its place. An empty path is returned when nothing matches.
    if (e.path().filename().string().starts_with(table + "-")) return e.path();
  }
  return {};
}

std::set<std::string> list_columns(const TableSchema& schema) {
  std::set<std::string> out;
  for (const ColumnSchema& col : schema.columns) {
    // Only a type that begins with list< qualifies. A frozen<list<...>> column does not match, so
    // its cells are compared in full.
    if (col.data_type.starts_with("list<")) out.insert(col.name);
  }
  return out;
}

// Drops the paths of list cells, keeping the cells in their order.
void drop_list_paths(Json& partition, const std::set<std::string>& lists) {
  if (!partition.contains("rows")) return;
  for (Json& row : partition["rows"]) {
    if (!row.contains("cells")) continue;
    for (Json& cell : row["cells"]) {
      if (cell.contains("name") && lists.contains(cell["name"].get<std::string>())) cell.erase("path");
    }
  }
}

// Shared ownership keeps the reader and decoder of a flushed generation alive until
// compare_live_rows merges them.
struct Generation {
  std::shared_ptr<const SSTableReader> reader;
  std::shared_ptr<const GenerationDecoder> decoder;
};

// Replays the corpus in three stages. statement converts one statement and queues its mutations by
// table, flush writes the queues as generations and compares each with Cassandra's export, and
// compare_live_rows merges all generations at the end. A fatal assertion ends only the method it
// stands in, so after a failure the test goes on with the next line and can report several
// mismatches in one run.
class Applier {
 public:
  explicit Applier(const Corpus& corpus) : corpus_(corpus) {}

  void statement(int line, const std::string& text) {
    const std::string table = table_of(text);
    const auto schema = corpus_.schemas.tables.find("stmts." + table);
    ASSERT_NE(schema, corpus_.schemas.tables.end()) << "line " << line << ": no table " << table;
    // A fixed clock in microseconds, the same for every statement. With the real time, default
    // write timestamps and TTL expiries would differ from Cassandra's on each run.
    const write::WriteClock clock{[] { return kApplySeconds * 1'000'000; }};
    auto converted = write::statement_to_mutations(text, schema->second, &corpus_.udts, clock);
    const auto refused = corpus_.refused.find(line);
    const bool cassandra_refused = refused != corpus_.refused.end();
    // True when both sides accept the statement or both refuse it. The two flags have opposite
    // senses, hence the inequality.
    const bool agree = converted.has_value() != cassandra_refused;
    // Looked up before the general check, because here a disagreement is what is expected. If the
    // two sides come to agree, the entry is out of date and the test fails until it is removed.
    if (const IntendedDifference* d = intended_difference(text); d != nullptr) {
      EXPECT_FALSE(agree) << "line " << line << " is listed as refused here only (" << d->reason << "): " << text;
      ++differences_;
      return;
    }
    if (!agree) {
      ADD_FAILURE() << "line " << line << ": " << text << "\n  Cassandra: "
                    << (cassandra_refused ? refused->second : "applied")
                    << "\n  here: " << (converted ? "converted" : converted.error().to_string());
    }
    ++statements_;
    // A statement refused on both sides is counted as agreeing but has nothing to store. For the
    // uncompared table only the agreement matters, so its mutations are never queued and it never
    // gets a generation.
    if (!converted || table == kUncomparedTable) return;
    // Through the log's record form, as a replay reads it back: the expiry a
    // conversion fixed must survive it.
    auto& pending = pending_[table];
    for (const Mutation& m : *converted) {
      auto record = encode_wal_record(m);
      ASSERT_TRUE(record) << "line " << line << ": " << record.error().to_string();
      auto decoded = decode_wal_record(*record);
      ASSERT_TRUE(decoded) << "line " << line << ": " << decoded.error().to_string();
      pending.push_back(std::move(decoded->mutation));
    }
  }

  // Every table written since the last flush gets its next generation.
  void flush() {
    for (auto& [table, mutations] : pending_) {
      // A table's entry stays in the map after a flush with its list emptied. Writing it again
      // would create a generation without partitions and push later numbers out of step with
      // Cassandra's files.
      if (mutations.empty()) continue;
      const TableSchema& schema = corpus_.schemas.tables.at("stmts." + table);
      // Collects the mutations of a partition that arrived between others. Within a key they stay
      // in statement order.
      std::map<Bytes, std::vector<Mutation>> by_key;
      for (Mutation& m : mutations) {
        auto key = m.partition_key_bytes(schema.partition_keys);
        ASSERT_TRUE(key) << key.error().to_string();
        by_key[*key].push_back(std::move(m));
      }
      mutations.clear();
      std::vector<PartitionMutations> partitions;
      for (auto& [key, ms] : by_key) partitions.push_back(PartitionMutations{key, std::move(ms)});
      // Numbers start at 1 for each table and advance only when that table has something to write.
      // A table written before the first and third flush gets generations 1 and 2, and the export
      // is looked up by the same number.
      const int generation = ++generations_[table];
      SSTableWriterOptions options;
      options.udts = &corpus_.udts;
      // The writer gets the same moment as the conversion, in seconds. The value 1,717,200,000
      // fits in 32 unsigned bits.
      options.now_seconds = static_cast<std::uint32_t>(kApplySeconds);
      options.expected_partitions = partitions.size();
      auto written = write_generation(out_dir() / table, static_cast<std::uint64_t>(generation), schema, partitions,
                                      options);
      ASSERT_TRUE(written) << table << ": " << written.error().to_string();
      compare_with_export(table, schema, generation, written->data_path);
    }
  }

  // Our generations of every table, merged, against Cassandra's SELECT.
  void compare_live_rows() {
    for (const auto& [table, generations] : written_) {
      SCOPED_TRACE(table);
      TableReadSet set;
      set.table_key = "stmts." + table;
      set.schema = std::make_shared<const TableSchema>(corpus_.schemas.tables.at(set.table_key));
      // Shares no ownership: built from an empty owner, the pointer never deletes the registry,
      // which belongs to the corpus.
      set.udts = std::shared_ptr<const UdtRegistry>(std::shared_ptr<void>(), &corpus_.udts);
      for (const Generation& g : generations) set.generations.push_back(GenerationInput{g.reader, g.decoder});
      auto layout = table_layout(set);
      ASSERT_TRUE(layout) << layout.error().to_string();
      ReadOptions at;
      // Rows are read as of Cassandra's reference time, 214 days after the apply time, and not as
      // of today. A cell given a TTL of 100 seconds expired at 1,717,200,100 and is gone, while
      // one with a TTL of a year is still live.
      at.now = kReferenceNow;
      auto scanned = merged_scan(set, **layout, ScanRequest{}, at);
      ASSERT_TRUE(scanned) << scanned.error().to_string();
      const std::vector<std::string> lines = test::read_lines((dump_dir_of(corpus_, table) / "live-rows.jsonl").string());
      // front is valid because an entry of written_ comes into being together with its first
      // generation.
      const test::LiveRowRenderer render(**layout, generations.front().decoder->context());
      // One position runs through the expected lines across all partitions, so both the rows and
      // the order of the partitions must match.
      size_t index = 0;
      for (const Partition& p : *scanned) {
        Status s = test::expect_live_rows(render.rows(p), lines, index, "merged scan");
        ASSERT_TRUE(s) << s.error().to_string();
      }
      // The loop only covers rows our scan produced. Expected lines left over are noticed here.
      EXPECT_EQ(index, lines.size()) << "Cassandra's SELECT has more rows";
    }
  }

  int statements() const { return statements_; }
  int differences() const { return differences_; }
  size_t tables() const { return written_.size(); }

 private:
  void compare_with_export(const std::string& table, const TableSchema& schema, int generation,
                           const std::string& data_path) {
    SCOPED_TRACE(table + " generation " + std::to_string(generation));
    auto opened = SSTableReader::open(data_path, Config::default_config(), nullptr);
    ASSERT_TRUE(opened) << opened.error().to_string();
    auto decoder = GenerationDecoder::create(**opened, &schema, &corpus_.udts);
    ASSERT_TRUE(decoder) << decoder.error().to_string();
    // Kept before the comparison starts, so a mismatch with the export does not remove the
    // generation from the later merge or from the table count.
    written_[table].push_back(Generation{*opened, *decoder});

    // Cassandra's export of the generation with the same number, one partition to a line.
    const fs::path dump = dump_dir_of(corpus_, table) / ("oa-" + std::to_string(generation) + "-big.jsonl");
    ASSERT_TRUE(fs::exists(dump)) << dump;
    const std::vector<std::string> lines = test::read_lines(dump.string());
    const std::set<std::string> lists = list_columns(schema);
    const test::DumpRenderer render(**decoder);
    size_t index = 0;
    auto walked = walk_partitions(**opened, **decoder, WalkOptions{}, [&](Partition& p) -> Status {
      // Checked before the line is read, since an extra partition of ours would index past the
      // end.
      if (index >= lines.size()) return fail(Error::internal("a partition Cassandra's generation does not hold"));
      Json expected = test::parse_exact(lines[index]);
      test::strip_bookkeeping(expected);
      Json actual = render.partition(p);
      // Both sides lose their list paths, but the cells stay where they are, so a list with its
      // elements in another order still differs.
      drop_list_paths(expected, lists);
      drop_list_paths(actual, lists);
      // An empty text means the two are equal. Otherwise the failure returned ends the walk at the
      // first differing partition and carries both versions in its message.
      if (auto d = test::first_difference(expected, actual, "partition " + std::to_string(index)); !d.empty()) {
        return fail(Error::internal(d + "\n  Cassandra: " + expected.dump() + "\n  here: " + actual.dump()));
      }
      ++index;
      return {};
    });
    ASSERT_TRUE(walked) << walked.error().to_string();
    EXPECT_EQ(index, lines.size()) << "Cassandra's generation holds more partitions";
  }

  // HALVEX_WRITTEN_STATEMENTS keeps our generations there, for Cassandra's
  // own reader to dump (tools/cassandra-fixtures, dump).
  fs::path out_dir() const {
    const char* keep = std::getenv("HALVEX_WRITTEN_STATEMENTS");
    return keep != nullptr ? fs::path(keep) / "stmts" : temp_.path();
  }

  const Corpus& corpus_;
  // Declared before written_, so it is destroyed after it: the readers are released before the
  // directory they read from goes.
  test::TempDir temp_;
  std::map<std::string, std::vector<Mutation>> pending_;
  std::map<std::string, int> generations_;
  std::map<std::string, std::vector<Generation>> written_;
  int statements_ = 0;
  int differences_ = 0;
};

TEST(CassandraApply, OurMutationsFlushToWhatCassandraStores) {
  const Corpus corpus = load_corpus();
  Applier applier(corpus);
  const std::vector<std::string> lines = test::read_lines((corpus.dir / "statements.cql").string());
  for (size_t i = 0; i < lines.size(); ++i) {
    // Trailing blanks and carriage returns are cut first, so a flush marker is recognised in a
    // file with Windows line endings too.
    std::string line = lines[i];
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
    // Has to come before the test for comments, because the marker itself starts with two dashes
    // and would be skipped.
    if (line == "-- flush") {
      applier.flush();
      continue;
    }
    if (line.empty() || line.starts_with("--")) continue;
    // Lines are counted from 1, as in the recorded results. An offset of one would set each
    // refusal against the wrong statement.
    applier.statement(static_cast<int>(i) + 1, line);
  }
  // Writes what followed the last marker. If nothing is pending, it does nothing.
  applier.flush();
  // Guards against passing on a corpus that was empty or hardly read, where no statement could
  // disagree.
  EXPECT_GT(applier.statements(), 200);
  // The number of matching statements must equal the number of entries, so an entry added without
  // a statement for it fails the test.
  EXPECT_EQ(applier.differences(), static_cast<int>(std::size(kIntendedDifferences)));
  EXPECT_EQ(applier.tables(), 9u);
  // Runs after the last flush, since the recorded SELECT shows each table's final state.
  applier.compare_live_rows();
}

}  // namespace
}  // namespace hx
