/*
 * Takes a vector type apart by its name: the frozen wrappers come off, the text between the angle
 * brackets is split in two, and the dimension is parsed from the second part.
 */
#include "format/values/vector_shape.h"

#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "base/ascii_case.h"
#include "types/cql_type_parser.h"

namespace hx {
namespace {

constexpr std::string_view kVectorOpen = "vector<";

Error vector_error(std::string_view what, std::string_view text) {
  return Error::schema(fmt::format("{}: {}", what, text));
}

}  // namespace

Result<std::optional<VectorShape>> vector_shape(const CqlType& type) {
  const CqlType* t = &type;
  while (t->kind == CqlType::Kind::Frozen && !t->args.empty()) t = &t->args[0];
  if (t->kind != CqlType::Kind::Custom) return std::optional<VectorShape>();
  const std::string_view name = t->name;
  // The size test comes first so the length below cannot wrap: "vector<float, 3>" has 16
  // characters, and 16 - 7 - 1 leaves the 8 of "float, 3".
  if (name.size() <= kVectorOpen.size() || !ascii_iequals(name.substr(0, kVectorOpen.size()), kVectorOpen) ||
      name.back() != '>') {
    return std::optional<VectorShape>();
  }
  const std::string_view inner = name.substr(kVectorOpen.size(), name.size() - kVectorOpen.size() - 1);
  const TypeArgumentSplit split = split_type_argument_list(inner);
  if (split.failure != TypeArgumentSplit::Failure::None || split.parts.size() != 2 || split.parts[0].empty()) {
    // An error, not an empty result: the name has already matched as a vector.
    return fail(vector_error("vector needs an element type and a dimension", name));
  }
  HX_ASSIGN_OR_RETURN(const std::uint32_t d, parse_vector_dimension(split.parts[1], name));
  // The dimension comes from the name even when the element is taken from the argument.
  if (t->args.size() == 1) return std::optional<VectorShape>(VectorShape{t->args[0], d});
  HX_ASSIGN_OR_RETURN(CqlType element, parse_cql_type(split.parts[0]));
  return std::optional<VectorShape>(VectorShape{std::move(element), d});
}

}  // namespace hx
