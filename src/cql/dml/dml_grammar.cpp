#include "cql/dml/dml_grammar.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <optional>
#include <string>

#include "cql/text_classes.h"
#include "base/float_text.h"
#include "base/unicode.h"
#include "base/utf8_text.h"

namespace hx::cql {
namespace {

// Text lengths of the five groups of a UUID written 8-4-4-4-12.
constexpr std::array<std::size_t, 5> kUuidGroups = {8, 4, 4, 4, 12};

bool is_control(std::string_view name) {
  for (char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 32 || c == 127) return true;
  }
  return false;
}

std::size_t digit_run(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && is_ascii_digit(static_cast<unsigned char>(text[n]))) ++n;
  return n;
}

std::size_t hex_run(std::string_view text, std::size_t max) {
  std::size_t n = 0;
  while (n < text.size() && n < max && is_hex_digit(static_cast<unsigned char>(text[n]))) ++n;
  return n;
}

CqlLiteral literal(CqlLiteral::Node node) { return CqlLiteral{std::move(node), {}}; }

CqlLiteral float_literal(double value, std::string_view text) { return CqlLiteral{value, std::string(text)}; }

DmlResult<CqlLiteral> parse_blob(std::string_view text) {
  if (!starts_with_ci(text, "0x")) return dml_fail(text, DmlFailureKind::Keyword);
  const std::string_view digits = text.substr(2);
  const std::size_t n = hex_run(digits, digits.size());
  // 0x alone is the empty blob; a word right after it is no blob at all.
  if (n == 0 && !digits.empty() && is_word_char(static_cast<unsigned char>(digits[0]))) {
    return dml_fail(digits, DmlFailureKind::EmptyRun);
  }
  if (n % 2 != 0) return dml_fail(digits, DmlFailureKind::Invalid);
  return DmlParsed<CqlLiteral>{literal(CqlLiteral::Blob{std::string(digits.substr(0, n))}), digits.substr(n)};
}

DmlResult<CqlLiteral> parse_uuid(std::string_view text) {
  std::string_view rest = text;
  for (std::size_t g = 0; g < kUuidGroups.size(); ++g) {
    if (g > 0) {
      HX_DML_STEP(rest, punctuation(rest, '-'));
    }
    const std::size_t n = hex_run(rest, kUuidGroups[g]);
    if (n != kUuidGroups[g]) return dml_fail(rest, DmlFailureKind::GroupLength);
    rest = rest.substr(n);
  }
  const std::size_t consumed = text.size() - rest.size();
  return DmlParsed<CqlLiteral>{literal(CqlLiteral::Uuid{std::string(text.substr(0, consumed))}), rest};
}

// A duration in its unit form, as CQL's lexer reads one: an optional minus,
// then one or more runs of digits, each with a unit (y, mo, w, d, h, m, s,
// ms, us, µs, ns; any case), and no word character after the last.
bool is_duration(std::string_view text) {
  static constexpr std::array<std::string_view, 11> kUnits = {"mo", "ms", "us", "\u00b5s", "ns", "y",
                                                              "w",  "d",  "h",  "m",        "s"};
  std::size_t at = !text.empty() && text[0] == '-' ? 1 : 0;
  bool any = false;
  for (;;) {
    const std::size_t digits = digit_run(text.substr(at));
    if (digits == 0) break;
    at += digits;
    const auto unit = std::find_if(kUnits.begin(), kUnits.end(),
                                   [&](std::string_view u) { return starts_with_ci(text.substr(at), u); });
    if (unit == kUnits.end()) return false;
    at += unit->size();
    any = true;
  }
  return any && utf8::skip_while(text, at, is_word_char) == at;
}

// A duration in its ISO 8601 forms (P1Y2M, PT5S, P2W, P0001-...), which CQL's
// lexer reads where a name could stand: P (any case), then a digit, or T and
// a digit.
bool is_iso_duration(const CqlIdentifier& id) {
  const std::string_view n = id.name;
  if (id.quoted || n.size() < 2 || (n[0] != 'P' && n[0] != 'p')) return false;
  const std::size_t at = n[1] == 'T' || n[1] == 't' ? 2 : 1;
  return at < n.size() && is_ascii_digit(static_cast<unsigned char>(n[at]));
}

// Optional minus sign and one or more digits; returns the length.
std::expected<std::size_t, DmlFailure> signed_digits(std::string_view text) {
  const std::size_t sign = (!text.empty() && text[0] == '-') ? 1 : 0;
  const std::size_t n = digit_run(text.substr(sign));
  if (n == 0) return dml_fail(text.substr(sign), DmlFailureKind::Digits);
  return sign + n;
}

// Whether a number too large or too small for a double (digits, an optional
// point and digits, an optional exponent) is too large: its first non-zero
// digit stands at a positive power of ten. A double's range ends near 1e308
// and 1e-324, so the sign of that power tells the two apart.
bool overflows(std::string_view number) {
  if (!number.empty() && number[0] == '-') number.remove_prefix(1);
  const std::size_t e = number.find_first_of("eE");
  const std::string_view mantissa = number.substr(0, e);
  std::int64_t power = 0;  // of the first non-zero digit, plus one
  bool seen = false;
  bool after_point = false;
  for (const char c : mantissa) {
    if (c == '.') {
      after_point = true;
    } else if (seen) {
      if (!after_point) ++power;
    } else if (c != '0') {
      seen = true;
      if (!after_point) ++power;
    } else if (after_point) {
      --power;
    }
  }
  if (e != std::string_view::npos) {
    std::string_view digits = number.substr(e + 1);
    const bool minus = !digits.empty() && digits[0] == '-';
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.remove_prefix(1);
    // Saturated: a power past any double is as good as any other.
    constexpr std::int64_t kSaturated = std::int64_t{1} << 40;
    std::int64_t exponent = 0;
    for (const char c : digits) exponent = std::min(exponent * 10 + (c - '0'), kSaturated);
    power += minus ? -exponent : exponent;
  }
  return power > 0;
}

// digits '.' digits* exponent? | digits exponent, with an optional minus;
// NaN, -NaN, Infinity and -Infinity by name, as CQL writes them. CQL reads
// -NaN as one word that is NaN itself, without a sign: the value written is
// the one NaN a Java double or float holds, as for NaN.
DmlResult<CqlLiteral> parse_float(std::string_view text) {
  const bool negative = !text.empty() && text[0] == '-';
  const std::string_view unsigned_text = text.substr(negative ? 1 : 0);
  if (auto r = keyword(unsigned_text, "infinity")) {
    const double inf = std::numeric_limits<double>::infinity();
    return DmlParsed<CqlLiteral>{float_literal(negative ? -inf : inf, negative ? "-Infinity" : "Infinity"), *r};
  }
  if (auto r = keyword(unsigned_text, "nan")) {
    return DmlParsed<CqlLiteral>{float_literal(std::numeric_limits<double>::quiet_NaN(), "NaN"), *r};
  }
  auto whole = signed_digits(text);
  if (!whole) return std::unexpected(whole.error());
  std::size_t len = *whole;
  bool fractional = false;
  if (len < text.size() && text[len] == '.') {
    fractional = true;
    len += 1 + digit_run(text.substr(len + 1));
  }
  if (len < text.size() && (text[len] == 'e' || text[len] == 'E')) {
    std::size_t at = len + 1;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    const std::size_t exponent = digit_run(text.substr(at));
    if (exponent > 0) {
      len = at + exponent;
      fractional = true;
    }
  }
  if (!fractional) return dml_fail(text.substr(len), DmlFailureKind::Digits);
  // from_chars reads the text whatever the process locale, rounding to nearest
  // and giving infinity for a value beyond the range.
  double value = 0;
  const auto res = std::from_chars(text.data(), text.data() + len, value);
  if (res.ec == std::errc::result_out_of_range) {
    value = overflows(text.substr(0, len))
                ? (negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity())
                : (negative ? -0.0 : 0.0);
  } else if (res.ec != std::errc{} || res.ptr != text.data() + len) {
    return dml_fail(text, DmlFailureKind::Digits);
  }
  return DmlParsed<CqlLiteral>{float_literal(value, text.substr(0, len)), text.substr(len)};
}

DmlResult<CqlLiteral> parse_integer(std::string_view text) {
  auto len = signed_digits(text);
  if (!len) return std::unexpected(len.error());
  std::int64_t value = 0;
  const auto res = std::from_chars(text.data(), text.data() + *len, value);
  if (res.ec == std::errc::result_out_of_range) {
    return DmlParsed<CqlLiteral>{literal(CqlLiteral::BigInteger{std::string(text.substr(0, *len))}), text.substr(*len)};
  }
  if (res.ec != std::errc{}) return dml_fail(text, DmlFailureKind::Digits);
  // -0 keeps its text, which a float or double reads as -0.0.
  std::string written = value == 0 && text.front() == '-' ? std::string(text.substr(0, *len)) : std::string();
  return DmlParsed<CqlLiteral>{CqlLiteral{value, std::move(written)}, text.substr(*len)};
}

// The elements of a list or set, or the entries of a map, after the opening
// character and its white space (`body`), up to the closing character.
// `first` is the already attempted first element. Elements past the limit are
// read but not kept, so an oversized literal cannot make the parser hold more
// than the limit.
template <typename T, typename F>
DmlResult<std::vector<T>> collection_body(std::string_view body, DmlResult<T> first, char close, F&& element) {
  std::string_view rest = body;
  std::vector<T> items;
  std::size_t count = 0;
  if (first) {
    items.push_back(std::move(first->value));
    ++count;
    rest = first->rest;
    for (;;) {
      auto comma = punctuation(optional_space(rest), ',');
      if (!comma) break;
      auto next = element(optional_space(*comma));
      if (!next) {
        if (next.error().fatal) return std::unexpected(next.error());
        break;
      }
      if (++count <= kMaxCollectionElements) items.push_back(std::move(next->value));
      rest = next->rest;
    }
  } else if (first.error().fatal) {
    return std::unexpected(first.error());
  }
  HX_DML_STEP(rest, punctuation(optional_space(rest), close));
  if (count > kMaxCollectionElements) return dml_fail(rest, DmlFailureKind::Oversize, true);
  return DmlParsed<std::vector<T>>{std::move(items), rest};
}

DmlResult<CqlLiteral> parse_list(std::string_view text, int depth) {
  std::string_view rest;
  HX_DML_STEP(rest, punctuation(text, '['));
  const std::string_view body = optional_space(rest);
  auto element = [depth](std::string_view t) { return parse_literal(t, depth + 1); };
  auto items = collection_body<CqlLiteral>(body, element(body), ']', element);
  if (!items) return std::unexpected(items.error());
  return DmlParsed<CqlLiteral>{literal(CollectionLiteral{CollectionLiteral::List{std::move(items->value)}}),
                               items->rest};
}

DmlResult<CqlMapEntry> parse_map_value(CqlLiteral key, std::string_view after_key, int depth) {
  std::string_view rest;
  HX_DML_STEP(rest, punctuation(optional_space(after_key), ':'));
  CqlMapEntry entry{std::move(key), {}};
  HX_DML_VALUE(entry.value, rest, parse_literal(optional_space(rest), depth + 1));
  return DmlParsed<CqlMapEntry>{std::move(entry), rest};
}

DmlResult<CqlMapEntry> parse_map_entry(std::string_view text, int depth) {
  auto key = parse_literal(text, depth + 1);
  if (!key) return std::unexpected(key.error());
  return parse_map_value(std::move(key->value), key->rest, depth);
}

DmlResult<CqlUdtField> parse_udt_field(std::string_view text, int depth) {
  CqlUdtField field;
  std::string_view rest;
  HX_DML_VALUE(field.name, rest, parse_identifier(text));
  HX_DML_STEP(rest, punctuation(optional_space(rest), ':'));
  HX_DML_VALUE(field.value, rest, parse_literal(optional_space(rest), depth + 1));
  return DmlParsed<CqlUdtField>{std::move(field), rest};
}

// A user-type literal, {name: term, ...}, after its opening brace.
DmlResult<CqlLiteral> parse_udt_body(std::string_view body, int depth) {
  auto field = [depth](std::string_view t) { return parse_udt_field(t, depth); };
  auto fields = collection_body<CqlUdtField>(body, field(body), '}', field);
  if (!fields) return std::unexpected(fields.error());
  return DmlParsed<CqlLiteral>{literal(UdtLiteral{std::move(fields->value)}), fields->rest};
}

// (term, ...): a tuple of at least one element.
DmlResult<CqlLiteral> parse_tuple(std::string_view text, int depth) {
  std::string_view rest;
  HX_DML_STEP(rest, punctuation(text, '('));
  const std::string_view body = optional_space(rest);
  auto element = [depth](std::string_view t) { return parse_literal(t, depth + 1); };
  auto first = element(body);
  if (!first) return std::unexpected(first.error());
  auto items = collection_body<CqlLiteral>(body, std::move(first), ')', element);
  if (!items) return std::unexpected(items.error());
  return DmlParsed<CqlLiteral>{literal(TupleLiteral{std::move(items->value)}), items->rest};
}

// A set or a map. The set is the first choice, so {} is an empty set; the
// first element is read once and a colon after it decides for the map, which
// keeps nested braces linear instead of re-reading every level twice.
DmlResult<CqlLiteral> parse_braces(std::string_view text, int depth) {
  std::string_view rest;
  HX_DML_STEP(rest, punctuation(text, '{'));
  const std::string_view body = optional_space(rest);
  auto first = parse_literal(body, depth + 1);
  if (!first && first.error().fatal) return std::unexpected(first.error());
  // A name that is no literal, then a colon: the fields of a user type.
  if (!first) {
    if (auto name = parse_identifier(body); name && punctuation(optional_space(name->rest), ':')) {
      return parse_udt_body(body, depth);
    }
  }
  if (first && punctuation(optional_space(first->rest), ':')) {
    auto entry = parse_map_value(std::move(first->value), first->rest, depth);
    auto entries = collection_body<CqlMapEntry>(body, std::move(entry), '}',
                                                [depth](std::string_view t) { return parse_map_entry(t, depth); });
    if (!entries) return std::unexpected(entries.error());
    return DmlParsed<CqlLiteral>{literal(CollectionLiteral{CollectionLiteral::Map{std::move(entries->value)}}),
                                 entries->rest};
  }
  auto element = [depth](std::string_view t) { return parse_literal(t, depth + 1); };
  auto items = collection_body<CqlLiteral>(body, std::move(first), '}', element);
  if (items) {
    return DmlParsed<CqlLiteral>{literal(CollectionLiteral{CollectionLiteral::Set{std::move(items->value)}}),
                                 items->rest};
  }
  if (items.error().fatal) return std::unexpected(items.error());
  // As a map, the first entry fails at its colon and the map then misses its
  // closing brace right after the opening one.
  return dml_fail(body, DmlFailureKind::Punctuation);
}

}  // namespace

std::string_view dml_failure_kind_name(DmlFailureKind kind) {
  static constexpr std::array<std::string_view, 14> kNames = {
      "Keyword",     "Punctuation",  "Whitespace",           "EmptyRun",         "Unterminated",
      "Invalid",     "Oversize",     "GroupLength",          "Digits",           "TrailingText",
      "UnsupportedCondition", "UnsupportedUsing", "Unsupported", "IncompatibleSetting",
  };
  return kNames[static_cast<std::size_t>(kind)];
}

namespace {

// Whether the text may start a comment: what every skip of white space
// tests first, so that the common case costs one comparison.
bool may_start_comment(std::string_view text) { return text.size() >= 2 && (text[0] == '-' || text[0] == '/'); }

// The text after a comment the text starts with; none when it starts with
// none (an unterminated "/*" included).
std::optional<std::string_view> after_comment(std::string_view text) {
  if (text.starts_with("--") || text.starts_with("//")) {
    const std::size_t end = text.find('\n', 2);
    return end == std::string_view::npos ? text.substr(text.size()) : text.substr(end + 1);
  }
  if (text.starts_with("/*")) {
    const std::size_t end = text.find("*/", 2);
    if (end == std::string_view::npos) return std::nullopt;
    return text.substr(end + 2);
  }
  return std::nullopt;
}

}  // namespace

std::string_view optional_space(std::string_view text) {
  for (;;) {
    std::size_t pos = 0;
    while (pos < text.size() && is_ascii_space(text[pos])) ++pos;
    text.remove_prefix(pos);
    if (!may_start_comment(text)) return text;
    const auto after = after_comment(text);
    if (!after) return text;
    text = *after;
  }
}

std::string_view optional_blank(std::string_view text) {
  for (;;) {
    text = unicode::trim_white_space_start(text);
    if (!may_start_comment(text)) return text;
    const auto after = after_comment(text);
    if (!after) return text;
    text = *after;
  }
}

DmlStep required_space(std::string_view text) {
  if (text.empty() || !(is_ascii_space(text[0]) || (may_start_comment(text) && after_comment(text)))) {
    return dml_fail(text, DmlFailureKind::Whitespace);
  }
  return optional_space(text);
}

DmlStep keyword(std::string_view text, std::string_view word) {
  if (!starts_with_word(text, word)) return dml_fail(text, DmlFailureKind::Keyword);
  return text.substr(word.size());
}

DmlStep punctuation(std::string_view text, char c) {
  if (text.empty() || text[0] != c) return dml_fail(text, DmlFailureKind::Punctuation);
  return text.substr(1);
}

DmlResult<CqlIdentifier> parse_identifier(std::string_view text) {
  if (text.empty()) return dml_fail(text, DmlFailureKind::EmptyRun);
  CqlIdentifier id;
  std::string_view rest;
  if (text[0] == '"') {
    std::size_t pos = 1;
    for (;;) {
      if (pos >= text.size()) return dml_fail(text.substr(1), DmlFailureKind::Unterminated);
      if (text[pos] == '"') {
        if (pos + 1 < text.size() && text[pos + 1] == '"') {
          id.name.push_back('"');
          pos += 2;
          continue;
        }
        ++pos;
        break;
      }
      id.name.push_back(text[pos++]);
    }
    id.quoted = true;
    rest = text.substr(pos);
  } else {
    const std::size_t pos = utf8::skip_while(text, 0, is_word_char);
    if (pos == 0) return dml_fail(text, DmlFailureKind::EmptyRun);
    id.name = std::string(text.substr(0, pos));
    rest = text.substr(pos);
  }
  if (is_control(id.name) || id.name.empty()) {
    return dml_fail(text, DmlFailureKind::Invalid, true);
  }
  return DmlParsed<CqlIdentifier>{std::move(id), rest};
}

DmlResult<QualifiedTableName> parse_qualified_table_name(std::string_view text) {
  QualifiedTableName name;
  std::string_view rest;
  HX_DML_VALUE(name.table, rest, parse_identifier(text));
  auto dot = punctuation(rest, '.');
  if (!dot) return DmlParsed<QualifiedTableName>{std::move(name), rest};
  auto second = parse_identifier(*dot);
  if (!second) {
    if (second.error().fatal) return std::unexpected(second.error());
    return DmlParsed<QualifiedTableName>{std::move(name), rest};
  }
  name.keyspace = std::move(name.table);
  name.table = std::move(second->value);
  return DmlParsed<QualifiedTableName>{std::move(name), second->rest};
}

DmlResult<std::string> parse_string_literal(std::string_view text) {
  if (text.empty() || text[0] != '\'') return dml_fail(text, DmlFailureKind::Punctuation);
  std::string out;
  std::size_t pos = 1;
  for (;;) {
    // A run without quotes at a time; a doubled quote is one quote.
    const std::size_t quote = text.find('\'', pos);
    if (quote == std::string_view::npos) return dml_fail(text.substr(1), DmlFailureKind::Unterminated);
    out.append(text.substr(pos, quote - pos));
    if (quote + 1 < text.size() && text[quote + 1] == '\'') {
      out.push_back('\'');
      pos = quote + 2;
      continue;
    }
    return DmlParsed<std::string>{std::move(out), text.substr(quote + 1)};
  }
}

DmlResult<CqlLiteral> parse_literal(std::string_view text, int depth) {
  // A digit or a minus starts no word and no string: the numbers (a blob or
  // a UUID among them) are tried first, in the order below.
  const bool numeric = !text.empty() && (is_ascii_digit(static_cast<unsigned char>(text[0])) || text[0] == '-');
  if (numeric) {
    if (auto r = parse_blob(text)) return r;
    if (auto r = parse_uuid(text)) return r;
    if (is_duration(text)) return dml_unsupported(text, kDurationRefusal);
    if (auto r = parse_float(text)) return r;
    if (auto r = parse_integer(text)) return r;
  }
  if (auto r = keyword(text, "null")) return DmlParsed<CqlLiteral>{literal(CqlLiteral::Null{}), *r};
  if (auto r = keyword(text, "true")) return DmlParsed<CqlLiteral>{literal(true), *r};
  if (auto r = keyword(text, "false")) return DmlParsed<CqlLiteral>{literal(false), *r};
  if (auto r = parse_string_literal(text)) return DmlParsed<CqlLiteral>{literal(std::move(r->value)), r->rest};
  if (auto r = parse_blob(text)) return r;
  if (auto r = parse_uuid(text)) return r;
  if (auto r = parse_float(text)) return r;
  if (auto r = parse_integer(text)) return r;
  // Collections nest at most kMaxCollectionNesting deep: the outermost one of
  // a term is read at depth 0.
  if (!text.empty() && (text[0] == '[' || text[0] == '{' || text[0] == '(') && depth >= kMaxCollectionNesting) {
    return dml_fail(text, DmlFailureKind::Oversize, true);
  }
  if (!text.empty() && text[0] == '(') return parse_tuple(text, depth);
  auto list = parse_list(text, depth);
  if (list || list.error().fatal) return list;
  return parse_braces(text, depth);
}

namespace {

// Digits at most in a decimal integer that surely fits in 64 bits.
constexpr std::size_t kSafeIntegerDigits = 18;

// What may follow a literal in a list of values without being read as part
// of it.
bool ends_literal(std::string_view rest) {
  return rest.empty() || is_ascii_space(rest[0]) || rest[0] == ',' || rest[0] == ')' || rest[0] == ';';
}

// The two literals most values are written as, read without trying every
// other form first and built where they are kept: a plain decimal integer
// and a string. Each is read only where parse_literal would read the same
// literal with the same rest (no blob, UUID or float can begin with a run of
// digits that ends as above); anything else is left to it. The rest after
// the literal appended to `out`, or none with `out` as it was.
std::optional<std::string_view> common_literal(std::string_view text, std::vector<CqlTerm>& out) {
  if (text.empty()) return std::nullopt;
  if (text[0] == '\'') {
    const std::size_t quote = text.find('\'', 1);
    // A doubled quote inside (or none closing) is parse_string_literal's.
    if (quote == std::string_view::npos || (quote + 1 < text.size() && text[quote + 1] == '\'')) return std::nullopt;
    std::get<CqlLiteral>(out.emplace_back().node).node.emplace<std::string>(text.substr(1, quote - 1));
    return text.substr(quote + 1);
  }
  const std::size_t sign = text[0] == '-' ? 1 : 0;
  const std::size_t digits = digit_run(text.substr(sign));
  if (digits == 0 || digits > kSafeIntegerDigits) return std::nullopt;
  const std::size_t len = sign + digits;
  if (!ends_literal(text.substr(len))) return std::nullopt;
  std::int64_t value = 0;
  const auto res = std::from_chars(text.data(), text.data() + len, value);
  // -0 is parse_literal's, which keeps its text.
  if (res.ec != std::errc{} || res.ptr != text.data() + len || (value == 0 && sign == 1)) return std::nullopt;
  std::get<CqlLiteral>(out.emplace_back().node).node.emplace<std::int64_t>(value);
  return text.substr(len);
}

}  // namespace

DmlResult<CqlTerm> parse_term(std::string_view text) {
  if (auto r = punctuation(text, '?')) return DmlParsed<CqlTerm>{CqlTerm{CqlTerm::BindMarker{}}, *r};
  if (auto colon = punctuation(text, ':')) {
    // ':' and the name are two tokens to Cassandra's lexer: a space may part them.
    auto name = parse_identifier(optional_space(*colon));
    if (name) return DmlParsed<CqlTerm>{CqlTerm{CqlTerm::NamedBindMarker{std::move(name->value)}}, name->rest};
    if (name.error().fatal) return std::unexpected(name.error());
  }
  auto lit = parse_literal(text, 0);
  if (lit) return DmlParsed<CqlTerm>{CqlTerm{std::move(lit->value)}, lit->rest};
  if (lit.error().fatal) return std::unexpected(lit.error());
  auto column = parse_identifier(text);
  if (!column) return std::unexpected(column.error());
  if (punctuation(optional_space(column->rest), '(')) return dml_unsupported(text, kFunctionRefusal);
  if (is_iso_duration(column->value)) return dml_unsupported(text, kDurationRefusal);
  return DmlParsed<CqlTerm>{CqlTerm{CqlTerm::Column{std::move(column->value)}}, column->rest};
}

DmlResult<std::vector<CqlIdentifier>> parse_identifier_list(std::string_view text) {
  return parse_comma_list<CqlIdentifier>(text, parse_identifier);
}

DmlResult<std::vector<CqlTerm>> parse_term_list(std::string_view text, std::size_t expected,
                                                std::vector<CqlTerm> room) {
  // parse_comma_list of parse_term, with the common literals built in place.
  std::vector<CqlTerm> items = std::move(room);
  items.clear();
  items.reserve(expected);
  std::string_view rest = text;
  for (bool first = true;; first = false) {
    std::string_view t = text;
    if (!first) {
      auto comma = punctuation(optional_space(rest), ',');
      if (!comma) break;
      t = optional_space(*comma);
    }
    if (auto after = common_literal(t, items)) {
      rest = *after;
      continue;
    }
    auto next = parse_term(t);
    if (!next) {
      if (first || next.error().fatal) return std::unexpected(next.error());
      break;
    }
    items.push_back(std::move(next->value));
    rest = next->rest;
  }
  return DmlParsed<std::vector<CqlTerm>>{std::move(items), rest};
}

namespace {

enum class UsingItemKind { Ttl, Timestamp };

struct UsingItem {
  UsingItemKind kind;
  CqlTerm value;
};

// An item's value as Cassandra's grammar reads it: an integer literal (of
// any size: its type refuses one too large later) or a bind marker. Anything
// else (a string, a float, a hexadecimal number, a duration, null, a name)
// is refused where it stands, whatever comes after it, as Cassandra's parser
// refuses it.
DmlResult<CqlTerm> parse_using_value(std::string_view text) {
  if (!text.empty() && (text[0] == '?' || text[0] == ':')) {
    if (auto marker = parse_term(text)) return marker;
  } else if (auto number = parse_literal(text, 0)) {
    const CqlLiteral::Node& node = number->value.node;
    if (std::holds_alternative<std::int64_t>(node) || std::holds_alternative<CqlLiteral::BigInteger>(node)) {
      return DmlParsed<CqlTerm>{CqlTerm{std::move(number->value)}, number->rest};
    }
  }
  return dml_fail(text, DmlFailureKind::Digits, true);
}

DmlResult<UsingItem> parse_using_item(std::string_view text) {
  UsingItemKind kind = UsingItemKind::Ttl;
  auto after = keyword(text, "ttl");
  if (!after) {
    after = keyword(text, "timestamp");
    if (!after) return std::unexpected(after.error());
    kind = UsingItemKind::Timestamp;
  }
  auto value = parse_using_value(optional_space(*after));
  if (!value) return std::unexpected(value.error());
  return DmlParsed<UsingItem>{UsingItem{kind, std::move(value->value)}, value->rest};
}

void apply_item(UsingClause& clause, UsingItem item) {
  // A later item of the same keyword replaces the earlier, whose marker
  // stays one of the statement's bind variables.
  std::optional<CqlTerm>& slot = item.kind == UsingItemKind::Ttl ? clause.ttl : clause.timestamp;
  if (slot && (std::holds_alternative<CqlTerm::BindMarker>(slot->node) ||
               std::holds_alternative<CqlTerm::NamedBindMarker>(slot->node))) {
    ++clause.replaced_markers;
  }
  slot = std::move(item.value);
}

}  // namespace

DmlResult<std::optional<UsingClause>> parse_using_clause(std::string_view text, UsingTimestamps timestamps) {
  const std::string_view start = optional_space(text);
  auto after_using = keyword(start, "using");
  if (!after_using) return DmlParsed<std::optional<UsingClause>>{std::nullopt, text};
  auto after_space = required_space(*after_using);
  if (!after_space) return DmlParsed<std::optional<UsingClause>>{std::nullopt, text};

  // USING that cannot be read would otherwise stay behind unread, and a TTL
  // or timestamp the writer asked for would be lost. Each failure is told at
  // the USING or the AND that starts the item.
  UsingClause clause;
  std::string_view item_start = start;
  std::string_view item_text = *after_space;
  std::string_view rest;
  for (;;) {
    auto item = parse_using_item(item_text);
    if (!item) {
      if (item.error().fatal) return std::unexpected(item.error());
      return dml_fail(item_start, DmlFailureKind::UnsupportedUsing, true);
    }
    if (timestamps == UsingTimestamps::One && (item->value.kind == UsingItemKind::Ttl || clause.timestamp)) {
      return dml_fail(item_start, DmlFailureKind::UnsupportedUsing, true);
    }
    apply_item(clause, std::move(item->value));
    rest = item->rest;
    const std::string_view before_and = optional_space(rest);
    auto after_and = keyword(before_and, "and");
    if (!after_and) break;
    item_start = before_and;
    item_text = optional_space(*after_and);
  }
  return DmlParsed<std::optional<UsingClause>>{std::move(clause), rest};
}

}  // namespace hx::cql
