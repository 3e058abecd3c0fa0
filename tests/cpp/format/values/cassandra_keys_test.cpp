// Partition keys of every "big" generation among the fixtures, decoded from
// Index.db by the types of the generation's serialization header, print as
// Cassandra's own export printed them (the "key" of each partition in the
// per-generation dumps, in the same order).
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "format/index/index_reader.h"
#include "format/statistics/serialization_header.h"
#include "types/cql_type.h"
#include "format/values/cell_value.h"
#include "test_support/cassandra_json.h"
#include "test_support/file_bytes.h"
#include "test_support/legacy_fixtures.h"
#include "types/value_text.h"

namespace hx {
namespace {

namespace fs = std::filesystem;

// Both selects the index files and gives the length to cut off their names, so "oa-1-big-Index.db"
// leaves "oa-1-big", the stem shared with the statistics file and the dump.
constexpr std::string_view kIndexSuffix = "-Index.db";
// 4 MiB. A longer line still works, since dump_lines joins the pieces; the size must fit the int
// that gzgets takes.
constexpr size_t kGzipLineBuffer = 1 << 22;

// The dump's lines, plain or gzipped; nothing when there is no dump.
std::optional<std::vector<std::string>> dump_lines(const fs::path& base) {
  std::vector<std::string> lines;
  // The plain dump wins when both forms exist.
  if (fs::exists(base.string() + ".jsonl")) {
    std::ifstream in(base.string() + ".jsonl");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  const std::string gz = base.string() + ".jsonl.gz";
  if (!fs::exists(gz)) return std::nullopt;
  gzFile f = gzopen(gz.c_str(), "rb");
  if (f == nullptr) return std::nullopt;
  std::string buffer(kGzipLineBuffer, '\0');
  std::string line;
  while (gzgets(f, buffer.data(), static_cast<int>(buffer.size())) != nullptr) {
    // gzgets stops after a newline or when the buffer is full, and ends what it read with a NUL.
    // Appending up to that NUL leaves out remains of an earlier, longer read; a piece without a
    // newline is the start of a line that the next round continues.
    line.append(buffer.c_str());
    if (!line.empty() && line.back() == '\n') {
      line.pop_back();
      lines.push_back(std::move(line));
      // A moved-from string holds unspecified contents, so it is cleared before the next line is
      // gathered.
      line.clear();
    }
  }
  // The last line may lack a newline and would otherwise be lost.
  if (!line.empty()) lines.push_back(line);
  gzclose(f);
  return lines;
}

// Where Cassandra's dump of a generation lies, for the generated sets and
// for the legacy fixtures.
std::optional<fs::path> dump_base(const fs::path& index) {
  const fs::path data = fs::path(HALVEX_TEST_DATA_DIR);
  const std::string name = index.filename().string();
  // The name must end in kIndexSuffix, which the caller has checked; a shorter name would make the
  // unsigned subtraction wrap.
  const std::string generation = name.substr(0, name.size() - kIndexSuffix.size());  // oa-1-big
  const fs::path table_dir = index.parent_path();
  const fs::path keyspace_dir = table_dir.parent_path();
  const fs::path rel = fs::relative(index, data);
  const std::string first = rel.begin()->string();
  if (const auto legacy = test::legacy_fixture_path(index)) {
    // <legacy fixtures>/<set>/<ks>/<table>/ -> cassandra-generated/legacy-dumps/<set>/<ks>/<table>/
    return data / "cassandra-generated" / "legacy-dumps" / legacy->parent_path() / generation;
  }
  if (first == "cassandra-generated") {
    // <fmt>/<set>/data/<ks>/<table>/ -> <fmt>/<set>/dump/<ks>/<table>/
    return keyspace_dir.parent_path().parent_path() / "dump" / keyspace_dir.filename() / table_dir.filename() / generation;
  }
  return std::nullopt;
}

Result<std::vector<std::string>> key_texts(std::span<const std::uint8_t> key, const std::vector<CqlType>& types) {
  std::vector<std::string> out;
  // A key of one column is the bare value, without the length and end byte that frame the
  // components of a composite key.
  if (types.size() == 1) {
    HX_ASSIGN_OR_RETURN(Value v, decode_cassandra_value(types[0], key, {}, "key"));
    out.push_back(test::cassandra_string_text(types[0], v));
    return out;
  }
  // [u16 length][component][end-of-component byte] per component.
  size_t p = 0;
  for (const CqlType& type : types) {
    if (p + 2 > key.size()) return fail(Error::corruption("torn composite key"));
    // Big-endian, so 00 04 is a length of 4.
    const size_t len = (size_t{key[p]} << 8) | key[p + 1];
    p += 2;
    // Has to come before the subspan, whose behaviour is undefined when the range runs past the
    // key.
    if (p + len > key.size()) return fail(Error::corruption("composite key component past the end"));
    HX_ASSIGN_OR_RETURN(Value v, decode_cassandra_value(type, key.subspan(p, len), {}, "key"));
    out.push_back(test::cassandra_string_text(type, v));
    // The extra 1 steps over the end-of-component byte. For 00 01 61 00 00 01 62 00, p goes 0, 2,
    // 4 for the first component and 4, 6, 8 for the second.
    p += len + 1;
  }
  return out;
}

TEST(CassandraKeys, EveryBigGenerationsKeysPrintAsCassandrasDump) {
  size_t generations = 0;
  size_t keys = 0;
  std::vector<fs::path> roots = {fs::path(HALVEX_TEST_DATA_DIR)};
  const auto legacy = test::legacy_fixtures_if_present();
  if (legacy) roots.push_back(legacy->dir());
  std::vector<fs::directory_entry> entries;
  for (const fs::path& root : roots) {
    for (const auto& entry : fs::recursive_directory_iterator(root)) entries.push_back(entry);
  }
  for (const auto& entry : entries) {
    const fs::path path = entry.path();
    if (!entry.is_regular_file() || !path.string().ends_with(kIndexSuffix)) continue;
    const auto base = dump_base(path);
    if (!base) continue;
    const auto lines = dump_lines(*base);
    if (!lines) continue;  // tables Cassandra could not read have error.txt instead
    const std::string stats = path.string().substr(0, path.string().size() - kIndexSuffix.size()) + "-Statistics.db";
    auto header = read_serialization_header(test::read_file(stats));
    // The key types come from the header alone, so a generation without them cannot be decoded and
    // is passed over.
    if (!header || header->partition_key_columns.empty()) continue;  // versions without a header
    std::vector<CqlType> types;
    for (const HeaderColumn& column : header->partition_key_columns) {
      auto type = parse_cql_type(column.column_type);
      ASSERT_TRUE(type) << path << ": " << column.column_type;
      types.push_back(*type);
    }
    const auto bytes = test::read_file(path);
    auto index = parse_index_data(bytes, path.string(), IndexReadOptions{});
    ASSERT_TRUE(index) << path << ": " << index.error().message();
    // Entries and dump lines are paired by position below, so the counts must agree before the
    // loop indexes one by the other.
    ASSERT_EQ(index->entries.size(), lines->size()) << path;
    ++generations;
    for (size_t i = 0; i < lines->size(); ++i) {
      // The dump lists the key as an array of strings, one per partition key column, which is the
      // shape key_texts returns.
      const auto dumped = nlohmann::json::parse((*lines)[i]).at("partition").at("key").get<std::vector<std::string>>();
      auto ours = key_texts(index->entries[i].key, types);
      ASSERT_TRUE(ours) << path << " partition " << i << ": " << ours.error().message();
      EXPECT_EQ(*ours, dumped) << path << " partition " << i;
      ++keys;
    }
  }
  if (!legacy) return;  // the counts below include the legacy tables
  // Several conditions above skip a file quietly. These floors keep the test from passing when
  // nearly everything was skipped.
  EXPECT_GT(generations, 50u);
  EXPECT_GT(keys, 1000u);
}

}  // namespace
}  // namespace hx
