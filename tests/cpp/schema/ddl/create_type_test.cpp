#include "schema/ddl/create_type.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hx::cql_schema {
namespace {

std::string nested_frozen(int n, std::string_view inner) {
  std::string out;
  for (int i = 0; i < n; ++i) out += "frozen<";
  out += inner;
  for (int i = 0; i < n; ++i) out += ">";
  return out;
}

struct TypeCase {
  std::string statement;
  std::optional<std::string> keyspace;
  std::string name;
  std::vector<std::pair<std::string, std::string>> fields;
};

TEST(CreateTypeTest, ParsesNamesAndFields) {
  const std::vector<TypeCase> cases = {
      {"CREATE TYPE IF NOT EXISTS ks.address (street text, city text, zip int)",
       "ks",
       "address",
       {{"street", "text"}, {"city", "text"}, {"zip", "int"}}},
      {"  create   type\n\"Point\" (\n  \"X\" double ,\n  tags Map<Text,Int>\n)", std::nullopt, "Point",
       {{"X", "double"}, {"tags", "map<text, int>"}}},
      {"CREATE TYPE if (a frozen<\"Address\">)", std::nullopt, "if", {{"a", "frozen<Address>"}}},
      {"CREATE TYPE ifx (a tuple<int ,text>, b LIST<int>)", std::nullopt, "ifx",
       {{"a", "tuple<int, text>"}, {"b", "LIST<int>"}}},
      {"CREATE TYPE t (a " + nested_frozen(32, "int") + ")", std::nullopt, "t", {{"a", nested_frozen(32, "int")}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statement);
    auto parsed = parse_create_type(c.statement);
    ASSERT_TRUE(parsed.has_value()) << render_failure_wrapped(c.statement, parsed.error());
    EXPECT_EQ(parsed->keyspace, c.keyspace);
    EXPECT_EQ(parsed->name, c.name);
    ASSERT_EQ(parsed->fields.size(), c.fields.size());
    for (size_t i = 0; i < c.fields.size(); ++i) {
      EXPECT_EQ(parsed->fields[i].name, c.fields[i].first);
      EXPECT_EQ(parsed->fields[i].type_text, c.fields[i].second);
    }
  }
}

struct TypeFailureCase {
  std::string statement;
  std::string rendering;
};

TEST(CreateTypeTest, FailuresRenderInTheWrappedForm) {
  const std::string deep = "CREATE TYPE t (a " + nested_frozen(33, "int") + ")";
  const std::vector<TypeFailureCase> cases = {
      {"CREATE TYPE t (a text:)", R"x(Error(Error { input: ":)", code: Char }))x"},
      {"CREATE TYPE t (a list<int:>)", R"x(Error(Error { input: "<int:>)", code: Char }))x"},
      {"CREATE TYPE t ()", R"x(Error(Error { input: ")", code: TakeWhile1 }))x"},
      {"CREATE TABLE t (a int)", R"x(Error(Error { input: "TABLE t (a int)", code: Tag }))x"},
      {"CREATE TYPEt (a int)", R"x(Error(Error { input: "t (a int)", code: TakeWhile1 }))x"},
      {"CREATE TYPE t (\"\" int)", R"x(Error(Error { input: "\"\" int)", code: TakeWhile1 }))x"},
      {"CREATE TYPE t (a int -- note\n)", "Error(Error { input: \"-- note\\n)\", code: Char })"},
      {"CREATE TYPE t\t(a int", R"x(Error(Error { input: "", code: Char }))x"},
      // Nothing may follow the ")": text there is most likely the next
      // statement, its semicolon missing.
      {"CREATE TYPE t (a int) trailing words", R"x(Error(Error { input: "trailing words", code: Eof }))x"},
      {"CREATE TYPE ks.t (a int)\nCREATE TABLE ks.x (k int PRIMARY KEY)",
       R"x(Error(Error { input: "CREATE TABLE ks.x (k int PRIMARY KEY)", code: Eof }))x"},
      {deep, "Failure(Error { input: \"" + deep.substr(deep.find("int")) + "\", code: TooLarge })"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statement);
    auto parsed = parse_create_type(c.statement);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(render_failure_wrapped(c.statement, parsed.error()), c.rendering);
  }
}

TEST(CreateTypeTest, RemainingTextEscapesWhatDoesNotPrint) {
  struct Case {
    std::string text;
    std::string escaped;
  };
  const std::vector<Case> cases = {
      {"a\\b\"c", R"x(a\\b\"c)x"},
      {std::string("\n\r\t\0x", 5), R"x(\n\r\t\0x)x"},
      {"\x01\x7f", R"x(\u{1}\u{7f})x"},
      {"caf\xc3\xa9 \xe2\x80\x8b", "caf\xc3\xa9 \\u{200b}"},  // zero-width space is a format character
      {"e\xcc\x81", "e\\u{301}"},                              // combining acute accent
      {"'single'", "'single'"},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_remaining_text(c.text), c.escaped) << c.text;
}

}  // namespace
}  // namespace hx::cql_schema
