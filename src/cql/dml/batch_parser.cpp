#include "cql/dml/batch_parser.h"

#include "cql/dml/delete_parser.h"
#include "cql/dml/dml_errors.h"
#include "cql/dml/dml_grammar.h"
#include "cql/dml/insert_parser.h"
#include "cql/text_classes.h"
#include "cql/dml/update_parser.h"
#include "base/unicode.h"

namespace hx::cql {
namespace {

struct KindWord {
  std::string_view word;
  BatchType type;
};

constexpr KindWord kKindWords[] = {
    {"unlogged", BatchType::Unlogged},
    {"counter", BatchType::Counter},
    {"logged", BatchType::Logged},
};

template <typename T>
DmlResult<MutationStatement> as_mutation(DmlResult<T> parsed) {
  if (!parsed) return std::unexpected(parsed.error());
  return DmlParsed<MutationStatement>{MutationStatement{std::move(parsed->value)}, parsed->rest};
}

DmlResult<BatchStatement> batch_statement(std::string_view text) {
  BatchStatement batch;
  std::string_view rest = optional_space(text);
  HX_DML_STEP(rest, keyword(rest, "begin"));
  HX_DML_STEP(rest, required_space(rest));

  const std::string_view kind_text = unicode::trim_white_space_start(rest);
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

  for (;;) {
    const std::string_view t = unicode::trim_white_space_start(rest);
    if (t.empty()) break;
    if (starts_with_word(t, "apply")) {
      rest = t;
      break;
    }
    DmlResult<MutationStatement> parsed = dml_fail(t, DmlFailureKind::Keyword, true);
    if (starts_with_word(t, "delete")) {
      parsed = as_mutation(delete_statement(t));
    } else if (starts_with_word(t, "update")) {
      parsed = as_mutation(update_statement(t));
    } else if (starts_with_word(t, "insert")) {
      parsed = as_mutation(insert_statement(t));
    }
    if (!parsed) return std::unexpected(parsed.error());
    if (batch.statements.size() >= kMaxBatchStatements) return dml_fail(t, DmlFailureKind::Oversize, true);
    batch.statements.push_back(std::move(parsed->value));
    rest = unicode::trim_white_space_start(parsed->rest);
    if (!rest.empty() && rest[0] == ';') rest.remove_prefix(1);
  }

  HX_DML_STEP(rest, keyword(rest, "apply"));
  HX_DML_STEP(rest, required_space(rest));
  HX_DML_STEP(rest, keyword(rest, "batch"));
  rest = optional_space(rest);
  if (!rest.empty() && rest[0] == ';') rest.remove_prefix(1);
  return DmlParsed<BatchStatement>{std::move(batch), optional_space(rest)};
}

}  // namespace

Result<BatchStatement> parse_batch(std::string_view text) {
  return parse_whole_statement(text, "BATCH", batch_statement);
}

}  // namespace hx::cql
