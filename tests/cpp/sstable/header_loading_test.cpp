/*
 * Checks how the reader settles a Data.db file's header, version and compression before it reads
 * rows. The file name decides whether the leading bytes are probed for the system's own header;
 * without one, the header is built from the path and the files beside it. The tests build small
 * table directories, then call resolve_data_header, load_header_components and resolve_compression
 * directly, or go through SSTableReader::open to see the errors a caller gets. Most contents are
 * filler, since these decisions fall before any row is decoded.
 */
#include "sstable/header_loading.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "sstable/fixture_paths.h"
#include "sstable/sstable_reader.h"
#include "test_support/temp_dir.h"
#include "test_support/legacy_fixtures.h"

namespace hx {
namespace {

namespace fs = std::filesystem;

// A Data header of the system's own layout: magic, version, table_id,
// keyspace, table_name, generation (35 bytes), padded to `size`.
std::string own_data_header(std::uint32_t magic, size_t size, char generation = 5) {
  std::string h;
  // Integers are big-endian, so the highest byte of the magic goes first.
  for (int i = 3; i >= 0; --i) h.push_back(static_cast<char>(magic >> (8 * i)));
  // The explicit length is needed because the literal starts with a zero byte, which would
  // otherwise end the string at once.
  h += std::string("\x00\x01", 2);
  h += std::string(16, '\x07');
  // One length byte precedes each name. A hex escape takes in following hex digits, so a name
  // starting with a to f would need a split literal.
  h += "\x02ks";
  h += "\x01t";
  h += std::string(7, '\0');
  h.push_back(generation);
  // The fields take 4 + 2 + 16 + 3 + 2 + 8 = 35 bytes; a smaller size would cut into them.
  h.resize(size, '\0');
  return h;
}

// The names here differ from the "ks" and "t" inside own_data_header, so a test can tell whether a
// header came from the path or from the bytes.
std::string table_dir() { return "ks1/t1-0123456789abcdef0123456789abcdef/"; }

TEST(HeaderLoadingTest, DataOffsetComesFromTheName) {
  struct Case {
    const char* name;
    std::string file_name;
    std::string content;
    std::uint64_t data_offset;
    bool own;
  };
  // At 64 bytes, 29 of them padding, the expected offset of 35 must be the parsed header length
  // and not the buffer size.
  const std::string own = own_data_header(0x6f610000, 64);
  const std::vector<Case> cases = {
      // Cassandra never writes a header: its names are never probed, even
      // when the first bytes would parse.
      {"cassandra name with header-like bytes", "nb-3-big-Data.db", own, 0, false},
      {"cassandra bti name", "da-3-bti-Data.db", own, 0, false},
      {"other name with the whole header", "custom-Data.db", own, 35, true},
      // A magic whose fixed layout has no body confirms nothing, and a Data
      // header that breaks a bound (generation 0) is no header.
      {"other name, placeholder magic", "custom-Data.db", own_data_header(0x8080015c, 64, 0), 0, false},
      {"other name, random bytes", "custom-Data.db", std::string(64, '\x33'), 0, false},
      {"other name, magic of an uncompressed layout", "custom-Data.db", own_data_header(0x0010045e, 64, 0), 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const fs::path path = dir.write(table_dir() + c.file_name, c.content);
    const bool cassandra = !c.file_name.starts_with("custom");
    const auto format = c.file_name.find("bti") != std::string::npos ? SSTableFormat::Bti : SSTableFormat::Big;
    auto h = resolve_data_header(path.string(), cassandra, format,
                                 std::span(reinterpret_cast<const std::uint8_t*>(c.content.data()), c.content.size()),
                                 c.content.size());
    ASSERT_TRUE(h) << h.error().to_string();
    EXPECT_EQ(h->data_offset, c.data_offset);
    EXPECT_EQ(h->own_header, c.own);
    // With no header in the file, the names come from the directory, the version code from the
    // format, and compression is "NONE" because no CompressionInfo.db was written.
    if (!c.own) {
      EXPECT_EQ(h->header.keyspace, "ks1");
      EXPECT_EQ(h->header.table_name, "t1");
      EXPECT_EQ(h->header.compression.algorithm, "NONE");
      EXPECT_EQ(h->header.version_code, format == SSTableFormat::Bti ? 5 : 4);
    } else {
      EXPECT_EQ(h->header.keyspace, "ks");
      EXPECT_EQ(h->header.generation, 5u);
    }
  }
}

TEST(HeaderLoadingTest, TooSmallDataDb) {
  test::TempDir dir;
  const fs::path path = dir.write(table_dir() + "nb-1-big-Data.db", "");
  auto r = SSTableReader::open(path.string(), Config::default_config(), nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(),
            "Data corruption: Failed to parse SSTable header for file '" + path.string() +
                "': Data corruption: Header buffer too small for parsing: 0 bytes (minimum 8 bytes required). File: " +
                path.string() +
                ". This indicates either file corruption or an unsupported SSTable format. File size: 0 bytes, header "
                "buffer size: 0 bytes.");
}

TEST(HeaderLoadingTest, VersionsFromTheName) {
  struct Case {
    const char* file_name;
    ErrorKind kind;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"pa-1-big-Data.db", ErrorKind::UnsupportedFormat, "is newer than the newest supported big version oa"},
      {"db-1-bti-Data.db", ErrorKind::UnsupportedFormat, "is newer than the newest supported bti version da"},
      {"ma-1-big-Data.db", ErrorKind::UnsupportedVersion, "Unsupported SSTable version ma: below supported floor na"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file_name);
    test::TempDir dir;
    // 64 bytes clear the 8-byte minimum checked in TooSmallDataDb, so the open fails on the
    // version in the name and not on the size.
    const fs::path path = dir.write(table_dir() + c.file_name, std::string(64, '\x01'));
    auto r = SSTableReader::open(path.string(), Config::default_config(), nullptr);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), c.kind);
    EXPECT_NE(r.error().to_string().find(c.text), std::string::npos) << r.error().to_string();
  }
}

TEST(HeaderLoadingTest, CompressionOnlyFromTheGenerationsOwnFile) {
  HX_LEGACY_FIXTURES(legacy);
  // nb-7 has no CompressionInfo.db of its own; nb-3's beside it says nothing
  // about nb-7's Data.db.
  const fs::path original = legacy.data_file("nb", "simple");
  test::TempDir dir;
  const fs::path table = dir.path() / table_dir();
  // The directory must exist first, as copy_file does not create parent directories.
  fs::create_directories(table);
  fs::copy_file(original.parent_path() / "nb-1-big-CompressionInfo.db", table / "nb-3-big-CompressionInfo.db");
  const fs::path data = dir.write(table_dir() + "nb-7-big-Data.db", std::string(100, '\x01'));
  SSTableHeader h = load_header_components(data.string(), SSTableFormat::Big);
  EXPECT_EQ(h.compression.algorithm, "NONE");
  auto algorithm = resolve_compression(h, data.string());
  ASSERT_TRUE(algorithm);
  // Two layers are checked: the call succeeded, and the optional inside it is empty, meaning
  // uncompressed.
  EXPECT_FALSE(*algorithm);
  // An unknown name must be an error; taking it for uncompressed would pass compressed bytes on as
  // row data.
  h.compression.algorithm = "FancyCompressor";
  auto unknown = resolve_compression(h, data.string());
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind(), ErrorKind::UnsupportedFormat);
  // Its own file decides.
  fs::copy_file(original.parent_path() / "nb-1-big-CompressionInfo.db", table / "nb-7-big-CompressionInfo.db");
  // The header is loaded afresh because h was read before this file existed and has since been
  // altered by hand.
  SSTableHeader own = load_header_components(data.string(), SSTableFormat::Big);
  EXPECT_EQ(own.compression.algorithm, "LZ4Compressor");
  auto lz4 = resolve_compression(own, data.string());
  ASSERT_TRUE(lz4);
  EXPECT_EQ(*lz4, CompressionAlgorithm::Lz4);
}

}  // namespace
}  // namespace hx
