// Walks, lookups and verification over copies of a real uncompressed
// generation (set4 c_none: 4 partitions of 40 rows), some of them damaged.
#include "sstable/partition_walk.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/byte_writer.h"
#include "base/crc32.h"
#include "base/vint.h"
#include "format/statistics/estimated_histogram.h"
#include "format/statistics/statistics_toc.h"
#include "sstable/data_range.h"
#include "sstable/fixture_paths.h"
#include "sstable/opened_generation.h"
#include "sstable/partition_lookup.h"
#include "sstable/partition_reuse.h"
#include "test_support/temp_dir.h"

namespace hx {
namespace {

namespace fs = std::filesystem;
using test::flip_byte;

std::string c_none_data_file() {
  for (const auto& f : test::data_files_under("cassandra-generated/oa/set4_compression")) {
    if (f.find("/c_none-") != std::string::npos) return f;
  }
  return {};
}

// A copy of the generation in `dir` (keyspace and table directories kept),
// without the components named in `drop`.
std::string copy_generation_without(const test::TempDir& dir, const std::string& data_file,
                            const std::vector<std::string>& drop = {}) {
  const fs::path src(data_file);
  const fs::path table_dir = dir.path() / src.parent_path().parent_path().filename() / src.parent_path().filename();
  fs::create_directories(table_dir);
  for (const auto& e : fs::directory_iterator(src.parent_path())) {
    const std::string name = e.path().filename().string();
    bool dropped = false;
    for (const auto& d : drop) dropped = dropped || name.ends_with(d);
    if (!dropped) fs::copy_file(e.path(), table_dir / name);
  }
  // A generation written without the dropped components does not list them
  // in its TOC.txt; Data.db, which a test writes anew, stays listed.
  for (const auto& e : fs::directory_iterator(table_dir)) {
    if (!e.path().filename().string().ends_with("-TOC.txt")) continue;
    std::ifstream in(e.path());
    std::string line, kept;
    while (std::getline(in, line)) {
      bool dropped = false;
      for (const auto& d : drop) dropped = dropped || (line != "Data.db" && ("-" + line).ends_with(d));
      if (!dropped) kept += line + "\n";
    }
    in.close();
    std::ofstream(e.path(), std::ios::trunc) << kept;
  }
  return (table_dir / src.filename()).string();
}

// Has the copy's Statistics.db count partitions of these sizes (keeping its
// histogram's buckets and its checksums right), as a Data.db written with
// them would be described.
void record_partition_sizes(const std::string& data_file, const std::vector<std::uint64_t>& sizes) {
  std::string name = fs::path(data_file).filename().string();
  name.replace(name.size() - std::string("Data.db").size(), std::string::npos, "Statistics.db");
  const fs::path path = fs::path(data_file).parent_path() / name;
  Bytes file = test::read_file(path);
  const auto stats = parse_statistics_toc(file);
  ASSERT_TRUE(stats && *stats);
  const auto at = static_cast<size_t>((*stats)->start);
  StatsCursor c(std::span<const std::uint8_t>(file).subspan(at, static_cast<size_t>((*stats)->end) - at));
  auto histogram = read_estimated_histogram(c);
  ASSERT_TRUE(histogram);
  std::fill(histogram->counts.begin(), histogram->counts.end(), 0);
  for (const std::uint64_t size : sizes) histogram->add(static_cast<std::int64_t>(size));
  ByteWriter out;
  append_estimated_histogram(*histogram, out);
  std::copy(out.view().begin(), out.view().end(), file.begin() + static_cast<std::ptrdiff_t>(at));
  const auto end = static_cast<size_t>((*stats)->end);
  const std::uint32_t crc = crc32_ieee(std::span<const std::uint8_t>(file).subspan(at, end - at));
  for (size_t i = 0; i < 4; ++i) file[end + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
  test::write_file(path, file);
}

struct Opened {
  std::shared_ptr<SSTableReader> reader;
  std::shared_ptr<const GenerationDecoder> decoder;
};

Opened open(const std::string& path) {
  auto r = SSTableReader::open(path, Config::default_config(), nullptr);
  EXPECT_TRUE(r) << r.error().to_string();
  if (!r) return {};
  auto d = GenerationDecoder::create(**r);
  EXPECT_TRUE(d) << d.error().to_string();
  if (!d) return {};
  return {*r, *d};
}

std::vector<Partition> all_partitions(const Opened& g, WalkOptions options = {}) {
  std::vector<Partition> out;
  auto walked = walk_partitions(*g.reader, *g.decoder, options, [&](Partition& p) -> Status {
    out.push_back(std::move(p));
    return {};
  });
  EXPECT_TRUE(walked) << walked.error().to_string();
  return out;
}

TEST(PartitionWalkTest, WalkAndIndexLookupAgree) {
  const Opened g = open(c_none_data_file());
  ASSERT_TRUE(g.reader);
  EXPECT_TRUE(g.reader->warnings().empty());
  const auto partitions = all_partitions(g);
  ASSERT_EQ(partitions.size(), 4u);
  for (const Partition& p : partitions) {
    EXPECT_EQ(p.unfiltereds.size(), 40u);
    auto found = read_partition(*g.reader, *g.decoder, p.key, {});
    ASSERT_TRUE(found) << found.error().to_string();
    ASSERT_TRUE(*found);
    EXPECT_EQ((*found)->offset, p.offset);
    EXPECT_EQ((*found)->end_offset, p.end_offset);
    EXPECT_EQ((*found)->unfiltereds.size(), p.unfiltereds.size());
  }
  Bytes missing = partitions[0].key;
  missing.back() ^= 0x80;
  auto absent = read_partition(*g.reader, *g.decoder, missing, {});
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent);
  const auto summary = decode_whole_data_file(*g.reader, *g.decoder);
  ASSERT_TRUE(summary) << summary.error().to_string();
  EXPECT_EQ(summary->partitions, 4u);
  EXPECT_EQ(summary->rows, 160u);
}

TEST(PartitionWalkTest, ChangedByteFailsTheCrcOfItsChunk) {
  test::TempDir dir;
  const std::string path = copy_generation_without(dir, c_none_data_file());
  flip_byte(path, 100);
  const Opened g = open(path);
  ASSERT_TRUE(g.reader);
  auto walked = walk_partitions(*g.reader, *g.decoder, {}, [](Partition&) -> Status { return {}; });
  ASSERT_FALSE(walked);
  EXPECT_EQ(walked.error().kind(), ErrorKind::Corruption);
  EXPECT_NE(walked.error().message().find("CRC-32 mismatch for chunk 0"), std::string::npos)
      << walked.error().message();
}

TEST(PartitionWalkTest, WithoutCrcDbTheOpenWarnsAndTheDigestCatchesAChange) {
  test::TempDir dir;
  const std::string path = copy_generation_without(dir, c_none_data_file(), {"-CRC.db"});
  {
    const Opened g = open(path);
    ASSERT_TRUE(g.reader);
    ASSERT_EQ(g.reader->warnings().size(), 1u);
    EXPECT_NE(g.reader->warnings()[0].find("cannot be verified"), std::string::npos) << g.reader->warnings()[0];
    EXPECT_EQ(all_partitions(g).size(), 4u);
  }
  // Change the last byte of a text value: every row still decodes, only
  // the digest can tell.
  const Opened g = open(path);
  const auto partitions = all_partitions(g);
  const std::uint64_t row_end = std::get<Row>(partitions[1].unfiltereds[5]).offset;
  flip_byte(path, row_end - 1);
  const Opened changed = open(path);
  auto walked = walk_partitions(*changed.reader, *changed.decoder, {}, [](Partition&) -> Status { return {}; });
  ASSERT_FALSE(walked);
  EXPECT_NE(walked.error().message().find("Digest.crc32"), std::string::npos) << walked.error().message();
}

TEST(PartitionWalkTest, DamagedPartitionIsAnErrorOrANamedWarning) {
  test::TempDir dir;
  const std::string path = copy_generation_without(dir, c_none_data_file(), {"-CRC.db", "-Digest.crc32"});
  std::vector<Partition> before;
  {
    const Opened g = open(path);
    before = all_partitions(g);
  }
  ASSERT_EQ(before.size(), 4u);
  // The row size of the second partition's third row (after its flags,
  // clustering header and int clustering value) grows by 64.
  const std::uint64_t row_at = std::get<Row>(before[1].unfiltereds[2]).offset;
  flip_byte(path, row_at + 6);
  const Opened g = open(path);

  auto strict = walk_partitions(*g.reader, *g.decoder, {}, [](Partition&) -> Status { return {}; });
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.error().kind(), ErrorKind::Corruption);
  EXPECT_NE(strict.error().message().find("partition at offset " + std::to_string(before[1].offset)),
            std::string::npos)
      << strict.error().message();

  WalkOptions best_effort;
  best_effort.best_effort = true;
  std::vector<Bytes> keys;
  auto walked = walk_partitions(*g.reader, *g.decoder, best_effort, [&](Partition& p) -> Status {
    keys.push_back(p.key);
    return {};
  });
  ASSERT_TRUE(walked) << walked.error().to_string();
  EXPECT_EQ(keys, (std::vector<Bytes>{before[0].key, before[2].key, before[3].key}));
  ASSERT_EQ(walked->warnings.size(), 1u);
  EXPECT_NE(walked->warnings[0].find("partition at offset " + std::to_string(before[1].offset)), std::string::npos);
}

// c_none's columns (pk int, ck int; num bigint, raw blob, txt text) with a
// Data.db of our own: one partition whose row holds a 2 MiB blob, then a
// small one. Index.db and the other components that describe the original
// data are left out.
TEST(PartitionWalkTest, PartitionOfTwoMebibytesWalksWhole) {
  test::TempDir dir;
  const std::string path =
      copy_generation_without(dir, c_none_data_file(),
                      {"-CRC.db", "-Digest.crc32", "-Index.db", "-Summary.db", "-Filter.db", "-Data.db"});
  Bytes blob(2u << 20);
  for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<std::uint8_t>(i * 7);
  Bytes data;
  auto put = [&](std::initializer_list<std::uint8_t> bytes) { data.insert(data.end(), bytes); };
  std::vector<std::uint64_t> sizes;
  auto partition = [&](std::uint8_t pk, const Bytes& raw) {
    const size_t start = data.size();
    put({0x00, 0x04, 0x00, 0x00, 0x00, pk, 0x80});  // key, live
    Bytes body = {0x00};                            // previous size
    body.insert(body.end(), {0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 42});  // num: timestamp delta 0, 42
    body.insert(body.end(), {0x00, 0x00});                           // raw: flags, timestamp delta
    write_unsigned_vint(raw.size(), body);
    body.insert(body.end(), raw.begin(), raw.end());
    body.insert(body.end(), {0x00, 0x00, 0x01, 'x'});  // txt
    put({0x20, 0x00, 0x00, 0x00, 0x00, 0x01});          // all columns; ck 1
    write_unsigned_vint(body.size(), data);
    data.insert(data.end(), body.begin(), body.end());
    put({0x01});
    sizes.push_back(data.size() - start);
  };
  partition(9, blob);
  partition(8, Bytes{1, 2, 3});
  // As many partitions as the generation's Statistics.db records.
  partition(7, Bytes{4});
  partition(6, Bytes{5});
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                              static_cast<std::streamsize>(data.size()));
  record_partition_sizes(path, sizes);
  const Opened g = open(path);
  ASSERT_TRUE(g.reader);
  const auto partitions = all_partitions(g);
  ASSERT_EQ(partitions.size(), 4u);
  const Row& big = std::get<Row>(partitions[0].unfiltereds.at(0));
  ASSERT_EQ(big.cells.size(), 3u);
  EXPECT_EQ(big.cells[1].value.get<Value::Kind::Blob>(), blob);
  EXPECT_EQ(std::get<Row>(partitions[1].unfiltereds.at(0)).cells[1].value.get<Value::Kind::Blob>(), (Bytes{1, 2, 3}));

  // Cut inside the blob: the open refuses the file, shorter than the
  // partitions Statistics.db records. Recorded as partitions that fit it,
  // it opens, and the walk finds the first one running past the end.
  std::filesystem::resize_file(path, data.size() / 2);
  auto refused = SSTableReader::open(path, Config::default_config(), nullptr);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("the file was cut short"), std::string::npos) << refused.error().message();
  record_partition_sizes(path, {data.size() / 2 - sizes[1] - sizes[2] - sizes[3], sizes[1], sizes[2], sizes[3]});
  const Opened cut = open(path);
  auto walked = walk_partitions(*cut.reader, *cut.decoder, {}, [](Partition&) -> Status { return {}; });
  ASSERT_FALSE(walked);
  EXPECT_NE(walked.error().message().find("runs past the end of the data"), std::string::npos)
      << walked.error().message();
}

// Partitions of many small rows that run on past the bytes read ahead of
// them: a partition's first rows are decoded before the walk finds it cut
// short, and it is decoded again once read whole. The caller still sees
// each once, whole, and the summary counts its rows once: for one partition
// far past the most the walk reads ahead, and for partitions that each
// outgrow the read-ahead the ones before them gave. A walk taken a
// partition at a time sees the same.
TEST(PartitionWalkTest, PartitionLongerThanTheReadAheadIsSeenOnceWhole) {
  // Rows of about 530 bytes: 5000 make 2.6 MB.
  const std::vector<std::vector<std::uint32_t>> cases = {{5000, 1, 1, 1}, {200, 1000, 5000, 1}, {1, 120, 1, 900}};
  for (const std::vector<std::uint32_t>& sizes : cases) {
    SCOPED_TRACE(::testing::PrintToString(sizes));
    test::TempDir dir;
    const std::string path =
        copy_generation_without(dir, c_none_data_file(),
                                {"-CRC.db", "-Digest.crc32", "-Index.db", "-Summary.db", "-Filter.db", "-Data.db"});
    Bytes data;
    std::vector<std::uint64_t> partition_sizes;
    auto put = [&](std::initializer_list<std::uint8_t> bytes) { data.insert(data.end(), bytes); };
    auto partition = [&](std::uint8_t pk, std::uint32_t rows) {
      const size_t start = data.size();
      put({0x00, 0x04, 0x00, 0x00, 0x00, pk, 0x80});  // key, live
      for (std::uint32_t ck = 0; ck < rows; ++ck) {
        Bytes body = {0x00};                                             // previous size
        body.insert(body.end(), {0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 42});  // num
        body.insert(body.end(), {0x00, 0x00});                           // raw: flags, timestamp delta
        write_unsigned_vint(500, body);
        body.insert(body.end(), 500, static_cast<std::uint8_t>(ck));
        body.insert(body.end(), {0x00, 0x00, 0x01, 'x'});  // txt
        put({0x20, 0x00});                                  // all columns; clustering header
        put({static_cast<std::uint8_t>(ck >> 24), static_cast<std::uint8_t>(ck >> 16),
             static_cast<std::uint8_t>(ck >> 8), static_cast<std::uint8_t>(ck)});
        write_unsigned_vint(body.size(), data);
        data.insert(data.end(), body.begin(), body.end());
      }
      put({0x01});
      partition_sizes.push_back(data.size() - start);
    };
    // As many partitions as the generation's Statistics.db records.
    std::uint8_t pk = 9;
    std::uint64_t total = 0;
    for (const std::uint32_t n : sizes) {
      partition(pk--, n);
      total += n;
    }
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                                static_cast<std::streamsize>(data.size()));
    record_partition_sizes(path, partition_sizes);
    const Opened g = open(path);
    ASSERT_TRUE(g.reader);
    std::vector<std::uint32_t> rows;
    auto check = [&](Partition& p) -> Status {
      rows.push_back(static_cast<std::uint32_t>(p.unfiltereds.size()));
      for (size_t i = 0; i < p.unfiltereds.size(); ++i) {
        const Row& row = std::get<Row>(p.unfiltereds[i]);
        if (row.clustering.at(0).get<Value::Kind::Integer>() != static_cast<std::int32_t>(i)) {
          return fail(Error::internal("row " + std::to_string(i) + " out of place"));
        }
      }
      return {};
    };
    auto walked = walk_partitions(*g.reader, *g.decoder, {}, check);
    ASSERT_TRUE(walked) << walked.error().to_string();
    EXPECT_EQ(rows, sizes);
    EXPECT_EQ(walked->partitions, 4u);
    EXPECT_EQ(walked->rows, total);
    EXPECT_EQ(walked->cells, 3u * total);

    rows.clear();
    auto walker = PartitionWalker::open(*g.reader, *g.decoder, {});
    ASSERT_TRUE(walker) << walker.error().to_string();
    for (;;) {
      Partition p;
      ReusingSink sink(p);
      auto more = walker->next(sink);
      ASSERT_TRUE(more) << more.error().to_string();
      if (!*more) break;
      ASSERT_TRUE(check(p));
    }
    EXPECT_EQ(rows, sizes);
    EXPECT_EQ(walker->summary().partitions, 4u);
    EXPECT_EQ(walker->summary().rows, total);
  }
}

}  // namespace
}  // namespace hx
