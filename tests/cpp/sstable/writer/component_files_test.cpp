/*
 * Exercises the functions that name and write the component files of one generation: paths and
 * their parsing, atomic whole-file writes, the filter, and the two streamed files, Data.db and
 * Index.db. Tests that write use a temporary directory and compare the bytes read back with
 * literal values or separately computed checksums. Failure tests install a scoped file-system
 * fault for one operation on a path suffix, then check the error or what is left on disk. A
 * streamed file must be finished before its checksums exist, and the digest and CRC.db writers
 * take those as input.
 */
#include "sstable/writer/component_files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "format/compression/crc_writer.h"
#include "format/filter/filter_sizing.h"
#include "format/index/summary_writer.h"
#include "os/fault.h"
#include "os/pending_file.h"
#include "sstable/writer/data_sink.h"
#include "sstable/writer/index_file.h"
#include "test_support/file_bytes.h"
#include "test_support/temp_dir.h"

namespace hx {
namespace {

using C = SSTableComponent;

TEST(ComponentFilesTest, PathsNameTheGeneration) {
  EXPECT_EQ(component_path("/d/ks/t", 7, C::Data), "/d/ks/t/nb-7-big-Data.db");
  EXPECT_EQ(component_path("/d/ks/t", 12, C::Toc), "/d/ks/t/nb-12-big-TOC.txt");
}

TEST(ComponentFilesTest, OnlyTheNamesThePathsGiveReadAsTheWritersOwn) {
  struct Case {
    std::string name;
    std::optional<std::uint64_t> generation;
    C component = C::Data;
  };
  // Parsing accepts just the spelling component_path produces. "07" and "+7" could be read as 7
  // but would print differently, and 99999999999999999999 is above the 64-bit maximum of
  // 18446744073709551615, so it must be refused rather than wrapped.
  const std::vector<Case> cases = {
      {"nb-7-big-Data.db", 7, C::Data},
      {"nb-12-big-TOC.txt", 12, C::Toc},
      {"nb-0-big-Statistics.db", 0, C::Statistics},
      {"nb-3-big-Digest.crc32", 3, C::Digest},
      {"nb-3-big-Digest.crc32.txt", std::nullopt},
      {"nb-07-big-Data.db", std::nullopt},
      {"nb-+7-big-Data.db", std::nullopt},
      {"nb-7-2-big-Data.db", std::nullopt},
      {"nb-3gqw_0abc_2x9-big-Data.db", std::nullopt},
      {"nb-7-bti-Data.db", std::nullopt},
      {"oa-7-big-Data.db", std::nullopt},
      {"nb-7-big-Data", std::nullopt},
      {"nb-7-big-TOC.db", std::nullopt},
      {"nb-7-big-Notes.db", std::nullopt},
      {"nb-99999999999999999999-big-Data.db", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_written_file_name(c.name);
    ASSERT_EQ(parsed.has_value(), c.generation.has_value()) << c.name;
    if (!parsed) continue;
    EXPECT_EQ(parsed->generation, *c.generation) << c.name;
    EXPECT_EQ(parsed->component, c.component) << c.name;
  }
}

TEST(ComponentFilesTest, AtomicWriteLeavesNothingPartial) {
  test::TempDir dir;
  const std::string path = dir.file("nb-1-big-Summary.db");
  const std::vector<std::uint8_t> content(100, 7);
  // The temporary name ends with the component's, so these faults reach the
  // temporary file (write, sync) and the final name (rename).
  {
    // Each fault sits in its own block so that it is lifted before the next is set, and fired()
    // shows that the call really reached the operation meant to fail.
    ScopedFsFault enospc({.op = FsOp::Write, .path_suffix = "Summary.db", .os_errno = ENOSPC});
    auto r = write_component_atomically(path, content);
    ASSERT_FALSE(r);
    EXPECT_EQ(enospc.fired(), 1);
    EXPECT_EQ(r.error().kind(), ErrorKind::Storage);
    EXPECT_NE(r.error().message().find("Summary.db"), std::string::npos);
  }
  {
    ScopedFsFault rename({.op = FsOp::Rename, .path_suffix = "Summary.db", .os_errno = EIO});
    ASSERT_FALSE(write_component_atomically(path, content));
    EXPECT_EQ(rename.fired(), 1);
  }
  {
    ScopedFsFault fsync({.op = FsOp::Sync, .path_suffix = "Summary.db", .os_errno = EIO});
    ASSERT_FALSE(write_component_atomically(path, content));
    EXPECT_EQ(fsync.fired(), 1);
  }
  // Checked after all three failures: neither the temporary file nor the final name may remain,
  // whichever step failed.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  ASSERT_TRUE(write_component_atomically(path, content));
  EXPECT_EQ(test::read_file(path), content);
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().filename(), "nb-1-big-Summary.db");
  }
}

TEST(ComponentFilesTest, FilterIsWrittenOrAStaleOneRemoved) {
  test::TempDir dir;
  const std::string path = dir.file("nb-1-big-Filter.db");
  auto filter = bloom_filter_for_keys(4, 0.01);
  ASSERT_TRUE(filter && *filter);
  (*filter)->add(std::vector<std::uint8_t>{0, 0, 0, 1});
  ASSERT_TRUE(write_filter_component(path, *filter));
  auto back = parse_bloom_filter(test::read_file(path));
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->might_contain(std::vector<std::uint8_t>{0, 0, 0, 1}));
  // No filter means no file: the earlier Filter.db must go, since a filter built from other keys
  // could deny a key that is present.
  ASSERT_TRUE(write_filter_component(path, std::nullopt));
  EXPECT_FALSE(std::filesystem::exists(path));
  ASSERT_TRUE(write_filter_component(path, std::nullopt));  // nothing to remove
  {
    dir.write("nb-1-big-Filter.db", "stale");
    ScopedFsFault eacces({.op = FsOp::Remove, .path_suffix = "Filter.db", .os_errno = EACCES});
    auto r = write_filter_component(path, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().to_string().find("Failed to remove stale Filter.db"), std::string::npos);
  }
}

// A generation of no partitions: every whole-file component, Data.db and
// Index.db empty, Digest.crc32 "0", CRC.db the chunk size alone.
TEST(ComponentFilesTest, EmptyGeneration) {
  test::TempDir dir;
  // Neither directory exists yet, so creating the sink has to make them.
  const auto table = dir.path() / "ks" / "t";
  auto data = DataSink::create(component_path(table, 1, C::Data));
  ASSERT_TRUE(data);
  auto index = IndexFile::create(component_path(table, 1, C::Index));
  ASSERT_TRUE(index);
  auto finished = data->finish();
  ASSERT_TRUE(finished);
  ASSERT_TRUE(index->finish());
  ASSERT_TRUE(write_summary_component(component_path(table, 1, C::Summary), SummaryBuilder().build()));
  ASSERT_TRUE(write_digest_component(component_path(table, 1, C::Digest), finished->crc));
  ASSERT_TRUE(write_crc_component(component_path(table, 1, C::Crc), finished->chunks, true));
  // Given with Statistics last, yet TOC.txt lists it before Summary: the writer uses its own
  // order, and adds TOC.txt itself.
  const std::vector<C> components = {C::Data, C::Index, C::Summary, C::Digest, C::Crc, C::Statistics};
  ASSERT_TRUE(write_toc_component(component_path(table, 1, C::Toc), components));
  EXPECT_TRUE(test::read_file(component_path(table, 1, C::Data)).empty());
  EXPECT_TRUE(test::read_file(component_path(table, 1, C::Index)).empty());
  EXPECT_EQ(test::read_file(component_path(table, 1, C::Digest)), (std::vector<std::uint8_t>{'0'}));
  // The chunk size 65536 as four big-endian bytes; without data no chunk checksum follows.
  EXPECT_EQ(test::read_file(component_path(table, 1, C::Crc)), (std::vector<std::uint8_t>{0, 1, 0, 0}));
  EXPECT_EQ(test::read_file(component_path(table, 1, C::Summary)).size(), 24u);
  const auto toc = test::read_file(component_path(table, 1, C::Toc));
  EXPECT_EQ(std::string(toc.begin(), toc.end()),
            "Data.db\nIndex.db\nStatistics.db\nSummary.db\nDigest.crc32\nCRC.db\nTOC.txt\n");
}

TEST(ComponentFilesTest, DataSinkChecksumsAndPositions) {
  test::TempDir dir;
  const std::string path = dir.file("x/nb-1-big-Data.db");
  auto sink = DataSink::create(path);
  ASSERT_TRUE(sink);
  std::vector<std::uint8_t> all;
  // 65000 and 1000 bytes together cross the first 65536-byte chunk edge inside the second part.
  // The total of 2163155 bytes makes 33 full chunks and a tail of 467.
  for (size_t part : {size_t{65000}, size_t{1000}, size_t{2 << 20}, size_t{3}}) {
    std::vector<std::uint8_t> p(part);
    for (size_t i = 0; i < part; ++i) p[i] = static_cast<std::uint8_t>((all.size() + i) * 17);
    EXPECT_EQ(sink->position(), all.size());
    ASSERT_TRUE(sink->append(p));
    all.insert(all.end(), p.begin(), p.end());
  }
  auto done = sink->finish();
  ASSERT_TRUE(done);
  EXPECT_EQ(done->length, all.size());
  EXPECT_EQ(test::read_file(path), all);
  // The reference sees all bytes in one update, so equality shows that the checksums do not depend
  // on how the data was cut into appends.
  DataChecksums expect;
  expect.update(all);
  EXPECT_EQ(done->chunks.crcs, expect.chunks().crcs);
  EXPECT_EQ(done->crc, expect.whole_file_crc());
}

// Partitions encoded straight into the sink's buffer: the kept ones are the
// file and its checksums, across buffer flushes; a dropped one leaves nothing.
TEST(ComponentFilesTest, DataSinkPartitionsEncodedInPlace) {
  test::TempDir dir;
  const std::string path = dir.file("nb-1-big-Data.db");
  auto sink = DataSink::create(path);
  ASSERT_TRUE(sink);
  std::vector<std::uint8_t> all;
  size_t n = 0;
  for (size_t part : {size_t{700}, size_t{3 << 20}, size_t{5}, size_t{900'000}, size_t{200'000}, size_t{1}}) {
    EXPECT_EQ(sink->position(), all.size());
    ByteWriter out = sink->lend();
    // The lent buffer may still hold earlier partitions, so this one begins at mark and not
    // necessarily at 0; take_back needs the mark to drop just these bytes.
    const size_t mark = out.size();
    for (size_t i = 0; i < part; ++i) out.u8(static_cast<std::uint8_t>((n + i) * 31));
    // Advances for the dropped part too, so the kept byte pattern skips five steps there and a
    // leftover would show.
    n += part;
    const bool keep = part != 5;
    if (keep) {
      for (size_t i = mark; i < out.size(); ++i) all.push_back(out.view()[i]);
    }
    ASSERT_TRUE(sink->take_back(std::move(out), mark, keep));
  }
  auto done = sink->finish();
  ASSERT_TRUE(done);
  EXPECT_EQ(done->length, all.size());
  EXPECT_EQ(test::read_file(path), all);
  DataChecksums expect;
  expect.update(all);
  EXPECT_EQ(done->chunks.crcs, expect.chunks().crcs);
  EXPECT_EQ(done->crc, expect.whole_file_crc());
}

TEST(ComponentFilesTest, DataSinkReportsAFailedWrite) {
  test::TempDir dir;
  auto sink = DataSink::create(dir.file("nb-1-big-Data.db"));
  ASSERT_TRUE(sink);
  ScopedFsFault enospc({.op = FsOp::Write, .path_suffix = "Data.db", .os_errno = ENOSPC, .times = -1});
  // 3 MiB is more than the sink holds back in memory, so append itself must write and meet the
  // fault.
  std::vector<std::uint8_t> big(3 << 20, 1);
  auto r = sink->append(big);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::Storage);
  // Bytes of a failed append are not counted.
  EXPECT_EQ(sink->position(), 0u);
}

TEST(ComponentFilesTest, IndexFilePositionsFollowEntries) {
  test::TempDir dir;
  const std::string path = dir.file("nb-1-big-Index.db");
  auto index = IndexFile::create(path);
  ASSERT_TRUE(index);
  const std::vector<std::uint8_t> k1 = {1}, k2 = {2, 2, 2};
  auto p1 = index->append({k1, 0, 0, {}, {}});
  auto p2 = index->append({k2, 40, 0, {}, {}});
  ASSERT_TRUE(p1 && p2);
  // An entry here is a 2-byte key length, the key, and one byte each for the position and the
  // promoted index length: 2+1+1+1 = 5, then 2+3+1+1 = 7.
  EXPECT_EQ(*p1, 0u);
  EXPECT_EQ(*p2, 5u);
  // One byte more than a 16-bit length can hold (65535). The refusal must write nothing, as the
  // length checked below is still 12.
  const std::vector<std::uint8_t> too_long(65536, 1);
  auto refused = index->append({too_long, 80, 0, {}, {}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::InvalidInput);
  auto length = index->finish();
  ASSERT_TRUE(length);
  EXPECT_EQ(*length, 5u + 7);
  EXPECT_EQ(test::read_file(path).size(), 12u);
}

}  // namespace
}  // namespace hx
