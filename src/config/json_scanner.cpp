/*
 * Reads JSON text through one cursor, `index_`, by peeking at a byte and eating it. The same
 * string and number code serves both decoded and skipped values; for skipped ones it checks the
 * syntax and yields no result. Skipped arrays and objects recurse through `ignore_value`, bounded
 * by the depth counter that `enter_nesting` lowers and `leave_nesting` raises. Failures return as
 * `std::unexpected`, with line and column worked out from the cursor at that moment, so whether a
 * byte is eaten before or after its check decides where the error points. The cursor is not
 * rewound on failure.
 */
#include "config/json_scanner.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "config/json_float.h"
#include "base/debug_quote.h"
#include "base/hex_text.h"
#include "base/utf8_text.h"
#include "base/utf8_validation.h"

namespace hx {
namespace {

bool is_ascii_digit(std::uint8_t c) { return c >= '0' && c <= '9'; }

bool is_json_whitespace(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// UTF-16 surrogate ranges of \u escapes.
constexpr std::uint16_t kLeadSurrogateFirst = 0xD800;
constexpr std::uint16_t kLeadSurrogateLast = 0xDBFF;
constexpr std::uint16_t kTrailSurrogateFirst = 0xDC00;
constexpr std::uint16_t kTrailSurrogateLast = 0xDFFF;

// Exponents beyond this are saturated while classifying an out-of-range
// double; anything this large is far outside the double range anyway.
constexpr long kExponentSaturation = 1'000'000'000;

}  // namespace

// Only the member chosen by `kind` carries the number; the other two keep their zero defaults, so
// `kind` must be tested before any of them is read.
std::string JsonNumber::describe() const {
  switch (kind) {
    case Kind::Unsigned: return "integer `" + std::to_string(u) + "`";
    case Kind::Signed: return "integer `" + std::to_string(i) + "`";
    case Kind::Float: break;
  }
  return "floating point `" + json_float_text(f) + "`";
}

// The cast to an unsigned byte keeps values from 0x80 up positive, which the range checks on
// strings rely on. An empty result means the end of the text and stays distinct from a NUL byte,
// which is returned as 0.
std::optional<std::uint8_t> JsonScanner::peek() const {
  if (index_ >= text_.size()) return std::nullopt;
  return static_cast<std::uint8_t>(text_[index_]);
}

std::optional<std::uint8_t> JsonScanner::skip_whitespace() {
  while (index_ < text_.size() && is_json_whitespace(static_cast<std::uint8_t>(text_[index_]))) ++index_;
  return peek();
}

JsonScanner::Position JsonScanner::position_of(std::size_t index) const {
  const std::string_view before = text_.substr(0, index);
  const std::size_t last_newline = before.rfind('\n');
  const std::size_t start_of_line = last_newline == std::string_view::npos ? 0 : last_newline + 1;
  const std::size_t lines_before =
      static_cast<std::size_t>(std::count(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(start_of_line), '\n'));
  return Position{1 + lines_before, index - start_of_line};
}

JsonReadError JsonScanner::at(std::size_t index, std::string message) const {
  const Position p = position_of(index);
  return JsonReadError{std::move(message), true, p.line, p.column};
}

JsonReadError JsonScanner::error(std::string message) const { return at(index_, std::move(message)); }

// One past the cursor counts the unread byte as if it were consumed. The clamp matters at the end
// of the text, where there is no such byte and the error falls on the last one.
JsonReadError JsonScanner::peek_error(std::string message) const {
  return at(std::min(text_.size(), index_ + 1), std::move(message));
}

JsonReadError JsonScanner::unpositioned(std::string message) { return JsonReadError{std::move(message), false, 0, 0}; }

// An error that already has a position keeps it, so passing one through here cannot move it away
// from the original problem.
JsonReadError JsonScanner::fix_position(JsonReadError e) const {
  if (e.positioned) return e;
  return error(std::move(e.message));
}

JsonRead<void> JsonScanner::parse_ident(std::string_view rest) {
  for (const char expected : rest) {
    const auto c = peek();
    // The end of text is reported before eating and points at the last byte present, while a
    // mismatch is reported after eating and points at the wrong byte. What follows the literal is
    // not examined: in `[nullx]` the `x` is refused by the array's check for a comma or bracket.
    if (!c) return std::unexpected(error("EOF while parsing a value"));
    eat();
    if (*c != static_cast<std::uint8_t>(expected)) return std::unexpected(error("expected ident"));
  }
  return {};
}

JsonRead<std::string> JsonScanner::parse_string() {
  std::string out;
  if (auto r = parse_string_into(&out); !r) return std::unexpected(std::move(r).error());
  return out;
}

// Runs until the unescaped closing quote, which it consumes. On failure `out` may hold a partly
// decoded string; `parse_string` drops it and returns only the error.
JsonRead<void> JsonScanner::parse_string_into(std::string* out) {
  while (true) {
    if (index_ >= text_.size()) return std::unexpected(error("EOF while parsing a string"));
    const auto c = static_cast<std::uint8_t>(text_[index_]);
    if (c == '"') {
      eat();
      return {};
    }
    if (c == '\\') {
      eat();
      if (auto r = parse_escape(out); !r) return r;
      continue;
    }
    if (c < 0x20) {
      // A decoded string points at the control character, a skipped one just
      // before it.
      if (out) eat();
      return std::unexpected(error("control character (\\u0000-\\u001F) found while parsing a string"));
    }
    if (c < 0x80) {
      if (out) out->push_back(static_cast<char>(c));
      eat();
      continue;
    }
    // The raw bytes are copied only after the whole sequence has passed the check, which is what
    // keeps the decoded string valid UTF-8.
    const std::size_t start = index_;
    if (auto r = check_utf8_sequence(); !r) return r;
    if (out) out->append(text_.substr(start, index_ - start));
  }
}

// One multi-byte UTF-8 sequence at the cursor; the text is not trusted to be
// valid UTF-8 (it may come from a file or a byte buffer).
JsonRead<void> JsonScanner::check_utf8_sequence() {
  const auto lead = static_cast<std::uint8_t>(text_[index_]);
  const int length = utf8_sequence_length(lead);
  eat();
  if (length < 2) return std::unexpected(error("invalid unicode code point"));
  // The lead byte's payload: the bits below its length marker.
  std::uint32_t cp = lead & (0xFFu >> (length + 1));
  // Each continuation byte adds six bits. For E2 82 AC the lead leaves 0x2, then 0x82, then
  // 0x20AC. A byte that is not a continuation is eaten first so that the error points at it.
  for (int k = 1; k < length; ++k) {
    const auto c = peek();
    if (!c) return std::unexpected(error("EOF while parsing a string"));
    if ((*c & 0xC0) != 0x80) {
      eat();
      return std::unexpected(error("invalid unicode code point"));
    }
    cp = (cp << 6) | (*c & 0x3F);
    eat();
  }
  const bool overlong = (length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000);
  const bool surrogate = cp >= kLeadSurrogateFirst && cp <= kTrailSurrogateLast;
  if (overlong || surrogate || cp > 0x10FFFF) return std::unexpected(error("invalid unicode code point"));
  return {};
}

JsonRead<std::uint16_t> JsonScanner::parse_hex4() {
  // With fewer than four bytes left the cursor jumps to the end, so the error points at the last
  // byte of the text. The subtraction needs `index_` to be no larger than the text size, which
  // holds because callers eat only bytes they have peeked.
  if (text_.size() - index_ < 4) {
    index_ = text_.size();
    return std::unexpected(error("EOF while parsing a string"));
  }
  std::uint16_t n = 0;
  bool valid = true;
  for (int k = 0; k < 4; ++k) {
    const int v = hex_digit_value(static_cast<std::uint8_t>(text_[index_]));
    eat();
    // All four bytes are consumed before a bad digit is reported, so the error points at the
    // fourth one whichever was wrong.
    valid = valid && v >= 0;
    n = static_cast<std::uint16_t>((n << 4) | (v & 0xF));
  }
  if (!valid) return std::unexpected(error("invalid escape"));
  return n;
}

JsonRead<void> JsonScanner::parse_escape(std::string* out) {
  const auto c = peek();
  if (!c) return std::unexpected(error("EOF while parsing a string"));
  eat();
  if (out == nullptr) {
    // Skipped text: the escape must be well-formed, but a \u escape is not
    // decoded, so unpaired surrogates pass.
    switch (*c) {
      case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': return {};
      case 'u': {
        auto r = parse_hex4();
        if (!r) return std::unexpected(std::move(r).error());
        return {};
      }
      default: return std::unexpected(error("invalid escape"));
    }
  }
  switch (*c) {
    case '"': out->push_back('"'); return {};
    case '\\': out->push_back('\\'); return {};
    case '/': out->push_back('/'); return {};
    case 'b': out->push_back('\b'); return {};
    case 'f': out->push_back('\f'); return {};
    case 'n': out->push_back('\n'); return {};
    case 'r': out->push_back('\r'); return {};
    case 't': out->push_back('\t'); return {};
    case 'u': break;
    default: return std::unexpected(error("invalid escape"));
  }
  auto first = parse_hex4();
  if (!first) return std::unexpected(std::move(first).error());
  const std::uint16_t n1 = *first;
  if (n1 >= kTrailSurrogateFirst && n1 <= kTrailSurrogateLast) {
    return std::unexpected(error("lone leading surrogate in hex escape"));
  }
  // Outside the surrogate ranges the four digits are the code point itself, so no second escape is
  // needed.
  if (n1 < kLeadSurrogateFirst || n1 > kLeadSurrogateLast) {
    utf8::append(*out, n1);
    return {};
  }
  // A leading surrogate must be followed by a \u escape of a trailing one.
  for (const char expected : {'\\', 'u'}) {
    const auto next = peek();
    if (!next) return std::unexpected(error("EOF while parsing a string"));
    eat();
    if (*next != static_cast<std::uint8_t>(expected)) return std::unexpected(error("unexpected end of hex escape"));
  }
  auto second = parse_hex4();
  if (!second) return std::unexpected(std::move(second).error());
  const std::uint16_t n2 = *second;
  if (n2 < kTrailSurrogateFirst || n2 > kTrailSurrogateLast) {
    return std::unexpected(error("lone leading surrogate in hex escape"));
  }
  const std::uint32_t cp =
      ((static_cast<std::uint32_t>(n1 - kLeadSurrogateFirst) << 10) | (n2 - kTrailSurrogateFirst)) + 0x10000;
  utf8::append(*out, cp);
  return {};
}

JsonRead<JsonNumber> JsonScanner::parse_number(bool positive) { return scan_number(positive, true); }

// Number syntax: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?. With
// `convert` false the number is only checked (skipped values).
JsonRead<JsonNumber> JsonScanner::scan_number(bool positive, bool convert) {
  // A negative number starts one byte back, at the '-' the caller has already eaten, so that the
  // later conversion sees the sign.
  const std::size_t start = positive ? index_ : index_ - 1;
  // Text that ends inside a number: a value being read reports the missing
  // value, a skipped one the malformed number.
  const std::string_view eof_message = convert ? "EOF while parsing a value" : "invalid number";
  const auto first = peek();
  if (!first) return std::unexpected(error(std::string(eof_message)));
  eat();
  std::uint64_t significand = 0;
  bool is_float = false;
  if (*first == '0') {
    // A leading zero must stand alone: `01` is refused with the error on the `1`.
    if (const auto c = peek(); c && is_ascii_digit(*c)) return std::unexpected(peek_error("invalid number"));
  } else if (*first >= '1' && *first <= '9') {
    significand = *first - '0';
    while (const auto c = peek()) {
      if (!is_ascii_digit(*c)) break;
      const std::uint64_t digit = *c - '0';
      // Too large for 64 bits: the number is read as a double instead.
      if (significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) is_float = true;
      if (!is_float) significand = significand * 10 + digit;
      eat();
    }
  } else {
    return std::unexpected(error("invalid number"));
  }
  if (peek() == '.') {
    eat();
    bool any_digit = false;
    while (const auto c = peek()) {
      if (!is_ascii_digit(*c)) break;
      any_digit = true;
      eat();
    }
    if (!any_digit) {
      // A fraction needs a digit. In `1.,` the error points at the comma; when the text ends after
      // the point, it falls on the point itself.
      return std::unexpected(peek() ? peek_error("invalid number") : error(std::string(eof_message)));
    }
    is_float = true;
  }
  if (peek() == 'e' || peek() == 'E') {
    eat();
    if (peek() == '+' || peek() == '-') eat();
    const auto c = peek();
    if (!c) return std::unexpected(error(std::string(eof_message)));
    // The byte is eaten before it is tested, so a non-digit in the exponent is itself the reported
    // position.
    eat();
    if (!is_ascii_digit(*c)) return std::unexpected(error("invalid number"));
    while (const auto d = peek()) {
      if (!is_ascii_digit(*d)) break;
      eat();
    }
    is_float = true;
  }
  JsonNumber n;
  // Skipped numbers stop here with a default result that `ignore_value` discards. Their range is
  // never checked, so `1e999` passes when skipped but is refused when read.
  if (!convert) return n;
  if (!is_float) {
    if (positive) {
      n.kind = JsonNumber::Kind::Unsigned;
      n.u = significand;
      return n;
    }
    constexpr std::uint64_t kMinI64Magnitude = std::uint64_t{1} << 63;
    // Zero is excluded because an integer cannot keep the sign of -0. The magnitude 2^63 is
    // allowed but handled apart, since negating it as a signed 64-bit value would overflow;
    // -9223372036854775809 is one too far and becomes a double.
    if (significand != 0 && significand <= kMinI64Magnitude) {
      n.kind = JsonNumber::Kind::Signed;
      n.i = significand == kMinI64Magnitude ? std::numeric_limits<std::int64_t>::min()
                                             : -static_cast<std::int64_t>(significand);
      return n;
    }
    // -0 and negatives beyond 64 bits are doubles.
  }
  // The syntax is already checked, so the slice is a complete number and only its range can make
  // `from_chars` fail.
  const std::string_view number = text_.substr(start, index_ - start);
  n.kind = JsonNumber::Kind::Float;
  const auto res = std::from_chars(number.data(), number.data() + number.size(), n.f);
  if (res.ec == std::errc::result_out_of_range) {
    // Overflow or underflow: decide by the decimal exponent of the first
    // significant digit. Underflow reads as zero, overflow is refused.
    std::size_t i = positive ? 0 : 1;
    long int_digits = 0;
    long first_significant = 0;  // index of the first non-zero digit among all digits
    bool found = false;
    // Digits are indexed across the integer and fraction parts, ignoring the point: in `0.0012`
    // the first non-zero digit has index 3.
    for (; i < number.size() && is_ascii_digit(static_cast<std::uint8_t>(number[i])); ++i, ++int_digits) {
      if (!found && number[i] != '0') {
        found = true;
        first_significant = int_digits;
      }
    }
    long frac_pos = 0;
    if (i < number.size() && number[i] == '.') {
      for (++i; i < number.size() && is_ascii_digit(static_cast<std::uint8_t>(number[i])); ++i) {
        ++frac_pos;
        if (!found && number[i] != '0') {
          found = true;
          first_significant = int_digits + frac_pos - 1;
        }
      }
    }
    long exponent = 0;
    if (i < number.size()) {  // 'e' or 'E'
      ++i;
      bool negative_exp = false;
      if (number[i] == '+' || number[i] == '-') negative_exp = number[i++] == '-';
      for (; i < number.size(); ++i) exponent = std::min(exponent * 10 + (number[i] - '0'), kExponentSaturation);
      if (negative_exp) exponent = -exponent;
    }
    // This is the power of ten of the first significant digit. `1234e400` gives 4 - 1 - 0 + 400 =
    // 403 and is refused; `0.0012e-400` gives 1 - 1 - 3 - 400 = -403 and reads as zero with its
    // sign kept.
    const long e10 = int_digits - 1 - first_significant + exponent;
    if (e10 >= 0) return std::unexpected(error("number out of range"));
    n.f = positive ? 0.0 : -0.0;
  }
  return n;
}

JsonRead<void> JsonScanner::enter_nesting() {
  // The counter starts at 128, so the 128th open level brings it to zero. That level was never
  // entered, so the count is restored before failing. Skipped values count on top of the levels
  // already open around them.
  if (--remaining_depth_ == 0) {
    ++remaining_depth_;
    return std::unexpected(peek_error("recursion limit exceeded"));
  }
  return {};
}

// Leading whitespace is skipped here, so callers need not do it; whitespace after the value is
// left for them.
JsonRead<void> JsonScanner::ignore_value() {
  const auto c = skip_whitespace();
  if (!c) return std::unexpected(peek_error("EOF while parsing a value"));
  switch (*c) {
    case 'n': eat(); return parse_ident("ull");
    case 't': eat(); return parse_ident("rue");
    case 'f': eat(); return parse_ident("alse");
    case '-': {
      eat();
      auto r = scan_number(false, false);
      if (!r) return std::unexpected(std::move(r).error());
      return {};
    }
    case '"': {
      eat();
      return parse_string_into(nullptr);
    }
    case '[': return ignore_array();
    case '{': return ignore_object();
    default:
      if (is_ascii_digit(*c)) {
        auto r = scan_number(true, false);
        if (!r) return std::unexpected(std::move(r).error());
        return {};
      }
      return std::unexpected(peek_error("expected value"));
  }
}

JsonRead<void> JsonScanner::ignore_array() {
  if (auto r = enter_nesting(); !r) return r;
  eat();
  auto c = skip_whitespace();
  if (!c) return std::unexpected(peek_error("EOF while parsing a list"));
  if (*c != ']') {
    while (true) {
      // There is no test for `]` after a comma, so a trailing comma as in `[1,]` fails in here
      // with "expected value" at the bracket.
      if (auto r = ignore_value(); !r) return r;
      c = skip_whitespace();
      if (!c) return std::unexpected(peek_error("EOF while parsing a list"));
      if (*c == ']') break;
      if (*c != ',') return std::unexpected(peek_error("expected `,` or `]`"));
      eat();
    }
  }
  eat();
  leave_nesting();
  return {};
}

JsonRead<void> JsonScanner::ignore_object() {
  if (auto r = enter_nesting(); !r) return r;
  eat();
  auto c = skip_whitespace();
  if (!c) return std::unexpected(peek_error("EOF while parsing an object"));
  if (*c != '}') {
    while (true) {
      c = skip_whitespace();
      if (!c) return std::unexpected(peek_error("EOF while parsing an object"));
      if (*c != '"') return std::unexpected(peek_error("key must be a string"));
      eat();
      // Keys are checked as strings but not kept or compared, so repeated keys inside a skipped
      // object pass.
      if (auto r = parse_string_into(nullptr); !r) return r;
      if (auto r = parse_colon(); !r) return r;
      if (auto r = ignore_value(); !r) return r;
      c = skip_whitespace();
      if (!c) return std::unexpected(peek_error("EOF while parsing an object"));
      if (*c == '}') break;
      if (*c != ',') return std::unexpected(peek_error("expected `,` or `}`"));
      eat();
    }
  }
  eat();
  leave_nesting();
  return {};
}

JsonRead<void> JsonScanner::end_array() {
  const auto c = skip_whitespace();
  if (!c) return std::unexpected(peek_error("EOF while parsing a list"));
  if (*c == ']') {
    eat();
    return {};
  }
  // The comma is consumed to tell two mistakes apart: `,]` is a trailing comma, reported at the
  // bracket, while anything else counts as surplus content, reported at the first byte after the
  // comma and whitespace. `end_object` leaves the comma unread and points at it.
  if (*c == ',') {
    eat();
    if (skip_whitespace() == ']') return std::unexpected(peek_error("trailing comma"));
  }
  return std::unexpected(peek_error("trailing characters"));
}

JsonRead<void> JsonScanner::end_object() {
  const auto c = skip_whitespace();
  if (!c) return std::unexpected(peek_error("EOF while parsing an object"));
  if (*c == '}') {
    eat();
    return {};
  }
  if (*c == ',') return std::unexpected(peek_error("trailing comma"));
  return std::unexpected(peek_error("trailing characters"));
}

JsonRead<void> JsonScanner::end_of_text() {
  // The test is for the presence of a byte, not its value, so even a NUL after the value is
  // refused.
  if (skip_whitespace()) return std::unexpected(peek_error("trailing characters"));
  return {};
}

JsonRead<void> JsonScanner::parse_colon() {
  const auto c = skip_whitespace();
  if (!c) return std::unexpected(peek_error("EOF while parsing an object"));
  if (*c != ':') return std::unexpected(peek_error("expected `:`"));
  eat();
  return {};
}

// The cursor must already be on the value, as whitespace is not skipped here. A malformed literal,
// string or number returns its own syntax error instead of the type mismatch.
JsonReadError JsonScanner::invalid_type_here(std::string_view expected) {
  const auto c = peek();
  std::string found;
  if (!c) return peek_error("expected value");
  switch (*c) {
    case 'n':
      eat();
      if (auto r = parse_ident("ull"); !r) return std::move(r).error();
      found = "unit value";
      break;
    case 't':
      eat();
      if (auto r = parse_ident("rue"); !r) return std::move(r).error();
      found = "boolean `true`";
      break;
    case 'f':
      eat();
      if (auto r = parse_ident("alse"); !r) return std::move(r).error();
      found = "boolean `false`";
      break;
    case '"': {
      eat();
      auto s = parse_string();
      if (!s) return std::move(s).error();
      found = "string " + debug_quote(*s);
      break;
    }
    // Arrays and objects are named without being read, so the error falls on the last byte before
    // the bracket.
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default: {
      const bool negative = *c == '-';
      if (!negative && !is_ascii_digit(*c)) return peek_error("expected value");
      if (negative) eat();
      auto n = parse_number(!negative);
      if (!n) return std::move(n).error();
      found = n->describe();
      break;
    }
  }
  return error("invalid type: " + found + ", expected " + std::string(expected));
}

}  // namespace hx
