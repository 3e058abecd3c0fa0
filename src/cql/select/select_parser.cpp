#include "cql/select/select_parser.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/ascii_case.h"
#include "cql/select/select_parser_state.h"

namespace hx::cql {

Result<SelectStatement> parse_select(std::string_view text) {
  SelectParser parser(text);
  return parser.parse_statement();
}

Status SelectParser::advance() {
  HX_ASSIGN_OR_RETURN(current_, lexer_.next_token());
  return {};
}

Status SelectParser::expect(TokenKind kind) {
  if (at(kind)) return advance();
  return fail(Error::cql_parse(
      fmt::format("Expected {}, found {}", token_text(Token::of(kind)), token_text(current_))));
}

Result<bool> SelectParser::accept(TokenKind kind) {
  if (!at(kind)) return false;
  HX_TRY(advance());
  return true;
}

Result<std::int64_t> SelectParser::parse_integer_after(std::string_view keyword) {
  if (!at(TokenKind::Integer)) return fail(Error::cql_parse("Expected integer after " + std::string(keyword)));
  const std::int64_t value = current_.integer();
  HX_TRY(advance());
  return value;
}

Result<std::string> SelectParser::take_identifier() {
  std::string text = current_.text();
  HX_TRY(advance());
  return text;
}

Result<ColumnRef> SelectParser::parse_column_ref(std::string first) {
  HX_ASSIGN_OR_RETURN(const bool qualified, accept(TokenKind::Dot));
  if (!qualified) return ColumnRef{std::nullopt, std::move(first)};
  // A name after the dot that a parenthesis follows is a function named
  // with its keyspace (system.max(x), as Cassandra names its functions in
  // results): Cassandra's grammar has it, this parser does not, and says so.
  {
    Mark start = mark();
    if (auto name = parse_alias(); name && at(TokenKind::LeftParen)) {
      return fail(Error::cql_parse(fmt::format(
          "Function names qualified by a keyspace are not supported: {}.{}", first, *name)));
    }
    rewind(std::move(start));
  }
  if (!at(TokenKind::Identifier)) return fail(Error::cql_parse("Expected column name after table qualifier"));
  HX_ASSIGN_OR_RETURN(std::string column, take_identifier());
  return ColumnRef{std::move(first), std::move(column)};
}

Status SelectParser::enter_nesting() {
  if (++depth_ > kMaxSelectNesting) {
    return fail(Error::cql_parse(fmt::format("Statement nested too deeply: more than {} levels of parentheses, "
                                             "argument lists or parenthesised conditions",
                                             kMaxSelectNesting)));
  }
  return {};
}

Result<SelectStatement> SelectParser::parse_statement() {
  HX_TRY(advance());
  const std::string select_written = lexer_.token_as_written();
  HX_TRY(expect(TokenKind::Select));
  SelectStatement stmt;
  // JSON and DISTINCT are not reserved: followed by what follows a column,
  // they name one ("SELECT json FROM t", "SELECT distinct, json FROM t").
  auto keyword_here = [&]() -> Result<bool> {
    Mark start = mark();
    HX_TRY(advance());
    const bool column = at(TokenKind::From) || at(TokenKind::Comma) || at(TokenKind::As) ||
                        at(TokenKind::LeftBracket) || at(TokenKind::Dot);
    if (column) rewind(std::move(start));
    return !column;
  };
  if (at(TokenKind::Identifier) && ascii_iequals(current_.text(), "json")) {
    HX_ASSIGN_OR_RETURN(stmt.json, keyword_here());
  }
  bool distinct = false;
  if (at(TokenKind::Distinct)) {
    const std::string distinct_written = lexer_.token_as_written();
    HX_ASSIGN_OR_RETURN(distinct, keyword_here());
    // JSON comes before DISTINCT in CQL's grammar: after it, JSON is a
    // column or nothing.
    if (distinct && at(TokenKind::Identifier) && ascii_iequals(current_.text(), "json")) {
      const std::string json_written = lexer_.token_as_written();
      HX_ASSIGN_OR_RETURN(const bool keyword, keyword_here());
      if (keyword) {
        return fail(Error::cql_parse(fmt::format("no viable alternative at input '{}' ({} [{}] {}...)", json_written,
                                                 select_written, distinct_written, json_written)));
      }
    }
  }

  if (at(TokenKind::Multiply)) {
    HX_TRY(advance());
    stmt.columns.list = SelectList::All{distinct};
  } else {
    std::vector<SelectExpression> items;
    HX_ASSIGN_OR_RETURN(auto first, parse_expression());
    items.push_back(std::move(first));
    while (at(TokenKind::Comma)) {
      HX_TRY(advance());
      HX_ASSIGN_OR_RETURN(auto next, parse_expression());
      items.push_back(std::move(next));
    }
    if (distinct) {
      stmt.columns.list = SelectList::DistinctColumns{std::move(items)};
    } else {
      stmt.columns.list = SelectList::Columns{std::move(items)};
    }
  }

  // A SELECT of constants reads no table (SELECT 1 + 2 AS three, 'x'): its
  // FROM may be left out, and then only LIMIT and OFFSET may follow. A list
  // that reads a row, or JSON, still needs its FROM. SELECT * is taken here
  // and refused where it runs, as a statement that names no table.
  const bool fromless_end = at(TokenKind::Eof) || at(TokenKind::Semicolon) || at(TokenKind::Limit) ||
                            at(TokenKind::Offset);
  if (fromless_end && !stmt.json && reads_no_row(stmt.columns)) return parse_fromless_rest(std::move(stmt));
  HX_TRY(expect(TokenKind::From));
  HX_ASSIGN_OR_RETURN(stmt.from, parse_table_ref());

  if (at(TokenKind::Where)) {
    HX_TRY(advance());
    in_where_ = true;
    HX_ASSIGN_OR_RETURN(stmt.where_clause, parse_or_condition());
    in_where_ = false;
  }
  if (at(TokenKind::GroupBy)) {
    HX_TRY(advance());
    HX_ASSIGN_OR_RETURN(stmt.group_by, parse_group_by());
  }
  if (at(TokenKind::Having)) {
    HX_TRY(advance());
    HX_ASSIGN_OR_RETURN(stmt.having, parse_or_condition());
  }
  HX_ASSIGN_OR_RETURN(const bool order_by, accept(TokenKind::OrderBy));
  if (order_by) {
    HX_ASSIGN_OR_RETURN(stmt.order_by, parse_order_by());
  }
  HX_ASSIGN_OR_RETURN(const bool per_partition, accept(TokenKind::PerPartitionLimit));
  if (per_partition) {
    HX_ASSIGN_OR_RETURN(const std::int64_t value, parse_integer_after("PER PARTITION LIMIT"));
    if (value <= 0) {
      return fail(Error::cql_parse(fmt::format("PER PARTITION LIMIT must be a positive integer, got {}", value)));
    }
    stmt.per_partition_limit = value;
  }
  HX_TRY(parse_limit_offset(stmt));
  HX_ASSIGN_OR_RETURN(const bool allow, accept(TokenKind::Allow));
  if (allow) {
    HX_TRY(expect(TokenKind::Filtering));
    stmt.allow_filtering = true;
  }
  if (at(TokenKind::PerPartitionLimit)) {
    return fail(Error::cql_parse("PER PARTITION LIMIT must appear before LIMIT"));
  }
  HX_TRY(expect_end());
  return stmt;
}

namespace {

// Whether evaluating the expression needs no row: no column, no aggregate,
// no write time and no element of a collection anywhere in it.
bool expression_reads_no_row(const SelectExpression& expression) {
  return std::visit(
      [](const auto& node) -> bool {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, Value> || std::is_same_v<T, BindMarker>) {
          return true;
        } else if constexpr (std::is_same_v<T, FunctionCall>) {
          return std::all_of(node.args.begin(), node.args.end(), expression_reads_no_row);
        } else if constexpr (std::is_same_v<T, CompositeLiteral>) {
          return std::all_of(node.items.begin(), node.items.end(), expression_reads_no_row);
        } else if constexpr (std::is_same_v<T, ArithmeticExpression>) {
          return expression_reads_no_row(*node.left) && expression_reads_no_row(*node.right);
        } else if constexpr (std::is_same_v<T, AliasedExpression>) {
          return expression_reads_no_row(*node.expression);
        } else {
          return false;
        }
      },
      expression.node);
}

}  // namespace

bool reads_no_row(const SelectList& list) {
  const std::vector<SelectExpression>* items = nullptr;
  if (const auto* columns = std::get_if<SelectList::Columns>(&list.list)) items = &columns->items;
  if (const auto* distinct = std::get_if<SelectList::DistinctColumns>(&list.list)) items = &distinct->items;
  return items == nullptr || std::all_of(items->begin(), items->end(), expression_reads_no_row);
}

Result<SelectStatement> SelectParser::parse_fromless_rest(SelectStatement stmt) {
  HX_TRY(parse_limit_offset(stmt));
  HX_TRY(expect_end());
  return stmt;
}

Status SelectParser::parse_limit_offset(SelectStatement& stmt) {
  HX_ASSIGN_OR_RETURN(const bool limit, accept(TokenKind::Limit));
  if (limit) {
    HX_ASSIGN_OR_RETURN(stmt.limit, parse_integer_after("LIMIT"));
  }
  HX_ASSIGN_OR_RETURN(const bool offset, accept(TokenKind::Offset));
  if (offset) {
    HX_ASSIGN_OR_RETURN(stmt.offset, parse_integer_after("OFFSET"));
  }
  return {};
}

// A statement may end with one semicolon; anything else left over would be a
// clause out of order or a typo, and dropping it would answer a different
// query than the one written.
Status SelectParser::expect_end() {
  HX_ASSIGN_OR_RETURN(const bool semicolon, accept(TokenKind::Semicolon));
  (void)semicolon;
  if (at(TokenKind::Eof)) return {};
  return fail(Error::cql_parse(fmt::format("Unexpected text after the end of the statement at position {}: {}",
                                           lexer_.token_start(), token_text(current_))));
}

Result<TableRef> SelectParser::parse_table_ref() {
  if (!at(TokenKind::Identifier)) return fail(Error::cql_parse("Expected table name in FROM clause"));
  TableRef ref;
  HX_ASSIGN_OR_RETURN(ref.name, take_identifier());
  if (at(TokenKind::Dot)) {
    HX_TRY(advance());
    if (!at(TokenKind::Identifier)) return fail(Error::cql_parse("Expected table name after keyspace"));
    HX_ASSIGN_OR_RETURN(std::string table, take_identifier());
    ref.name += "." + table;
  }
  if (at(TokenKind::Identifier)) {
    HX_ASSIGN_OR_RETURN(ref.alias, take_identifier());
  }
  return ref;
}

Result<std::vector<ColumnRef>> SelectParser::parse_group_by() {
  std::vector<ColumnRef> columns;
  for (;;) {
    if (!at(TokenKind::Identifier)) return fail(Error::cql_parse("Expected column name in GROUP BY"));
    const std::string written = input_name();
    HX_ASSIGN_OR_RETURN(std::string first, take_identifier());
    // Cassandra groups by a function of the last clustering column too
    // (toDate(at), floor(at, 1h)); groups of such values are not made here.
    if (at(TokenKind::LeftParen)) {
      return fail(Error::cql_parse(fmt::format(
          "GROUP BY of a function ({}(...)) is not supported: GROUP BY takes primary-key columns, not a function of "
          "one",
          written)));
    }
    HX_ASSIGN_OR_RETURN(ColumnRef column, parse_column_ref(std::move(first)));
    columns.push_back(std::move(column));
    if (!at(TokenKind::Comma)) return columns;
    HX_TRY(advance());
  }
}

Result<std::vector<OrderByItem>> SelectParser::parse_order_by() {
  std::vector<OrderByItem> items;
  for (;;) {
    OrderByItem item;
    HX_ASSIGN_OR_RETURN(item.expression, parse_expression());
    // ORDER BY v ANN OF [...]: Cassandra 5.0's vector search, which reads the
    // column's vector index.
    if (at(TokenKind::Identifier) && current_.text() == "ann") {
      return fail(Error::unsupported_query(
          "ANN ordering is not supported (ORDER BY <column> ANN OF <vector>): it searches a vector index, and "
          "indexes are not read"));
    }
    if (at(TokenKind::Desc)) {
      HX_TRY(advance());
      item.descending = true;
    } else if (at(TokenKind::Asc)) {
      HX_TRY(advance());
    }
    items.push_back(std::move(item));
    if (!at(TokenKind::Comma)) return items;
    HX_TRY(advance());
  }
}

}  // namespace hx::cql
