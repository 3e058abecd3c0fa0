/*
 * Checks the two ways a JSON value is written as text, the compact form and a debug form that
 * names each value's kind, by running both appenders over one table.
 */
#include "types/json_text.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "types/json_value.h"

namespace hx {
namespace {

struct JsonCase {
  const char* name;
  JsonValue json;
  std::string compact;
  std::string debug;
};

TEST(JsonTextTest, CompactAndDebug) {
  const std::vector<JsonCase> cases = {
      {"null", JsonValue(nullptr), "null", "Null"},
      {"bool", JsonValue(true), "true", "Bool(true)"},
      {"unsigned max", JsonValue::parse("18446744073709551615"), "18446744073709551615",
       "Number(18446744073709551615)"},
      {"negative", JsonValue::parse("-9223372036854775808"), "-9223372036854775808", "Number(-9223372036854775808)"},
      {"float integral", JsonValue::parse("2.0"), "2.0", "Number(2.0)"},
      {"float exponent", JsonValue::parse("-1.5e300"), "-1.5e300", "Number(-1.5e300)"},
      {"nan", JsonValue(std::nan("")), "null", "Number(NaN)"},
      {"string escapes", JsonValue(std::string("q\"\\/\b\f\n\r\t\x01\x1f\x7f\xc3\xa9")),
       "\"q\\\"\\\\/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\xc3\xa9\"",
       "String(\"q\\\"\\\\/\\u{8}\\u{c}\\n\\r\\t\\u{1}\\u{1f}\\u{7f}\xc3\xa9\")"},
      {"empty array", JsonValue::array(), "[]", "Array []"},
      {"empty object", JsonValue::object(), "{}", "Object {}"},
      {"insertion order", JsonValue::parse(R"({"z": 1, "a": [true, {"k": null}]})"), R"({"z":1,"a":[true,{"k":null}]})",
       "Object {\"z\": Number(1), \"a\": Array [Bool(true), Object {\"k\": Null}]}"},
  };
  for (const auto& c : cases) {
    std::string compact;
    // The writer appends to the string it is given, so each form starts from its own empty one.
    append_json_compact(compact, c.json);
    EXPECT_EQ(compact, c.compact) << c.name;
    std::string debug;
    append_json_debug(debug, c.json);
    EXPECT_EQ(debug, c.debug) << c.name;
  }
}

}  // namespace
}  // namespace hx
