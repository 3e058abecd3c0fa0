/*
 * Checks the error type's two renderings, the user-facing to_string() and the structured
 * debug_string(), together with its copy and move behaviour and the macros that pass errors up.
 * The display table also rebuilds one-text errors from their kind and message, which ties the
 * accessors to the factories. The copy and move tests read errors after their source is destroyed
 * or emptied, so they depend on each Error owning its content.
 */
#include "base/error.h"

#include <cerrno>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace hx {
namespace {

struct DisplayCase {
  Error error;
  std::string expected;
};

TEST(ErrorTest, DisplayTextPerKind) {
  // An empty message still gets its prefix, colon and space. For a locked write_dir the LockHolder
  // value selects the wording, so both values are listed.
  const std::vector<DisplayCase> cases = {
      {Error::schema("x"), "Schema error: x"},
      {Error::schema(""), "Schema error: "},
      {Error::serialization("bad"), "Serialization error: bad"},
      {Error::corruption("c"), "Data corruption: c"},
      {Error::cql_parse("p"), "CQL parse error: p"},
      {Error::parse("p"), "Parse error: p"},
      {Error::invalid_format("f"), "Invalid format: f"},
      {Error::unsupported_format("f"), "Unsupported format: f"},
      {Error::timeout("t"), "Operation timeout: t"},
      {Error::invalid_path("p"), "Invalid path: p"},
      {Error::invalid_state("s"), "Invalid state: s"},
      {Error::query_execution("q"), "Query execution error: q"},
      {Error::type_conversion("t"), "Type conversion error: t"},
      {Error::configuration("c"), "Configuration error: c"},
      {Error::storage("s"), "Storage error: s"},
      {Error::memory("m"), "Memory error: m"},
      {Error::concurrency("c"), "Concurrency error: c"},
      {Error::not_found("n"), "Not found: n"},
      {Error::table("t"), "Table error: t"},
      {Error::already_exists("a"), "Already exists: a"},
      {Error::invalid_operation("o"), "Invalid operation: o"},
      {Error::constraint_violation("v"), "Constraint violation: v"},
      {Error::transaction("t"), "Transaction error: t"},
      {Error::index("i"), "Index error: i"},
      {Error::compaction("c"), "Compaction error: c"},
      {Error::internal("i"), "Internal error: i"},
      {Error::invalid_input("i"), "Invalid input: i"},
      {Error::unsupported_query("u"), "Unsupported query: u"},
      {Error::interrupted("i"), "Interrupted: i"},
      {Error::unsupported_version("ma", "na"), "Unsupported SSTable version ma: below supported floor na"},
      {Error::write_dir_locked("/tmp/w", LockHolder::OtherProcess),
       "write_dir '/tmp/w' is already locked by another process. Only one Database instance may hold a write_dir "
       "at a time."},
      {Error::write_dir_locked("/tmp/w", LockHolder::ThisProcess),
       "write_dir '/tmp/w' is already locked by another open Database of this process. Only one Database instance "
       "may hold a write_dir at a time."},
      {Error::result_too_large(100, 150, 3),
       "result set exceeded the 100-byte materialization budget, the bound query.max_result_bytes sets (estimated "
       "150 bytes across 3 rows so far); add a LIMIT clause to bound the result, raise query.max_result_bytes, or "
       "use the streaming query API (e.g. execute_streaming) to consume rows incrementally"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.to_string(), c.expected);
    // A one-text kind is remade whole from its kind and its message.
    if (is_one_text_kind(c.error.kind())) {
      // message() must be the bare text: if it held the prefix, the remade error would read
      // "Schema error: Schema error: x".
      EXPECT_EQ(Error::make(c.error.kind(), c.error.message()).to_string(), c.expected);
    }
  }
}

TEST(ErrorTest, IoCarriesOsError) {
  const Error e = Error::io_errno(ENOENT);
  EXPECT_EQ(e.kind(), ErrorKind::Io);
  EXPECT_EQ(e.os_errno(), ENOENT);
  // The text is the system's message for the errno followed by its number; ENOENT is 2.
  EXPECT_EQ(e.to_string(), "I/O error: No such file or directory (os error 2)");
  EXPECT_EQ(e.debug_string(), "Io(Os { code: 2, kind: NotFound, message: \"No such file or directory\" })");
}

// An error cause whose two texts differ, so that a rendering shows which of them it used: the
// debug text of the outer error must contain Inner, not inner.
class TestSource : public ErrorSource {
 public:
  std::string display() const override { return "inner"; }
  std::string debug() const override { return "Inner"; }
};

TEST(ErrorTest, DebugRendering) {
  // The quote inside the message is escaped in the output: a"b is rendered as a\"b within its own
  // quotes.
  EXPECT_EQ(Error::schema("a\"b").debug_string(), "Schema(\"a\\\"b\")");
  // Passing true selects the multi-line form, with four spaces of indent and a comma after the
  // last field.
  EXPECT_EQ(Error::schema("x").debug_string(true), "Schema(\n    \"x\",\n)");
  const Error with_source = Error::serialization("bad", std::make_shared<TestSource>());
  // The display text leaves the source out; only the debug text shows it.
  EXPECT_EQ(with_source.to_string(), "Serialization error: bad");
  EXPECT_EQ(with_source.debug_string(), "Serialization { message: \"bad\", source: Some(Inner) }");
  EXPECT_EQ(Error::serialization("bad").debug_string(), "Serialization { message: \"bad\", source: None }");
  EXPECT_EQ(Error::unsupported_version("ma", "na").debug_string(),
            "UnsupportedVersion { version: \"ma\", floor: \"na\" }");
  EXPECT_EQ(Error::result_too_large(1, 2, 3).debug_string(true),
            "ResultTooLarge {\n    budget_bytes: 1,\n    estimated_bytes: 2,\n    rows: 3,\n}");
}

// Copies own a block of their own: each must outlive its source with every
// field intact, whatever kind it is.
TEST(ErrorTest, CopyKeepsEveryField) {
  // The kinds differ in what a copy has to carry: an errno, a shared source, several texts,
  // numbers, or a lock holder. The 100-character message is too long for the usual in-place string
  // buffers, so its characters live on the heap and a shallow copy would be left dangling.
  const std::vector<Error> cases = {
      Error::io_errno(ENOENT),
      Error::io_other("short read"),
      Error::serialization("bad", std::make_shared<TestSource>()),
      Error::unsupported_version("ma", "na"),
      Error::result_too_large(1, 2, 3),
      Error::write_dir_locked("/tmp/w", LockHolder::ThisProcess),
      Error::corruption(std::string(100, 'c')),
  };
  for (const auto& original : cases) {
    // Held by pointer so that it can be destroyed before its copies are read.
    auto source = std::make_unique<Error>(original);
    const Error copied(*source);
    // Starts with another error, so the assignment has to replace existing content and not just
    // fill an empty object.
    Error assigned = Error::internal("replaced");
    assigned = *source;
    // Both texts are taken now, because the source is gone when they are compared.
    const std::string text = source->to_string();
    const std::string debug = source->debug_string();
    source.reset();
    for (const Error* e : std::initializer_list<const Error*>{&copied, &assigned}) {
      // The original in the table is still alive, so it can be asked after the reset.
      EXPECT_EQ(e->kind(), original.kind());
      EXPECT_EQ(e->to_string(), text);
      EXPECT_EQ(e->debug_string(), debug);
      EXPECT_EQ(e->os_errno(), original.os_errno());
      EXPECT_EQ(e->source(), original.source());
    }
  }
}

// A default-constructed error, and one whose content was moved away, read
// as an Internal error with no text rather than faulting.
TEST(ErrorTest, EmptyErrorReadsAsInternal) {
  // Reading this object after the move is intended: the test requires a moved-from error to stay
  // readable.
  Error moved_from = Error::schema("x");
  const Error taken = std::move(moved_from);
  EXPECT_EQ(taken.to_string(), "Schema error: x");
  const Error empty;
  for (const Error* e : std::initializer_list<const Error*>{&empty, &moved_from}) {
    EXPECT_EQ(e->kind(), ErrorKind::Internal);
    EXPECT_EQ(e->message(), "");
    EXPECT_EQ(e->to_string(), "Internal error: ");
    EXPECT_EQ(e->debug_string(), "Internal(\"\")");
  }
}

// Fails for odd input, negative included, since x % 2 is then 1 or -1.
Result<int> half(int x) {
  if (x % 2) return fail(Error::invalid_input("odd"));
  return x / 2;
}

// Each macro either binds the value or returns the error from this function at once, so the second
// half() runs only if the first succeeded.
Result<int> quarter(int x) {
  HX_ASSIGN_OR_RETURN(int h, half(x));
  HX_ASSIGN_OR_RETURN(int q, half(h));
  return q;
}

TEST(ErrorTest, PropagationMacros) {
  EXPECT_EQ(quarter(8).value(), 2);
  // half(6) gives 3 and half(3) fails, so the error comes from the second step and must arrive
  // unchanged.
  auto r = quarter(6);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Invalid input: odd");
}

}  // namespace
}  // namespace hx
