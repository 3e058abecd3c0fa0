#include "format/statistics/header_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "format/statistics/metadata_collector.h"
#include "format/statistics/serialization_header.h"
#include "format/statistics/statistics.h"
#include "format/statistics/statistics_image.h"
#include "schema/files/cql_loader.h"
#include "test_support/cassandra_generations.h"
#include "test_support/doubling_user_types.h"
#include "test_support/file_bytes.h"
#include "test_support/temp_dir.h"

namespace hx {
namespace {

const std::string kP = "org.apache.cassandra.db.marshal.";

TableSchema table(std::vector<KeyColumn> keys, std::vector<ClusteringColumn> clustering, std::vector<ColumnSchema> columns) {
  TableSchema s;
  s.keyspace = "ks";
  s.table = "t";
  s.partition_keys = std::move(keys);
  s.clustering_keys = std::move(clustering);
  s.columns = std::move(columns);
  return s;
}

// A column whose class name would expand past the bound of resolved types
// refuses the header, naming the column, whatever its place.
TEST(HeaderBuilderTest, AColumnThatExpandsPastTheBoundIsRefused) {
  const UdtRegistry udts = test::doubling_user_types(40);
  const EncodingStats enc{kEncodingStatsTimestampEpoch, kEncodingStatsDeletionEpoch, 0};
  const std::string past = " the type frozen<u40> expands past 10000 type nodes once its user types are filled in";
  struct Case {
    TableSchema schema;
    std::string column;
  };
  for (const Case& c : std::vector<Case>{
           {table({{"k", "int", 0}}, {}, {{"k", "int"}, {"v", "frozen<u40>"}}), "v"},
           {table({{"k", "int", 0}}, {{"c", "frozen<u40>", 0, ClusteringOrder::Desc}},
                  {{"k", "int"}, {"c", "frozen<u40>"}}),
            "c"},
           {table({{"k1", "int", 0}, {"k2", "frozen<u40>", 1}}, {}, {{"k1", "int"}, {"k2", "frozen<u40>"}}), "k2"},
       }) {
    const auto h = serialization_header_for(c.schema, enc, &udts);
    ASSERT_FALSE(h) << c.column;
    EXPECT_TRUE(h.error().message().starts_with("column '" + c.column + "' of ks.t:" + past)) << h.error().to_string();
  }
}

TEST(HeaderBuilderTest, KeyTypesAndColumnOrder) {
  const EncodingStats enc{kEncodingStatsTimestampEpoch + 5, kEncodingStatsDeletionEpoch, 0};
  {
    auto h = serialization_header_for(
        table({{"k", "int", 0}}, {}, {{"k", "int"}, {"b", "text"}, {"a", "text"}, {"ab", "text"}}), enc);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->partition_key_type, kP + "Int32Type");
    ASSERT_EQ(h->regular_columns.size(), 3u);
    EXPECT_EQ(h->regular_columns[0].name, "a");
    EXPECT_EQ(h->regular_columns[1].name, "ab");
    EXPECT_EQ(h->regular_columns[2].name, "b");
    EXPECT_EQ(h->encoding_stats.min_timestamp, enc.min_timestamp);
  }
  {
    auto h = serialization_header_for(
        table({{"k2", "int", 1}, {"k1", "int", 0}}, {{"c", "text", 0, ClusteringOrder::Desc}},
              {{"a", "list<int>"}, {"b", "int"}, {"c", "text"}, {"s", "frozen<set<int>>", true, true}}),
        enc);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->partition_key_type, kP + "CompositeType(" + kP + "Int32Type," + kP + "Int32Type)");
    ASSERT_EQ(h->clustering_types.size(), 1u);
    EXPECT_EQ(h->clustering_types[0], kP + "ReversedType(" + kP + "UTF8Type)");
    // Simple before complex; the clustering column is not a regular one.
    ASSERT_EQ(h->regular_columns.size(), 2u);
    EXPECT_EQ(h->regular_columns[0].name, "b");
    EXPECT_EQ(h->regular_columns[1].name, "a");
    ASSERT_EQ(h->static_columns.size(), 1u);
    EXPECT_FALSE(is_complex_marshal_type(h->static_columns[0].type));
  }
  {
    auto h = serialization_header_for(table({}, {}, {}), enc);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->partition_key_type, kP + "BytesType");
  }
}

// The header our writer would give each table of `schema_file` whose
// generations lie below `data`, with the encoding minima of the header
// Cassandra wrote, against that header, byte for byte. Returns the number of
// generations compared.
int compare_with_cassandras_headers(const std::filesystem::path& schema_file, const std::filesystem::path& data) {
  // The schema loader gives up on the options of "WITH ID = <uuid>", and
  // with them on CLUSTERING ORDER; the table ids matter nothing here.
  const auto raw = test::read_file(schema_file);
  const std::string text = std::regex_replace(std::string(raw.begin(), raw.end()),
                                              std::regex(R"(WITH ID = [0-9a-f-]+(\s+AND)?)"), "WITH");
  const std::string cleaned = std::regex_replace(text, std::regex(R"(WITH\s*;)"), ";");
  test::TempDir tmp;
  auto loaded = load_cql_schema_file(tmp.write("schema.cql", cleaned));
  EXPECT_TRUE(loaded && *loaded) << schema_file;
  if (!loaded || !*loaded) return 0;
  UdtRegistry udts;
  for (const auto& [name, def] : (*loaded)->udts) udts.register_udt(def);
  int compared = 0;
  for (const std::string& data_file : test::data_files_below(data)) {
    const std::string g = data_file.substr(0, data_file.size() - std::string_view("Data.db").size());
    const std::filesystem::path dir = std::filesystem::path(g).parent_path();
    const std::string table_dir = dir.filename().string();
    const std::string key = dir.parent_path().filename().string() + "." + table_dir.substr(0, table_dir.rfind('-'));
    const auto it = (*loaded)->tables.find(key);
    if (it == (*loaded)->tables.end()) continue;  // tables this loader refuses (counters, ...)
    SCOPED_TRACE(g);
    const auto file = test::read_file(g + "Statistics.db");
    auto header = read_serialization_header(file);
    EXPECT_TRUE(header) << header.error().to_string();
    if (!header) continue;
    auto ours = serialization_header_for(it->second, header->encoding_stats, &udts);
    EXPECT_TRUE(ours) << ours.error().to_string();
    if (!ours) continue;
    // The component is stored as written, its checksum after it: the file
    // holds ours byte for byte when every type is declared as Cassandra did.
    const std::vector<std::uint8_t> component = encode_header_component(*ours);
    std::string declared = ours->partition_key_type;
    for (const auto& c : ours->clustering_types) declared += "\n  clustering " + c;
    for (const auto& c : ours->static_columns) declared += "\n  static " + c.name + " " + c.type;
    for (const auto& c : ours->regular_columns) declared += "\n  " + c.name + " " + c.type;
    EXPECT_NE(std::search(file.begin(), file.end(), component.begin(), component.end()), file.end())
        << "the header declares:\n  " << declared;
    ++compared;
  }
  return compared;
}

// Every table of the generated sets Cassandra 4.1 (nb) and 5.0 (oa, da, their
// vector tables among them) wrote.
TEST(HeaderBuilderTest, MatchesCassandraHeaders) {
  const std::filesystem::path generated = std::filesystem::path(HALVEX_TEST_DATA_DIR) / "cassandra-generated";
  for (const std::string version : {"nb", "oa", "da"}) {
    int compared = 0;
    for (const auto& set : std::filesystem::directory_iterator(generated / version)) {
      if (!std::filesystem::exists(set.path() / "schema.cql")) continue;
      compared += compare_with_cassandras_headers(set.path() / "schema.cql", set.path() / "data");
    }
    EXPECT_GE(compared, 10) << version;
  }
}

// A table of every type the writer's schema holds (tests/data/writer/every-type):
// natives, collections, tuples and user types frozen and not, vectors of each
// kind of element as regular, static and key columns, as Cassandra 5.0.9
// declared them.
TEST(HeaderBuilderTest, MatchesCassandrasHeaderOfEveryType) {
  const std::filesystem::path fixture = std::filesystem::path(HALVEX_TEST_DATA_DIR) / "writer" / "every-type";
  EXPECT_EQ(compare_with_cassandras_headers(fixture / "schema.cql", fixture / "cassandra"), 1);
}

}  // namespace
}  // namespace hx

namespace hx {
namespace {

TEST(HeaderBuilderTest, StatisticsOfAFinishedGenerationReadBack) {
  TableSchema schema = table({{"k", "int", 0}}, {{"c", "int", 0}}, {{"k", "int"}, {"c", "int"}, {"v", "text"}});
  MetadataCollector collector;
  collector.update_cell(1717200000000123, 0, kNoDeletionTime);
  collector.update_row(1);
  collector.add_partition(40, 1);
  // The minima Data.db was encoded against: they need not be the collected
  // ones (a compaction fixes them from its inputs), and the header carries
  // exactly these.
  const EncodingStats data_encoding{1717200000000000, 1717200000, 0};
  auto image = statistics_image_for(collector, schema, data_encoding, RepairMetadata{}, 0.1);
  ASSERT_TRUE(image) << image.error().to_string();
  auto bytes = encode_statistics(*image);
  ASSERT_TRUE(bytes);
  auto meta = parse_statistics(*bytes, StatisticsGates{});
  ASSERT_TRUE(meta) << meta.error().to_string();
  EXPECT_EQ(meta->header.encoding_stats, data_encoding);
  EXPECT_EQ(meta->bloom_filter_fp_chance, 0.1);
  EXPECT_EQ(meta->max_timestamp, 1717200000000123);
  EXPECT_EQ(meta->estimated_partitions, 1u);
  EXPECT_EQ(meta->total_rows, 1u);
  ASSERT_EQ(meta->header.clustering_columns.size(), 1u);
  ASSERT_EQ(meta->header.columns.size(), 1u);
  EXPECT_EQ(meta->header.columns[0].name, "v");
  auto back = decode_statistics(*bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, *image);
}

}  // namespace
}  // namespace hx
