/*
 * Decodes one character at a given byte offset, for ASCII, a two-byte sequence and an invalid
 * byte.
 */
#include "util/utf8_text.h"

#include <string>

#include <gtest/gtest.h>

namespace hx::utf8 {
namespace {

TEST(Utf8TextTest, DecodeAt) {
  const std::string text = "a\u00e9\xff";
  EXPECT_EQ(decode_at(text, 0).code_point, U'a');
  const DecodedChar e = decode_at(text, 1);
  EXPECT_TRUE(e.valid);
  EXPECT_EQ(e.code_point, U'\u00e9');
  EXPECT_EQ(e.length, 2u);
  // Offset 3 is 1 + 2 bytes in, at 0xff, which never occurs in UTF-8; its length is still 1.
  EXPECT_FALSE(decode_at(text, 3).valid);
  EXPECT_EQ(decode_at(text, 3).length, 1u);
}

}  // namespace
}  // namespace hx::utf8
