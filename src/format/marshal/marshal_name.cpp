/*
 * Translates CQL type text into Cassandra marshal class names by working on the text itself,
 * without parsing it into a type tree. marshal_class_name trims and lower-cases the text and
 * passes it to render, which peels off one constructor at a time with strip_type_wrapper and
 * recurses into the arguments. The inside_frozen flag travels down with the recursion and decides
 * whether FrozenType is written. Whatever matches no constructor ends in the lookup of primitive
 * names, where BytesType is the fallback.
 */
#include "format/marshal/marshal_name.h"

#include <fmt/format.h>

#include "base/unicode.h"
#include "types/marshal_classes.h"
#include "types/cql_type.h"
#include "types/cql_type_parser.h"
#include "types/native_type_names.h"

namespace hx {
namespace {

std::string cls(std::string_view name) { return fmt::format("{}{}", kMarshalPackage, name); }

std::string render(std::string_view text, int depth, bool inside_frozen);

std::string render_frozen(std::string_view inner, int depth, bool inside_frozen) {
  // A vector frozen is the vector itself, its element written as it would be
  // without the frozen<> around it.
  if (inner.starts_with("vector<")) return render(inner, depth + 1, inside_frozen);
  // A tuple gets no wrapper, yet its content is still rendered as frozen. So
  // frozen<list<frozen<set<int>>>> has one FrozenType, around the ListType.
  const bool wraps = !inner.starts_with("tuple<");
  std::string rendered = render(inner, depth + 1, true);
  if (!wraps || inside_frozen) return rendered;
  return fmt::format("{}FrozenType({})", kMarshalPackage, rendered);
}

// `text` is trimmed and lower-cased; `inside_frozen` is true below a frozen
// value or a tuple, where Cassandra writes no FrozenType.
std::string render(std::string_view text, int depth, bool inside_frozen) {
  if (depth > kMaxMarshalNesting) return cls("BytesType");
  if (auto inner = strip_type_wrapper(text, "list")) {
    return fmt::format("{}ListType({})", kMarshalPackage, render(*inner, depth + 1, inside_frozen));
  }
  if (auto inner = strip_type_wrapper(text, "set")) {
    return fmt::format("{}SetType({})", kMarshalPackage, render(*inner, depth + 1, inside_frozen));
  }
  if (auto inner = strip_type_wrapper(text, "map")) {
    const auto parts = split_type_arguments(*inner);
    // A map without exactly two arguments falls through the tests below and ends as BytesType.
    if (parts && parts->size() == 2) {
      return fmt::format("{}MapType({},{})", kMarshalPackage, render((*parts)[0], depth + 1, inside_frozen),
                         render((*parts)[1], depth + 1, inside_frozen));
    }
  }
  if (auto inner = strip_type_wrapper(text, "frozen")) return render_frozen(*inner, depth, inside_frozen);
  if (auto inner = strip_type_wrapper(text, "tuple")) {
    // The wrapper stops at the matching '>', so the brackets inside balance.
    const auto parts = split_type_arguments(*inner);
    if (!parts) return cls("BytesType");
    std::string out = cls("TupleType(");
    // Arguments are rendered with inside_frozen set, since a tuple freezes what it holds even
    // without a frozen<> around it.
    for (size_t i = 0; i < parts->size(); ++i) {
      if (i) out += ',';
      out += render((*parts)[i], depth + 1, true);
    }
    out += ')';
    return out;
  }
  if (auto inner = strip_type_wrapper(text, "vector")) {
    // Cassandra writes a blank on each side of the comma before the
    // dimension.
    const auto parts = split_type_arguments(*inner);
    if (parts && parts->size() == 2) {
      return fmt::format("{}VectorType({} , {})", kMarshalPackage, render((*parts)[0], depth + 1, inside_frozen),
                         (*parts)[1]);
    }
    return cls("BytesType");
  }
  if (text == kEmptyTypeName) return cls("EmptyType");
  return cls(primitive_marshal_class(text));
}

}  // namespace

std::string_view primitive_marshal_class(std::string_view lowered_name) {
  const auto kind = native_type_kind(lowered_name);
  return kind ? marshal_class_of(*kind) : "BytesType";
}

bool is_builtin_type_name(std::string_view lowered_name) { return native_type_kind(lowered_name).has_value(); }

std::string marshal_class_name(std::string_view type_text) {
  const std::string_view trimmed = unicode::trim_white_space(type_text);
  const std::string lowered = unicode::to_lower(trimmed);
  // A class name is returned from the trimmed text, not the lowered one, because class names are
  // case-sensitive.
  if (lowered.starts_with(kMarshalPackage)) return std::string(trimmed);
  return render(lowered, 0, false);
}

std::optional<std::string_view> strip_type_wrapper(std::string_view text, std::string_view constructor) {
  // The character right after the name must be '<', so a longer name that merely starts with the
  // constructor does not match.
  if (!text.starts_with(constructor) || text.size() <= constructor.size() || text[constructor.size()] != '<') {
    return std::nullopt;
  }
  const size_t start = constructor.size() + 1;
  int depth = 1;
  for (size_t i = start; i < text.size(); ++i) {
    if (text[i] == '<') {
      ++depth;
    } else if (text[i] == '>') {
      // For map<int, list<text>> the first '>' only closes the list, and the second returns "int,
      // list<text>". Text after the matching bracket is ignored. The result is a view into `text`,
      // which has to outlive it.
      if (depth == 1) return unicode::trim_white_space(text.substr(start, i - start));
      --depth;
    }
  }
  return std::nullopt;
}

std::string hex_name(std::string_view name) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(name.size() * 2);
  for (const char c : name) {
    // Where char is signed, a byte above 0x7F would be negative and index outside kDigits. With
    // the cast, 'a' (0x61) gives "61".
    const auto b = static_cast<unsigned char>(c);
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
  return out;
}

}  // namespace hx
