/*
 * Checks the two-step use of JsonReader: read_value parses one document into a tree of JsonNode or
 * gives an error text, and finish then tells whether only blank space was left behind it. Fixed
 * documents pin down number kinds, duplicate members, escapes and error positions. A fuzz loop
 * then feeds altered text through the same two calls.
 */
#include "schema/files/json_document.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "test_support/fuzz_rounds.h"
#include "test_support/mutated_text.h"

namespace hx {
namespace {

TEST(JsonDocumentTest, ReadsValuesAndKeepsDuplicateMembers) {
  JsonReader reader(R"( {"a": [1, -2, 3.5, 18446744073709551615, 18446744073709551616, -0, true, null],
                         "a": "x\u00e9\ud83d\ude00\n\/", "b": {}} )");
  auto value = reader.read_value();
  ASSERT_TRUE(value.has_value()) << value.error();
  EXPECT_TRUE(reader.finish().has_value());
  ASSERT_EQ(value->kind, JsonNode::Kind::Object);
  ASSERT_EQ(value->members.size(), 3U);
  EXPECT_EQ(value->members[0].first, "a");
  EXPECT_EQ(value->members[1].first, "a");
  const auto& items = value->members[0].second.items;
  ASSERT_EQ(items.size(), 8U);
  EXPECT_EQ(items[0].kind, JsonNode::Kind::PosInt);
  EXPECT_EQ(items[1].kind, JsonNode::Kind::NegInt);
  EXPECT_EQ(items[1].neg_int, -2);
  EXPECT_EQ(items[2].kind, JsonNode::Kind::Float);
  // The kind follows the size of the value: 18446744073709551615 is 2^64 - 1 and still fits
  // pos_int, while one more falls to Float.
  EXPECT_EQ(items[3].kind, JsonNode::Kind::PosInt);
  EXPECT_EQ(items[3].pos_int, 18446744073709551615ULL);
  EXPECT_EQ(items[4].kind, JsonNode::Kind::Float);  // beyond 64 bits
  EXPECT_EQ(items[5].kind, JsonNode::Kind::Float);  // negative zero is no integer
  EXPECT_EQ(items[6].kind, JsonNode::Kind::Bool);
  EXPECT_EQ(items[7].kind, JsonNode::Kind::Null);
  EXPECT_EQ(value->members[1].second.string, "x\xC3\xA9\xF0\x9F\x98\x80\n/");
}

TEST(JsonDocumentTest, EndOfInputErrorsPointAtTheLastLine) {
  struct Case {
    std::string text;
    std::string error;
  };
  // The column tells how much of the last line was read, so text ending in a newline gives column
  // 0 of the next line, and `{"a"` gives column 4.
  const std::vector<Case> cases = {
      {"[\n  1,\n", "EOF while parsing a value at line 3 column 0"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
  };
  for (const auto& c : cases) {
    JsonReader reader(c.text);
    auto value = reader.read_value();
    ASSERT_FALSE(value.has_value()) << c.text;
    EXPECT_EQ(value.error(), c.error) << c.text;
  }
}

// Mutated documents never crash the reader and every error names a position.
TEST(JsonDocumentTest, SurvivesMutatedInput) {
  const std::string seed =
      R"({"keyspace": "ks", "tables": [{"name": "t", "columns": [["id", "int", true]], "dropped_columns": {"x": -1}}],)"
      R"( "udts": [{"name": "u\u00e9", "fields": [{"name": "f", "data_type": "list<int>"}]}]})";
  std::mt19937 rng(12345);
  const std::string alphabet = "{}[]\":,\\-+.eE0123456789tfnu \n\x01\xC3\xFF";
  for (int round = 0; round < test::fuzz_rounds(3000); ++round) {
    const std::string text = test::mutated_text(seed, alphabet, rng);
    JsonReader reader(text);
    auto value = reader.read_value();
    if (!value) {
      EXPECT_NE(value.error().find(" at line "), std::string::npos) << text;
      continue;
    }
    auto end = reader.finish();
    // rfind from position 0 matches only a prefix, so this error has to begin with the text, while
    // the one above may hold its words anywhere.
    if (!end) EXPECT_EQ(end.error().rfind("trailing characters at line ", 0), 0U) << text;
  }
}

}  // namespace
}  // namespace hx
