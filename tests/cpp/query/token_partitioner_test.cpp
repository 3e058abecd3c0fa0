// Tables written under another partitioner than Murmur3: Cassandra's legacy
// test tables (ByteOrderedPartitioner) read from the shared fixtures, and
// copies of them whose Statistics.db names yet another partitioner. token()
// is refused on them, scans and merges follow the order of their files or
// are refused, and reads by partition key go on.
#include "query/token_partitioner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/engine_fixtures.h"
#include "format/statistics/statistics_image.h"
#include "query/core_database.h"
#include "query/ingestion.h"
#include "test_support/legacy_fixtures.h"
#include "test_support/temp_dir.h"
#include "types/value_text.h"

namespace hx::query {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kByteOrdered = "org.apache.cassandra.dht.ByteOrderedPartitioner";
constexpr std::string_view kRandom = "org.apache.cassandra.dht.RandomPartitioner";

std::shared_ptr<CoreDatabase> open_legacy(const test::LegacyFixtures& legacy, const fs::path& data,
                                          const std::string& set) {
  auto db = ingest_data_dir(data, {legacy / "schema" / (set + ".cql")}, Config::default_config());
  EXPECT_TRUE(db) << db.error().to_string();
  return db ? *db : nullptr;
}

// Each row as the text of its values, in result order.
std::vector<std::string> rows_text(const ResultSet& result) {
  std::vector<std::string> out;
  for (const ResultRow& row : result.rows) {
    std::string line;
    for (const ResultColumn& column : result.columns) {
      const Value* v = row.find(column.name);
      line += (v == nullptr ? std::string("null") : format_value(*v)) + "|";
    }
    out.push_back(std::move(line));
  }
  return out;
}

// Rewrites the Statistics.db beside `data_file` (an "nb" generation) to
// name `partitioner`.
void relabel_partitioner(const fs::path& data_file, std::string_view partitioner) {
  std::string name = data_file.string();
  name.replace(name.size() - std::string("Data.db").size(), std::string::npos, "Statistics.db");
  std::ifstream in(name, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  auto image = decode_statistics(bytes);
  ASSERT_TRUE(image) << image.error().to_string();
  image->partitioner = std::string(partitioner);
  auto encoded = encode_statistics(*image);
  ASSERT_TRUE(encoded) << encoded.error().to_string();
  std::ofstream(name, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(encoded->data()), static_cast<std::streamsize>(encoded->size()));
}

TEST(TokenPartitionerTest, TokenIsRefusedOnAByteOrderedTableAndItsRowsReadAsBefore) {
  HX_LEGACY_FIXTURES(legacy);
  for (const std::string set : {"oa", "da"}) {
    SCOPED_TRACE(set);
    auto db = open_legacy(legacy, legacy / set, set);
    ASSERT_NE(db, nullptr);
    const std::string table = "legacy_tables.legacy_" + set + "_simple";
    for (const std::string& text : {"SELECT pk, token(pk) FROM " + table,
                                    "SELECT pk FROM " + table + " WHERE token(pk) > token('2')",
                                    "SELECT pk FROM " + table + " WHERE token(pk) >= 0 AND token(pk) < 5",
                                    "SELECT max(token(pk)) AS t FROM " + table}) {
      SCOPED_TRACE(text);
      auto result = db->execute(text);
      ASSERT_FALSE(result) << rows_text(*result).size() << " rows";
      EXPECT_EQ(result.error().kind(), ErrorKind::QueryExecution);
      EXPECT_EQ(result.error().message(),
                "token() is not available on " + table + ": it was written under " + std::string(kByteOrdered) +
                    ", and this system computes Murmur3Partitioner's tokens only");
      auto streamed = db->execute_streaming(text, 16, 16);
      ASSERT_FALSE(streamed);
      EXPECT_EQ(streamed.error().message(), result.error().message());
    }
    // The scan answers in the order of the files (the key bytes), and a
    // read by partition key finds its row.
    auto all = db->execute("SELECT pk, val FROM " + table);
    ASSERT_TRUE(all) << all.error().to_string();
    EXPECT_EQ(rows_text(*all), (std::vector<std::string>{"0|foo bar baz|", "1|foo bar baz|", "2|foo bar baz|",
                                                         "3|foo bar baz|", "4|foo bar baz|"}));
    auto one = db->execute("SELECT pk, val FROM " + table + " WHERE pk = '2'");
    ASSERT_TRUE(one) << one.error().to_string();
    EXPECT_EQ(rows_text(*one), std::vector<std::string>{"2|foo bar baz|"});
  }
}

// Two generations of one byte-ordered table merge by their key bytes: the
// same rows, in the same order, as the one generation alone.
TEST(TokenPartitionerTest, GenerationsOfAByteOrderedTableMergeInTheOrderOfTheirFiles) {
  HX_LEGACY_FIXTURES(legacy);
  const fs::path source = legacy.data_file("nb", "clust");
  ASSERT_FALSE(source.empty()) << legacy.dir();
  test::TempDir dir;
  const fs::path table_dir = dir.path() / "legacy_tables" / source.parent_path().filename();
  test::copy_generation(source, table_dir, 1);
  test::copy_generation(source, table_dir, 2);
  auto merged_db = open_legacy(legacy, dir.path(), "nb");
  auto single_db = open_legacy(legacy, legacy / "nb", "nb");
  ASSERT_NE(merged_db, nullptr);
  ASSERT_NE(single_db, nullptr);
  for (const std::string text : {"SELECT pk, ck, val FROM legacy_tables.legacy_nb_clust",
                                 "SELECT pk, ck FROM legacy_tables.legacy_nb_clust WHERE pk = '2'"}) {
    SCOPED_TRACE(text);
    auto merged = merged_db->execute(text);
    auto single = single_db->execute(text);
    ASSERT_TRUE(merged) << merged.error().to_string();
    ASSERT_TRUE(single) << single.error().to_string();
    EXPECT_FALSE(merged->rows.empty());
    EXPECT_EQ(rows_text(*merged), rows_text(*single));
  }
}

// Files of a partitioner whose order this system does not compute, or of
// two partitioners, are neither merged nor scanned: the refusal names them.
TEST(TokenPartitionerTest, GenerationsOfAnotherOrOfTwoPartitionersAreNotScanned) {
  HX_LEGACY_FIXTURES(legacy);
  const fs::path source = legacy.data_file("nb", "clust");
  ASSERT_FALSE(source.empty()) << legacy.dir();
  struct Case {
    const char* name;
    std::vector<std::string_view> partitioners;  // one generation each
    std::vector<std::string> named;              // in the refusal
  };
  const std::vector<Case> cases = {
      {"another partitioner", {kRandom}, {std::string(kRandom)}},
      {"two partitioners", {kByteOrdered, kRandom}, {std::string(kByteOrdered), std::string(kRandom)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const fs::path table_dir = dir.path() / "legacy_tables" / source.parent_path().filename();
    for (std::size_t g = 0; g < c.partitioners.size(); ++g) {
      const fs::path copy = test::copy_generation(source, table_dir, static_cast<int>(g) + 1);
      if (c.partitioners[g] != kByteOrdered) relabel_partitioner(copy, c.partitioners[g]);
    }
    auto db = open_legacy(legacy, dir.path(), "nb");
    ASSERT_NE(db, nullptr);
    const std::string text = "SELECT pk, ck, val FROM legacy_tables.legacy_nb_clust";
    auto result = db->execute(text);
    ASSERT_FALSE(result) << rows_text(*result).size() << " rows";
    EXPECT_EQ(result.error().kind(), ErrorKind::UnsupportedFormat);
    for (const std::string& name : c.named) {
      EXPECT_NE(result.error().message().find(name), std::string::npos) << result.error().message();
    }
    // A stream is refused at its start or at its first row.
    auto streamed = db->execute_streaming(text, 16, 16);
    if (streamed) {
      auto first = streamed->next();
      ASSERT_FALSE(first);
      EXPECT_EQ(first.error().message(), result.error().message());
    } else {
      EXPECT_EQ(streamed.error().message(), result.error().message());
    }
  }
}

}  // namespace
}  // namespace hx::query
