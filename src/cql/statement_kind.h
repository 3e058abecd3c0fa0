// The one place that decides what kind of statement a text is, for every
// caller that routes statements: the query engine, prepared statements and
// the module's write door. It reads the first word after white space and
// comments ("--" and "//" to the end of the line, "/* ... */"), which CQL
// treats as white space anywhere in a statement.
#pragma once

#include <cstdint>
#include <string_view>

namespace hx::cql {

enum class StatementKind : std::uint8_t {
  Empty,   // nothing but white space and comments
  Select,
  Insert,
  Update,
  Delete,
  Batch,   // BEGIN [UNLOGGED | COUNTER] BATCH ... APPLY BATCH
  Other,   // any other first word: the generic path decides
};

StatementKind classify_statement(std::string_view text);

// The text from its first character that is neither white space nor inside
// a comment; empty when there is none. An unterminated "/*" runs to the end.
std::string_view skip_space_and_comments(std::string_view text);

// INSERT, UPDATE, DELETE and BATCH: statements that change data.
inline bool is_write(StatementKind kind) {
  return kind == StatementKind::Insert || kind == StatementKind::Update || kind == StatementKind::Delete ||
         kind == StatementKind::Batch;
}

}  // namespace hx::cql
