// Expressions and conditions of a SELECT. Expressions bind as in CQL: * / %
// before + -, a sign before either, a subscript after a column; one alias
// may follow. Conditions bind OR weakest, then AND, then NOT.
#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

#include "base/ascii_case.h"
#include "base/float_text.h"
#include "base/unicode.h"
#include "types/exact_number.h"

#include "cql/select/select_parser_state.h"

namespace hx::cql {
namespace {

// Wraps a node without measuring it, which suits leaves. A node that holds other expressions goes
// through SelectParser::node, where its height is worked out and limited.
SelectExpression make(SelectExpression::Node node) { return SelectExpression{std::move(node), 1, {}, {}, 0}; }

// Keeps the source spelling beside the value. check_tuples_or_markers reads it to name a negative
// number as one token.
SelectExpression written_literal(hx::Value value, std::string written) {
  SelectExpression literal = make(std::move(value));
  literal.literal_text = std::move(written);
  return literal;
}

// An integer literal of any size: BigInt when it fits 64 bits, else Varint.
hx::Value integer_literal(std::string_view digits) {
  auto exact = hx::ExactNumber::parse(digits);
  if (!exact) return hx::Value::null();
  // `digits` may carry a minus, so -9223372036854775808 fits 64 bits here, although its magnitude
  // alone would become a Varint.
  if (auto n = exact->as_int64()) return hx::Value::bigint(*n);
  return exact->as_varint();
}

// A number literal with a point or an exponent no double holds is refused as
// it is read, in the words a write refuses it in.
Status check_float_literal(double value, std::string_view written) {
  if (auto refusal = float_literal_refusal(value, written)) return fail(Error::cql_parse(*refusal));
  return {};
}

// Leaves one nesting level when a parse step returns, however it returns.
class NestingScope {
 public:
  // The constructor does not count the level up. Each use follows a successful enter_nesting(),
  // and the destructor gives that level back on every return path, the early ones inside HX_TRY
  // included.
  explicit NestingScope(int* depth) : depth_(depth) {}
  ~NestingScope() { --*depth_; }
  // A copy would give the same level back twice.
  NestingScope(const NestingScope&) = delete;
  NestingScope& operator=(const NestingScope&) = delete;

 private:
  int* depth_;
};

std::optional<AggregateKind> aggregate_of(TokenKind kind) {
  switch (kind) {
    case TokenKind::Count: return AggregateKind::Count;
    case TokenKind::Sum: return AggregateKind::Sum;
    case TokenKind::Avg: return AggregateKind::Avg;
    case TokenKind::Min: return AggregateKind::Min;
    case TokenKind::Max: return AggregateKind::Max;
    default: return std::nullopt;
  }
}

// IN, BETWEEN, IS and CONTAINS give nothing here: their operands have forms of their own, which
// parse_comparison reads in separate branches.
std::optional<ComparisonOperator> simple_operator_of(TokenKind kind) {
  switch (kind) {
    case TokenKind::Equal: return ComparisonOperator::Equal;
    case TokenKind::NotEqual: return ComparisonOperator::NotEqual;
    case TokenKind::LessThan: return ComparisonOperator::LessThan;
    case TokenKind::LessThanEqual: return ComparisonOperator::LessThanOrEqual;
    case TokenKind::GreaterThan: return ComparisonOperator::GreaterThan;
    case TokenKind::GreaterThanEqual: return ComparisonOperator::GreaterThanOrEqual;
    case TokenKind::Like: return ComparisonOperator::Like;
    default: return std::nullopt;
  }
}

// Cassandra's grammar takes a multi-column relation's IN list of tuples, each
// in parentheses, or of bind markers, each standing for a tuple, not both,
// and nothing else: (a, b) IN ((1, 2), ?) is refused at its marker, as
// Cassandra's parser refuses it, (a, b) IN (?, (1, 2)) at the tuple's
// parenthesis, and (a, b) IN ((1, 2), 3) or (a) IN (1, 2) at the first item
// that is neither, named by its first token (`starts`).
Status check_tuples_or_markers(const std::vector<SelectExpression>& items, const std::vector<std::string>& starts) {
  // Parentheses are counted on the expression and are not a node, so (?) is no bare marker; it
  // passes as an item in parentheses instead.
  auto bare_marker = [](const SelectExpression& e) {
    return e.parentheses == 0 && std::holds_alternative<BindMarker>(e.node);
  };
  auto in_parentheses = [](const SelectExpression& e) {
    // (1, 2) is a Tuple literal, but (1) is just the number with a parenthesis count of one, so
    // both signs have to be looked at.
    const auto* literal = std::get_if<CompositeLiteral>(&e.node);
    return e.parentheses > 0 || (literal != nullptr && literal->kind == CompositeLiteral::Kind::Tuple);
  };
  // A number's sign is part of its token, as Cassandra's lexer reads -1.
  auto start = [&](std::size_t i) {
    const auto* value = std::get_if<hx::Value>(&items[i].node);
    if (value != nullptr && items[i].parentheses == 0 && items[i].literal_text.starts_with('-')) {
      return items[i].literal_text;
    }
    return i < starts.size() ? starts[i] : std::string("?");
  };
  if (items.empty()) return {};
  // The first item settles what the list holds. (?, (1, 2)) expects markers and fails at i = 1
  // with `no viable alternative`; ((1, 2), ?) expects parentheses and fails at i = 1 with
  // `mismatched input`. An item that is neither fails at i = 0, since a first item that is no
  // marker must be in parentheses.
  const bool markers = bare_marker(items.front());
  for (std::size_t i = 0; i < items.size(); ++i) {
    const SelectExpression& item = items[i];
    if (markers ? bare_marker(item) : in_parentheses(item)) continue;
    if (i == 0 || markers) {
      return fail(Error::cql_parse(fmt::format(
          "no viable alternative at input '{}' ({} in a multi-column IN list, which holds tuples or bind markers, not "
          "both)",
          start(i), i == 0 ? "an item that is neither a tuple nor a bind marker" : "an item after a bind marker")));
    }
    return fail(Error::cql_parse(
        fmt::format("mismatched input '{}' expecting '(' (an item after a tuple in a multi-column IN list, which holds "
                    "tuples or bind markers, not both)",
                    start(i))));
  }
  return {};
}

}  // namespace

// Each child already carries its own height, so only direct children are visited: in a + b * c the
// product has height 2 and the sum 3. The limit is needed beside the nesting depth because a long
// chain such as 1 + 1 + 1 is built in a loop: depth_ does not grow with it, yet the tree gets one
// level taller with each operator.
Result<SelectExpression> SelectParser::node(SelectExpression::Node n) {
  std::uint32_t tallest = 0;
  auto take = [&](const SelectExpression& e) { tallest = std::max(tallest, e.height); };
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, AggregateFunction> || std::is_same_v<T, FunctionCall>) {
          for (const SelectExpression& e : v.args) take(e);
        } else if constexpr (std::is_same_v<T, CompositeLiteral>) {
          for (const SelectExpression& e : v.items) take(e);
        } else if constexpr (std::is_same_v<T, ArithmeticExpression>) {
          take(*v.left);
          take(*v.right);
        } else if constexpr (std::is_same_v<T, CollectionAccess>) {
          take(*v.element);
        } else if constexpr (std::is_same_v<T, AliasedExpression>) {
          take(*v.expression);
        } else if constexpr (std::is_same_v<T, CollectionSlice>) {
          if (v.from) take(**v.from);
          if (v.to) take(**v.to);
        }
      },
      n);
  // Checked before the node is made, so this method returns no expression taller than
  // kMaxExpressionHeight.
  if (tallest >= kMaxExpressionHeight) {
    return fail(Error::cql_parse(fmt::format(
        "Statement too deep: an expression nests more than {} levels of operators, calls or literals",
        kMaxExpressionHeight)));
  }
  SelectExpression out = make(std::move(n));
  out.height = tallest + 1;
  return out;
}

// Reads an alias as well. Where AS has another meaning or no place, as in CAST, subscripts and
// collection literals, the callers use parse_sum instead.
Result<SelectExpression> SelectParser::parse_expression() {
  HX_ASSIGN_OR_RETURN(SelectExpression expr, parse_sum());
  if (!at(TokenKind::As)) return expr;
  HX_TRY(advance());
  HX_ASSIGN_OR_RETURN(std::string alias, parse_alias());
  return node(AliasedExpression{Box<SelectExpression>(std::move(expr)), std::move(alias)});
}

Result<std::string> SelectParser::parse_alias() {
  if (at(TokenKind::Identifier) || at(TokenKind::String)) return take_identifier();
  // Cassandra's unreserved keywords name columns and aliases too.
  static constexpr std::array<std::pair<TokenKind, std::string_view>, 10> kWords = {{
      {TokenKind::Key, "key"}, {TokenKind::Count, "count"}, {TokenKind::Sum, "sum"}, {TokenKind::Avg, "avg"},
      {TokenKind::Min, "min"}, {TokenKind::Max, "max"}, {TokenKind::Ttl, "ttl"}, {TokenKind::Writetime, "writetime"},
      {TokenKind::Filtering, "filtering"}, {TokenKind::Contains, "contains"},
  }};
  // The alias is the lower-case word however it was spelled: AS COUNT gives count.
  for (const auto& [kind, word] : kWords) {
    if (at(kind)) {
      HX_TRY(advance());
      return std::string(word);
    }
  }
  return fail(Error::cql_parse("Expected alias name after AS"));
}

static std::optional<ArithmeticOperator> additive_of(TokenKind kind) {
  if (kind == TokenKind::Plus) return ArithmeticOperator::Add;
  if (kind == TokenKind::Minus) return ArithmeticOperator::Subtract;
  return std::nullopt;
}

static std::optional<ArithmeticOperator> multiplicative_of(TokenKind kind) {
  if (kind == TokenKind::Multiply) return ArithmeticOperator::Multiply;
  if (kind == TokenKind::Divide) return ArithmeticOperator::Divide;
  if (kind == TokenKind::Modulo) return ArithmeticOperator::Modulo;
  return std::nullopt;
}

// Each level of the expression grammar hands an operand without an operator
// after it straight up, as it came: an expression is not moved through
// every level on its way to the top.
Result<SelectExpression> SelectParser::parse_sum() {
  Result<SelectExpression> first = parse_product();
  if (!first || !additive_of(current_.kind)) return first;
  SelectExpression left = std::move(*first);
  // Groups to the left: 5 - 2 - 1 becomes 5 - 2 first and then (5 - 2) - 1, since the finished
  // `left` moves into each new node. Recursion on the right side would give 5 - (2 - 1).
  while (const auto op = additive_of(current_.kind)) {
    HX_TRY(advance());
    HX_ASSIGN_OR_RETURN(SelectExpression right, parse_product());
    HX_ASSIGN_OR_RETURN(left, node(ArithmeticExpression{Box<SelectExpression>(std::move(left)), *op,
                                                         Box<SelectExpression>(std::move(right))}));
  }
  return left;
}

Result<SelectExpression> SelectParser::parse_product() {
  Result<SelectExpression> first = parse_unary();
  if (!first || !multiplicative_of(current_.kind)) return first;
  SelectExpression left = std::move(*first);
  // Operands come from parse_unary, so a sign binds tighter: -a * b is (-a) * b. As in parse_sum
  // the loop groups to the left, and 8 / 4 / 2 is (8 / 4) / 2.
  while (const auto op = multiplicative_of(current_.kind)) {
    HX_TRY(advance());
    HX_ASSIGN_OR_RETURN(SelectExpression right, parse_unary());
    HX_ASSIGN_OR_RETURN(left, node(ArithmeticExpression{Box<SelectExpression>(std::move(left)), *op,
                                                         Box<SelectExpression>(std::move(right))}));
  }
  return left;
}

Result<SelectExpression> SelectParser::parse_unary() {
  if (!at(TokenKind::Minus)) return parse_postfix();
  HX_TRY(advance());
  // A minus before a number literal becomes part of the value, and only other operands get a
  // Negate node. So -5 stays a literal, with its sign in the written form too. The token's parts
  // are copied before advance() replaces current_.
  if (at(TokenKind::Integer)) {
    // Wraps for the one value without a positive counterpart.
    const auto value = static_cast<std::int64_t>(0ULL - static_cast<std::uint64_t>(current_.integer()));
    std::string written = "-" + current_.literal_text;
    HX_TRY(advance());
    return written_literal(hx::Value::bigint(value), std::move(written));
  }
  if (at(TokenKind::BigInteger)) {
    std::string digits = "-" + current_.text();
    std::string written = "-" + current_.literal_text;
    HX_TRY(advance());
    return written_literal(integer_literal(digits), std::move(written));
  }
  if (at(TokenKind::Float)) {
    const double value = -current_.float_value();
    std::string text = "-" + current_.float_text;
    std::string written = "-" + current_.literal_text;
    HX_TRY(check_float_literal(value, written));
    HX_TRY(advance());
    SelectExpression literal = written_literal(hx::Value::float64(value), std::move(written));
    literal.float_text = std::move(text);
    return literal;
  }
  // A row of minus signs recurses without any parenthesis, so each sign counts as a nesting level.
  // The 0 in the node below only fills the left side; the operand is on the right.
  HX_TRY(enter_nesting());
  NestingScope scope(&depth_);
  HX_ASSIGN_OR_RETURN(SelectExpression operand, parse_unary());
  // -x in x's own type, which wraps the minimum as Java negation does.
  return node(ArithmeticExpression{Box<SelectExpression>(make(hx::Value::bigint(0))), ArithmeticOperator::Negate,
                                   Box<SelectExpression>(std::move(operand))});
}

Result<SelectExpression> SelectParser::parse_postfix() {
  Result<SelectExpression> primary = parse_primary();
  if (!primary || !at(TokenKind::LeftBracket)) return primary;
  SelectExpression expr = std::move(*primary);
  while (at(TokenKind::LeftBracket)) {
    // After one subscript `expr` is an access or a slice and no longer a ColumnRef, so a second
    // one, as in c[1][2], is refused by the same test.
    const auto* column = std::get_if<ColumnRef>(&expr.node);
    if (column == nullptr) return fail(Error::cql_parse("Only a collection column takes a subscript"));
    // A copy, because `column` points into `expr`, which the new node replaces below.
    ColumnRef collection = *column;
    HX_TRY(enter_nesting());
    NestingScope scope(&depth_);
    HX_TRY(advance());
    std::optional<SelectExpression> from;
    // A leading dot means that the lower bound was left out, as in c[..5]. The two dots arrive as
    // two tokens.
    if (!at(TokenKind::Dot)) {
      HX_ASSIGN_OR_RETURN(from, parse_sum());
    }
    if (at(TokenKind::Dot)) {
      // A slice: [from..to], either bound may be left out.
      HX_TRY(advance());
      HX_TRY(expect(TokenKind::Dot));
      CollectionSlice slice{std::move(collection), std::nullopt, std::nullopt};
      if (from) slice.from = Box<SelectExpression>(std::move(*from));
      if (!at(TokenKind::RightBracket)) {
        HX_ASSIGN_OR_RETURN(SelectExpression to, parse_sum());
        slice.to = Box<SelectExpression>(std::move(to));
      }
      HX_TRY(expect(TokenKind::RightBracket));
      HX_ASSIGN_OR_RETURN(expr, node(std::move(slice)));
      continue;
    }
    if (!from) return fail(Error::cql_parse("Expected a subscript inside brackets"));
    HX_TRY(expect(TokenKind::RightBracket));
    // MapKey is used for each single subscript, a list index included, as the column's type is not
    // looked up here.
    HX_ASSIGN_OR_RETURN(expr, node(CollectionAccess{CollectionAccess::Kind::MapKey, std::move(collection),
                                                    Box<SelectExpression>(std::move(*from))}));
  }
  return expr;
}

Result<SelectExpression> SelectParser::parse_cast() {
  // CAST ( expression AS type ): the type travels as a text argument.
  HX_TRY(enter_nesting());
  NestingScope scope(&depth_);
  HX_TRY(advance());
  // parse_sum and not parse_expression: the latter would take `AS type` for an alias and leave
  // nothing to read as the type.
  HX_ASSIGN_OR_RETURN(SelectExpression value, parse_sum());
  std::string type;
  // WRITETIME(c) and TTL(c) read the AS that follows them as their alias's:
  // inside a CAST, that name is the type cast to.
  if (auto* call = std::get_if<WriteTimeTtlCall>(&value.node);
      call != nullptr && call->alias && at(TokenKind::RightParen)) {
    // In CAST(WRITETIME(c) AS bigint), parse_write_time_ttl has already stored bigint as the
    // alias, so it moves over to `type`. The reset is needed because an optional whose string was
    // moved out still counts as set, and the call would keep an alias.
    type = std::move(*call->alias);
    call->alias.reset();
  } else {
    HX_TRY(expect(TokenKind::As));
    if (!at(TokenKind::Identifier)) return fail(Error::cql_parse("Expected a type name in CAST"));
    HX_ASSIGN_OR_RETURN(type, take_identifier());
  }
  HX_TRY(expect(TokenKind::RightParen));
  FunctionCall call{"cast", {}, {}};
  call.args.push_back(std::move(value));
  // cast(a AS int) leaves here as a call named cast with two arguments, the column a and the text
  // int.
  call.args.push_back(make(hx::Value::text(std::move(type))));
  return node(std::move(call));
}

Result<SelectExpression> SelectParser::parse_collection_literal(TokenKind close) {
  HX_TRY(enter_nesting());
  NestingScope scope(&depth_);
  HX_TRY(advance());
  CompositeLiteral literal;
  // In braces Map is only the starting point, and it is what the empty literal {} stays; otherwise
  // the first item decides.
  literal.kind = close == TokenKind::RightBracket ? CompositeLiteral::Kind::List : CompositeLiteral::Kind::Map;
  if (at(close)) {
    HX_TRY(advance());
    return node(std::move(literal));
  }
  bool first = true;
  for (;;) {
    // Reading a field name through parse_sum notes it as a column of the term. Remembering whether
    // a note existed before this item ensures that only this item's note is taken back, and not
    // that of an earlier, real column.
    const bool column_noted = term_column_.has_value();
    HX_ASSIGN_OR_RETURN(SelectExpression item, parse_sum());
    if (close == TokenKind::RightBrace) {
      const bool pair = at(TokenKind::Colon);
      // {1, 2} is a Set, {a: 1} a Udt because its first key is a bare name, and {'a': 1} a Map.
      // Later items cannot change the kind.
      if (first) {
        const auto* name = std::get_if<ColumnRef>(&item.node);
        if (!pair) {
          literal.kind = CompositeLiteral::Kind::Set;
        } else if (name != nullptr && !name->table) {
          literal.kind = CompositeLiteral::Kind::Udt;
        }
      }
      // A Set wants no colon, and the other kinds want one with every item: {1: 2, 3} fails after
      // its 3 and {1, 2: 3} at its colon.
      if (pair != (literal.kind != CompositeLiteral::Kind::Set)) {
        return fail(Error::cql_parse("A literal in braces mixes elements and key-value pairs"));
      }
      if (pair) {
        HX_TRY(advance());
        if (literal.kind == CompositeLiteral::Kind::Udt) {
          const auto* name = std::get_if<ColumnRef>(&item.node);
          if (name == nullptr || name->table) return fail(Error::cql_parse("Expected a field name in a user type literal"));
          // A field's name is no column.
          if (!column_noted) term_column_.reset();
          // Names go to `fields` and values to `items`, so the two line up by index.
          literal.fields.push_back(name->column);
          HX_ASSIGN_OR_RETURN(SelectExpression value, parse_sum());
          literal.items.push_back(std::move(value));
        } else {
          // A Map is stored flat, with keys at even and values at odd positions: {1: 2, 3: 4}
          // gives the items 1, 2, 3, 4.
          literal.items.push_back(std::move(item));
          HX_ASSIGN_OR_RETURN(SelectExpression value, parse_sum());
          literal.items.push_back(std::move(value));
        }
      } else {
        literal.items.push_back(std::move(item));
      }
    } else {
      literal.items.push_back(std::move(item));
    }
    first = false;
    if (!at(TokenKind::Comma)) break;
    HX_TRY(advance());
  }
  HX_TRY(expect(close));
  return node(std::move(literal));
}

// Looks ahead for `(type) term`, beginning with the token behind the parenthesis at `start`. When
// there is no hint, the parser goes back to where it was and the result is success, so the caller
// can read an ordinary expression; a hint that is found ends in an error.
Status SelectParser::refuse_type_hint(std::size_t start) {
  // The names of CQL's types, and of the types they are built into.
  static constexpr std::string_view kTypes[] = {
      "ascii", "bigint", "blob", "boolean", "counter", "date", "decimal", "double", "duration", "float", "inet",
      "int", "smallint", "text", "time", "timestamp", "timeuuid", "tinyint", "uuid", "varchar", "varint",
      "list", "set", "map", "frozen", "tuple", "vector"};
  if (!at(TokenKind::Identifier)) return {};
  const std::string written = lexer_.token_as_written();
  // Any other name is a user type's (ks.address, "Address"), where a column
  // in parentheses can stand too: only a literal or a marker after it makes
  // it a hint.
  const bool named_type =
      std::find(std::begin(kTypes), std::end(kTypes), ascii_lower(written)) == std::end(kTypes);
  // From here on tokens are consumed on trial, and a way out that finds no hint must rewind first:
  // (a) + 1 would otherwise lose its a.
  const Mark before = mark();
  HX_TRY(advance());
  if (named_type && at(TokenKind::Dot)) {
    HX_TRY(advance());
    if (!at(TokenKind::Identifier)) {
      rewind(before);
      return {};
    }
    HX_TRY(advance());
  }
  // list<int>, map<text, frozen<list<int>>>: the angle brackets balanced.
  for (int open = 0; at(TokenKind::LessThan) || open > 0;) {
    // (a < 3) opens a bracket that nothing closes, and a loop waiting for the balance needs this
    // exit at the end of the text. With no closing parenthesis there, it then counts as no hint.
    if (at(TokenKind::Eof)) break;
    if (at(TokenKind::LessThan)) ++open;
    if (at(TokenKind::GreaterThan)) --open;
    HX_TRY(advance());
  }
  bool hint = at(TokenKind::RightParen);
  if (hint) {
    HX_TRY(advance());
    // A term follows the type: a parenthesised column would be followed by
    // an operator, a comma or a keyword.
    switch (current_.kind) {
      case TokenKind::Integer:
      case TokenKind::BigInteger:
      case TokenKind::Float:
      case TokenKind::String:
      case TokenKind::Boolean:
      case TokenKind::Uuid:
      case TokenKind::Blob:
      case TokenKind::Null:
      case TokenKind::Question:
      case TokenKind::Colon:
      case TokenKind::LeftBracket:
      case TokenKind::LeftBrace: break;
      // These three can follow a column in parentheses too, as in (a) - 1, so after a name that is
      // not in kTypes they do not make a hint, while (int) -1 is one.
      case TokenKind::LeftParen:
      case TokenKind::Identifier:
      case TokenKind::Minus: hint = !named_type; break;
      default: hint = false;
    }
  }
  if (!hint) {
    rewind(before);
    return {};
  }
  // The hinted term is named with the hint, as far as it reads.
  const Result<SelectExpression> term = parse_unary();
  // The result is dropped; the parse only moves the lexer over the term, so that the message
  // quotes (int) 5 and not just (int). A failed parse is no error of its own here.
  static_cast<void>(term);
  std::string text = lexer_.text_between(start, lexer_.token_start());
  while (!text.empty() && unicode::is_white_space(static_cast<unsigned char>(text.back()))) text.pop_back();
  return fail(Error::cql_parse(fmt::format("Type hints are not supported: {}", text)));
}

Result<SelectExpression> SelectParser::parse_parenthesised() {
  HX_TRY(enter_nesting());
  NestingScope scope(&depth_);
  const std::size_t start = lexer_.token_start();
  HX_TRY(advance());
  // Must come before parse_expression, which would read the type name as a column.
  HX_TRY(refuse_type_hint(start));
  const bool column_noted = term_column_.has_value();
  HX_ASSIGN_OR_RETURN(SelectExpression inner, parse_expression());
  if (!at(TokenKind::Comma)) {
    HX_TRY(expect(TokenKind::RightParen));
    // The token recorded is the one behind the closing parenthesis, kept for the message of
    // check_term_columns. It is set only when the column was noted inside this pair and stands
    // alone in it; in ((c)) the outer pair finds a count of one and leaves the note as it is.
    if (!column_noted && term_column_ && inner.parentheses == 0 && std::holds_alternative<ColumnRef>(inner.node)) {
      term_column_->after_parentheses = lexer_.token_as_written();
    }
    // A pair of parentheses is counted and not made a node, so it adds no height.
    ++inner.parentheses;
    return inner;
  }
  // (a, b, ...) is a tuple.
  CompositeLiteral tuple;
  tuple.kind = CompositeLiteral::Kind::Tuple;
  tuple.items.push_back(std::move(inner));
  while (at(TokenKind::Comma)) {
    HX_TRY(advance());
    HX_ASSIGN_OR_RETURN(SelectExpression item, parse_sum());
    tuple.items.push_back(std::move(item));
  }
  HX_TRY(expect(TokenKind::RightParen));
  return node(std::move(tuple));
}

Result<SelectExpression> SelectParser::parse_primary() {
  if (const auto aggregate = aggregate_of(current_.kind)) return parse_aggregate(*aggregate);
  switch (current_.kind) {
    case TokenKind::Writetime: return parse_write_time_ttl(WriteTimeTtlFunction::WriteTime);
    case TokenKind::Ttl: return parse_write_time_ttl(WriteTimeTtlFunction::Ttl);
    case TokenKind::BigInteger: {
      hx::Value value = integer_literal(current_.text());
      std::string written = current_.literal_text;
      HX_TRY(advance());
      return written_literal(std::move(value), std::move(written));
    }
    case TokenKind::LeftBracket: return parse_collection_literal(TokenKind::RightBracket);
    case TokenKind::LeftBrace: return parse_collection_literal(TokenKind::RightBrace);
    case TokenKind::Null:
    case TokenKind::Integer:
    case TokenKind::Float:
    case TokenKind::String:
    case TokenKind::Boolean:
    case TokenKind::Uuid:
    case TokenKind::Blob: {
      hx::Value value;
      std::string float_text;
      switch (current_.kind) {
        case TokenKind::Integer: value = hx::Value::bigint(current_.integer()); break;
        case TokenKind::Float:
          HX_TRY(check_float_literal(current_.float_value(), current_.literal_text));
          value = hx::Value::float64(current_.float_value());
          float_text = current_.float_text;
          break;
        case TokenKind::String: value = hx::Value::text(current_.text()); break;
        case TokenKind::Boolean: value = hx::Value::boolean(current_.boolean()); break;
        case TokenKind::Uuid: value = hx::Value::uuid(current_.uuid()); break;
        case TokenKind::Blob: value = hx::Value::blob(current_.bytes()); break;
        default: break;  // Null
      }
      std::string written = current_.literal_text;
      HX_TRY(advance());
      SelectExpression literal = written_literal(std::move(value), std::move(written));
      literal.float_text = std::move(float_text);
      return literal;
    }
    case TokenKind::Key:
    case TokenKind::Distinct: {
      // KEY and DISTINCT are not reserved: they name columns.
      const std::string name = current_.kind == TokenKind::Key ? "key" : "distinct";
      HX_TRY(advance());
      // Called when the name has been passed but before parse_column_ref reads on, so that the
      // token noted is the one right behind the name.
      note_term_column(name);
      HX_ASSIGN_OR_RETURN(ColumnRef column, parse_column_ref(name));
      return make(std::move(column));
    }
    case TokenKind::Identifier: {
      HX_ASSIGN_OR_RETURN(std::string name, take_identifier());
      // cast is a call only with a parenthesis behind it; otherwise it is an ordinary column name.
      if (at(TokenKind::LeftParen) && ascii_iequals(name, "cast")) return parse_cast();
      if (!at(TokenKind::LeftParen)) {
        note_term_column(name);
        HX_ASSIGN_OR_RETURN(ColumnRef column, parse_column_ref(std::move(name)));
        return make(std::move(column));
      }
      HX_TRY(enter_nesting());
      NestingScope scope(&depth_);
      HX_TRY(advance());
      FunctionCall call{std::move(name), {}, {}};
      if (!at(TokenKind::RightParen)) {
        HX_ASSIGN_OR_RETURN(call.args, parse_argument_list());
      }
      HX_TRY(expect(TokenKind::RightParen));
      return node(std::move(call));
    }
    case TokenKind::LeftParen: return parse_parenthesised();
    case TokenKind::Question: {
      // Markers are numbered in reading order. refuse_type_hint and try_multi_column_relation
      // rewind only while they have not parsed any expression yet, so no number is skipped or
      // given out twice; a look-ahead that parsed terms would need the counter restored as well.
      const std::uint64_t index = next_bind_marker_++;
      HX_TRY(advance());
      return make(BindMarker{index});
    }
    default:
      return fail(Error::cql_parse("Unexpected token in expression: " + token_some_text(current_)));
  }
}

// Reads at least one expression, so the callers test for the closing parenthesis first. `starts`,
// when given, gets one entry per item, taken before the item is read; check_tuples_or_markers
// relies on both lists having the same indexes.
Result<std::vector<SelectExpression>> SelectParser::parse_argument_list(std::vector<std::string>* starts) {
  std::vector<SelectExpression> args;
  for (;;) {
    if (starts != nullptr) starts->push_back(input_name());
    HX_ASSIGN_OR_RETURN(auto next, parse_expression());
    args.push_back(std::move(next));
    if (!at(TokenKind::Comma)) return args;
    HX_TRY(advance());
  }
}

std::string SelectParser::input_name() const {
  return at(TokenKind::String) ? current_.text() : lexer_.token_as_written();
}

Result<SelectExpression> SelectParser::parse_aggregate(AggregateKind kind) {
  HX_TRY(advance());
  HX_TRY(enter_nesting());
  NestingScope scope(&depth_);
  HX_TRY(expect(TokenKind::LeftParen));
  AggregateFunction aggregate{kind, {}, false};
  HX_ASSIGN_OR_RETURN(aggregate.distinct, accept(TokenKind::Distinct));
  if (at(TokenKind::Multiply)) {
    HX_TRY(advance());
    aggregate.args.push_back(make(ColumnRef{std::nullopt, "*"}));
  } else if (!at(TokenKind::RightParen)) {
    HX_ASSIGN_OR_RETURN(aggregate.args, parse_argument_list());
  }
  HX_TRY(expect(TokenKind::RightParen));
  return node(std::move(aggregate));
}

Result<SelectExpression> SelectParser::parse_write_time_ttl(WriteTimeTtlFunction function) {
  HX_TRY(advance());
  HX_TRY(expect(TokenKind::LeftParen));
  if (!at(TokenKind::Identifier)) {
    const std::string_view name = function == WriteTimeTtlFunction::WriteTime ? "WRITETIME" : "TTL";
    return fail(Error::cql_parse(fmt::format("{} requires a single column name argument, found: {}", name,
                                             token_some_text(current_))));
  }
  WriteTimeTtlCall call{function, {}, std::nullopt};
  HX_ASSIGN_OR_RETURN(call.column, take_identifier());
  note_term_column(call.column);
  HX_TRY(expect(TokenKind::RightParen));
  // The alias is stored in the call itself and not in an AliasedExpression, so parse_expression
  // finds no AS left. parse_cast takes the name back when it was meant as a type.
  if (at(TokenKind::As)) {
    HX_TRY(advance());
    if (!at(TokenKind::Identifier)) {
      return fail(Error::cql_parse("Expected alias identifier after AS, found: " + token_some_text(current_)));
    }
    HX_ASSIGN_OR_RETURN(call.alias, take_identifier());
  }
  return make(std::move(call));
}

Result<WhereCondition> SelectParser::parse_or_condition() {
  // Terms of one level go into one flat list: x = 1 OR y = 2 AND z = 3 gives an Or of the first
  // comparison and an And of the other two. A single term comes back unwrapped, so a plain
  // comparison is not buried in lists of one.
  std::vector<WhereCondition> terms;
  HX_ASSIGN_OR_RETURN(auto first, parse_and_condition());
  terms.push_back(std::move(first));
  while (at(TokenKind::Or)) {
    HX_TRY(advance());
    HX_ASSIGN_OR_RETURN(auto next, parse_and_condition());
    terms.push_back(std::move(next));
  }
  if (terms.size() == 1) return std::move(terms.front());
  return WhereCondition{OrCondition{std::move(terms)}};
}

Result<WhereCondition> SelectParser::parse_and_condition() {
  std::vector<WhereCondition> terms;
  HX_ASSIGN_OR_RETURN(auto first, parse_not_condition());
  terms.push_back(std::move(first));
  // The AND of `x BETWEEN 1 AND 5` does not get here: parse_comparison takes it together with the
  // upper bound.
  while (at(TokenKind::And)) {
    HX_TRY(advance());
    HX_ASSIGN_OR_RETURN(auto next, parse_not_condition());
    terms.push_back(std::move(next));
  }
  if (terms.size() == 1) return std::move(terms.front());
  return WhereCondition{AndCondition{std::move(terms)}};
}

Result<WhereCondition> SelectParser::parse_not_condition() {
  if (!at(TokenKind::Not)) return parse_comparison();
  HX_TRY(advance());
  // NOT covers one comparison or one group in parentheses: NOT a = 1 AND b = 2 negates a = 1 only.
  HX_ASSIGN_OR_RETURN(WhereCondition inner, parse_comparison());
  return WhereCondition{NotCondition{Box<WhereCondition>(std::move(inner))}};
}

Result<std::optional<WhereCondition>> SelectParser::try_multi_column_relation() {
  // This is a trial, as (a, b) = ... and (a = 1 OR b = 2) start alike. Every break below leads to
  // the rewind and an empty answer, after which parse_comparison reads a group of conditions. Once
  // a fitting operator has followed the closing parenthesis there is no way back, and what fails
  // then is an error.
  Mark start = mark();
  HX_TRY(advance());
  std::vector<SelectExpression> columns;
  for (;;) {
    if (!at(TokenKind::Identifier)) break;
    HX_ASSIGN_OR_RETURN(std::string name, take_identifier());
    columns.push_back(make(ColumnRef{std::nullopt, std::move(name)}));
    if (at(TokenKind::Comma)) {
      HX_TRY(advance());
      continue;
    }
    if (!at(TokenKind::RightParen)) break;
    HX_TRY(advance());
    const auto op = simple_operator_of(current_.kind);
    // LIKE is a simple operator but takes no column list here, so it counts as no match, as does a
    // word such as BETWEEN.
    if ((!op || *op == ComparisonOperator::Like) && !at(TokenKind::In)) break;
    Comparison cmp;
    cmp.multi_column = true;
    // `(a) = ...` keeps the bare column on the left; multi_column is then what tells it from `a =
    // ...`.
    if (columns.size() == 1) {
      cmp.left = std::move(columns.front());
    } else {
      CompositeLiteral tuple;
      tuple.kind = CompositeLiteral::Kind::Tuple;
      tuple.items = std::move(columns);
      HX_ASSIGN_OR_RETURN(cmp.left, node(std::move(tuple)));
    }
    in_term_ = true;
    if (op) {
      HX_TRY(advance());
      cmp.op = *op;
      HX_ASSIGN_OR_RETURN(auto value, parse_expression());
      HX_TRY(check_term_columns({&value}, true));
      cmp.right.operand = ComparisonOperand::Single{std::move(value)};
    } else {
      HX_TRY(advance());
      cmp.op = ComparisonOperator::In;
      std::vector<std::string> starts;
      HX_ASSIGN_OR_RETURN(auto items, parse_in_list(&starts));
      // Runs before the column check, so an item of the wrong form is reported as such even when
      // it is a column: (a, b) IN ((1, 2), c) is refused for its form.
      HX_TRY(check_tuples_or_markers(items, starts));
      std::vector<const SelectExpression*> values;
      // These pointers lead into `items`, so the check has to be done before the list is moved
      // into the comparison.
      for (const SelectExpression& item : items) values.push_back(&item);
      HX_TRY(check_term_columns(values, true));
      cmp.right.operand = ComparisonOperand::List{std::move(items)};
    }
    return WhereCondition{std::move(cmp)};
  }
  rewind(std::move(start));
  return std::nullopt;
}

Result<WhereCondition> SelectParser::parse_comparison() {
  if (at(TokenKind::LeftParen)) {
    HX_ASSIGN_OR_RETURN(auto relation, try_multi_column_relation());
    if (relation) return std::move(*relation);
    HX_TRY(enter_nesting());
    NestingScope scope(&depth_);
    HX_TRY(advance());
    // Starts again at the weakest level, so the group may mix OR, AND and NOT.
    HX_ASSIGN_OR_RETURN(WhereCondition inner, parse_or_condition());
    HX_TRY(expect(TokenKind::RightParen));
    return WhereCondition{ParenthesizedCondition{Box<WhereCondition>(std::move(inner))}};
  }
  Comparison cmp;
  HX_ASSIGN_OR_RETURN(cmp.left, parse_expression());
  // An element, c[k], is compared by =, <, <=, >, >= or != alone in CQL's
  // grammar.
  if (const auto* access = std::get_if<CollectionAccess>(&cmp.left.node);
      access != nullptr && (at(TokenKind::In) || at(TokenKind::Like) || at(TokenKind::Contains))) {
    const std::string_view word = at(TokenKind::In) ? "IN" : at(TokenKind::Like) ? "LIKE" : "CONTAINS";
    return fail(Error::cql_parse(fmt::format("no viable alternative at input '{}' ({}[...] {} in a WHERE relation)",
                                             word, access->collection.column, word)));
  }
  // Set only after the left side has been read, where columns belong. From here on
  // note_term_column records a column, until check_term_columns switches the flag off.
  in_term_ = true;
  if (const auto op = simple_operator_of(current_.kind)) {
    HX_TRY(advance());
    cmp.op = *op;
    HX_ASSIGN_OR_RETURN(auto value, parse_expression());
    HX_TRY(check_term_columns({&value}, false));
    cmp.right.operand = ComparisonOperand::Single{std::move(value)};
  } else if (at(TokenKind::In)) {
    HX_TRY(advance());
    cmp.op = ComparisonOperator::In;
    HX_ASSIGN_OR_RETURN(auto items, parse_in_list());
    std::vector<const SelectExpression*> values;
    for (const SelectExpression& item : items) values.push_back(&item);
    HX_TRY(check_term_columns(values, false));
    cmp.right.operand = ComparisonOperand::List{std::move(items)};
  } else if (at(TokenKind::Between)) {
    HX_TRY(advance());
    cmp.op = ComparisonOperator::Between;
    HX_ASSIGN_OR_RETURN(auto low, parse_expression());
    // An expression stops at AND, so the lower bound is complete here and this AND belongs to
    // BETWEEN.
    HX_TRY(expect(TokenKind::And));
    HX_ASSIGN_OR_RETURN(auto high, parse_expression());
    HX_TRY(check_term_columns({&low, &high}, false));
    cmp.right.operand = ComparisonOperand::Range{std::move(low), std::move(high)};
  } else if (at(TokenKind::Is)) {
    HX_TRY(advance());
    HX_ASSIGN_OR_RETURN(const bool negated, accept(TokenKind::Not));
    HX_TRY(expect(TokenKind::Null));
    // IS has no term and does not call check_term_columns, so the flag is cleared by hand; left
    // on, it would have the left-hand column of the next relation noted as part of a term.
    in_term_ = false;
    cmp.op = negated ? ComparisonOperator::IsNotNull : ComparisonOperator::IsNull;
    cmp.right.operand = ComparisonOperand::Single{make(hx::Value::null())};
  } else if (at(TokenKind::Contains)) {
    HX_TRY(advance());
    // CONTAINS KEY: a value after CONTAINS is never a column, so the
    // identifier key here is the word.
    const bool key = at(TokenKind::Identifier) && ascii_iequals(current_.text(), "key");
    if (key) HX_TRY(advance());
    cmp.op = key ? ComparisonOperator::ContainsKey : ComparisonOperator::Contains;
    HX_ASSIGN_OR_RETURN(auto value, parse_expression());
    HX_TRY(check_term_columns({&value}, false));
    cmp.right.operand = ComparisonOperand::Single{std::move(value)};
  } else {
    in_term_ = false;
    return fail(Error::cql_parse("Expected comparison operator, found " + token_text(current_)));
  }
  return WhereCondition{std::move(cmp)};
}

void SelectParser::note_term_column(const std::string& name) {
  // Only the first column of a term is kept, and it is the one the message names.
  if (!in_where_ || !in_term_ || term_column_) return;
  term_column_ = TermColumn{name, lexer_.token_as_written()};
}

Status SelectParser::check_term_columns(const std::vector<const SelectExpression*>& values, bool multi_column) {
  // Flag and note are both cleared before anything is decided, so the next relation starts fresh
  // when this one is accepted.
  in_term_ = false;
  std::optional<TermColumn> noted = std::move(term_column_);
  // Moving from an optional leaves it set, so without the reset note_term_column would take the
  // old note for a column already found.
  term_column_.reset();
  if (!noted) return {};
  auto names_a_column = [](const SelectExpression& e) {
    return std::holds_alternative<ColumnRef>(e.node) || std::holds_alternative<WriteTimeTtlCall>(e.node) ||
           std::holds_alternative<CollectionAccess>(e.node) || std::holds_alternative<CollectionSlice>(e.node);
  };
  // A note is not enough to refuse: one of the finished values must also hold a column, a
  // subscript or slice of one, or a WRITETIME or TTL call.
  const auto first = std::find_if(values.begin(), values.end(),
                                  [&](const SelectExpression* value) { return any_expression(*value, names_a_column); });
  if (first == values.end()) return {};
  const bool alone = std::holds_alternative<ColumnRef>((*first)->node);
  // Where a tuple of columns is compared, (c) is a tuple of one term, c;
  // elsewhere a type hint, so the parser stops after its parenthesis.
  const bool tuple_of_one = multi_column && alone && (*first)->parentheses == 1;
  // For `a = b AND c = 1` the message names AND, the token behind b. For `a = (b) LIMIT 5` it
  // names LIMIT, the token behind the parenthesis, and for `(a) = (b)` it names the closing
  // parenthesis itself.
  const std::string& next = noted->after_parentheses && !tuple_of_one ? *noted->after_parentheses : noted->next;
  return fail(Error::cql_parse(fmt::format("no viable alternative at input '{}' (column {} {} the term of a WHERE relation)",
                                           next.empty() ? "<EOF>" : next, noted->name, alone ? "as" : "inside")));
}

Result<std::vector<SelectExpression>> SelectParser::parse_in_list(std::vector<std::string>* starts) {
  HX_TRY(enter_nesting());
  NestingScope scope(&depth_);
  HX_TRY(expect(TokenKind::LeftParen));
  std::vector<SelectExpression> items;
  // IN () is accepted and gives an empty list; parse_argument_list would fail on the closing
  // parenthesis.
  if (!at(TokenKind::RightParen)) {
    HX_ASSIGN_OR_RETURN(items, parse_argument_list(starts));
  }
  HX_TRY(expect(TokenKind::RightParen));
  return items;
}

}  // namespace hx::cql
