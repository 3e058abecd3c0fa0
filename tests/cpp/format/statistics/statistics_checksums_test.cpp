/*
 * Runs verify_statistics_checksums over Cassandra's own files, which must pass, and over damaged
 * copies, which must fail with a Corruption error naming the region. The regions follow the file's
 * layout: the component count and its checksum, the table of contents and its checksum, then the
 * components, each ending in a checksum of its own. Offsets are computed from the sample file's
 * table of contents, so the flips land on the edges of each region.
 */
#include "format/statistics/statistics_checksums.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "format/statistics/statistics_toc.h"
#include "test_support/file_bytes.h"
#include "test_support/legacy_fixtures.h"

namespace hx {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The generated sets' files, and the legacy tables' when they are there.
std::vector<fs::path> cassandra_statistics_files() {
  std::vector<fs::path> roots = {fs::path(HALVEX_TEST_DATA_DIR) / "cassandra-generated"};
  if (const auto legacy = test::legacy_fixtures_if_present()) roots.push_back(legacy->dir());
  std::vector<fs::path> out;
  for (const fs::path& root : roots) {
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (entry.path().filename().string().ends_with("-Statistics.db")) out.push_back(entry.path());
    }
  }
  return out;
}

// Every Statistics.db Cassandra wrote carries checksums our CRC-32 reproduces.
TEST(StatisticsChecksumsTest, CassandraFilesVerify) {
  const auto files = cassandra_statistics_files();
  // Without this an empty list would let the loop below pass having verified nothing.
  ASSERT_FALSE(files.empty());
  for (const auto& path : files) {
    const Bytes file = test::read_file(path);
    const auto verified = verify_statistics_checksums(file, path.string());
    // The streamed message is evaluated only on failure, so error() is not called on a successful
    // result.
    EXPECT_TRUE(verified.has_value()) << path << ": " << verified.error().to_string();
  }
}

// Names a directory, not a file: the callers search below it for the Statistics.db, whose
// generation name they need not know.
fs::path sample_file() {
  return fs::path(HALVEX_TEST_DATA_DIR) / "cassandra-generated" / "oa" / "set1_types" / "data" / "set1_types";
}

// One flipped bit in each checksummed region of a real file is reported,
// naming the region.
TEST(StatisticsChecksumsTest, EveryRegionIsCovered) {
  fs::path path;
  for (const auto& entry : fs::recursive_directory_iterator(sample_file())) {
    if (entry.path().filename().string().ends_with("-Statistics.db")) {
      path = entry.path();
      break;
    }
  }
  ASSERT_FALSE(path.empty());
  const Bytes original = test::read_file(path);
  const auto entries = read_statistics_toc_entries(original);
  ASSERT_TRUE(entries.has_value());
  // With two components or more, the loop below meets both kinds of end: the next component's
  // offset and the end of the file.
  ASSERT_GE(entries->size(), 2u);
  // The first byte after the entries, where the table's checksum begins. With four entries this is
  // 8 + 4 * 8 = 40.
  const size_t toc_end = kMetadataTocHeaderBytes + kMetadataTocEntryBytes * entries->size();

  struct Case {
    size_t offset;
    std::string message;  // a part of the error text
  };
  // Bytes 4 and 7 are the first and last of the count's checksum. The next two cases sit on either
  // side of toc_end, the last entry byte and the first checksum byte, and must report the same
  // region.
  std::vector<Case> cases = {
      {4, "checksum of the component count (bytes 0 to 4)"},
      {7, "checksum of the component count (bytes 0 to 4)"},
      {toc_end - 1, "checksum of the table of contents at offset " + std::to_string(toc_end)},
      {toc_end, "checksum of the table of contents at offset " + std::to_string(toc_end)},
  };
  for (size_t i = 0; i < entries->size(); ++i) {
    const size_t start = (*entries)[i].offset;
    // The table stores offsets but no lengths, so a component runs to the next one's offset, and
    // the last to the end of the file. This relies on the entries being in offset order.
    const size_t next = i + 1 < entries->size() ? (*entries)[i + 1].offset : original.size();
    const std::string part = "checksum of component " + std::to_string(i) + " (bytes " + std::to_string(start) +
                             " to " + std::to_string(next - kMetadataTrailerBytes) + ")";
    // Three flips per component: its first data byte, its last data byte and the last byte of its
    // checksum. A range computed one byte short at either end would miss one of them.
    cases.push_back({start, part});
    cases.push_back({next - kMetadataTrailerBytes - 1, part});
    cases.push_back({next - 1, part});
  }
  for (const auto& c : cases) {
    // A fresh copy per case keeps the damage to one bit, and the exclusive or changes the byte
    // whatever its value.
    Bytes file = original;
    file[c.offset] ^= 0x10;
    const auto verified = verify_statistics_checksums(file, "Statistics.db");
    ASSERT_FALSE(verified.has_value()) << "flipped byte " << c.offset;
    EXPECT_EQ(verified.error().kind(), ErrorKind::Corruption);
    EXPECT_NE(verified.error().to_string().find(c.message), std::string::npos)
        << "flipped byte " << c.offset << ": " << verified.error().to_string();
  }
}

// Shapes that do not fit the file fail before any checksum is computed.
TEST(StatisticsChecksumsTest, LayoutOutsideTheFile) {
  const Bytes original = test::read_file([] {
    for (const auto& entry : fs::recursive_directory_iterator(sample_file())) {
      if (entry.path().filename().string().ends_with("-Statistics.db")) return entry.path();
    }
    return fs::path();
  }());
  ASSERT_FALSE(original.empty());
  struct Case {
    Bytes file;
    std::string message;
  };
  // Twelve bytes hold the 8-byte header and half of the first 8-byte entry.
  Bytes truncated_toc(original.begin(), original.begin() + 12);
  // Byte 3 is the low byte of the big-endian component count, enough for counts below 256. The
  // copy ends right after the last entry, where the table's checksum would start.
  Bytes no_toc_checksum(original.begin(),
                        original.begin() + static_cast<std::ptrdiff_t>(kMetadataTocHeaderBytes +
                                                                       kMetadataTocEntryBytes * original[3]));
  // One byte is missing from the last component's checksum, so the table of contents is still
  // whole and the failure has to come from the component.
  Bytes cut_component(original.begin(), original.end() - 1);
  // Bytes(3, 0) is three zero bytes, shorter than the header; the braced list is a full 8-byte
  // header whose count is 0.
  const std::vector<Case> cases = {
      {Bytes(3, 0), "too short for a metadata TOC header"},
      {Bytes{0, 0, 0, 0, 0, 0, 0, 0}, "component count out of range: 0"},
      {truncated_toc, "TOC truncated"},
      {no_toc_checksum, "table of contents checksum"},
      {cut_component, "checksum of component"},
  };
  for (const auto& c : cases) {
    const auto verified = verify_statistics_checksums(c.file, "Statistics.db");
    ASSERT_FALSE(verified.has_value()) << c.message;
    EXPECT_EQ(verified.error().kind(), ErrorKind::Corruption) << c.message;
    EXPECT_NE(verified.error().to_string().find(c.message), std::string::npos) << verified.error().to_string();
  }
}

}  // namespace
}  // namespace hx
