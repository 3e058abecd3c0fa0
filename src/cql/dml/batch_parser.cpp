#include "cql/dml/batch_parser.h"

#include <algorithm>

#include "cql/dml/delete_parser.h"
#include "cql/dml/dml_errors.h"
#include "cql/dml/dml_grammar.h"
#include "cql/dml/insert_parser.h"
#include "cql/text_classes.h"
#include "cql/dml/update_parser.h"

namespace hx::cql {
namespace {

// Statements reserved up front at most: a batch is mostly one statement per
// semicolon, and a vector that does not grow never moves what it holds.
constexpr std::size_t kMaxReservedStatements = 1024;

struct KindWord {
  std::string_view word;
  BatchType type;
};

// BEGIN BATCH is logged: Cassandra's grammar has no LOGGED word ("mismatched
// input 'LOGGED' expecting K_BATCH").
constexpr KindWord kKindWords[] = {
    {"unlogged", BatchType::Unlogged},
    {"counter", BatchType::Counter},
};

DmlResult<BatchStatement> batch_statement(std::string_view text, TermLists* spare) {
  BatchStatement batch;
  std::string_view rest = optional_space(text);
  HX_DML_STEP(rest, keyword(rest, "begin"));
  HX_DML_STEP(rest, required_space(rest));

  const std::string_view kind_text = optional_blank(rest);
  for (const auto& kind : kKindWords) {
    if (starts_with_word(kind_text, kind.word)) {
      HX_DML_STEP(rest, keyword(rest, kind.word));
      HX_DML_STEP(rest, required_space(rest));
      batch.batch_type = kind.type;
      break;
    }
  }
  HX_DML_STEP(rest, keyword(rest, "batch"));
  rest = optional_space(rest);
  HX_DML_VALUE(batch.using_clause, rest, parse_using_clause(rest));
  rest = optional_space(rest);

  // The last INSERT read in full, and the text of it up to its first value:
  // a later INSERT that starts with the same text has the same table and
  // columns.
  std::optional<InsertStatement> shape;
  std::string_view shape_text;
  batch.statements.reserve(
      std::min<std::size_t>(static_cast<std::size_t>(std::count(rest.begin(), rest.end(), ';')) + 1,
                            kMaxReservedStatements));
  // Each statement is moved once, from its parser's result into its place.
  std::string_view t;
  const auto next = [&](std::string_view after) {
    rest = optional_blank(after);
    if (!rest.empty() && rest[0] == ';') rest.remove_prefix(1);
  };
  const auto take = [&](auto parsed) -> std::optional<DmlFailure> {
    if (!parsed) return parsed.error();
    if (batch.statements.size() >= kMaxBatchStatements) return dml_fail(t, DmlFailureKind::Oversize, true).error();
    batch.statements.emplace_back(std::move(parsed->value));
    next(parsed->rest);
    return std::nullopt;
  };
  // A repeated INSERT is read straight into its place; refused, it goes.
  const auto take_like = [&]() -> std::optional<DmlFailure> {
    const bool full = batch.statements.size() >= kMaxBatchStatements;
    InsertStatement& placed = std::get<InsertStatement>(batch.statements.emplace_back().statement);
    if (spare != nullptr && !spare->empty()) {
      placed.values = std::move(spare->back());
      spare->pop_back();
    }
    const DmlStep read = read_insert_like(placed, t, *shape, shape_text.size());
    if (!read || full) {
      batch.statements.pop_back();
      return !read ? read.error() : dml_fail(t, DmlFailureKind::Oversize, true).error();
    }
    next(*read);
    return std::nullopt;
  };
  for (;;) {
    t = optional_blank(rest);
    if (t.empty()) break;
    std::optional<DmlFailure> failed;
    if (shape && t.starts_with(shape_text)) {
      // An INSERT, as the text it repeats is.
      failed = take_like();
    } else if (starts_with_word(t, "apply")) {
      rest = t;
      break;
    } else if (starts_with_word(t, "delete")) {
      failed = take(delete_statement(t));
    } else if (starts_with_word(t, "update")) {
      failed = take(update_statement(t));
    } else if (starts_with_word(t, "insert")) {
      std::size_t values_at = 0;
      DmlResult<InsertStatement> insert = insert_statement(t, &values_at);
      if (insert && values_at > 0) {
        shape_text = t.substr(0, values_at);
        shape.emplace();
        shape->table = insert->value.table;
        shape->form = insert->value.form;
      }
      failed = take(std::move(insert));
    } else {
      failed = dml_fail(t, DmlFailureKind::Keyword, true).error();
    }
    if (failed) return std::unexpected(*failed);
  }

  HX_DML_STEP(rest, keyword(rest, "apply"));
  HX_DML_STEP(rest, required_space(rest));
  HX_DML_STEP(rest, keyword(rest, "batch"));
  rest = optional_space(rest);
  if (!rest.empty() && rest[0] == ';') rest.remove_prefix(1);
  return DmlParsed<BatchStatement>{std::move(batch), optional_space(rest)};
}

}  // namespace

Result<BatchStatement> parse_batch(std::string_view text, TermLists* spare) {
  return parse_whole_statement(text, "BATCH", [&](std::string_view t) { return batch_statement(t, spare); });
}

}  // namespace hx::cql
