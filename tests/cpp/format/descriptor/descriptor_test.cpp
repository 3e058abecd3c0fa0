/*
 * Pins down how an SSTable file name is taken apart, using path strings alone and creating no
 * files. parse_sstable_descriptor splits the last path element at its dashes into version,
 * generation, format and component, and keeps the generation as text. Turning that text into a
 * number is a separate step that may give nothing, and sstable_base_name answers the simpler
 * question of what stands before the component.
 */
#include "format/descriptor/descriptor.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace hx {
namespace {

TEST(DescriptorTest, ParsesEveryNameForm) {
  struct Case {
    std::string path;
    std::string version, generation, component;
    SSTableFormat format;
  };
  // The last "big" or "bti" segment is the format: "nb-1-big-bti-Data.db" is Bti with generation
  // "1-big". What lies between version and format is the generation, dashes included, and what
  // follows the format is the component, so "Digest-x.db" stays in one piece. A component without
  // an ending gets ".txt", and a trailing "/." is ignored.
  const std::vector<Case> cases = {
      {"/data/ks/t-0123/nb-1-big-Data.db", "nb", "1", "Data.db", SSTableFormat::Big},
      {"da-3gqw_0abc_2x9-bti-Partitions.db", "da", "3gqw_0abc_2x9", "Partitions.db", SSTableFormat::Bti},
      {"nb-1-2-big-Data.db", "nb", "1-2", "Data.db", SSTableFormat::Big},
      {"nb-1-big-bti-Data.db", "nb", "1-big", "Data.db", SSTableFormat::Bti},
      {"nb-1-big-TOC.txt", "nb", "1", "TOC.txt", SSTableFormat::Big},
      {"nb-1-big-Summary", "nb", "1", "Summary.txt", SSTableFormat::Big},
      {"oa-12-big-Statistics.db", "oa", "12", "Statistics.db", SSTableFormat::Big},
      {"da-1-bti-Rows.db", "da", "1", "Rows.db", SSTableFormat::Bti},
      {"ks/t/nb-1-big-Data.db/.", "nb", "1", "Data.db", SSTableFormat::Big},
      {"nb-1-big-Digest-x.db", "nb", "1", "Digest-x.db", SSTableFormat::Big},
  };
  for (const auto& c : cases) {
    auto d = parse_sstable_descriptor(c.path);
    ASSERT_TRUE(d) << c.path << ": " << d.error().to_string();
    EXPECT_EQ(d->version, c.version) << c.path;
    EXPECT_EQ(d->generation, c.generation) << c.path;
    EXPECT_EQ(d->component, c.component) << c.path;
    EXPECT_EQ(d->format, c.format) << c.path;
  }
}

TEST(DescriptorTest, RefusesOtherNamesWithTheirMessages) {
  struct Case {
    std::string path;
    std::string text;
  };
  // "nb-big-1-Data.db" has enough segments and does contain "big", but in the place of the
  // generation, where it does not count as the format.
  const std::vector<Case> cases = {
      {"nb-big-Data.db", "Invalid format: SSTable filename has fewer than 4 dash-separated segments: nb-big-Data.db"},
      {"Nb-1-big-Data.db",
       "Invalid format: SSTable version segment must be 2 lowercase letters, got Nb in Nb-1-big-Data.db"},
      {"n-1-big-Data.db", "Invalid format: SSTable version segment must be 2 lowercase letters, got n in n-1-big-Data.db"},
      {"nb-big-1-Data.db", "Invalid format: No 'big' or 'bti' format segment found in nb-big-1-Data.db"},
      {"/data/..", "Invalid path: Invalid SSTable path: \"/data/..\""},
      {"/", "Invalid path: Invalid SSTable path: \"/\""},
      {"", "Invalid path: Invalid SSTable path: \"\""},
  };
  for (const auto& c : cases) {
    auto d = parse_sstable_descriptor(c.path);
    ASSERT_FALSE(d) << c.path;
    EXPECT_EQ(d.error().to_string(), c.text) << c.path;
  }
  // A file name that is not UTF-8 has no usable name either.
  auto bad = parse_sstable_descriptor("a/\xff-1-big-Data.db");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), ErrorKind::InvalidPath);
}

TEST(DescriptorTest, GenerationNumbers) {
  // The whole text must be digits after an optional plus sign, so "7-2" is not read as 7. The
  // largest value is 2^64 - 1; one more gives nothing instead of wrapping to 0.
  const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases = {
      {"7", 7},
      {"07", 7},
      {"+7", 7},
      {"18446744073709551615", 18446744073709551615u},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-7", std::nullopt},
      {"7-2", std::nullopt},
      {"3gqw_0abc_2x9", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(generation_number(text), expected) << text;
}

TEST(DescriptorTest, BaseNames) {
  // This looser rule needs three segments before a ".db" component but does not check them, so
  // "x-y-z" passes. A TOC.txt has no base name here, although the descriptor parser accepts it.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"/d/ks/t-1/nb-1-big-Data.db", "nb-1-big"},
      {"da-3-bti-Partitions.db", "da-3-bti"},
      {"nb-1-2-big-Index.db", "nb-1-2-big"},
      {"x-y-z-Data.db", "x-y-z"},
      {"Data.db", std::nullopt},
      {"users.txt", std::nullopt},
      {"nb-1-big-TOC.txt", std::nullopt},
      {"a-b-Data.db", std::nullopt},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(sstable_base_name(path), expected) << path;
}

}  // namespace
}  // namespace hx
