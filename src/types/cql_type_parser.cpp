#include "types/cql_type_parser.h"

#include <utility>

#include <fmt/format.h>

#include "base/ascii_case.h"
#include "base/unicode.h"
#include "base/utf8_text.h"
#include "types/native_type_names.h"

namespace hx {
namespace {

// The argument text of `prefix<...>` when `t` has that form (the prefix
// compared without ASCII case, the last byte '>'); nothing otherwise.
bool constructor_argument(std::string_view t, std::string_view prefix, std::string_view& argument) {
  if (t.size() <= prefix.size() || t.back() != '>' || !ascii_iequals(t.substr(0, prefix.size()), prefix)) {
    return false;
  }
  argument = t.substr(prefix.size(), t.size() - prefix.size() - 1);
  return true;
}

// A name made of letters, numbers, '.' and '_' that is not all lower-case
// ASCII letters (mixed case, dotted, numbered): read as a user type name.
bool looks_like_udt_name(std::string_view t) {
  bool other_than_lower_ascii = false;
  std::size_t pos = 0;
  while (pos < t.size()) {
    const utf8::DecodedChar d = utf8::decode_at(t, pos);
    if (!d.valid) return false;
    const char32_t c = d.code_point;
    if (!(unicode::is_alphanumeric(c) || c == U'.' || c == U'_')) return false;
    if (!(c >= U'a' && c <= U'z')) other_than_lower_ascii = true;
    pos += d.length;
  }
  return other_than_lower_ascii;
}

}  // namespace

TypeArgumentSplit split_type_argument_list(std::string_view inner) {
  TypeArgumentSplit split;
  int nesting = 0;
  std::size_t part_begin = 0;
  for (std::size_t i = 0; i < inner.size(); ++i) {
    const char c = inner[i];
    if (c == '<' || c == '(') {
      ++nesting;
    } else if (c == '>' || c == ')') {
      if (nesting == 0) {
        split.failure = TypeArgumentSplit::Failure::ClosedTooOften;
        return split;
      }
      --nesting;
    } else if (c == ',' && nesting == 0) {
      split.parts.push_back(unicode::trim_white_space(inner.substr(part_begin, i - part_begin)));
      part_begin = i + 1;
    }
  }
  if (nesting != 0) {
    split.failure = TypeArgumentSplit::Failure::LeftOpen;
    return split;
  }
  split.parts.push_back(unicode::trim_white_space(inner.substr(part_begin)));
  return split;
}

Result<std::vector<std::string_view>> split_type_arguments(std::string_view inner) {
  TypeArgumentSplit split = split_type_argument_list(inner);
  switch (split.failure) {
    case TypeArgumentSplit::Failure::ClosedTooOften:
      return fail(Error::schema(fmt::format("Invalid nested type syntax: {}", inner)));
    case TypeArgumentSplit::Failure::LeftOpen:
      return fail(Error::schema(fmt::format("Unbalanced nested type syntax: {}", inner)));
    case TypeArgumentSplit::Failure::None:
      break;
  }
  std::erase_if(split.parts, [](std::string_view part) { return part.empty(); });
  return std::move(split.parts);
}

Result<CqlType> parse_cql_type_at_depth(std::string_view text, int depth) {
  if (depth > kMaxCqlTypeNesting) {
    return fail(Error::schema(fmt::format("type nesting too deep (max {})", kMaxCqlTypeNesting)));
  }
  const std::string_view t = unicode::trim_white_space(text);
  std::string_view argument;

  if (constructor_argument(t, "frozen<", argument)) {
    HX_ASSIGN_OR_RETURN(CqlType inner, parse_cql_type_at_depth(argument, depth + 1));
    return CqlType::frozen(std::move(inner));
  }
  if (constructor_argument(t, "list<", argument)) {
    HX_ASSIGN_OR_RETURN(CqlType element, parse_cql_type_at_depth(argument, depth + 1));
    return CqlType::list(std::move(element));
  }
  if (constructor_argument(t, "set<", argument)) {
    HX_ASSIGN_OR_RETURN(CqlType element, parse_cql_type_at_depth(argument, depth + 1));
    return CqlType::set(std::move(element));
  }
  if (constructor_argument(t, "map<", argument)) {
    HX_ASSIGN_OR_RETURN(const std::vector<std::string_view> parts, split_type_arguments(argument));
    if (parts.size() != 2) return fail(Error::schema(fmt::format("Invalid map type: {}", t)));
    HX_ASSIGN_OR_RETURN(CqlType key, parse_cql_type_at_depth(parts[0], depth + 1));
    HX_ASSIGN_OR_RETURN(CqlType value, parse_cql_type_at_depth(parts[1], depth + 1));
    return CqlType::map(std::move(key), std::move(value));
  }
  if (constructor_argument(t, "tuple<", argument)) {
    HX_ASSIGN_OR_RETURN(const std::vector<std::string_view> parts, split_type_arguments(argument));
    std::vector<CqlType> elements;
    elements.reserve(parts.size());
    for (const std::string_view part : parts) {
      HX_ASSIGN_OR_RETURN(CqlType element, parse_cql_type_at_depth(part, depth + 1));
      elements.push_back(std::move(element));
    }
    return CqlType::tuple(std::move(elements));
  }

  if (const auto kind = native_type_kind(t)) return CqlType(*kind);
  if (looks_like_udt_name(t)) return CqlType::udt_name(std::string(t));
  return CqlType::custom(std::string(t));
}

Result<CqlType> parse_cql_type(std::string_view text) { return parse_cql_type_at_depth(text, 0); }

}  // namespace hx
