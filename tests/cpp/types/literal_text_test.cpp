#include "types/literal_text.h"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "types/value_text.h"

namespace hx {
namespace {

TEST(ParseTimestampLiteral, FormsCassandraAccepts) {
  struct Case {
    std::string text;
    std::optional<std::int64_t> expected;
  };
  const std::vector<Case> cases = {
      {"0", 0},
      {"-1500", -1500},
      {"2024-05-01", 1714521600000},
      {"2024-05-01 10:20", 1714558800000},
      {"2024-05-01T10:20:30", 1714558830000},
      {"2024-05-01 10:20:30.123", 1714558830123},
      {"2024-05-01 10:20:30.123456", 1714558830123},
      {"2024-05-01 10:20:30Z", 1714558830000},
      {"2024-05-01 10:20:30+0200", 1714551630000},
      {"2024-05-01 10:20:30 -02:00", 1714566030000},
      {"2024-05-01+0100", 1714518000000},
      {"1969-12-31 23:59:59.999", -1},
      // A day past its month's end is the month's last day, 24:00 the next
      // day's midnight; a date and time take fields of any width, a year of
      // the era from 1; a date alone a year of four digits or more, its sign
      // written only past four.
      {"2024-02-30", 1709164800000},
      {"2024-04-31 10:00", 1714471200000},
      {"2024-01-01 24:00", 1704153600000},
      {"2024-1-1 1:2", 1704070920000},
      {"2024-01-01 10:20:30.", 1704104430000},
      // Milliseconds a long holds, a minus sign or none before them; a
      // fraction after the seconds only (java.time leaves one right after
      // the minutes unresolved).
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775807", INT64_MAX},
      {"-0", 0},
      {"00", 0},
      {"+1", std::nullopt},
      {"--1", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"2024-01-01 16:01.8", std::nullopt},
      {"2024-01-01T16:01.8Z", std::nullopt},
      {"2024-01-01 16:01.8 UTC", std::nullopt},
      {"2024-01-01 16:01.", std::nullopt},
      {"1-01-01 00:00", -62135596800000},
      {"20000-01-01 00:00", 568971820800000},
      {"+20000-01-01", 568971820800000},
      {"+20000-01-01Z", 568971820800000},
      {"+20000-01-01+0000", 568971820800000},
      {"-0001-01-01", -62198755200000},
      {"-0001-01-01Z", -62198755200000},
      {"0000-01-01", -62167219200000},
      {"+292278994-08-17", 9223372036828800000},
      {"292278994-08-17 07:12:55.807Z", 9223372036854775807},
      {"292278994-08-17 08:12:55.807+01:00", 9223372036854775807},
      {"2024-05-01 UTC", 1714521600000},
      // A zone after a space: a zone's name (the JVM's, case kept), a region
      // id, UT, UTC or GMT alone or before an offset id (seconds too), GMT0;
      // with no space only an offset or Z. ISO's date alone takes an offset
      // id and a Z of either case.
      {"1969-12-31 16:00 PST", 0},
      {"2024-07-01 12:00 PST", 1719860400000},
      {"1970-01-01 01:00 UTC+01:00:30", -30000},
      {"1970-01-01 UT", 0},
      {"2024-05-01z", 1714521600000},
      {"2024-05-01+01:00:30", 1714517970000},
      {"1969-12-31 16:00 PST ", std::nullopt},
      {"1969-12-31 16:00  PST", std::nullopt},
      {"1969-12-31 16:00 pst", std::nullopt},
      {"1970-01-01T00:00:00.000GMT", std::nullopt},
      {"1970-01-01 00:00UTC", std::nullopt},
      {"1970-01-01 00:00 GMT+1", std::nullopt},
      {"1970-01-01 00:00 +18:01", std::nullopt},
      {"1970-01-01 00:00+01:00:00", std::nullopt},
      {"2024-05-01 z", std::nullopt},
      {"2024-13-01", std::nullopt},
      {"2024-05-01 25:00", std::nullopt},
      {"2024-01-01 24:00:01", std::nullopt},
      {"2024-05-01 10:20:30 junk", std::nullopt},
      {"2024-01-01T10:20:30.1234567891", std::nullopt},
      {"20000-01-01", std::nullopt},
      {"20000-01-01+0000", std::nullopt},
      {"+20000-01-01 00:00", std::nullopt},
      {"+10000-01-01T00:00Z", std::nullopt},
      {"-0001-01-01 00:00", std::nullopt},
      {"-0001-01-01+0000", std::nullopt},
      {"0-01-01 00:00", std::nullopt},
      {"-5-01-01 00:00", std::nullopt},
      {"300000000-01-01 00:00", std::nullopt},
      {"yesterday", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_timestamp_literal(c.text), c.expected) << c.text;
}

// Every name the JVM's formatters know (names.tsv of the zone-names set,
// written by the fixture tool from the JVM Cassandra runs on), each read in
// "2015-01-15 12:00 NAME" and "2015-07-15 12:00 NAME" as Cassandra reads
// them: its milliseconds, or its refusal ("!...").
TEST(ParseTimestampLiteral, EveryZoneNameAsCassandraReadsIt) {
  // Regions whose rules in the tz database ICU holds may differ from the
  // JVM's there: Vostok's offsets before 2023 were corrected in tz 2023d,
  // America/Ciudad_Juarez is a region since tz 2022g (ICU 72 holds 2022e).
  const std::set<std::string> tz_data_versions = {"Antarctica/Vostok", "America/Ciudad_Juarez"};
  std::ifstream in(std::filesystem::path(HALVEX_TEST_DATA_DIR) / "cassandra-generated" / "zone-names" / "names.tsv");
  ASSERT_TRUE(in);
  const std::string texts[] = {"2015-01-15 12:00 ", "2015-07-15 12:00 "};
  std::size_t names = 0;
  std::size_t read = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with('#')) continue;
    std::vector<std::string> fields;
    for (std::size_t start = 0;;) {
      const std::size_t tab = line.find('\t', start);
      fields.push_back(line.substr(start, tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    ASSERT_EQ(fields.size(), 4u) << line;
    ++names;
    for (std::size_t i = 0; i < 2; ++i) {
      std::optional<std::int64_t> expected;
      if (!fields[2 + i].starts_with('!')) {
        std::int64_t millis = 0;
        std::from_chars(fields[2 + i].data(), fields[2 + i].data() + fields[2 + i].size(), millis);
        expected = millis;
      }
      const auto ours = parse_timestamp_literal(texts[i] + fields[0]);
      if (ours) ++read;
      if (tz_data_versions.contains(fields[1])) continue;
      EXPECT_EQ(ours, expected) << texts[i] << fields[0] << " (" << fields[1] << ")";
    }
  }
  EXPECT_GT(names, 1300u);
  EXPECT_GT(read, 2500u);
}

TEST(ParseDateLiteral, TextAndRawDays) {
  EXPECT_EQ(parse_date_literal("1970-01-01"), 0);
  EXPECT_EQ(parse_date_literal("1969-12-31"), -1);
  EXPECT_EQ(parse_date_literal("2147483648"), 0);
  EXPECT_EQ(parse_date_literal("2147483649"), 1);
  EXPECT_EQ(parse_date_literal("4294967296"), std::nullopt);
  EXPECT_EQ(parse_date_literal("2024-05-01 10:00"), std::nullopt);
  // ISO's yyyy-MM-dd strictly: a year of four to ten digits, signed only
  // past four (or below zero), within the days a date holds.
  struct Case {
    std::string text;
    std::optional<std::int32_t> days;
    std::string refusal;
  };
  const std::string coerce = "Unable to coerce '{}' to a formatted date (long)";
  for (const Case& c : std::vector<Case>{
           {"+5881580-07-11", INT32_MAX, ""},
           {"-5877641-06-23", INT32_MIN, ""},
           {"+10000-01-01", 2932897, ""},
           {"+0010000-01-01", 2932897, ""},
           {"-0001-01-01", -719893, ""},
           {"-00001-01-01", -719893, ""},
           {"0000-01-01", -719528, ""},
           {"+5881580-07-12", std::nullopt,
            "Input date +5881580-07-12 is greater than max supported date +5881580-07-11T00:00Z"},
           {"-5877641-06-22", std::nullopt,
            "Input date -5877641-06-22 is less than min supported date -5877641-06-23T00:00Z"},
           {"+292278994-01-01", std::nullopt,
            "Input date +292278994-01-01 is greater than max supported date +5881580-07-11T00:00Z"},
           {"+292278995-01-01", std::nullopt, coerce},
           {"+1000000000-01-01", std::nullopt, coerce},
           {"-0000-01-01", std::nullopt, coerce},
           {"+2024-01-01", std::nullopt, coerce},
           {"20000-01-01", std::nullopt, coerce},
           {"-1-01-01", std::nullopt, coerce},
           {"2024-02-30", std::nullopt, coerce},
           {"2023-02-29", std::nullopt, coerce},
           {"2024-1-01", std::nullopt, coerce},
           {" 2024-01-01", std::nullopt, coerce},
       }) {
    EXPECT_EQ(parse_date_literal(c.text), c.days) << c.text;
    if (!c.days) {
      std::string expected = c.refusal;
      if (const auto at = expected.find("{}"); at != std::string::npos) expected.replace(at, 2, c.text);
      EXPECT_EQ(date_literal_refusal(c.text), expected);
    }
  }
}

TEST(ParseTimeLiteral, TextAndRawNanos) {
  EXPECT_EQ(parse_time_literal("00:00:01"), 1000000000);
  EXPECT_EQ(parse_time_literal("10:20:30.000000001"), 37230000000001);
  EXPECT_EQ(parse_time_literal("86399999999999"), 86399999999999);
  EXPECT_EQ(parse_time_literal("86400000000000"), std::nullopt);
  EXPECT_EQ(parse_time_literal("10:20"), std::nullopt);
  // Fields of any width, signs and white space around, as Cassandra reads them.
  struct Case {
    std::string text;
    std::optional<std::int64_t> nanos;
  };
  for (const Case& c : std::vector<Case>{{"1:2:3", 3723000000000},
                                         {" 10:20:30 ", 37230000000000},
                                         {"+1:02:03.5", 3723500000000},
                                         {"-0:0:0", 0},
                                         {"23:59:59.999999999", 86399999999999},
                                         {"24:00:00", std::nullopt},
                                         {"10:60:00", std::nullopt},
                                         {"10:20:30.", std::nullopt},
                                         {"10:20:30.1234567891", std::nullopt},
                                         {"10:20:30.1x", std::nullopt},
                                         {":20:30", std::nullopt},
                                         {"10:20:", std::nullopt},
                                         {"", std::nullopt}}) {
    EXPECT_EQ(parse_time_literal(c.text), c.nanos) << c.text;
  }
}

TEST(ParseInetLiteral, BothFamilies) {
  EXPECT_EQ(parse_inet_literal("127.0.0.1"), (Bytes{127, 0, 0, 1}));
  auto v6 = parse_inet_literal("::1");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->size(), 16u);
  EXPECT_EQ(v6->back(), 1);
  EXPECT_FALSE(parse_inet_literal("localhost"));
  // The literal forms Java reads: short IPv4, IPv6 in brackets, and an
  // IPv4 address mapped into IPv6 as that IPv4 address.
  EXPECT_EQ(parse_inet_literal("127.1"), (Bytes{127, 0, 0, 1}));
  EXPECT_EQ(parse_inet_literal("10.1.258"), (Bytes{10, 1, 1, 2}));
  EXPECT_EQ(parse_inet_literal("16777217"), (Bytes{1, 0, 0, 1}));
  EXPECT_EQ(parse_inet_literal("127.65536"), (Bytes{127, 1, 0, 0}));
  EXPECT_EQ(parse_inet_literal("::ffff:1.2.3.4"), (Bytes{1, 2, 3, 4}));
  auto bracketed = parse_inet_literal("[::1]");
  ASSERT_TRUE(bracketed);
  EXPECT_EQ(*bracketed, *v6);
  for (const char* refused : {"256.0.0.1", "1..2", "1.2.3.4.5", "1.2.3.", "127.16777216", "1.2.65536", "", "[::1"}) {
    EXPECT_FALSE(parse_inet_literal(refused)) << refused;
  }
}

}  // namespace
}  // namespace hx
