/*
 * Reads the parts of CQL schema statements by recursive descent: each rule takes the text and a
 * byte offset and returns a value with the offset after it, or a failure. The rules share no
 * state, so backtracking is just trying another rule at the old offset. type_text enters
 * type_rule, which tries the type constructors, and these call type_rule again for what stands in
 * their brackets. Blanks are white space alone here, so a statement holding comments has to pass
 * through blank_out_comments first, which builds on the scan in lexical_spans.
 */
#include "schema/ddl/text_rules.h"

#include <algorithm>

#include "base/ascii_case.h"
#include "base/unicode.h"
#include "base/utf8_text.h"
#include "types/cql_type.h"

namespace hx::cql_schema {
namespace {

bool is_name_char(char32_t c) { return c == '_' || unicode::is_alphanumeric(c); }

// Declared ahead because the constructors below and type_rule call each other. `at` must already
// be past any blanks, and `depth` counts the constructors around the type, 0 for the outermost.
RuleResult<std::string> type_rule(std::string_view text, std::size_t at, std::size_t depth);

// Inside a type's brackets CQL takes blanks around "<", "," and ">"
// (Cassandra accepts `frozen< address >`).
RuleResult<std::monostate> type_punct(std::string_view text, std::size_t at, char c) {
  return punct(text, skip_blanks(text, at), c);
}

// "<" T ">" after the keyword of a one-argument type constructor: T's text.
RuleResult<std::string> single_argument(std::string_view text, std::size_t at, std::size_t depth) {
  auto open = type_punct(text, at, '<');
  if (!open) return std::unexpected(open.error());
  auto inner = type_rule(text, skip_blanks(text, open->next), depth + 1);
  if (!inner) return std::unexpected(inner.error());
  auto close = type_punct(text, inner->next, '>');
  if (!close) return std::unexpected(close.error());
  return Step<std::string>{close->next, std::move(inner->value)};
}

// list<T> or set<T>.
RuleResult<std::string> list_or_set(std::string_view text, std::size_t at, std::size_t depth) {
  auto kw = keyword(text, at, "list");
  // keyword matches a mere prefix, so a user type called settings gets past this line as "set". It
  // then fails for want of a "<", and type_rule reads the whole word as a name.
  if (!kw) kw = keyword(text, at, "set");
  if (!kw) return std::unexpected(kw.error());
  auto inner = single_argument(text, kw->next, depth);
  if (!inner) return std::unexpected(inner.error());
  return Step<std::string>{inner->next, std::string(kw->value) + "<" + inner->value + ">"};
}

RuleResult<std::string> map_type(std::string_view text, std::size_t at, std::size_t depth) {
  auto kw = keyword(text, at, "map");
  if (!kw) return std::unexpected(kw.error());
  auto open = type_punct(text, kw->next, '<');
  if (!open) return std::unexpected(open.error());
  // Key and value sit side by side, so both are read at depth + 1: in map<int, list<text>> int and
  // the list are at 1, text at 2.
  auto key = type_rule(text, skip_blanks(text, open->next), depth + 1);
  if (!key) return std::unexpected(key.error());
  auto comma = type_punct(text, key->next, ',');
  if (!comma) return std::unexpected(comma.error());
  auto value = type_rule(text, skip_blanks(text, comma->next), depth + 1);
  if (!value) return std::unexpected(value.error());
  auto close = type_punct(text, value->next, '>');
  if (!close) return std::unexpected(close.error());
  return Step<std::string>{close->next, "map<" + key->value + ", " + value->value + ">"};
}

RuleResult<std::string> tuple_type(std::string_view text, std::size_t at, std::size_t depth) {
  auto kw = keyword(text, at, "tuple");
  if (!kw) return std::unexpected(kw.error());
  auto open = type_punct(text, kw->next, '<');
  if (!open) return std::unexpected(open.error());
  // separated_list skips blanks around the commas but not before the first element, hence the skip
  // here. It stops in front of a comma that no type follows, so tuple<int,> fails at that comma,
  // where ">" is expected.
  auto elements = separated_list(
      text, skip_blanks(text, open->next), [depth](std::string_view t, std::size_t p) { return type_rule(t, p, depth + 1); },
      [](std::string_view t, std::size_t p) { return punct(t, p, ','); });
  if (!elements) return std::unexpected(elements.error());
  auto close = type_punct(text, elements->next, '>');
  if (!close) return std::unexpected(close.error());
  std::string out = "tuple<";
  for (std::size_t i = 0; i < elements->value.size(); ++i) {
    if (i > 0) out += ", ";
    out += elements->value[i];
  }
  out += ">";
  return Step<std::string>{close->next, std::move(out)};
}

// vector<element, dimension>: the dimension is Cassandra's INTEGER token,
// an optional "-" and decimal digits. One that is not positive reads here:
// Cassandra refuses it as it prepares the type, in its words.
RuleResult<std::string> vector_type(std::string_view text, std::size_t at, std::size_t depth) {
  auto kw = keyword(text, at, "vector");
  if (!kw) return std::unexpected(kw.error());
  auto open = punct(text, skip_blanks(text, kw->next), '<');
  if (!open) return std::unexpected(open.error());
  auto element = type_rule(text, skip_blanks(text, open->next), depth + 1);
  if (!element) return std::unexpected(element.error());
  auto comma = punct(text, skip_blanks(text, element->next), ',');
  if (!comma) return std::unexpected(comma.error());
  // The dimension stays text and is never turned into a number, so no size can overflow here. In
  // vector<float, -3> `digits` is at the "-" and `first_digit` at the 3, and the rebuilt type
  // keeps "-3".
  const std::size_t digits = skip_blanks(text, comma->next);
  const std::size_t first_digit = digits + (digits < text.size() && text[digits] == '-' ? 1 : 0);
  std::size_t end = first_digit;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  if (end == first_digit) return rule_fail(digits, ParseCode::Digit);
  auto close = punct(text, skip_blanks(text, end), '>');
  if (!close) return std::unexpected(close.error());
  return Step<std::string>{close->next,
                           "vector<" + element->value + ", " + std::string(text.substr(digits, end - digits)) + ">"};
}

RuleResult<std::string> frozen_type(std::string_view text, std::size_t at, std::size_t depth) {
  auto kw = keyword(text, at, "frozen");
  if (!kw) return std::unexpected(kw.error());
  auto inner = single_argument(text, kw->next, depth);
  if (!inner) return std::unexpected(inner.error());
  return Step<std::string>{inner->next, "frozen<" + inner->value + ">"};
}

// A name in a type's place names a user type. Written in double quotes, it
// keeps them in the type text where the name alone would read as another
// type (a native type's name, "empty", "Int32Type", a name holding
// characters other than letters, digits and "_"), so that the type reader
// takes it as the user type it is.
RuleResult<std::string> user_type_name(std::string_view text, std::size_t at) {
  auto name = identifier(text, at);
  if (!name || text[at] != '"') return name;
  bool reads_as_itself = utf8::skip_while(name->value, 0, is_name_char) == name->value.size();
  if (reads_as_itself) {
    auto read = parse_cql_type(name->value);
    // The quotes are dropped only if parse_cql_type gives back the very same name, as a user type
    // or as a custom type other than the empty one. A name it cannot read keeps its quotes.
    reads_as_itself = read && read->name == name->value &&
                      (read->kind == CqlType::Kind::UdtName ||
                       (read->kind == CqlType::Kind::Custom && !ascii_iequals(read->name, kEmptyTypeName)));
  }
  if (!reads_as_itself) {
    std::string quoted = "\"";
    for (const char c : name->value) quoted += c == '"' ? "\"\"" : std::string(1, c);
    name->value = quoted + '"';
  }
  return name;
}

// The ordered choice of the type constructors and a plain name. A
// constructor whose inside cannot be read is abandoned, so its keyword is
// then read as a name and the statement fails at the "<".
RuleResult<std::string> type_rule(std::string_view text, std::size_t at, std::size_t depth) {
  // Counting from 0, 32 nested constructors put the innermost type at depth 32, which passes; a
  // 33rd puts it at 33, which fails. The failure is final because an ordinary one would make every
  // enclosing level give up its constructor and read the keyword as a name, hiding the real cause.
  if (depth > kMaxTypeNesting) return rule_fail(at, ParseCode::TooLarge, /*is_final=*/true);
  using Alternative = RuleResult<std::string> (*)(std::string_view, std::size_t, std::size_t);
  static constexpr Alternative kConstructors[] = {list_or_set, map_type, tuple_type, vector_type, frozen_type};
  for (const auto alternative : kConstructors) {
    auto r = alternative(text, at, depth);
    if (r || r.error().is_final) return r;
  }
  // A user type may be named with its keyspace (ks.address): the type is
  // the keyspace's own, found by its name.
  auto name = user_type_name(text, at);
  if (!name) return name;
  // Only the part after the dot is returned, so ks.address gives "address" and the keyspace is
  // dropped. With no name after the dot, the first name is the result and the dot stays unread.
  if (auto dot = punct(text, name->next, '.')) {
    if (auto type = user_type_name(text, dot->next)) return type;
  }
  return name;
}

}  // namespace

std::size_t skip_blanks(std::string_view text, std::size_t at) {
  return utf8::skip_while(text, at, unicode::is_white_space);
}

RuleResult<std::monostate> blank_run(std::string_view text, std::size_t at) {
  const auto next = skip_blanks(text, at);
  if (next == at) return rule_fail(at, ParseCode::TakeWhile1);
  return Step<std::monostate>{next, {}};
}

RuleResult<std::string_view> keyword(std::string_view text, std::size_t at, std::string_view word) {
  // The min keeps the unsigned subtraction from wrapping when `at` lies past the end, and the
  // whole test keeps text[at + i] in range in the loop.
  if (text.size() - std::min(at, text.size()) < word.size()) return rule_fail(at, ParseCode::Tag);
  for (std::size_t i = 0; i < word.size(); ++i) {
    // Only the text is folded, so `word` has to be given in lower case; a capital in it could
    // never match.
    if (ascii_lower_char(text[at + i]) != word[i]) return rule_fail(at, ParseCode::Tag);
  }
  return Step<std::string_view>{at + word.size(), text.substr(at, word.size())};
}

RuleResult<std::monostate> keywords_apart(std::string_view text, std::size_t at,
                                          std::initializer_list<std::string_view> words) {
  std::size_t p = at;
  for (const std::string_view word : words) {
    auto kw = keyword(text, p, word);
    if (!kw) return std::unexpected(kw.error());
    auto blank = blank_run(text, kw->next);
    // Blanks are required after the last word too, so the caller can read on at the returned
    // offset without skipping any.
    if (!blank) return std::unexpected(blank.error());
    p = blank->next;
  }
  return Step<std::monostate>{p, {}};
}

bool starts_word(std::string_view text, std::size_t at, std::string_view word) {
  auto kw = keyword(text, at, word);
  if (!kw) return false;
  // The end of the text ends a word, and so does a byte that does not decode: "table(" holds the
  // word table, "tables" does not.
  if (kw->next == text.size()) return true;
  const auto d = utf8::decode_at(text, kw->next);
  return !d.valid || !is_name_char(d.code_point);
}

RuleResult<std::monostate> punct(std::string_view text, std::size_t at, char c) {
  if (at >= text.size() || text[at] != c) return rule_fail(at, ParseCode::Char);
  return Step<std::monostate>{at + 1, {}};
}

RuleResult<std::string> identifier(std::string_view text, std::size_t at) {
  if (at < text.size() && text[at] == '"') {
    std::string name;
    for (std::size_t p = at + 1; p < text.size(); ++p) {
      if (text[p] != '"') {
        name.push_back(text[p]);
      } else if (p + 1 < text.size() && text[p + 1] == '"') {
        name.push_back('"');
        // Steps over the second quote of a pair, which would otherwise close the name: "a""b"
        // gives a"b.
        ++p;
      } else {
        // An empty pair of quotes leaves the loop here, an unclosed name at the end of the text.
        // Both then reach the unquoted scan, which stops at once on the opening quote, so they
        // fail with TakeWhile1 at `at`.
        if (name.empty()) break;
        return Step<std::string>{p + 1, std::move(name)};
      }
    }
  }
  const std::size_t next = utf8::skip_while(text, at, is_name_char);
  if (next == at) return rule_fail(at, ParseCode::TakeWhile1);
  // Unquoted, a name is case-insensitive: CQL folds it to lower case, so a
  // column declared L is the column l.
  return Step<std::string>{next, unicode::to_lower(text.substr(at, next - at))};
}

std::string identifier_text(std::string_view name) {
  // Narrower than what identifier accepts unquoted: a leading digit or an accented letter also
  // leads to quotes. Capitals need them because identifier would fold the bare name. The emptiness
  // test must precede front().
  const bool bare = !name.empty() && name.front() >= 'a' && name.front() <= 'z' &&
                    std::all_of(name.begin(), name.end(), [](char c) {
                      return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
                    });
  if (bare) return std::string(name);
  return cql_quoted_name(name);
}

RuleResult<QualifiedName> qualified_name(std::string_view text, std::size_t at) {
  auto first = identifier(text, at);
  if (!first) return std::unexpected(first.error());
  if (auto dot = punct(text, first->next, '.')) {
    if (auto second = identifier(text, dot->next)) {
      return Step<QualifiedName>{second->next, QualifiedName{std::move(first->value), std::move(second->value)}};
    }
  }
  return Step<QualifiedName>{first->next, QualifiedName{std::nullopt, std::move(first->value)}};
}

std::size_t skip_if_not_exists(std::string_view text, std::size_t at) {
  std::size_t p = at;
  for (const std::string_view word : {"if", "not", "exists"}) {
    auto kw = keyword(text, p, word);
    // Each early exit returns the original `at`, not `p`, so a table that is itself called "if" is
    // still there for the name rule to read.
    if (!kw) return at;
    auto blank = blank_run(text, kw->next);
    if (!blank) return at;
    p = blank->next;
  }
  return p;
}

RuleResult<std::string> type_text(std::string_view text, std::size_t at) {
  auto t = type_rule(text, skip_blanks(text, at), 0);
  if (!t) return t;
  // Trailing blanks are taken as well, so the caller finds its next token directly at `next`.
  t->next = skip_blanks(text, t->next);
  return t;
}

RuleResult<std::vector<std::string>> name_list(std::string_view text, std::size_t at) {
  return separated_list(
      text, at, [](std::string_view t, std::size_t p) { return identifier(t, p); },
      [](std::string_view t, std::size_t p) { return punct(t, p, ','); });
}

std::vector<TextSpan> lexical_spans(std::string_view text) {
  std::vector<TextSpan> spans;
  // The span from `begin`, its body from `from`, closed by `close`.
  auto closed_by = [&](std::size_t begin, std::size_t from, std::string_view close, TextSpanKind kind) {
    const auto found = text.find(close, from);
    spans.push_back(found == std::string_view::npos ? TextSpan{begin, text.size(), kind, true}
                                                    : TextSpan{begin, found + close.size(), kind, false});
  };
  std::size_t i = 0;
  // One pass in which the first mark met owns everything up to its end: a quote inside a comment
  // opens no string, and "--" inside a string opens no comment. Each span holds at least its
  // opening mark, so `i` advances and the spans come out sorted, without overlap.
  while (i < text.size()) {
    const char c = text[i];
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    if ((c == '-' && next == '-') || (c == '/' && next == '/')) {
      const auto end = text.find('\n', i);
      spans.push_back({i, end == std::string_view::npos ? text.size() : end, TextSpanKind::LineComment, false});
    } else if (c == '/' && next == '*') {
      closed_by(i, i + 2, "*/", TextSpanKind::BlockComment);
    } else if (c == '$' && next == '$') {
      closed_by(i, i + 2, "$$", TextSpanKind::String);
    } else if (c == '"') {
      closed_by(i, i + 1, "\"", TextSpanKind::QuotedName);
    } else if (c == '\'') {
      // A backslash as the last byte carries `p` one past the end, so closure is tested with "<"
      // rather than by equality. A doubled quote yields two touching spans: 'it''s' gives [0, 4)
      // and [4, 7).
      std::size_t p = i + 1;
      while (p < text.size() && text[p] != '\'') p += text[p] == '\\' ? 2 : 1;
      spans.push_back(p < text.size() ? TextSpan{i, p + 1, TextSpanKind::String, false}
                                      : TextSpan{i, text.size(), TextSpanKind::String, true});
    } else {
      ++i;
      continue;
    }
    i = spans.back().end;
  }
  return spans;
}

std::vector<TextSpan> comment_spans(std::string_view text) {
  auto spans = lexical_spans(text);
  std::erase_if(spans, [](const TextSpan& span) {
    return span.kind != TextSpanKind::LineComment && span.kind != TextSpanKind::BlockComment;
  });
  return spans;
}

std::string blank_out_comments(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  for (const TextSpan& span : comment_spans(text)) {
    out.append(text.substr(from, span.begin - from));
    out.push_back(' ');
    from = span.end;
  }
  out.append(text.substr(from));
  return out;
}

}  // namespace hx::cql_schema
