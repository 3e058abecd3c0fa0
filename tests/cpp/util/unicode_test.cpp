#include "util/unicode.h"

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

}  // namespace
}  // namespace hx::unicode
