#include "schema/files/json_loader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support/temp_dir.h"

namespace hx {
namespace {

class JsonLoaderTest : public ::testing::Test {
 protected:
  Result<LoadedSchemas> load(std::string_view content) { return load_json_schema_file(dir_.write("s.json", content)); }
  std::string prefix() const { return "Schema error: Invalid JSON in " + (dir_.path() / "s.json").string() + ": "; }

  test::TempDir dir_;
};

constexpr std::string_view kNoShape = "data did not match any variant of untagged enum JsonSchemaFormat";

TEST_F(JsonLoaderTest, LoadsMinimalTable) {
  auto loaded = load(R"({"keyspace": "ks", "table": "t", "columns": [{"name": "id", "type": "int"}],
                         "partition_keys": ["id"]})");
  ASSERT_TRUE(loaded.has_value()) << loaded.error().to_string();
  EXPECT_EQ(loaded->keyspace, "ks");
  ASSERT_EQ(loaded->tables.count("ks.t"), 1U);
  const auto& t = loaded->tables.at("ks.t");
  EXPECT_EQ(t.partition_keys, (std::vector<KeyColumn>{{"id", "int", 0}}));
  EXPECT_EQ(t.columns, (std::vector<ColumnSchema>{{"id", "int", false, false}}));
  EXPECT_TRUE(t.clustering_keys.empty());
  EXPECT_TRUE(t.options.empty());
  EXPECT_TRUE(t.dropped_columns.empty());
  EXPECT_TRUE(loaded->udts.empty());
}

TEST_F(JsonLoaderTest, PrimaryKeyAndPositionalForms) {
  auto primary = load(R"({"keyspace": "ks", "table": "t", "partition_keys": [],
      "columns": [{"name": "id", "data_type": "int", "nullable": true, "extra": [1, {"x": null}]},
                  ["b", "text"]],
      "primary_key": ["id", "b"],
      "clustering_keys": [["c", "int"]], "ignored": {"deep": [true]}})");
  ASSERT_FALSE(primary.has_value());  // clustering key c is not a column
  EXPECT_EQ(primary.error().to_string(), "Schema error: Clustering key 'c' not found in columns list");

  auto ok = load(R"({"keyspace": "ks", "table": "t",
      "columns": [{"name": "id", "data_type": "int", "nullable": true}, ["b", "text", false]],
      "primary_key": ["id", "b"], "dropped_columns": {"b": 5, "b": -7}})");
  ASSERT_TRUE(ok.has_value()) << ok.error().to_string();
  const auto& t = ok->tables.at("ks.t");
  EXPECT_EQ(t.partition_keys, (std::vector<KeyColumn>{{"id", "int", 0}, {"b", "text", 1}}));
  EXPECT_TRUE(t.clustering_keys.empty());
  EXPECT_TRUE(t.columns[0].nullable);
  EXPECT_EQ(t.dropped_columns.at("b"), -7);

  auto positional = load(R"(["ks", "t", [["id", "int"]], ["id"]])");
  ASSERT_TRUE(positional.has_value()) << positional.error().to_string();
  EXPECT_EQ(positional->tables.at("ks.t").partition_keys, (std::vector<KeyColumn>{{"id", "int", 0}}));
}

TEST_F(JsonLoaderTest, LoadsFullSchema) {
  auto loaded = load(R"({"keyspace": "shop", "udts": [
        {"name": "address", "fields": [{"name": "street", "type": "text"}, {"name": "zip", "type": "int", "nullable": false}]},
        {"name": "address", "fields": [["street", "text"]]}],
      "tables": [
        {"name": "orders", "columns": [{"name": "id", "type": "uuid"}, {"name": "at", "type": "timestamp"},
                                       {"name": "ship_to", "type": "frozen<address>"}],
         "partition_keys": ["id"], "clustering_keys": [{"name": "at", "type": "timestamp", "order": "desc"}]},
        {"name": "orders", "columns": [{"name": "k", "type": "int"}], "partition_keys": ["k"]},
        {"name": "items", "columns": [{"name": "k", "type": "int"}, {"name": "c", "type": "int"}],
         "partition_keys": ["k"], "clustering_keys": [{"name": "c", "type": "int", "order": "Descending"}]}]})");
  ASSERT_TRUE(loaded.has_value()) << loaded.error().to_string();
  EXPECT_EQ(loaded->keyspace, "shop");
  ASSERT_EQ(loaded->udts.size(), 1U);
  const auto& address = loaded->udts.at("shop.address");
  ASSERT_EQ(address.fields.size(), 1U);  // the later definition wins
  EXPECT_EQ(address.fields[0].field_type, CqlType(CqlType::Kind::Text));
  EXPECT_TRUE(address.fields[0].nullable);
  ASSERT_EQ(loaded->tables.size(), 2U);
  EXPECT_EQ(loaded->tables.at("shop.orders").columns.size(), 1U);  // the later table wins
  EXPECT_EQ(loaded->tables.at("shop.items").clustering_keys[0].order, ClusteringOrder::Asc);
}

struct OrderCase {
  std::string order_json;
  ClusteringOrder expected;
};

TEST_F(JsonLoaderTest, ClusteringOrderText) {
  const std::vector<OrderCase> cases = {
      {R"("desc")", ClusteringOrder::Desc}, {R"("Desc")", ClusteringOrder::Desc}, {R"("DESC")", ClusteringOrder::Desc},
      {R"("descending")", ClusteringOrder::Asc}, {R"("asc")", ClusteringOrder::Asc}, {R"("")", ClusteringOrder::Asc},
      {"null", ClusteringOrder::Asc},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.order_json);
    auto loaded = load(R"({"keyspace": "ks", "table": "t", "columns": [["k", "int"], ["c", "int"]],
        "partition_keys": ["k"], "clustering_keys": [{"name": "c", "type": "int", "order": )" + c.order_json + "}]}");
    ASSERT_TRUE(loaded.has_value()) << loaded.error().to_string();
    EXPECT_EQ(loaded->tables.at("ks.t").clustering_keys[0].order, c.expected);
  }
}

TEST_F(JsonLoaderTest, FallsBackToAnEmptyFullSchema) {
  for (const std::string doc : {R"({"keyspace": "ks", "table": "t"})", R"({"keyspace": "ks"})", R"(["ks"])",
                                R"({"keyspace": "ks", "table": "t", "columns": [{"name": "a", "type": "int", "data_type": "int"}]})"}) {
    SCOPED_TRACE(doc);
    auto loaded = load(doc);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().to_string();
    EXPECT_TRUE(loaded->tables.empty());
    EXPECT_TRUE(loaded->udts.empty());
  }
  auto minimal_wins = load(R"({"keyspace": "ks", "table": "t", "columns": [["k", "int"]], "partition_keys": ["k"],
                               "tables": 5, "udts": "x"})");
  ASSERT_TRUE(minimal_wins.has_value());
  EXPECT_EQ(minimal_wins->tables.size(), 1U);
}

struct JsonErrorCase {
  std::string label;
  std::string content;
  std::string message;  // after the "Invalid JSON in {path}: " prefix when `invalid_json`
  bool invalid_json = true;
};

TEST_F(JsonLoaderTest, ReportsEveryFailure) {
  const std::string full_table_with = R"({"keyspace": "ks", "tables": [{"name": "t", "columns": [COLUMN], "partition_keys": ["id"]}]})";
  auto with_column = [&](std::string column) {
    auto s = full_table_with;
    s.replace(s.find("COLUMN"), 6, column);
    return s;
  };
  std::string deep_ok(127, '[');
  deep_ok += std::string(127, ']');
  std::string deep_bad(128, '[');
  deep_bad += std::string(128, ']');
  const std::vector<JsonErrorCase> cases = {
      {"empty", "", "EOF while parsing a value at line 1 column 0"},
      {"unclosed object", "{\"keyspace\": \"ks\"", "EOF while parsing an object at line 1 column 17"},
      {"unclosed list", "[\"ks\"", "EOF while parsing a list at line 1 column 5"},
      {"unclosed string", "{\"keyspace", "EOF while parsing a string at line 1 column 10"},
      {"byte order mark", "\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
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
      {"nesting 127", deep_ok, std::string(kNoShape)},
      {"number document", "5", std::string(kNoShape)},
      {"both type keys", with_column(R"({"name": "id", "type": "int", "data_type": "int"})"), std::string(kNoShape)},
      {"null nullable", with_column(R"({"name": "id", "type": "int", "nullable": null})"), std::string(kNoShape)},
      {"string nullable", with_column(R"({"name": "id", "type": "int", "nullable": "yes"})"), std::string(kNoShape)},
      {"numeric key name",
       R"({"keyspace": "ks", "tables": [{"name": "t", "columns": [["id", "int"]], "partition_keys": [1]}]})",
       std::string(kNoShape)},
      {"fractional drop",
       R"({"keyspace": "ks", "tables": [{"name": "t", "columns": [["id", "int"]], "partition_keys": ["id"], "dropped_columns": {"id": 1.5}}]})",
       std::string(kNoShape)},
      {"too many elements", with_column(R"(["id", "int", true, 4])"), std::string(kNoShape)},
      {"order number",
       R"({"keyspace": "ks", "tables": [{"name": "t", "columns": [["id", "int"]], "partition_keys": ["id"], "clustering_keys": [["id", "int", 1]]}]})",
       std::string(kNoShape)},
      {"no shape, then trailing text", "5 x", std::string(kNoShape)},
      {"minimal without keys", R"({"keyspace": "ks", "table": "t", "columns": [["id", "int"]]})",
       "Schema error: Table must have partition_keys or primary_key", false},
      {"full without keys", R"({"keyspace": "ks", "tables": [{"name": "t", "columns": [["id", "int"]]}]})",
       "Schema error: Table 't' must have partition_keys or primary_key", false},
      {"minimal key not a column", R"({"keyspace": "ks", "table": "t", "columns": [["ID", "int"]], "partition_keys": ["id"]})",
       "Schema error: Partition key 'id' not found in columns", false},
      {"full key not a column", R"({"keyspace": "ks", "tables": [{"name": "t", "columns": [["ID", "int"]], "partition_keys": ["id"]}]})",
       "Schema error: Partition key 'id' not found in columns of table 't'", false},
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
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto loaded = load(c.content);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().kind(), ErrorKind::Schema);
    EXPECT_EQ(loaded.error().to_string(), c.invalid_json ? prefix() + c.message : c.message);
  }
}

TEST_F(JsonLoaderTest, BadTypeFieldFailsBeforeAnyTable) {
  auto loaded = load(R"({"keyspace": "ks",
      "tables": [{"name": "t", "columns": [["id", "int"]]}],
      "udts": [{"name": "a", "fields": [["x", "int"]]}, {"name": "b", "fields": [["y", "map<int>"]]}]})");
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().kind(), ErrorKind::Schema);
  EXPECT_EQ(loaded.error().to_string().find("Invalid JSON"), std::string::npos);
  EXPECT_EQ(loaded.error().to_string().find("partition_keys"), std::string::npos);
}

TEST_F(JsonLoaderTest, UnreadableFilesAreIoErrors) {
  auto missing = load_json_schema_file(dir_.path() / "missing.json");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), ErrorKind::Io);
  EXPECT_EQ(missing.error().os_errno(), ENOENT);
  EXPECT_EQ(missing.error().to_string().find("missing.json"), std::string::npos);

  auto directory = load_json_schema_file(dir_.path());
  ASSERT_FALSE(directory.has_value());
  EXPECT_EQ(directory.error().kind(), ErrorKind::Io);
  EXPECT_EQ(directory.error().os_errno(), EISDIR);

  auto latin1 = load("{\"keyspace\": \"caf\xE9\"}");
  ASSERT_FALSE(latin1.has_value());
  EXPECT_EQ(latin1.error().to_string(), "I/O error: stream did not contain valid UTF-8");
}

TEST_F(JsonLoaderTest, TrailingNewlineLoads) {
  auto loaded = load("{\"keyspace\": \"ks\"}\n");
  EXPECT_TRUE(loaded.has_value());
}

}  // namespace
}  // namespace hx
