#include "format/descriptor/component.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format/descriptor/descriptor.h"
#include "test_support/cassandra_generations.h"
#include "test_support/file_bytes.h"

namespace hx {
namespace {

using C = SSTableComponent;

TEST(ComponentTest, NamesAndCodes) {
  struct Case {
    C component;
    std::string file_name;
  };
  const std::vector<Case> cases = {
      {C::Data, "Data.db"},       {C::Index, "Index.db"},   {C::Statistics, "Statistics.db"},
      {C::Filter, "Filter.db"},   {C::Summary, "Summary.db"}, {C::CompressionInfo, "CompressionInfo.db"},
      {C::Digest, "Digest.crc32"}, {C::Crc, "CRC.db"},       {C::Toc, "TOC.txt"},
      {C::Partitions, "Partitions.db"}, {C::Rows, "Rows.db"},
  };
  ASSERT_EQ(cases.size(), static_cast<size_t>(kSSTableComponentCount));
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(static_cast<size_t>(cases[i].component), i);
    EXPECT_EQ(component_file_name(cases[i].component), cases[i].file_name);
    EXPECT_EQ(component_from_file_name(cases[i].file_name), cases[i].component);
    const std::string full = component_file_name("nb", 7, "big", cases[i].component);
    EXPECT_EQ(full, "nb-7-big-" + cases[i].file_name);
    auto parsed = parse_sstable_descriptor(full);
    ASSERT_TRUE(parsed) << full;
    EXPECT_EQ(parsed->version, "nb");
    EXPECT_EQ(parsed->generation, "7");
    // The descriptor parser names a component without ".db" or ".txt" with
    // ".txt" appended (Digest.crc32.txt); only the stem is compared.
    EXPECT_TRUE(parsed->component.starts_with(cases[i].file_name)) << parsed->component;
  }
  EXPECT_FALSE(component_from_file_name("Data.DB"));
}

TEST(ComponentTest, TocListsInCodeOrderWithItself) {
  const std::vector<C> with_filter = {C::Summary, C::Crc, C::Data, C::Filter, C::Statistics, C::Digest, C::Index};
  EXPECT_EQ(encode_toc(with_filter),
            "Data.db\nIndex.db\nStatistics.db\nFilter.db\nSummary.db\nDigest.crc32\nCRC.db\nTOC.txt\n");
  const std::vector<C> without = {C::Data, C::Index, C::Statistics, C::Summary, C::Digest, C::Crc, C::Toc, C::Data};
  EXPECT_EQ(encode_toc(without), "Data.db\nIndex.db\nStatistics.db\nSummary.db\nDigest.crc32\nCRC.db\nTOC.txt\n");
  auto back = parse_toc(encode_toc(with_filter));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->size(), 8u);
}

// Cassandra reads TOC.txt as a set of lines (Files.readAllLines) and takes a
// name it does not know for a custom component, which it reads on without:
// a storage-attached index's components, another format's, a name listed
// twice, empty lines, lines ended by CR or CRLF. None of them is refused,
// and none becomes a path. Text that is not UTF-8, and a NUL character that
// Cassandra cannot put in a file name, refuse the file.
TEST(ComponentTest, TocIsReadAsCassandraReadsIt) {
  struct Case {
    std::string text;
    std::vector<C> listed;  // empty: refused
    std::string message = {};
  };
  const std::vector<C> data_stats_toc = {C::Data, C::Statistics, C::Toc};
  std::vector<Case> cases;
  for (const std::string other :
       {"SAI+aa+GroupComplete.db", "SAI+aa+people_age+ColumnComplete.db", "SI_people_age_idx.db", "NotAComponent",
        "Data.DB", " Data.db", "Data..db", "Custom component.txt", "Zus\xc3\xa4tzlich.db", "Data-db",
        "Foo-Bar.db", "SAI+aa+x/y.db", "../Data.db", "/etc/passwd", "..", "Data.db\tx", "\x01", "\x7f",
        "\xef\xbb\xbf" "Data.db"}) {
    cases.push_back({"Data.db\n" + other + "\nStatistics.db\n" + other + "\nTOC.txt\n", data_stats_toc});
  }
  cases.push_back({"Data.db\nData.db\nStatistics.db\nTOC.txt\nStatistics.db\n", data_stats_toc});
  cases.push_back({"\nData.db\n\n\nStatistics.db\nTOC.txt\n\n", data_stats_toc});
  cases.push_back({"Data.db\r\nStatistics.db\r\nTOC.txt\r\n", data_stats_toc});
  cases.push_back({"Data.db\rStatistics.db\rTOC.txt", data_stats_toc});
  cases.push_back({"Data.db\nStatistics.db\r\rTOC.txt\n\r", data_stats_toc});
  cases.push_back({"Data.db\nPartitions.db\nRows.db\nIndex.db\nSummary.db\n",
                   {C::Data, C::Index, C::Summary, C::Partitions, C::Rows}});
  // Cassandra matches a line against each name as a pattern whose "." is
  // any one character.
  cases.push_back({"Data_db\nStatistics\xc3\xa9" "db\nTOC.txt\n", data_stats_toc});
  cases.push_back({"", {}, ""});
  cases.push_back({"Data.db\nDat" + std::string(1, '\0') + ".db\n", {},
                   "TOC.txt line 2 holds a NUL character, which no file name can: \"Dat\\0.db\""});
  cases.push_back({"Data.db\r\nData\xff.db\r\n", {}, "TOC.txt line 2 is not UTF-8 text"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto listed = parse_toc(c.text);
    if (c.message.empty()) {
      ASSERT_TRUE(listed) << listed.error().to_string();
      EXPECT_EQ(*listed, c.listed);
      continue;
    }
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().kind(), ErrorKind::Corruption);
    EXPECT_EQ(listed.error().message(), c.message);
  }
}

// Cassandra lists the same components in the order of a Java HashSet; the
// set is what a reader takes, and ours holds the same names.
TEST(ComponentTest, CassandraTocListsTheSameComponents) {
  for (const auto& g : test::cassandra_generations("nb")) {
    SCOPED_TRACE(g);
    const auto text = test::read_file(g + "TOC.txt");
    auto listed = parse_toc(std::string(text.begin(), text.end()));
    ASSERT_TRUE(listed) << listed.error().to_string();
    auto ours = parse_toc(encode_toc(*listed));
    ASSERT_TRUE(ours);
    EXPECT_EQ(*ours, *listed);
    const bool uncompressed = std::filesystem::exists(g + "CRC.db");
    if (uncompressed) {
      // What our writer lists for a generation with a filter.
      const std::vector<C> written = {C::Data, C::Filter, C::Statistics, C::Digest, C::Crc, C::Index, C::Summary};
      auto mine = parse_toc(encode_toc(written));
      ASSERT_TRUE(mine);
      EXPECT_EQ(*mine, *listed);
    }
  }
}

}  // namespace
}  // namespace hx
