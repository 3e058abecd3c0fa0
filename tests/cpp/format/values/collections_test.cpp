/*
 * Checks that parse_typed_value turns the bytes of lists, sets, maps and tuples into the right
 * Value, or refuses them. The helpers build input from the inside out: uvint and svint write
 * counts and lengths, cat joins pieces, and primary_list wraps finished elements in a list header.
 * Table-driven tests then parse each row and compare the value and the number of bytes left over,
 * or expect a failure. Further tests probe the count cap of 1,000,000 and the nesting cap of 32
 * from both sides, looking at the error code to see which check fired.
 */
#include "format/values/collections.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/vint.h"

namespace hx {
namespace {

using B = std::vector<std::uint8_t>;
using Id = NativeTypeId;

B cat(std::initializer_list<B> parts) {
  B out;
  for (const B& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

B uvint(std::uint64_t v) {
  B out;
  write_unsigned_vint(v, out);
  return out;
}
// Fallback counts and lengths are zigzag coded: n >= 0 becomes 2n and -1 becomes 1. A length of 4
// is therefore 0x08, and a null element is 0x01.
B svint(std::int64_t v) { return uvint(zigzag_encode(v)); }

// Primary list form, one shared element type: [count][flags 0][id]([len][bytes])*
B primary_list(Id id, const std::vector<B>& elements) {
  B out = uvint(elements.size());
  // An empty list is the count byte alone, with no flags or element id after it.
  if (elements.empty()) return out;
  out.push_back(0x00);
  out.push_back(static_cast<std::uint8_t>(id));
  // The length is a plain unsigned vint here, so an int element starts with 0x04, where the
  // fallback form has 0x08.
  for (const B& e : elements) out = cat({out, uvint(e.size()), e});
  return out;
}

Value ints(std::initializer_list<std::int32_t> vs) {
  std::vector<Value> out;
  for (auto v : vs) out.push_back(Value::integer(v));
  return Value::list(std::move(out));
}

struct Case {
  const char* name;
  Id id;
  B bytes;
  Value expected;
  // Bytes the parser should leave unread. Zero means the value must use up its whole input; the
  // empty tuple row expects 1, for the 0xAA behind its count.
  size_t rest = 0;
};

TEST(CollectionsTest, DecodesBothLayouts) {
  const B text_e9 = {0xC3, 0xA9, 'a', 'b', 'c', 'd'};  // 'éabcd'
  // Flags 0x01 in a primary list put a type id before each element instead of one shared id. A
  // primary length of 0 reads as null. Tuples mix encodings: 0x04 is a zigzag count of 2, followed
  // by two ids, and then each element has a four-byte big-endian length, where FF FF FF FF (-1)
  // means null.
  const std::vector<Case> cases = {
      {"empty list", Id::List, {0x00}, Value::list({})},
      {"primary list of int", Id::List, {0x02, 0x00, 0x09, 0x04, 0, 0, 0, 1, 0x04, 0, 0, 0, 2}, ints({1, 2})},
      // A first byte of 0x80 or more is value data, never a header.
      {"primary list keeps high first bytes", Id::List,
       {0x02, 0x00, 0x09, 0x04, 0xFF, 0xFF, 0xFF, 0xFF, 0x04, 0, 0, 0, 2}, ints({-1, 2})},
      {"list<text> element starting with e-acute", Id::List, primary_list(Id::Text, {text_e9, {'x'}}),
       Value::list({Value::text("\xC3\xA9" "abcd"), Value::text("x")})},
      {"primary list null element", Id::List, {0x02, 0x00, 0x09, 0x00, 0x04, 0, 0, 0, 3},
       Value::list({Value::null(), Value::integer(3)})},
      {"primary list per-element types", Id::List, {0x02, 0x01, 0x09, 0x04, 0, 0, 0, 5, 0x0D, 0x01, 'z'},
       Value::list({Value::integer(5), Value::text("z")})},
      {"fallback list", Id::List, {0x04, 0x09, 0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0x08, 0, 0, 0, 2}, ints({-1, 2})},
      {"fallback list null", Id::List, {0x02, 0x09, 0x01}, Value::list({Value::null()})},
      {"set keeps duplicates", Id::Set, {0x04, 0x09, 0x08, 0, 0, 0, 1, 0x08, 0, 0, 0, 1},
       Value::set({Value::integer(1), Value::integer(1)})},
      {"primary set", Id::Set, primary_list(Id::Text, {{'a'}}), Value::set({Value::text("a")})},
      {"empty map", Id::Map, {0x00}, Value::map({})},
      {"primary map", Id::Map, {0x01, 0x0D, 0x09, 0x01, 'k', 0x04, 0, 0, 0, 9},
       Value::map({MapEntry{Value::text("k"), Value::integer(9)}})},
      {"fallback map null key", Id::Map, {0x02, 0x0D, 0x09, 0x01, 0x08, 0, 0, 0, 9},
       Value::map({MapEntry{Value::null(), Value::integer(9)}})},
      {"tuple", Id::Tuple, {0x04, 0x09, 0x0D, 0, 0, 0, 4, 0, 0, 0, 7, 0xFF, 0xFF, 0xFF, 0xFF},
       Value::tuple({Value::integer(7), Value::null()})},
      {"empty tuple", Id::Tuple, {0x00, 0xAA}, Value::tuple({}), 1},
      {"nested list", Id::List, primary_list(Id::List, {primary_list(Id::Int, {{0, 0, 0, 4}})}),
       Value::list({ints({4})})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parse_typed_value(c.bytes, c.id);
    // ASSERT rather than EXPECT, because the lines below dereference r. It ends the whole test at
    // the first row that fails to parse, and the trace names that row.
    ASSERT_TRUE(r) << parse_code_name(r.error().code);
    EXPECT_TRUE(values_equal(r->value, c.expected));
    EXPECT_EQ(r->rest.size(), c.rest);
  }
}

TEST(CollectionsTest, EncodedListsRoundTrip) {
  // bytes -> Value -> bytes for the primary form, element by element.
  const std::vector<B> elements = {{0xC3, 0xA9, 'a'}, {}, {0xFF, 0xFE}};
  const B bytes = primary_list(Id::Blob, elements);
  auto r = parse_typed_value(bytes, Id::List);
  ASSERT_TRUE(r);
  const auto& list = r->value.get<Value::Kind::List>();
  ASSERT_EQ(list.size(), 3u);
  std::vector<B> back;
  // The zero-length element comes back as null, not as an empty blob, so it is mapped to empty
  // bytes to be written with length 0 again.
  for (const Value& v : list) back.push_back(v.is_null() ? B{} : v.get<Value::Kind::Blob>());
  EXPECT_EQ(primary_list(Id::Blob, back), bytes);
}

struct Refusal {
  const char* name;
  Id id;
  B bytes;
};

TEST(CollectionsTest, MalformedCollectionsAreRefused) {
  // Each row breaks one rule. A length of 5 on an int leaves 0x77 unread inside the element, and
  // 0x0A is not a known type id. The fallback length 0x03 is -2, which is negative without being
  // the null marker -1. The tuple count 0x06 promises three ids but one follows.
  const std::vector<Refusal> cases = {
      {"list count over cap in both forms", Id::List, cat({uvint(1'000'001), B{0x00, 0x09}})},
      {"list count far beyond the data", Id::List, cat({uvint(900'000), B{0x00, 0x09, 0x04, 0, 0, 0, 1}})},
      {"list element beyond data", Id::List, {0x01, 0x00, 0x09, 0x08, 0, 0}},
      {"list element with unread bytes", Id::List, {0x01, 0x00, 0x09, 0x05, 0, 0, 0, 1, 0x77}},
      {"list bad element type", Id::List, {0x01, 0x00, 0x0A, 0x01, 0x00}},
      {"list negative fallback length", Id::List, {0x02, 0x09, 0x03}},
      {"map truncated", Id::Map, {0x01, 0x0D}},
      {"tuple negative count", Id::Tuple, {0x01}},
      {"tuple missing ids", Id::Tuple, {0x06, 0x09}},
      {"tuple element beyond data", Id::Tuple, {0x02, 0x09, 0, 0, 0, 8, 0}},
      {"tuple element with unread bytes", Id::Tuple, {0x02, 0x09, 0, 0, 0, 5, 0, 0, 0, 1, 2}},
      {"tuple invalid id", Id::Tuple, {0x02, 0x0A, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(parse_typed_value(c.bytes, c.id));
  }
}

TEST(CollectionsTest, CountLimitBoundary) {
  // 1,000,000 passes the count check (and then runs out of bytes in both
  // forms); the decoder must not reserve for a count the bytes cannot hold.
  auto r = parse_typed_value(cat({uvint(1'000'000), B{0x00, 0x09, 0x04, 0, 0, 0, 1}}), Id::List);
  EXPECT_FALSE(r);
  // The same count in the fallback form: 1,000,000 passes, one more does not.
  auto fallback = parse_typed_value(cat({svint(1'000'000), B{0x09}}), Id::List);
  ASSERT_FALSE(fallback);
  // Eof shows that the count itself was accepted and the data then ran out; the same input with
  // one more element must stop earlier, with TooLarge.
  EXPECT_EQ(fallback.error().code, ParseCode::Eof);
  const B over_bytes = cat({svint(1'000'001), B{0x09}});
  auto over = parse_typed_value(over_bytes, Id::List);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().code, ParseCode::TooLarge);
}

// A list nested `levels` deep around one int, in the primary form.
B nested_lists(int levels) {
  B inner = {0, 0, 0, 1};
  // The id always describes what inner holds at that point: Int for the first wrap, List
  // afterwards. One level gives 01 00 09 04 00 00 00 01. With zero levels the result is a bare
  // int, which is not a list.
  Id id = Id::Int;
  for (int i = 0; i < levels; ++i) {
    inner = primary_list(id, {inner});
    id = Id::List;
  }
  return inner;
}

TEST(CollectionsTest, NestingDeeperThan32IsRefused) {
  // 32 levels is the deepest accepted nesting, so this pair of calls pins the limit exactly.
  EXPECT_TRUE(parse_typed_value(nested_lists(32), Id::List));
  auto deep = parse_typed_value(nested_lists(33), Id::List);
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().code, ParseCode::TooDeep);
  const B bytes = nested_lists(200);
  auto very_deep = parse_typed_value(bytes, Id::List);
  ASSERT_FALSE(very_deep);
  // The parse error carries a code; typed_value_error combines it with the input bytes into the
  // Error that callers see. Only the start of the message is compared.
  const Error e = typed_value_error(very_deep.error(), bytes);
  EXPECT_EQ(e.kind(), ErrorKind::Corruption);
  EXPECT_TRUE(e.message().starts_with("value nesting too deep (max 32)")) << e.message();
}

TEST(CollectionsTest, FallbackNestingIsBoundedToo) {
  // Fallback-form lists nested 40 deep: [count 1][id list][len][inner]...
  B inner = {0x02, 0x09, 0x08, 0, 0, 0, 1};
  // 0x02 is a count of 1 and 0x20 the list id. The first wrap puts 02 20 0E before the seven bytes
  // of the innermost list, 0x0E being zigzag for 7. Every length is correct, so depth is the only
  // thing wrong with this input.
  for (int i = 0; i < 40; ++i) inner = cat({B{0x02, 0x20}, svint(static_cast<std::int64_t>(inner.size())), inner});
  auto r = parse_typed_value(inner, Id::List);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ParseCode::TooDeep);
}

}  // namespace
}  // namespace hx
