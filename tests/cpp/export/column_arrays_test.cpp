/*
 * Checks how exported rows become Arrow arrays, one array for each requested column. Rows hold
 * cells by column name; build_column_array takes a single column and rows_to_arrays a whole batch,
 * and the result is compared with an array read from JSON text or with an exact error message. The
 * array type comes from the column description, through export_field, and not from the cells, so
 * empty batches and columns of nulls keep their type. The two entry points word a type mismatch
 * differently, which decides the one a test must call. The last test looks at the declared field
 * alone.
 */
#include "export/column_arrays.h"
#include "types/json_value.h"

#include <string>
#include <vector>

#include <arrow/array.h>
#include <arrow/type.h>
#include <arrow/util/key_value_metadata.h>
#include <gtest/gtest.h>

#include "export/export_test_support.h"
#include "types/cql_type_parser.h"

namespace hx::exporting {
namespace {

using test::array_of;
using test::row;
using test::typed;
using test::untyped;

// `text` must be valid CQL, since the parsed type is dereferenced even after the EXPECT has
// reported a failure.
CqlType type_of(std::string_view text) {
  auto t = parse_cql_type(text);
  EXPECT_TRUE(t.has_value()) << text;
  return *t;
}

// The column comes from typed(), with a CQL type and a value kind, or from untyped(), with the
// kind alone. The same value can be refused by the first and accepted by the second, so both are
// covered.
struct Case {
  const char* name;
  ExportColumn column;
  Value value;
  std::string expected_json;  // one-slot array; empty: fails with `message`
  std::string message;
};

// Every case builds one row holding `value` under the column's name, and
// checks the array against the schema field the exporter declares.
TEST(ColumnArrays, BuilderFollowsCqlTypeThenValueKind) {
  using K = CqlType::Kind;
  // A CQL type is strict, apart from bigint into counter and float or double into each other; a
  // kind alone is looser, and text then formats what it gets. One frozen wrapper is looked
  // through, two are not. A refused decimal is quoted as its value: 0xCFC7 is -12345, which at
  // scale -30 reads -1.2345E+34 and at scale 9 would need 10^43. A varint of 97 digits is cut
  // after 64. Decimal errors name the column even from inside a collection, but a wrong element
  // type does not.
  const std::vector<Case> cases = {
      {"int column refuses a date", typed("c", CqlType(K::Int), ValueKind::Integer), Value::date(3), "",
       "column 'c': expected Int value, got Date(3)"},
      {"untyped integer stores a date's day", untyped("c", ValueKind::Integer), Value::date(3), "[3]", ""},
      {"bigint column refuses a counter", typed("c", CqlType(K::BigInt), ValueKind::BigInt), Value::counter(2), "",
       "column 'c': expected BigInt value, got Counter(2)"},
      {"counter column takes a counter", typed("c", CqlType(K::Counter), ValueKind::BigInt), Value::counter(2), "[2]",
       ""},
      {"counter column takes a bigint", typed("c", CqlType(K::Counter), ValueKind::BigInt), Value::bigint(4), "[4]",
       ""},
      {"untyped bigint takes a time", untyped("c", ValueKind::BigInt), Value::time(99), "[99]", ""},
      {"float column rounds a double", typed("c", CqlType(K::Float), ValueKind::Float32), Value::float64(1.5), "[1.5]",
       ""},
      {"double column widens a float", typed("c", CqlType(K::Double), ValueKind::Float), Value::float32(2.5f),
       "[2.5]", ""},
      {"text column refuses json", typed("c", CqlType(K::Text), ValueKind::Text),
       Value::json(JsonValue::parse("[1]")), "", "column 'c': expected Text value, got Json(Array [Number(1)])"},
      {"untyped text stores compact json", untyped("c", ValueKind::Text),
       Value::json(JsonValue::parse("{ \"a\" : [1, 2] }")), R"(["{\"a\":[1,2]}"])", ""},
      {"untyped text formats other kinds", untyped("c", ValueKind::Text), Value::integer(7), R"(["7"])", ""},
      {"uuid column message has a capital C", typed("c", CqlType(K::Uuid), ValueKind::Uuid), Value::text("x"), "",
       "Column 'c': expected Uuid value, got Text(\"x\")"},
      {"untyped uuid message has a small c", untyped("c", ValueKind::Uuid), Value::text("x"), "",
       "column 'c': expected Uuid value, got Text(\"x\")"},
      {"decimal scale 12", typed("d", CqlType(K::Decimal), ValueKind::Text), Value::decimal(12, {1}), "",
       "Column 'd': decimal scale 12 exceeds the fixed export scale 9; refusing to truncate (would lose precision): "
       "value 0.000000000001; export the column as text with CAST(d AS text)"},
      {"decimal beyond 38 digits", typed("d", CqlType(K::Decimal), ValueKind::Text), Value::decimal(-30, {0xcf, 0xc7}),
       "",
       "Column 'd': Decimal value exceeds Decimal128(38, 9) range after rescaling: value -1.2345E+34; export the "
       "column as text with CAST(d AS text)"},
      {"a decimal in a collection names its column", typed("m", type_of("map<int, frozen<list<decimal>>>"),
       ValueKind::Map), Value::map({{Value::integer(1), Value::list({Value::decimal(300, {5})})}}), "",
       "Column 'm': decimal scale 300 exceeds the fixed export scale 9; refusing to truncate (would lose precision): "
       "value 5E-300 in an element; export the column as text with CAST(m AS text)"},
      {"a name CQL must quote", typed("Big \"D\"", CqlType(K::Decimal), ValueKind::Text), Value::decimal(10, {1}), "",
       "Column 'Big \"D\"': decimal scale 10 exceeds the fixed export scale 9; refusing to truncate (would lose "
       "precision): value 0.0000000001; export the column as text with CAST(\"Big \"\"D\"\"\" AS text)"},
      {"decimal without bytes is zero", typed("d", CqlType(K::Decimal), ValueKind::Text), Value::decimal(3, {}),
       R"(["0.000000000"])", ""},
      {"varint of 10^38", typed("v", CqlType(K::Varint), ValueKind::Text),
       Value::varint(test::be_bytes(-test::pow10(38))), "",
       "Column 'v': varint value exceeds Decimal128(38, 0) range: value -100000000000000000000000000000000000000; "
       "export the column as text with CAST(v AS text)"},
      {"a long varint is quoted cut", typed("v", CqlType(K::Varint), ValueKind::Text),
       Value::varint(std::vector<std::uint8_t>(40, 0x7f)), "",
       "Column 'v': varint value exceeds Decimal128(38, 0) range: value "
       "1063805308086100315545755908562874974723699899369783928561859938... (97 characters); export the column as "
       "text with CAST(v AS text)"},
      {"varint of 10^38 - 1", typed("v", CqlType(K::Varint), ValueKind::Text),
       Value::varint(test::be_bytes(-(test::pow10(38) - 1))), R"(["-99999999999999999999999999999999999999"])", ""},
      {"inet as text", typed("c", CqlType(K::Inet), ValueKind::Text), Value::inet({10, 0, 0, 1}), R"(["10.0.0.1"])",
       ""},
      {"inet refuses text", typed("c", CqlType(K::Inet), ValueKind::Text), Value::text("10.0.0.1"), "",
       "column 'c': expected Inet value, got Text(\"10.0.0.1\")"},
      {"duration as text", typed("c", CqlType(K::Duration), ValueKind::Text), Value::duration(0, 5, 0), R"(["5d"])",
       ""},
      {"frozen frozen boolean refused", typed("c", CqlType(K::Boolean), ValueKind::Boolean),
       Value::frozen(Value::frozen(Value::boolean(true))), "",
       "column 'c': expected Boolean value, got Frozen(Boolean(true))"},
      {"frozen null is null", typed("c", CqlType(K::Boolean), ValueKind::Boolean), Value::frozen(Value::null()),
       "[null]", ""},
      {"date column", typed("c", CqlType::frozen(CqlType(K::Date)), ValueKind::Text), Value::date(-1), "[-1]", ""},
      {"time column", typed("c", CqlType(K::Time), ValueKind::Text), Value::time(5), "[5]", ""},
      {"timestamp column", typed("c", CqlType(K::Timestamp), ValueKind::Timestamp), Value::timestamp(-1000),
       "[-1000]", ""},
      {"untyped list as text items", untyped("c", ValueKind::List),
       Value::list({Value::integer(1), Value::null()}), R"([["1", "null"]])", ""},
      {"untyped list refuses a map", untyped("c", ValueKind::Set), Value::map({}), "",
       "column 'c': expected List/Set value, got Map([])"},
      {"untyped map as text entries", untyped("c", ValueKind::Map),
       Value::map({{Value::integer(1), Value::text("a")}}), R"([[["1", "a"]]])", ""},
      {"collection errors carry no column name", typed("c", type_of("list<int>"), ValueKind::List),
       Value::list({Value::text("a")}), "", "expected Int value in element, got Text(\"a\")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cell is filed under the column's own name, because rows are matched to columns by name.
    // This also covers the name that contains quotes.
    const std::vector<ExportRow> rows = {row({{c.column.name, c.value}})};
    // Called directly for the plain mismatch text, such as "expected Int value, got Date(3)".
    // Through rows_to_arrays a mismatch is reported as a column of two types instead.
    auto got = build_column_array(c.column, rows);
    if (c.expected_json.empty()) {
      ASSERT_FALSE(got.has_value()) << (*got)->ToString();
      EXPECT_EQ(got.error().message(), c.message);
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().message();
    // The declared field and the built array come from separate calls and must agree on the type,
    // or the array would not fit the schema it is written under.
    const auto type = export_field(c.column)->type();
    EXPECT_TRUE((*got)->type()->Equals(*type)) << (*got)->type()->ToString() << " vs " << type->ToString();
    // The outer brackets are the array and its single slot sits inside them: [["1", "null"]] is
    // one list of two strings, and [[["1", "a"]]] is one map of one entry. Decimals are written as
    // quoted strings with all their decimal places.
    const auto expected = array_of(type, c.expected_json);
    EXPECT_TRUE((*got)->Equals(*expected)) << (*got)->ToString() << " vs " << expected->ToString();
  }
}

// Covers decimal, varint, uuid, text, map and untyped columns, as a cell that is not there must
// give a null in each of them and not an error or a shorter array.
TEST(ColumnArrays, MissingCellIsNullInEveryKindOfColumn) {
  const std::vector<ExportColumn> columns = {
      typed("d", type_of("decimal"), ValueKind::Text), typed("v", type_of("varint"), ValueKind::Text),
      typed("u", type_of("uuid"), ValueKind::Uuid),    typed("t", type_of("text"), ValueKind::Text),
      typed("l", type_of("map<int, text>"), ValueKind::Map), untyped("x", ValueKind::Text),
  };
  // One row has no cells at all and the other has a cell that belongs to none of the columns; both
  // must count as missing.
  const std::vector<ExportRow> rows = {row({}), row({{"other", Value::integer(1)}})};
  auto arrays = rows_to_arrays(columns, rows);
  ASSERT_TRUE(arrays.has_value()) << arrays.error().message();
  // Stops here if an array is missing, since the loop below would pass without noticing it.
  ASSERT_EQ(arrays->size(), columns.size());
  for (const auto& array : *arrays) {
    EXPECT_EQ(array->length(), 2);
    EXPECT_EQ(array->null_count(), 2) << array->type()->ToString();
  }
}

// Fixed-width arrays are laid out without a validity bitmap until their
// first null: a null first, after valid slots or last, and none at all.
TEST(ColumnArrays, FixedWidthNullsWhereverTheyFall) {
  const std::vector<std::vector<bool>> patterns = {
      {false, true, true}, {true, true, false}, {true, false, true, false}, {true, true}, {false, false}};
  // Rows and expected JSON grow side by side. For {false, true, true} the int column must read
  // [null,8,9] and the double column [null,1.5,2.5], so each value tells which slot it came from
  // and a shift by one would show.
  for (const std::vector<bool>& present : patterns) {
    std::vector<ExportRow> rows;
    std::string ints = "[";
    std::string doubles = "[";
    for (std::size_t i = 0; i < present.size(); ++i) {
      const std::string sep = i == 0 ? "" : ",";
      if (present[i]) {
        rows.push_back(row({{"i", Value::integer(static_cast<std::int32_t>(i) + 7)},
                            {"f", Value::float64(static_cast<double>(i) + 0.5)}}));
        ints += sep + std::to_string(i + 7);
        doubles += sep + std::to_string(i) + ".5";
      } else {
        // The null comes from a row without cells, so both columns skip the same slot.
        rows.push_back(row({}));
        ints += sep + "null";
        doubles += sep + "null";
      }
    }
    const std::vector<ExportColumn> columns = {typed("i", type_of("int"), ValueKind::Integer),
                                               typed("f", type_of("double"), ValueKind::Float)};
    auto arrays = rows_to_arrays(columns, rows);
    ASSERT_TRUE(arrays.has_value()) << arrays.error().message();
    const auto want_ints = array_of(arrow::int32(), ints + "]");
    const auto want_doubles = array_of(arrow::float64(), doubles + "]");
    EXPECT_TRUE((*arrays)[0]->Equals(*want_ints)) << (*arrays)[0]->ToString();
    EXPECT_TRUE((*arrays)[1]->Equals(*want_doubles)) << (*arrays)[1]->ToString();
    // Equality compares the logical values; ValidateFull also checks that the buffers are
    // consistent with the length and type, which matters when the bitmap is added partway.
    EXPECT_TRUE((*arrays)[0]->ValidateFull().ok());
    // The stored count is compared as well, because code that reads a count of zero may skip the
    // bitmap altogether.
    EXPECT_EQ((*arrays)[0]->null_count(), want_ints->null_count());
  }
}

// With no cell to look at, the types can come only from the columns. The set covers a nested type,
// a uuid, and two columns known by kind alone, one of them Null.
TEST(ColumnArrays, EmptyBatchGivesEmptyArraysOfTheFieldTypes) {
  const std::vector<ExportColumn> columns = {
      typed("a", type_of("frozen<map<text, list<int>>>"), ValueKind::Map), untyped("b", ValueKind::Set),
      typed("c", type_of("timeuuid"), ValueKind::Uuid), untyped("d", ValueKind::Null)};
  auto arrays = rows_to_arrays(columns, {});
  ASSERT_TRUE(arrays.has_value());
  for (std::size_t i = 0; i < columns.size(); ++i) {
    EXPECT_EQ((*arrays)[i]->length(), 0);
    EXPECT_TRUE((*arrays)[i]->type()->Equals(*export_field(columns[i])->type())) << i;
  }
}

// Both `b` and `c` hold text in an int column, and the error must be about `b`, the first in
// column order. Valid data in `a` does not save the batch: no arrays are returned.
TEST(ColumnArrays, FirstFailingColumnEndsTheBatch) {
  const std::vector<ExportColumn> columns = {typed("a", type_of("int"), ValueKind::Integer),
                                             typed("b", type_of("int"), ValueKind::Integer),
                                             typed("c", type_of("int"), ValueKind::Integer)};
  const std::vector<ExportRow> rows = {
      row({{"a", Value::integer(1)}, {"b", Value::text("x")}, {"c", Value::text("y")}})};
  auto arrays = rows_to_arrays(columns, rows);
  ASSERT_FALSE(arrays.has_value());
  // Only the start is compared, as the full wording is checked in the next test. This column has
  // no table name set, so "of <table>" is left out after the column name.
  EXPECT_TRUE(arrays.error().message().starts_with("Column 'b' holds values of two types, int and text"))
      << arrays.error().message();
}

// A column whose files give it two types (dropped and added back with
// another, read without a schema that records the drop) holds values of
// the other type: refused as a Schema error naming the column, both types
// in CQL words and the schema that reads it, never a value's rendering.
TEST(ColumnArrays, AColumnOfTwoTypesIsRefusedInCqlWords) {
  // `other` is the value that does not fit the column, and `types` is the part of the message that
  // differs between cases: the column's type first, then the type read off the value.
  struct Case {
    const char* name;
    ExportColumn column;
    Value other;
    std::string types;
  };
  // The table name appears twice in the message, after the column and in the DESCRIBE TABLE
  // advice. The column is taken by value, so the caller's copy stays as it was.
  auto of_table = [](ExportColumn column) {
    column.table_name = "rb.tb";
    return column;
  };
  // The value's type is worked out from its contents, down to the elements: a map from text "k" to
  // integer 1 becomes map<text, int>. The declared side keeps its frozen, and a column known only
  // by its kind Integer is called int.
  const std::vector<Case> cases = {
      {"text in blob", of_table(typed("v", type_of("blob"), ValueKind::Blob)), Value::text("old"), "blob and text"},
      {"varint in blob", of_table(typed("v", type_of("blob"), ValueKind::Blob)), Value::varint({1}),
       "blob and varint"},
      {"a list of text in a list of blobs", of_table(typed("v", type_of("list<blob>"), ValueKind::List)),
       Value::list({Value::text("a")}), "list<blob> and list<text>"},
      {"a map in a set", of_table(typed("v", type_of("frozen<set<int>>"), ValueKind::Set)),
       Value::map({MapEntry{Value::text("k"), Value::integer(1)}}), "frozen<set<int>> and map<text, int>"},
      {"text where the kind says int", of_table(untyped("v", ValueKind::Integer)), Value::text("x"), "int and text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The null in the first row fits the column's type and must not be taken for the second type;
    // the refusal has to come from the row after it.
    const std::vector<ExportRow> rows = {row({{"v", Value::null()}}), row({{"v", c.other}})};
    auto arrays = rows_to_arrays(std::vector<ExportColumn>{c.column}, rows);
    ASSERT_FALSE(arrays.has_value());
    // The kind is checked apart from the text, since it separates this refusal from one about a
    // single bad value.
    EXPECT_EQ(arrays.error().kind(), ErrorKind::Schema);
    EXPECT_EQ(arrays.error().message(),
              "Column 'v' of rb.tb holds values of two types, " + c.types +
                  ", which cannot be written as one Parquet column; the likely cause is a column dropped and added "
                  "back with another type, whose drop no schema given to the open records: open the database with "
                  "the schema.cql of a snapshot of the table, or the output of DESCRIBE TABLE rb.tb WITH "
                  "INTERNALS, which record it");
  }
}

// A value of the column's own type that the file cannot hold alone (a map
// key of no value: Cassandra takes blobAsInt(0x) as a key of a map<int, _>,
// and Arrow's map keys are never null) is no second type: its own refusal
// stands, never the advice to open the database with another schema.
TEST(ColumnArrays, AValueTheFileCannotHoldIsNotTakenForASecondType) {
  ExportColumn column = typed("m", type_of("map<int, text>"), ValueKind::Map);
  column.table_name = "ks.t";
  // An empty key and a null key are different values, but neither gives Arrow a key to store, so
  // both must end in the same refusal.
  for (const Value& key : {Value::empty(), Value::null()}) {
    SCOPED_TRACE(key.kind() == Value::Kind::Null ? "null" : "empty");
    // The first row is a good map<int, text>, so the batch fails only when the second row's key is
    // reached.
    const std::vector<ExportRow> rows = {row({{"m", Value::map({MapEntry{Value::integer(1), Value::text("a")}})}}),
                                         row({{"m", Value::map({MapEntry{key, Value::text("b")}})}})};
    auto arrays = rows_to_arrays(std::vector<ExportColumn>{column}, rows);
    ASSERT_FALSE(arrays.has_value());
    EXPECT_NE(arrays.error().kind(), ErrorKind::Schema);
    // The text is compared whole: it names neither the column nor the table and offers no advice
    // about the schema.
    EXPECT_EQ(arrays.error().message(), "null key in map is not allowed in Arrow MapArray");
  }
}

// Rows of one query step share their name objects; rows built apart (as
// here, each row its own names) and rows holding cells of no column must
// still put every cell in its own column and row, whatever the batch size.
TEST(ColumnArrays, CellsLandInTheirColumnAndRowWhateverTheRowsNames) {
  const std::vector<ExportColumn> columns = {typed("a", type_of("int"), ValueKind::Integer),
                                             typed("b", type_of("text"), ValueKind::Text)};
  // A batch of 1 has only a row without `a`; 3 gives [null,1,2] for `a`; 200 repeats the pattern
  // of gaps and stray cells many times over.
  for (const int count : {1, 3, 200}) {
    SCOPED_TRACE(count);
    std::vector<ExportRow> rows;
    std::string expected_a = "[";
    std::string expected_b = "[";
    for (int i = 0; i < count; ++i) {
      // Every third row lacks `a`, every fifth holds a cell no column shows.
      ExportRow r = i % 3 == 0 ? row({{"b", Value::text("t" + std::to_string(i))}})
                               : row({{"a", Value::integer(i)}, {"b", Value::text("t" + std::to_string(i))}});
      // The stray name differs from row to row (z0, z5, z10), so the rows do not share one set of
      // names or one number of cells. Its value -1 occurs in no expected array and would show up
      // if it landed in a column.
      if (i % 5 == 0) r.cells.insert_or_assign(query::ColumnName("z" + std::to_string(i)), Value::integer(-1));
      rows.push_back(std::move(r));
      // Built by the same i % 3 rule as the rows, so a gap stays in its own slot and the values
      // after it do not move up.
      expected_a += (i > 0 ? "," : "") + (i % 3 == 0 ? std::string("null") : std::to_string(i));
      expected_b += (i > 0 ? ",\"t" : "\"t") + std::to_string(i) + "\"";
    }
    auto arrays = rows_to_arrays(columns, rows);
    ASSERT_TRUE(arrays.has_value()) << arrays.error().message();
    EXPECT_TRUE((*arrays)[0]->Equals(*array_of(arrow::int32(), expected_a + "]"))) << (*arrays)[0]->ToString();
    EXPECT_TRUE((*arrays)[1]->Equals(*array_of(arrow::utf8(), expected_b + "]"))) << (*arrays)[1]->ToString();
  }
}

// Two columns may carry the same name, and a cell must then reach both: matching it to the first
// one only would leave the third array without its 1. The second row has no `a`, so both copies
// must also show the null.
TEST(ColumnArrays, ColumnShownTwiceHoldsItsCellsTwice) {
  const std::vector<ExportColumn> columns = {typed("a", type_of("int"), ValueKind::Integer),
                                             typed("b", type_of("int"), ValueKind::Integer),
                                             typed("a", type_of("int"), ValueKind::Integer)};
  const std::vector<ExportRow> rows = {row({{"a", Value::integer(1)}, {"b", Value::integer(2)}}),
                                       row({{"b", Value::integer(4)}})};
  auto arrays = rows_to_arrays(columns, rows);
  ASSERT_TRUE(arrays.has_value()) << arrays.error().message();
  EXPECT_TRUE((*arrays)[0]->Equals(*array_of(arrow::int32(), "[1, null]")));
  EXPECT_TRUE((*arrays)[1]->Equals(*array_of(arrow::int32(), "[2, 4]")));
  EXPECT_TRUE((*arrays)[2]->Equals(*array_of(arrow::int32(), "[1, null]")));
}

// The uuid mark is metadata on the field, while the storage type stays 16 fixed bytes. It needs a
// declared uuid or timeuuid, frozen or not, at the top level; a column known by its kind alone
// gets none.
TEST(ExportField, UuidExtensionOnlyOnTopLevelUuidColumns) {
  const auto uuid = export_field(typed("u", type_of("frozen<timeuuid>"), ValueKind::Uuid));
  // Fatal on purpose, because the next line reads through this pointer.
  ASSERT_NE(uuid->metadata(), nullptr);
  EXPECT_EQ(uuid->metadata()->Get("ARROW:extension:name").ValueOr(""), "arrow.uuid");
  EXPECT_TRUE(uuid->type()->Equals(*arrow::fixed_size_binary(16)));
  EXPECT_EQ(export_field(untyped("u", ValueKind::Uuid))->metadata(), nullptr);
  const auto list = export_field(typed("l", type_of("list<uuid>"), ValueKind::List));
  EXPECT_EQ(list->metadata(), nullptr);
  // The element field is checked separately, since the list field having no metadata says nothing
  // about the field inside its type.
  EXPECT_EQ(static_cast<const arrow::ListType&>(*list->type()).value_field()->metadata(), nullptr);
  // A timestamp column keeps millisecond precision and the UTC zone.
  EXPECT_TRUE(export_field(typed("t", type_of("timestamp"), ValueKind::Timestamp))
                  ->type()
                  ->Equals(*arrow::timestamp(arrow::TimeUnit::MILLI, "UTC")));
}

}  // namespace
}  // namespace hx::exporting
