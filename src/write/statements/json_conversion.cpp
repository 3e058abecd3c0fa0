#include "write/statements/json_conversion.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/ascii_case.h"
#include "base/float_text.h"
#include "base/unicode.h"
#include "format/values/vector_shape.h"
#include "types/java_float_text.h"
#include "types/literal_text.h"
#include "write/statements/literal_coercion.h"

namespace hx::write {
namespace {

using K = CqlType::Kind;

// The subtype of the binary value that holds the digits of a JSON integer no
// 64 bits hold: JSON text holds no binary value of its own.
constexpr std::uint8_t kBigInteger = 1;

// The digits of such an integer, a sign before them or none.
std::optional<std::string_view> big_integer_digits(const JsonDocument& j) {
  if (!j.is_binary() || j.get_binary().subtype() != kBigInteger) return std::nullopt;
  const auto& bytes = j.get_binary();
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// A document's text, as JsonDocument writes it, but an integer no 64 bits
// hold written as its digits and a number no double holds as the infinity
// Jackson reads it as.
std::string json_text(const JsonDocument& j) {
  if (const auto digits = big_integer_digits(j)) return std::string(*digits);
  if (j.is_number_float() && std::isinf(j.get<double>())) return java_double_text(j.get<double>());
  if (!j.is_structured()) return j.dump();
  std::string out(1, j.is_array() ? '[' : '{');
  for (const auto& [key, v] : j.items()) {
    if (out.size() > 1) out += ',';
    if (j.is_object()) out += JsonDocument(key).dump() + ':';
    out += json_text(v);
  }
  out += j.is_array() ? ']' : '}';
  return out;
}

// A document as Java's toString writes what Jackson reads it as, which
// Cassandra's messages print: a string bare, a number as its Integer, Long,
// BigInteger or Double, an array as [a, b], an object as {k=v, l=w}.
std::string java_object_text(const JsonDocument& j) {
  if (const auto digits = big_integer_digits(j)) return std::string(*digits);
  if (j.is_string()) return j.get<std::string>();
  if (j.is_number_float()) return java_double_text(j.get<double>());
  if (!j.is_structured()) return j.dump();
  std::string out(1, j.is_array() ? '[' : '{');
  for (const auto& [key, v] : j.items()) {
    if (out.size() > 1) out += ", ";
    if (j.is_object()) out += key + '=';
    out += java_object_text(v);
  }
  out += j.is_array() ? ']' : '}';
  return out;
}

std::string_view json_kind(const JsonDocument& j) {
  if (j.is_boolean()) return "boolean";
  if (j.is_number()) return "number";
  if (j.is_string()) return "string";
  if (j.is_array()) return "array";
  if (j.is_object()) return "object";
  return "null";
}

Error cannot_convert(const JsonDocument& j, const CqlType& type) {
  return Error::invalid_input(
      fmt::format("Cannot convert JSON {} to CQL type {}", json_kind(j), cql_type_message_text(type)));
}

std::optional<std::int64_t> json_integer(const JsonDocument& j) {
  if (j.is_number_unsigned()) {
    const auto u = j.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (j.is_number_integer()) return j.get<std::int64_t>();
  return std::nullopt;
}

// An integer's text as Java's Long.parseLong reads it: one sign or none, then
// digits.
std::optional<std::int64_t> integer_text(std::string_view s) {
  const bool plus = s.starts_with('+');
  if (plus) s.remove_prefix(1);
  if (s.empty() || s[0] == '+' || (plus && s[0] == '-')) return std::nullopt;
  std::int64_t v = 0;
  const auto res = std::from_chars(s.data(), s.data() + s.size(), v);
  if (res.ec != std::errc{} || res.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// A tinyint, smallint, int or bigint: its name, the Java type Cassandra
// reads it with (as its refusals name it), and its range.
struct IntegerType {
  std::string_view name;
  std::string_view java;
  std::int64_t lo;
  std::int64_t hi;
};

template <typename T>
IntegerType integer_type(std::string_view name, std::string_view java) {
  return {name, java, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()};
}

std::optional<IntegerType> integer_type(K kind) {
  switch (kind) {
    case K::TinyInt: return integer_type<std::int8_t>("tinyint", "byte");
    case K::SmallInt: return integer_type<std::int16_t>("smallint", "short");
    case K::Int: return integer_type<std::int32_t>("int", "int");
    case K::BigInt: return integer_type<std::int64_t>("bigint", "long");
    default: return std::nullopt;
  }
}

// A double or float string as Cassandra reads it: Double.valueOf or
// Float.parseFloat (see java_double_of_text), refused in Cassandra's words.
// The empty string, Cassandra's empty value, is not written here.
Result<Value> json_float_text(const std::string& s, K kind) {
  const std::string_view name = kind == K::Float ? "float" : "double";
  if (s.empty()) return fail(Error::invalid_input(fmt::format("Cannot parse '' as {}", name)));
  if (kind == K::Float) {
    if (const auto f = java_float_of_text(s)) return Value::float32(*f);
  } else if (const auto d = java_double_of_text(s)) {
    return Value::float64(*d);
  }
  return fail(Error::invalid_input(fmt::format("Unable to make {} from '{}'", name, s)));
}

// The float of a JSON number whose nearest double is `d`, as Cassandra reads
// it (FloatType.fromJSONObject): an integer (Jackson's Integer, Long or
// BigInteger) by its floatValue, the float nearest the value, rounded once
// (the float of `d` could differ, where `d` is a tie between two floats the
// value is not); a number with a point or an exponent is Jackson's Double
// first, and its float that double's.
float json_float(const JsonDocument& j, double d) {
  if (j.is_number_unsigned()) return static_cast<float>(j.get<std::uint64_t>());
  if (j.is_number_integer()) return static_cast<float>(j.get<std::int64_t>());
  return static_cast<float>(d);
}

// A timestamp's JSON string as Cassandra reads it (TimestampSerializer):
// milliseconds, digits with a minus sign or none before them, that a long
// holds. A text Cassandra reads as a date and time (or "now") is not read
// here; any other is refused in Cassandra's words, "+1", " 1" and "1e3"
// among them.
Result<Value> json_timestamp(const std::string& text) {
  const std::string_view digits = std::string_view(text).substr(text.starts_with('-') ? 1 : 0);
  const bool number = !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (number) {
    if (const auto millis = parse_timestamp_literal(text)) return Value::timestamp(*millis);
    return fail(Error::invalid_input(fmt::format("Unable to make long (for date) from: '{}'", text)));
  }
  if (ascii_iequals(text, "now") || parse_timestamp_literal(text)) {
    return fail(Error::invalid_input(fmt::format("Cannot parse '{}' as timestamp", text)));
  }
  return fail(Error::invalid_input(fmt::format("Unable to parse a date/time from '{}'", text)));
}

Result<Value> bounded_integer(const JsonDocument& j, const CqlType& type, const IntegerType& integer) {
  std::optional<std::int64_t> v;
  if (j.is_number()) {
    v = json_integer(j);
    if (!v) return fail(Error::invalid_input(fmt::format("Cannot convert {} to {}", json_text(j), integer.name)));
    if (*v < integer.lo || *v > integer.hi) {
      return fail(Error::invalid_input(fmt::format("Value {} out of range for {}", *v, integer.name)));
    }
  } else if (j.is_string()) {
    // As Byte.parseByte to Long.parseLong read it, refused in Cassandra's
    // words.
    v = integer_text(j.get_ref<const std::string&>());
    if (!v || *v < integer.lo || *v > integer.hi) {
      return fail(Error::invalid_input(
          fmt::format("Unable to make {} from '{}'", integer.java, j.get_ref<const std::string&>())));
    }
  } else {
    return fail(cannot_convert(j, type));
  }
  switch (type.kind) {
    case K::TinyInt: return Value::tinyint(static_cast<std::int8_t>(*v));
    case K::SmallInt: return Value::smallint(static_cast<std::int16_t>(*v));
    case K::Int: return Value::integer(static_cast<std::int32_t>(*v));
    default: return Value::bigint(*v);
  }
}

Result<Value> json_element(const JsonDocument& j, const CqlType& type) {
  if (j.is_null()) return fail(Error::invalid_input("null is not supported inside collections"));
  return json_to_value(j, type);
}

Result<Value> json_map_key(const std::string& key, const CqlType& type) {
  // A key of a text, blob or inet type is the key string itself: "0x01" is
  // the blob 0x01, "\"0x01\"" is refused as Cassandra refuses it, and "1" is
  // the address 0.0.0.1, not a number.
  if (type.kind == K::Text || type.kind == K::Ascii || type.kind == K::Varchar || type.kind == K::Blob ||
      type.kind == K::Inet) {
    return json_to_value(JsonDocument(key), type);
  }
  // Cassandra hands a key's string to a number type as written, not as JSON
  // text: "\"1\"" is no number. Byte.parseByte to Long.parseLong read a sign
  // and digits with nothing around them (" 1", "1.0" and "1e0" are refused).
  if (const auto integer = integer_type(type.kind)) return bounded_integer(JsonDocument(key), type, *integer);
  // A float or double key is its string as Float.parseFloat and
  // Double.parseDouble read it (white space around it trimmed, a float's
  // text rounded once): not as a JSON number with a point, which is a
  // double first.
  if (type.kind == K::Float || type.kind == K::Double) return json_float_text(key, type.kind);
  // A key of another type is itself JSON text, read as an INSERT JSON text
  // is: "1" is the number 1.
  auto read = parse_insert_json(key);
  const bool json = read.has_value();
  const JsonDocument parsed = json ? std::move(*read) : JsonDocument(key);
  if ((type.kind == K::Varint || type.kind == K::Decimal) && json &&
      (parsed.is_string() || unicode::trim_white_space(key) != key)) {
    // new BigInteger and new BigDecimal read no quotes or white space.
    return fail(Error::invalid_input(fmt::format("Value '{}' is not a valid representation of a {} value", key,
                                                 type.kind == K::Varint ? "varint" : "decimal")));
  }
  return json_element(parsed, type);
}

// A blob from its JSON string, as Cassandra reads one: "0x" in lower case,
// then an even count of hex digits ("0x" alone is the empty blob). Any other
// string is refused in Cassandra's words: "00ff", "0Xff" or "" would
// otherwise store bytes Cassandra never stores.
Result<Value> json_blob(const std::string& text) {
  const auto refuse = [&](std::string_view why) {
    return fail(Error::invalid_input(fmt::format("Value '{}' is not a valid blob representation: {}", text, why)));
  };
  if (!text.starts_with("0x")) {
    return refuse(fmt::format("String representation of blob is missing 0x prefix: {}", text));
  }
  const std::string_view digits = std::string_view(text).substr(2);
  auto blob = parse_blob_hex(digits);
  if (!blob) return refuse(fmt::format("cannot parse '{}' as hex bytes", digits));
  return blob;
}

Result<Value> json_udt(const JsonDocument& j, const CqlType& type) {
  std::vector<std::optional<Value>> fields(type.field_names.size());
  for (const auto& [key, v] : j.items()) {
    // Field names read as CQL identifiers: "\"Name\"" exactly, others folded.
    const std::string name = key.size() >= 2 && key.front() == '"' && key.back() == '"'
                                 ? key.substr(1, key.size() - 2)
                                 : ascii_lower(key);
    const auto it = std::find(type.field_names.begin(), type.field_names.end(), name);
    if (it == type.field_names.end()) {
      return fail(Error::invalid_input(
          fmt::format("Unknown field '{}' in value of user defined type {}", name, type.name)));
    }
    const auto i = static_cast<std::size_t>(it - type.field_names.begin());
    HX_ASSIGN_OR_RETURN(Value value, json_to_value(v, type.args.at(i)));
    if (!value.is_null()) fields[i] = std::move(value);
  }
  UdtValue out;
  out.type_name = type.name;
  for (std::size_t i = 0; i < fields.size(); ++i) out.fields.push_back(UdtField{type.field_names[i], std::move(fields[i])});
  return Value::udt(std::move(out));
}

// Builds a document as JsonDocument's own parser does (an object's keys in
// text order, a key written again kept at its first place with its last
// value), but finds a key written again through an index of each open
// object's keys instead of along the object: an object of n keys takes time
// linear in n, not n squared (an INSERT JSON may name thousands of columns,
// a map may hold thousands of entries).
class DocumentBuilder final : public nlohmann::json_sax<JsonDocument> {
 public:
  // `unheld` holds the texts of the numbers no double holds, by their places
  // among the document's numbers, which the parser reads as 0 (see
  // scan_json_text).
  DocumentBuilder(JsonDocument& root, const std::map<std::size_t, std::string_view>& unheld)
      : root_(root), unheld_(unheld) {}

  bool null() override { return placed(nullptr); }
  bool boolean(bool v) override { return placed(v); }
  bool number_integer(number_integer_t v) override { return number(v); }
  bool number_unsigned(number_unsigned_t v) override { return number(v); }
  bool number_float(number_float_t v, const string_t& text) override {
    if (text.find_first_of(".eE") != string_t::npos) return number(v);
    return number(big_integer(text));
  }
  bool string(string_t& v) override { return placed(std::move(v)); }
  bool binary(binary_t& v) override { return placed(JsonDocument::binary(std::move(v))); }
  bool start_object(std::size_t) override { return open(JsonDocument::object()); }
  bool start_array(std::size_t) override { return open(JsonDocument::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    Open& object = open_.back();
    Entries& entries = entries_of(*object.value);
    const auto [at, fresh] = object.keys.try_emplace(k, entries.size());
    if (fresh) entries.emplace_back(k, nullptr);
    object.slot = at->second;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // An object's entries as the vector an ordered_json object is: appended
  // to as such, past the object's own insertion, which looks for the key
  // along it again.
  using Entries = std::vector<JsonDocument::object_t::value_type>;
  static Entries& entries_of(JsonDocument& object) { return object.get_ref<JsonDocument::object_t&>(); }

  // An array or object not closed yet; its parent gains nothing meanwhile,
  // so the pointer to it stays valid.
  struct Open {
    JsonDocument* value = nullptr;
    std::unordered_map<std::string, std::size_t> keys;  // an object's keys, to their places
    std::size_t slot = 0;                                // where an object's next value goes
  };

  // Places `v` where the text puts it: the root, the end of the open array,
  // or the open object's entry of the last key.
  JsonDocument& put(JsonDocument v) {
    if (open_.empty()) {
      root_ = std::move(v);
      return root_;
    }
    Open& parent = open_.back();
    if (parent.value->is_array()) {
      parent.value->push_back(std::move(v));
      return parent.value->back();
    }
    JsonDocument& entry = entries_of(*parent.value)[parent.slot].second;
    entry = std::move(v);
    return entry;
  }
  bool placed(JsonDocument v) {
    put(std::move(v));
    return true;
  }
  bool open(JsonDocument v) {
    JsonDocument& at = put(std::move(v));
    open_.push_back(Open{&at, {}, 0});
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  // An integer no 64 bits hold (Jackson's BigInteger) keeps its digits,
  // which its nearest double loses (big_integer_digits).
  static JsonDocument big_integer(std::string_view digits) {
    return JsonDocument::binary({digits.begin(), digits.end()}, kBigInteger);
  }

  // The document's next number: `v`, or the number no double holds that
  // stands in its place, as Jackson reads it: one with a point or an
  // exponent as its Double, an infinity; an integer as its digits.
  bool number(JsonDocument v) {
    const auto unheld = unheld_.find(numbers_++);
    if (unheld == unheld_.end()) return placed(std::move(v));
    const std::string_view text = unheld->second;
    if (text.find_first_of(".eE") != std::string_view::npos) return placed(nearest_double(text));
    return placed(big_integer(text));
  }

  JsonDocument& root_;
  const std::map<std::size_t, std::string_view>& unheld_;
  std::size_t numbers_ = 0;  // the numbers placed so far
  std::vector<Open> open_;
};

// Whether `text` is one JSON number: a minus sign or none, 0 or digits not
// starting with 0, a point and digits or none, an exponent or none.
bool is_json_number(std::string_view text) {
  std::size_t at = text.starts_with('-') ? 1 : 0;
  auto digits = [&] {
    const std::size_t from = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    return at - from;
  };
  const std::size_t first = at;
  const std::size_t integer = digits();
  if (integer == 0 || (integer > 1 && text[first] == '0')) return false;
  if (at < text.size() && text[at] == '.') {
    ++at;
    if (digits() == 0) return false;
  }
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    if (digits() == 0) return false;
  }
  return at == text.size();
}

// What the JSON library's parser is not left to find in an INSERT JSON
// text, read in one pass over its bytes outside strings: how deep its arrays
// and objects nest, and its numbers no double holds (1e309, -1e400, an
// integer of 400 digits), which Jackson reads (as Infinity, or a BigInteger)
// and the library's parser refuses, by their places among the text's
// numbers, with the text that has 0 in their places. A number is a run of
// its characters; in a text that is one JSON value, each is one number.
struct TextScan {
  int nesting = 0;
  std::map<std::size_t, std::string_view> unheld;
  std::string text;  // empty when no number is unheld
};

// The digits of the largest double's integer part (1.8e308).
constexpr std::size_t kMaxDoubleDigits = 309;

TextScan scan_json_text(std::string_view text) {
  TextScan out;
  int depth = 0;
  std::size_t copied = 0;  // the text up to here is in out.text
  std::size_t numbers = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') in_string = true;
    if (c == '[' || c == '{') out.nesting = std::max(out.nesting, ++depth);
    if (c == ']' || c == '}') --depth;
    if (c != '-' && (c < '0' || c > '9')) continue;
    std::size_t end = i;
    while (end < text.size() && std::string_view("0123456789+-.eE").find(text[end]) != std::string_view::npos) ++end;
    const std::string_view number = text.substr(i, end - i);
    // Only an exponent, or as many digits as the largest double has, takes
    // a number past a double: a shorter one is left to the parser alone.
    const bool may_be_unheld =
        number.size() >= kMaxDoubleDigits || number.find_first_of("eE") != std::string_view::npos;
    if (may_be_unheld && is_json_number(number) && !std::isfinite(nearest_double(number))) {
      out.unheld.emplace(numbers, number);
      out.text.append(text.substr(copied, i - copied)).push_back('0');
      copied = end;
    }
    ++numbers;
    i = end - 1;
  }
  if (!out.unheld.empty()) out.text.append(text.substr(copied));
  return out;
}

}  // namespace

Result<JsonDocument> parse_insert_json(std::string_view text) {
  const TextScan scan = scan_json_text(text);
  if (scan.nesting > kMaxJsonNesting) {
    return fail(Error::invalid_input(fmt::format("Invalid JSON in INSERT: nested deeper than {} levels", kMaxJsonNesting)));
  }
  JsonDocument doc;
  DocumentBuilder builder(doc, scan.unheld);
  if (!JsonDocument::sax_parse(scan.unheld.empty() ? text : std::string_view(scan.text), &builder)) {
    return fail(Error::invalid_input("Invalid JSON in INSERT: the text is not one JSON value"));
  }
  return doc;
}

Result<Value> json_to_value(const JsonDocument& j, const CqlType& type_in) {
  const CqlType* t = &type_in;
  while (t->kind == K::Frozen) t = &t->args.at(0);
  const CqlType& type = *t;
  if (const auto digits = big_integer_digits(j)) {
    // A float reads it as BigInteger.floatValue does, the float nearest its
    // value, rounded once (the float of its nearest double could differ,
    // where that double is a tie between two floats the value is not);
    // every other type as the JSON number its nearest double is.
    if (type.kind == K::Float) return Value::float32(nearest_float(*digits));
    return json_to_value(JsonDocument(nearest_double(*digits)), type_in);
  }
  if (j.is_null()) return Value::null();
  const std::string* s = j.is_string() ? &j.get_ref<const std::string&>() : nullptr;
  // A vector is a list of exactly its dimension's count of elements, none
  // of them null, as Cassandra reads it from JSON (its messages too).
  HX_ASSIGN_OR_RETURN(const std::optional<VectorShape> vector, vector_shape(type));
  if (vector) {
    if (!j.is_array()) return fail(cannot_convert(j, type));
    if (j.size() != vector->dimension) {
      return fail(Error::invalid_input(fmt::format("List had incorrect size: expected {} but given {}; {}",
                                                   vector->dimension, j.size(), json_text(j))));
    }
    std::vector<Value> out;
    out.reserve(j.size());
    for (const auto& e : j) {
      if (e.is_null()) return fail(Error::invalid_input("Invalid null element in list"));
      HX_ASSIGN_OR_RETURN(Value v, json_to_value(e, vector->element));
      out.push_back(std::move(v));
    }
    return Value::list(std::move(out));
  }
  switch (type.kind) {
    case K::Boolean:
      if (j.is_boolean()) return Value::boolean(j.get<bool>());
      if (s != nullptr) {
        const std::string lower = ascii_lower(*s);
        if (lower == "true" || lower == "false") return Value::boolean(lower == "true");
        return fail(Error::invalid_input(fmt::format("Cannot parse '{}' as boolean", *s)));
      }
      break;
    case K::TinyInt:
    case K::SmallInt:
      if (s == nullptr) return bounded_integer(j, type, *integer_type(type.kind));
      break;
    case K::Int:
    case K::BigInt: return bounded_integer(j, type, *integer_type(type.kind));
    case K::Float:
    case K::Double: {
      if (s != nullptr) return json_float_text(*s, type.kind);
      if (!j.is_number()) break;
      const double d = j.get<double>();
      return type.kind == K::Float ? Value::float32(json_float(j, d)) : Value::float64(d);
    }
    case K::Text:
    case K::Ascii:
    case K::Varchar:
      if (s != nullptr) {
        HX_TRY(check_text_value(*s, type));
        return Value::text(*s);
      }
      break;
    case K::Blob:
      if (s != nullptr) return json_blob(*s);
      break;
    case K::Timestamp: {
      if (j.is_number()) {
        const auto v = json_integer(j);
        if (!v) return fail(Error::invalid_input(fmt::format("Cannot convert {} to timestamp", json_text(j))));
        return Value::timestamp(*v);
      }
      if (s != nullptr) return json_timestamp(*s);
      break;
    }
    case K::Uuid:
    case K::TimeUuid:
      if (s != nullptr) {
        cql::CqlLiteral literal{cql::CqlLiteral::Uuid{*s}, {}};
        return coerce_literal(literal, type);
      }
      break;
    case K::Inet:
      if (s != nullptr) return parse_inet_text(*s);
      break;
    case K::Varint:
      if (j.is_number()) {
        const auto v = json_integer(j);
        if (!v) return fail(Error::invalid_input(fmt::format("Cannot convert {} to varint", json_text(j))));
        return Value::varint(integer_to_varint_bytes(*v));
      }
      break;
    case K::List:
    case K::Set: {
      if (!j.is_array()) break;
      std::vector<Value> out;
      for (const auto& e : j) {
        HX_ASSIGN_OR_RETURN(Value v, json_element(e, type.args.at(0)));
        out.push_back(std::move(v));
      }
      if (type.kind == K::List) return Value::list(std::move(out));
      canonical_set(out, type.args.at(0));
      return Value::set(std::move(out));
    }
    case K::Map: {
      if (!j.is_object()) break;
      std::vector<MapEntry> out;
      for (const auto& [key, v] : j.items()) {
        HX_ASSIGN_OR_RETURN(Value k, json_map_key(key, type.args.at(0)));
        HX_ASSIGN_OR_RETURN(Value value, json_element(v, type.args.at(1)));
        out.push_back(MapEntry{std::move(k), std::move(value)});
      }
      HX_TRY(canonical_map(out, type.args.at(0), type.args.at(1)));
      return Value::map(std::move(out));
    }
    case K::Tuple: {
      if (!j.is_array()) break;
      // Cassandra's JSON reader takes no tuple of fewer elements than its
      // type, unlike its CQL literal.
      if (j.size() != type.args.size()) {
        return fail(Error::invalid_input(fmt::format("Tuple {} items (expected {}): {}",
                                                     j.size() > type.args.size() ? "contains extra" : "is missing",
                                                     type.args.size(), java_object_text(j))));
      }
      std::vector<Value> out;
      for (std::size_t i = 0; i < type.args.size(); ++i) {
        HX_ASSIGN_OR_RETURN(Value v, json_to_value(j[i], type.args[i]));
        out.push_back(std::move(v));
      }
      return Value::tuple(std::move(out));
    }
    case K::Udt:
      if (j.is_object()) return json_udt(j, type);
      break;
    default: break;
  }
  return fail(cannot_convert(j, type));
}

}  // namespace hx::write
