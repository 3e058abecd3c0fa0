/*
 * Runs load_json_schema_file on small documents and compares the LoadedSchemas it returns, or the
 * error, with what is expected. The fixture writes a document to s.json in a temporary directory
 * and loads it from there, so that path is part of many expected messages. The tests follow a
 * document through its stages: reading the bytes, parsing JSON, matching the single-table or the
 * keyspace shape, then checking names, types and keys. Several documents hold two faults, and the
 * one reported shows which stage comes first. Documents that load are checked for defaults, merged
 * duplicates and warnings about ignored keys.
 */
#include "schema/files/json_loader.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "test_support/temp_dir.h"

namespace hx {
namespace {

// One refused document. The label only marks the case in a failure's trace, while the message is
// compared in full and not as a part of the text.
struct JsonErrorCase {
  std::string label;
  std::string content;
  std::string message;  // after the "Invalid JSON in {path}: " prefix when `invalid_json`
  // True for syntax and shape errors, which carry the file's path. A case that sets it to false
  // fails a later check of the schema's content, and its message is then the whole text, "Schema
  // error: " included.
  bool invalid_json = true;
};

// GoogleTest builds a new fixture object for each test, so no two tests share a dir_. Within one
// test the loads reuse one file name, which keeps the expected path the same from case to case.
class JsonLoaderTest : public ::testing::Test {
 protected:
  Result<LoadedSchemas> load(std::string_view content) { return load_json_schema_file(dir_.write("s.json", content)); }
  // The file name here has to stay the one that load writes, or no expected message with a path in
  // it would match.
  std::string prefix() const { return "Schema error: Invalid JSON in " + (dir_.path() / "s.json").string() + ": "; }
  // Each document is refused with a Schema error of exactly its message.
  void expect_refused(const std::vector<JsonErrorCase>& cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.label);
      auto loaded = load(c.content);
      // A fatal assertion leaves only this function, so a document that loads by mistake ends the
      // run through the cases, while a wrong message lets the next case go on. It also guards the
      // error() calls below, which need a refused result.
      ASSERT_FALSE(loaded.has_value());
      EXPECT_EQ(loaded.error().kind(), ErrorKind::Schema);
      EXPECT_EQ(loaded.error().to_string(), c.invalid_json ? prefix() + c.message : c.message);
    }
  }

  test::TempDir dir_;
};

// Compared character for character with the loader's text, so a change of wording in the loader
// has to be made here too.
constexpr std::string_view kNoShape = "data did not match any variant of untagged enum JsonSchemaFormat";
constexpr std::string_view kExpectedKeys = R"(expected "keyspace" and "table" or "tables")";

// The shape-mismatch text with what keeps the document from its closest shape.
std::string no_shape(std::string_view why) { return std::string(kNoShape) + ": " + std::string(why); }

TEST_F(JsonLoaderTest, LoadsMinimalTable) {
  auto loaded = load(R"({"keyspace": "ks", "table": "t", "columns": [{"name": "id", "type": "int"}],
                         "partition_keys": ["id"]})");
  ASSERT_TRUE(loaded.has_value()) << loaded.error().to_string();
  EXPECT_EQ(loaded->keyspace, "ks");
  // Tables are stored under the keyspace and the table name joined by a dot, not under the bare
  // name the file gives.
  ASSERT_EQ(loaded->tables.count("ks.t"), 1U);
  const auto& t = loaded->tables.at("ks.t");
  // The file lists a partition key by name only. Its type, int, comes from the column of that
  // name, and 0 is its place in the list of keys.
  EXPECT_EQ(t.partition_keys, (std::vector<KeyColumn>{{"id", "int", 0}}));
  EXPECT_EQ(t.columns, (std::vector<ColumnSchema>{{"id", "int", false, false}}));
  EXPECT_TRUE(t.clustering_keys.empty());
  EXPECT_TRUE(t.options.empty());
  EXPECT_TRUE(t.dropped_columns.empty());
  EXPECT_TRUE(loaded->udts.empty());
}

TEST_F(JsonLoaderTest, PrimaryKeyAndPositionalForms) {
  // The empty partition_keys beside a filled primary_key is not what refuses this document: the
  // error is about c, a clustering key that columns lacks. The unknown keys extra and ignored hold
  // nested values, and these do not keep the document from reaching that check.
  auto primary = load(R"({"keyspace": "ks", "table": "t", "partition_keys": [],
      "columns": [{"name": "id", "data_type": "int", "nullable": true, "extra": [1, {"x": null}]},
                  ["b", "text"]],
      "primary_key": ["id", "b"],
      "clustering_keys": [["c", "int"]], "ignored": {"deep": [true]}})");
  ASSERT_FALSE(primary.has_value());  // clustering key c is not a column
  EXPECT_EQ(primary.error().to_string(), "Schema error: Clustering key 'c' not found in columns list");

  // One columns list may mix objects and positional lists, and data_type is accepted in place of
  // type. Column c is dropped yet still declared, because the loader refuses a drop of a column
  // whose type it cannot find.
  auto ok = load(R"({"keyspace": "ks", "table": "t",
      "columns": [{"name": "id", "data_type": "int", "nullable": true}, ["b", "text", false], ["c", "int"]],
      "primary_key": ["id", "b"], "dropped_columns": {"c": -7}})");
  ASSERT_TRUE(ok.has_value()) << ok.error().to_string();
  const auto& t = ok->tables.at("ks.t");
  // Both names in primary_key become partition keys, at places 0 and 1, and neither becomes a
  // clustering key. This differs from CQL, where PRIMARY KEY (id, b) would make b a clustering
  // column.
  EXPECT_EQ(t.partition_keys, (std::vector<KeyColumn>{{"id", "int", 0}, {"b", "text", 1}}));
  EXPECT_TRUE(t.clustering_keys.empty());
  EXPECT_TRUE(t.columns[0].nullable);
  // Drop times are signed, so a negative one is kept as it was given.
  EXPECT_EQ(t.dropped_columns.at("c"), -7);

  // In list form the values go by place: keyspace, table, columns, partition keys. The members
  // after these may be left out.
  auto positional = load(R"(["ks", "t", [["id", "int"]], ["id"]])");
  ASSERT_TRUE(positional.has_value()) << positional.error().to_string();
  EXPECT_EQ(positional->tables.at("ks.t").partition_keys, (std::vector<KeyColumn>{{"id", "int", 0}}));
}

TEST_F(JsonLoaderTest, LoadsFullSchema) {
  // Both address and orders are declared twice in ways that mean the same. The two orders list
  // their regular columns in another order, write the sort order as "desc" and "DESC", and name
  // the type as frozen<address> and frozen<shop.address>; a bare type name belongs to the file's
  // own keyspace, so these are one type.
  auto loaded = load(R"({"keyspace": "shop", "udts": [
        {"name": "address", "fields": [{"name": "street", "type": "text"}, {"name": "zip", "type": "int", "nullable": false}]},
        {"name": "address", "fields": [["street", "text"], ["zip", "int"]]}],
      "tables": [
        {"name": "orders", "columns": [{"name": "id", "type": "uuid"}, {"name": "at", "type": "timestamp"},
                                       {"name": "ship_to", "type": "frozen<address>"}, ["note", "text"]],
         "partition_keys": ["id"], "clustering_keys": [{"name": "at", "type": "timestamp", "order": "desc"}]},
        {"name": "orders", "columns": [["note", "text"], ["id", "uuid"], ["ship_to", "frozen<shop.address>"],
                                       ["at", "timestamp"]],
         "partition_keys": ["id"], "clustering_keys": [{"name": "at", "type": "timestamp", "order": "DESC"}]},
        {"name": "items", "columns": [{"name": "k", "type": "int"}, {"name": "c", "type": "int"}],
         "partition_keys": ["k"], "clustering_keys": [{"name": "c", "type": "int", "order": "Asc"}]}]})");
  ASSERT_TRUE(loaded.has_value()) << loaded.error().to_string();
  EXPECT_EQ(loaded->keyspace, "shop");
  // A name declared twice alike (the order of regular columns and
  // nullability aside) is one, as the first declares it.
  ASSERT_EQ(loaded->udts.size(), 1U);
  const auto& address = loaded->udts.at("shop.address");
  ASSERT_EQ(address.fields.size(), 2U);
  EXPECT_EQ(address.fields[0].field_type, CqlType(CqlType::Kind::Text));
  // The first address sets nullable to false for zip and the second leaves it out. That difference
  // is no clash, and the first declaration's setting is the one kept.
  EXPECT_FALSE(address.fields[1].nullable);
  // Three entries in the file give two tables, since the pair of orders counts once.
  ASSERT_EQ(loaded->tables.size(), 2U);
  // The first orders begins with id and the second with note; the column order that is kept is the
  // first one's.
  EXPECT_EQ(loaded->tables.at("shop.orders").columns.front().name, "id");
  EXPECT_EQ(loaded->tables.at("shop.items").clustering_keys[0].order, ClusteringOrder::Asc);
}

TEST_F(JsonLoaderTest, ANameDeclaredTwiceDifferentlyIsRefused) {
  // Both declarations stand in one file, so the path appears twice in each message and only the
  // index after it tells the two apart.
  const std::string path = (dir_.path() / "s.json").string();
  // The address types differ in length. The message counts fields from one while places in the
  // file count from zero, so field 2 is zip, found in "udts"[1]. The two tables agree in columns
  // and keys and differ only in the drop of v at 7, so a drop alone is enough to make two
  // declarations clash.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"keyspace": "shop", "udts": [{"name": "address", "fields": [["street", "text"]]},
                                         {"name": "address", "fields": [["street", "text"], ["zip", "int"]]}]})",
       "The type shop.address is declared twice, and the two declarations differ: field 2 is not declared in the "
       "first and 'zip' of type int in the second (the first in " + path + " (\"udts\"[0]), the second in " + path +
           " (\"udts\"[1])). Give one declaration of it"},
      {R"({"keyspace": "shop", "tables": [
            {"name": "t", "columns": [["k", "int"], ["v", "text"]], "partition_keys": ["k"], "dropped_columns": {"v": 7}},
            {"name": "t", "columns": [["k", "int"], ["v", "text"]], "partition_keys": ["k"]}]})",
       "The table shop.t is declared twice, and the two declarations differ: column 'v' is a regular column of type "
       "text dropped at 7 and added again in the first and a regular column of type text in the second (the first "
       "in " + path + " (\"tables\"[0]), the second in " + path + " (\"tables\"[1])). Give one declaration of it (a "
       "snapshot's schema.cql declares the table as the node holds it, its drops included)"},
  };
  for (const auto& [doc, message] : cases) {
    auto loaded = load(doc);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().to_string(), "Schema error: " + message);
  }
}

struct OrderCase {
  // Raw JSON with its quotes included, so that a bare null can stand in the same place as a
  // string.
  std::string order_json;
  ClusteringOrder expected;
};

TEST_F(JsonLoaderTest, ClusteringOrderText) {
  // Letter case does not matter, and null is accepted and gives ascending order. Text that is
  // neither word is refused, which TablesCassandraDoesNotBuildAreRefused covers.
  const std::vector<OrderCase> cases = {
      {R"("desc")", ClusteringOrder::Desc}, {R"("Desc")", ClusteringOrder::Desc}, {R"("DESC")", ClusteringOrder::Desc},
      {R"("asc")", ClusteringOrder::Asc}, {R"("ASC")", ClusteringOrder::Asc}, {"null", ClusteringOrder::Asc},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.order_json);
    auto loaded = load(R"({"keyspace": "ks", "table": "t", "columns": [["k", "int"], ["c", "int"]],
        "partition_keys": ["k"], "clustering_keys": [{"name": "c", "type": "int", "order": )" + c.order_json + "}]}");
    ASSERT_TRUE(loaded.has_value()) << loaded.error().to_string();
    EXPECT_EQ(loaded->tables.at("ks.t").clustering_keys[0].order, c.expected);
  }
}

// A document that defines no table and no type is refused, however it got
// there (a single table one faulty value keeps from its shape decodes as an
// empty full schema), saying what keeps it from the shape it is closest to.
TEST_F(JsonLoaderTest, DocumentsThatDefineNothingAreRefused) {
  // The inside of a single-table object that still lacks its columns. A case that uses it adds the
  // braces and the columns, with one fault among the values it adds.
  const std::string table = R"("keyspace": "ks", "table": "t", "partition_keys": ["k"])";
  // The second text follows the shape message and gives the path to the fault, then the reason. In
  // `[2][0]: lacks "type" (value 2)` the indexes count from zero and the value from one: the
  // document's third value is the column list, its first column is ["k"], and that column has no
  // second value, the type. A column dropped twice is refused even when both times are equal, as
  // with 5 and 5.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"keyspace": "ks", "table": "t"})", R"(lacks "columns")"},
      {R"({"keyspace": "ks"})", std::string(kExpectedKeys)},
      {R"(["ks"])", std::string(kExpectedKeys)},
      {"{" + table + R"(, "columns": [{"name": "k", "type": "int", "data_type": "int"}]})",
       R"("columns"[0]: "type" and "data_type" are one key, given twice)"},
      {"{" + table + R"(, "columns": [["k", "int"], ["b", "text"]], "dropped_columns": {"b": "1797362608651000"}})",
       R"("dropped_columns"."b": expected the drop time in microseconds, an integer)"},
      {"{" + table + R"(, "columns": [["k", "int"], ["b", "text"]], "dropped_columns": ["b"]})",
       R"("dropped_columns": expected an object of column names to drop times (microseconds))"},
      // A column named twice is refused as every key given twice is: taken,
      // the later time would hide the drop the earlier records.
      {"{" + table + R"(, "columns": [["k", "int"], ["b", "text"]], "dropped_columns": {"b": 2000, "b": 5}})",
       R"("dropped_columns": "b" is given twice)"},
      {R"({"keyspace": "ks", "tables": [{"name": "t", "columns": [["k", "int"], ["b", "text"]], "partition_keys": ["k"],
           "dropped_columns": {"b": 5, "b": 5}}]})",
       R"("tables"[0]."dropped_columns": "b" is given twice)"},
      {R"({"keyspace": "ks", "columns": [["k", "int"]], "partition_keys": ["k"]})", R"(lacks "table")"},
      {"{" + table + R"(, "columns": {"k": "int"}})", R"("columns": expected a list)"},
      {R"(["ks", "t", [["k"]], ["k"]])", R"([2][0]: lacks "type" (value 2))"},
      {R"({"keyspace": "ks", "tables": [], "udts": []})",
       R"("tables" and "udts" are empty: the file defines no table and no type)"},
      {R"({"keyspace": "ks", "tables": [{"name": "t", "columns": {}}]})", R"("tables"[0]."columns": expected a list)"},
      // A snapshot's manifest.json, as Cassandra writes it beside schema.cql.
      {R"({"files" : [ "oa-1-big-Data.db" ], "created_at" : "2025-10-09T08:53:20Z", "expires_at" : null,
           "ephemeral" : false})",
       std::string(kExpectedKeys) +
           "; the file is a snapshot's manifest.json (Cassandra's list of the snapshot's files), not a schema: the "
           "snapshot's schema is the schema.cql beside it"},
  };
  for (const auto& [doc, why] : cases) {
    SCOPED_TRACE(doc);
    auto loaded = load(doc);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().to_string(), prefix() + no_shape(why));
  }
  // A document that fits the single-table shape is taken as one, even with keys of the keyspace
  // shape beside it. Here tables and udts hold values of the wrong kind, yet they cannot fail the
  // load, since that shape does not use them.
  auto minimal_wins = load(R"({"keyspace": "ks", "table": "t", "columns": [["k", "int"]], "partition_keys": ["k"],
                               "tables": 5, "udts": "x"})");
  ASSERT_TRUE(minimal_wins.has_value());
  EXPECT_EQ(minimal_wins->tables.size(), 1U);
}

TEST_F(JsonLoaderTest, AKeyColumnIsNeverDropped) {
  // One case for each shape: the single table drops its partition key, the keyspace schema drops
  // its clustering key. Both columns stay declared, so the rule that a dropped column must remain
  // in columns is met, and the refusal comes from the key rule.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"keyspace": "ks", "table": "t", "columns": [["k", "int"], ["c", "int"]], "partition_keys": ["k"],
           "clustering_keys": [["c", "int"]], "dropped_columns": {"k": 5}})",
       "partition"},
      {R"({"keyspace": "ks", "tables": [{"name": "t", "columns": [["k", "int"], ["c", "int"]], "partition_keys": ["k"],
           "clustering_keys": [["c", "int"]], "dropped_columns": {"c": 5}}]})",
       "clustering"},
  };
  for (const auto& [doc, kind] : cases) {
    auto loaded = load(doc);
    ASSERT_FALSE(loaded.has_value());
    // The kind also picks the column name, k for a partition key and c for a clustering key, so a
    // new case has to keep to these names. The text is the same for both shapes.
    EXPECT_EQ(loaded.error().to_string(), "Schema error: \"dropped_columns\" of table ks.t names '" +
                                              std::string(kind == "partition" ? "k" : "c") + "', a " + kind +
                                              " key column: a key column cannot be dropped");
  }
}


TEST_F(JsonLoaderTest, ReportsEveryFailure) {
  // COLUMN marks the place of one column's JSON. It is in upper case so that the search for it
  // cannot stop at the key "columns" that comes before it.
  const std::string full_table_with = R"({"keyspace": "ks", "tables": [{"name": "t", "columns": [COLUMN], "partition_keys": ["id"]}]})";
  auto with_column = [&](std::string column) {
    auto s = full_table_with;
    // 6 is the length of COLUMN. The replacement works on a copy, so the template still holds its
    // marker for the next case.
    s.replace(s.find("COLUMN"), 6, column);
    return s;
  };
  // Lists nested 127 deep are within the limit and 128 are not. The bad text fails at column 128,
  // on the bracket that goes one level too deep and before any closing bracket is read. The good
  // text parses to its end and is refused only for its shape.
  std::string deep_ok(127, '[');
  deep_ok += std::string(127, ']');
  std::string deep_bad(128, '[');
  deep_bad += std::string(128, ']');
  const std::vector<JsonErrorCase> cases = {
      {"empty", "", "EOF while parsing a value at line 1 column 0"},
      {"unclosed object", "{\"keyspace\": \"ks\"", "EOF while parsing an object at line 1 column 17"},
      {"unclosed list", "[\"ks\"", "EOF while parsing a list at line 1 column 5"},
      {"unclosed string", "{\"keyspace", "EOF while parsing a string at line 1 column 10"},
      {"byte order mark", "\xEF\xBB\xBF{}",
       "expected value at line 1 column 1: the file begins with a byte-order mark (U+FEFF), which JSON text may not: "
       "save it as UTF-8 without one"},
      {"missing colon", "{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"list comma", "[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"object comma", "{\"a\": 1\n \"b\": 2}", "expected `,` or `}` at line 2 column 2"},
      {"bad ident", "[tru]", "expected ident at line 1 column 5"},
      {"bad value", "[+1]", "expected value at line 1 column 2"},
      {"bad escape", R"(["\q"])", "invalid escape at line 1 column 4"},
      {"bad number", "[01]", "invalid number at line 1 column 3"},
      {"bad fraction", "[1.x]", "invalid number at line 1 column 4"},
      {"huge number", "[1e400]", "number out of range at line 1 column 7"},
      {"control character", "[\"a\tb\"]", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 4"},
      {"key not string", "{1: 2}", "key must be a string at line 1 column 2"},
      {"lone trail surrogate", R"(["\udc00"])", "lone leading surrogate in hex escape at line 1 column 8"},
      {"lead without trail", R"(["\ud800x"])", "unexpected end of hex escape at line 1 column 9"},
      {"lead with bad trail", R"(["\ud800\u0041"])", "lone leading surrogate in hex escape at line 1 column 14"},
      {"trailing comma list", "[1,]", "trailing comma at line 1 column 4"},
      {"trailing comma object", "{\"a\": 1,}", "trailing comma at line 1 column 9"},
      {"trailing word", "{\"keyspace\": \"ks\"}\nword", "trailing characters at line 2 column 1"},
      {"nesting 128", deep_bad, "recursion limit exceeded at line 1 column 128"},
      {"nesting 127", deep_ok, no_shape(kExpectedKeys)},
      {"number document", "5", no_shape(kExpectedKeys)},
      {"both type keys", with_column(R"({"name": "id", "type": "int", "data_type": "int"})"),
       no_shape(R"("tables"[0]."columns"[0]: "type" and "data_type" are one key, given twice)")},
      {"null nullable", with_column(R"({"name": "id", "type": "int", "nullable": null})"),
       no_shape(R"("tables"[0]."columns"[0]."nullable": expected true or false)")},
      {"string nullable", with_column(R"({"name": "id", "type": "int", "nullable": "yes"})"),
       no_shape(R"("tables"[0]."columns"[0]."nullable": expected true or false)")},
      {"numeric key name",
       R"({"keyspace": "ks", "tables": [{"name": "t", "columns": [["id", "int"]], "partition_keys": [1]}]})",
       no_shape(R"("tables"[0]."partition_keys"[0]: expected a string)")},
      {"fractional drop",
       R"({"keyspace": "ks", "tables": [{"name": "t", "columns": [["id", "int"]], "partition_keys": ["id"], "dropped_columns": {"id": 1.5}}]})",
       no_shape(R"("tables"[0]."dropped_columns"."id": expected the drop time in microseconds, an integer)")},
      {"too many elements", with_column(R"(["id", "int", true, 4])"),
       no_shape(R"("tables"[0]."columns"[0]: a list of 4 values where the record has 3)")},
      {"order number",
       R"({"keyspace": "ks", "tables": [{"name": "t", "columns": [["id", "int"]], "partition_keys": ["id"], "clustering_keys": [["id", "int", 1]]}]})",
       no_shape(R"("tables"[0]."clustering_keys"[0][2]: expected a string or null)")},
      {"no shape, then trailing text", "5 x", no_shape(kExpectedKeys)},
      {"minimal without keys", R"({"keyspace": "ks", "table": "t", "columns": [["id", "int"]]})",
       "Schema error: Table must have partition_keys or primary_key", false},
      {"full without keys", R"({"keyspace": "ks", "tables": [{"name": "t", "columns": [["id", "int"]]}]})",
       "Schema error: Table 't' must have partition_keys or primary_key", false},
      {"minimal key not a column", R"({"keyspace": "ks", "table": "t", "columns": [["ID", "int"]], "partition_keys": ["id"]})",
       "Schema error: Partition key 'id' not found in columns", false},
      {"full key not a column", R"({"keyspace": "ks", "tables": [{"name": "t", "columns": [["ID", "int"]], "partition_keys": ["id"]}]})",
       "Schema error: Partition key 'id' not found in columns of table 't'", false},
      {"full clustering key not a column",
       R"({"keyspace": "ks", "tables": [{"name": "t", "columns": [["id", "int"]], "partition_keys": ["id"], "clustering_keys": [["c", "int"]]}]})",
       "Schema error: Clustering key 'c' not found in columns of table 't'", false},
      {"empty keyspace", R"({"keyspace": "", "table": "t", "columns": [["id", "int"]], "partition_keys": ["id"]})",
       "Schema error: Keyspace name cannot be empty", false},
      {"dropped column undeclared",
       R"({"keyspace": "ks", "table": "t", "columns": [["id", "int"]], "partition_keys": ["id"], "dropped_columns": {"gone": 1}})",
       "Schema error: dropped column 'gone' must remain declared in `columns` (with its type) so its cells can be "
       "decoded and purged during compaction; a dropped column present only in `dropped_columns` cannot be decoded",
       false},
      {"keyspace reaching out", R"({"keyspace": "..", "table": "t", "columns": [["id", "int"]], "partition_keys": ["id"]})",
       "Schema error: Invalid keyspace name '..': only letters, digits and underscores are allowed", false},
      {"table reaching out", R"({"keyspace": "ks", "table": "a/b", "columns": [["id", "int"]], "partition_keys": ["id"]})",
       "Schema error: Invalid table name 'a/b': only letters, digits and underscores are allowed", false},
  };
  // Where a document has two faults, the order of the stages decides. `5 x` fits no shape, which
  // is reported before the trailing x, while `{"keyspace": "ks"}` decodes as an empty schema, so
  // the word after it is reported before the lack of tables. The fractional drop names the key
  // column id, but its value fails the shape before the key rule is reached. Names are compared
  // with their letter case, so a column ID does not serve the key id.
  expect_refused(cases);
}

// A column's type is prepared as Cassandra prepares it, and refused in its
// words, the column named; a vector of counters is taken, as Cassandra 5.0
// takes it.
TEST_F(JsonLoaderTest, ColumnTypesCassandraDoesNotPrepareAreRefused) {
  // fmt turns doubled braces into single ones, so only the {} in the place of v's type is filled
  // in. The type goes inside a JSON string and therefore must not contain a quote.
  const auto table_with = [](std::string_view type) {
    return fmt::format(R"({{"keyspace": "ks", "table": "t", "partition_keys": ["k"],
                           "columns": [["k", "int"], ["v", "{}"]]}})",
                       type);
  };
  // Many of these messages show the type twice, first as the file wrote it and then as the loader
  // prints it, so set<COUNTER> is explained as set<counter>. Faults are found at depth:
  // list<vector<float, 0>> is refused for the vector inside the list. In list<frozen<counter>> the
  // misuse of frozen is reported and not the counter in a collection. The type address is declared
  // nowhere in the document, yet the reason given is that a user type has to be frozen there.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"list<counter>", "Counters are not allowed inside collections: list<counter>"},
      {"set<COUNTER>", "Counters are not allowed inside collections: set<counter>"},
      {"map<text, counter>", "Counters are not allowed inside collections: map<text, counter>"},
      {"frozen<map<counter, int>>", "Counters are not allowed inside collections: frozen<map<counter, int>>"},
      {"tuple<int, counter>", "Counters are not allowed inside tuples"},
      {"vector<float, 0>", "vectors may only have positive dimensions; given 0"},
      {"vector<float, -1>", "vectors may only have positive dimensions; given -1"},
      {"list<vector<float, 0>>", "vectors may only have positive dimensions; given 0"},
      {"list<list<int>>", "Non-frozen collections are not allowed inside collections: list<list<int>>"},
      {"map<int, address>", "Non-frozen UDTs are not allowed inside collections: map<int, address>"},
      {"set<duration>", "Durations are not allowed inside sets: set<duration>"},
      {"map<duration, int>", "Durations are not allowed as map keys: map<duration, int>"},
      {"frozen<int>", "frozen<> is only allowed on collections, tuples, and user-defined types (got int)"},
      {"list<frozen<counter>>", "frozen<> is only allowed on collections, tuples, and user-defined types (got counter)"},
  };
  for (const auto& [type, why] : refused) {
    SCOPED_TRACE(type);
    auto loaded = load(table_with(type));
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().to_string(),
              fmt::format("Schema error: Invalid data type '{}' for column 'v' of table 'ks.t': {}", type, why));
  }
  // The ban on counters inside collections and tuples does not reach the elements of a vector, not
  // even when the vector itself sits in a list. The column keeps its type as the text the file
  // gave.
  for (const std::string type : {"vector<counter, 2>", "list<vector<counter, 2>>"}) {
    auto loaded = load(table_with(type));
    ASSERT_TRUE(loaded.has_value()) << type << ": " << loaded.error().to_string();
    EXPECT_EQ(loaded->tables.at("ks.t").columns[1].data_type, type);
  }
}

// A table is checked as Cassandra checks one it builds, where the rule
// means the same for a JSON table (it has no static columns and no
// CLUSTERING ORDER BY): the primary key's column types, counters beside
// other columns; a clustering key's order is ASC or DESC, in any case.
TEST_F(JsonLoaderTest, TablesCassandraDoesNotBuildAreRefused) {
  // Both arguments are raw JSON: the columns without their outer brackets, the keys as whole
  // members. That lets a case decide which key members the table has at all.
  const auto table_with = [](std::string_view columns, std::string_view keys) {
    return fmt::format(R"({{"keyspace": "ks", "table": "t", "columns": [{}], {}}})", columns, keys);
  };
  const std::string clustering_c = R"("partition_keys": ["k"], "clustering_keys": [["c", "int"]])";
  // Each case is built to break one rule. The table with a counter key has only counter columns,
  // so it is refused for the key and not for mixing. An empty order string is refused like any
  // other unknown word and is not taken as ascending, unlike null.
  const std::vector<std::tuple<std::string, std::string, std::string>> refused = {
      {R"(["k", "list<int>"], ["v", "int"])", R"("partition_keys": ["k"])",
       "Invalid non-frozen collection type list<int> for PRIMARY KEY column 'k'"},
      {R"(["k", "int"], ["c", "duration"])", R"("partition_keys": ["k"], "clustering_keys": [["c", "duration"]])",
       "duration type is not supported for PRIMARY KEY column 'c'"},
      {R"(["k", "counter"], ["v", "counter"])", R"("partition_keys": ["k"])",
       "counter type is not supported for PRIMARY KEY column 'k'"},
      {R"(["k", "int"], ["c", "int"], ["v", "counter"], ["w", "text"])", clustering_c,
       "Cannot mix counter and non counter columns in the same table"},
      {R"(["k", "int"], ["c", "int"])",
       R"("partition_keys": ["k"], "clustering_keys": [{"name": "c", "type": "int", "order": "DOWN"}])",
       "Clustering key 'c' of table 'ks.t' has the order \"DOWN\" in \"clustering_keys\": give \"ASC\" or \"DESC\""},
      {R"(["k", "int"], ["c", "int"])",
       R"("partition_keys": ["k"], "clustering_keys": [{"name": "c", "type": "int", "order": "descending"}])",
       "Clustering key 'c' of table 'ks.t' has the order \"descending\" in \"clustering_keys\": give \"ASC\" or "
       "\"DESC\""},
      {R"(["k", "int"], ["c", "int"])",
       R"("partition_keys": ["k"], "clustering_keys": [{"name": "c", "type": "int", "order": ""}])",
       "Clustering key 'c' of table 'ks.t' has the order \"\" in \"clustering_keys\": give \"ASC\" or \"DESC\""},
  };
  for (const auto& [columns, keys, why] : refused) {
    SCOPED_TRACE(columns + " " + keys);
    auto loaded = load(table_with(columns, keys));
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().to_string(), "Schema error: " + why);
  }
  // The mixing rule looks only at columns outside the primary key: k and c are int, while v and w
  // are both counters, so the table loads.
  auto counters = load(table_with(R"(["k", "int"], ["c", "int"], ["v", "counter"], ["w", "counter"])", clustering_c));
  ASSERT_TRUE(counters.has_value()) << counters.error().to_string();
  // Of a file's several tables, the refusal names the one refused.
  auto several = load(R"({"keyspace": "ks", "tables": [
      {"name": "a", "columns": [["k", "int"], ["v", "counter"]], "partition_keys": ["k"]},
      {"name": "b", "columns": [["k", "counter"], ["v", "counter"]], "partition_keys": ["k"]}]})");
  ASSERT_FALSE(several.has_value());
  EXPECT_EQ(several.error().to_string(),
            "Schema error: counter type is not supported for PRIMARY KEY column 'k' (table 'ks.b')");
}

// A user type's fields are checked as Cassandra checks them as it creates
// the type: no field a counter, then each field's type in declaration
// order; the refusal names the type and its place.
TEST_F(JsonLoaderTest, UserTypeFieldsCassandraRefusesAreRefused) {
  // Table t is in list form (name, columns, partition keys) and has nothing wrong with it, so a
  // refusal has to come from the type u.
  const auto type_with = [](std::string_view fields) {
    return fmt::format(R"({{"keyspace": "ks", "udts": [{{"name": "u", "fields": [{}]}}],
                           "tables": [["t", [["k", "int"]], ["k"]]]}})",
                       fields);
  };
  // The last two cases show two passes over the fields. Field a has a vector of dimension 0 in
  // both. When b is a plain counter, the first pass over all the fields reports it, although a
  // comes earlier. When b is list<counter>, the first pass finds no field that is itself a
  // counter, and the second goes in declaration order and stops at a.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {R"(["a", "list<counter>"])", "Counters are not allowed inside collections: list<counter>"},
      {R"(["a", "tuple<int, counter>"])", "Counters are not allowed inside tuples"},
      {R"(["a", "vector<float, 0>"], ["b", "counter"])", "A user type cannot contain counters"},
      {R"(["a", "vector<float, 0>"], ["b", "list<counter>"])", "vectors may only have positive dimensions; given 0"},
  };
  for (const auto& [fields, why] : refused) {
    SCOPED_TRACE(fields);
    auto loaded = load(type_with(fields));
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().to_string(),
              fmt::format("Schema error: {} (type 'u', \"udts\"[0] of keyspace ks)", why));
  }
  // A vector of counters is not itself a counter, so the first pass lets it through, and the type
  // check accepts it as it does for a table's column.
  auto loaded = load(type_with(R"(["a", "vector<counter, 2>"])"));
  ASSERT_TRUE(loaded.has_value()) << loaded.error().to_string();
  EXPECT_EQ(loaded->udts.size(), 1U);
}

// A clustering key gives its column's type again: another type than the
// column's is refused, naming the column and both types; the same type
// written otherwise (varchar for text, a descending marshal class) is one.
TEST_F(JsonLoaderTest, AClusteringKeyOfAnotherTypeThanItsColumnIsRefused) {
  // A clustering key in list form is name, type, order. The order is fixed as "DESC", so a
  // document that loads has to come out descending however its key type is spelled.
  const auto table_with = [](std::string_view column_type, std::string_view key_type) {
    return fmt::format(R"({{"keyspace": "ks", "tables": [{{"name": "t", "partition_keys": ["k"],
                           "columns": [["k", "int"], ["c", "{}"]], "clustering_keys": [["c", "{}", "DESC"]]}}]}})",
                       column_type, key_type);
  };
  // Both types are valid for a clustering key taken alone; it is the disagreement that refuses the
  // table, and the loader does not pick one of them.
  auto clash = load(table_with("int", "text"));
  ASSERT_FALSE(clash.has_value());
  EXPECT_EQ(clash.error().to_string(),
            "Schema error: Clustering key 'c' of table 'ks.t' is declared as text in \"clustering_keys\" and as int "
            "in \"columns\": give the column one type");
  // Types are compared by meaning and not by text: varchar is another name for text, INT differs
  // from int only in case, and Int32Type is the marshal class of int. ReversedType marks
  // descending order by itself, and together with "DESC" it still gives descending, not a double
  // reversal.
  for (const auto& [column_type, key_type] : std::vector<std::pair<std::string, std::string>>{
           {"text", "varchar"}, {"int", "INT"}, {"int", "org.apache.cassandra.db.marshal.ReversedType(Int32Type)"}}) {
    auto loaded = load(table_with(column_type, key_type));
    ASSERT_TRUE(loaded.has_value()) << key_type << ": " << loaded.error().to_string();
    EXPECT_EQ(loaded->tables.at("ks.t").clustering_keys[0].order, ClusteringOrder::Desc);
  }
}

// A refusal carries the keys the file passed over that likely mean
// another, with their places, beside its own text: the misspelling is
// most often why it is refused. Keys no near key explains are not named.
TEST_F(JsonLoaderTest, RefusalsNameTheKeysTheyPassedOverThatLikelyMeanAnother) {
  // The note stands in brackets after the reason, with a semicolon between keys. In the first case
  // partition_key is one letter away from partition_keys and is named, while extra is near no key
  // and is left out. The first and last cases pass the shape and fail later, so they carry no
  // path. In the last one udts is spelled correctly but belongs to the other shape, and the note
  // says where user types are declared instead.
  const std::vector<JsonErrorCase> cases = {
      {"a misspelt optional key",
       R"({"keyspace": "ks", "table": "t", "columns": [["k", "int"]], "partition_key": ["k"], "extra": 1})",
       "Schema error: Table must have partition_keys or primary_key (ignored: the key \"partition_key\" at the top "
       "level, which is no key of a single-table schema: did you mean \"partition_keys\"?)",
       false},
      {"a misspelt required key",
       R"({"keyspace": "ks", "table": "t", "columns": [["k", "int"], {"name": "v", "typ": "int"}],
           "partition_keys": ["k"]})",
       no_shape(R"("columns"[1]: lacks "type" (ignored: the key "typ" at "columns"[1], which is no key of a column: )"
                R"(did you mean "type"?))")},
      {"a misspelt key in a keyspace schema",
       R"({"keyspace": "ks", "tables": [{"name": "t", "columns": [{"name": "k", "tpye": "int"}],
           "partition_keys": ["k"]}]})",
       no_shape(R"("tables"[0]."columns"[0]: lacks "type" (ignored: the key "tpye" at "tables"[0]."columns"[0], )"
                R"(which is no key of a column: did you mean "type"?))")},
      {"a keyspace schema of misspelt keys only",
       R"({"keyspace": "ks", "udt": [{"name": "u", "fields": [["a", "int"]]}]})",
       no_shape(std::string(kExpectedKeys) + R"( (ignored: the key "udt" at the top level, which is no key of a )"
                                             R"(keyspace schema: did you mean "udts"?))")},
      {"keys of neither shape",
       R"({"keyspce": "ks", "tabels": [{"name": "t", "columns": [["k", "int"]], "partition_keys": ["k"]}]})",
       no_shape(std::string(kExpectedKeys) +
                R"( (ignored: the key "keyspce" at the top level, which is no key of a keyspace schema: did you )"
                R"(mean "keyspace"?; the key "tabels" at the top level, which is no key of a keyspace schema: did you )"
                R"(mean "tables"?))")},
      {"user types in a single-table schema",
       R"({"keyspace": "ks", "table": "t", "udts": [], "columns": [["k", "int"]], "partition_keys": ["id"]})",
       "Schema error: Partition key 'id' not found in columns (ignored: the key \"udts\" at the top level, which is "
       "no key of a single-table schema: user types, and more than one table, are declared in a keyspace schema, "
       "{\"keyspace\", \"udts\", \"tables\"}, each table named by \"name\")",
       false},
  };
  expect_refused(cases);
  // Loaded, the file keeps the note for a refusal of what it declares.
  auto loaded = load(R"({"keyspace": "ks", "udt": [], "tables": [["t", [["k", "int"]], ["k"]]]})");
  ASSERT_TRUE(loaded.has_value()) << loaded.error().to_string();
  // The note begins with a blank and brings its own brackets, so it can be joined straight onto
  // the end of another message.
  EXPECT_EQ(loaded->ignored_keys_note, R"( (ignored: the key "udt" at the top level, which is no key of a keyspace )"
                                       R"(schema: did you mean "udts"?))");
}

TEST_F(JsonLoaderTest, BadTypeFieldFailsBeforeAnyTable) {
  // This document has two faults: table t names no partition key, and field y of type b is a map
  // with one argument instead of two. The tables come first in the text, so the place in the file
  // cannot be why the type is checked first.
  auto loaded = load(R"({"keyspace": "ks",
      "tables": [{"name": "t", "columns": [["id", "int"]]}],
      "udts": [{"name": "a", "fields": [["x", "int"]]}, {"name": "b", "fields": [["y", "map<int>"]]}]})");
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().kind(), ErrorKind::Schema);
  // The first search shows that the document got past its syntax and shape, the second that the
  // table's missing keys were not what stopped the load.
  EXPECT_EQ(loaded.error().to_string().find("Invalid JSON"), std::string::npos);
  EXPECT_EQ(loaded.error().to_string().find("partition_keys"), std::string::npos);
}

TEST_F(JsonLoaderTest, UnreadableFilesAreIoErrors) {
  // The error keeps the system's error number but not the path, so a caller that wants to name the
  // file has to add it.
  auto missing = load_json_schema_file(dir_.path() / "missing.json");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), ErrorKind::Io);
  EXPECT_EQ(missing.error().os_errno(), ENOENT);
  EXPECT_EQ(missing.error().to_string().find("missing.json"), std::string::npos);

  // A directory does exist, so the failure differs from that of a missing file: the number is
  // EISDIR, not ENOENT.
  auto directory = load_json_schema_file(dir_.path());
  ASSERT_FALSE(directory.has_value());
  EXPECT_EQ(directory.error().kind(), ErrorKind::Io);
  EXPECT_EQ(directory.error().os_errno(), EISDIR);

  // E9 is a letter in Latin-1, but in UTF-8 it only begins a longer sequence, and here a quote
  // follows. The index counts from zero: the value's opening quote is byte 13, c, a and f are 14
  // to 16, and the bad byte is 17. The encoding is judged before the shape, since this document
  // names no table and would be refused for that too.
  auto latin1 = load("{\"keyspace\": \"caf\xE9\"}");
  ASSERT_FALSE(latin1.has_value());
  EXPECT_EQ(latin1.error().to_string(),
            "I/O error: stream did not contain valid UTF-8: invalid utf-8 sequence of 1 bytes from index 17 (line 1)");
}

TEST_F(JsonLoaderTest, TrailingNewlineLoads) {
  // The newline after the document counts as blank space and not as trailing characters. The one
  // type, in list form, is enough for the file to define something, so no table is needed.
  auto loaded = load("{\"keyspace\": \"ks\", \"udts\": [[\"u\", [[\"a\", \"int\"]]]]}\n");
  EXPECT_TRUE(loaded.has_value());
}

// A key no record has is ignored and told: the nearest key of the record
// (letter case aside, an edit or two away, not one it was given) where one
// is, none where two are as near, and the first 20 of a file, then a count.
TEST_F(JsonLoaderTest, KeysNoRecordHasAreToldWithTheNearestKey) {
  std::string extra;
  // These 23 keys and the three misspelt ones in the document make 26. The first 20 get a warning
  // each and one more line counts the other 6, which gives the 21 expected below.
  for (int i = 0; i < 23; ++i) extra += ", \"note" + std::to_string(i) + "\": 1";
  auto loaded = load(R"({"keyspace": "ks", "tables": [{"name": "t", "columns": [["k", "int"]],
                         "partition_keys": ["k"], "primary_key": [], "PRIMARY_KEYS": [], "clustering_key": []}],
                         "udts": [{"name": "u", "fields": [{"name": "a", "type": "int", "nullable": true,
                         "nulable": false}]}])" + extra + "}");
  ASSERT_TRUE(loaded.has_value()) << loaded.error().to_string();
  const auto& told = loaded->warnings;
  ASSERT_EQ(told.size(), 21U);
  // With case set aside, PRIMARY_KEYS is one letter away from primary_key, but the table already
  // gives that key, even if empty, so it is not suggested and the table's keys are listed instead.
  // The warning for nulable lists keys for the same reason: its field already has nullable.
  EXPECT_EQ(told[0], R"(Ignoring the key "PRIMARY_KEYS" at "tables"[0], which is no key of a table, whose keys are )"
                     R"("name", "columns", "partition_keys", "primary_key", "clustering_keys", "dropped_columns")");
  // One letter is missing here as well, but the table does not give clustering_keys, so that key
  // is free to be suggested.
  EXPECT_EQ(told[1], R"(Ignoring the key "clustering_key" at "tables"[0], which is no key of a table: did you mean )"
                     R"("clustering_keys"?)");
  EXPECT_EQ(told[2], R"(Ignoring the key "nulable" at "udts"[0]."fields"[0], which is no key of a user type's )"
                     R"(field, whose keys are "name", "type" (or "data_type"), "nullable")");
  // The three keys inside records come first, so note0 is the fourth warning. note0 to note16 fill
  // the 17 places left of the 20, and note17 to note22 are the 6 that are only counted.
  EXPECT_EQ(told[3], R"(Ignoring the key "note0" at the top level, which is no key of a keyspace schema, whose keys )"
                     R"(are "keyspace", "udts", "tables")");
  EXPECT_EQ(told[20], "Ignoring 6 more keys that no record of a JSON schema has");
  // The same document, keys misspelt nowhere: nothing is told.
  auto clean = load(R"({"keyspace": "ks", "tables": [["t", [["k", "int"]], ["k"]]]})");
  ASSERT_TRUE(clean.has_value());
  EXPECT_TRUE(clean->warnings.empty());
}

}  // namespace
}  // namespace hx
