// Cassandra's uncompressed nb generation, written again through our writer
// files from what can be read of it: Data.db passed through the sink
// partition by partition, Index.db entries appended one by one, the summary
// sampled, the filter built from the keys, Statistics.db from its decoded
// fields with the COMPACTION sketch rebuilt from the keys, then the
// checksums and TOC.txt. Every component must come out as Cassandra wrote
// it (TOC.txt as the same set of lines), and our reader must open it.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "config/config.h"
#include "format/filter/filter_sizing.h"
#include "format/index/index_reader.h"
#include "format/index/summary_writer.h"
#include "format/statistics/metadata_collector.h"
#include "format/statistics/statistics_image.h"
#include "os/pending_file.h"
#include "sstable/sstable_reader.h"
#include "sstable/writer/component_files.h"
#include "sstable/writer/data_sink.h"
#include "sstable/writer/index_file.h"
#include "test_support/cassandra_generations.h"
#include "test_support/file_bytes.h"
#include "test_support/temp_dir.h"

namespace hx {
namespace {

using C = SSTableComponent;

// Collects newline-ended lines as a set, so order and repeats do not count. Text after the last
// newline is not inserted: "a\nb" gives only "a".
std::set<std::string> lines(const std::vector<std::uint8_t>& text) {
  std::set<std::string> out;
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      out.insert(line);
      line.clear();
    } else {
      line += c;
    }
  }
  return out;
}

TEST(CassandraGenerationTest, UncompressedGenerationWrittenAgain) {
  int seen = 0;
  for (const auto& g : test::cassandra_generations("nb")) {
    // Cassandra writes CRC.db beside an uncompressed Data.db, so its presence picks the
    // generations this test can rebuild. seen counts after this filter, and the check at the end
    // fails if none was left to compare.
    if (!std::filesystem::exists(g + "CRC.db")) continue;
    SCOPED_TRACE(g);
    ++seen;
    const auto data = test::read_file(g + "Data.db");
    auto index = parse_index_data(test::read_file(g + "Index.db"), g, {});
    ASSERT_TRUE(index);
    auto original_stats = decode_statistics(test::read_file(g + "Statistics.db"));
    ASSERT_TRUE(original_stats);

    test::TempDir dir;
    const auto table = dir.path() / "set4_compression" / std::filesystem::path(g).parent_path().filename();
    auto sink = DataSink::create(component_path(table, 1, C::Data));
    ASSERT_TRUE(sink) << sink.error().to_string();
    auto index_file = IndexFile::create(component_path(table, 1, C::Index));
    ASSERT_TRUE(index_file);
    SummaryBuilder summary;
    MetadataCollector collector;
    auto filter = bloom_filter_for_keys(index->entries.size(), kDefaultBloomFilterFpChance);
    ASSERT_TRUE(filter && *filter);
    for (size_t i = 0; i < index->entries.size(); ++i) {
      const auto& e = index->entries[i];
      // A partition runs to where the next index entry starts, and the last one to the end of the
      // file. With positions 0 and 50 in 120 bytes the slices are [0, 50) and [50, 120).
      const std::uint64_t end = i + 1 < index->entries.size() ? index->entries[i + 1].position : data.size();
      // Checked before each append because the index entry written below reuses the original
      // position: the sink must stand at the same offset, or Index.db would point into the wrong
      // place.
      ASSERT_EQ(sink->position(), e.position);
      ASSERT_TRUE(sink->append(std::span(data).subspan(e.position, end - e.position)));
      // The append returns the entry's own offset in Index.db, not the Data.db position it
      // carries; the summary is built from that offset.
      auto at = index_file->append({e.key, e.position, 0, {}, {}});
      ASSERT_TRUE(at);
      summary.add(e.key, *at);
      (*filter)->add(e.key);
      collector.add_key(e.key);
    }
    // Finishing yields the whole-file CRC and the chunk checksums, which the digest and CRC
    // components below are written from.
    auto finished = sink->finish();
    ASSERT_TRUE(finished);
    ASSERT_TRUE(index_file->finish());
    StatisticsImage stats = *original_stats;
    // Everything else is carried over as decoded; only the sketch is replaced, so the byte
    // comparison of Statistics.db tests the collector as well as the encoder.
    stats.cardinality = collector.cardinality();
    ASSERT_TRUE(write_statistics_component(component_path(table, 1, C::Statistics), stats));
    ASSERT_TRUE(write_filter_component(component_path(table, 1, C::Filter), *filter));
    ASSERT_TRUE(write_summary_component(component_path(table, 1, C::Summary), summary.build()));
    ASSERT_TRUE(write_digest_component(component_path(table, 1, C::Digest), finished->crc));
    ASSERT_TRUE(write_crc_component(component_path(table, 1, C::Crc), finished->chunks, test::compaction_output(g)));
    const std::vector<C> components = {C::Data, C::Filter, C::Statistics, C::Digest, C::Crc, C::Index, C::Summary};
    ASSERT_TRUE(write_toc_component(component_path(table, 1, C::Toc), components));

    for (C c : {C::Data, C::Index, C::Statistics, C::Filter, C::Summary, C::Digest, C::Crc}) {
      EXPECT_EQ(test::read_file(component_path(table, 1, c)), test::read_file(g + std::string(component_file_name(c))))
          << component_file_name(c);
    }
    EXPECT_EQ(lines(test::read_file(component_path(table, 1, C::Toc))), lines(test::read_file(g + "TOC.txt")));
    // A pending file still here would mean that a component was written but not renamed into
    // place.
    for (const auto& entry : std::filesystem::directory_iterator(table)) {
      EXPECT_FALSE(entry.path().filename().string().starts_with(kPendingFilePrefix)) << entry.path();
    }

    auto opened = SSTableReader::open(component_path(table, 1, C::Data), Config::default_config(), nullptr);
    ASSERT_TRUE(opened) << opened.error().to_string();
    EXPECT_EQ((*opened)->file_size(), data.size());
  }
  EXPECT_GE(seen, 1);
}

}  // namespace
}  // namespace hx
