#include "base/unicode.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace hx::unicode {
namespace {

TEST(UnicodeTest, TrimWhiteSpace) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"  a b  ", "a b"},
      {"\u0085x\u00a0", "x"},           // next line, no-break space
      {"\u2028\u3000x\u200b", "x\u200b"},  // zero-width space is not White_Space
      {"\xff ", "\xff"},                   // invalid bytes are kept
      {" \xe2\x80", "\xe2\x80"},           // truncated sequence
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.text), c.expected) << c.text;
}

TEST(UnicodeTest, Alphanumeric) {
  struct Case {
    char32_t c;
    bool expected;
  };
  const std::vector<Case> cases = {
      {U'a', true},    {U'Z', true},  {U'7', true},       {U'_', false},      {U'.', false},
      {U' ', false},   {U'é', true},  {U'\u0663', true},  // Arabic-Indic three (Nd)
      {U'\u216B', true},                                  // Roman numeral twelve (Nl)
      {U'\u00B2', true},                                  // superscript two (No)
      {U'\u4E2D', true},  {U'-', false}, {U'\u2603', false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_alphanumeric(c.c), c.expected) << static_cast<unsigned>(c.c);
}

TEST(UnicodeTest, ToLower) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"MiXeD_09", "mixed_09"},
      {"\u0130", "i\u0307"},                    // dotted capital I: full mapping
      {"\u212A", "k"},                          // Kelvin sign
      {"\u03A3\u0391\u03A3", "\u03C3\u03B1\u03C2"},  // final sigma
      {"A\xff" "B", "a\xff" "b"},  // invalid bytes pass through
  };
  for (const auto& c : cases) EXPECT_EQ(to_lower(c.text), c.expected) << c.text;
}

TEST(UnicodeTest, TrimWhiteSpaceStart) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {" \t x ", "x "},
      {"\u3000\u2028x", "x"},
      {"\xff x", "\xff x"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space_start(c.text), c.expected) << c.text;
}

TEST(UnicodeTest, AlphabeticAndNumeric) {
  struct Case {
    char32_t c;
    bool alphabetic;
    bool numeric;
  };
  const std::vector<Case> cases = {
      {U'a', true, false},       {U'Z', true, false},       {U'7', false, true},
      {U'_', false, false},      {U' ', false, false},      {U'\u00e9', true, false},
      {U'\u0663', false, true},  // Arabic-Indic three (Nd)
      {U'\u216B', true, true},   // Roman numeral twelve: Alphabetic and Nl
      {U'\u00B2', false, true},  // superscript two (No)
      {U'\u4E2D', true, false},  {U'\u2603', false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_alphabetic(c.c), c.alphabetic) << static_cast<unsigned>(c.c);
    EXPECT_EQ(is_numeric(c.c), c.numeric) << static_cast<unsigned>(c.c);
  }
}

TEST(UnicodeTest, ToUpper) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"desc", "DESC"},
      {"stra\u00dfe", "STRASSE"},          // sharp s becomes two letters
      {"\u03c3\u03b1\u03c2", "\u03a3\u0391\u03a3"},
      {"a\xff", "A\xef\xbf\xbd"},         // an invalid byte becomes U+FFFD
  };
  for (const auto& c : cases) EXPECT_EQ(to_upper(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace hx::unicode
