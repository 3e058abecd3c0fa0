/*
 * Checks the translation of CQL type text into Cassandra marshal class names, first against a
 * written table and then against real Statistics.db files. marshal_class_name returns a plain
 * string and has no error path: text it cannot make sense of becomes BytesType. The table pins the
 * spelling down to single blanks, since a serialization header stores these names as text. The
 * file test builds each name with the same function and searches the header bytes for it, so a
 * wrong spelling shows up as a name not found. Two smaller helpers, strip_type_wrapper and
 * hex_name, are checked on their own.
 */
#include "format/marshal/marshal_name.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/vint.h"
#include "test_support/file_bytes.h"
#include "test_support/legacy_fixtures.h"

namespace hx {
namespace {

using test::read_file;

// Prepends the package, whose constant already ends in a dot, so P("Int32Type") is the full class
// name.
std::string P(std::string_view c) { return std::string(kMarshalPackage) + std::string(c); }

// Names are trimmed and matched without regard to case, so "  Text  " gives UTF8Type. Unknown
// names such as "address", a map with one argument, a vector without a dimension and an unclosed
// bracket become BytesType, while text after the closing bracket is ignored. Input that already
// starts with the marshal package, in either case, is passed through trimmed but otherwise
// unchanged.
TEST(MarshalTest, ClassNamesOfTypeText) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"int", P("Int32Type")},
      {"  Text  ", P("UTF8Type")},
      {"varchar", P("UTF8Type")},
      {"bigint", P("LongType")},
      {"smallint", P("ShortType")},
      {"tinyint", P("ByteType")},
      {"counter", P("CounterColumnType")},
      {"float", P("FloatType")},
      {"double", P("DoubleType")},
      {"boolean", P("BooleanType")},
      {"timestamp", P("TimestampType")},
      {"date", P("SimpleDateType")},
      {"time", P("TimeType")},
      {"varint", P("IntegerType")},
      {"decimal", P("DecimalType")},
      {"ascii", P("AsciiType")},
      {"blob", P("BytesType")},
      {"uuid", P("UUIDType")},
      {"timeuuid", P("TimeUUIDType")},
      {"inet", P("InetAddressType")},
      {"duration", P("DurationType")},
      {"address", P("BytesType")},
      {"list<int>", P("ListType(") + P("Int32Type") + ")"},
      {"map<text, int>", P("MapType(") + P("UTF8Type") + "," + P("Int32Type") + ")"},
      {"frozen<set<uuid>>", P("FrozenType(") + P("SetType(") + P("UUIDType") + "))"},
      {"tuple<int, text>", P("TupleType(") + P("Int32Type") + "," + P("UTF8Type") + ")"},
      {"tuple<>", P("TupleType()")},
      // Arguments are split as parse_cql_type splits them: empty ones are dropped.
      {"tuple<int,,text,>", P("TupleType(") + P("Int32Type") + "," + P("UTF8Type") + ")"},
      {"map<int, ,text>", P("MapType(") + P("Int32Type") + "," + P("UTF8Type") + ")"},
      // Not CQL type names: no class of their own.
      {"long", P("BytesType")},
      {"integer", P("BytesType")},
      {"map<int>", P("BytesType")},
      {"list<int> trailing", P("ListType(") + P("Int32Type") + ")"},
      {"list<int", P("BytesType")},
      // Inside a frozen value or a tuple Cassandra writes no FrozenType, and
      // a tuple is never wrapped.
      {"frozen<map<text, frozen<list<frozen<set<int>>>>>>",
       P("FrozenType(") + P("MapType(") + P("UTF8Type") + "," + P("ListType(") + P("SetType(") + P("Int32Type") +
           "))))"},
      {"list<frozen<map<int, text>>>",
       P("ListType(") + P("FrozenType(") + P("MapType(") + P("Int32Type") + "," + P("UTF8Type") + ")))"},
      {"set<frozen<tuple<int, text>>>",
       P("SetType(") + P("TupleType(") + P("Int32Type") + "," + P("UTF8Type") + "))"},
      {"tuple<int, frozen<list<text>>, tuple<text, boolean>>",
       P("TupleType(") + P("Int32Type") + "," + P("ListType(") + P("UTF8Type") + ")," + P("TupleType(") +
           P("UTF8Type") + "," + P("BooleanType") + "))"},
      // A vector as Cassandra's VectorType writes itself, a blank on each
      // side of the comma; its element written as the vector is, and a
      // frozen vector the vector itself.
      {"vector<float, 3>", P("VectorType(") + P("FloatType") + " , 3)"},
      {"list<vector<int, 2>>", P("ListType(") + P("VectorType(") + P("Int32Type") + " , 2))"},
      {"vector<frozen<list<int>>, 2>", P("VectorType(") + P("FrozenType(") + P("ListType(") + P("Int32Type") + ")) , 2)"},
      {"frozen<vector<frozen<list<int>>, 1>>",
       P("VectorType(") + P("FrozenType(") + P("ListType(") + P("Int32Type") + ")) , 1)"},
      {"tuple<vector<frozen<list<int>>, 1>, int>",
       P("TupleType(") + P("VectorType(") + P("ListType(") + P("Int32Type") + ") , 1)," + P("Int32Type") + ")"},
      {"vector<vector<text, 2>, 2>", P("VectorType(") + P("VectorType(") + P("UTF8Type") + " , 2) , 2)"},
      {"vector<int>", P("BytesType")},
      {"empty", P("EmptyType")},
      {"org.apache.cassandra.db.marshal.Int32Type", P("Int32Type")},
      {"  ORG.APACHE.CASSANDRA.DB.MARSHAL.whatever(X) ", "ORG.APACHE.CASSANDRA.DB.MARSHAL.whatever(X)"},
  };
  // The input text is added to the failure output, because many rows share the same expected class
  // and the names alone would not identify the row.
  for (const auto& [text, expected] : cases) EXPECT_EQ(marshal_class_name(text), expected) << text;
}

// Recursion into type arguments is cut off at some depth so that long nested text cannot exhaust
// the stack. At 32 levels the innermost int is still translated.
TEST(MarshalTest, NestingIsBounded) {
  std::string text = "int";
  for (int i = 0; i < 32; ++i) text = "list<" + text + ">";
  const std::string name = marshal_class_name(text);
  EXPECT_NE(name.find("Int32Type"), std::string::npos);
  std::string deep = "int";
  // At 5000 levels the int is out of reach. The part beyond the bound is written as BytesType, and
  // the call still returns a name.
  for (int i = 0; i < 5000; ++i) deep = "list<" + deep + ">";
  const std::string deep_name = marshal_class_name(deep);
  EXPECT_EQ(deep_name.find("Int32Type"), std::string::npos);
  EXPECT_NE(deep_name.find("BytesType"), std::string::npos);
}

TEST(MarshalTest, WrappersAndCommas) {
  // The inner text comes back without surrounding blanks.
  EXPECT_EQ(strip_type_wrapper("list< int >", "list"), "int");
  // The closing bracket of the inner map does not end the list, and the trailing " x" is dropped.
  EXPECT_EQ(strip_type_wrapper("list<map<a,b>> x", "list"), "map<a,b>");
  // Without a closing bracket there is no inner text to return, so the result is empty rather than
  // a guess.
  EXPECT_EQ(strip_type_wrapper("list<int", "list"), std::nullopt);
  // The bracket must follow the wrapper name directly. "lists<int>" begins with "list" but is a
  // different name.
  EXPECT_EQ(strip_type_wrapper("lists<int>", "list"), std::nullopt);
  // Two lowercase hex digits per byte: "a" is 61, "d" is 64, and so on through the seven letters.
  EXPECT_EQ(hex_name("address"), "61646472657373");
}

// Every type name of a Statistics.db serialization header is written with an
// unsigned vint length before it: finding length + name finds the whole name.
bool header_holds(const std::vector<std::uint8_t>& file, const std::string& name) {
  std::vector<std::uint8_t> needle;
  // The length must go through the vint writer, because nested names pass 127 characters and then
  // need more than one length byte. The name for int has 41 characters and so a single length byte
  // of 41.
  write_unsigned_vint(name.size(), needle);
  needle.insert(needle.end(), name.begin(), name.end());
  // std::search returns the end of the file range when the sequence does not occur.
  return std::search(file.begin(), file.end(), needle.begin(), needle.end()) != file.end();
}

TEST(MarshalTest, NamesMatchRealCassandraHeaders) {
  // types lists CQL type texts. They are translated only when the file is searched, so a case
  // stays readable and follows changes in the translation.
  struct Case {
    std::string file;
    std::vector<std::string> types;
  };
  const std::string gen = std::string(HALVEX_TEST_DATA_DIR) + "/cassandra-generated/";
  std::vector<Case> cases;
  // Cassandra's own test tables, when the shared folder is there.
  if (const auto legacy = test::legacy_fixtures_if_present()) {
    // This file is searched for the counter class, which the generated tables below do not list.
    cases.push_back({(*legacy / "nb/legacy_tables/legacy_nb_simple_counter-4a7d9e7ba61aae7aaa367f4a60de31a4/"
                                "nb-1-big-Statistics.db").string(),
                     {"text", "counter"}});
    cases.push_back({(*legacy / "nb-invalid-tombstones/cql_test_keyspace/"
                                "invalid_range_tombstone_reader-328b3615b4d232c885e6b439a9f890be/nb-1-big-Statistics.db")
                         .string(),
                     {"int", "text"}});
  }
  // The loop variable is a std::string and not a character pointer, which is what lets the + below
  // join it to literals.
  for (const std::string version : {"oa", "nb", "da"}) {
    // The da files are in the bti format and the others in big, and the format is part of the file
    // name.
    const std::string statistics = version + (version == "da" ? "-1-bti-Statistics.db" : "-1-big-Statistics.db");
    // "text" and "varchar" are both listed although they translate to the same class, so the
    // search for them is the same.
    cases.push_back({gen + version + "/set1_types/data/set1_types/scalars-1e175ea1a3b13db6b4a7c394ab5123d8/" + statistics,
                     {"ascii", "bigint", "blob", "boolean", "date", "decimal", "double", "float", "inet", "int",
                      "smallint", "text", "time", "timestamp", "timeuuid", "tinyint", "uuid", "varint", "duration",
                      "varchar"}});
    // This table covers the frozen rules in practice: a frozen type directly inside a list keeps
    // its FrozenType, one inside an already frozen map or a tuple loses it, and a frozen tuple is
    // written as a bare TupleType.
    cases.push_back({gen + version + "/set2_collections/data/set2_collections/collections-a0932b7ee56c39f4ae9c325e1034a782/" +
                         statistics,
                     {"list<int>", "set<text>", "map<text, int>", "frozen<list<text>>", "frozen<set<int>>",
                      "frozen<map<int, text>>", "frozen<map<text, frozen<list<frozen<set<int>>>>>>",
                      "list<frozen<map<int, text>>>", "set<frozen<tuple<int, text>>>", "tuple<int, text, double>",
                      "tuple<int, frozen<list<text>>, tuple<text, boolean>>"}});
    cases.push_back({gen + version + "/set2_collections/data/set2_collections/statics-12b55fcbfe503542852fbd40823f674f/" +
                         statistics,
                     {"map<text, text>", "frozen<set<int>>", "int", "text"}});
    // Cassandra 4.1 has no vectors.
    if (version != "nb") {
      cases.push_back({gen + version + "/set1_types/data/set1_types/vectors-29b47993d63d316c8ec072e5d74e431d/" + statistics,
                       {"vector<float, 3>", "vector<double, 2>", "vector<text, 2>", "vector<bigint, 1>"}});
    }
  }
  for (const auto& c : cases) {
    // The trace puts the file path into the failures below, which would otherwise show just the
    // type.
    SCOPED_TRACE(c.file);
    const auto file = test::read_file(c.file);
    // The generated files are required. An absent or unreadable one stops the test here instead of
    // producing one failure per type.
    ASSERT_FALSE(file.empty());
    for (const auto& type : c.types) EXPECT_TRUE(header_holds(file, marshal_class_name(type))) << type;
  }
}

}  // namespace
}  // namespace hx
