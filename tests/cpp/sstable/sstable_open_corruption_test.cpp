// Truncated and flipped bytes in every component of real generations: the
// open either fails with a clean error or succeeds (dropping an optional
// component with a warning), and every block it then serves is verified.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>

#include "format/index/index_reader.h"
#include "sstable/block_io.h"
#include "sstable/fixture_paths.h"
#include "sstable/sstable_reader.h"
#include "test_support/temp_dir.h"
#include "test_support/file_bytes.h"
#include "test_support/legacy_fixtures.h"

namespace hx {
namespace {

using test::read_file;
using test::write_file;

namespace fs = std::filesystem;

// Copies the generation of `data_path` into dir/<keyspace>/<table dir>/.
fs::path copy_corruptible_generation(const fs::path& data_path, const fs::path& dir) {
  const fs::path table_dir = data_path.parent_path();
  const fs::path target = dir / table_dir.parent_path().filename() / table_dir.filename();
  fs::create_directories(target);
  for (const auto& e : fs::directory_iterator(table_dir)) fs::copy_file(e.path(), target / e.path().filename());
  return target / data_path.filename();
}

enum class Corruption { Empty, Half, DropLast, FlipAt };

struct Outcome {
  bool opened = false;
  std::string error;
  std::vector<std::string> warnings;
  bool index = false;
  bool summary = false;
  bool filter = false;
  std::string read_error;  // the first failed block read
};

Outcome open_and_read(const fs::path& data_path) {
  Outcome out;
  auto r = SSTableReader::open(data_path.string(), Config::default_config(), nullptr);
  if (!r) {
    out.error = r.error().to_string();
    return out;
  }
  out.opened = true;
  out.warnings = (*r)->warnings();
  out.index = (*r)->index() != nullptr;
  out.summary = (*r)->summary().has_value();
  out.filter = (*r)->bloom_filter().has_value();
  std::atomic<std::uint64_t> cursor{0};
  // Every block is verified or an error; the loop ends at the end of data.
  for (int i = 0; i < 100000; ++i) {
    auto block = read_chunk(**r, cursor);
    if (!block) out.read_error = block.error().to_string();
    if (!block || !*block) break;
  }
  return out;
}

bool mentions(const std::vector<std::string>& warnings, std::string_view text) {
  return std::any_of(warnings.begin(), warnings.end(),
                     [&](const std::string& w) { return w.find(text) != std::string::npos; });
}

TEST(SSTableOpenCorruptionTest, TruncatedAndFlippedComponents) {
  HX_LEGACY_FIXTURES(legacy);
  struct Generation {
    std::string set;
    std::string kind;
  };
  const std::vector<Generation> generations = {{"nb", "clust"}, {"oa", "simple"}, {"da", "clust"}, {"na", "clust_counter"}};
  const std::vector<std::string> components = {"Data.db",       "Index.db", "Summary.db",        "Statistics.db",
                                               "Filter.db",     "CRC.db",   "Partitions.db",     "Rows.db",
                                               "CompressionInfo.db"};
  std::vector<fs::path> originals;
  for (const auto& g : generations) originals.push_back(legacy.data_file(g.set, g.kind));
  // An uncompressed generation, verified through CRC.db.
  for (const auto& f : test::data_files_under("cassandra-generated/oa/set4_compression")) {
    if (f.find("/c_none-") != std::string::npos) originals.push_back(f);
  }
  ASSERT_EQ(originals.size(), generations.size() + 1);
  size_t runs = 0;
  for (const fs::path& original : originals) {
    ASSERT_FALSE(original.empty());
    const std::string base = original.filename().string().substr(0, original.filename().string().size() - 8);
    for (const auto& component : components) {
      const fs::path source_component = original.parent_path() / (base + "-" + component);
      if (!fs::exists(source_component)) continue;
      const auto bytes = read_file(source_component);
      std::vector<std::pair<Corruption, size_t>> mutations = {
          {Corruption::Empty, 0}, {Corruption::Half, 0}, {Corruption::DropLast, 0}};
      for (size_t at : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{5}, size_t{9}, size_t{17}, bytes.size() / 3,
                        bytes.size() / 2, bytes.size() - 1}) {
        if (at < bytes.size()) mutations.emplace_back(Corruption::FlipAt, at);
      }
      for (const auto& [mutation, at] : mutations) {
        SCOPED_TRACE(original.parent_path().filename().string() + " " + component + " mutation " + std::to_string(static_cast<int>(mutation)) +
                     " at " + std::to_string(at));
        test::TempDir dir;
        const fs::path data = copy_corruptible_generation(original, dir.path());
        const fs::path target = data.parent_path() / (base + "-" + component);
        std::vector<std::uint8_t> changed = bytes;
        switch (mutation) {
          case Corruption::Empty: changed.clear(); break;
          case Corruption::Half: changed.resize(bytes.size() / 2); break;
          case Corruption::DropLast: changed.pop_back(); break;
          case Corruption::FlipAt: changed[at] ^= 0xFF; break;
        }
        write_file(target, changed);
        const Outcome o = open_and_read(data);
        ++runs;
        const bool truncated = mutation != Corruption::FlipAt;
        if (component == "Index.db" && truncated) {
          // A shorter Index.db is never a shorter valid index: the
          // generation is refused, naming it.
          ASSERT_FALSE(o.opened);
          EXPECT_NE(o.error.find(target.string()), std::string::npos) << o.error;
        }
        if (component == "Summary.db" && truncated) {
          ASSERT_TRUE(o.opened) << o.error;
          EXPECT_FALSE(o.summary);
          EXPECT_TRUE(mentions(o.warnings, "Summary.db dropped"));
        }
        if (component == "Statistics.db") {  // every byte is covered by a checksum
          ASSERT_FALSE(o.opened);
          EXPECT_TRUE(o.error.starts_with("Data corruption: Failed to load Statistics.db from ")) << o.error;
        }
        if (component == "Partitions.db" && changed.empty()) {
          EXPECT_TRUE(o.opened) << o.error;  // present, even if empty; not checked at open
        }
        if (!o.opened) EXPECT_FALSE(o.error.empty());
        if (component == "Data.db") {
          // Every byte of Data.db is under a chunk checksum or CRC.db.
          EXPECT_TRUE(!o.opened || !o.read_error.empty()) << "a damaged Data.db read back without error";
        }
      }
    }
  }
  EXPECT_GT(runs, 200u);
}

TEST(SSTableOpenCorruptionTest, MissingComponents) {
  HX_LEGACY_FIXTURES(legacy);
  const fs::path original = legacy.data_file("nb", "simple");
  // A component TOC.txt lists but that is missing is refused where Cassandra
  // refuses it: Statistics.db, which it reads every generation with, and
  // CompressionInfo.db, which it checks TOC.txt for; and Index.db, without
  // which a "big" generation cannot be read by key. Cassandra reads on
  // without a listed Summary.db or Filter.db, and so does the reader.
  struct Missing {
    const char* component;
    const char* refusal;  // none: opened
  };
  for (const Missing& m : {Missing{"Index.db", " is missing: the generation "},
                           Missing{"Statistics.db", " is missing: the generation "},
                           Missing{"CompressionInfo.db", " is listed in "}, Missing{"Summary.db", nullptr},
                           Missing{"Filter.db", nullptr}}) {
    SCOPED_TRACE(m.component);
    test::TempDir dir;
    const fs::path data = copy_corruptible_generation(original, dir.path());
    const fs::path removed = data.parent_path() / (std::string("nb-1-big-") + m.component);
    fs::remove(removed);
    auto r = SSTableReader::open(data.string(), Config::default_config(), nullptr);
    if (m.refusal == nullptr) {
      ASSERT_TRUE(r) << r.error().to_string();
      EXPECT_TRUE((*r)->index());
      EXPECT_EQ((*r)->summary().has_value(), std::string(m.component) != "Summary.db");
      EXPECT_EQ((*r)->bloom_filter().has_value(), std::string(m.component) != "Filter.db");
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::Corruption);
    EXPECT_NE(r.error().to_string().find(removed.string() + m.refusal), std::string::npos) << r.error().to_string();
  }
  // One TOC.txt leaves out is optional, apart from Statistics.db, which
  // Cassandra requires of every generation.
  for (const char* component : {"Summary.db", "Filter.db", "Statistics.db"}) {
    SCOPED_TRACE(component);
    test::TempDir dir;
    const fs::path data = copy_corruptible_generation(original, dir.path());
    const fs::path removed = data.parent_path() / (std::string("nb-1-big-") + component);
    fs::remove(removed);
    const fs::path toc = data.parent_path() / "nb-1-big-TOC.txt";
    std::ifstream in(toc);
    std::string line, kept;
    while (std::getline(in, line)) {
      if (line != component) kept += line + "\n";
    }
    in.close();
    std::ofstream(toc, std::ios::trunc) << kept;
    auto r = SSTableReader::open(data.string(), Config::default_config(), nullptr);
    if (std::string(component) == "Statistics.db") {
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().to_string().find(removed.string() + " is missing"), std::string::npos)
          << r.error().to_string();
      continue;
    }
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_TRUE((*r)->index());
    EXPECT_EQ((*r)->summary().has_value(), std::string(component) != "Summary.db");
    EXPECT_EQ((*r)->bloom_filter().has_value(), std::string(component) != "Filter.db");
  }
  // "bti" without its tries is refused, naming the missing file.
  const fs::path da = legacy.data_file("da", "clust");
  for (const char* component : {"Partitions.db", "Rows.db"}) {
    SCOPED_TRACE(component);
    test::TempDir dir;
    const fs::path data = copy_corruptible_generation(da, dir.path());
    const fs::path removed = data.parent_path() / (std::string("da-1-bti-") + component);
    fs::remove(removed);
    auto r = SSTableReader::open(data.string(), Config::default_config(), nullptr);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().to_string().find("missing its sibling"), std::string::npos) << r.error().to_string();
    EXPECT_NE(r.error().to_string().find(removed.string()), std::string::npos) << r.error().to_string();
  }
}

}  // namespace
}  // namespace hx

namespace hx {
namespace {

TEST(SSTableOpenCorruptionTest, SummaryMustAgreeWithIndex) {
  HX_LEGACY_FIXTURES(legacy);
  const fs::path original = legacy.data_file("oa", "simple");
  test::TempDir dir;
  const fs::path data = copy_corruptible_generation(original, dir.path());
  const fs::path summary = data.parent_path() / "oa-1-big-Summary.db";
  auto bytes = read_file(summary);
  // The last key "4" is the final byte; make it "5".
  ASSERT_EQ(bytes.back(), '4');
  bytes.back() = '5';
  write_file(summary, bytes);
  auto r = SSTableReader::open(data.string(), Config::default_config(), nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::Corruption);
  EXPECT_NE(r.error().to_string().find(summary.string() + " does not match Index.db"), std::string::npos)
      << r.error().to_string();
  EXPECT_NE(r.error().to_string().find("its last key is not Index.db's last key"), std::string::npos);
}

// An Index.db cut exactly between two entries still parses, as a shorter
// index; Summary.db, whose last key is the real last key, gives it away.
// When the two disagree on their first or last key neither can be trusted:
// the generation is refused rather than read with a shorter index.
TEST(SSTableOpenCorruptionTest, IndexCutBetweenEntriesIsNotKept) {
  HX_LEGACY_FIXTURES(legacy);
  for (const char* set : {"nb", "oa"}) {
    SCOPED_TRACE(set);
    const fs::path original = legacy.data_file(set, "simple");
    test::TempDir dir;
    const fs::path data = copy_corruptible_generation(original, dir.path());
    const fs::path index = data.parent_path() / (std::string(set) + "-1-big-Index.db");
    const auto bytes = read_file(index);
    auto whole = parse_index_data(bytes, "Index.db", {});
    ASSERT_TRUE(whole) << whole.error().to_string();
    ASSERT_EQ(whole->entries.size(), 5u);
    // The longest prefix that parses as four whole entries.
    size_t cut = bytes.size();
    while (cut > 0) {
      --cut;
      auto part = parse_index_data(std::span(bytes).first(cut), "Index.db", {});
      if (part && part->entries.size() == 4) break;
    }
    ASSERT_GT(cut, 0u);
    write_file(index, std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut)));
    auto r = SSTableReader::open(data.string(), Config::default_config(), nullptr);
    ASSERT_FALSE(r) << "a cut Index.db was kept as a shorter valid index";
    EXPECT_EQ(r.error().kind(), ErrorKind::Corruption);
    EXPECT_NE(r.error().to_string().find(index.string()), std::string::npos) << r.error().to_string();
  }
}

}  // namespace
}  // namespace hx

namespace hx {
namespace {

// Data.db cut short or grown, in Cassandra's generations of both formats,
// compressed and not: the open refuses it from the file's size alone,
// naming it, before any of it is read.
TEST(SSTableOpenCorruptionTest, ADataDbOfAnotherLengthThanItsComponentsSayIsRefused) {
  const auto generation = [](const std::string& set, const std::string& table) {
    for (const auto& f : test::data_files_under("cassandra-generated/" + set)) {
      if (f.find("/" + table + "-") != std::string::npos) return fs::path(f);
    }
    return fs::path();
  };
  // The start of the last chunk CompressionInfo.db lists: its last 8 bytes.
  const auto last_chunk = [](const fs::path& data) {
    std::string name = data.filename().string();
    name.replace(name.size() - 7, 7, "CompressionInfo.db");
    const auto info = read_file(data.parent_path() / name);
    std::uint64_t offset = 0;
    for (size_t i = info.size() - 8; i < info.size(); ++i) offset = (offset << 8) | info[i];
    return offset;
  };
  struct Case {
    std::string set;
    std::string table;
    std::function<void(std::vector<std::uint8_t>&, const fs::path&)> change;
    std::string said;
  };
  const auto half = [](std::vector<std::uint8_t>& b, const fs::path&) { b.resize(b.size() / 2); };
  const auto tenth_off = [](std::vector<std::uint8_t>& b, const fs::path&) { b.resize(b.size() * 9 / 10); };
  const auto into_last_chunk = [&](std::vector<std::uint8_t>& b, const fs::path& p) {
    b.resize(static_cast<size_t>(last_chunk(p) + 2));
  };
  const auto grown_by = [](size_t n) {
    return [n](std::vector<std::uint8_t>& b, const fs::path&) { b.resize(b.size() + n, 0); };
  };
  const std::string cut = "the file was cut short", grown = "holds bytes no read would reach";
  const std::vector<Case> cases = {
      // Uncompressed, one CRC.db chunk: Statistics.db's partition sizes.
      {"oa/set4_compression", "c_none", half, cut},
      {"nb/set4_compression", "c_none", tenth_off, cut},
      {"da/set4_compression", "c_none", half, cut},
      {"oa/set4_compression", "c_none", grown_by(4000), grown},
      {"da/set4_compression", "c_none", grown_by(70000), grown},  // past CRC.db's one chunk too
      // Compressed: the last chunk and its checksum.
      {"oa/set5_sizes", "many", into_last_chunk, cut},
      {"da/set5_sizes", "many", into_last_chunk, cut},
      {"nb/set5_sizes", "many", grown_by(70000), grown},
      // Compactions' outputs, which end with a chunk of nothing: cut inside
      // the data, grown past that chunk; uncompressed, whose CRC.db ends
      // with the checksum of nothing, Statistics.db's partition sizes.
      {"oa/set6_compaction", "c_lz4_1k", half, cut},
      {"da/set6_compaction", "c_zstd", into_last_chunk, cut},
      {"nb/set6_compaction", "c41_deflate", grown_by(100), grown},
      {"oa/set6_compaction", "c_snappy", grown_by(100), grown},
      {"nb/set6_compaction", "c_none", half, cut},
      {"da/set6_compaction", "c_none", grown_by(70000), grown},
  };
  for (const auto& c : cases) {
    const fs::path original = generation(c.set, c.table);
    ASSERT_FALSE(original.empty()) << c.set << " " << c.table;
    SCOPED_TRACE(original.string());
    test::TempDir dir;
    const fs::path data = copy_corruptible_generation(original, dir.path());
    ASSERT_TRUE(SSTableReader::open(data.string(), Config::default_config(), nullptr));
    auto bytes = read_file(data);
    c.change(bytes, data);
    write_file(data, bytes);
    auto r = SSTableReader::open(data.string(), Config::default_config(), nullptr);
    ASSERT_FALSE(r) << "opened at " << bytes.size() << " bytes";
    const std::string error = r.error().to_string();
    EXPECT_EQ(r.error().kind(), ErrorKind::Corruption);
    EXPECT_TRUE(error.starts_with("Data corruption: " + data.string() + " is " + std::to_string(bytes.size()) +
                                  " bytes, "))
        << error;
    EXPECT_NE(error.find(c.said), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace hx
