/*
 * Writes result rows to Parquet files in temporary directories and checks what ends up there,
 * reading good files back with Arrow's own reader instead of trusting the exporter's report. Two
 * ways in are driven: ParquetExporter, where the caller goes through create, write_rows and
 * finish, and export_parquet, which pulls rows from a callback until it returns nullopt. The
 * failure tests put a known file at the target, break the export by bad data, an injected file
 * system fault, a size limit, a source error or an interrupt, then check that the old contents
 * remain and no second file is left in the directory.
 */
#include "export/parquet_exporter.h"
#include "types/json_value.h"

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <arrow/array.h>
#include <arrow/builder.h>
#include <arrow/chunked_array.h>
#include <arrow/extension_type.h>
#include <arrow/io/file.h>
#include <arrow/table.h>
#include <arrow/type.h>
#include <arrow/util/key_value_metadata.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <parquet/arrow/reader.h>
#include <parquet/file_reader.h>
#include <parquet/metadata.h>

#include "base/interrupt.h"
#include "export/column_arrays.h"
#include "export/export_test_support.h"
#include "os/fault.h"
#include "test_support/file_bytes.h"
#include "test_support/stop_after.h"
#include "test_support/temp_dir.h"
#include "types/cql_type_parser.h"

namespace hx::exporting {
namespace {

using test::array_of;
using test::row;
using test::typed;
using test::untyped;
using K = CqlType::Kind;

// Lets a test write nested types as CQL text, such as map<text, decimal>, instead of building them
// by hand. The text itself is the failure message, so a type that does not parse names itself.
CqlType cql_type_named(std::string_view text) {
  auto t = parse_cql_type(text);
  EXPECT_TRUE(t.has_value()) << text;
  return *t;
}

// The table serves checks of values and schema. The metadata is kept as well because row group
// sizes, codecs and key-value entries belong to the file and cannot be seen in the table.
struct ReadBack {
  std::shared_ptr<arrow::Table> table;
  std::shared_ptr<parquet::FileMetaData> metadata;
};

// Reads a file with Arrow's own Parquet reader.
ReadBack read_parquet(const std::string& path) {
  // ValueOrDie aborts the whole test program on an error, so callers first assert that the export
  // succeeded and only then read the file.
  auto file = arrow::io::ReadableFile::Open(path).ValueOrDie();
  auto reader = parquet::arrow::OpenFile(file, arrow::default_memory_pool()).ValueOrDie();
  ReadBack out;
  out.table = reader->ReadTable().ValueOrDie();
  // The metadata is held by shared pointer, so it stays valid after the reader is gone at the end
  // of this function.
  out.metadata = reader->parquet_reader()->metadata();
  return out;
}

// Gives the row count of each group in file order, so a test can compare the whole layout with one
// list: 25 rows by 10 must give 10, 10, 5. A file without groups gives an empty list.
std::vector<std::int64_t> row_group_sizes(const parquet::FileMetaData& metadata) {
  std::vector<std::int64_t> sizes;
  for (int i = 0; i < metadata.num_row_groups(); ++i) sizes.push_back(metadata.RowGroup(i)->num_rows());
  return sizes;
}

// Runs a whole export in one call and returns the row count from finish, or the first error on the
// way. When create or write_rows fails, finish is not reached and the exporter is destroyed on
// return, so callers can look at the directory at once for leftovers.
Result<std::uint64_t> export_rows(const std::string& path, std::vector<ExportColumn> columns,
                                  std::vector<ExportRow> rows, ParquetExportOptions options) {
  HX_ASSIGN_OR_RETURN(ParquetExporter exporter, ParquetExporter::create(path, std::move(columns), options));
  HX_TRY(exporter.write_rows(std::move(rows)));
  return exporter.finish();
}

// Fills the 16 bytes with consecutive values from first, so a swapped or shifted byte shows up in
// a comparison. With first 0xF0 the last byte is 0xFF, the highest start that does not wrap round
// to 0.
Uuid uuid_of(std::uint8_t first) {
  Uuid u{};
  for (std::size_t i = 0; i < u.size(); ++i) u[i] = static_cast<std::uint8_t>(first + i);
  return u;
}

// One column per kind of CQL type, and two rows of values for them plus a
// row holding none; what Arrow's reader gives back must be these values.
struct AllTypes {
  // Columns and expected run in parallel by index, while the rows hold their cells by column name.
  // A new column therefore needs a name of its own as well as an expected array of three slots.
  std::vector<ExportColumn> columns;
  std::vector<ExportRow> rows;
  std::vector<std::shared_ptr<arrow::Array>> expected;  // per column, all rows
};

// Binary arrays from bytes: the JSON form reads strings as UTF-8 text.
std::shared_ptr<arrow::Array> bytes_array(const std::shared_ptr<arrow::DataType>& type,
                                          const std::vector<std::optional<Bytes>>& slots) {
  std::unique_ptr<arrow::ArrayBuilder> builder = arrow::MakeBuilder(type).ValueOrDie();
  for (const auto& slot : slots) {
    if (!slot) {
      // An absent slot becomes a null, while an empty Bytes goes through the append below as a
      // value of length zero. The two must stay apart for the blob column to be checked properly.
      EXPECT_TRUE(builder->AppendNull().ok());
    } else if (type->id() == arrow::Type::FIXED_SIZE_BINARY) {
      // This Append takes only a pointer and reads as many bytes as the type is wide, so a slot
      // for fixed_size_binary(16) must hold 16 bytes.
      EXPECT_TRUE(static_cast<arrow::FixedSizeBinaryBuilder&>(*builder).Append(slot->data()).ok());
    } else {
      EXPECT_TRUE(static_cast<arrow::BinaryBuilder&>(*builder).Append(slot->data(), static_cast<std::int32_t>(slot->size())).ok());
    }
  }
  return builder->Finish().ValueOrDie();
}

// Must give the same byte sequence as uuid_of for the same first byte, since one fills the
// exported cell and the other the array it is compared with.
Bytes uuid_bytes(std::uint8_t first) {
  Bytes b;
  for (std::uint8_t i = 0; i < 16; ++i) b.push_back(static_cast<std::uint8_t>(first + i));
  return b;
}

// Builds the columns, rows and expected arrays together, so that each type's input stands beside
// its expected output. The CqlType, not the ValueKind, settles the exported type of a typed
// column: the date column is declared with ValueKind::Text and still expects day numbers.
AllTypes all_types() {
  // A user type with a plain field, a frozen tuple and a set, so that one column covers struct,
  // nested struct and list inside a struct.
  const CqlType address = CqlType::udt(
      "address", {{"street", CqlType(K::Text)},
                  {"geo", CqlType::frozen(CqlType::tuple({CqlType(K::Double), CqlType(K::Double)}))},
                  {"tags", CqlType::set(CqlType(K::Text))}});
  AllTypes t;
  auto add_array = [&](ExportColumn column, Value a, Value b, std::shared_ptr<arrow::Array> expected) {
    // The name is copied first because the column is moved away on the next line, and both rows
    // need it as their key.
    const std::string name = column.name;
    t.columns.push_back(std::move(column));
    // Three rows are made at the first column, but only rows 0 and 1 are ever given cells. Row 2
    // stays without any, which is why each expected array ends in a null.
    if (t.rows.empty()) t.rows.resize(3);
    t.rows[0].cells.emplace(name, std::move(a));
    t.rows[1].cells.emplace(name, std::move(b));
    t.expected.push_back(std::move(expected));
  };
  auto add = [&](ExportColumn column, Value a, Value b, const std::string& json) {
    // The type has to be taken before the column is moved into add_array. It is also what the JSON
    // is parsed with, so the same literal form can serve for numbers, decimals and nested types.
    const auto type = export_field(column)->type();
    add_array(std::move(column), std::move(a), std::move(b), array_of(type, json));
  };
  add(typed("b", CqlType(K::Boolean), ValueKind::Boolean), Value::boolean(true), Value::boolean(false),
      "[true, false, null]");
  add(typed("ti", CqlType(K::TinyInt), ValueKind::TinyInt), Value::tinyint(-8), Value::tinyint(127), "[-8, 127, null]");
  add(typed("si", CqlType(K::SmallInt), ValueKind::SmallInt), Value::smallint(-300), Value::smallint(300),
      "[-300, 300, null]");
  // 2147483647 is the largest 32-bit signed value, so the column must take the full range of a CQL
  // int.
  add(typed("i", CqlType(K::Int), ValueKind::Integer), Value::integer(-5), Value::integer(2147483647),
      "[-5, 2147483647, null]");
  add(typed("bi", CqlType(K::BigInt), ValueKind::BigInt), Value::bigint(-9), Value::bigint(1LL << 60),
      "[-9, 1152921504606846976, null]");
  add(typed("cnt", CqlType(K::Counter), ValueKind::BigInt), Value::counter(42), Value::counter(-1), "[42, -1, null]");
  add(typed("f", CqlType(K::Float), ValueKind::Float32), Value::float32(1.25f), Value::float32(-0.5f),
      "[1.25, -0.5, null]");
  add(typed("d", CqlType(K::Double), ValueKind::Float), Value::float64(3.5), Value::float64(-1e300),
      "[3.5, -1e300, null]");
  // The bytes are a big-endian two's complement number and the first argument is its scale. 0x3039
  // is 12345, which at scale 2 is 123.45 and is padded to nine decimals; 0xF9 is -7, which at
  // scale -3 is -7000.
  add(typed("dec", CqlType(K::Decimal), ValueKind::Text), Value::decimal(2, {0x30, 0x39}),
      Value::decimal(-3, {0xF9}), R"(["123.450000000", "-7000.000000000", null])");
  // 10 to the power 38, less 1, is 38 nines, the most digits a 128-bit decimal holds. The single
  // byte 0xFF is -1 and checks that the sign is carried over from a short encoding.
  add(typed("vi", CqlType(K::Varint), ValueKind::Text), Value::varint(test::be_bytes(test::pow10(38) - 1)),
      Value::varint({0xFF}), R"(["99999999999999999999999999999999999999", "-1", null])");
  // The accented letter takes two bytes in UTF-8, and the empty string must come back as an empty
  // string and not as a null.
  add(typed("txt", CqlType(K::Text), ValueKind::Text), Value::text("héllo"), Value::text(""),
      R"(["héllo", "", null])");
  add(typed("asc", CqlType(K::Ascii), ValueKind::Text), Value::text("abc"), Value::text("z"), R"(["abc", "z", null])");
  // Goes through add_array because 0xFF is not valid UTF-8 and could not be written in the JSON
  // form. The second blob is empty, which must remain different from the null in the third row.
  add_array(typed("bl", CqlType(K::Blob), ValueKind::Blob), Value::blob({0x00, 0xFF}), Value::blob({}),
            bytes_array(arrow::binary(), {Bytes{0x00, 0xFF}, Bytes{}, std::nullopt}));
  // The number is stored as it is, in milliseconds since the epoch; -1 is the millisecond before
  // it and shows that times before 1970 survive.
  add(typed("ts", CqlType(K::Timestamp), ValueKind::Timestamp), Value::timestamp(1700000000123),
      Value::timestamp(-1), "[1700000000123, -1, null]");
  // Dates are days counted from 1970-01-01, so -5 is five days earlier, 1969-12-27.
  add(typed("dt", CqlType(K::Date), ValueKind::Text), Value::date(19000), Value::date(-5), "[19000, -5, null]");
  // Nanoseconds since midnight: 3723 seconds and 1 nanosecond is 01:02:03.000000001. The odd last
  // digit would be lost if the value passed through a coarser unit.
  add(typed("tm", CqlType(K::Time), ValueKind::Text), Value::time(3723000000001), Value::time(0),
      "[3723000000001, 0, null]");
  add_array(typed("u", CqlType(K::Uuid), ValueKind::Uuid), Value::uuid(uuid_of(0)), Value::uuid(uuid_of(0xF0)),
            bytes_array(arrow::fixed_size_binary(16), {uuid_bytes(0), uuid_bytes(0xF0), std::nullopt}));
  // The second value is an explicit Value::null() while the third row has no cell at all; both
  // must come back as null.
  add_array(typed("tu", CqlType(K::TimeUuid), ValueKind::Uuid), Value::uuid(uuid_of(1)), Value::null(),
            bytes_array(arrow::fixed_size_binary(16), {uuid_bytes(1), std::nullopt, std::nullopt}));
  // Four bytes make an IPv4 address and sixteen an IPv6 one. The latter must come out in its short
  // form, with the run of zero bytes written as a double colon.
  add(typed("ip", CqlType(K::Inet), ValueKind::Text), Value::inet({192, 168, 1, 2}),
      Value::inet({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}),
      R"(["192.168.1.2", "2001:db8::1", null])");
  // The arguments are months, days and nanoseconds. A duration of zero still needs one unit, so it
  // reads 0ns and not an empty text, which could be taken for a missing value.
  add(typed("dur", CqlType(K::Duration), ValueKind::Text), Value::duration(1, 2, 3), Value::duration(0, 0, 0),
      R"(["1mo2d3ns", "0ns", null])");
  // Cassandra describes a vector by its Java class name in quotes. The column comes out as text
  // holding the whole vector, in which 2.0 is written as 2.
  add(typed("vec", cql_type_named("'org.apache.cassandra.db.marshal.VectorType(org.apache.cassandra.db.marshal.FloatType,2)'"),
            ValueKind::Text),
      Value::list({Value::float32(1.5f), Value::float32(2.0f)}), Value::null(), R"(["[1.5, 2]", null, null])");
  // An empty list is expected as [] in row 1 and the missing cell as null in row 2, so the two
  // must not be merged.
  add(typed("lst", cql_type_named("list<int>"), ValueKind::List), Value::list({Value::integer(1), Value::integer(2)}),
      Value::list({}), "[[1, 2], [], null]");
  add(typed("st", cql_type_named("set<frozen<list<text>>>"), ValueKind::Set),
      Value::set({Value::frozen(Value::list({Value::text("a")}))}), Value::null(), R"([[["a"]], null, null])");
  // The JSON form writes a map as a list of key and value pairs, so the inner map of 1 to true
  // reads [[1, true]]. The frozen wrapper leaves no trace in the result.
  add(typed("mp", cql_type_named("map<text, frozen<map<int, boolean>>>"), ValueKind::Map),
      Value::map({{Value::text("k"), Value::frozen(Value::map({{Value::integer(1), Value::boolean(true)}}))}}),
      Value::map({}), R"([[["k", [[1, true]]]], [], null])");
  // The second tuple has two values for three declared fields, and the field left out must read as
  // null. The uuid bytes 0x30 to 0x3F are printable ASCII, which is why this one can be written as
  // a JSON string.
  add(typed("tup", cql_type_named("tuple<int, text, uuid>"), ValueKind::Tuple),
      Value::tuple({Value::integer(1), Value::text("x"), Value::uuid(uuid_of(0x30))}),
      Value::tuple({Value::null(), Value::text("y")}),
      R"([{"field_0": 1, "field_1": "x", "field_2": "0123456789:;<=>?"},)"
      R"( {"field_0": null, "field_1": "y", "field_2": null}, null])");
  // The two values also differ in wrapping, since only the first is frozen. The second names only
  // street, with no value, and the fields it does not mention at all must come back as null too.
  add(typed("addr", CqlType::frozen(address), ValueKind::Udt),
      Value::frozen(Value::udt(UdtValue{
          "address", "ks",
          {{"street", Value::text("Main")},
           {"geo", Value::frozen(Value::tuple({Value::float64(1.0), Value::float64(2.0)}))},
           {"tags", Value::set({Value::text("home")})}}})),
      Value::udt(UdtValue{"address", "ks", {{"street", std::nullopt}}}),
      R"([{"street": "Main", "geo": {"field_0": 1.0, "field_1": 2.0}, "tags": ["home"]},)"
      R"( {"street": null, "geo": null, "tags": null}, null])");
  // Without a CQL type the column is text, and values are turned into it: the integer 5 becomes
  // "5", and the parsed JSON is written anew without the space after its colon.
  add(untyped("plain", ValueKind::Text), Value::integer(5), Value::json(JsonValue::parse("{\"a\": 1}")),
      R"(["5", "{\"a\":1}", null])");
  return t;
}

// Compares name, type and contents column by column. Type and contents are checked apart, so a
// failure tells whether the schema or the values went wrong.
TEST(ParquetExporter, EveryTypeRoundTripsThroughArrowsReader) {
  hx::test::TempDir dir;
  const std::string path = dir.file("all.parquet");
  AllTypes t = all_types();
  // Kept under its own name for the comparisons, while the rows are moved into the export and must
  // not be read from t afterwards.
  const std::vector<ExportColumn> columns = t.columns;
  auto written = export_rows(path, t.columns, std::move(t.rows), {});
  ASSERT_TRUE(written.has_value()) << written.error().message();
  EXPECT_EQ(*written, 3u);

  const ReadBack back = read_parquet(path);
  ASSERT_NE(back.table, nullptr);
  ASSERT_EQ(back.table->num_columns(), static_cast<int>(columns.size()));
  EXPECT_EQ(back.table->num_rows(), 3);
  for (std::size_t i = 0; i < columns.size(); ++i) {
    SCOPED_TRACE(columns[i].name);
    const auto field = back.table->schema()->field(static_cast<int>(i));
    EXPECT_EQ(field->name(), columns[i].name);
    const auto declared = export_field(columns[i])->type();
    std::shared_ptr<arrow::DataType> storage = field->type();
    // The reader may return uuids as an extension type wrapped round fixed_size_binary(16). The
    // declared type is the plain storage, so the wrapper is taken off before comparing.
    if (storage->id() == arrow::Type::EXTENSION) {
      // Arrow recognises the canonical uuid extension from the stored name.
      const auto& ext = static_cast<const arrow::ExtensionType&>(*storage);
      EXPECT_EQ(ext.extension_name(), "arrow.uuid");
      storage = ext.storage_type();
    }
    EXPECT_TRUE(storage->Equals(*declared)) << storage->ToString() << " vs " << declared->ToString();
    // Three rows fit in one chunk, so chunk 0 holds the whole column and can be compared with the
    // expected array directly.
    auto column = back.table->column(static_cast<int>(i))->chunk(0);
    if (column->type()->id() == arrow::Type::EXTENSION) {
      column = static_cast<const arrow::ExtensionArray&>(*column).storage();
    }
    const auto& expected = t.expected[i];
    EXPECT_TRUE(column->Equals(*expected)) << column->ToString() << "\nvs\n" << expected->ToString();
  }
  // Uuid columns are marked as such; a timestamp keeps its zone.
  const auto uuid_field = back.table->schema()->GetFieldByName("u");
  // Either form is accepted: a reader that knows the extension gives it as the type, one that does
  // not leaves the name in the field's metadata.
  const bool marked = uuid_field->type()->id() == arrow::Type::EXTENSION ||
                      (uuid_field->metadata() != nullptr &&
                       uuid_field->metadata()->Get("ARROW:extension:name").ValueOr("") == "arrow.uuid");
  EXPECT_TRUE(marked);
  EXPECT_EQ(static_cast<const arrow::TimestampType&>(*back.table->schema()->GetFieldByName("ts")->type()).timezone(),
            "UTC");
  ASSERT_NE(back.metadata->key_value_metadata(), nullptr);
  // Arrow stores its own serialized schema under this key, from which its readers restore type
  // details that Parquet's schema does not express.
  EXPECT_TRUE(back.metadata->key_value_metadata()->Contains("ARROW:schema"));
}

// Each value equals its row index, so the order can be checked from the values alone.
std::vector<ExportRow> numbered_rows(int count) {
  std::vector<ExportRow> rows;
  for (int i = 0; i < count; ++i) rows.push_back(row({{"n", Value::integer(i)}}));
  return rows;
}

// The group size must depend only on row_group_size and not on how the caller splits the rows. The
// cases cover a remainder, an exact multiple, groups of one row, no rows and fewer rows than a
// group.
TEST(ParquetExporter, RowGroupsHoldRowGroupSizeRowsButTheLast) {
  struct Case {
    int rows;
    std::uint64_t group;
    std::vector<std::int64_t> sizes;
  };
  const std::vector<Case> cases = {
      {25, 10, {10, 10, 5}}, {20, 10, {10, 10}}, {3, 1, {1, 1, 1}}, {0, 10, {}}, {7, 100, {7}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rows << " rows by " << c.group);
    hx::test::TempDir dir;
    const std::string path = dir.file("groups.parquet");
    auto exporter = ParquetExporter::create(path, {typed("n", CqlType(K::Int), ValueKind::Integer)},
                                            {.row_group_size = c.group});
    ASSERT_TRUE(exporter.has_value());
    // Rows arrive in uneven hand-overs; the groups do not follow them.
    std::vector<ExportRow> rows = numbered_rows(c.rows);
    std::vector<ExportRow> part;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      part.push_back(std::move(rows[i]));
      // Rows go over three at a time, and the second condition sends a shorter last part. For 25
      // rows by 10 the fourth part holds rows 9 to 11, so row 9 ends the first group and the other
      // two begin the second. With 0 rows write_rows is not called at all.
      if (part.size() == 3 || i + 1 == rows.size()) {
        ASSERT_TRUE(exporter->write_rows(std::move(part)).has_value());
        // A moved-from vector is valid but has no guaranteed contents, so it is emptied before it
        // is filled again.
        part.clear();
      }
    }
    auto written = exporter->finish();
    ASSERT_TRUE(written.has_value()) << written.error().message();
    EXPECT_EQ(*written, static_cast<std::uint64_t>(c.rows));
    const ReadBack back = read_parquet(path);
    EXPECT_EQ(row_group_sizes(*back.metadata), c.sizes);
    EXPECT_EQ(back.table->num_rows(), c.rows);
    ASSERT_EQ(back.table->num_columns(), 1);
    EXPECT_TRUE(back.table->schema()->field(0)->type()->Equals(*arrow::int32()));
    // A column without rows may have no chunk, so chunk 0 is looked at only when there are rows.
    if (c.rows > 0) {
      auto combined = back.table->CombineChunks().ValueOrDie();
      EXPECT_EQ(combined->column(0)->chunk(0)->length(), c.rows);
    }
  }
}

// Checks both the option's name and its effect on the file. Upper and mixed case must be accepted,
// and "none" and "Uncompressed" mean the same codec.
TEST(ParquetExporter, EachCodecRoundTrips) {
  struct Case {
    const char* name;
    parquet::Compression::type codec;
  };
  const std::vector<Case> cases = {
      {"snappy", parquet::Compression::SNAPPY},
      {"ZSTD", parquet::Compression::ZSTD},
      {"none", parquet::Compression::UNCOMPRESSED},
      {"Uncompressed", parquet::Compression::UNCOMPRESSED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto compression = parse_export_compression(c.name);
    ASSERT_TRUE(compression.has_value());
    hx::test::TempDir dir;
    const std::string path = dir.file("codec.parquet");
    std::vector<ExportRow> rows;
    // The letters cycle through a, b and c. Row 4 has 4 % 3 = 1 and so holds forty times 'b', the
    // value looked up below.
    for (int i = 0; i < 50; ++i) rows.push_back(row({{"s", Value::text(std::string(40, static_cast<char>('a' + i % 3)))}}));
    auto written = export_rows(path, {typed("s", CqlType(K::Text), ValueKind::Text)}, std::move(rows),
                               {.row_group_size = 1000, .compression = *compression});
    ASSERT_TRUE(written.has_value()) << written.error().message();
    const ReadBack back = read_parquet(path);
    // Read from the column chunk's metadata, where the codec in use is recorded. All 50 rows are
    // in group 0, as a group here holds up to 1000.
    EXPECT_EQ(back.metadata->RowGroup(0)->ColumnChunk(0)->compression(), c.codec);
    const auto column = back.table->column(0)->chunk(0);
    EXPECT_EQ(column->length(), 50);
    EXPECT_EQ(static_cast<const arrow::StringArray&>(*column).GetString(4), std::string(40, 'b'));
  }
}

TEST(ParquetExporter, BadOptionsGiveTheirMessages) {
  hx::test::TempDir dir;
  const std::string path = dir.file("bad.parquet");
  auto zero = ParquetExporter::create(path, {untyped("a", ValueKind::Text)}, {.row_group_size = 0});
  ASSERT_FALSE(zero.has_value());
  EXPECT_EQ(export_error_text(zero.error()), "invalid Parquet export options: row_group_size must be greater than 0");
  // The options are checked before the target is touched, so a refused call must not even leave an
  // empty file.
  EXPECT_FALSE(std::filesystem::exists(path));

  auto codec = parse_export_compression("LZ4");
  ASSERT_FALSE(codec.has_value());
  // The message gives the name in lower case, although LZ4 was passed, because names are compared
  // in that form.
  EXPECT_EQ(codec.error().message(), "unknown compression 'lz4'; expected 'snappy', 'zstd', or 'none'");

  auto exporter = ParquetExporter::create(path, {untyped("a", ValueKind::Text)}, {});
  ASSERT_TRUE(exporter.has_value());
  ASSERT_TRUE(exporter->finish().has_value());
  // Once finish has succeeded, the exporter takes no more rows and says so with an error instead
  // of dropping them silently.
  auto late = exporter->write_batch({row({{"a", Value::text("x")}})});
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(export_error_text(late.error()),
            "invalid Parquet export options: writer already finalized - cannot write more rows");
  // A second finish is harmless and repeats the count. It is 0 because the late row was refused
  // and so not counted.
  auto again = exporter->finish();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, 0u);
}

// The bad value is in row 12 with groups of 10, so a full group converts before the failure. That
// tells apart an export that is undone as a whole from one that keeps its first part.
TEST(ParquetExporter, ConversionFailureMidwayLeavesThePreviousFileAndNoOther) {
  hx::test::TempDir dir;
  const std::string path = dir.file("out.parquet");
  dir.write("out.parquet", "previous contents");
  std::vector<ExportRow> rows;
  // The unscaled value is 1 throughout. At scale 2 it is 0.01, which fits nine decimals; at scale
  // 10 it is 0.0000000001, which would be rounded to zero.
  for (int i = 0; i < 25; ++i) rows.push_back(row({{"d", Value::decimal(i == 12 ? 10 : 2, {1})}}));
  {
    // The exporter lives in a block of its own, so it is destroyed before the directory is listed
    // and its cleanup is part of what is checked.
    auto exporter = ParquetExporter::create(path, {typed("d", CqlType(K::Decimal), ValueKind::Text)},
                                            {.row_group_size = 10});
    ASSERT_TRUE(exporter.has_value());
    auto st = exporter->write_rows(std::move(rows));
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(export_error_text(st.error()),
              "Column 'd': decimal scale 10 exceeds the fixed export scale 9; refusing to truncate (would lose "
              "precision): value 0.0000000001; export the column as text with CAST(d AS text)");
    EXPECT_EQ(st.error().kind(), ErrorKind::QueryExecution);
    // Finishing after a failure must not publish the rows that did convert.
    EXPECT_FALSE(exporter->finish().has_value());
  }
  EXPECT_EQ(hx::test::read_text(path), "previous contents");
  EXPECT_EQ(hx::test::file_names_in(dir.path()), std::vector<std::string>{"out.parquet"});
}

TEST(ParquetExporter, NullInAColumnThatIsNotNullableFailsTheRowsNotTheWriter) {
  hx::test::TempDir dir;
  const std::string path = dir.file("out.parquet");
  ExportColumn required = untyped("a", ValueKind::Integer);
  required.nullable = false;
  // A missing cell and a stored Null are both nulls.
  for (ExportRow bad : {row({}), row({{"a", Value::null()}})}) {
    // A good row goes first, so the failure must take that row with it: the directory has to stay
    // empty, not hold a file of one row.
    auto written = export_rows(path, {required}, {row({{"a", Value::integer(1)}}), std::move(bad)}, {});
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(export_error_text(written.error()),
              "Arrow error: Invalid: Column 'a' is declared non-nullable but contains nulls");
    EXPECT_TRUE(hx::test::file_names_in(dir.path()).empty());
  }
  auto written = export_rows(path, {required}, {row({{"a", Value::integer(1)}})}, {});
  ASSERT_TRUE(written.has_value()) << written.error().message();
  // The declaration has to reach the file's schema too, so that readers know the column holds no
  // nulls.
  EXPECT_FALSE(read_parquet(path).table->schema()->field(0)->nullable());
}

TEST(ParquetExporter, FailedRenameLeavesThePreviousFileAndNoOther) {
  hx::test::TempDir dir;
  const std::string path = dir.file("out.parquet");
  dir.write("out.parquet", "previous contents");
  // The fault is tied to this object's scope, so it has to be alive during the export. Rename
  // comes last, when the data is already written, so the failure tests the cleanup of a complete
  // file.
  ScopedFsFault no_rename({.op = FsOp::Rename, .path_suffix = "out.parquet", .os_errno = ENOSPC});
  auto written = export_rows(path, {untyped("a", ValueKind::Text)}, {row({{"a", Value::text("x")}})}, {});
  ASSERT_FALSE(written.has_value());
  // Shows that the error came from the injected rename and not from an earlier step that happened
  // to fail.
  EXPECT_EQ(no_rename.fired(), 1);
  EXPECT_EQ(export_error_text(written.error()), "failed to write " + path + ": No space left on device (os error 28)");
  EXPECT_EQ(written.error().os_errno(), ENOSPC);
  EXPECT_EQ(hx::test::read_text(path), "previous contents");
  EXPECT_EQ(hx::test::file_names_in(dir.path()), std::vector<std::string>{"out.parquet"});
}

// The file size limit makes the writes of the Parquet writer itself fail
// midway: the export fails with the writer's error and leaves the previous
// file as it was.
TEST(ExportParquet, FailedWriteOfAnEncodedBatchFailsTheExportAndKeepsThePreviousFile) {
  hx::test::TempDir dir;
  const std::string path = dir.file("out.parquet");
  dir.write("out.parquet", "previous contents");
  // Lowers the process's file size limit for a scope. Limit and signal handler belong to the whole
  // process, so both are put back by the destructor, or later tests would fail to write their
  // files.
  struct FileSizeLimit {
    rlimit saved{};
    void (*handler)(int) = nullptr;
    FileSizeLimit() {
      getrlimit(RLIMIT_FSIZE, &saved);
      handler = std::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
      rlimit small = saved;
      // Only the soft limit is lowered. The hard limit stays as it was, since a process without
      // privileges could not raise it again.
      small.rlim_cur = 16 * 1024;
      setrlimit(RLIMIT_FSIZE, &small);
    }
    ~FileSizeLimit() {
      // The limit goes back before the handler, so there is no moment at which a write could still
      // raise SIGXFSZ with its default action, which ends the process.
      setrlimit(RLIMIT_FSIZE, &saved);
      std::signal(SIGXFSZ, handler);
    }
  };
  // Begins as a success and is declared outside the block, so the result can be checked after the
  // limit is lifted.
  Result<std::uint64_t> written = 0;
  {
    // The block ends before the assertions, because the limit would also apply to whatever the
    // test program itself writes.
    const FileSizeLimit limit;
    int produced = 0;
    // Compression is off since the runs of 'x' would shrink to almost nothing. The first four
    // groups alone hold 5190 + 3 * 5300 = 21090 characters, more than the 16384 bytes allowed, so
    // the limit is hit long before row 5000.
    written = export_parquet(path, {typed("s", CqlType(K::Text), ValueKind::Text)},
                             {.row_group_size = 100, .compression = ExportCompression::Uncompressed},
                             [&]() -> Result<std::optional<ExportRow>> {
                               if (produced == 5000) return std::nullopt;
                               return row({{"s", Value::text(std::to_string(produced++) + std::string(50, 'x'))}});
                             });
  }
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(export_error_text(written.error()), "failed to write " + path + ": File too large (os error 27)");
  EXPECT_EQ(hx::test::read_text(path), "previous contents");
  EXPECT_EQ(hx::test::file_names_in(dir.path()), std::vector<std::string>{"out.parquet"});
}

// A full disk part-way (the third write of the file's bytes, through the OS
// layer's seam, after row groups were written): the message names the file
// and what the system said, the OS error number stays, the previous file
// stays as it was and no other is left.
TEST(ExportParquet, AFullDiskNamesTheFileAndKeepsThePreviousOne) {
  hx::test::TempDir dir;
  const std::string path = dir.file("out.parquet");
  dir.write("out.parquet", "previous contents");
  for (const bool threads : {false, true}) {
    SCOPED_TRACE(threads);
    // Made anew in each round, so its count starts again at zero. The skip lets earlier writes
    // succeed, which places the failure in the middle of the file.
    ScopedFsFault full({.op = FsOp::Write, .path_suffix = "out.parquet", .os_errno = ENOSPC, .skip = 3});
    int produced = 0;
    // Run with one thread and with four, because an error met with several threads must reach the
    // caller in the same form. The second round also relies on the first having left the previous
    // file in place.
    auto written = export_parquet(path, {typed("s", CqlType(K::Text), ValueKind::Text)},
                                  {.row_group_size = 100, .threads = threads ? 4u : 1u},
                                  [&]() -> Result<std::optional<ExportRow>> {
                                    if (produced == 5000) return std::nullopt;
                                    return row({{"s", Value::text(std::to_string(produced++))}});
                                  });
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(full.fired(), 1);
    EXPECT_EQ(export_error_text(written.error()),
              "failed to write " + path + ": No space left on device (os error 28)");
    EXPECT_EQ(written.error().os_errno(), ENOSPC);
    EXPECT_EQ(hx::test::read_text(path), "previous contents");
    EXPECT_EQ(hx::test::file_names_in(dir.path()), std::vector<std::string>{"out.parquet"});
  }
}

// The caller stops the export between two pulls of rows: Interrupted, the
// rows after it never pulled, the previous file kept and no other left.
TEST(ExportParquet, AStopAskedByTheCallerEndsTheExportAndLeavesThePreviousFile) {
  hx::test::TempDir dir;
  const std::string path = dir.file("out.parquet");
  dir.write("out.parquet", "previous contents");
  hx::test::StopAfter stop(50);
  // Declared after the check it installs, so it is destroyed first and the check is removed while
  // it still exists.
  const ScopedInterruptCheck installed(stop);
  int produced = 0;
  auto written = export_parquet(path, {typed("n", CqlType(K::Int), ValueKind::Integer)}, {.row_group_size = 10},
                                [&]() -> Result<std::optional<ExportRow>> {
                                  if (produced == 1000) return std::nullopt;
                                  return row({{"n", Value::integer(produced++)}});
                                });
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind(), ErrorKind::Interrupted);
  // The source could give 1000 rows, so a count of 50 shows that pulling really ended there and
  // that rows were not read on and thrown away.
  EXPECT_EQ(produced, 50);
  EXPECT_EQ(hx::test::read_text(path), "previous contents");
  EXPECT_EQ(hx::test::file_names_in(dir.path()), std::vector<std::string>{"out.parquet"});
}

// A stop asked for after the last pull, while the file is completed (here at
// its sync, the last step before it takes the target's name), is looked for
// once more before the rename: the export is undone, Interrupted, the
// previous file kept and no other left.
TEST(ExportParquet, AStopAskedForAsTheFileIsCompletedUndoesTheExport) {
  hx::test::TempDir dir;
  const std::string path = dir.file("out.parquet");
  dir.write("out.parquet", "previous contents");
  // Answers no until the flag is set, so the export runs undisturbed through all its pulls and the
  // stop falls at one chosen step.
  class StopWhenAsked final : public InterruptCheck {
   public:
    bool requested() override { return asked; }
    bool asked = false;
  } stop;
  const ScopedInterruptCheck installed(stop);
  // Used here for its hook and not for an error: no error number is given, and reaching the sync
  // sets the flag.
  ScopedFsFault at_sync({.op = FsOp::Sync, .path_suffix = "out.parquet", .hook = [&](std::string_view) {
                           stop.asked = true;
                         }});
  int produced = 0;
  auto written = export_parquet(path, {typed("n", CqlType(K::Int), ValueKind::Integer)}, {.row_group_size = 10},
                                [&]() -> Result<std::optional<ExportRow>> {
                                  if (produced == 100) return std::nullopt;
                                  return row({{"n", Value::integer(produced++)}});
                                });
  EXPECT_EQ(at_sync.fired(), 1);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind(), ErrorKind::Interrupted);
  // All 100 rows were pulled, so the interrupt cannot have come from the check made between pulls.
  EXPECT_EQ(produced, 100);
  EXPECT_EQ(hx::test::read_text(path), "previous contents");
  EXPECT_EQ(hx::test::file_names_in(dir.path()), std::vector<std::string>{"out.parquet"});
}

// Paths that name no file are refused before anything is made, naming the
// path, with the OS error number open() would give.
TEST(ParquetExporter, APathThatNamesNoFileIsRefused) {
  hx::test::TempDir dir;
  struct Case {
    std::string path;
    std::string text;
    int os_errno;
  };
  // The directory "missing" does not exist, so it is the trailing slash in the path that decides
  // the second case, with EISDIR and not ENOENT.
  const std::vector<Case> cases = {
      {"", "cannot export to '': an empty path names no file: No such file or directory (os error 2)", ENOENT},
      {dir.file("missing/"),
       "cannot export to " + dir.file("missing/") +
           ": a path that ends with '/' names a directory: Is a directory (os error 21)",
       EISDIR},
  };
  for (const Case& c : cases) {
    auto created = ParquetExporter::create(c.path, {untyped("a", ValueKind::Text)}, {});
    ASSERT_FALSE(created.has_value()) << c.path;
    EXPECT_EQ(export_error_text(created.error()), c.text);
    EXPECT_EQ(created.error().os_errno(), c.os_errno);
  }
  EXPECT_TRUE(hx::test::file_names_in(dir.path()).empty());
}

// Destroying an exporter without finish is how a caller gives up. With a group size of 1, the
// single row already fills a group before that happens.
TEST(ParquetExporter, AbandonedExportLeavesNothing) {
  hx::test::TempDir dir;
  const std::string path = dir.file("out.parquet");
  {
    auto exporter = ParquetExporter::create(path, {untyped("a", ValueKind::Text)}, {.row_group_size = 1});
    ASSERT_TRUE(exporter.has_value());
    ASSERT_TRUE(exporter->write_rows({row({{"a", Value::text("x")}})}).has_value());
  }
  EXPECT_TRUE(hx::test::file_names_in(dir.path()).empty());
}

// A target that cannot be made names itself and keeps the system's error
// number, by which the module raises the error's own OSError subclass.
TEST(ParquetExporter, CreateFailuresNameTheTarget) {
  hx::test::TempDir dir;
  std::filesystem::create_directory(dir.path() / "a-directory");
  struct Case {
    std::string path;
    // Empty for the cases that fail by themselves. The permission case needs an injected error, as
    // a process run by root would not be stopped by file modes.
    std::optional<FsFault> fault;
    std::string text;
    int os_errno;
  };
  // Parent directories are not created on the way; a path below a missing one is an error.
  const std::string missing = dir.file("no/such/dir/out.parquet");
  const std::string path = dir.file("out.parquet");
  const std::string directory = dir.file("a-directory");
  const std::vector<Case> cases = {
      {missing, std::nullopt, "failed to create " + missing + ": No such file or directory (os error 2)", ENOENT},
      {path, FsFault{.op = FsOp::Create, .path_suffix = "out.parquet", .os_errno = EACCES},
       "failed to create " + path + ": Permission denied (os error 13)", EACCES},
      {directory, std::nullopt,
       "Refusing to export to " + directory +
           ": it is a directory, and only a regular file is replaced: Is a directory (os error 21)",
       EISDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // An optional built inside the loop body, so a fault is active for its own case only and is
    // gone before the next begins.
    std::optional<ScopedFsFault> fault;
    if (c.fault) fault.emplace(*c.fault);
    auto created = ParquetExporter::create(c.path, {untyped("a", ValueKind::Text)}, {});
    ASSERT_FALSE(created.has_value());
    EXPECT_EQ(export_error_text(created.error()), c.text);
    EXPECT_EQ(created.error().os_errno(), c.os_errno);
  }
  EXPECT_EQ(hx::test::file_names_in(dir.path()), std::vector<std::string>{"a-directory"});
  // The directory named as target must stay empty too, so nothing was made inside it in place of
  // replacing it.
  EXPECT_TRUE(hx::test::file_names_in(dir.path() / "a-directory").empty());
}

// Readers find columns by name: two of one name are refused before any
// file is made, and a previous file stays.
TEST(ParquetExporter, ColumnsOfOneNameAreRefusedBeforeAnyFile) {
  hx::test::TempDir dir;
  const std::string path = dir.file("out.parquet");
  dir.write("out.parquet", "previous contents");
  // The two columns named pk have another between them, so comparing neighbours only would not
  // find the clash.
  auto created = ParquetExporter::create(
      path, {untyped("pk", ValueKind::Integer), untyped("v", ValueKind::Text), untyped("pk", ValueKind::Integer)}, {});
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error().kind(), ErrorKind::InvalidInput);
  EXPECT_EQ(export_error_text(created.error()),
            "cannot export a result with more than one column named 'pk': Parquet readers find columns by name; "
            "give each its own name with AS (for example SELECT pk, pk AS pk_2 ...)");
  EXPECT_EQ(hx::test::read_text(path), "previous contents");
  EXPECT_EQ(hx::test::file_names_in(dir.path()), std::vector<std::string>{"out.parquet"});
  // Names differing only in case are two columns to readers.
  auto cased = ParquetExporter::create(path, {untyped("pk", ValueKind::Integer), untyped("PK", ValueKind::Integer)}, {});
  ASSERT_TRUE(cased.has_value()) << export_error_text(cased.error());
}

// Without rows, the types can come only from the column descriptions. The file must still be
// complete, with two columns and no row group.
TEST(ParquetExporter, EmptyResultIsAValidFileWithItsSchema) {
  hx::test::TempDir dir;
  const std::string path = dir.file("empty.parquet");
  auto written = export_rows(path,
                             {typed("id", CqlType(K::Uuid), ValueKind::Uuid),
                              typed("m", cql_type_named("map<text, decimal>"), ValueKind::Map)},
                             {}, {});
  ASSERT_TRUE(written.has_value()) << written.error().message();
  EXPECT_EQ(*written, 0u);
  const ReadBack back = read_parquet(path);
  EXPECT_EQ(back.metadata->num_row_groups(), 0);
  EXPECT_EQ(back.table->num_rows(), 0);
  ASSERT_EQ(back.table->num_columns(), 2);
  // Arrow's reader names a map's entries after the column, as for files
  // pyarrow writes itself; the key and value types are what counts.
  EXPECT_TRUE(back.table->schema()->field(1)->type()->Equals(*std::make_shared<arrow::MapType>(
      arrow::field("key", arrow::utf8(), false), arrow::field("value", arrow::decimal128(38, 9), true))));
}

// With no column descriptions the schema is taken from the cells of the rows in the first group.
// These columns are text, so the integer 1 comes back as "1", and the second row, which has no b,
// gets a null there.
TEST(ParquetExporter, ResultWithoutColumnsTakesThemFromTheRows) {
  hx::test::TempDir dir;
  const std::string path = dir.file("schemaless.parquet");
  std::vector<ExportRow> rows = {row({{"b", Value::integer(1)}, {"a", Value::text("x")}}),
                                 row({{"a", Value::text("y")}})};
  auto written = export_rows(path, {}, std::move(rows), {});
  ASSERT_TRUE(written.has_value()) << written.error().message();
  EXPECT_EQ(*written, 2u);
  const ReadBack back = read_parquet(path);
  ASSERT_EQ(back.table->num_columns(), 2);  // never zero columns for two rows
  // The first row lists b before a, yet a comes first in the file: the order follows the names,
  // not the order in which cells were given.
  EXPECT_EQ(back.table->schema()->field(0)->name(), "a");
  EXPECT_EQ(back.table->schema()->field(1)->name(), "b");
  EXPECT_TRUE(back.table->column(1)->chunk(0)->Equals(*array_of(arrow::utf8(), R"(["1", null])")));

  // Rows without any cell cannot make a file that reports them.
  auto cellless = export_rows(dir.file("cellless.parquet"), {}, {row({}), row({})}, {});
  ASSERT_FALSE(cellless.has_value());
  EXPECT_EQ(export_error_text(cellless.error()),
            "cannot export 2 rows: the result describes no columns and its rows hold no cells");

  // A column first seen after the schema was fixed is refused, not dropped.
  std::vector<ExportRow> late = {row({{"a", Value::text("x")}}), row({{"z", Value::text("y")}})};
  // With a group size of 1 the schema is fixed after the first row, so z in the second row comes
  // too late. The message repeats that size as "the first 1 rows".
  auto refused = export_rows(dir.file("late.parquet"), {}, std::move(late), {.row_group_size = 1});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(export_error_text(refused.error()),
            "column 'z' first appears after the first row group; a result without column descriptions takes its "
            "columns from the first 1 rows");
  // Neither refused export left a file, so only the first one's is in the directory.
  EXPECT_EQ(hx::test::file_names_in(dir.path()), std::vector<std::string>{"schemaless.parquet"});

  // No columns and no rows: a file that claims nothing is still valid.
  auto nothing = export_rows(dir.file("nothing.parquet"), {}, {}, {});
  ASSERT_TRUE(nothing.has_value()) << nothing.error().message();
  EXPECT_EQ(*nothing, 0u);
  const ReadBack empty = read_parquet(dir.file("nothing.parquet"));
  EXPECT_EQ(empty.table->num_columns(), 0);
  EXPECT_EQ(empty.table->num_rows(), 0);
}

// The pulling form must fill groups just as the exporter does: 25 single rows by 10 give 10, 10
// and 5.
TEST(ExportParquet, PullsEveryRowIntoFullRowGroups) {
  hx::test::TempDir dir;
  const std::string path = dir.file("stream.parquet");
  int produced = 0;
  auto written = export_parquet(path, {typed("n", CqlType(K::Int), ValueKind::Integer)}, {.row_group_size = 10},
                                [&]() -> Result<std::optional<ExportRow>> {
                                  // nullopt is the end of the rows and not an error. It comes on
                                  // the call after the last row, so 25 rows take 26 calls.
                                  if (produced == 25) return std::nullopt;
                                  return row({{"n", Value::integer(produced++)}});
                                });
  ASSERT_TRUE(written.has_value()) << written.error().message();
  EXPECT_EQ(*written, 25u);
  const ReadBack back = read_parquet(path);
  EXPECT_EQ(row_group_sizes(*back.metadata), (std::vector<std::int64_t>{10, 10, 5}));
  auto combined = back.table->CombineChunks().ValueOrDie();
  EXPECT_EQ(static_cast<const arrow::Int32Array&>(*combined->column(0)->chunk(0)).Value(24), 24);
}

// More rows than one conversion batch holds, in groups that do not follow
// the batches: every value must come back in its row and in order.
TEST(ExportParquet, RowsBeyondOneBatchKeepTheirValuesAndOrder) {
  struct Case {
    int rows;
    std::uint64_t group;
    std::vector<std::int64_t> sizes;
  };
  // The sizes come from plain division: 10000 rows by 3000 are three full groups and 1000 left
  // over. 2048 by 1024 divides evenly and must not add an empty group at the end.
  const std::vector<Case> cases = {{3000, 2500, {2500, 500}},
                                   {2048, 1024, {1024, 1024}},
                                   {1025, 5000, {1025}},
                                   {4097, 5000, {4097}},
                                   {16385, 20000, {16385}},
                                   {10000, 3000, {3000, 3000, 3000, 1000}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rows << " rows by " << c.group);
    hx::test::TempDir dir;
    const std::string path = dir.file("stream.parquet");
    int produced = 0;
    auto written = export_parquet(path,
                                  {typed("n", CqlType(K::Int), ValueKind::Integer),
                                   typed("s", CqlType(K::Text), ValueKind::Text)},
                                  {.row_group_size = c.group}, [&]() -> Result<std::optional<ExportRow>> {
                                    if (produced == c.rows) return std::nullopt;
                                    // Taken once because both cells use it; counting up in each
                                    // cell would give them different numbers and skip rows.
                                    const int n = produced++;
                                    // The text carries the row number as well, so a row whose two
                                    // columns got out of step is noticed even if each column is in
                                    // order.
                                    return row({{"n", Value::integer(n)}, {"s", Value::text(std::string(20, 'a') + std::to_string(n))}});
                                  });
    ASSERT_TRUE(written.has_value()) << written.error().message();
    EXPECT_EQ(*written, static_cast<std::uint64_t>(c.rows));
    const ReadBack back = read_parquet(path);
    EXPECT_EQ(row_group_sizes(*back.metadata), c.sizes);
    // The reader may split a column into several chunks. Joined into one, a row's index in the
    // array is its index in the export.
    auto combined = back.table->CombineChunks().ValueOrDie();
    const auto& n = static_cast<const arrow::Int32Array&>(*combined->column(0)->chunk(0));
    const auto& s = static_cast<const arrow::StringArray&>(*combined->column(1)->chunk(0));
    ASSERT_EQ(n.length(), c.rows);
    for (int i = 0; i < c.rows; ++i) {
      // ASSERT and not EXPECT, so one shifted row ends the test instead of giving thousands of
      // messages.
      ASSERT_EQ(n.Value(i), i);
      ASSERT_EQ(s.GetString(i), std::string(20, 'a') + std::to_string(i));
    }
  }
}

// The source fails on its tenth call. With groups of 4, two are full and one row is waiting, so
// neither the finished groups nor the waiting row may reach the target.
TEST(ExportParquet, SourceErrorEndsTheExportAndKeepsThePreviousFile) {
  hx::test::TempDir dir;
  const std::string path = dir.file("stream.parquet");
  dir.write("stream.parquet", "previous contents");
  int produced = 0;
  auto written = export_parquet(path, {untyped("a", ValueKind::Text)}, {.row_group_size = 4},
                                [&]() -> Result<std::optional<ExportRow>> {
                                  if (produced == 9) return fail(Error::query_execution("stream broke"));
                                  ++produced;
                                  return row({{"a", Value::text("x")}});
                                });
  ASSERT_FALSE(written.has_value());
  // The source's own error must come out unchanged, not wrapped in a message about writing the
  // file.
  EXPECT_EQ(written.error().to_string(), "Query execution error: stream broke");
  EXPECT_EQ(hx::test::read_text(path), "previous contents");
  EXPECT_EQ(hx::test::file_names_in(dir.path()), std::vector<std::string>{"stream.parquet"});
}

}  // namespace
}  // namespace hx::exporting
