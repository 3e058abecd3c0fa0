/*
 * Feeds parse_summary hand-built Summary.db bytes, and load_summary files from three format
 * generations. The summary helper writes a big-endian header, little-endian offsets and entry
 * positions, then the first and last keys with big-endian lengths. Its arguments reach the bytes
 * unchecked, so a case can break one rule at a time. Good inputs must all decode to the same two
 * entries, whichever way their offsets are counted.
 */
#include "format/index/summary_reader.h"

#include <gtest/gtest.h>

#include "sstable/fixture_paths.h"
#include "sstable/index_loading.h"
#include "test_support/legacy_fixtures.h"

namespace hx {
namespace {

using Bytes8 = std::vector<std::uint8_t>;

void be(Bytes8& b, std::uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// Lowest byte first, for the offset table and the entry positions. All other numbers in the layout
// go through be, so swapping the two helpers corrupts the input.
void le(Bytes8& b, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Two entries of 10 bytes (2-byte key, 8-byte position) with `offsets`.
Bytes8 summary(std::vector<std::uint32_t> offsets, std::uint64_t entries_size = 28, bool keys = true) {
  Bytes8 b;
  be(b, 128, 4);
  be(b, offsets.size(), 4);
  be(b, entries_size, 8);
  be(b, 128, 4);
  be(b, 1, 4);
  for (auto o : offsets) le(b, o, 4);
  b.insert(b.end(), {'k', '1'});
  le(b, 1, 8);
  b.insert(b.end(), {'k', '2'});
  le(b, 2, 8);
  if (keys) {
    be(b, 3, 4);
    b.insert(b.end(), {'a', 'a', 'a'});
    be(b, 1, 4);
    b.push_back('z');
    b.push_back(0xEE);  // ignored
  }
  return b;
}

TEST(SummaryReaderTest, LayoutsAndFailures) {
  struct Case {
    const char* name;
    Bytes8 input;
    std::string error;
  };
  Bytes8 huge_count = summary({0, 10});
  huge_count[4] = 0x05;
  huge_count[5] = 0xF5;
  huge_count[6] = 0xE1;
  huge_count[7] = 0x01;  // 100000001
  // No entries, and two bytes where a first key's length would start.
  Bytes8 empty_keys(26, 0);
  const Bytes8 full = summary({0, 10});
  // The 6 bytes dropped are the last key's length, its one byte and the ignored byte, so the input
  // ends right after the first key.
  const Bytes8 no_last_key(full.begin(), full.end() - 6);
  // Offsets may count from the first entry or from the offset table: 8 and 18 are 0 and 10 plus
  // the table's 8 bytes. The pair 0 and 25 fits neither, as 25 exceeds the 20 entry bytes and 0
  // lies inside the table. Offset 13 leaves 20 - 13 = 7 bytes for the second entry. A size of 1000
  // less the table asks for 992 bytes.
  const std::vector<Case> cases = {
      {"relative", summary({0, 10}), ""},
      {"absolute", summary({8, 18}), ""},
      {"neither", summary({0, 25}),
       "Data corruption: Summary.db offsets are invalid for both relative and absolute layouts: offsets=[0, 25], "
       "entry_data_size=20, offset_table_size=8, summary_entries_size=28"},
      {"not increasing", summary({0, 0}), "Data corruption: Invalid offset at index 0: start 0 >= end 0"},
      {"entry too small", summary({0, 13}), "Data corruption: Entry 1 too small: 7 bytes, need at least 8 for position"},
      {"23 bytes", Bytes8(23, 0), "Data corruption: Summary.db too small: 23 bytes, need at least 24 for header"},
      {"too many", huge_count, "Data corruption: Summary.db entry count 100000001 exceeds maximum 100000000"},
      {"entry data short", summary({0, 10}, 1000), "Data corruption: Summary.db insufficient entry data: need 992 bytes"},
      {"no keys after entries", empty_keys, "Data corruption: Failed to parse first key: end of input"},
      {"no last key", no_last_key,
       "Data corruption: Failed to parse last key: end of input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parse_summary(c.input);
    if (!c.error.empty()) {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().to_string().starts_with(c.error)) << r.error().to_string();
      continue;
    }
    ASSERT_TRUE(r) << r.error().to_string();
    ASSERT_EQ(r->entries.size(), 2u);
    EXPECT_EQ(r->entries[0], (SummaryEntry{{'k', '1'}, 1}));
    EXPECT_EQ(r->entries[1], (SummaryEntry{{'k', '2'}, 2}));
    EXPECT_EQ(r->first_key, (Bytes8{'a', 'a', 'a'}));
    EXPECT_EQ(r->last_key, (Bytes8{'z'}));
  }
}

TEST(SummaryReaderTest, RealFiles) {
  HX_LEGACY_FIXTURES(legacy);
  for (const char* set : {"na", "nb", "oa"}) {
    SCOPED_TRACE(set);
    const std::string data = legacy.data_file(set, "clust");
    // Swaps the last seven characters, the length of Data.db, for the summary's name, which keeps
    // the directory and generation prefix.
    const std::string path = data.substr(0, data.size() - 7) + "Summary.db";
    auto r = load_summary(path);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->data.entry_count, 1u);
    ASSERT_EQ(r->data.entries.size(), 1u);
    EXPECT_EQ(r->data.entries[0].key, (Bytes8{'0'}));
    EXPECT_EQ(r->data.entries[0].position, 0u);
    EXPECT_EQ(r->data.first_key, (Bytes8{'0'}));
    // The last key differs from the sampled one. It is stored separately and cannot be taken from
    // the last entry.
    EXPECT_EQ(r->data.last_key, (Bytes8{'4'}));
  }
  auto missing = load_summary("/nonexistent/nb-1-big-Summary.db");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::NotFound);
}

}  // namespace
}  // namespace hx
