// Cassandra's rule for adding a dropped column back with another type, pair
// by pair as its marshal classes decide it (AbstractType and its subclasses'
// isSerializationCompatibleWith, isValueCompatibleWith and isCompatibleWith,
// against the dropped type with its user types expanded to tuples).
#include "types/readd_compatibility.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "types/cql_type_parser.h"

namespace hx {
namespace {

using V = ReaddVerdict;

CqlType parsed_type(const std::string& text) {
  auto parsed = parse_cql_type(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? *parsed : CqlType();
}

CqlType readd_address() {
  return CqlType::udt("address", {{"street", CqlType(CqlType::Kind::Text)}, {"zip", CqlType(CqlType::Kind::Int)}});
}

std::string verdict_name(V v) { return v == V::Accepted ? "Accepted" : v == V::Refused ? "Refused" : "Unknown"; }

TEST(ReaddCompatibilityTest, NativeTypesAsCassandrasMarshalClassesDecide) {
  struct Case {
    std::string dropped;
    std::string added;
    V verdict;
  };
  for (const Case& c : std::vector<Case>{
           // BytesType reads every variable-length value that is no collection.
           {"text", "blob", V::Accepted},
           {"ascii", "blob", V::Accepted},
           {"varint", "blob", V::Accepted},
           {"smallint", "blob", V::Accepted},  // ShortType claims no fixed length
           {"date", "blob", V::Accepted},
           {"duration", "blob", V::Accepted},
           {"int", "blob", V::Refused},  // 4 bytes against a length-prefixed value
           {"uuid", "blob", V::Refused},
           // UTF8Type reads ascii; nothing else reads text.
           {"ascii", "text", V::Accepted},
           {"text", "ascii", V::Refused},
           {"blob", "text", V::Refused},
           {"text", "varchar", V::Accepted},
           // Values an integer type reads, framed otherwise: refused.
           {"int", "varint", V::Refused},
           {"bigint", "varint", V::Refused},
           {"int", "bigint", V::Refused},
           {"int", "date", V::Refused},
           {"bigint", "time", V::Refused},
           // Read alike and framed alike.
           {"bigint", "timestamp", V::Accepted},
           {"timestamp", "bigint", V::Accepted},
           {"timeuuid", "uuid", V::Accepted},
           {"uuid", "timeuuid", V::Refused},
           {"text", "int", V::Refused},
           {"decimal", "varint", V::Refused},
           {"varint", "decimal", V::Refused},
           {"counter", "counter", V::Accepted},
           {"counter", "bigint", V::Refused},
           {"vector<text, 2>", "blob", V::Accepted},
           {"vector<float, 3>", "blob", V::Refused},  // 12 fixed bytes
           {"vector<float, 3>", "vector<float, 3>", V::Accepted},
           {"vector<float, 3>", "vector<float, 4>", V::Refused},
       }) {
    EXPECT_EQ(verdict_name(readd_verdict(parsed_type(c.added), parsed_type(c.dropped))), verdict_name(c.verdict))
        << c.dropped << " -> " << c.added;
  }
}

TEST(ReaddCompatibilityTest, CollectionsAndTuplesAsCassandrasMarshalClassesDecide) {
  struct Case {
    std::string dropped;
    std::string added;
    V verdict;
  };
  for (const Case& c : std::vector<Case>{
           {"list<text>", "list<blob>", V::Accepted},
           {"list<blob>", "list<text>", V::Refused},
           {"set<text>", "set<blob>", V::Accepted},  // the element is the cell path, compared as bytes
           {"set<blob>", "set<text>", V::Refused},
           {"map<ascii, text>", "map<text, blob>", V::Accepted},
           {"map<int, text>", "map<varint, text>", V::Refused},  // keys must compare alike
           {"map<text, int>", "map<text, varint>", V::Refused},  // values framed otherwise
           {"list<text>", "frozen<list<text>>", V::Refused},  // one cell against a cell per element
           {"frozen<list<text>>", "list<text>", V::Refused},
           {"frozen<list<text>>", "frozen<list<blob>>", V::Accepted},
           {"frozen<list<int>>", "frozen<list<varint>>", V::Refused},
           {"frozen<map<text, int>>", "frozen<map<text, bigint>>", V::Refused},
           {"frozen<set<int>>", "frozen<set<varint>>", V::Refused},
           {"list<text>", "set<text>", V::Refused},
           {"list<text>", "blob", V::Refused},  // a cell per element, read as one cell
           // Cassandra 4.1 reads a frozen collection as raw bytes (5.0 no
           // longer lets it back so): the tables 4.1 left read on 5.0.
           {"frozen<list<text>>", "blob", V::Accepted},
           {"list<frozen<list<text>>>", "list<blob>", V::Accepted},
           {"text", "list<text>", V::Refused},
           // A tuple may grow, and reads what each element reads, lengths framed by the tuple.
           {"tuple<int, text>", "tuple<int, text, int>", V::Accepted},
           {"tuple<int, text>", "tuple<int>", V::Refused},
           {"tuple<int>", "tuple<varint>", V::Accepted},
           {"tuple<int, text>", "blob", V::Accepted},
       }) {
    EXPECT_EQ(verdict_name(readd_verdict(parsed_type(c.added), parsed_type(c.dropped))), verdict_name(c.verdict))
        << c.dropped << " -> " << c.added;
  }
}

TEST(ReaddCompatibilityTest, ADroppedUserTypeIsRecordedAsATupleOfItsFields) {
  const CqlType frozen_address = CqlType::frozen(readd_address());
  EXPECT_EQ(dropped_column_type(frozen_address), parsed_type("tuple<text, int>"));
  EXPECT_EQ(dropped_column_type(CqlType::list(CqlType::frozen(readd_address()))),
            parsed_type("list<frozen<tuple<text, int>>>"));
  struct Case {
    std::string what;
    CqlType dropped;
    CqlType added;
    V verdict;
  };
  for (const Case& c : std::vector<Case>{
           // UserType reads only a user type, and the dropped one is a tuple now.
           {"the same user type", frozen_address, frozen_address, V::Refused},
           {"the tuple of its fields", frozen_address, parsed_type("tuple<text, int>"), V::Accepted},
           {"as raw bytes", frozen_address, parsed_type("blob"), V::Accepted},
           {"in a frozen list", CqlType::frozen(CqlType::list(readd_address())),
            CqlType::frozen(CqlType::list(readd_address())), V::Refused},
           // A set's elements and a map's keys are compared as tuples.
           {"in a set", CqlType::set(readd_address()), CqlType::set(readd_address()), V::Accepted},
           {"as a map's key", CqlType::map(readd_address(), CqlType(CqlType::Kind::Int)),
            CqlType::map(readd_address(), CqlType(CqlType::Kind::Int)), V::Accepted},
           // Known by name only, the fields decide where they are compared.
           {"a named type in a set", parsed_type("set<frozen<address>>"), parsed_type("set<frozen<address>>"),
            V::Unknown},
           {"a named type dropped, read as raw bytes", parsed_type("frozen<address>"), parsed_type("blob"),
            V::Accepted},
           {"a named type dropped, added as int", parsed_type("frozen<address>"), parsed_type("int"), V::Refused},
           {"a named type added over a tuple", parsed_type("tuple<text, int>"), parsed_type("frozen<address>"),
            V::Refused},
       }) {
    EXPECT_EQ(verdict_name(readd_verdict(c.added, c.dropped)), verdict_name(c.verdict)) << c.what;
  }
}

}  // namespace
}  // namespace hx
