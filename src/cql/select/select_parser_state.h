// The state of one SELECT parse and its token operations, shared by the
// statement parser and the expression and condition parser.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cql/select/select_lexer.h"
#include "cql/select/select_tree.h"
#include "base/error.h"

namespace hx::cql {

// Deepest nesting of parentheses, argument lists and parenthesised
// conditions; bounds the recursion of the parser.
inline constexpr int kMaxSelectNesting = 32;

// Tallest expression tree a statement may hold. An operator chain
// (a + b + ... ) nests one level per operator without any parenthesis, and
// planning, evaluation, rendering and destruction all recurse over the tree:
// this keeps every one of them within a thread's stack.
inline constexpr std::uint32_t kMaxExpressionHeight = 256;

class SelectParser {
 public:
  explicit SelectParser(std::string_view text) : lexer_(text) {}

  Result<SelectStatement> parse_statement();

  // Expressions and conditions (select_expression_parser.cpp).
  Result<SelectExpression> parse_expression();
  Result<WhereCondition> parse_or_condition();

 private:
  Status advance();
  Status expect(TokenKind kind);
  Result<bool> accept(TokenKind kind);
  bool at(TokenKind kind) const { return current_.kind == kind; }
  Result<std::int64_t> parse_integer_after(std::string_view keyword);
  Result<ColumnRef> parse_column_ref(std::string first);
  // Takes the text of the current Identifier token and advances.
  Result<std::string> take_identifier();

  Result<TableRef> parse_table_ref();
  // LIMIT, OFFSET and the end of a SELECT without FROM.
  Result<SelectStatement> parse_fromless_rest(SelectStatement stmt);
  // LIMIT n and OFFSET n, each when it is there.
  Status parse_limit_offset(SelectStatement& stmt);
  Result<std::vector<ColumnRef>> parse_group_by();
  Result<std::vector<OrderByItem>> parse_order_by();
  Status expect_end();

  Result<SelectExpression> parse_sum();
  Result<SelectExpression> parse_product();
  Result<SelectExpression> parse_unary();
  Result<SelectExpression> parse_postfix();
  Result<SelectExpression> parse_primary();
  Result<SelectExpression> parse_cast();
  Result<SelectExpression> parse_collection_literal(TokenKind close);
  Result<SelectExpression> parse_parenthesised();
  // A type hint, (int) 1 or (list<int>) [1, 2], where the parenthesis at
  // code point `start` opens one: refused naming it, as it is not read.
  Status refuse_type_hint(std::size_t start);
  // An alias after AS: an identifier, a quoted name or a non-reserved keyword.
  Result<std::string> parse_alias();
  // (a, b) OP ... where the current token opens the column list; nothing
  // (and nothing consumed) when the parenthesis opens a condition instead.
  Result<std::optional<WhereCondition>> try_multi_column_relation();
  Result<SelectExpression> parse_aggregate(AggregateKind kind);
  Result<SelectExpression> parse_write_time_ttl(WriteTimeTtlFunction function);
  // Comma-separated expressions; `starts`, when given, gets each one's
  // first token as Cassandra's parser names it in a refusal (input_name).
  Result<std::vector<SelectExpression>> parse_argument_list(std::vector<std::string>* starts = nullptr);
  Result<WhereCondition> parse_and_condition();
  Result<WhereCondition> parse_not_condition();
  Result<WhereCondition> parse_comparison();
  Result<std::vector<SelectExpression>> parse_in_list(std::vector<std::string>* starts = nullptr);
  // The current token as Cassandra's parser names the input it stops at: a
  // string constant by its text without its quotes, any other as written.
  std::string input_name() const;

  // Enters one more level of nesting, failing beyond kMaxSelectNesting; the
  // caller leaves it through a NestingScope.
  Status enter_nesting();
  // A node over already parsed children, with its height; refused when
  // taller than kMaxExpressionHeight.
  Result<SelectExpression> node(SelectExpression::Node n);

  // The position to come back to when a guess about what a parenthesis
  // opens turns out wrong.
  struct Mark {
    Lexer::Position lexer;
    Token current;
    std::uint64_t next_bind_marker;
  };
  Mark mark() const { return Mark{lexer_.position(), current_, next_bind_marker_}; }
  void rewind(Mark m) {
    lexer_.rewind(m.lexer);
    current_ = std::move(m.current);
    next_bind_marker_ = m.next_bind_marker;
  }

  // A term of a WHERE relation (the value it compares with) names no
  // column in CQL's grammar, not even on its own (c = c). While a WHERE
  // clause is parsed, the first column named in a relation's value is kept
  // with the token after its name, which the refusal quotes as Cassandra's
  // parser does. A column alone in parentheses, (c), is read there as a
  // type hint whose term is missing: the token after the parenthesis is
  // kept too.
  struct TermColumn {
    std::string name;
    std::string next;  // as written; empty at the end of the statement
    std::optional<std::string> after_parentheses;
  };
  void note_term_column(const std::string& name);
  // The relation's values, parsed since the last call: refused when one
  // names a column. `multi_column`: the relation compares a tuple of
  // columns, whose values' own parentheses make tuples, not type hints.
  Status check_term_columns(const std::vector<const SelectExpression*>& values, bool multi_column);

  Lexer lexer_;
  Token current_;
  std::uint64_t next_bind_marker_ = 0;
  int depth_ = 0;
  bool in_where_ = false;
  bool in_term_ = false;
  std::optional<TermColumn> term_column_;
};

}  // namespace hx::cql
