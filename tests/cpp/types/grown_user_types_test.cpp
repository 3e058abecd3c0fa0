// Type trees written before their user types gained fields, read as the
// trees that have them.
#include "types/grown_user_types.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace hx {
namespace {

// A failed parse is recorded and a default type returned, because gtest's fatal assertions cannot
// be used in a function that returns a value.
CqlType type(const std::string& text) {
  auto parsed = parse_cql_type(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? *parsed : CqlType();
}

CqlType point(std::vector<std::pair<std::string, CqlType>> fields) { return CqlType::udt("point", std::move(fields)); }

// Fields are matched by position and type, and their names are ignored, so x:int reads as a:int
// with y:text added. Both functions allow extra fields only on the read side and only at the end.
// They differ in one point: reads_as also wants the user types' own names to agree, which
// reads_as_renamed does not.
TEST(GrownUserTypesTest, AWrittenTreeReadsAsTheSameTreeWithFieldsAddedAtItsUserTypesEnds) {
  const CqlType x = point({{"x", CqlType(CqlType::Kind::Int)}});
  const CqlType xy = point({{"x", CqlType(CqlType::Kind::Int)}, {"y", CqlType(CqlType::Kind::Text)}});
  const CqlType renamed = point({{"a", CqlType(CqlType::Kind::Int)}, {"y", CqlType(CqlType::Kind::Text)}});
  const CqlType x_as_text = point({{"x", CqlType(CqlType::Kind::Text)}});
  // Here the growth happens one level down: `line` keeps its single field, and only the point
  // inside that field gains one.
  const CqlType line = CqlType::udt("line", {{"from", x}});
  const CqlType longer_line = CqlType::udt("line", {{"from", xy}});
  // The same user types under other names: the type's own, its fields'.
  const CqlType other = CqlType::udt("other", {{"n", CqlType(CqlType::Kind::Int)}});
  const CqlType other_xy =
      CqlType::udt("other", {{"n", CqlType(CqlType::Kind::Int)}, {"m", CqlType(CqlType::Kind::Text)}});
  const CqlType other_line = CqlType::udt("segment", {{"start", other_xy}});
  struct Case {
    std::string name;
    CqlType written;
    CqlType read;
    bool reads;
    bool reads_renamed;  // by reads_as_renamed
  };
  // Freezing is compared strictly only at the top: list<point> reads as a list of frozen points,
  // but a frozen point does not read as a bare one. A vector's dimension must agree even when
  // names may differ, so 2 against 3 is refused by both functions.
  for (const Case& c : std::vector<Case>{
           {"the same type", type("map<int, frozen<list<text>>>"), type("map<int, frozen<list<text>>>"), true, true},
           {"another type", type("int"), type("bigint"), false, false},
           {"a field added", x, xy, true, true},
           {"a field fewer", xy, x, false, false},
           {"a field renamed and one added", x, renamed, true, true},
           {"a field of another type", x, x_as_text, false, false},
           {"another user type", x, other, false, true},
           {"another user type with a field added, in a user type of another name", line, other_line, false, true},
           {"another user type of another field type", x, CqlType::udt("other", {{"n", CqlType(CqlType::Kind::Text)}}),
            false, false},
           {"frozen, in a list", CqlType::list(CqlType::frozen(x)), CqlType::list(CqlType::frozen(xy)), true, true},
           {"in a map, a tuple and a set", CqlType::map(CqlType::tuple({x}), CqlType::set(x)),
            CqlType::map(CqlType::tuple({xy}), CqlType::set(xy)), true, true},
           {"in a user type's field", line, longer_line, true, true},
           {"in a vector", vector_type(CqlType::frozen(x), 2), vector_type(CqlType::frozen(xy), 2), true, true},
           {"another user type in a vector", vector_type(CqlType::frozen(x), 2), vector_type(CqlType::frozen(other), 2),
            false, true},
           {"another user type in a vector of another dimension", vector_type(CqlType::frozen(x), 2),
            vector_type(CqlType::frozen(other), 3), false, false},
           {"frozen<> below the column's own type changes nothing", CqlType::list(x),
            CqlType::list(CqlType::frozen(xy)), true, true},
           {"a frozen column is not a non-frozen one", CqlType::frozen(x), xy, false, false},
           {"a list of one element type is not a set", CqlType::list(x), CqlType::set(xy), false, false},
       }) {
    // The order of arguments matters, written type first: x reads as xy, but xy does not read as
    // x, because a field would be lost.
    EXPECT_EQ(reads_as(c.written, c.read), c.reads) << c.name;
    EXPECT_EQ(reads_as_renamed(c.written, c.read), c.reads_renamed) << c.name;
  }
}

// The parsed text holds just a user type's name, below a map, a frozen, a list and a tuple, while
// point({}) is a user type built with no fields at all. Both count, so the answer does not depend
// on the fields being known.
TEST(GrownUserTypesTest, UserTypesAreFoundAtAnyDepth) {
  EXPECT_TRUE(holds_user_type(type("map<int, frozen<list<tuple<int, ks.address>>>>")));
  EXPECT_TRUE(holds_user_type(point({})));
  EXPECT_FALSE(holds_user_type(type("map<int, frozen<list<tuple<int, text>>>>")));
}

}  // namespace
}  // namespace hx
