#include "schema/files/cql_loader.h"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "schema/files/declarations.h"
#include "schema/files/schema_file_text.h"
#include "schema/files/schema_names.h"
#include "schema/ddl/alter_table.h"
#include "schema/ddl/create_table.h"
#include "schema/ddl/create_type.h"
#include "schema/ddl/create_view.h"
#include "schema/ddl/declared_type.h"
#include "schema/ddl/text_rules.h"
#include "types/cql_type_parser.h"
#include "base/unicode.h"
#include "base/utf8_text.h"

namespace hx {
namespace {

// The keyspace of names that nothing in the file qualifies.
constexpr std::string_view kDefaultKeyspace = "default";
// How much of a skipped statement its warning quotes.
constexpr std::size_t kStatementExcerptBytes = 60;
// Statements a file is not read for that are each named in a warning; those
// past them are counted in one: a schema followed by thousands of INSERTs
// would otherwise be as many warnings.
constexpr std::size_t kMostSkippedStatementsTold = 20;

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Drops comments and blank lines from the start and end of a statement;
// comments inside it stay (the ALTER TABLE grammar reads past them, the
// CREATE grammars fail on them). A block comment that opens the statement is
// dropped through its closing "*/", so a statement written after a comment
// on the same line is kept rather than lost. The statement ends with its last
// character outside comments: a comment after it on the same line goes with
// the comment lines after it, and the line itself stays.
// `begins` is set to the offset in `statement` where the kept text begins.
std::string clean_statement(std::string_view statement, std::size_t& begins) {
  std::string_view rest = statement;
  for (;;) {
    const auto newline = rest.find('\n');
    const auto line = rest.substr(0, newline);
    const auto t = unicode::trim_white_space(line);
    if (t.size() >= 2 && starts_with(t, "/*")) {
      const auto close = rest.find("*/", static_cast<std::size_t>(t.data() - rest.data()) + 2);
      if (close == std::string_view::npos) return {};
      rest.remove_prefix(close + 2);
      continue;
    }
    if (!t.empty() && !starts_with(t, "--") && !starts_with(t, "//")) break;
    if (newline == std::string_view::npos) return {};
    rest.remove_prefix(newline + 1);
  }
  begins = static_cast<std::size_t>(rest.data() - statement.data());
  // The end of the last character that is neither blank nor in a comment.
  std::size_t end = rest.size();
  const auto comments = cql_schema::comment_spans(rest);
  auto comment = comments.rbegin();
  while (end > 0) {
    if (comment != comments.rend() && comment->end >= end && comment->begin < end) {
      end = comment->begin;
      ++comment;
      continue;
    }
    if (comment != comments.rend() && comment->begin >= end) {
      ++comment;
      continue;
    }
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(rest[start]) & 0xC0) == 0x80) --start;
    const auto d = utf8::decode_at(rest, start);
    if (!d.valid || !unicode::is_white_space(d.code_point)) break;
    end = start;
  }
  std::string out;
  out.reserve(end);
  for (std::size_t i = 0; i < end; ++i) {
    if (rest[i] == '\r' && i + 1 < end && rest[i + 1] == '\n') continue;  // lines end with a line feed alone
    out.push_back(rest[i]);
  }
  return out;
}

// A statement in lower case, on one line, its comments and blank runs each
// one blank: what tells its kind, so that "CREATE /* users */ TABLE" is the
// CREATE TABLE it is to Cassandra's lexer.
std::string normalized_text(std::string_view statement) {
  const std::string uncommented = cql_schema::blank_out_comments(statement);
  const auto lower = unicode::to_lower(unicode::trim_white_space(uncommented));
  std::string joined;
  SchemaLineIterator lines(lower);
  bool first = true;
  while (auto line = lines.next_schema_line()) {
    if (!first) joined.push_back(' ');
    joined.append(*line);
    first = false;
  }
  // Runs of blanks count as one, as they do for the statement grammars, so
  // that "CREATE\tTABLE" or "CREATE  TABLE" is parsed rather than skipped.
  std::string collapsed;
  bool in_blank = false;
  for (std::size_t at = 0; at < joined.size();) {
    const auto d = utf8::decode_at(joined, at);
    const bool blank = d.valid && unicode::is_white_space(d.code_point);
    if (!blank) collapsed.append(joined, at, d.length);
    if (blank && !in_blank) collapsed.push_back(' ');
    in_blank = blank;
    at += d.length;
  }
  return std::string(unicode::trim_white_space(collapsed));
}

std::string_view first_word(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const auto d = utf8::decode_at(text, at);
    if (d.valid && unicode::is_white_space(d.code_point)) break;
    at += d.length;
  }
  return text.substr(0, at);
}

std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  std::size_t start = std::string_view::npos;
  while (at < text.size()) {
    const auto d = utf8::decode_at(text, at);
    const bool blank = d.valid && unicode::is_white_space(d.code_point);
    if (blank && start != std::string_view::npos) {
      out.push_back(text.substr(start, at - start));
      start = std::string_view::npos;
    } else if (!blank && start == std::string_view::npos) {
      start = at;
    }
    at += d.length;
  }
  if (start != std::string_view::npos) out.push_back(text.substr(start));
  return out;
}

// Where `word`, a word of `text` (`words`), begins in it.
std::size_t offset_of(std::string_view text, std::string_view word) {
  return static_cast<std::size_t>(word.data() - text.data());
}

// The keyspace a USE statement names, as CQL's grammar reads it: USE, then
// blanks or comments (a line break and a tab as a space; none needed
// before a name in double quotes), then the name alone, in lower case
// unless quoted. Nothing when the statement is no such USE.
std::optional<std::string> use_keyspace(std::string_view statement) {
  const std::string text = cql_schema::blank_out_comments(statement);
  auto use = cql_schema::keyword(text, cql_schema::skip_blanks(text, 0), "use");
  if (!use) return std::nullopt;
  const std::size_t from = cql_schema::skip_blanks(text, use->next);
  if (from == use->next && (from >= text.size() || text[from] != '"')) return std::nullopt;
  auto name = cql_schema::identifier(text, from);
  if (!name || cql_schema::skip_blanks(text, name->next) != text.size()) return std::nullopt;
  return std::move(name->value);
}

// Whether a statement (normalized) is a CREATE KEYSPACE, or CREATE SCHEMA,
// which is read as one here (Cassandra refuses it).
bool creates_keyspace(std::string_view normalized) {
  return starts_with(normalized, "create keyspace ") || starts_with(normalized, "create schema ");
}

// The keyspace a CREATE KEYSPACE statement names, or nothing.
std::optional<std::string> created_keyspace(std::string_view statement) {
  if (!creates_keyspace(normalized_text(statement))) return std::nullopt;
  const std::string uncommented = cql_schema::blank_out_comments(statement);
  const auto w = words(uncommented);
  if (w.size() < 3) return std::nullopt;
  std::size_t index = 2;
  if (unicode::to_lower(w[2]) == "if") {
    index = 5;
    if (w.size() <= index) return std::nullopt;
  }
  // The name as CQL reads one: in lower case unless in double quotes.
  auto name = cql_schema::identifier(uncommented, offset_of(uncommented, w[index]));
  if (!name) return std::nullopt;
  return std::move(name->value);
}

// A table's declaration that a later CREATE TABLE of the same name
// followed: complete (the ALTER statements after it applied), it must be
// the later one's equal.
struct EarlierTable {
  std::string key;
  TableSchema table;
  std::string place;
};

// A statement on one line, its blank runs each one blank, for messages.
std::string statement_line(std::string_view statement) {
  std::string out;
  bool in_blank = false;
  for (std::size_t at = 0; at < statement.size();) {
    const auto d = utf8::decode_at(statement, at);
    const bool blank = d.valid && unicode::is_white_space(d.code_point);
    if (blank && !in_blank) out.push_back(' ');
    if (!blank) out.append(statement, at, d.length);
    in_blank = blank;
    at += d.length;
  }
  return std::string(unicode::trim_white_space(out));
}

// Whether a statement's first word (lower case) is one a CQL statement
// begins with.
bool begins_a_statement(std::string_view word) {
  static constexpr std::string_view kWords[] = {"alter",  "apply",  "begin", "create",   "delete", "desc",
                                                "describe", "drop", "grant", "insert",   "list",   "revoke",
                                                "select", "truncate", "update", "use"};
  return std::find(std::begin(kWords), std::end(kWords), word) != std::end(kWords);
}

// The statement on one line, cut after its first bytes where it is longer:
// a cut statement ends with "...", so that an opening parenthesis at the
// end of a line never reads as an empty column list.
std::string statement_excerpt(std::string_view statement) {
  const std::string line = statement_line(statement);
  if (line.size() <= kStatementExcerptBytes) return line;
  std::size_t cut = kStatementExcerptBytes;
  while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;  // stay on a character boundary
  return line.substr(0, cut) + "...";
}

// The line of the file at `offset` of a statement that begins on `line`.
std::size_t line_at(const SchemaStatement& statement, std::size_t offset) {
  const auto before = statement.text.begin() + static_cast<std::ptrdiff_t>(std::min(offset, statement.text.size()));
  return statement.line + static_cast<std::size_t>(std::count(statement.text.begin(), before, '\n'));
}

// The statement with each comment's characters (line ends aside) made
// blanks, so that every other character keeps its offset.
std::string comments_as_blanks(std::string_view statement) {
  std::string out(statement);
  for (const auto& span : cql_schema::comment_spans(statement)) {
    for (std::size_t i = span.begin; i < span.end; ++i) {
      if (out[i] != '\n') out[i] = ' ';
    }
  }
  return out;
}

// What most likely made a CREATE statement fail where its grammar stopped,
// or nothing: a comment inside it, which the statement grammars do not read
// (the statement reads further without it), or the next statement, the ";"
// before it missing. Said after the grammar's own rendering.
template <typename Parse>
std::string likely_cause(const SchemaStatement& statement, std::size_t failed_at, Parse parse) {
  if (const auto comments = cql_schema::comment_spans(statement.text); !comments.empty()) {
    auto without = parse(comments_as_blanks(statement.text));
    if (without || without.error().at > failed_at) {
      // The comment that stopped the grammar: the first at or after where
      // it stopped, else the last before.
      auto comment = std::find_if(comments.begin(), comments.end(),
                                  [&](const cql_schema::TextSpan& c) { return c.end > failed_at; });
      if (comment == comments.end()) --comment;
      return fmt::format(
          " (a comment inside a statement is not read: the one on line {}, \"{}\", stops it; put it before or after "
          "the statement)",
          line_at(statement, comment->begin),
          statement_excerpt(std::string_view(statement.text).substr(comment->begin, comment->end - comment->begin)));
    }
  }
  const std::size_t rest = cql_schema::skip_blanks(statement.text, failed_at);
  const auto word = unicode::to_lower(first_word(std::string_view(statement.text).substr(rest)));
  if (rest > 0 && begins_a_statement(word)) {
    return fmt::format(" (the text from line {} on, \"{}\", reads as the next statement: the \";\" that would end "
                       "this one is likely missing)",
                       line_at(statement, rest), statement_excerpt(std::string_view(statement.text).substr(rest)));
  }
  return {};
}

// The state of one load, in file order.
struct LoadState {
  std::string path_text;
  std::optional<std::string> current_keyspace;
  LoadedSchemas loaded;
  std::vector<std::string> errors;  // the texts of failed statements
  std::vector<EarlierTable> earlier_tables;
  std::size_t statements_skipped = 0;  // of kinds a schema file is not read for

  void record_failure(std::size_t index, std::string_view statement, std::string message) {
    loaded.warnings.push_back(
        fmt::format("{} (statement {}: {})", message, index + 1, statement_excerpt(statement)));
    errors.push_back(std::move(message));
  }

  // A CREATE statement its grammar cannot read, told with the grammar's
  // rendering of the failure and what most likely made it fail.
  template <typename Parse>
  void refuse_create(std::size_t index, const SchemaStatement& statement, std::string_view what,
                     const std::string& rendering, std::size_t failed_at, Parse parse) {
    record_failure(index, statement.text,
                   fmt::format("Failed to parse {} in {}: {}{}", what, path_text, rendering,
                               likely_cause(statement, failed_at, parse)));
  }

  // Where a statement stands, for messages.
  std::string place(std::size_t index, std::string_view statement) const {
    return fmt::format("{} (statement {}: {})", path_text, index + 1, statement_excerpt(statement));
  }

  // A statement that is read past: said with the statement whole, the
  // file's path going with every warning of it.
  void record_skipped(std::size_t index, std::string_view statement, std::string_view what, std::string_view why) {
    loaded.warnings.push_back(
        fmt::format("Skipping {} statement {} ({}): {}", what, index + 1, why, statement_line(statement)));
  }

  // An ALTER TABLE that fails the file, named with the statement whole.
  void refuse_alter(std::size_t index, std::string_view statement, const Error& error) {
    const std::string message =
        error.kind() == ErrorKind::CqlParse
            ? fmt::format("Failed to parse ALTER TABLE in {}: {}", path_text, error.message())
            : fmt::format("Failed to apply ALTER TABLE in {}: {}", path_text, error.to_string());
    errors.push_back(fmt::format("{} (statement {}: {})", message, index + 1, statement_line(statement)));
  }
};

Status load_type(LoadState& state, std::size_t index, const SchemaStatement& whole) {
  const std::string& statement = whole.text;
  auto parsed = cql_schema::parse_create_type(statement);
  if (!parsed) {
    state.refuse_create(index, whole, "CREATE TYPE", cql_schema::render_failure_wrapped(statement, parsed.error()),
                        parsed.error().at, [](std::string_view text) { return cql_schema::parse_create_type(text); });
    return {};
  }
  // A field declared twice is refused as Cassandra refuses it (the type
  // named as it names it, without its keyspace): taken, one of the two
  // would never be read.
  const auto field_name = [](const cql_schema::ParsedUdtField& f) -> const std::string& { return f.name; };
  if (const auto twice = first_declared_twice(parsed->fields, field_name)) {
    state.record_failure(index, statement,
                         fmt::format("Failed to parse CREATE TYPE in {}: {} (statement {}: {})", state.path_text,
                                     duplicate_field_message(*twice, parsed->name), index + 1,
                                     statement_excerpt(statement)));
    return {};
  }
  // Then the fields' types, as Cassandra prepares them, refused in its
  // words, the statement named, failing the whole file as a field type the
  // type parser refuses does: taken, the type could hold no value Cassandra
  // writes.
  std::vector<std::string_view> field_types;
  for (const auto& field : parsed->fields) field_types.push_back(field.type_text);
  if (auto checked = cql_schema::check_declared_field_types(field_types); !checked) {
    return fail(Error::schema(
        fmt::format("{} (statement {}: {})", checked.error().message(), index + 1, statement_excerpt(statement))));
  }
  std::string keyspace = parsed->keyspace.value_or(state.current_keyspace.value_or(std::string(kDefaultKeyspace)));
  if (!state.current_keyspace) state.current_keyspace = keyspace;
  UdtDefinition definition{keyspace, parsed->name, {}};
  for (const auto& field : parsed->fields) {
    // A field type that the type parser refuses fails the whole file.
    HX_ASSIGN_OR_RETURN(auto field_type, parse_cql_type(field.type_text));
    definition.fields.push_back(UdtFieldDefinition{field.name, std::move(field_type), /*nullable=*/true});
  }
  if (auto valid = check_keyspace_name(keyspace); !valid) {
    state.record_failure(index, statement,
                         fmt::format("Failed to parse CREATE TYPE in {}: {}", state.path_text, valid.error().to_string()));
    return {};
  }
  auto key = qualified_key(keyspace, definition.name);
  auto place = state.place(index, statement);
  if (const auto earlier = state.loaded.udts.find(key); earlier != state.loaded.udts.end()) {
    // Two declarations of one type are one when they declare the same
    // fields; the first stands for both.
    if (auto difference = type_declaration_difference(earlier->second, definition)) {
      return fail(declared_twice("type", key, *difference, state.loaded.type_places.at(key), place));
    }
    return {};
  }
  state.loaded.type_places.insert_or_assign(key, std::move(place));
  state.loaded.udts.insert_or_assign(std::move(key), std::move(definition));
  return {};
}

void load_table(LoadState& state, std::size_t index, const SchemaStatement& whole) {
  const std::string& statement = whole.text;
  auto parsed = cql_schema::parse_create_table_statement(statement);
  if (!parsed) {
    state.refuse_create(
        index, whole, "CREATE TABLE",
        Error::schema("Failed to parse CQL schema: " + cql_schema::render_failure(statement, parsed.error())).to_string(),
        parsed.error().at, [](std::string_view text) { return cql_schema::parse_create_table_statement(text); });
    return;
  }
  auto table = cql_schema::build_table_schema(*parsed);
  if (table) {
    if (table->keyspace == kDefaultKeyspace && state.current_keyspace) table->keyspace = *state.current_keyspace;
    if (!state.current_keyspace) state.current_keyspace = table->keyspace;
    Status valid = check_keyspace_name(table->keyspace);
    if (valid) valid = check_table_name(table->table);
    if (!valid) table = fail(valid.error());
  }
  if (!table) {
    state.record_failure(index, statement,
                         fmt::format("Failed to parse CREATE TABLE in {}: {} (statement {}: {})", state.path_text,
                                     table.error().to_string(), index + 1, statement_excerpt(statement)));
    return;
  }
  auto key = qualified_key(table->keyspace, table->table);
  // A table declared again: the ALTER statements that follow apply to the
  // later declaration, and the earlier one, complete, is compared with it
  // at the end of the file.
  if (auto earlier = state.loaded.tables.find(key); earlier != state.loaded.tables.end()) {
    state.earlier_tables.push_back({key, std::move(earlier->second), state.loaded.table_places.at(key)});
  }
  state.loaded.table_places.insert_or_assign(key, state.place(index, statement));
  state.loaded.tables.insert_or_assign(std::move(key), std::move(*table));
}

// The kind of a statement (normalized) as its first words name it, in upper
// case: "DROP TABLE", "CREATE OR REPLACE FUNCTION", "BEGIN UNLOGGED BATCH",
// "INSERT".
std::string statement_kind(std::string_view normalized) {
  const auto w = words(normalized);
  if (w.empty()) return {};
  // The words that stand before the kind of object: CREATE OR REPLACE
  // FUNCTION, CREATE CUSTOM INDEX, DROP MATERIALIZED VIEW.
  const auto before_kind = [](std::string_view word) {
    return word == "or" || word == "replace" || word == "custom" || word == "materialized";
  };
  std::size_t count = 1;
  if (w[0] == "begin" || w[0] == "apply") {
    while (count < w.size() && w[count - 1] != "batch") ++count;
  } else if (w[0] == "create" || w[0] == "alter" || w[0] == "drop") {
    while (count < w.size() && (count == 1 || before_kind(w[count - 1]))) ++count;
  }
  std::string kind;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) kind.push_back(' ');
    kind.append(unicode::to_upper(w[i]));
  }
  return kind;
}

// Why a statement of a kind a schema file is not read for is skipped.
std::string_view skipped_kind_reason(std::string_view normalized) {
  if (first_word(normalized) == "drop") {
    return "drops are not read: what it drops stays as the statements before it declare it";
  }
  if (starts_with(normalized, "alter keyspace ") || starts_with(normalized, "alter schema ")) {
    return "keyspace options are not read";
  }
  if (starts_with(normalized, "alter materialized view ")) return "view options are not read";
  return "it declares no table, user type or materialized view";
}

// A statement that begins a CQL statement and is none that a schema file is
// read for: skipped, said in a warning naming it (a DROP, an INSERT, a
// CREATE FUNCTION...), as nothing of it is read (past the first
// kMostSkippedStatementsTold, counted in one warning). An index is passed over
// without a word: a node's snapshot schema.cql and DESCRIBE print the
// table's indexes beside it, and an index holds none of the table's rows
// (indexes are not read: a query is answered as on a table without one);
// so are a function and an aggregate, which DESCRIBE prints beside a
// keyspace's tables and which no read of its tables needs.
void skip_statement(LoadState& state, std::size_t index, std::string_view statement, std::string_view normalized) {
  static constexpr std::string_view kPassedOver[] = {"CREATE INDEX",     "CREATE CUSTOM INDEX",
                                                     "CREATE FUNCTION",  "CREATE OR REPLACE FUNCTION",
                                                     "CREATE AGGREGATE", "CREATE OR REPLACE AGGREGATE"};
  const std::string kind = statement_kind(normalized);
  if (std::find(std::begin(kPassedOver), std::end(kPassedOver), kind) != std::end(kPassedOver)) return;
  if (state.statements_skipped++ < kMostSkippedStatementsTold) {
    state.record_skipped(index, statement, statement_kind(normalized), skipped_kind_reason(normalized));
  }
}

// Why an ALTER TABLE of a form that is not applied is skipped.
std::string_view skipped_form_reason(cql_schema::AlterTableForm form) {
  switch (form) {
    case cql_schema::AlterTableForm::Options: return "table options are not read";
    case cql_schema::AlterTableForm::RenameColumns: return "column renames are not read";
    case cql_schema::AlterTableForm::AlterColumnType:
      return "column type changes are not read, and Cassandra refuses them";
    case cql_schema::AlterTableForm::ColumnMask: return "column masks are not read";
    case cql_schema::AlterTableForm::DropCompactStorage: return "DROP COMPACT STORAGE is not read";
    case cql_schema::AlterTableForm::AddColumns:
    case cql_schema::AlterTableForm::DropColumns: break;
  }
  return {};
}

// `columns` holds the key columns too.
bool has_column(const TableSchema& table, const std::string& name) {
  return std::any_of(table.columns.begin(), table.columns.end(), [&](const ColumnSchema& c) { return c.name == name; });
}

// An ALTER TABLE: its ADD and DROP applied to the table of this file it
// names (its keyspace found as a CREATE TABLE's is), one column at a time;
// every other form skipped with a warning naming it. A drop without its
// time, an ADD or DROP of a table the file has not created before it, and
// one that cannot apply fail the file: skipped, a drop would show the cells
// it hides.
void load_alter_table(LoadState& state, std::size_t index, const std::string& statement,
                      const cql_schema::AlterTable& alter) {
  if (alter.form != cql_schema::AlterTableForm::AddColumns && alter.form != cql_schema::AlterTableForm::DropColumns) {
    state.record_skipped(index, statement, "ALTER TABLE", skipped_form_reason(alter.form));
    return;
  }
  std::string keyspace = alter.keyspace.value_or(std::string(kDefaultKeyspace));
  if (keyspace == kDefaultKeyspace && state.current_keyspace) keyspace = *state.current_keyspace;
  const std::string key = qualified_key(keyspace, alter.table);
  if (alter.form == cql_schema::AlterTableForm::DropColumns && !alter.drop_time) {
    state.refuse_alter(index, statement,
                       Error::schema(fmt::format("Cannot drop a column of table {} without USING TIMESTAMP: a schema "
                                                 "file must say when its columns were dropped",
                                                 key)));
    return;
  }
  const auto table = state.loaded.tables.find(key);
  if (table == state.loaded.tables.end()) {
    state.refuse_alter(index, statement,
                       Error::schema(fmt::format("Table {} has no CREATE TABLE before it in this file", key)));
    return;
  }
  for (const cql_schema::ColumnChange& change : alter.changes) {
    const bool adding = std::holds_alternative<cql_schema::ColumnAdd>(change.change);
    if (alter.if_column_exists && has_column(table->second, change.column) == adding) {
      // As Cassandra does: DROP IF EXISTS of a column the table lacks, ADD
      // IF NOT EXISTS of one it has, change nothing.
      state.record_skipped(index, statement, "ALTER TABLE",
                           fmt::format("for column {}: table {} {}", change.column, key,
                                       adding ? "has it already" : "has no such column"));
      continue;
    }
    if (auto applied = cql_schema::apply_column_change(table->second, change); !applied) {
      state.refuse_alter(index, statement, applied.error());
      return;
    }
  }
}

void load_alter(LoadState& state, std::size_t index, const std::string& statement, std::string_view normalized) {
  auto alter = cql_schema::parse_alter_table(statement);
  if (!alter) {
    state.refuse_alter(index, statement, alter.error());
  } else if (*alter) {
    load_alter_table(state, index, statement, **alter);
  } else if (starts_with(normalized, "alter type")) {
    state.record_skipped(index, statement, "ALTER TYPE",
                         "user type changes are not read: give the type as its CREATE TYPE stands now");
  } else {
    skip_statement(state, index, statement, normalized);
  }
}

// The qualified name of the view a CREATE MATERIALIZED VIEW statement
// creates, or nothing for any other statement.
std::optional<std::string> created_view(std::string_view statement, const std::optional<std::string>& keyspace) {
  const auto normalized = normalized_text(statement);
  if (!starts_with(normalized, "create materialized view ")) return std::nullopt;
  const std::string uncommented = cql_schema::blank_out_comments(statement);
  const auto w = words(uncommented);
  std::size_t index = 3;
  if (w.size() > 3 && unicode::to_lower(w[3]) == "if") index = 6;
  if (index >= w.size()) return std::string("?");
  auto name = cql_schema::qualified_name(uncommented, offset_of(uncommented, w[index]));
  if (!name) return std::string("?");
  return qualified_key(name->value.keyspace.value_or(keyspace.value_or(std::string(kDefaultKeyspace))),
                       name->value.name);
}

// A CREATE MATERIALIZED VIEW: the view's definition, by which its rows
// are read. One that cannot be read is passed over, said, and the view is
// read as one whose definition is not given.
void load_view(LoadState& state, std::size_t index, const std::string& statement) {
  auto parsed = cql_schema::parse_create_view_statement(statement);
  if (!parsed) {
    state.loaded.warnings.push_back(fmt::format(
        "Skipping the materialized view {} (statement {}): its CREATE MATERIALIZED VIEW cannot be read ({}), and "
        "the view is read as one whose definition is not given",
        created_view(statement, state.current_keyspace).value_or("?"), index + 1,
        cql_schema::render_failure(cql_schema::blank_out_comments(statement), parsed.error())));
    return;
  }
  const std::string keyspace =
      parsed->keyspace.value_or(state.current_keyspace.value_or(std::string(kDefaultKeyspace)));
  // Cassandra keeps a view in its base table's keyspace.
  const std::string base_keyspace = parsed->base_keyspace.value_or(keyspace);
  LoadedView view{keyspace, qualified_key(keyspace, parsed->name), qualified_key(base_keyspace, parsed->base_table),
                  std::move(*parsed), index + 1};
  state.loaded.view_definitions.push_back(std::move(view));
}

// USE and CREATE KEYSPACE: statements that choose a keyspace and define
// nothing.
bool is_keyspace_choice(std::string_view statement) {
  const auto normalized = normalized_text(statement);
  return first_word(normalized) == "use" || use_keyspace(statement) || creates_keyspace(normalized);
}

}  // namespace

std::optional<std::string_view> SchemaLineIterator::next_schema_line() {
  if (done_) return std::nullopt;
  const auto end = rest_.find('\n');
  std::string_view line = rest_.substr(0, end);
  if (end == std::string_view::npos) {
    done_ = true;
  } else {
    rest_.remove_prefix(end + 1);
    if (ends_with(line, "\r")) line.remove_suffix(1);
  }
  const auto comment = line.find("--");
  if (comment != std::string_view::npos) line = line.substr(0, comment);
  return line;
}

std::vector<std::string> split_schema_statements(std::string_view text) {
  std::vector<std::string> texts;
  for (auto& statement : split_schema_statements_with_lines(text)) texts.push_back(std::move(statement.text));
  return texts;
}

std::vector<SchemaStatement> split_schema_statements_with_lines(std::string_view text) {
  std::vector<SchemaStatement> statements;
  // Lines are counted once through the text, statement by statement.
  std::size_t counted_to = 0;
  std::size_t line = 1;
  auto finish = [&](std::size_t begin, std::size_t end) {
    const auto trimmed = unicode::trim_white_space(text.substr(begin, end - begin));
    if (trimmed.empty()) return;
    std::size_t kept_from = 0;
    auto cleaned = clean_statement(trimmed, kept_from);
    if (cleaned.empty()) return;
    const std::size_t at = static_cast<std::size_t>(trimmed.data() - text.data()) + kept_from;
    line += static_cast<std::size_t>(std::count(text.begin() + static_cast<std::ptrdiff_t>(counted_to),
                                                text.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
    counted_to = at;
    statements.push_back({std::move(cleaned), line});
  };
  // Semicolons end statements where they stand outside comments, strings
  // and quoted names.
  const auto spans = cql_schema::lexical_spans(text);
  auto span = spans.begin();
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (span != spans.end() && i == span->begin) {
      i = span->end - 1;
      ++span;
    } else if (text[i] == ';') {
      finish(start, i);
      start = i + 1;
    }
  }
  finish(start, text.size());
  return statements;
}

Result<std::optional<LoadedSchemas>> load_cql_schema_file(const std::filesystem::path& path) {
  HX_ASSIGN_OR_RETURN(const auto text, read_schema_file_text(path));
  return load_cql_schema_text(path, text);
}

Result<std::optional<LoadedSchemas>> load_cql_schema_text(const std::filesystem::path& path, std::string_view text) {
  // Some editors begin a UTF-8 file with a byte-order mark, which is no CQL:
  // read on, it would make the first statement one that begins no statement.
  if (text.starts_with(kUtf8ByteOrderMark)) {
    return fail(Error::cql_parse(fmt::format("Failed to parse CQL file {}: it begins with a byte-order mark (U+FEFF), "
                                             "which is no CQL: save the file as UTF-8 without one",
                                             path_display(path))));
  }
  // Cassandra refuses a comment or a quoted name that is never closed; read
  // on, it would hide every statement after it without a word. (A string is
  // not held to this: one that ends in a backslash is CQL, and the splitting
  // reads that backslash as an escape.)
  if (const auto spans = cql_schema::lexical_spans(text);
      !spans.empty() && spans.back().unclosed && spans.back().kind != cql_schema::TextSpanKind::String) {
    const auto opened = text.begin() + static_cast<std::ptrdiff_t>(spans.back().begin);
    const bool comment = spans.back().kind == cql_schema::TextSpanKind::BlockComment;
    return fail(Error::cql_parse(fmt::format("Failed to parse CQL file {}: the {} opened with {} on line {} is never "
                                             "closed",
                                             path_display(path), comment ? "comment" : "quoted name",
                                             comment ? "/*" : "\"", 1 + std::count(text.begin(), opened, '\n'))));
  }
  const auto statements = split_schema_statements_with_lines(text);
  // A schema file given is meant to define something: an empty one is
  // almost surely the wrong file, and reading on without it would read its
  // tables with guessed names.
  if (statements.empty()) {
    return fail(Error::cql_parse(fmt::format("Failed to parse CQL file {}: it holds no statement", path_display(path))));
  }

  LoadState state;
  state.path_text = path_display(path);
  for (std::size_t i = 0; i < statements.size(); ++i) {
    const auto& statement = statements[i].text;
    const auto normalized = normalized_text(statement);
    if (starts_with(normalized, "create table") || starts_with(normalized, "create columnfamily")) {
      load_table(state, i, statements[i]);
    } else if (starts_with(normalized, "create type")) {
      HX_TRY(load_type(state, i, statements[i]));
    } else {
      auto word = first_word(normalized);
      if (word.empty()) word = "unknown";
      if (word == "alter") {
        load_alter(state, i, statement, normalized);
      } else if (auto keyspace = starts_with(normalized, "use") ? use_keyspace(statement) : std::nullopt) {
        state.current_keyspace = std::move(*keyspace);
      } else if (word == "use") {
        state.record_skipped(i, statement, "USE", "it names no keyspace as CQL reads one: USE and one name");
      } else if (creates_keyspace(normalized)) {
        if (auto keyspace = created_keyspace(statement); keyspace && !state.current_keyspace) {
          state.current_keyspace = std::move(*keyspace);
        }
      } else if (starts_with(normalized, "create materialized view ")) {
        load_view(state, i, statement);
      } else if (!normalized.empty() && !begins_a_statement(word)) {
        // Most likely a misspelt CREATE TABLE or CREATE TYPE, whose table
        // would otherwise be read with the names its files give.
        state.loaded.warnings.push_back(fmt::format("Skipping statement {} ({} begins no CQL statement): {}", i + 1,
                                                    word, statement_line(statement)));
      } else if (!normalized.empty()) {
        skip_statement(state, i, statement, normalized);
      }
    }
  }

  if (state.statements_skipped > kMostSkippedStatementsTold) {
    state.loaded.warnings.push_back(
        fmt::format("Skipping {} more statements that declare no table, user type or materialized view",
                    state.statements_skipped - kMostSkippedStatementsTold));
  }

  // One table that does not parse fails the file: its table would be read
  // with a schema nobody wrote.
  if (!state.errors.empty()) {
    std::string joined;
    for (std::size_t i = 0; i < state.errors.size(); ++i) {
      if (i > 0) joined += "; ";
      joined += state.errors[i];
    }
    return fail(Error::cql_parse(fmt::format("Failed to parse CQL file {}: {}", state.path_text, joined)));
  }
  // A table declared twice is one table only when both declarations, each
  // as its ALTER statements left it, declare the same: else which one is
  // meant (a snapshot's, with its drops, or the table's first DDL) cannot
  // be told, and the wrong one shows dropped values again.
  for (const auto& earlier : state.earlier_tables) {
    if (auto difference = table_declaration_difference(earlier.table, state.loaded.tables.at(earlier.key))) {
      return fail(declared_twice("table", earlier.key, *difference, earlier.place,
                                 state.loaded.table_places.at(earlier.key)));
    }
  }
  state.loaded.path = path;
  state.loaded.keyspace = state.current_keyspace.value_or(std::string(kDefaultKeyspace));
  if (state.loaded.tables.empty() && state.loaded.udts.empty()) {
    // A file that defines nothing is not the schema meant, and reading on
    // without it would read its tables with guessed names. A view's
    // snapshot schema.cql (views only, perhaps with USE or CREATE
    // KEYSPACE) is told apart: inside a schema directory the caller takes
    // its views beside the tables of the other files.
    std::vector<std::string> views;
    for (const auto& [statement, line] : statements) {
      if (auto view = created_view(statement, state.current_keyspace)) {
        views.push_back(std::move(*view));
      } else if (!is_keyspace_choice(statement)) {
        views.clear();
        break;
      }
    }
    if (views.empty()) {
      return fail(Error::cql_parse(fmt::format(
          "Failed to parse CQL file {}: No valid CREATE TABLE or CREATE TYPE statements found", state.path_text)));
    }
    state.loaded.views = std::move(views);
    // A view's own snapshot schema.cql: its views are told by no number.
    for (LoadedView& view : state.loaded.view_definitions) view.statement.reset();
  }
  return std::optional<LoadedSchemas>(std::move(state.loaded));
}

}  // namespace hx
