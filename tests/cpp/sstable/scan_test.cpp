// Whole-generation scans (sequential and streamed) and compaction's
// partition iteration, over every generation Cassandra wrote under
// tests/data, each partition compared with Cassandra's own export of that
// generation; and streamed scans of damaged copies of real generations.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "base/crc32.h"
#include "base/murmur3.h"
#include "sstable/cassandra_dump.h"
#include "sstable/scan.h"
#include "sstable/sstable_reader.h"
#include "test_support/file_bytes.h"
#include "test_support/temp_dir.h"

namespace hx {
namespace {

namespace fs = std::filesystem;
using test::Json;

// Pairs the reader of one generation with the decoder made from it. A test opens a generation into
// this pair, runs the sequential scan, the streamed scan or compaction's iteration over it, and
// compares the partitions with the export or with those of another route. The damage tests do the
// same on a temporary copy whose bytes they have changed, and most of them take their expectations
// from the untouched original. Streams are given both shared pointers, so the use counts show when
// a dropped scan has let go.
struct ScanOpened {
  std::shared_ptr<SSTableReader> reader;
  std::shared_ptr<const GenerationDecoder> decoder;
};

// Failures are recorded without ending the test, and an empty pair comes back. The decoder is set
// only when both steps succeeded, so callers need to assert just that member before they use
// either one.
ScanOpened open_scanned_generation(const std::string& file) {
  auto reader = SSTableReader::open(file, Config::default_config(), nullptr);
  EXPECT_TRUE(reader) << file << ": " << reader.error().to_string();
  if (!reader) return {};
  auto decoder = GenerationDecoder::create(**reader);
  EXPECT_TRUE(decoder) << file << ": " << decoder.error().to_string();
  if (!decoder) return {};
  return {*reader, *decoder};
}

// Compares the partitions of one route with the export, one at a time, and
// checks they come in token order, each key once.
class ExportCheck {
 public:
  // The export lines are held by reference, so they must outlive the checker. Position, seen keys
  // and last token build up over one pass, which is why each route gets a checker of its own.
  ExportCheck(std::string route, const std::vector<std::string>& lines, const GenerationDecoder& decoder,
              bool murmur3)
      : route_(std::move(route)), lines_(lines), render_(decoder), murmur3_(murmur3) {}

  // Matches by position: the n-th partition delivered must equal line n of the export. A failure
  // leaves the position where it is, so a caller has to stop there; later partitions would be
  // compared with the same line again.
  Status operator()(const Partition& p) {
    // Catches surplus partitions only. A route that ends early fails nothing here, so the callers
    // also compare the number delivered with the number of lines.
    if (index_ >= lines_.size()) return failed("partition " + std::to_string(index_) + " is not in the export");
    Json expected = test::parse_exact(lines_[index_]);
    const std::string label = route_ + " partition " + std::to_string(index_) + " " +
                              (expected.contains("partition") ? expected["partition"].value("key", Json()).dump() : "");
    test::strip_bookkeeping(expected);
    if (auto d = test::first_difference(expected, render_.partition(p), label); !d.empty()) return failed(d);
    // The key is copied by iterator range, so zero bytes inside it count and two keys that differ
    // only after one stay distinct.
    if (!keys_.emplace(p.key.begin(), p.key.end()).second) return failed(label + " delivered twice");
    if (murmur3_) {
      const std::int64_t token = murmur3_token(p.key);
      // Equal tokens pass, since two different keys may hash to the same token; only a step
      // backwards fails. The first partition is exempt because the last token starts at 0 and
      // tokens are signed: a first token of -5 would otherwise look out of order.
      if (index_ > 0 && token < last_token_) return failed(label + " is out of token order");
      last_token_ = token;
    }
    ++index_;
    return {};
  }

  size_t count() const { return index_; }
  const std::string& failure() const { return failure_; }

 private:
  // Keeps the text as well as returning it, because the loops over a stream only test the status
  // for success and read the reason from failure() afterwards.
  Status failed(std::string why) {
    failure_ = std::move(why);
    return fail(Error::internal(failure_));
  }

  std::string route_;
  const std::vector<std::string>& lines_;
  test::DumpRenderer render_;
  bool murmur3_;
  size_t index_ = 0;
  std::int64_t last_token_ = 0;
  std::set<std::string> keys_;
  std::string failure_;
};

// Decides whether token order can be checked, as other partitioners order their keys differently.
// A generation without statistics counts as not murmur3, so its order goes unchecked while its
// contents are still compared.
bool is_murmur3(const SSTableReader& reader) {
  return reader.statistics() && reader.statistics()->partitioner == kMurmur3Partitioner;
}

// Every item of a streamed scan: the partitions, then the error if any.
struct Streamed {
  std::vector<Partition> partitions;
  std::vector<Error> errors;
  // Set when anything, even a second error, follows an error.
  bool error_not_last = false;
};

// Reads until the stream reports its end and does not stop at an error, so that items wrongly
// delivered after one are noticed.
Streamed drain_stream(PartitionStream& stream) {
  Streamed out;
  while (auto item = stream.next()) {
    // Tested before the current item is stored, so an error does not count as following itself:
    // partition, error leaves the flag false, while partition, error, partition sets it on the
    // third item.
    if (!out.errors.empty()) out.error_not_last = true;
    if (auto* p = std::get_if<Partition>(&*item)) {
      out.partitions.push_back(std::move(*p));
    } else {
      out.errors.push_back(std::get<Error>(*item));
    }
  }
  return out;
}

TEST(ScanTest, EveryRouteOfEveryGenerationMatchesCassandrasExport) {
  const auto files = test::all_generations();
  // Guards against a missing or partly filled fixture directory, with which the loop below would
  // pass having checked little or nothing.
  ASSERT_GT(files.size(), 100u);
  for (const std::string& file : files) {
    const std::string table = test::fixture_name(file);
    SCOPED_TRACE(table);
    const auto dump = test::dump_of(file);
    ASSERT_TRUE(dump) << "no export beside " << table;
    const std::vector<std::string> lines = test::read_lines(*dump);
    const ScanOpened g = open_scanned_generation(file);
    ASSERT_TRUE(g.decoder);
    const bool murmur3 = is_murmur3(*g.reader);

    // Counters are compared by their stored contexts.
    ScanOptions options;
    options.keep_raw_values = true;
    ExportCheck sequential("sequential", lines, *g.decoder, murmur3);
    // The lambda refers to the checker instead of handing over a copy, so its count can be read
    // after the scan.
    auto scanned = scan_partitions(*g.reader, *g.decoder, options,
                                   [&](Partition& p) { return sequential(p); });
    EXPECT_TRUE(scanned) << table << ": " << scanned.error().to_string();
    // Finds a scan that stopped early yet reported success.
    EXPECT_EQ(sequential.count(), lines.size()) << table;

    ExportCheck streamed("streamed", lines, *g.decoder, murmur3);
    auto stream = stream_partitions(g.reader, g.decoder, options, 4);
    ASSERT_TRUE(stream) << stream.error().to_string();
    // Collects the whole generation before checking it and hands nothing back, so every partition
    // here stays alive until the end. The chunk by chunk pass below covers the opposite pattern.
    const Streamed items = drain_stream(**stream);
    for (const Error& e : items.errors) ADD_FAILURE() << table << ": " << e.to_string();
    for (const Partition& p : items.partitions) {
      if (!streamed(p)) break;
    }
    EXPECT_EQ(streamed.failure(), "") << table;
    EXPECT_EQ(items.partitions.size(), lines.size()) << table;

    // Each chunk its own group, so that partitions spanning chunks span
    // groups too; every partition is handed back once checked, so the next
    // ones are decoded into the buffers of earlier, different ones.
    ScanOptions by_chunk = options;
    by_chunk.stream_group_bytes = 1;
    ExportCheck recycled("streamed chunk by chunk, recycled", lines, *g.decoder, murmur3);
    auto small = stream_partitions(g.reader, g.decoder, by_chunk, 1);
    ASSERT_TRUE(small) << small.error().to_string();
    while (auto item = (*small)->next()) {
      if (const auto* e = std::get_if<Error>(&*item)) {
        ADD_FAILURE() << table << ": " << e->to_string();
        continue;
      }
      Partition& p = std::get<Partition>(*item);
      // The check has to come before the partition is handed back, since recycling moves its
      // contents away. On a mismatch the loop leaves the stream partly read.
      if (!recycled(p)) break;
      (*small)->recycle(std::move(p));
    }
    EXPECT_EQ(recycled.failure(), "") << table;
    EXPECT_EQ(recycled.count(), lines.size()) << table;

    ExportCheck compaction("compaction", lines, *g.decoder, murmur3);
    // This route takes no scan options, so the raw values asked for above are not requested here;
    // the result is still held to the same export.
    auto iterated = iterate_partitions(*g.reader, *g.decoder, [&](Partition& p) { return compaction(p); });
    EXPECT_TRUE(iterated) << table << ": " << iterated.error().to_string();
    EXPECT_EQ(compaction.count(), lines.size()) << table;
  }
}

// The sets Cassandra wrote with many partitions over many chunks.
std::string many_partitions(const std::string& format) {
  // Returns the first data file whose table directory starts with "many-", or an empty string when
  // the format has none.
  for (const auto& f : test::data_files_under("cassandra-generated/" + format + "/set5_sizes")) {
    if (f.find("/many-") != std::string::npos) return f;
  }
  return {};
}

TEST(ScanTest, PartitionAcrossChunksIsDeliveredOnceAndWhole) {
  size_t spanning = 0;
  for (const char* format : {"oa", "da", "nb"}) {
    const ScanOpened g = open_scanned_generation(many_partitions(format));
    ASSERT_TRUE(g.decoder);
    ASSERT_TRUE(g.reader->compression_info());
    const std::uint64_t chunk = g.reader->compression_info()->chunk_length;
    std::vector<Partition> expected;
    // The sequential scan is the reference here. Its partitions are moved out of the callback,
    // with the offsets that tell which of them cross a chunk boundary.
    ASSERT_TRUE(scan_partitions(*g.reader, *g.decoder, ScanOptions{}, [&](Partition& p) -> Status {
      expected.push_back(std::move(p));
      return {};
    }));
    auto stream = stream_partitions(g.reader, g.decoder, ScanOptions{}, 1);
    ASSERT_TRUE(stream);
    const Streamed got = drain_stream(**stream);
    EXPECT_TRUE(got.errors.empty());
    ASSERT_EQ(got.partitions.size(), expected.size()) << format;
    for (size_t i = 0; i < expected.size(); ++i) {
      const Partition& e = expected[i];
      const Partition& p = got.partitions[i];
      // The end offset is exclusive, so the last byte lies one before it. With chunks of 16384
      // bytes, a partition from 16000 to 16384 ends at byte 16383 and stays in chunk 0, while one
      // ending at 16385 reaches chunk 1 and counts as spanning.
      if (e.offset / chunk != (e.end_offset - 1) / chunk) ++spanning;
      EXPECT_EQ(p.key, e.key) << format << " partition " << i;
      EXPECT_EQ(p.offset, e.offset);
      EXPECT_EQ(p.end_offset, e.end_offset);
      // Only the number of unfiltereds is compared; their contents are checked against the export
      // in the test above.
      EXPECT_EQ(p.unfiltereds.size(), e.unfiltereds.size());
    }
  }
  // The count runs over all three formats together, so it proves that boundaries were crossed, not
  // that each format had such a partition.
  EXPECT_GT(spanning, 2u) << "no partition of these generations crosses a chunk boundary";
}

// Unsigned bytes, a proper prefix first.
bool bytes_less(const Bytes& a, const Bytes& b) {
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    if (a[i] != b[i]) return a[i] < b[i];
  }
  return a.size() < b.size();
}

TEST(ScanTest, KeyRangeIsInclusiveAtBothEndsOnEveryRoute) {
  const ScanOpened g = open_scanned_generation(many_partitions("oa"));
  ASSERT_TRUE(g.decoder);
  std::vector<Bytes> keys;
  ASSERT_TRUE(scan_partitions(*g.reader, *g.decoder, ScanOptions{}, [&](Partition& p) -> Status {
    keys.push_back(p.key);
    return {};
  }));
  ASSERT_GT(keys.size(), 10u);
  // Ranges compare key bytes, while the scan delivers keys in its own order. The sorted copy
  // serves only to pick bounds; the unsorted list keeps the delivery order that results must
  // follow.
  std::vector<Bytes> sorted = keys;
  std::sort(sorted.begin(), sorted.end(), bytes_less);
  struct Case {
    std::string name;
    KeyRange range;
  };
  // A key with a zero byte added is its immediate successor in byte order. Starting there leaves
  // out exactly sorted[3] and cannot skip any other key.
  Bytes longer = sorted[3];
  longer.push_back(0);
  // The indices refer to byte order: the closed range 2 to 7 holds six keys, the open start up to
  // 4 holds five, and the open end holds the last three. In the final case the start sorts after
  // the end, so nothing may match.
  const std::vector<Case> cases = {
      {"start = end = one key", {sorted[5], sorted[5]}},
      {"closed range", {sorted[2], sorted[7]}},
      {"open start", {std::nullopt, sorted[4]}},
      {"open end", {sorted[sorted.size() - 3], std::nullopt}},
      {"start one byte past a key excludes it", {longer, sorted[6]}},
      {"empty", {sorted[7], sorted[2]}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Bytes> want;
    for (const Bytes& k : keys) {
      // Both bounds are written as "not less", which makes them inclusive: a key equal to the
      // start is not less than it, and the end is not less than a key equal to it.
      const bool after_start = !c.range.start || !bytes_less(k, *c.range.start);
      const bool before_end = !c.range.end || !bytes_less(*c.range.end, k);
      if (after_start && before_end) want.push_back(k);
    }
    ScanOptions options;
    options.range = c.range;
    std::vector<Bytes> sequential;
    ASSERT_TRUE(scan_partitions(*g.reader, *g.decoder, options, [&](Partition& p) -> Status {
      sequential.push_back(p.key);
      return {};
    }));
    EXPECT_EQ(sequential, want);
    auto stream = stream_partitions(g.reader, g.decoder, options);
    ASSERT_TRUE(stream);
    const Streamed got = drain_stream(**stream);
    EXPECT_TRUE(got.errors.empty());
    std::vector<Bytes> streamed;
    for (const Partition& p : got.partitions) streamed.push_back(p.key);
    EXPECT_EQ(streamed, want);
  }
  const Bytes& first = sorted.front();
  EXPECT_TRUE((KeyRange{first, first}.contains(first)));
  // Dropping the last byte gives a key that sorts just before the first one, so it must fail as a
  // start bound and pass as an end bound. This needs the first key to be non-empty.
  Bytes prefix(first.begin(), first.end() - 1);
  EXPECT_FALSE((KeyRange{first, std::nullopt}.contains(prefix)));
  EXPECT_TRUE((KeyRange{std::nullopt, first}.contains(prefix)));
}

TEST(ScanTest, ScansHandOnDeletionsAsStoredUnlessTheShadowIsAsked) {
  // Stored deletions travel with the rows (a merge needs them to cover
  // older generations); the shadow at the reference time applies the
  // markers instead of handing them on.
  size_t deletions = 0;
  for (const std::string& file : test::data_files_under("cassandra-generated/da")) {
    const ScanOpened g = open_scanned_generation(file);
    ASSERT_TRUE(g.decoder);
    auto stream = stream_partitions(g.reader, g.decoder, ScanOptions{});
    ASSERT_TRUE(stream);
    // The loop runs over a member of the returned temporary, which keeps the whole temporary alive
    // until the loop ends.
    for (const Partition& p : drain_stream(**stream).partitions) {
      deletions += p.deletion ? 1 : 0;
      for (const Unfiltered& u : p.unfiltereds) {
        const Row* r = std::get_if<Row>(&u);
        // The condition groups as (not a row, or a row with a deletion), so each range marker and
        // each deleted row adds one. A live row adds nothing.
        deletions += r == nullptr || r->deletion ? 1 : 0;
      }
    }
    ScanOptions shadowed;
    shadowed.decode.shadow_now = test::kDumpNow;
    auto live = stream_partitions(g.reader, g.decoder, shadowed);
    ASSERT_TRUE(live);
    for (const Partition& p : drain_stream(**live).partitions) {
      for (const Unfiltered& u : p.unfiltereds) {
        EXPECT_TRUE(std::holds_alternative<Row>(u)) << file << ": a marker survived the shadow";
      }
    }
  }
  // Shows that the fixtures really hold deletions; without them the check that no marker survives
  // the shadow would prove nothing.
  EXPECT_GT(deletions, 10u);
}

TEST(ScanTest, DroppingTheStreamEndsItsTasksWithoutAnError) {
  // Covers a stream dropped before its first item, right after it, and further in. The table must
  // hold at least 40 partitions, as each item taken is asserted to exist.
  for (size_t taken : {size_t{0}, size_t{1}, size_t{5}, size_t{40}}) {
    SCOPED_TRACE(taken);
    const ScanOpened g = open_scanned_generation(many_partitions("oa"));
    ASSERT_TRUE(g.decoder);
    {
      auto stream = stream_partitions(g.reader, g.decoder, ScanOptions{}, 1);
      ASSERT_TRUE(stream);
      for (size_t i = 0; i < taken; ++i) {
        auto item = (*stream)->next();
        ASSERT_TRUE(item);
        ASSERT_TRUE(std::holds_alternative<Partition>(*item));
        // Handed back, so the later partitions are decoded by a helper too.
        (*stream)->recycle(std::move(std::get<Partition>(*item)));
      }
    }
    // Each task held the reader and the decoder; once both let go, nothing
    // of the scan is left running.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Tasks may still be finishing when the stream's destructor returns, so the counts are polled
    // instead of being read once. The test's own pair accounts for one owner of each object. The
    // ten second limit turns a task that never ends into a failure instead of a hang.
    while ((g.reader.use_count() > 1 || g.decoder.use_count() > 1) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(g.reader.use_count(), 1);
    EXPECT_EQ(g.decoder.use_count(), 1);
  }
}

// A copy of the generation in `dir` (keyspace and table directories kept).
std::string copy_scanned_generation(const test::TempDir& dir, const std::string& data_file) {
  // Rebuilds the last two directory levels under the temporary one: ks/t-1/oa-1-big-Data.db
  // becomes <dir>/ks/t-1/oa-1-big-Data.db. All files beside the data file are copied too, so the
  // copy opens with its components. The table directory may hold only regular files, since copying
  // a subdirectory this way throws.
  const fs::path src(data_file);
  const fs::path table_dir = dir.path() / src.parent_path().parent_path().filename() / src.parent_path().filename();
  fs::create_directories(table_dir);
  for (const auto& e : fs::directory_iterator(src.parent_path())) fs::copy_file(e.path(), table_dir / e.path().filename());
  return (table_dir / src.filename()).string();
}

enum class Damage {
  FlippedByte,       // the chunk's checksum no longer matches
  Undecompressible,  // checksum recomputed over bytes the compressor refuses
};

TEST(ScanTest, DamagedChunkEndsTheStreamAfterThePartitionsBeforeIt) {
  struct Case {
    std::string name;
    std::string data_file;
    Damage damage;
  };
  const std::vector<Case> cases = {
      {"oa big, checksum", many_partitions("oa"), Damage::FlippedByte},
      {"da bti, checksum", many_partitions("da"), Damage::FlippedByte},
      {"nb big, checksum", many_partitions("nb"), Damage::FlippedByte},
      {"oa big, decompression", many_partitions("oa"), Damage::Undecompressible},
      {"da bti, decompression", many_partitions("da"), Damage::Undecompressible},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScanOpened clean = open_scanned_generation(c.data_file);
    ASSERT_TRUE(clean.decoder);
    ASSERT_TRUE(clean.reader->compression_info());
    const CompressionInfo& info = *clean.reader->compression_info();
    // With at least four chunks, the middle one has chunks before it to deliver partitions from
    // and a successor whose offset gives its length: four chunks select chunk 2, and chunk 3
    // exists.
    ASSERT_GE(info.chunk_offsets.size(), 4u);
    const std::uint64_t chunk = info.chunk_offsets.size() / 2;
    const std::uint64_t begin = info.chunk_offsets[chunk];
    // A stored chunk is its payload followed by a four-byte checksum. Offsets of 1000 and 1500
    // therefore mean a payload of 496 bytes.
    const std::uint64_t payload = info.chunk_offsets[chunk + 1] - begin - 4;
    std::vector<Partition> before;
    ASSERT_TRUE(scan_partitions(*clean.reader, *clean.decoder, ScanOptions{}, [&](Partition& p) -> Status {
      // Partition offsets count uncompressed bytes, so the damage starts at chunk number times
      // chunk length: 32768 for chunk 2 of 16384 bytes. A partition ending exactly there is still
      // whole; one reaching past it must not be delivered.
      if (p.end_offset <= chunk * info.chunk_length) before.push_back(std::move(p));
      return {};
    }));
    ASSERT_FALSE(before.empty());

    test::TempDir dir;
    const std::string copy = copy_scanned_generation(dir, c.data_file);
    std::vector<std::uint8_t> bytes = test::read_file(copy);
    if (c.damage == Damage::FlippedByte) {
      // A single flipped bit always changes a CRC-32, so the stored checksum cannot match by
      // chance.
      bytes[begin + payload / 2] ^= 0x40;
    } else {
      // The payload keeps its length, so the other chunk offsets stay valid. The checksum is
      // computed again over the new bytes; otherwise the read would fail on it and never get as
      // far as decompression.
      std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(begin),
                bytes.begin() + static_cast<std::ptrdiff_t>(begin + payload), std::uint8_t{0xFF});
      const std::uint32_t crc = crc32_ieee(std::span<const std::uint8_t>(bytes).subspan(begin, payload));
      // Stored with the high byte first: the shifts are 24, 16, 8 and 0, so 0x11223344 is written
      // as 11 22 33 44.
      for (int i = 0; i < 4; ++i) bytes[begin + payload + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    }
    test::write_file(copy, bytes);

    const ScanOpened damaged = open_scanned_generation(copy);
    ASSERT_TRUE(damaged.decoder);
    auto stream = stream_partitions(damaged.reader, damaged.decoder, ScanOptions{}, 2);
    ASSERT_TRUE(stream);
    const Streamed got = drain_stream(**stream);
    // Fewer would mean that intact partitions were lost, and more that part of a partition
    // touching the damaged chunk was passed on.
    ASSERT_EQ(got.partitions.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) {
      EXPECT_EQ(got.partitions[i].key, before[i].key);
      EXPECT_EQ(got.partitions[i].unfiltereds.size(), before[i].unfiltereds.size());
    }
    ASSERT_EQ(got.errors.size(), 1u);
    EXPECT_FALSE(got.error_not_last);
    const std::string text = got.errors[0].to_string();
    // The space after the number keeps chunk 1 from matching a message about chunk 12.
    EXPECT_NE(text.find("chunk " + std::to_string(chunk) + " "), std::string::npos) << text;
    EXPECT_NE(text.find(copy), std::string::npos) << text;

    // A consumer that hands its partitions back (so that they are decoded
    // on two threads), chunk by chunk: the same partitions, then the error.
    ScanOptions by_chunk;
    by_chunk.stream_group_bytes = 1;
    auto recycling = stream_partitions(damaged.reader, damaged.decoder, by_chunk, 2);
    ASSERT_TRUE(recycling);
    size_t delivered = 0;
    std::vector<std::string> errors;
    while (auto item = (*recycling)->next()) {
      EXPECT_TRUE(errors.empty()) << "an item after the error";
      if (const auto* e = std::get_if<Error>(&*item)) {
        errors.push_back(e->to_string());
        continue;
      }
      Partition& p = std::get<Partition>(*item);
      // Stops the test before a surplus partition could index past the end of the expected ones.
      ASSERT_LT(delivered, before.size());
      EXPECT_EQ(p.key, before[delivered].key);
      EXPECT_EQ(p.unfiltereds.size(), before[delivered].unfiltereds.size());
      ++delivered;
      (*recycling)->recycle(std::move(p));
    }
    EXPECT_EQ(delivered, before.size());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("chunk " + std::to_string(chunk) + " "), std::string::npos) << errors[0];

    // The sequential scan and compaction's iteration refuse the same chunk.
    auto scanned = scan_partitions(*damaged.reader, *damaged.decoder, ScanOptions{}, [](Partition&) -> Status {
      return {};
    });
    ASSERT_FALSE(scanned);
    EXPECT_NE(scanned.error().to_string().find("chunk " + std::to_string(chunk) + " "), std::string::npos);
    auto iterated = iterate_partitions(*damaged.reader, *damaged.decoder, [](Partition&) -> Status { return {}; });
    EXPECT_FALSE(iterated);
  }
}

TEST(ScanTest, DamagedUncompressedDataIsReportedByItsChecksumChunk) {
  std::string file;
  for (const auto& f : test::data_files_under("cassandra-generated/oa/set4_compression")) {
    if (f.find("/c_none-") != std::string::npos) file = f;
  }
  const ScanOpened clean = open_scanned_generation(file);
  ASSERT_TRUE(clean.decoder);
  ASSERT_FALSE(clean.reader->compression_info());
  ASSERT_TRUE(clean.reader->chunk_checksums());
  test::TempDir dir;
  const std::string copy = copy_scanned_generation(dir, file);
  std::vector<std::uint8_t> bytes = test::read_file(copy);
  ASSERT_GT(bytes.size(), 100u);
  // The size check above keeps this subtraction from wrapping around. The message must name the
  // chunk that holds this byte: in a file of 70000 bytes with chunks of 65536, byte 69980 falls in
  // chunk 1.
  const std::uint64_t at = bytes.size() - 20;
  bytes[at] ^= 0x01;
  test::write_file(copy, bytes);
  // Opening has to succeed in spite of the damage; it is the scan that must report it.
  const ScanOpened damaged = open_scanned_generation(copy);
  ASSERT_TRUE(damaged.decoder);
  auto stream = stream_partitions(damaged.reader, damaged.decoder, ScanOptions{});
  ASSERT_TRUE(stream);
  const Streamed got = drain_stream(**stream);
  ASSERT_EQ(got.errors.size(), 1u);
  EXPECT_FALSE(got.error_not_last);
  const std::string chunk = "chunk " + std::to_string(at / clean.reader->chunk_checksums()->chunk_size) + " ";
  EXPECT_NE(got.errors[0].to_string().find(chunk), std::string::npos) << got.errors[0].to_string();
}

TEST(ScanTest, CompactionIterationRefusesADataFileItsIndexDoesNotDescribe) {
  // The first Index.db entry moved one byte on: it no longer names where
  // the partition starts.
  const std::string oa = many_partitions("oa");
  const ScanOpened g = open_scanned_generation(oa);
  ASSERT_TRUE(g.decoder);
  test::TempDir dir;
  const std::string copy = copy_scanned_generation(dir, oa);
  // The name is fixed, so the chosen table's generation must carry the identifier 1.
  const fs::path index = fs::path(copy).parent_path() / "oa-1-big-Index.db";
  std::vector<std::uint8_t> bytes = test::read_file(index);
  ASSERT_GT(bytes.size(), 40u);
  // Entry 0 is [u16 key length][key][vint position]...: shift its position.
  const size_t key_length = (size_t{bytes[0]} << 8) | bytes[1];
  ASSERT_LT(bytes[2 + key_length], 0x40);  // one-byte vint: the first partition at a small offset
  // Changes the value without changing the length, so the following entries still parse. A stored
  // position of 0 becomes 1.
  bytes[2 + key_length] ^= 0x01;
  test::write_file(index, bytes);
  const ScanOpened shifted = open_scanned_generation(copy);
  ASSERT_TRUE(shifted.decoder);
  // The callback accepts every partition, so a failure can only come from the iteration itself.
  auto iterated = iterate_partitions(*shifted.reader, *shifted.decoder, [](Partition&) -> Status { return {}; });
  ASSERT_FALSE(iterated);
  EXPECT_NE(iterated.error().to_string().find("Index.db entry 0"), std::string::npos) << iterated.error().to_string();
}

}  // namespace
}  // namespace hx
