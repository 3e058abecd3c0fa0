/*
 * Turns class-name text into a MarshalType tree by recursive descent, then walks the tree to build
 * CQL text. Parser keeps one cursor, pos_, which only moves forward; parse_type and parse_params
 * call each other for nested parameters. The parser accepts any class name with any number of
 * parameters, and to_cql with its helpers later checks the counts for the classes it renders.
 * Failures in both stages come back as Corruption errors that quote the text concerned.
 */
#include "types/marshal_type.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include <fmt/format.h>

#include "base/debug_quote.h"
#include "types/marshal_classes.h"
#include "types/native_type_names.h"

namespace hx {
namespace {

constexpr std::string_view kUserTypeName = "UserType";

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

bool is_name_char(char c) {
  // Passing a negative char to isalnum is undefined, so bytes above 0x7F are made unsigned first.
  const auto u = static_cast<unsigned char>(c);
  return std::isalnum(u) || c == '.' || c == '_' || c == '-' || c == '+' || c == '&' || c == '$';
}

// Holds a view of the text, which must outlive the parser; the tree it returns owns its strings.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  // The outermost type has depth 0, so depth 32 still parses and 33 is refused, which bounds the
  // recursion on hostile or damaged text.
  Result<MarshalType> parse_type(int depth) {
    if (depth > kMaxMarshalNesting) {
      return fail(error(fmt::format("nesting deeper than {} levels", kMaxMarshalNesting)));
    }
    skip_space();
    const size_t start = pos_;
    while (pos_ < text_.size() && is_name_char(text_[pos_])) ++pos_;
    if (pos_ == start) return fail(error("expected a class name"));
    MarshalType type;
    std::string_view full = text_.substr(start, pos_ - start);
    // Only name loses the package; text below is cut from the input and keeps it.
    if (full.starts_with(kMarshalPackage)) full.remove_prefix(kMarshalPackage.size());
    type.name = std::string(full);
    skip_space();
    if (pos_ < text_.size() && text_[pos_] == '(') {
      ++pos_;
      HX_TRY(parse_params(type, depth));
    }
    // The cursor may already be past spaces that follow the name, as in "Int32Type , UTF8Type", so
    // the slice is trimmed.
    type.text = std::string(trim(text_.substr(start, pos_ - start)));
    return type;
  }

  bool at_end() {
    skip_space();
    return pos_ == text_.size();
  }

  Error error(std::string_view what) const {
    return Error::corruption(
        fmt::format("invalid marshal type {}: {} at offset {}", debug_quote(text_), what, pos_));
  }

 private:
  // Parameters up to the matching ")". A user type's keyspace and name are
  // raw words, its fields "hexname:type".
  Status parse_params(MarshalType& type, int depth) {
    const bool user_type = type.name == kUserTypeName;
    size_t index = 0;
    skip_space();
    // An empty list is accepted: "Int32Type()" still renders as int, while "ListType()" fails
    // later in one_param.
    if (pos_ < text_.size() && text_[pos_] == ')') {
      ++pos_;
      return {};
    }
    for (;; ++index) {
      skip_space();
      // "UserType(ks,61,62:Int32Type)" puts "ks" and "61" in raw by position alone, then reads
      // "62" as a label and Int32Type as a parameter.
      if (user_type && index < 2) {
        const size_t s = pos_;
        while (pos_ < text_.size() && text_[pos_] != ',' && text_[pos_] != ')') ++pos_;
        type.raw.emplace_back(trim(text_.substr(s, pos_ - s)));
      } else if (peek_number()) {
        const size_t s = pos_;
        while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) ++pos_;
        type.raw.emplace_back(text_.substr(s, pos_ - s));
      } else {
        // The label has to be consumed first, because parse_type would stop at its ':' or '='.
        // Label and parameter are then pushed together, so labels[i] belongs to params[i].
        std::string label = read_label();
        HX_ASSIGN_OR_RETURN(MarshalType param, parse_type(depth + 1));
        type.params.push_back(std::move(param));
        type.labels.push_back(std::move(label));
      }
      skip_space();
      if (pos_ >= text_.size()) return fail(error("unclosed parenthesis"));
      if (text_[pos_] == ')') {
        ++pos_;
        return {};
      }
      if (text_[pos_] != ',') return fail(error("expected ',' or ')'"));
      // A comma demands another parameter, so "ListType(Int32Type,)" fails in parse_type with no
      // class name to read.
      ++pos_;
    }
  }

  // Looks ahead without moving the cursor. Digits are a raw number only when ',', ')' or a space
  // follows: "3)" is one, but "62:Int32Type" is left for read_label.
  bool peek_number() const {
    size_t p = pos_;
    while (p < text_.size() && std::isdigit(static_cast<unsigned char>(text_[p]))) ++p;
    return p > pos_ && p < text_.size() && (text_[p] == ',' || text_[p] == ')' || text_[p] == ' ');
  }

  // "name:" of a user-type field or "alias=>" of a dynamic composite.
  std::string read_label() {
    // A separate position is used so that pos_ stays put when no label is found and parse_type can
    // read the same name.
    size_t p = pos_;
    while (p < text_.size() && is_name_char(text_[p])) ++p;
    if (p < text_.size() && text_[p] == ':') {
      std::string label(text_.substr(pos_, p - pos_));
      pos_ = p + 1;
      return label;
    }
    if (p + 1 < text_.size() && text_[p] == '=' && text_[p + 1] == '>') {
      std::string label(text_.substr(pos_, p - pos_));
      pos_ = p + 2;
      return label;
    }
    return {};
  }

  void skip_space() {
    while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  }

  std::string_view text_;
  size_t pos_ = 0;
};

bool contains_user_type(const MarshalType& t) {
  if (t.name == kUserTypeName) return true;
  return std::any_of(t.params.begin(), t.params.end(), contains_user_type);
}

// A native class by the shared table; any other class by its simple name
// lower-cased without "Type", which later reads as a custom or user type.
std::string simple_name_to_cql(std::string_view name) {
  if (const auto kind = marshal_class_kind(name)) {
    // Going through the kind merges older classes with current ones: DateType becomes "timestamp",
    // just as TimestampType does.
    if (const auto cql = native_type_name(*kind)) return std::string(*cql);
  }
  std::string_view base = name;
  while (base.ends_with("Type")) base.remove_suffix(4);
  std::string out(base);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Declared ahead because the two helpers below and to_cql call each other.
Result<std::string> to_cql(const MarshalType& t, int depth);

Result<std::string> joined_params(const MarshalType& t, int depth) {
  std::string out;
  for (size_t i = 0; i < t.params.size(); ++i) {
    if (i) out += ", ";
    HX_ASSIGN_OR_RETURN(std::string p, to_cql(t.params[i], depth + 1));
    out += p;
  }
  return out;
}

Result<std::string> one_param(const MarshalType& t, std::string_view prefix, int depth) {
  if (t.params.size() != 1) {
    return fail(Error::corruption(
        fmt::format("invalid marshal type {}: {} takes one type parameter", debug_quote(t.text), t.name)));
  }
  HX_ASSIGN_OR_RETURN(std::string inner, to_cql(t.params[0], depth + 1));
  return fmt::format("{}<{}>", prefix, inner);
}

Result<std::string> to_cql(const MarshalType& t, int depth) {
  // The public overload takes a tree that need not come from the parser, so the depth is bounded
  // here again.
  if (depth > kMaxMarshalNesting) {
    return fail(Error::corruption(
        fmt::format("invalid marshal type {}: nesting deeper than {} levels", debug_quote(t.text), kMaxMarshalNesting)));
  }
  // This comes before the user type check so that a reversed user type yields the inner type's
  // text, without the ReversedType wrapper.
  if (t.name == "ReversedType") {
    if (t.params.size() != 1) {
      return fail(Error::corruption(
          fmt::format("invalid marshal type {}: ReversedType takes one type parameter", debug_quote(t.text))));
    }
    return to_cql(t.params[0], depth + 1);
  }
  // The row decoder reads a user type's fields from its class text, so any
  // type holding one is passed on whole.
  if (contains_user_type(t)) return t.text;
  // "FrozenType(ListType(Int32Type))" passes through one_param twice and gives
  // "frozen<list<int>>".
  if (t.name == "FrozenType") return one_param(t, "frozen", depth);
  if (t.name == "ListType") return one_param(t, "list", depth);
  if (t.name == "SetType") return one_param(t, "set", depth);
  if (t.name == "MapType") {
    if (t.params.size() != 2) {
      return fail(Error::corruption(
          fmt::format("invalid marshal type {}: MapType takes two type parameters", debug_quote(t.text))));
    }
    HX_ASSIGN_OR_RETURN(std::string params, joined_params(t, depth));
    return fmt::format("map<{}>", params);
  }
  if (t.name == "TupleType") {
    HX_ASSIGN_OR_RETURN(std::string params, joined_params(t, depth));
    return fmt::format("tuple<{}>", params);
  }
  if (t.name == "VectorType") {
    // The parser files the element under params and the dimension under raw, so
    // "VectorType(FloatType, 3)" has one of each and gives "vector<float, 3>".
    if (t.params.size() != 1 || t.raw.size() != 1) {
      return fail(Error::corruption(
          fmt::format("invalid marshal type {}: VectorType takes a type and a dimension", debug_quote(t.text))));
    }
    HX_ASSIGN_OR_RETURN(std::string element, to_cql(t.params[0], depth + 1));
    return fmt::format("vector<{}, {}>", element, t.raw[0]);
  }
  if (!t.params.empty() || !t.raw.empty()) {
    // A parameterised class we have no CQL form for (CompositeType as a
    // column type, DynamicCompositeType): kept as written, read as a custom type.
    return t.text;
  }
  return simple_name_to_cql(t.name);
}

}  // namespace

Result<MarshalType> parse_marshal_type(std::string_view text) {
  Parser parser(text);
  HX_ASSIGN_OR_RETURN(MarshalType type, parser.parse_type(0));
  // parse_type stops after one complete type, so a stray ')' as in "Int32Type)" is caught only
  // here.
  if (!parser.at_end()) return fail(parser.error("unexpected text after the type"));
  return type;
}

// Looks at the outermost class only. Ask this of the tree, since the CQL text no longer shows the
// order.
bool marshal_type_is_reversed(const MarshalType& type) { return type.name == "ReversedType"; }

Result<std::string> marshal_type_to_cql(const MarshalType& type) { return to_cql(type, 0); }

Result<std::string> marshal_type_to_cql(std::string_view text) {
  HX_ASSIGN_OR_RETURN(MarshalType type, parse_marshal_type(text));
  return marshal_type_to_cql(type);
}

// The pointers lead into key_type, which must outlive the result and stay unchanged; a temporary
// would leave them dangling. A CompositeType without parameters gives an empty vector.
std::vector<const MarshalType*> partition_key_components(const MarshalType& key_type) {
  std::vector<const MarshalType*> out;
  if (key_type.name == "CompositeType") {
    for (const auto& p : key_type.params) out.push_back(&p);
  } else {
    out.push_back(&key_type);
  }
  return out;
}

}  // namespace hx
