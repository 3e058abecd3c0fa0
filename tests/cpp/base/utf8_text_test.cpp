/*
 * Exercises UTF-8 decoding, encoding, validation, repair and scanning on both well-formed and
 * damaged text. The tables pin how many replacement characters each kind of damage yields, and
 * this differs between decoding to code points and repairing to a string. Positions and lengths
 * are counted in bytes throughout.
 */
#include "base/utf8_text.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace hx::utf8 {
namespace {

TEST(Utf8TextTest, DecodeAt) {
  // The bytes are 'a' at 0, the two-byte é at 1 and 2, and a stray 0xFF at 3. The invalid byte
  // still reports length 1, so a caller that advances by the length moves on.
  const std::string text = "a\u00e9\xff";
  EXPECT_EQ(decode_at(text, 0).code_point, U'a');
  const DecodedChar e = decode_at(text, 1);
  EXPECT_TRUE(e.valid);
  EXPECT_EQ(e.code_point, U'\u00e9');
  EXPECT_EQ(e.length, 2u);
  EXPECT_FALSE(decode_at(text, 3).valid);
  EXPECT_EQ(decode_at(text, 3).length, 1u);
}

// Each maximal ill-formed subsequence stands as one U+FFFD.
TEST(Utf8TextTest, DecodeAll) {
  struct Case {
    std::string text;
    std::vector<char32_t> expected;
  };
  // Literals such as "\xff" "a" are split because a hex escape would otherwise take the following
  // 'a' as another digit. In the overlong and surrogate cases the second byte may not follow the
  // first, so each of the three bytes is replaced on its own.
  const std::vector<Case> cases = {
      {"", {}},
      {"a\u00e9\U0001F600", {U'a', U'\u00e9', U'\U0001F600'}},
      {"\xff" "a", {kReplacementChar, U'a'}},
      {"\xe2\x82" "a", {kReplacementChar, U'a'}},        // truncated three-byte sequence: one subpart
      {"\xe0\x80\x80", {kReplacementChar, kReplacementChar, kReplacementChar}},  // overlong
      {"\xed\xa0\x80", {kReplacementChar, kReplacementChar, kReplacementChar}},  // surrogate
      {"\xf0\x9f\x98", {kReplacementChar}},                                  // truncated at the end
  };
  for (const auto& c : cases) EXPECT_EQ(decode_all(c.text), c.expected) << c.text;
}

TEST(Utf8TextTest, Append) {
  struct Case {
    char32_t cp;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {U'a', "a"},
      {0xE9, "\xc3\xa9"},
      {0x20AC, "\xe2\x82\xac"},
      {0x1F600, "\xf0\x9f\x98\x80"},
      {0xD800, "\xef\xbf\xbd"},    // a surrogate is no character
      {0x110000, "\xef\xbf\xbd"},  // beyond U+10FFFF
  };
  for (const auto& c : cases) {
    // Starting from "<" shows that append adds to the existing text and does not overwrite it.
    std::string out = "<";
    append(out, c.cp);
    EXPECT_EQ(out, "<" + c.expected) << static_cast<unsigned>(c.cp);
  }
}

TEST(Utf8TextTest, ValidityAndLossyText) {
  struct Case {
    std::string text;
    bool valid;
    std::string lossy;
  };
  // Repair counts bytes where decode_all counts subparts: the truncated pair E2 82 gives two
  // replacement characters here, but only one there.
  const std::vector<Case> cases = {
      {"", true, ""},
      {"plain \u00e9", true, "plain \u00e9"},
      {"a\xff", false, "a\xef\xbf\xbd"},
      {"\xe2\x82", false, "\xef\xbf\xbd\xef\xbf\xbd"},  // every byte that starts no character
      {"\xc0\xaf", false, "\xef\xbf\xbd\xef\xbf\xbd"},
      {"\xed\xa0\x80", false, "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"\xf4\x8f\xbf\xbf", true, "\xf4\x8f\xbf\xbf"},  // U+10FFFF
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid(c.text), c.valid) << c.text;
    EXPECT_EQ(lossy(c.text), c.lossy) << c.text;
  }
}

TEST(Utf8TextTest, SkipWhile) {
  const auto letter = [](char32_t c) { return (c >= U'a' && c <= U'z') || c == U'\u00e9'; };
  struct Case {
    std::string text;
    std::size_t at;
    std::size_t expected;
  };
  // The result is a byte offset, not a count of characters: "été!" stops at 2 + 1 + 2 = 5. When
  // the character at the start is refused, the offset comes back unchanged, and a run that reaches
  // the end gives the text's size.
  const std::vector<Case> cases = {
      {"", 0, 0},
      {"abc def", 0, 3},
      {"abc def", 3, 3},
      {"abc def", 4, 7},
      {"\u00e9t\u00e9!", 0, 5},
      {"ab\xff" "cd", 0, 2},  // an invalid byte ends the run
  };
  for (const auto& c : cases) EXPECT_EQ(skip_while(c.text, c.at, letter), c.expected) << c.text;
}

}  // namespace
}  // namespace hx::utf8
